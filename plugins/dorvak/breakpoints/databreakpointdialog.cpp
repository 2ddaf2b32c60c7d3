/*
 * Builds in code a dialog for one data breakpoint: an editable address box with a short history, a
 * choice of Disabled, Read, Write or Read/write, and OK and Cancel. DataBreakpointDialog reads the
 * box as either a number in C notation or a symbol with an optional [index]. A symbol is resolved
 * through Symbols and the LocationResolver at the current program counter. accept() checks the
 * text before closing, so after an enabled dialog is accepted, address(), kind() and isEnabled()
 * describe a breakpoint that parsed.
 */
#include "dorvak/plugin/breakpoints/databreakpointdialog.h"

#include "dorvak/plugin/symbols/locationresolver.h"
#include "dorvak/plugin/symbols/symbol.h"
#include "dorvak/plugin/symbols/symboltypes.h"
#include "prompter/prompter.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

// Every text of the dialog is the form's, in the form's translation context.
QString formText(const char* text) { return QCoreApplication::translate("DataBreakpointDialogBase", text); }

}  // namespace

DataBreakpointDialogBase::DataBreakpointDialogBase(QWidget* parent, const char* name) : QDialog(parent) {
    // A null name gives "BreakpointDialogBase", so setupUi's own fallback applies only to an empty
    // name.
    setObjectName(QLatin1String(name ? name : "BreakpointDialogBase"));
    setupUi();
}

DataBreakpointDialogBase::~DataBreakpointDialogBase() = default;

void DataBreakpointDialogBase::setupUi() {
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("DataBreakpointDialogBase"));
    vboxLayout = new QVBoxLayout(this);
    vboxLayout->setSpacing(6);
    vboxLayout->setContentsMargins(9, 9, 9, 9);
    vboxLayout->setObjectName(QStringLiteral("vboxLayout"));

    textLabel1 = new QLabel(this);
    textLabel1->setObjectName(QStringLiteral("textLabel1"));
    vboxLayout->addWidget(textLabel1);

    AddressCombo = new QComboBox(this);
    AddressCombo->setObjectName(QStringLiteral("AddressCombo"));
    AddressCombo->setEditable(true);
    // Editable, capped at 10 entries and without duplicates, the combo keeps a short history of
    // entered addresses, which accept() adds to.
    AddressCombo->setMaxCount(10);
    AddressCombo->setDuplicatesEnabled(false);
    vboxLayout->addWidget(AddressCombo);

    ButtonGroup = new QGroupBox(this);
    ButtonGroup->setObjectName(QStringLiteral("ButtonGroup"));
    vboxLayout1 = new QVBoxLayout(ButtonGroup);
    vboxLayout1->setSpacing(6);
    vboxLayout1->setContentsMargins(9, 9, 9, 9);
    vboxLayout1->setObjectName(QStringLiteral("vboxLayout1"));
    DisabledRB = new QRadioButton(ButtonGroup);
    DisabledRB->setObjectName(QStringLiteral("DisabledRB"));
    // The dialog opens as Disabled, so OK with no other choice accepts without reading the
    // address.
    DisabledRB->setChecked(true);
    vboxLayout1->addWidget(DisabledRB);
    ReadRB = new QRadioButton(ButtonGroup);
    ReadRB->setObjectName(QStringLiteral("ReadRB"));
    vboxLayout1->addWidget(ReadRB);
    WriteRB = new QRadioButton(ButtonGroup);
    WriteRB->setObjectName(QStringLiteral("WriteRB"));
    vboxLayout1->addWidget(WriteRB);
    ReadWriteRB = new QRadioButton(ButtonGroup);
    ReadWriteRB->setObjectName(QStringLiteral("ReadWriteRB"));
    vboxLayout1->addWidget(ReadWriteRB);
    vboxLayout->addWidget(ButtonGroup);

    hboxLayout = new QHBoxLayout();
    hboxLayout->setSpacing(6);
    hboxLayout->setContentsMargins(0, 0, 0, 0);
    hboxLayout->setObjectName(QStringLiteral("hboxLayout"));
    spacer = new QSpacerItem(170, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    hboxLayout->addItem(spacer);
    pushButton1 = new QPushButton(this);
    pushButton1->setObjectName(QStringLiteral("pushButton1"));
    hboxLayout->addWidget(pushButton1);
    pushButton2 = new QPushButton(this);
    pushButton2->setObjectName(QStringLiteral("pushButton2"));
    hboxLayout->addWidget(pushButton2);
    vboxLayout->addLayout(hboxLayout);

    setWindowTitle(formText("Data Breakpoint"));
    textLabel1->setText(formText("Address or symbol:"));
    AddressCombo->setWhatsThis(formText(
        "<p>Enter the address or symbol where you want to place the breakpoint.</p>\n\n\n\nAddress "
        "formats:<br>\n\n\n\n0x1234 (hex)<br>\n\n\n\n1234 (decimal)<br>\n\n\n\n01234 "
        "(octal)<br><br>\n\n\n\nSymbol formats:<br>\n\n\n\n$main.delayline (symbol)<br>\n\n\n\n$main.delayline[100] "
        "(symbol with offset)"));
    ButtonGroup->setTitle(QString());
    DisabledRB->setText(formText("Disabled"));
    ReadRB->setText(formText("Read"));
    WriteRB->setText(formText("Write"));
    ReadWriteRB->setText(formText("Read/write"));
    pushButton1->setText(formText("OK"));
    pushButton2->setText(formText("Cancel"));

    connect(pushButton1, &QPushButton::clicked, this, &QDialog::accept);
    connect(pushButton2, &QPushButton::clicked, this, &QDialog::reject);
    // 271 by 233 is a starting size, grown to the minimum size hint when the widgets need more
    // room.
    resize(QSize(271, 233).expandedTo(minimumSizeHint()));
    // Qt connects any slot named in the on_<object>_<signal> pattern; the two buttons are
    // connected explicitly above.
    QMetaObject::connectSlotsByName(this);
}

DataBreakpointDialog::DataBreakpointDialog(Symbols* symbols, LocationResolver* resolver, QWidget* parent,
                                           const char* name)
    : DataBreakpointDialogBase(parent, name), symbols_(symbols), resolver_(resolver) {}

// Gives 0 both for address 0 and for text that does not parse; only parseAddress tells the two
// apart.
unsigned DataBreakpointDialog::address() {
    unsigned value = 0;
    return parseAddress(&value) ? value : 0;
}

// 0 for read, 1 for write and 2 otherwise, including when Disabled is checked, so kind() has
// meaning only when isEnabled() is true.
int DataBreakpointDialog::kind() const {
    if (ReadRB->isChecked())
        return 0;
    return WriteRB->isChecked() ? 1 : 2;
}

bool DataBreakpointDialog::isEnabled() const { return !DisabledRB->isChecked(); }

bool DataBreakpointDialog::parseAddress(unsigned* address) {
    const QString text = AddressCombo->currentText();
    bool number = false;
    // Base 0 follows C prefixes: "0x1234" is read as hex, "01234" as octal and "1234" as decimal,
    // as the help text describes.
    const long value = text.toLong(&number, 0);
    if (number) {
        *address = unsigned(value);
        return true;
    }
    // For "$main.delayline[100]" the name is "$main.delayline" and the index is 100. Without
    // brackets the capture is empty and toInt gives index 0.
    static const QRegularExpression pattern(
        QStringLiteral("^\\s*([\\da-zA-Z\\.\\$_]+)\\s*(?:\\[\\s*(\\d+)\\s*\\])?\\s*$"));
    const QRegularExpressionMatch match = pattern.match(text);
    const QString name = match.hasMatch() ? match.captured(1) : QString();
    const int index = match.hasMatch() ? match.captured(2).toInt() : 0;
    // Text that does not match leaves the name empty and is rejected here.
    if (name.isEmpty() || !symbols_ || !resolver_)
        return false;
    try {
        const quint32 pc = resolver_->programCounter(nullptr);
        auto accepted = [&](const Symbol& symbol) {
            return symbol.isValid() && index < symbol.type()->childCount(resolver_);
        };
        Symbol symbol = symbols_->evaluate(name, pc);
        // A second try with '$' prepended lets "main.delayline" resolve as "$main.delayline".
        // Either try also needs the index to be below the type's child count.
        if (!accepted(symbol))
            symbol = symbols_->evaluate(QLatin1Char('$') + name, pc);
        if (!accepted(symbol))
            return false;
        bool ok = false;
        const LocationValue at = symbol.location(pc).resolvedAddress(resolver_, resolver_->dataPointerSize(), &ok);
        *address = unsigned(index) + at.value;
        return ok;
    } catch (const SymbolException&) {
        return false;  // a symbol with several locations at this PC
    }
}

void DataBreakpointDialog::accept() {
    // A disabled breakpoint needs no address, so the text is not checked.
    if (DisabledRB->isChecked()) {
        QDialog::accept();
        return;
    }
    unsigned value = 0;
    // On text that does not parse, a warning appears, focus goes back to the box, and the dialog
    // stays open.
    if (!parseAddress(&value)) {
        prompter::warning(this, formText("Data Breakpoint"),
                          formText("The address or symbol that you entered is not valid."));
        AddressCombo->setFocus();
        return;
    }
    // The combo box records the text among its earlier entries.
    QMetaObject::invokeMethod(AddressCombo->lineEdit(), "returnPressed");
    QDialog::accept();
}

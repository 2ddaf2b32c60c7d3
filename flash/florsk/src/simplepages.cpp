// The welcome, connection type and summary pages.
#include "florsk/engine.h"
#include "florsk/pages.h"
#include "florsk/strings.h"

#include "controls.h"

#include <QButtonGroup>
#include <QLabel>
#include <QRadioButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <functional>

namespace florsk {

// --- PageIntro ---------------------------------------------------------------

PageIntro::PageIntro(DFUSheet& sheet)
    : DFUPage(kIntro, QStringLiteral("Upgrade the Firmware of your Veltrix Module"), sheet) {
    content()->addWidget(
        wrappedText(QStringLiteral("Welcome to the Zykron Devices Veltrix Device Firmware Upgrade Wizard. "
                                   "This Wizard will guide you through the steps necessary to upgrade the "
                                   "software of a Veltrix module."),
                    this));
    content()->addWidget(
        wrappedText(QStringLiteral("The wizard needs information about how your Veltrix module is conected "
                                   "to the computer, and the name of the firmware upgrade file to use."),
                    this));
    content()->addWidget(wrappedText(QStringLiteral("To begin the upgrade process, click Next."), this));
    content()->addStretch();
    // The version and legal labels stay empty until setVersionText and setLegalText fill them.
    version_ = new QLabel(this);
    version_->setAlignment(Qt::AlignCenter);
    legal_ = new QLabel(this);
    legal_->setAlignment(Qt::AlignCenter);
    legal_->setWordWrap(true);
    content()->addWidget(version_);
    content()->addWidget(legal_);
}

void PageIntro::setVersionText(const QString& text) {
    // The version block's line break "\n\r" ends one line.
    QString shown = text;
    shown.remove(QLatin1Char('\r'));
    version_->setText(shown);
}

void PageIntro::setLegalText(const QString& text) { legal_->setText(text); }

void PageIntro::afterActivate() {
    // In automatic mode the intro page advances by itself once shown.
    if (sheet().automaticMode)
        pressNext();
}

// Until leftOnce_ is set, quitting from the intro asks nothing; afterwards the base confirmation
// applies.
bool PageIntro::confirmQuit(bool atEnd) { return leftOnce_ ? DFUPage::confirmQuit(atEnd) : true; }

// --- PageConnection ----------------------------------------------------------

PageConnection::PageConnection(DFUSheet& sheet)
    : DFUPage(kConnection, QStringLiteral("Connection Type"), sheet), group_(new QButtonGroup(this)) {
    content()->addWidget(
        wrappedText(QStringLiteral("Please select how the Veltrix module is connected to your computer:"), this));
    // Button ids 0, 1 and 2 are the connection types that nextTarget maps to the USB, COM and
    // simulated routes.
    const QString labels[] = {QStringLiteral("&Universal Serial Bus (USB)"), QStringLiteral("&COM port (RS-232)"),
                              QStringLiteral("&Simulated connection (No hardware required)")};
    for (int type = 0; type < 3; ++type) {
        auto* button = new QRadioButton(labels[type], this);
        group_->addButton(button, type);
        content()->addWidget(button);
    }
    content()->addWidget(wrappedText(QStringLiteral("To continue, click Next."), this));
    content()->addStretch();
    // The simulated choice starts hidden until offerSimulated(true).
    offerSimulated(false);
    // Each click refreshes the buttons, which first reads the checked id into connectionType.
    connect(group_, &QButtonGroup::idClicked, this, [this] { updateButtons(); });
}

// Relies on the three buttons having been added under ids 0 to 2.
QRadioButton* PageConnection::choice(int type) const { return static_cast<QRadioButton*>(group_->button(type)); }

void PageConnection::offerSimulated(bool offered) {
    simulatedOffered_ = offered;
    choice(2)->setVisible(offered);
}

// checkedId gives -1 when nothing is checked, which nextTarget turns into kDisabled.
void PageConnection::readControls() { connectionType = group_->checkedId(); }

// A simulated connection kept by a demonstration build is no choice where it
// is not offered.
void PageConnection::fillControls() {
    checkButton(group_, connectionType == 2 && !simulatedOffered_ ? -1 : connectionType);
}

int PageConnection::nextTarget() {
    // USB and COM go to their enumeration pages; a simulated connection goes straight to the
    // action page.
    switch (connectionType) {
    case 0: return kUsbEnum;
    case 1: return kComEnum;
    case 2: return kAction;
    default: return kDisabled;
    }
}

void PageConnection::afterActivate() {
    // Automatic mode advances here too, but only with a type already chosen, since pressNext does
    // nothing while Next is disabled.
    if (sheet().automaticMode)
        pressNext();
}

// --- PageSummary -------------------------------------------------------------

PageSummary::PageSummary(DFUSheet& sheet) : DFUPage(kSummary, QStringLiteral("Ready to Upgrade"), sheet) {
    content()->addWidget(
        wrappedText(QStringLiteral("The wizard has now collected all of the information that it requires "
                                   "to perform the upgrade. Please check the options listed below, and "
                                   "then click Next to start the upgrade, or Back to make changes."),
                    this));
    summary_ = new StaticEdit(this);
    summary_->setObjectName(QStringLiteral("summary"));
    content()->addWidget(summary_, 1);
}

// USB names the device, COM with autodetect names only the port, and manual COM names port, baud
// text and a protocol phrase.
QString PageSummary::connectionPart() const {
    const PageCOM& com = sheet().com();
    switch (sheet().connection().connectionType) {
    case 0: return text(32, {sheet().usb().deviceName});
    case 1: {
        if (com.autodetect)
            return text(33, {com.portName});
        QString protocol;
        if (com.protocol == 1) {
            protocol = text(38);
        } else {
            // Link establishment 0, 1 or 2 selects text(39), text(40) or text(41), any other value
            // text(39); tunnelling 1 wraps it in text(37), otherwise text(36).
            const int link = com.linkEstablishment >= 0 && com.linkEstablishment <= 2 ? 39 + com.linkEstablishment : 39;
            protocol = text(com.tunnelling == 1 ? 37 : 36, {text(link)});
        }
        return text(34, {com.portName, com.baudText, protocol});
    }
    case 2: return text(35);
    default: return QString();
    }
}

// Actions 0 and 1 describe the upgrade file, 0 with text(42) or text(43) and 1 with text(44) or
// text(45), the second of each pair when the file yields a comment; action 2 describes the backup
// file by its comment alone.
QString PageSummary::actionPart() const {
    const PageFile& file = sheet().file();
    QString comment;
    switch (sheet().action().action) {
    case 0:
    case 1: {
        const bool saving = sheet().action().action == 0;
        engineCalls().isValid(file.upgradeFile, &comment);
        if (comment.isEmpty())
            return text(saving ? 42 : 44, {file.upgradeFile});
        return text(saving ? 43 : 45, {file.upgradeFile, comment});
    }
    case 2: engineCalls().isValid(file.backupFile, &comment); return comment.isEmpty() ? text(46) : text(47, {comment});
    default: return QString();
    }
}

void PageSummary::OnSetActive() {
    // The two parts are separated by a blank line, and both scroll bars may appear for long lines.
    summary_->setText(withCrLf(connectionPart() + QStringLiteral("\n\n") + actionPart()));
    summary_->fitScrollBars(3);
    DFUPage::OnSetActive();
}

int PageSummary::backTarget() {
    // Back goes to the file page for actions 0 and 1 and straight to the action page for action 2;
    // any other action disables Back.
    switch (sheet().action().action) {
    case 0:
    case 1: return kFile;
    case 2: return kAction;
    default: return kDisabled;
    }
}

void PageSummary::afterActivate() {
    // Automatic mode passes this page without stopping only when the results page will also close
    // by itself.
    if (sheet().automaticMode && sheet().results().closeAtEnd)
        pressNext();
}

// --- resolveDeviceName -------------------------------------------------------

namespace {

// The one name that matches, or -1 when none or several do.
int unique(const QStringList& lower, const std::function<bool(const QString&)>& matches) {
    int found = -1;
    for (int i = 0; i < lower.size(); ++i) {
        if (!matches(lower[i]))
            continue;
        // A second match makes the result ambiguous at once, so the scan stops; an empty list
        // gives -1.
        if (found >= 0)
            return -1;
        found = i;
    }
    return found;
}

}  // namespace

// Matches case-insensitively in widening passes, exact name, then prefix, then substring, each
// counting only if exactly one name qualifies. Failing those, wanted is split at backslashes,
// slashes, parentheses and spaces, and each piece that singles out one name must single out the
// same one. With names "Port A" and "Port B" and wanted "USB (Port B)", no full pass matches;
// "usb" matches none and "port" both, so they are skipped, and "b" picks "port b", giving 1.
int resolveDeviceName(const QStringList& found, const QString& wanted, bool searchEmpty) {
    // An empty wanted matches every name by prefix, so it is searched only on request; then,
    // unless one name is itself empty, it resolves only when the list holds exactly one name.
    if (wanted.isEmpty() && !searchEmpty)
        return -1;
    QStringList lower;
    for (const QString& name : found)
        lower.append(name.toLower());
    const QString w = wanted.toLower();
    int choice = unique(lower, [&](const QString& n) { return n == w; });
    if (choice < 0)
        choice = unique(lower, [&](const QString& n) { return n.startsWith(w); });
    if (choice < 0)
        choice = unique(lower, [&](const QString& n) { return n.contains(w); });
    if (choice >= 0)
        return choice;
    static const QRegularExpression separators(QStringLiteral("[\\\\/() ]"));
    for (const QString& piece : w.split(separators, Qt::SkipEmptyParts)) {
        const int match = unique(lower, [&](const QString& n) { return n.contains(piece); });
        if (match < 0)
            continue;
        // Two pieces pointing at different names make the result ambiguous.
        if (choice >= 0 && match != choice)
            return -1;
        choice = match;
    }
    return choice;
}

}  // namespace florsk

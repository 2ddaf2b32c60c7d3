// The dialog in which the user sets the DSP's data breakpoint: an address or
// a symbol (with an optional element index) and whether the breakpoint is
// off or stops the program on reads, writes or both.  The form is the base
// class; the dialog turns the text into a data-memory address, through the
// symbol model when it is not a number, and refuses to close on a text that
// names nothing.
#pragma once

#include <QDialog>

class QButtonGroup;
class QComboBox;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpacerItem;
class QVBoxLayout;
class LocationResolver;
class Symbols;

class DataBreakpointDialogBase : public QDialog {
    Q_OBJECT
public:
    explicit DataBreakpointDialogBase(QWidget* parent = nullptr, const char* name = nullptr);
    ~DataBreakpointDialogBase() override;

    QVBoxLayout* vboxLayout = nullptr;
    QLabel* textLabel1 = nullptr;
    QComboBox* AddressCombo = nullptr;
    QGroupBox* ButtonGroup = nullptr;
    QVBoxLayout* vboxLayout1 = nullptr;
    QRadioButton* DisabledRB = nullptr;
    QRadioButton* ReadRB = nullptr;
    QRadioButton* WriteRB = nullptr;
    QRadioButton* ReadWriteRB = nullptr;
    QHBoxLayout* hboxLayout = nullptr;
    QSpacerItem* spacer = nullptr;
    QPushButton* pushButton1 = nullptr;
    QPushButton* pushButton2 = nullptr;

private:
    void setupUi();
};

class DataBreakpointDialog : public DataBreakpointDialogBase {
    Q_OBJECT
public:
    // Neither is owned; either may be null (then only numbers parse).
    DataBreakpointDialog(Symbols* symbols, LocationResolver* resolver, QWidget* parent, const char* name = nullptr);

    // The address the text gives, or 0 when it gives none.
    unsigned address();
    // 0 read, 1 write, 2 read or write (the data breakpoint kinds).
    int kind() const;
    // Whether the breakpoint is on ("Disabled" not checked).  Hides
    // QWidget::isEnabled, as the environment asks the dialog by this name.
    bool isEnabled() const;
    // A number in C notation, or a symbol (with "$" put in front when the
    // name alone is not known) and an optional decimal element index.
    bool parseAddress(unsigned* address);

public slots:
    void accept() override;

private:
    Symbols* symbols_;
    LocationResolver* resolver_;
};

// The device and port searches and the pages that choose one.
#include "florsk/engine.h"
#include "florsk/pages.h"
#include "florsk/strings.h"

#include "controls.h"

#include "prompter/prompter.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

namespace florsk {

namespace {

// Selects the entry whose text matches exactly, with signals blocked so the page's
// currentIndexChanged handlers do not run while values are being restored. An unknown text makes
// findText return -1, which clears the selection.
void select(QComboBox* list, const QString& text) {
    const QSignalBlocker quiet(list);
    list->setCurrentIndex(list->findText(text));
}

// Returns an empty string when nothing is selected (index -1), so an empty value is how the pages
// recognise "no choice", for example in nextTarget.
QString selected(const QComboBox* list) { return list->currentIndex() >= 0 ? list->currentText() : QString(); }

// Label for the picture animation during both the USB and the COM port search.
const QString kSearching = QStringLiteral("Searching...");

}  // namespace

// --- USB ---------------------------------------------------------------------

PageUSBEnum::PageUSBEnum(DFUSheet& sheet) : DFUPage(kUsbEnum, QStringLiteral("USB Device Selection"), sheet) {
    content()->addWidget(wrappedText(QStringLiteral("Checking for connected USB devices.\n\nPlease wait..."), this));
    content()->addStretch();
}

// Runs the USB search synchronously under a wait cursor and stores the names on the USB page
// before choosing where to go. With no devices it warns and returns to the connection page. With
// exactly one device outside developer mode, that device is chosen and the choice page is skipped:
// {"A"} sets deviceName to "A" and goes to kAction. Any other case shows the USB page.
void PageUSBEnum::afterActivate() {
    WaitCursor wait;
    picture()->play(kSearching);
    const QStringList names = engineCalls().usbDevices();
    PageUSB& usb = sheet().usb();
    usb.devices = names;
    picture()->stop();
    if (names.isEmpty()) {
        prompter::warning(this, text(57344), text(272));
        // Automatic mode is switched off here because the pages' afterActivate would otherwise
        // press Next on their own.
        sheet().automaticMode = false;
        sheet().setActivePage(kConnection);
    } else if (names.size() == 1 && !sheet().developerMode) {
        usb.deviceName = names.front();
        sheet().setActivePage(kAction);
    } else {
        sheet().setActivePage(kUsb);
    }
}

PageUSB::PageUSB(DFUSheet& sheet) : DFUPage(kUsb, QStringLiteral("USB Device Selection"), sheet) {
    content()->addWidget(
        wrappedText(QStringLiteral("Please select the number of the USB Veltrix device to update."), this));
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("&Device"), this);
    list_ = new QComboBox(this);
    list_->setObjectName(QStringLiteral("device"));
    label->setBuddy(list_);
    row->addWidget(label);
    row->addWidget(list_, 1);
    content()->addLayout(row);
    content()->addWidget(wrappedText(QStringLiteral("USB device names are allocated dynamically by the computer. If "
                                                    "multiple Bluetooth devices are connected to your computer then a "
                                                    "particular device may not always be assigned the same name."),
                                     this));
    content()->addWidget(
        wrappedText(QStringLiteral("Unless you are able to uniquely identify the device to be upgraded "
                                   "from its Bluetooth address, disconnect all other Bluetooth devices "
                                   "(leaving just one attached) and then try again."),
                    this));
    content()->addStretch();
    // Every change of the selection re-evaluates the navigation buttons.
    connect(list_, &QComboBox::currentIndexChanged, this, [this] { updateButtons(); });
}

// Refills the list from the names found by PageUSBEnum and sets the index from resolveDeviceName
// with signals blocked, so updateButtons is not triggered before the base class finishes
// activation.
void PageUSB::OnSetActive() {
    refillDropDown(list_, devices);
    const int choice = resolveDeviceName(devices, deviceName, true);
    const QSignalBlocker quiet(list_);
    list_->setCurrentIndex(choice);
    DFUPage::OnSetActive();
}

// Stores an empty name when nothing is selected.
void PageUSB::readControls() { deviceName = selected(list_); }

// An empty device name keeps Next disabled. Otherwise Next leads to the action page.
int PageUSB::nextTarget() { return deviceName.isEmpty() ? kDisabled : kAction; }

// In automatic mode the page moves on without waiting for the user.
void PageUSB::afterActivate() {
    if (sheet().automaticMode)
        pressNext();
}

// --- COM ports ---------------------------------------------------------------

PageCOMEnum::PageCOMEnum(DFUSheet& sheet) : DFUPage(kComEnum, QStringLiteral("COM Port Selection"), sheet) {
    content()->addWidget(wrappedText(QStringLiteral("Checking for available COM ports.\n\nPlease wait..."), this));
    content()->addStretch();
}

// Passes the previously known ports to the engine search, then keeps only the ports that report at
// least one baud rate. Unlike the USB search, a single port is never chosen automatically, and the
// port page is always shown when any port remains.
void PageCOMEnum::afterActivate() {
    WaitCursor wait;
    picture()->play(kSearching);
    PageCOM& com = sheet().com();
    QStringList ports = engineCalls().comPorts(com.ports);
    // Asks the engine for the baud rates of each port in turn. With {COM1, COM3} where COM3
    // reports no rates, only COM1 remains.
    ports.erase(std::remove_if(ports.begin(), ports.end(),
                               [](const QString& port) { return engineCalls().baudRates(port).isEmpty(); }),
                ports.end());
    com.ports = ports;
    picture()->stop();
    if (ports.isEmpty()) {
        prompter::warning(this, text(57344), text(273));
        sheet().automaticMode = false;
        sheet().setActivePage(kConnection);
    } else {
        sheet().setActivePage(kCom);
    }
}

// Lays the controls out on a grid. Row 0 holds the port, row 1 autodetection, row 2 the baud rate,
// row 3 the protocol, row 4 link establishment and row 5 tunnelling. The radio buttons' ids are
// the values stored in protocol and linkEstablishment.
PageCOM::PageCOM(DFUSheet& sheet) : DFUPage(kCom, QStringLiteral("COM Port Selection"), sheet) {
    content()->addWidget(
        wrappedText(QStringLiteral("Please select the COM port to which the Veltrix module is attached."), this));
    auto* grid = new QGridLayout;
    auto* portLabel = new QLabel(QStringLiteral("&Port"), this);
    ports_ = new QComboBox(this);
    ports_->setObjectName(QStringLiteral("port"));
    portLabel->setBuddy(ports_);
    grid->addWidget(portLabel, 0, 0);
    grid->addWidget(ports_, 0, 1, 1, 3);
    autodetect_ = new QCheckBox(QStringLiteral("&Automatically detect communications settings. (Recommended.)"), this);
    grid->addWidget(autodetect_, 1, 0, 1, 4);
    baudLabel_ = new QLabel(QStringLiteral("Bau&d rate"), this);
    bauds_ = new QComboBox(this);
    bauds_->setObjectName(QStringLiteral("baud"));
    baudLabel_->setBuddy(bauds_);
    grid->addWidget(baudLabel_, 2, 0);
    grid->addWidget(bauds_, 2, 1, 1, 3);
    protocolLabel_ = new QLabel(QStringLiteral("Protocol"), this);
    protocols_ = new QButtonGroup(this);
    grid->addWidget(protocolLabel_, 3, 0);
    const QString protocolNames[] = {QStringLiteral("VX&SP"), QStringLiteral("&H4")};
    // Id 0 is the protocol that enables link and tunnel settings and selects the VXSP connection.
    // Id 1 selects H4.
    for (int i = 0; i < 2; ++i) {
        auto* b = new QRadioButton(protocolNames[i], this);
        protocols_->addButton(b, i);
        grid->addWidget(b, 3, 1 + i);
    }
    linkLabel_ = new QLabel(QStringLiteral("Link establishment"), this);
    links_ = new QButtonGroup(this);
    grid->addWidget(linkLabel_, 4, 0);
    const QString linkNames[] = {QStringLiteral("D&isabled"), QStringLiteral("&Enabled"), QStringLiteral("Passi&ve")};
    // Ids 0 to 2 are stored in linkEstablishment, and the progress page casts them to
    // Florskmot::Link.
    for (int i = 0; i < 3; ++i) {
        auto* b = new QRadioButton(linkNames[i], this);
        links_->addButton(b, i);
        grid->addWidget(b, 4, 1 + i);
    }
    tunnel_ = new QCheckBox(QStringLiteral("&Tunnel via HCI extensions"), this);
    grid->addWidget(tunnel_, 5, 1, 1, 3);
    content()->addLayout(grid);
    content()->addStretch();

    // Only a port change refetches baud rates. The other controls just recompute visibility and
    // enabled states, and the tunnel box only affects the buttons.
    connect(ports_, &QComboBox::currentIndexChanged, this, [this] { onPortChanged(); });
    connect(bauds_, &QComboBox::currentIndexChanged, this, [this] { updateControls(); });
    connect(autodetect_, &QCheckBox::clicked, this, [this] { updateControls(); });
    connect(protocols_, &QButtonGroup::idClicked, this, [this] { updateControls(); });
    connect(links_, &QButtonGroup::idClicked, this, [this] { updateControls(); });
    connect(tunnel_, &QCheckBox::clicked, this, [this] { updateButtons(); });
}

// The group ids match the loop indices used in the constructor, so ids 0 to 1 and 0 to 2 name
// existing buttons.
QRadioButton* PageCOM::protocolButton(int p) const { return static_cast<QRadioButton*>(protocols_->button(p)); }
QRadioButton* PageCOM::linkButton(int l) const { return static_cast<QRadioButton*>(links_->button(l)); }

// The baud list first holds only the saved baudText, so that the readControls call inside
// onPortChanged reads the saved rate back instead of an empty one. onPortChanged then replaces the
// list with the port's real rates. A saved rate the port does not offer ends up cleared, unless
// the port offers a single rate, which is then taken.
void PageCOM::OnSetActive() {
    refillDropDown(ports_, ports);
    const int choice = resolveDeviceName(ports, portName, !sheet().automaticMode);
    // portName is set before fillControls so that select can find it in the refilled list.
    portName = choice >= 0 ? ports[choice] : QString();
    refillDropDown(bauds_, {baudText});
    fillControls();
    onPortChanged();
    DFUPage::OnSetActive();
}

void PageCOM::readControls() {
    portName = selected(ports_);
    autodetect = autodetect_->isChecked() ? 1 : 0;
    baudText = selected(bauds_);
    protocol = protocols_->checkedId();
    linkEstablishment = links_->checkedId();
    // Maps the check state to a number: Checked gives 1, PartiallyChecked gives 2 and Unchecked
    // gives 0.
    tunnelling = tunnel_->checkState() == Qt::Checked ? 1 : tunnel_->checkState() == Qt::PartiallyChecked ? 2 : 0;
}

// Writes the stored values back into the controls. An id of -1, or one with no button, leaves the
// radio group with nothing checked.
void PageCOM::fillControls() {
    select(ports_, portName);
    autodetect_->setChecked(autodetect != 0);
    select(bauds_, baudText);
    checkButton(protocols_, protocol);
    checkButton(links_, linkEstablishment);
    // A value outside 0 to 2 shows as unchecked. The box allows the partial state only when the
    // stored value is 2, so otherwise a click toggles only between checked and unchecked.
    const bool shown = tunnelling >= 0 && tunnelling <= 2;
    tunnel_->setTristate(tunnelling == 2);
    tunnel_->setCheckState(!shown || tunnelling == 0 ? Qt::Unchecked
                           : tunnelling == 1         ? Qt::Checked
                                                     : Qt::PartiallyChecked);
}

// Reads the controls first so the current choices survive the baud list refill. When the new port
// offers exactly one rate, that rate becomes baudText: {"115200"} selects "115200" whatever was
// chosen before.
void PageCOM::onPortChanged() {
    readControls();
    refillDropDown(bauds_, engineCalls().baudRates(portName));
    if (bauds_->count() == 1)
        baudText = bauds_->itemText(0);
    fillControls();
    updateControls();
}

// Hides all manual settings while autodetection is on. Link and tunnel settings are enabled only
// for protocol 0, so they are disabled for H4 or when no protocol is checked (-1).
void PageCOM::updateControls() {
    readControls();
    const bool manual = autodetect == 0;
    for (QWidget* w :
         std::initializer_list<QWidget*>{baudLabel_, bauds_, protocolLabel_, protocolButton(0), protocolButton(1),
                                         linkLabel_, linkButton(0), linkButton(1), linkButton(2), tunnel_})
        w->setVisible(manual);
    const bool vxsp = protocol == 0;
    for (QWidget* w : std::initializer_list<QWidget*>{linkLabel_, linkButton(0), linkButton(1), linkButton(2), tunnel_})
        w->setEnabled(vxsp);
    updateButtons();
}

// Requires a port, and then either autodetection, or a baud rate with H4, or a baud rate with VXSP
// and a link choice. For example, baud "9600" with protocol 0 and link -1 stays disabled. The
// tunnel setting never blocks Next.
int PageCOM::nextTarget() {
    if (portName.isEmpty())
        return kDisabled;
    const bool complete = autodetect != 0 ||
                          (!baudText.isEmpty() && (protocol == 1 || (protocol == 0 && linkEstablishment >= 0)));
    return complete ? kAction : kDisabled;
}

// In automatic mode the page moves on without waiting for the user.
void PageCOM::afterActivate() {
    if (sheet().automaticMode)
        pressNext();
}

}  // namespace florsk

/*
 * Shows one memory region of the processor as an editable hex dump. update() reads the regions
 * from IMemory and keeps a View per region name holding its top address and mode. selectRegion()
 * and setAddress() choose the region and top line; refresh() reads a block through
 * readMemoryBlock, cuts it into lines_ of cells, and render() writes them as HTML into a
 * MemoryEdit. Typing changes a cell's digits in place and reports them through hexChanged(), which
 * patches the matching Cell and marks it edited; Enter or Write Changes then writes only edited
 * cells and re-reads. The scroll bar, wheel and address box all move top_ through setAddress(),
 * and the IMemory is held with addRef/release.
 */
#include "morrow/debugger/memorywindow.h"

#include <QActionGroup>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <climits>

namespace {

// A cell character is a hex digit or the '?' shown for a cell whose status is not 0, so a cell of
// question marks still counts as one run of digits.
bool isCellDigit(QChar c) { return c == QLatin1Char('?') || QStringLiteral("0123456789abcdefABCDEF").contains(c); }

// True only for one real hex digit; '?' is excluded so it can't be typed into a cell.
bool isHexDigit(const QString& text) {
    return text.size() == 1 && text.at(0) != QLatin1Char('?') && isCellDigit(text.at(0));
}

// The bit a view mode has in a region's modes.
int modeBit(int mode) {
    switch (mode) {
    case MemoryWindow::ByteMode: return AccessByte;
    case MemoryWindow::Word16Mode: return AccessWord16;
    case MemoryWindow::Word24Mode: return AccessWord24;
    case MemoryWindow::Word32Mode: return AccessWord32;
    // Any other mode has no bit, so supportsMode() is false and accessCode() is 0 for it.
    default: return 0;
    }
}

bool supportsMode(const MemoryRegion& region, int mode) { return region.accessModes & modeBit(mode); }

// Courier 10 where it is installed, else the system's fixed-pitch font.
QFont fixedFont() {
    if (QFontDatabase::families().contains(QStringLiteral("Courier")))
        return QFont(QStringLiteral("Courier"), 10);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(10);
    return font;
}

// Values from a block are masked to the cell width; any mode other than byte, 16 or 24 bits keeps
// all 32 bits.
quint32 valueMask(int mode) {
    switch (mode) {
    case MemoryWindow::ByteMode: return 0xFF;
    case MemoryWindow::Word16Mode: return 0xFFFF;
    case MemoryWindow::Word24Mode: return 0xFFFFFF;
    default: return 0xFFFFFFFF;
    }
}

// Scroll bar values are ints, so line counts computed in 64 bits are clamped into 0..INT_MAX.
int clampToInt(qint64 value) { return int(std::clamp<qint64>(value, 0, INT_MAX)); }

// Upper-case hex padded with zeros, e.g. hex(0x1a, 4) gives "001A".
QString hex(quint32 value, int digits) {
    return QStringLiteral("%1").arg(value, digits, 16, QLatin1Char('0')).toUpper();
}

// One character of the byte view's text column as HTML: space, quotes and angle brackets become
// entities so setHtml keeps them as one literal character, printable ASCII 33..126 is shown as is,
// and anything else is a dot.
QString textColumnCharacter(quint32 value) {
    switch (value) {
    case ' ': return QStringLiteral("&nbsp;");
    case '"': return QStringLiteral("&quot;");
    case '\'': return QStringLiteral("&apos;");
    case '<': return QStringLiteral("&lt;");
    case '>': return QStringLiteral("&gt;");
    default: return value >= 33 && value <= 126 ? QString(QChar(char16_t(value))) : QStringLiteral(".");
    }
}

}  // namespace

// --- MemoryEdit ----------------------------------------------------------------

MemoryEdit::MemoryEdit(QWidget* parent) : pasteguard::OwnPaste<QTextEdit>(parent) {
    // Overwrite mode makes a typed digit replace a character instead of widening the line; the
    // scroll bars are hidden because MemoryWindow scrolls by changing the shown address, and a
    // zero margin leaves the whole viewport for the columns refresh() counts.
    setObjectName(QStringLiteral("MemoryEdit"));
    setOverwriteMode(true);
    setUndoRedoEnabled(false);
    setAcceptDrops(false);
    setLineWrapMode(QTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    document()->setDocumentMargin(0);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &MemoryEdit::showContextMenu);
}

// The columns of each line that hold cell digits; typeDigit() ignores positions outside them, such
// as the address and the byte text column.
void MemoryEdit::setEditRange(int first, int last) {
    first_ = first;
    last_ = last;
}

// menu_ is the window's view-mode menu given through setContextMenu(); with none set, a
// right-click does nothing.
void MemoryEdit::showContextMenu(const QPoint& position) {
    if (menu_)
        menu_->popup(mapToGlobal(position));
}

// The window scrolls; the text never does.
void MemoryEdit::wheelEvent(QWheelEvent* event) { event->ignore(); }

// Only copy, cursor moves, paging and Enter are handled here; every other key goes to typeDigit(),
// so the base editor never inserts or deletes text and each line keeps its layout.
void MemoryEdit::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    const QTextCursor::MoveMode move = (event->modifiers() & Qt::ShiftModifier) ? QTextCursor::KeepAnchor
                                                                                : QTextCursor::MoveAnchor;
    switch (event->key()) {
    // These keys are swallowed because they would shift later characters out of their columns.
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Backspace:
    case Qt::Key_Delete: return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter writes the edited cells, like the Write Changes button, except in a read-only
        // region.
        if (!isReadOnly())
            emit updateMemory();
        return;
    case Qt::Key_Home: moveCursor(QTextCursor::StartOfBlock, move); return;
    case Qt::Key_End: moveCursor(QTextCursor::EndOfBlock, move); return;
    case Qt::Key_Left: moveCursor(QTextCursor::Left, move); return;
    case Qt::Key_Right: moveCursor(QTextCursor::Right, move); return;
    case Qt::Key_Up: moveCursor(QTextCursor::Up, move); return;
    case Qt::Key_Down: moveCursor(QTextCursor::Down, move); return;
    // Paging moves the window's scroll bar by a page of lines, not the text cursor.
    case Qt::Key_PageUp: emit scrollPage(-1); return;
    case Qt::Key_PageDown: emit scrollPage(1); return;
    default: typeDigit(event->text());
    }
}

// A digit replaces the one under the cursor; the run of digits around it is
// written back in red with its question marks made zeros.
void MemoryEdit::typeDigit(const QString& text) {
    // A selection collapses to its start, so the digit goes where the selection began.
    QTextCursor cursor = textCursor();
    cursor.setPosition(cursor.selectionStart());
    setTextCursor(cursor);
    int column = cursor.positionInBlock();
    if (column < first_ || column > last_)
        return;
    const QTextBlock block = cursor.block();
    const QString line = block.text();
    auto digitAt = [&line](int at) { return at >= 0 && at < line.size() && isCellDigit(line.at(at)); };
    if (isHexDigit(text)) {
        // On the separator just before a cell, the digit goes into that cell's first digit.
        if (!digitAt(column) && digitAt(column + 1))
            ++column;
        if (!digitAt(column) || isReadOnly())
            return;
        // start and end widen to the whole cell: the run of cell characters around the column,
        // since cells are split by single spaces.
        int start = column;
        while (digitAt(start - 1))
            --start;
        int end = column;
        while (digitAt(end + 1))
            ++end;
        QString run = line.mid(start, end - start + 1);
        run[column - start] = text.at(0).toUpper();
        run.replace(QLatin1Char('?'), QLatin1Char('0'));
        QTextCursor edit(block);
        edit.setPosition(block.position() + start);
        edit.setPosition(block.position() + end + 1, QTextCursor::KeepAnchor);
        QTextCharFormat red = edit.charFormat();
        red.setForeground(QColor(QStringLiteral("red")));
        edit.insertText(run, red);
        // The cursor steps past the typed digit so typing runs on through the cell.
        cursor.setPosition(block.position() + column + 1);
        setTextCursor(cursor);
        // The block number is the index into lines_ because html() writes one paragraph per line;
        // hexChanged() maps the column back to a cell and nibble.
        emit hexChanged(block.blockNumber(), column, text.toInt(nullptr, 16));
    } else if (text == QLatin1String(" ") && !digitAt(column)) {
        moveCursor(QTextCursor::Right);
    }
}

// --- MemoryWindow --------------------------------------------------------------

MemoryWindow::MemoryWindow(QWidget* parent, const QString& name)
    : QWidget(parent),
      addressBox_(new QComboBox),
      regionBox_(new QComboBox),
      writeButton_(new QPushButton(tr("Write Changes"))),
      readButton_(new QPushButton(tr("Read Memory"))),
      edit_(new MemoryEdit),
      scrollBar_(new QScrollBar(Qt::Vertical)),
      menu_(new QMenu(this)) {
    if (!name.isEmpty())
        setObjectName(name);
    addressBox_->setEditable(true);
    addressBox_->setMinimumWidth(100);
    // The validator lets through only hex digits and x; addressChanged() does the parsing.
    addressBox_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[\\da-fA-FxX]*")), addressBox_));
    regionBox_->setMinimumWidth(75);
    // A fixed-pitch font keeps each character one 'X' wide, as refresh() assumes when counting
    // columns.
    edit_->setFont(fixedFont());
    edit_->setContextMenu(menu_);
    scrollBar_->setObjectName(QStringLiteral("scrollbar"));

    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    top->addSpacing(6);
    top->addWidget(new QLabel(tr("Address:")));
    top->addWidget(addressBox_);
    top->addWidget(new QLabel(tr("Region:")));
    top->addWidget(regionBox_);
    top->addStretch();
    top->addWidget(writeButton_);
    top->addWidget(readButton_);
    auto* text = new QHBoxLayout;
    text->setSpacing(0);
    text->addWidget(edit_);
    text->addWidget(scrollBar_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(0);
    layout->addLayout(top);
    layout->addLayout(text);

    // Entry i selects mode i + 1 (byte, 16, 24, 32 bits), an order updateMenu() relies on; the
    // action group makes the checks exclusive.
    const char* texts[4] = {QT_TR_NOOP("&Byte View"), QT_TR_NOOP("16-bit Word View"), QT_TR_NOOP("24-bit Word View"),
                            QT_TR_NOOP("32-bit Word View")};
    void (MemoryWindow::*handlers[4])() = {&MemoryWindow::selectByteView, &MemoryWindow::selectWord16View,
                                           &MemoryWindow::selectWord24View, &MemoryWindow::selectWord32View};
    auto* group = new QActionGroup(this);
    for (int i = 0; i < 4; ++i) {
        modeActions_[i] = menu_->addAction(tr(texts[i]), this, handlers[i]);
        modeActions_[i]->setCheckable(true);
        group->addAction(modeActions_[i]);
    }
    // The menu is adjusted just before it shows so it matches the current region's modes.
    connect(menu_, &QMenu::aboutToShow, this, &MemoryWindow::updateMenu);

    connect(regionBox_, &QComboBox::activated, this, &MemoryWindow::selectRegion);
    connect(addressBox_, &QComboBox::activated, this, &MemoryWindow::addressChanged);
    connect(scrollBar_, &QScrollBar::valueChanged, this, &MemoryWindow::scrollValueChanged);
    connect(readButton_, &QPushButton::clicked, this, &MemoryWindow::userRefreshDisplay);
    connect(writeButton_, &QPushButton::clicked, this, &MemoryWindow::userUpdateMemory);
    connect(edit_, &MemoryEdit::updateMemory, this, &MemoryWindow::userUpdateMemory);
    connect(edit_, &MemoryEdit::hexChanged, this, &MemoryWindow::hexChanged);
    connect(edit_, &MemoryEdit::scrollPage, this, &MemoryWindow::scrollPage);
}

// Drops the reference taken in setMemory().
MemoryWindow::~MemoryWindow() {
    if (memory_)
        memory_->release();
}

// Releases the old interface, references the new one and re-reads the regions; with null, update()
// and refresh() do nothing.
void MemoryWindow::setMemory(IMemory* memory) {
    if (memory_)
        memory_->release();
    memory_ = memory;
    if (memory_)
        memory_->addRef();
    update();
}

// A new font changes how many lines and cells fit, so the layout is redone from the block already
// read.
void MemoryWindow::setFont(const QFont& font) {
    edit_->setFont(font);
    refresh(false);
}

// Setting all three colour groups keeps the colours when the window loses focus or is disabled.
void MemoryWindow::setColours(const QColor& text, const QColor& background) {
    QPalette palette = edit_->palette();
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Base, background);
    }
    edit_->setPalette(palette);
    edit_->setAutoFillBackground(true);
}

int MemoryWindow::accessCode(int mode) { return modeBit(mode); }

// The widest supported mode wins, e.g. a region with byte and 16-bit access opens in Word16Mode.
int MemoryWindow::defaultMode(const MemoryRegion& region) {
    for (const int mode : {Word32Mode, Word24Mode, Word16Mode, ByteMode})
        if (supportsMode(region, mode))
            return mode;
    qWarning("Unsupported memory mode: memory supports no modes");
    return ByteMode;
}

bool MemoryWindow::supports(int mode) const { return supportsMode(region_, mode); }

// The address step from one cell to the next; top_ and every line and cell address advance by it.
quint32 MemoryWindow::unit() const { return memoryCellUnits(region_, accessCode(mode_)); }

// Hex digits of the region's highest address, e.g. 0xFFFF gives 4 and 0x10000 gives 5; every shown
// address is padded to it.
int MemoryWindow::addressDigits() const { return QString::number(quint32(region_.highAddress), 16).size(); }

// A line is the address, then per cell a space and 2 * mode_ digits, so digits run from column
// digits + 1 to the last cell's last digit. Example: 4 address digits, byte mode, 8 cells gives
// first 5 and last 8 * 3 + 5 - 2 = 27.
void MemoryWindow::editRange(int& first, int& last) const {
    first = addressDigits() + 1;
    if (mode_ < ByteMode || mode_ > Word32Mode) {
        qWarning("MemoryWindow::editRange: unsupported memory mode");
        last = first;
        return;
    }
    last = cellsPerLine_ * (2 * mode_ + 1) + first - 2;
}

// The region list may have changed while the window was hidden.
void MemoryWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    update();
}

void MemoryWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refresh(false);
}

// A region seen before keeps its view's mode and address, the address reset to the low end if now
// out of range; a new region starts at its low address in its widest mode. Views are matched by
// name, and those of vanished regions are dropped.
void MemoryWindow::update() {
    if (!memory_)
        return;
    regions_ = memory_->memoryRegions();
    const QString remembered = regionBox_->currentText();
    regionBox_->clear();
    QList<View> views;
    for (const MemoryRegion& region : std::as_const(regions_)) {
        regionBox_->addItem(region.name);
        View view{region.name, quint32(region.lowAddress), 0};
        auto old = std::find_if(views_.cbegin(), views_.cend(), [&](const View& v) { return v.region == region.name; });
        if (old != views_.cend()) {
            view = *old;
            if (view.address > quint32(region.highAddress) || view.address < quint32(region.lowAddress))
                view.address = quint32(region.lowAddress);
        } else {
            view.mode = defaultMode(region);
        }
        views.append(view);
    }
    views_ = views;
    // The previous region is chosen again by name; searching from the end, the last region of that
    // name wins, and with no match the box stays on the first item it got when refilled.
    if (!remembered.isEmpty()) {
        for (int i = regionBox_->count() - 1; i >= 0; --i) {
            if (regionBox_->itemText(i) == remembered) {
                regionBox_->setCurrentIndex(i);
                break;
            }
        }
    }
    selectRegion();
}

void MemoryWindow::selectRegion() {
    const int index = regionBox_->currentIndex();
    // With no regions or a stale index nothing changes.
    if (index < 0 || index >= regions_.size())
        return;
    const MemoryRegion region = regions_.at(index);
    auto view = std::find_if(views_.begin(), views_.end(), [&](const View& v) { return v.region == region.name; });
    if (view == views_.end())
        view = views_.insert(views_.end(), View{region.name, quint32(region.lowAddress), defaultMode(region)});
    // If the region lacks the mode shown now, its view falls back to the region's widest mode.
    if (!supportsMode(region, mode_))
        view->mode = defaultMode(region);
    region_ = region;
    mode_ = view->mode;
    const quint32 address = view->address;
    // A read-only region blocks typing and the write button.
    edit_->setReadOnly(region_.readOnly);
    writeButton_->setEnabled(!region_.readOnly);
    setAddress(address);
}

// Saves the top address and mode under the region name so update() and selectRegion() can restore
// them.
void MemoryWindow::rememberView() {
    for (View& view : views_) {
        if (view.region == region_.name) {
            view.address = top_;
            view.mode = mode_;
            return;
        }
    }
    views_.append(View{region_.name, top_, mode_});
}

void MemoryWindow::setAddress(quint32 address) {
    // The box needs a current item to hold the address text, so an empty one is added when there
    // is none.
    if (addressBox_->count() == 0)
        addressBox_->addItem(QString());
    if (addressBox_->currentIndex() < 0)
        addressBox_->setCurrentIndex(0);
    const QString text = QStringLiteral("0x") + hex(address, addressDigits());
    addressBox_->setItemText(addressBox_->currentIndex(), text);
    addressBox_->setEditText(text);
    // The top is aligned down to a whole cell, e.g. with a unit of 2, 0x1003 becomes 0x1002.
    top_ = address - address % unit();
    rememberView();
    // refresh(false) re-reads memory only when autoRead_ is set; otherwise it reuses the last
    // block.
    refresh(false);
}

void MemoryWindow::followScrollBar(quint32 address) {
    // Signals are blocked so the bar doesn't call scrollValueChanged(), which would round the
    // address to a line start. Example: low 0, address 0x40, 16 cells of unit 1 gives position 4.
    const QSignalBlocker blocker(scrollBar_);
    scrollBar_->setValue(clampToInt(qint64(address - quint32(region_.lowAddress)) / cellsPerLine_ / unit()));
}

// A "0x" prefix means hex, a leading 0 octal, otherwise decimal: "0x1F" and "037" give 31, and
// text that doesn't parse, such as "1F", gives 0.
void MemoryWindow::addressChanged() {
    const QString text = addressBox_->currentText();
    quint64 address = 0;
    if (text != QLatin1String("0")) {
        static const QRegularExpression pattern(QStringLiteral("^\\s*(0x|0X|0)?([\\da-fA-F]*)$"));
        const QRegularExpressionMatch match = pattern.match(text);
        if (match.hasMatch()) {
            const QString prefix = match.captured(1);
            const int base = prefix.isEmpty() ? 10 : prefix == QLatin1String("0") ? 8 : 16;
            bool ok = false;
            address = match.captured(2).toULongLong(&ok, base);
            if (!ok)
                address = 0;
        }
    }
    const quint64 low = quint32(region_.lowAddress);
    // Clamped into the region; an address inside the region's first line snaps to its low end,
    // e.g. low 0x1000 with 16 byte cells turns 0x1008 into 0x1000.
    address = qBound<quint64>(low, address, quint32(region_.highAddress));
    if (address - low < quint64(cellsPerLine_) * unit())
        address = low;
    followScrollBar(quint32(address));
    setAddress(quint32(address));
}

void MemoryWindow::scrollValueChanged(int value) {
    // Each scroll position is one line past the region's low end.
    setAddress(quint32(region_.lowAddress) + quint32(value) * quint32(cellsPerLine_) * unit());
}

void MemoryWindow::scrollPage(int direction) {
    // The new value emits valueChanged, which sets the address through scrollValueChanged();
    // QScrollBar keeps it in range.
    scrollBar_->setValue(scrollBar_->value() + direction * scrollBar_->pageStep());
}

// Also reached from MemoryEdit, which ignores wheel events. A notch of 120 moves four lines,
// forward going up: delta 120 gives notches -1 and moves top_ back 4 * step, while deltas under a
// notch give 0 and leave the view.
void MemoryWindow::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (delta == 0 || !memory_) {
        event->ignore();
        return;
    }
    event->accept();
    const qint64 low = quint32(region_.lowAddress);
    const qint64 high = quint32(region_.highAddress);
    const qint64 step = qint64(unit()) * cellsPerLine_;
    const qint64 notches = -(delta / 8) / 15;
    qint64 address = qint64(top_) + 4 * step * notches;
    if (address < 0)
        address = 0;
    // Past the high address the view goes to the start of the region's last line; inside the first
    // line it goes to the low end.
    if (address > high)
        address = low + step * ((high - low) / unit() / cellsPerLine_);
    if (address < low + step)
        address = low;
    followScrollBar(quint32(address));
    setAddress(quint32(address));
}

void MemoryWindow::setMode(int mode) {
    mode_ = mode;
    rememberView();
    // Without autoRead_, the block read at the old width no longer matches, so cells stay unfilled
    // until the next read.
    refresh(false);
}

void MemoryWindow::selectByteView() { setMode(ByteMode); }
void MemoryWindow::selectWord16View() { setMode(Word16Mode); }
void MemoryWindow::selectWord24View() { setMode(Word24Mode); }
void MemoryWindow::selectWord32View() { setMode(Word32Mode); }

// Hides modes the current region lacks and checks the one shown.
void MemoryWindow::updateMenu() {
    for (int i = 0; i < 4; ++i) {
        modeActions_[i]->setVisible(supports(i + 1));
        modeActions_[i]->setChecked(mode_ == i + 1);
    }
}

// Turns a digit typed at (line, column) into one nibble of a cell. Example: 16-bit cells have 4
// digits; at d = 6 the index is 6 / 5 = 1 and digit position 1, so shift is (4 - 1 - 1) * 4 = 8
// and bits 8..11 are replaced.
void MemoryWindow::hexChanged(int line, int column, int digit) {
    int first = 0;
    int last = 0;
    editRange(first, last);
    const int d = column - first;
    const int digits = 2 * mode_;
    if (line < 0 || line >= lines_.size() || d < 0 || digits <= 0)
        return;
    const int index = d / (digits + 1);
    if (index >= lines_[line].cells.size())
        return;
    Cell& cell = lines_[line].cells[index];
    const int shift = (digits - 1 - d % (digits + 1)) * 4;
    cell.value = (cell.value & ~(0xFu << shift)) | (quint32(digit & 0xF) << shift);
    // edited marks the cell for userUpdateMemory() and for red in html().
    cell.edited = true;
}

// Read Memory forces a read even without autoRead_.
void MemoryWindow::userRefreshDisplay() { refresh(true); }

void MemoryWindow::userUpdateMemory() {
    if (!memory_)
        return;
    const int position = edit_->textCursor().position();
    // Each edited cell is written at its own address with the current width; the forced re-read
    // rebuilds lines_ with no edited cells, clearing the red marks.
    for (const Line& line : std::as_const(lines_))
        for (int j = 0; j < line.cells.size(); ++j)
            if (line.cells.at(j).edited)
                memory_->writeMemory(region_.space, accessCode(mode_), line.address + quint32(j) * unit(),
                                     line.cells.at(j).value, 0);
    emit memoryChanged();
    refresh(true);
    QTextCursor cursor = edit_->textCursor();
    // characterCount() includes the final paragraph separator, hence the -1 when putting the
    // cursor back.
    cursor.setPosition(qMin(position, edit_->document()->characterCount() - 1));
    edit_->setTextCursor(cursor);
}

void MemoryWindow::refresh(bool force) {
    if (!memory_)
        return;
    switch (mode_) {
    case ByteMode:
        if (!supports(mode_))
            qWarning("Unsupported memory mode: byte");
        break;
    case Word16Mode:
        if (!supports(mode_))
            qWarning("Unsupported memory mode: 16-bit word");
        break;
    case Word24Mode:
        if (!supports(mode_))
            qWarning("Unsupported memory mode: 24-bit word");
        break;
    default: break;
    }
    const QFontMetrics metrics(edit_->font());
    const QSize viewport = edit_->viewport()->size();
    // Lines come from the viewport height over the line spacing, columns from its width over the
    // width of 'X'.
    linesShown_ = (viewport.height() + 1) / qMax(1, metrics.lineSpacing());
    const int columns = (viewport.width() + 1) / qMax(1, metrics.horizontalAdvance(QLatin1Char('X')));
    const int digits = addressDigits();
    // A byte cell takes four columns, " XX" plus one in the text column; other cells take 2 *
    // mode_ + 1. Rounded down to a power of two, at least 1: 80 columns, 4 address digits, byte
    // mode give (80 - 4 - 3) / 4 = 18, so 16 cells.
    const int fit = mode_ == ByteMode ? (columns - digits - 3) / 4 : (columns - digits - 3) / (2 * mode_ + 1);
    cellsPerLine_ = 1;
    while (cellsPerLine_ * 2 <= fit)
        cellsPerLine_ *= 2;

    // Without force or autoRead_ the last block is kept; its start, space and access are stored so
    // later layouts use it only while they match.
    if (force || autoRead_) {
        const int access = accessCode(mode_);
        if (access == 0)
            qWarning("Undefined memory width");
        block_.resize(cellsPerLine_ * linesShown_);
        memory_->readMemoryBlock(region_.space, access, top_, int(block_.size()), block_);
        blockStart_ = top_;
        blockSpace_ = region_.space;
        blockAccess_ = access;
    }

    const quint64 step = unit();
    const quint64 high = quint32(region_.highAddress);
    const bool blockFits = blockSpace_ == region_.space && blockAccess_ == accessCode(mode_);
    const quint32 mask = valueMask(mode_);
    lines_.clear();
    // Lines stop past the region's high address; a cell outside the block stays unfilled, and
    // values are masked to the mode's width.
    for (int i = 0; i < linesShown_; ++i) {
        const quint64 start = top_ + quint64(i) * quint64(cellsPerLine_) * step;
        if (start > high)
            break;
        Line line;
        line.address = quint32(start);
        line.cells.resize(cellsPerLine_);
        for (int j = 0; j < cellsPerLine_; ++j) {
            const quint64 address = start + quint64(j) * step;
            if (!blockFits || address < blockStart_)
                continue;
            const quint64 index = (address - blockStart_) / step;
            if (index >= quint64(block_.size()))
                continue;
            line.cells[j].status = block_.at(int(index)).status;
            line.cells[j].value = block_.at(int(index)).value & mask;
        }
        lines_.append(line);
    }
    render();
    // Blocked so setting the bar doesn't call back into setAddress() and refresh(); the maximum is
    // the region's last line and a page is one screen.
    const QSignalBlocker blocker(scrollBar_);
    scrollBar_->setMaximum(clampToInt(qint64(high - quint32(region_.lowAddress)) / qint64(step) / cellsPerLine_));
    scrollBar_->setPageStep(linesShown_);
    scrollBar_->setValue(clampToInt(qint64(top_ - quint32(region_.lowAddress)) / cellsPerLine_ / qint64(step)));
}

// One margin-free paragraph per line: the address in blue, then per cell a space and its digits,
// red when edited or question marks when its status is not 0, plus the text column in byte mode.
// Tags add no characters, so columns match editRange().
QString MemoryWindow::html() const {
    const int digits = addressDigits();
    const int cellDigits = 2 * mode_;
    QString html;
    html.reserve(lines_.size() * cellsPerLine_ * 16 + 64);
    for (const Line& line : lines_) {
        html += QLatin1String("<p style=\"margin-top:0px;margin-bottom:0px;\"><font color=\"#0000ff\">");
        html += hex(line.address, digits);
        html += QLatin1String("</font>");
        for (const Cell& cell : line.cells) {
            html += QLatin1Char(' ');
            if (cell.edited)
                html += QLatin1String("<font color=\"#ff0000\">");
            html += cell.status != 0 ? QString(cellDigits, QLatin1Char('?')) : hex(cell.value, cellDigits);
            if (cell.edited)
                html += QLatin1String("</font>");
        }
        if (mode_ == ByteMode) {
            html += QLatin1Char(' ');
            for (const Cell& cell : line.cells)
                html += textColumnCharacter(cell.status != 0 ? 0 : cell.value);
        }
        html += QLatin1String("</p>");
    }
    return html;
}

void MemoryWindow::render() {
    int first = 0;
    int last = 0;
    editRange(first, last);
    // The edit range goes to the editor with the new text so typeDigit() works on the columns just
    // written.
    edit_->setEditRange(first, last);
    edit_->setHtml(html());
}

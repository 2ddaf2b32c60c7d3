/*
 * Runs a dialog that picks which parts of a flash image to erase, either as named areas by check
 * box or as hex ranges typed into three boxes. The data box covers 0000-FFFF, the code box counts
 * from flash address 10000, and the flash box shows both as one address space; each is held as a
 * RangeList of start/end pairs plus its shown text. Check boxes add or remove fixed ranges through
 * setArea, while leaving a range box parses it, rebuilds the other view and re-derives the check
 * boxes. OK asks for confirmation before closing, and the full-chip button sets fullChip and takes
 * the same path.
 */
#include "glimwrite/eraseoptions.h"

#include "flash/flash.h"

#include "prompter/prompter.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

namespace glimwrite {

namespace {

// Flash address where code-area offset 0 lies; code ranges are stored relative to it and shifted
// by it when joined into flash ranges.
constexpr int kCodeAreaStart = 0x10000;
// Last data-area address; a data range ending here may run straight on into a code range starting
// at 0.
constexpr int kDataMaximum = 0xFFFF;
// The parser reads at most this many hex numbers, so one box holds at most four ranges.
constexpr int kMostNumbers = 8;
// Sector count assumed when the chip reports none; at 4096 bytes per sector the flash box then
// tops out at 3FFFFF.
constexpr int kLargestFlash = 1024;

// ASCII hex digits only; every other character acts as a separator in parseRanges.
bool isHexDigit(QChar c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

// Builds and wires the widgets: each check box calls setArea with its new state, and each range
// box is watched by this dialog's eventFilter so losing focus parses it.
CEraseOptionsDialog::CEraseOptionsDialog(flash* chip, QWidget* parent) : QDialog(parent), flash_(chip) {
    setObjectName(QStringLiteral("CEraseOptionsDialog"));
    setWindowTitle(QStringLiteral("Erase Options"));
    auto* layout = new QVBoxLayout(this);
    hciBox_ = new QCheckBox(QStringLiteral("Erase &HCI Stack"), this);
    dfuBox_ = new QCheckBox(QStringLiteral("Erase &DFU"), this);
    vmBox_ = new QCheckBox(QStringLiteral("Erase &VM (Tarnkit) App"), this);
    rfcommBox_ = new QCheckBox(QStringLiteral("Erase &RFCOMM Stack"), this);
    psBox_ = new QCheckBox(QStringLiteral("Erase &Persistent Store"), this);
    for (QCheckBox* box : {hciBox_, dfuBox_, vmBox_, rfcommBox_, psBox_}) {
        layout->addWidget(box);
        connect(box, &QCheckBox::clicked, this, [this, box](bool on) { setArea(box, on); });
    }
    auto* grid = new QGridLayout;
    // Each caption is paired with the address of the member to fill, so the loop creates the three
    // line edits straight into dataBox_, codeBox_ and flashBox_ in row order.
    const std::pair<const char*, QLineEdit**> rows[] = {
        {"Range in &Data Area", &dataBox_}, {"Range in &Code Area", &codeBox_}, {"Range in Flash", &flashBox_}};
    int row = 0;
    for (const auto& [caption, box] : rows) {
        auto* label = new QLabel(QString::fromLatin1(caption), this);
        *box = new QLineEdit(this);
        label->setBuddy(*box);
        grid->addWidget(label, row, 0);
        grid->addWidget(*box, row++, 1);
        (*box)->installEventFilter(this);
        // Wide enough for the flash's two areas side by side, as the
        // check boxes fill it in.
        (*box)->setMinimumWidth((*box)->fontMetrics().horizontalAdvance(QStringLiteral("00000-03FFF, 10000-17FFF")) +
                                4 * (*box)->fontMetrics().averageCharWidth());
    }
    dataBox_->setObjectName(QStringLiteral("data"));
    codeBox_->setObjectName(QStringLiteral("code"));
    flashBox_->setObjectName(QStringLiteral("flash"));
    layout->addLayout(grid);
    auto* buttons = new QHBoxLayout;
    fullChipButton_ = new QPushButton(QStringLiteral("&Erase Full Chip"), this);
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    ok_->setDefault(true);
    buttons->addWidget(fullChipButton_);
    buttons->addStretch();
    buttons->addWidget(ok_);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(fullChipButton_, &QPushButton::clicked, this, &CEraseOptionsDialog::eraseFullChip);
    connect(ok_, &QPushButton::clicked, this, &CEraseOptionsDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &CEraseOptionsDialog::reject);
}

// Reads the sector count from the chip; no chip, or a zero or negative count, falls back to
// kLargestFlash.
int CEraseOptionsDialog::sectors() const {
    int count = 0;
    if (flash_)
        flash_->GetFlashInfo(&count, nullptr, nullptr, nullptr);
    // Before any identification the whole address range is open; the burn
    // keeps to the flash it finds.
    return count > 0 ? count : kLargestFlash;
}

// Gives the highest address a box may hold. With 1024 sectors the flash maximum is 1024*4096-1 =
// 3FFFFF, so the code box tops out at 3FFFFF-10000 = 3EFFFF, while the data box is always FFFF.
int CEraseOptionsDialog::maximum(int box) const {
    const int flashMaximum = sectors() * 4096 - 1;
    switch (box) {
    case kDataBox: return kDataMaximum;
    case kCodeBox: return flashMaximum - kCodeAreaStart;
    default: return flashMaximum;
    }
}

// Any box value other than kDataBox or kCodeBox selects the flash list, as in storedText and
// rangeBox.
RangeList& CEraseOptionsDialog::list(int box) { return box == kDataBox ? data : box == kCodeBox ? code : flashRanges; }

QString& CEraseOptionsDialog::storedText(int box) {
    return box == kDataBox ? dataText : box == kCodeBox ? codeText : flashText;
}

QLineEdit* CEraseOptionsDialog::rangeBox(int box) const {
    return box == kDataBox ? dataBox_ : box == kCodeBox ? codeBox_ : flashBox_;
}

// Merges [a,b] into the box's list, joining every entry it overlaps or touches on either side; a
// reversed pair becomes the single address a. Entries keep their insertion order and are not
// sorted.
void CEraseOptionsDialog::addRange(int a, int b, int box) {
    if (b < a)
        b = a;
    RangeList& l = list(box);
    if (l.empty()) {
        l.starts.push_back(a);
        l.ends.push_back(b);
        return;
    }
    std::vector<int> merged;
    for (int i = 0; i < l.count(); ++i) {
        int& start = l.starts[static_cast<size_t>(i)];
        int& end = l.ends[static_cast<size_t>(i)];
        if (start <= a && b <= end)
            return;  // already held
        // Overlaps or abuts this entry's end: grow it rightwards and widen a so later entries join
        // it too.
        if (start <= a && a <= end + 1 && b > end) {
            end = b;
            a = start;
        } else if (a < start && start - 1 <= b && b <= end) {
            start = a;
            b = end;
        } else if (a < start && b > end) {
            start = a;
            end = b;
        } else {
            continue;
        }
        merged.push_back(i);
    }
    if (merged.empty()) {
        l.starts.push_back(a);
        l.ends.push_back(b);
        return;
    }
    // One merge updated its entry in place, so nothing moves.
    if (merged.size() == 1)
        return;
    // Several merged: one entry with the last one's values, at the end.
    const size_t last = static_cast<size_t>(merged.back());
    // Example: adding 3-12 to entries 0-5 and 10-15 makes the first 0-12 with a=0, then the second
    // 0-15, so the list ends as the single entry 0-15.
    const int start = l.starts[last];
    const int end = l.ends[last];
    RangeList kept;
    for (int i = 0; i < l.count(); ++i) {
        if (std::find(merged.begin(), merged.end(), i) != merged.end())
            continue;
        kept.starts.push_back(l.starts[static_cast<size_t>(i)]);
        kept.ends.push_back(l.ends[static_cast<size_t>(i)]);
    }
    kept.starts.push_back(start);
    kept.ends.push_back(end);
    l = kept;
}

// Cuts [a,b] out of each entry up to the first one that strictly contains it; that entry splits in
// two and later entries are copied unchanged. Fully covered entries leave empty slots so the upper
// piece can reuse one.
void CEraseOptionsDialog::removeRange(int a, int b, int box) {
    if (b < a)
        b = a;
    RangeList& l = list(box);
    if (l.empty())
        return;
    std::vector<std::optional<std::pair<int, int>>> places;
    std::optional<size_t> firstRemoved;
    std::optional<std::pair<int, int>> upper;  // of a split entry: the scan stops there
    for (int i = 0; i < l.count(); ++i) {
        int start = l.starts[static_cast<size_t>(i)];
        int end = l.ends[static_cast<size_t>(i)];
        // Example: removing 5-9 from 0-20 keeps 0-4 here and carries 10-20 as the upper piece.
        if (!upper && start < a && end > b) {
            places.emplace_back(std::make_pair(start, a - 1));
            upper = std::make_pair(b + 1, end);
            continue;
        }
        if (!upper) {
            // Overlap at the entry's top: keep its lower part.
            if (start < a && a <= end && end <= b) {
                end = a - 1;
            } else if (a <= start && start <= b && b < end) {
                start = b + 1;
            } else if (a <= start && end <= b) {
                if (!firstRemoved)
                    firstRemoved = places.size();
                places.emplace_back(std::nullopt);
                continue;
            }
        }
        // Untouched and trimmed entries, and every entry after a split, land here.
        places.emplace_back(std::make_pair(start, end));
    }
    // The upper piece takes the place of the first entry removed, else the end.
    if (upper) {
        if (firstRemoved)
            places[*firstRemoved] = upper;
        else
            places.emplace_back(upper);
    }
    // Empty slots are dropped, closing the gaps.
    RangeList kept;
    for (const auto& entry : places) {
        if (!entry)
            continue;
        kept.starts.push_back(entry->first);
        kept.ends.push_back(entry->second);
    }
    l = kept;
}

// Rebuilds a box's list from its stored text: each run of hex digits is a number capped at the
// box's maximum, and numbers pair up in order as start and end; characters other than hex digits
// and commas only separate. Example: "2000, 4000-7FFF" gives 2000, 2000, 4000, 7FFF, so ranges
// 2000 and 4000-7FFF.
void CEraseOptionsDialog::parseRanges(int box) {
    const int top = maximum(box);
    const QString& text = storedText(box);
    std::vector<int> numbers;
    for (int i = 0; i < text.size() && static_cast<int>(numbers.size()) < kMostNumbers;) {
        const QChar c = text[i];
        if (isHexDigit(c)) {
            long long value = 0;
            for (; i < text.size() && isHexDigit(text[i]); ++i)
                value = std::min<long long>(value * 16 + QString(text[i]).toInt(nullptr, 16), 0x7FFFFFFF);
            numbers.push_back(static_cast<int>(std::min<long long>(value, top)));
            continue;
        }
        // A comma after an odd count closes the open range as one word.
        if (c == ',' && numbers.size() % 2 == 1)
            numbers.push_back(numbers.back());
        ++i;
    }
    // Clears all the box could hold before adding, so the parsed text fully replaces the list.
    removeRange(0, top, box);
    for (size_t k = 0; k + 1 < numbers.size(); k += 2)
        addRange(numbers[k], numbers[k + 1], box);
    // Writes back the normalized text, merged and reformatted.
    formatRanges(box);
}

// Writes the list as hex, data with at least four digits and the others five, a single-address
// entry as one number, joined by ", ", into both the stored text and the line edit.
void CEraseOptionsDialog::formatRanges(int box) {
    const char* format = box == kDataBox ? "%.4X" : "%.5X";
    const RangeList& l = list(box);
    QStringList entries;
    for (int i = 0; i < l.count(); ++i) {
        const int start = l.starts[static_cast<size_t>(i)];
        const int end = l.ends[static_cast<size_t>(i)];
        QString entry = QString::asprintf(format, start);
        if (end != start)
            entry += QLatin1Char('-') + QString::asprintf(format, end);
        entries.append(entry);
    }
    storedText(box) = entries.join(QStringLiteral(", "));
    rangeBox(box)->setText(storedText(box));
}

// Forms flash ranges from data, then code shifted up by 10000 hex. A code range starting at 0
// instead extends the last data range ending at FFFF, so data 8000-FFFF plus code 0-7FFF gives the
// one flash range 08000-17FFF.
void CEraseOptionsDialog::buildFlashRanges() {
    RangeList built = data;
    for (int i = 0; i < code.count(); ++i) {
        const int start = code.starts[static_cast<size_t>(i)];
        const int end = code.ends[static_cast<size_t>(i)];
        int lastJoining = -1;
        for (int k = 0; k < data.count(); ++k)
            if (data.ends[static_cast<size_t>(k)] == kDataMaximum)
                lastJoining = k;
        if (start == 0 && lastJoining >= 0) {
            built.ends[static_cast<size_t>(lastJoining)] = end + kCodeAreaStart;
            continue;
        }
        built.starts.push_back(start + kCodeAreaStart);
        built.ends.push_back(end + kCodeAreaStart);
    }
    flashRanges = built;
}

// Inverse of buildFlashRanges: ranges wholly up to FFFF go to data, ranges wholly above it go to
// code shifted down, and a range crossing the boundary splits into data start-FFFF and code
// 0-(end-10000).
void CEraseOptionsDialog::splitFlashRanges() {
    data = RangeList();
    code = RangeList();
    for (int i = 0; i < flashRanges.count(); ++i) {
        const int start = flashRanges.starts[static_cast<size_t>(i)];
        const int end = flashRanges.ends[static_cast<size_t>(i)];
        if (end <= kDataMaximum) {
            data.starts.push_back(start);
            data.ends.push_back(end);
        } else if (start > kDataMaximum) {
            code.starts.push_back(start - kCodeAreaStart);
            code.ends.push_back(end - kCodeAreaStart);
        } else {
            data.starts.push_back(start);
            data.ends.push_back(kDataMaximum);
            code.starts.push_back(0);
            code.ends.push_back(end - kCodeAreaStart);
        }
    }
}

// Reformats data and code; with withFlash it also rebuilds and reformats the flash view from them.
void CEraseOptionsDialog::refreshTexts(bool withFlash) {
    formatRanges(kDataBox);
    formatRanges(kCodeBox);
    if (withFlash) {
        buildFlashRanges();
        formatRanges(kFlashBox);
    }
}

namespace {

struct Area {
    int dataFirst, dataLast;  // -1: none
    int codeFirst, codeLast;  // codeLast -1: the code maximum; codeFirst -1: none
};

}  // namespace

// Sets or clears one area's flag and ranges. Layouts: DFU is data 0000-1FFF with code 0000-7FFF,
// HCI data 4000-7FFF with code 8000 up, RFCOMM the same data with all code, persistent store data
// 2000-3FFF, and the VM app data 8000-FFFF.
void CEraseOptionsDialog::setArea(QCheckBox* box, bool on) {
    const int codeMaximum = maximum(kCodeBox);
    auto area = [&](QCheckBox* b) -> Area {
        if (b == dfuBox_)
            return {0x0000, 0x1FFF, 0x0000, 0x7FFF};
        if (b == hciBox_)
            return {0x4000, 0x7FFF, 0x8000, codeMaximum};
        if (b == psBox_)
            return {0x2000, 0x3FFF, -1, -1};
        if (b == rfcommBox_)
            return {0x4000, 0x7FFF, 0x0000, codeMaximum};
        // Any other box is the VM box.
        return {0x8000, 0xFFFF, -1, -1};
    };
    int& flag = box == dfuBox_      ? dfu
                : box == hciBox_    ? hciStack
                : box == psBox_     ? persistentStore
                : box == rfcommBox_ ? rfcommStack
                                    : vmApplication;
    flag = on ? 1 : 0;
    box->setChecked(on);
    const Area a = area(box);
    // Unchecking removes this area's ranges and leaves the other flags as they are.
    if (!on) {
        removeRange(a.dataFirst, a.dataLast, kDataBox);
        if (a.codeFirst >= 0)
            removeRange(a.codeFirst, a.codeLast, kCodeBox);
        refreshTexts(true);
        return;
    }
    addRange(a.dataFirst, a.dataLast, kDataBox);
    if (a.codeFirst >= 0)
        addRange(a.codeFirst, a.codeLast, kCodeBox);
    // RFCOMM's code range from 0 to the maximum already spans DFU's and HCI's code, so checking
    // DFU over it turns it into DFU plus HCI.
    if (box == dfuBox_ && rfcommStack) {
        rfcommStack = 0;
        hciStack = 1;
    } else if (box == hciBox_ && rfcommStack) {
        rfcommStack = 0;
        if (!dfu)
            removeRange(0x0000, 0x7FFF, kCodeBox);
    } else if (box == rfcommBox_) {
        if (hciStack)
            hciStack = 0;
        if (dfu) {
            dfu = 0;
            removeRange(0x0000, 0x1FFF, kDataBox);
        }
    }
    // Flags may have changed for boxes other than the clicked one, so all three linked boxes are
    // resynced.
    dfuBox_->setChecked(dfu);
    hciBox_->setChecked(hciStack);
    rfcommBox_->setChecked(rfcommStack);
    refreshTexts(true);
}

// Re-derives every flag from the ranges: an area counts when one entry covers its whole range.
// Code 0000-7FFF counts as DFU when DFU's data is also held, and otherwise as part of RFCOMM,
// mirroring the layouts in setArea.
void CEraseOptionsDialog::updateCheckBoxes() {
    auto holds = [](const RangeList& l, int first, int last) {
        for (int i = 0; i < l.count(); ++i)
            if (l.starts[static_cast<size_t>(i)] <= first && l.ends[static_cast<size_t>(i)] >= last)
                return true;
        return false;
    };
    const int codeMaximum = maximum(kCodeBox);
    const bool dfuData = holds(data, 0x0000, 0x1FFF);
    const bool dfuCode = holds(code, 0x0000, 0x7FFF);
    const bool hciData = holds(data, 0x4000, 0x7FFF);
    const bool hciCode = holds(code, 0x8000, codeMaximum);
    persistentStore = holds(data, 0x2000, 0x3FFF);
    vmApplication = holds(data, 0x8000, 0xFFFF);
    if (dfuData) {
        dfu = dfuCode;
        hciStack = hciData && hciCode;
        rfcommStack = 0;
    } else {
        dfu = 0;
        hciStack = hciData && hciCode && !dfuCode;
        rfcommStack = hciData && hciCode && dfuCode;
    }
    dfuBox_->setChecked(dfu);
    hciBox_->setChecked(hciStack);
    psBox_->setChecked(persistentStore);
    rfcommBox_->setChecked(rfcommStack);
    vmBox_->setChecked(vmApplication);
}

// Takes the edited text and rebuilds the other views: a flash edit is parsed and split into data
// and code, while a data or code edit reparses both those boxes from stored text and rebuilds
// flash. Check boxes are then re-derived from the result.
void CEraseOptionsDialog::leaveBox(int box) {
    storedText(box) = rangeBox(box)->text();
    if (box == kFlashBox) {
        parseRanges(kFlashBox);
        splitFlashRanges();
        formatRanges(kDataBox);
        formatRanges(kCodeBox);
    } else {
        parseRanges(kDataBox);
        parseRanges(kCodeBox);
        buildFlashRanges();
        formatRanges(kFlashBox);
    }
    updateCheckBoxes();
}

// Only focus loss on the three range boxes is acted on; every event still goes on to the base
// filter.
bool CEraseOptionsDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        for (int box : {kDataBox, kCodeBox, kFlashBox})
            if (watched == rangeBox(box))
                leaveBox(box);
    }
    return QDialog::eventFilter(watched, event);
}

void CEraseOptionsDialog::accept() {
    // Enter in a range box takes the box's text and leaves the dialog open.
    for (int box : {kDataBox, kCodeBox, kFlashBox}) {
        if (rangeBox(box)->hasFocus()) {
            ok_->setFocus();
            // Leaving the box parses it; a window without focus changes
            // parses it here.
            if (QApplication::focusWidget() != ok_)
                leaveBox(box);
            return;
        }
    }
    // The question adds a warning when persistentStore is set.
    const QString question = QStringLiteral("Are you sure you want to erase these sections of the image") +
                             (persistentStore ? QStringLiteral(", including ALL the persistent store settings")
                                              : QString()) +
                             QStringLiteral("?");
    // Declining keeps the dialog open.
    if (prompter::warning(this, QStringLiteral("Confirm Erase"), question, QMessageBox::Yes | QMessageBox::No,
                          QMessageBox::No) == QMessageBox::Yes) {
        QDialog::accept();
        return;
    }
    // Clears a full-chip request so a later plain OK does not carry it.
    fullChip = 0;
}

// Marks a full-chip erase and goes through the same confirmation; declining resets fullChip.
void CEraseOptionsDialog::eraseFullChip() {
    fullChip = 1;
    accept();
}

}  // namespace glimwrite

// The erase options dialog: what part of the flash to erase, by named areas
// (check boxes) or by word-address ranges in three linked views (the data
// area, the code area from flash word 0x10000, and the whole flash).  It only
// collects the choice; the main dialog erases.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <vector>

class QCheckBox;
class QLineEdit;
class QPushButton;
class flash;

namespace glimwrite {

// Inclusive ranges [start, end], in the order the operations leave them.
struct RangeList {
    std::vector<int> starts;
    std::vector<int> ends;
    int count() const { return static_cast<int>(starts.size()); }
    bool empty() const { return starts.empty(); }
};

class CEraseOptionsDialog : public QDialog {
    Q_OBJECT
public:
    // Box identifiers: they select a range list.
    static constexpr int kDataBox = 1227;
    static constexpr int kCodeBox = 1229;
    static constexpr int kFlashBox = 1230;

    // The sector count comes from the flash object's identification.
    CEraseOptionsDialog(flash* chip, QWidget* parent = nullptr);

    int fullChip = 0;
    int dfu = 0;
    int hciStack = 0;
    int persistentStore = 0;
    int rfcommStack = 0;
    int vmApplication = 0;
    QString codeText;
    QString dataText;
    QString flashText;
    RangeList data;
    RangeList code;
    RangeList flashRanges;

    void addRange(int first, int last, int box);
    void removeRange(int first, int last, int box);
    void parseRanges(int box);
    void formatRanges(int box);
    void buildFlashRanges();
    void splitFlashRanges();
    void updateCheckBoxes();

    // The largest address of a box.
    int maximum(int box) const;
    // The flash's size in sectors (the identified one; 1,024 before any).
    int sectors() const;

    // A check box clicked: on or off.
    void setArea(QCheckBox* box, bool on);
    // A range box left: its text is taken and the views linked.
    void leaveBox(int box);

    QCheckBox* dfuBox() const { return dfuBox_; }
    QCheckBox* hciBox() const { return hciBox_; }
    QCheckBox* persistentStoreBox() const { return psBox_; }
    QCheckBox* rfcommBox() const { return rfcommBox_; }
    QCheckBox* vmBox() const { return vmBox_; }
    QLineEdit* rangeBox(int box) const;
    QPushButton* fullChipButton() const { return fullChipButton_; }
    QPushButton* okButton() const { return ok_; }

    void accept() override;
    // "&Erase Full Chip".
    void eraseFullChip();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    RangeList& list(int box);
    QString& storedText(int box);
    void refreshTexts(bool withFlash);

    flash* flash_;
    QCheckBox* hciBox_;
    QCheckBox* dfuBox_;
    QCheckBox* vmBox_;
    QCheckBox* rfcommBox_;
    QCheckBox* psBox_;
    QLineEdit* dataBox_;
    QLineEdit* codeBox_;
    QLineEdit* flashBox_;
    QPushButton* fullChipButton_;
    QPushButton* ok_;
};

}  // namespace glimwrite

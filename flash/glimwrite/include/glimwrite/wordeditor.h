// The image word editor: the words of a loaded flash image, a page of 128
// at a time (pages 0 to 125 cover flash words 0x0100 to 0x3FFF), each
// editable as "address:value".  Changes go straight into the image; a later
// download programs them.
#pragma once

#include <QDialog>

class FlashImage;
class QListWidget;
class QListWidgetItem;
class QSlider;

namespace glimwrite {

class GlimwriteEdit : public QDialog {
    Q_OBJECT
public:
    static constexpr int kLastPage = 125;
    static constexpr int kWordsPerPage = 128;

    explicit GlimwriteEdit(QWidget* parent = nullptr);

    // The image shown; set before the editor runs.
    void setImage(FlashImage* image);
    // The word address of item i on page p (16-bit arithmetic).
    static unsigned short address(int page, int item);

    void fillPage(int page);
    QListWidget* list() const { return list_; }
    QSlider* slider() const { return slider_; }
    // An edited label: applied when it reads "address:value" with the
    // item's own address; the item shows the image's word either way.
    void labelEdited(QListWidgetItem* item);

private:
    FlashImage* image_ = nullptr;
    QListWidget* list_;
    QSlider* slider_;
};

}  // namespace glimwrite

// The wizard's frame: the sheet, a page stack with its own Back, Next,
// Finish and Cancel buttons, and the page base DFUPage, which turns those
// buttons into five questions each page may answer (where Back and Next
// lead, what happens once the page shows, whether the user may quit).
#pragma once

#include <QDialog>
#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace florsk {

class DFUSheet;

// Where Back or Next lead: the neighbouring page in sheet order, a page's
// dialog id, or one of the negative targets.
inline constexpr int kNeighbour = 0;
inline constexpr int kDisabled = -1;  // the button is disabled
inline constexpr int kFinish = -2;  // (Next) the button is Finish
inline constexpr int kDisabledFinish = -3;  // (Next) a disabled Finish

// Page ids.
inline constexpr int kIntro = 130;
inline constexpr int kConnection = 129;
inline constexpr int kUsbEnum = 134;
inline constexpr int kUsb = 131;
inline constexpr int kComEnum = 140;
inline constexpr int kCom = 132;
inline constexpr int kAction = 133;
inline constexpr int kFile = 136;
inline constexpr int kSummary = 139;
inline constexpr int kProgress = 137;
inline constexpr int kResults = 138;

// Long read-only text that behaves as static text: no caret, no selection,
// no focus.
class StaticEdit : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit StaticEdit(QWidget* parent = nullptr);
    // The text as given (line breaks "\r\n" or "\n").
    void setText(const QString& text);
    QString text() const { return text_; }
    // Shows each named scroll bar (0 horizontal, 1 vertical, 3 both) only
    // when it has something to scroll.
    void fitScrollBars(int bars);

protected:
    void mousePressEvent(QMouseEvent*) override {}
    void mouseReleaseEvent(QMouseEvent*) override {}
    void mouseDoubleClickEvent(QMouseEvent*) override {}
    void focusInEvent(QFocusEvent*) override {}

private:
    QString text_;
};

// The picture frame at the left of every page, and the busy indicator that
// stands in for the animations.
class SidePicture : public QWidget {
    Q_OBJECT
public:
    explicit SidePicture(QWidget* parent = nullptr);
    // Shows the busy indicator with a caption (the clip's meaning), or hides it.
    void play(const QString& clip);
    void stop();
    bool playing() const;
    QString clip() const { return clip_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QProgressBar* busy_;
    QLabel* caption_;
    QString clip_;
};

class DFUPage : public QWidget {
    Q_OBJECT
public:
    DFUPage(int id, const QString& title, DFUSheet& sheet);

    int id() const { return id_; }
    DFUSheet& sheet() const { return sheet_; }

    // The five operations each page may answer.
    virtual void updateButtons();
    virtual int backTarget();
    virtual int nextTarget();
    virtual void afterActivate() {}
    virtual bool confirmQuit(bool atEnd);

    // The sheet's notifications.
    virtual void OnSetActive();
    virtual void OnKillActive() {}
    void OnWizardNext();
    void OnWizardBack();
    virtual bool OnQueryCancel();
    bool OnWizardFinish();

    // Presses Next unless the next target is disabled (automatic mode).
    void pressNext();

    SidePicture* picture() const { return picture_; }
    QLabel* titleLine() const { return title_; }

protected:
    // Reads the controls into the page's state, and fills them from it.
    virtual void readControls() {}
    virtual void fillControls() {}
    // The area beside the picture, under the title line.
    QVBoxLayout* content() const { return content_; }
    // Shows a wait cursor while it lives.
    struct WaitCursor {
        WaitCursor();
        ~WaitCursor();
    };

private:
    int id_;
    DFUSheet& sheet_;
    QLabel* title_;
    SidePicture* picture_;
    QVBoxLayout* content_;
};

class PageIntro;
class PageConnection;
class PageUSBEnum;
class PageUSB;
class PageCOMEnum;
class PageCOM;
class PageAction;
class PageFile;
class PageSummary;
class PageProgress;
class PageResults;

class DFUSheet : public QDialog {
    Q_OBJECT
public:
    explicit DFUSheet(QWidget* parent = nullptr);
    ~DFUSheet() override;

    // The pages, in sheet order.
    const std::vector<DFUPage*>& pages() const { return pages_; }
    DFUPage* page(int id) const;
    DFUPage* activePage() const;
    // Makes a page the active one (the old one is told it is left).
    void setActivePage(int id);
    // Starts on the first page (once the sheet shows, or before exec).
    void begin();
    // Ends the sheet: with the Finish result, or as cancelled.
    void end(bool finished);
    bool finished() const { return finished_; }

    // The sheet's buttons as a page sets them.
    void setButtons(bool back, int nextMode, bool cancel);
    QPushButton* backButton() const { return back_; }
    QPushButton* nextButton() const { return next_; }
    QPushButton* finishButton() const { return finish_; }
    QPushButton* cancelButton() const { return cancel_; }
    // Presses a button as the user would.
    void pressBack();
    void pressNext();
    void pressFinish();
    void pressCancel();

    bool developerMode = false;
    bool automaticMode = false;
    void applyDeveloperMode();

    PageIntro& intro() const;
    PageConnection& connection() const;
    PageUSBEnum& usbEnum() const;
    PageUSB& usb() const;
    PageCOMEnum& comEnum() const;
    PageCOM& com() const;
    PageAction& action() const;
    PageFile& file() const;
    PageSummary& summary() const;
    PageProgress& progress() const;
    PageResults& results() const;

    // The default backup file: the user's data folder, "Zykron Devices",
    // the wizard's title, "saved.dfu"; folders created when missing.
    static QString defaultBackupFile();

signals:
    // A page became the active one.
    void pageActivated(int id);

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::vector<DFUPage*> pages_;
    QStackedWidget* stack_;
    QPushButton* back_;
    QPushButton* next_;
    QPushButton* finish_;
    QPushButton* cancel_;
    int active_ = -1;
    bool begun_ = false;
    bool finished_ = false;
};

}  // namespace florsk

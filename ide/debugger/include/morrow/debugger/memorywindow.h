// The memory window: one processor's memory as a hexadecimal dump, a region
// at a time, in byte, 16-, 24- or 32-bit cells.  The user types over the
// digits (edited cells turn red) and writes the edited cells back; every
// access goes through the environment's IMemory.
#pragma once

#include "morrow/interfaces.h"
#include "pasteguard/pasteguard.h"

#include <QList>
#include <QTextEdit>
#include <QVector>
#include <QWidget>

class QComboBox;
class QMenu;
class QPushButton;
class QScrollBar;

// The window's text area: rich text in overwrite mode that takes only
// hexadecimal digits inside the cell columns.
class MemoryEdit : public pasteguard::OwnPaste<QTextEdit> {
    Q_OBJECT
public:
    explicit MemoryEdit(QWidget* parent = nullptr);

    // The first and last text columns of a line that hold cell digits.
    void setEditRange(int first, int last);
    void setContextMenu(QMenu* menu) { menu_ = menu; }

signals:
    void updateMemory();
    void hexChanged(int line, int column, int digit);
    void scrollPage(int direction);

public slots:
    void showContextMenu(const QPoint& position);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    // Typed digits are the only edit: Ctrl+V types none, and no other
    // route pastes either, so the dump holds nothing but memory and each
    // cell stays at the address drawn beside its line.
    void pasteText(const QString&) override {}

private:
    void typeDigit(const QString& text);

    int first_ = 0;
    int last_ = 0;
    QMenu* menu_ = nullptr;
};

class MemoryWindow : public QWidget {
    Q_OBJECT
public:
    // View modes: the cell widths the window shows.
    enum Mode { ByteMode = 1, Word16Mode = 2, Word24Mode = 3, Word32Mode = 4 };

    explicit MemoryWindow(QWidget* parent = nullptr, const QString& name = QString());
    ~MemoryWindow() override;

    // Releases the previous interface, keeps this one with a reference.
    void setMemory(IMemory* memory);
    IMemory* memory() const { return memory_; }
    void setAutoRead(bool autoRead) { autoRead_ = autoRead; }
    bool autoRead() const { return autoRead_; }
    void setFont(const QFont& font);
    void setColours(const QColor& text, const QColor& background);

    // The first and last text columns of a line that hold cell digits.
    void editRange(int& first, int& last) const;

    int mode() const { return mode_; }
    quint32 topAddress() const { return top_; }
    int cellsPerLine() const { return cellsPerLine_; }
    int linesShown() const { return linesShown_; }
    const MemoryRegion& region() const { return region_; }
    MemoryEdit* editor() const { return edit_; }
    QComboBox* addressBox() const { return addressBox_; }
    QComboBox* regionBox() const { return regionBox_; }
    QScrollBar* scrollBar() const { return scrollBar_; }
    QMenu* contextMenu() const { return menu_; }
    // The rich text of the lines shown, one paragraph a line.
    QString html() const;

    // The default mode of a region: its widest.
    static int defaultMode(const MemoryRegion& region);
    // The access code IMemory takes for a view mode (0 for none).
    static int accessCode(int mode);

signals:
    void memoryChanged();

public slots:
    void update();
    void selectRegion();
    void addressChanged();
    void userRefreshDisplay();
    void userUpdateMemory();
    void scrollValueChanged(int value);
    void selectByteView();
    void selectWord16View();
    void selectWord24View();
    void selectWord32View();
    void hexChanged(int line, int column, int digit);
    void scrollPage(int direction);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    struct Cell {
        unsigned status = 1;
        quint32 value = 0;
        bool edited = false;
    };
    struct Line {
        quint32 address = 0;
        QVector<Cell> cells;
    };
    struct View {
        QString region;
        quint32 address = 0;
        int mode = Word16Mode;
    };

    quint32 unit() const;
    int addressDigits() const;
    bool supports(int mode) const;
    void setAddress(quint32 address);
    void rememberView();
    void setMode(int mode);
    void refresh(bool force);
    void render();
    void followScrollBar(quint32 address);
    void updateMenu();

    IMemory* memory_ = nullptr;
    QList<MemoryRegion> regions_;
    MemoryRegion region_;
    quint32 top_ = 0;
    int mode_ = Word16Mode;
    int cellsPerLine_ = 16;
    int linesShown_ = 0;
    QList<Line> lines_;
    MemoryBuffer block_;
    quint32 blockStart_ = 0;
    int blockSpace_ = 0;
    int blockAccess_ = -1;
    bool autoRead_ = false;
    QList<View> views_;

    QComboBox* addressBox_;
    QComboBox* regionBox_;
    QPushButton* writeButton_;
    QPushButton* readButton_;
    MemoryEdit* edit_;
    QScrollBar* scrollBar_;
    QMenu* menu_;
    QAction* modeActions_[4];
};

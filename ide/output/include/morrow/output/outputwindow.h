// The output window at the bottom of the main window: a tab widget of text
// pages ("Build", "Debug", "Find In Files" and pages made by name) and of
// widgets that plug-ins place there.  Each page collects appended lines,
// shows them in batches from a fast timer, keeps at most a few thousand
// lines, and turns a line such as a compiler error into a file and a line
// number, by a pattern or by a plug-in's error lookup.
#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QRegularExpression>
#include <QString>
#include <QTextEdit>
#include <QVector>
#include <QWidget>

struct IErrorLookup;
class CommandLineWindow;
class PythonInterpreter;
class QMenu;
class QTabWidget;
class QTimer;
namespace morrow {
struct ScriptText;
}

class OutputPage : public QTextEdit {
    Q_OBJECT
public:
    // The number of lines kept when the page is trimmed, and how far beyond
    // it the page may grow first.
    static constexpr int maxLines = 5000;
    static constexpr int trimSlack = 500;
    // How often pending lines are shown, in milliseconds.
    static constexpr int printInterval = 11;

    OutputPage(QWidget* parent, const char* name);
    ~OutputPage() override;

    // "(line)" and "(file)" mark the number and the file name in an
    // otherwise regular expression; false (and the pattern unchanged) when
    // either is missing.  Any error lookup is dropped either way.
    bool setErrorPattern(const QString& pattern, bool greedy);
    // Holds one reference to the lookup, which then decides instead of the
    // pattern; the answer says whether one is set now.
    bool setErrorLookup(IErrorLookup* lookup);

    // The file and line of the line that holds a document position.
    bool parseLine(int position, QString& file, int& line) const;
    // A new context menu of the page (the caller deletes it).
    QMenu* createContextMenu();

signals:
    void lookupSource(const QString& filename, int lineNumber);

public slots:
    void clear();
    void outputLine(const QString& line);
    void outputLineHtml(const QString& line);
    void lookupCurrentLine();
    void lookupNextLine();
    void lookupPrevLine();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private slots:
    void enableActions();
    void printMonitorTimeout();
    void showContextMenu(const QPoint& pos);

private:
    void lookupLine(int position);
    void lookupStep(bool down);
    void trimLines();

    IErrorLookup* errorLookup_ = nullptr;
    QRegularExpression errorPattern_;
    int lineCapture_ = 1;
    int fileCapture_ = 2;
    QList<QPair<bool, QString>> pending_;
    QTimer* printMonitor_ = nullptr;
    // Whether there is a screen to show the page on; without one each line
    // goes to standard output too.
    bool shown_ = true;
};

class OutputWindow : public QWidget {
    Q_OBJECT
public:
    OutputWindow(QWidget* parent, const char* name);
    ~OutputWindow() override;

    // Null when there is no page of that number.
    OutputPage* page(uint index) const;
    int pageCount() const { return static_cast<int>(pages_.size()); }
    QTabWidget* tabs() const { return tabs_; }
    void addPage(const QString& title);
    // The first page of that title, made at the end when there is none.
    int pageForChannel(const QString& name);
    bool setDefaultErrorPattern(int index);
    bool setErrorPattern(int index, const QString& pattern, bool greedy);
    bool setErrorLookup(int index, IErrorLookup* lookup);
    // Deletes the pages after `last`, their tabs with them.
    void truncatePages(int last);

    QFont pageFont() const { return font_; }
    void setPageFont(const QFont& font);
    void setTextColour(const QColor& colour);
    void setBackgroundColour(const QColor& colour);

    // Plug-in widgets shown as tabs, owned here; one that its plug-in
    // deletes first is simply gone.
    void addWidgetTab(QWidget* widget, const QString& title);
    void removeWidgetTabs();

    // The "Command Window" tab: the Python console and its interpreter.
    CommandLineWindow* commandWindow() const { return commandWindow_; }
    PythonInterpreter* interpreter() const { return interpreter_; }
    // Makes the command window the current tab, with the keyboard focus.
    void viewCommand();
    // Runs a Python file in the command window's interpreter.
    bool runFile(const QString& path);
    // Runs the text of a script file read before (PythonInterpreter::runScript).
    bool runScript(const morrow::ScriptText& script);
    // Interrupts the running script.
    void breakExecution();

    // Edit commands while the window has the focus: a page only copies; cut,
    // paste and remove act on the command window alone.
    void copy();
    void cut();
    void paste();
    void remove();

signals:
    void lookupSource(const QString& filename, int lineNumber);

public slots:
    void clearPage(uint pageNum);
    void currentTabChanged(int newtab);
    void displayPage(uint pageNum);
    void lookupCurrentLine();
    void lookupNextLine();
    void lookupPrevLine();
    void outputLine(uint pageNum, const QString& line, bool serious);
    void outputLine(uint pageNum, const QString& line);
    void outputLineHtml(uint pageNum, const QString& line, bool serious);
    void outputLineHtml(uint pageNum, const QString& line);
    void outputLine(const QString& pageName, const QString& line, bool serious);
    void outputLine(const QString& pageName, const QString& line);
    void outputLineHtml(const QString& pageName, const QString& line, bool serious);
    void outputLineHtml(const QString& pageName, const QString& line);
    void selectAll();

private:
    OutputPage* currentPage() const;
    bool commandWindowIsCurrent() const;
    void setupCommandWindow();
    void output(uint pageNum, const QString& line, bool serious, bool html);
    void applyColours(QTextEdit* page) const;

    QTabWidget* tabs_ = nullptr;
    QFont font_;
    // The pages' colours once set; invalid: the style's own.
    QColor textColour_;
    QColor backgroundColour_;
    QVector<OutputPage*> pages_;
    QList<QPointer<QWidget>> widgetTabs_;
    PythonInterpreter* interpreter_ = nullptr;
    CommandLineWindow* commandWindow_ = nullptr;
};

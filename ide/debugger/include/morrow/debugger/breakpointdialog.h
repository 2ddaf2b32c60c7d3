// The breakpoints of every project of the workspace in one list, one row per
// breakpoint, edited by typing locations ("file, line" or "disassembler,
// 0x<address>"), checked to enable.  Nothing reaches the plug-ins before OK;
// OK checks every row, then removes and sets each row's breakpoint, so that a
// failing row leaves every breakpoint as it was.
#pragma once

#include "morrow/interfaces.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QTreeWidgetItem>

#include <optional>

class Project;
class ProjectWorkspace;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class Ui_BreakpointDialogBase;

// A breakpoint location as the user types it.  Source lines are read as
// signed 32-bit numbers; disassembly addresses as unsigned 32-bit ones.
struct BreakpointLocation {
    enum Kind { Source, Disassembly };
    Kind kind = Source;
    QString file;  // Source
    int line = 0;  // Source
    quint32 address = 0;  // Disassembly
};

namespace breakpointlocation {

// The file name under which disassembly locations travel to the plug-ins.
inline constexpr const char* kDisassemblerFile = "disassembler:";

// Nothing for text that is neither form or whose number does not fit.  The
// source form is tried first, so "disassembler, 16" is line 16 of the file
// "disassembler".
std::optional<BreakpointLocation> parse(const QString& text);
// "%1, %2" and "disassembler, 0x%1" (lower-case digits).
QString sourceText(const QString& file, int line);
QString disassemblyText(quint32 address);
// The line of a disassembly address and back: line = address / stride + 1,
// address = (line - 1) x stride, both modulo 2^32 so that every address
// travels bit for bit in the int line.
int lineOfAddress(quint32 address, quint32 stride);
quint32 addressOfLine(int line, quint32 stride);
// The address units per disassembly line of an environment: IDisassembly's
// stride, 1 without it (never less than 1).
quint32 stride(IExecutionEnvironment* environment);

}  // namespace breakpointlocation

// One row: the breakpoint record the plug-in listed for it (empty for rows
// the user added) and its project (null for those).
class BreakpointCheckListItem : public QTreeWidgetItem {
public:
    BreakpointCheckListItem(QTreeWidget* list, QTreeWidgetItem* after, const QString& text, Project* project,
                            const BreakpointEntry& record);

    Project* project() const { return project_; }
    const BreakpointEntry& record() const { return record_; }

private:
    Project* project_;
    BreakpointEntry record_;
};

// The form.  OK accepts, Cancel rejects; Clear and Clear All call the two
// slots that BreakpointDialog gives their meaning.
class BreakpointDialogBase : public QDialog {
    Q_OBJECT
public:
    explicit BreakpointDialogBase(QWidget* parent = nullptr, const QString& name = QString());
    ~BreakpointDialogBase() override;

    QLabel* TextLabel1;
    QLabel* TextLabel2;
    QLineEdit* LocationEdit;
    QPushButton* OKButton;
    QPushButton* CancelButton;
    QTreeWidget* BreakpointList;
    QPushButton* ClearButton;
    QPushButton* ClearAllButton;

public slots:
    virtual void clearBreakpoint() = 0;
    virtual void clearAll() = 0;

private:
    Ui_BreakpointDialogBase* ui_;
};

class BreakpointDialog : public BreakpointDialogBase {
    Q_OBJECT
public:
    BreakpointDialog(ProjectWorkspace* workspace, QWidget* parent = nullptr, const QString& name = QString());
    ~BreakpointDialog() override;

    // The last row, "Add new breakpoint here".
    QTreeWidgetItem* placeholder() const;

public slots:
    void accept() override;
    void clearBreakpoint() override;
    void clearAll() override;
    void textChanged();
    void currentItemChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Plan;
    struct Undo;

    void fill();
    void updateButtons();
    // What OK does with a row, worked out without touching a plug-in; false,
    // with the row's message shown, when the row cannot be applied.
    bool planRow(BreakpointCheckListItem* row, Plan& plan);
    // Resolves a typed source file for a row: the project whose plug-in
    // takes it and the path handed over; null when none can.
    Project* resolveSourceFile(BreakpointCheckListItem* row, const QString& file, QString& path);
    // Removes the breakpoint a row listed, noting how to put it back.
    void removeListed(const BreakpointCheckListItem* row, QList<Undo>* undo);
    void failOn(QTreeWidgetItem* row);

    ProjectWorkspace* workspace_;
    QList<BreakpointCheckListItem*> removed_;
};

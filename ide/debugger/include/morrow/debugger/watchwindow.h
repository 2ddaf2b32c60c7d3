// The watch expressions of one processor and their values: the processor's
// plug-in evaluates each expression (the project's execution environment's
// evaluate) and answers the value as text.  Editing a value evaluates an
// assignment.  Values that changed since the previous evaluation are bold.
// The watches live as long as the window; nothing is stored.
#pragma once

#include <QString>
#include <QTreeWidget>

class QMenu;
struct IExecutionEnvironment;

class WatchWindow : public QTreeWidget {
    Q_OBJECT
public:
    explicit WatchWindow(QWidget* parent = nullptr, const QString& name = QString());
    ~WatchWindow() override;

    // Clears every watch; keeps the environment (with a reference) in place
    // of the previous one.  Null: every value reads "???".
    void setEnvironment(IExecutionEnvironment* environment);
    IExecutionEnvironment* environment() const { return environment_; }

    // The last row, "Click to add new".
    QTreeWidgetItem* placeholder() const;

public slots:
    // Evaluates every watch.
    void update();
    void onContextMenuRequested(const QPoint& position);
    void onItemChanged(QTreeWidgetItem* item, int column);
    void onCurrentItemChanged(QTreeWidgetItem* item);
    void removeWatch();

protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void addPlaceholder();
    void evaluate(QTreeWidgetItem* item);
    bool takeExpression(QTreeWidgetItem* item);

    // The expression a row was last given, kept in its first column.
    static constexpr int kTakenText = Qt::UserRole;

    IExecutionEnvironment* environment_ = nullptr;
    QString currentValue_;
    QMenu* menu_;
};

// The tabbed editing area: one view at a time under a row of tabs, with a
// button that closes the current view.
#pragma once

#include "morrow/viewmanager.h"

class QStackedWidget;
class QTabBar;
class QToolButton;

class TabbedViewManager : public ViewManager {
    Q_OBJECT
public:
    TabbedViewManager(QWidget* parent, const QString& name);
    ~TabbedViewManager() override;

    void addView(View* view, bool takeFocus) override;
    // At the tab index of the most recently closed view.
    void addViewInPlace(View* view, bool takeFocus) override;
    View* activeView() const override;
    void activateView(View* view, bool takeFocus) override;

    QTabBar* tabBar() const { return tabBar_; }
    QToolButton* closeButton() const { return closeButton_; }
    // The views in tab order.
    QList<View*> tabViews() const { return tabViews_; }

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

protected slots:
    void viewClosed(View* view) override;

private slots:
    void viewTitleChanged(View* view);
    void tabClicked(int id);
    void closeButtonClicked();

private:
    void insertView(View* view, bool takeFocus, int index);

    QTabBar* tabBar_;
    QStackedWidget* stack_;
    QToolButton* closeButton_;
    QList<View*> tabViews_;
    bool reuseIndex_ = false;
    int closedIndex_ = 0;
};

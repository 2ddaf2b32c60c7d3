// The windowed editing area: every view a separate window inside an MDI
// area, cascaded, tiled or maximised.  Whether new windows open maximised
// is kept in "Editor/MDIMaximised".
#pragma once

#include "morrow/viewmanager.h"

#include <QRect>

class QMdiArea;
class QMdiSubWindow;

class MDIViewManager : public ViewManager {
    Q_OBJECT
public:
    MDIViewManager(QWidget* parent, const QString& name);
    ~MDIViewManager() override;

    bool canCascade() const override;
    bool canTile() const override;
    void cascade() override;
    void tile() override;
    void addView(View* view, bool takeFocus) override;
    // With the frame geometry of the most recently closed view.
    void addViewInPlace(View* view, bool takeFocus) override;
    View* activeView() const override;
    void activateView(View* view, bool takeFocus) override;

    QMdiArea* workspace() const { return workspace_; }
    bool isMaximised() const { return maximised_; }
    // The frame a new window gets: each steps 20 pixels right and down from
    // the last, and after as many as fit the cascade starts again.
    QRect nextGeometry();

protected slots:
    void viewClosed(View* view) override;

private slots:
    void titleBarClicked();

private:
    void insertView(View* view, bool takeFocus, const QRect& rectangle);
    static QMdiSubWindow* frameOf(View* view);
    void refreshMaximised(View* view);

    QMdiArea* workspace_;
    bool reuseGeometry_ = false;
    QRect closedGeometry_;
    bool maximised_ = false;
    int cascadeIndex_ = 0;
};

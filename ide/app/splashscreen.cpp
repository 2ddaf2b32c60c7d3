/*
 * Shows a splash picture with a row of plugin icons and captions along its bottom edge, repainted
 * as each plugin is added.
 */
#include "morrow/app/splashscreen.h"

#include <QPainter>

MORROWSplashScreen::MORROWSplashScreen(const QPixmap& pixmap, Qt::WindowFlags flags) : QSplashScreen(pixmap, flags) {}

MORROWSplashScreen::~MORROWSplashScreen() = default;

void MORROWSplashScreen::addPlugin(const QPixmap& icon, const QString& text) {
    entries_.append({icon, text});
    repaint();
}

void MORROWSplashScreen::drawContents(QPainter* painter) {
    // The picture is already painted; the base class's message is not drawn.
    const int h = height();
    int x = 15;
    for (const Entry& entry : entries_) {
        if (!entry.icon.isNull())
            painter->drawPixmap(x, h - 50, entry.icon);
        painter->drawText(x - 10, h - 5, entry.text);
        // The next entry starts 40 pixels past this icon's width. A null icon has width 0, so it
        // adds only the 40.
        x += entry.icon.width() + 40;
    }
}

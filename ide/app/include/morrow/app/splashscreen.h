// The start-up splash: the branding library's picture with every plug-in
// found shown along its bottom edge, icon above "name, version".
#pragma once

#include <QList>
#include <QPixmap>
#include <QSplashScreen>
#include <QString>

class MORROWSplashScreen : public QSplashScreen {
    Q_OBJECT
public:
    explicit MORROWSplashScreen(const QPixmap& pixmap, Qt::WindowFlags flags = {});
    ~MORROWSplashScreen() override;

    // Appends an entry and repaints at once, so that it shows while start-up
    // goes on without an event loop.
    void addPlugin(const QPixmap& icon, const QString& text);

protected:
    void drawContents(QPainter* painter) override;

private:
    struct Entry {
        QPixmap icon;
        QString text;
    };
    QList<Entry> entries_;
};

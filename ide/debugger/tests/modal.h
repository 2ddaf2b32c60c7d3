// Drives a modal dialog from inside its own event loop: once a dialog of the
// type is the active modal widget, `act` runs on it.
#pragma once

#include <QApplication>
#include <QTimer>

#include <functional>

template <typename Dialog>
void whenModal(std::function<void(Dialog*)> act) {
    auto* timer = new QTimer;
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(dialog);
        }
    });
    timer->start();
}

// What the wizard asks the upgrade engine outside an upgrade: the devices and
// ports it finds and what it says of upgrade files.  Each call goes to the
// engine's static functions unless a test puts its own in place.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace florsk {

struct EngineCalls {
    std::function<QStringList()> usbDevices;
    // Given the ports of the previous search, the ports found now.
    std::function<QStringList(const QStringList& previous)> comPorts;
    std::function<QStringList(const QString& port)> baudRates;
    // Whether the file is a valid upgrade file, with its comment.
    std::function<bool(const QString& path, QString* comment)> isValid;
    std::function<bool(const QString& path, const QString& comment)> setComment;
};

// The calls in use; assign members to replace them.
EngineCalls& engineCalls();
// The engine's own calls.
EngineCalls defaultEngineCalls();

// Wide engine texts and the wizard's texts.
std::wstring toEngine(const QString& text);

}  // namespace florsk

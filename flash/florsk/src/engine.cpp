/*
 * Adapts the Florskmot engine's static queries to Qt types and packs them as callables into one
 * EngineCalls set. engineCalls hands out a single shared instance by non-const reference, so its
 * members can be replaced, and every page that calls through it then sees the replacement. Lists
 * are converted by fromList and text by toEngine.
 */
#include "florsk/engine.h"

#include "florskmot/florskmot.h"

namespace florsk {

namespace {

// Walks the engine list from head to tail, so the order is kept. GetNext advances the position
// until it becomes null.
QStringList fromList(const CStringListX& list) {
    QStringList out;
    for (auto p = list.GetHeadPosition(); p;)
        out.append(QString::fromStdWString(list.GetNext(p).str()));
    return out;
}

}  // namespace

std::wstring toEngine(const QString& text) { return text.toStdWString(); }

EngineCalls defaultEngineCalls() {
    EngineCalls calls;
    calls.usbDevices = [] {
        CStringListX names;
        Florskmot::GetUSBDeviceNames(names);
        return fromList(names);
    };
    // The earlier port names are placed in the list handed to GetCOMPortNames, and whatever the
    // list holds afterwards is returned.
    calls.comPorts = [](const QStringList& previous) {
        CStringListX names;
        for (const QString& port : previous)
            names.AddTail(CStringX(toEngine(port)));
        Florskmot::GetCOMPortNames(names);
        return fromList(names);
    };
    calls.baudRates = [](const QString& port) {
        CStringListX rates;
        Florskmot::GetCOMBaudRates(rates, CStringX(toEngine(port)));
        return fromList(rates);
    };
    // The comment is written only when a pointer is given, and the validity is returned in either
    // case.
    calls.isValid = [](const QString& path, QString* comment) {
        CStringX text;
        const bool valid = Florskmot::IsDFUFileValid(CStringX(toEngine(path)), text);
        if (comment)
            *comment = QString::fromStdWString(text.str());
        return valid;
    };
    calls.setComment = [](const QString& path, const QString& comment) {
        return Florskmot::SetDFUFileComment(CStringX(toEngine(path)), CStringX(toEngine(comment)));
    };
    return calls;
}

EngineCalls& engineCalls() {
    // Built once, on first use.
    static EngineCalls calls = defaultEngineCalls();
    return calls;
}

}  // namespace florsk

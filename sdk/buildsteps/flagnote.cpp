#include <string>

#include "buildsteps.h"
#include "platform/files.h"
#include "sdk/banner.h"

namespace sdk {

namespace {

// The flag file as a text-mode reader sees it: CR LF reads as LF.
std::string asText(const std::string& bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            continue;
        text += bytes[i];
    }
    return text;
}

}  // namespace

int runFlagnote(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() < 2) {
        err << "Usage: " << (args.empty() ? "flagnote" : args[0]) << " flagfile [flags]\n";
        return 1;
    }
    if (isVersionRequest(args)) {
        printKitBanner(out, "flagnote");
        return 1;
    }
    const std::string& flagFile = args[1];
    std::string flags;
    for (size_t i = 2; i < args.size(); ++i)
        flags += args[i] + "\n";

    // An unchanged flag file keeps its modification time, so the build steps
    // that depend on it do not run again.
    std::string current;
    if (platform::readWholeFile(flagFile, current) && asText(current) == flags)
        return 0;
    if (!platform::writeFileAtomically(flagFile, flags)) {
        err << "Can't write to " << flagFile << "\n";
        return 1;
    }
    return 0;
}

}  // namespace sdk

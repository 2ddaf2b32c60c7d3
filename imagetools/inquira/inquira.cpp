#include "inquira.h"

#include <algorithm>
#include <ostream>

#include "imagetools/application.h"
#include "imagetools/firmwareinfo.h"
#include "imagetools/slottable.h"
#include "zyk/product.h"

namespace imagetools {

namespace {

struct Query {
    unsigned row = 0;
    TrapSetMask mask;
};

// Reports a data line that made the file unreadable, before the tool's own message.
void reportReadError(const WordImageFile& image, std::ostream& err) {
    if (!image.readError().empty())
        err << image.readError() << "\n";
}

}  // namespace

int runInquira(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::string invocation = args.empty() ? std::string("inquira") : args[0];
    if (args.size() < 2) {
        err << "Usage: " << invocation << " [application.app|firmware.vdv] [trapsets]\n";
        return 1;
    }
    const std::string& file = args[1];
    if (file == "-version" || file == "--version") {
        out << "inquira from " << product::kKitRelease << ".\n" << product::kNoticeLine << "\n";
        return 1;
    }

    Query query;
    if (EndsWithNoCase(file, ".app")) {
        WordImageFile image;
        image.read(file, kApplicationBase, WordImageFile::kNoHighBound);
        // A file that cannot be read says so; it is not called invalid.
        if (image.unreadable()) {
            err << image.readError() << "\n";
            return 1;
        }
        const ApplicationHeader header(image);
        if (!header.isValid()) {
            reportReadError(image, err);
            err << file << " is not a valid application.\n";
            return 1;
        }
        query.row = versionMajor(header.versionWord());
        query.mask = header.trapSets();
    } else if (EndsWithNoCase(file, ".vdv")) {
        WordImageFile text;
        text.read(file, WordImageFile::kNoLowBound, WordImageFile::kNoHighBound);
        if (text.unreadable()) {
            err << text.readError() << "\n";
            return 1;
        }
        SlotTableImage image(text);
        const FirmwareInfo info(image, true);
        // A table or field that points past the image's end would leave the
        // trap sets at a guess: the firmware is as good as damaged.
        if (!info.valid() || !info.fault().empty()) {
            reportReadError(text, err);
            err << file << " is not a valid firmware image.\n";
            if (info.valid())
                err << info.fault() << "\n";
            return 1;
        }
        query.row = info.majorVersion();
        query.mask = info.trapSets();
    } else {
        err << "Don't understand file " << file << "\n";
        return 1;
    }

    const std::vector<std::string> names = PrintTrapSets(query.row, query.mask);
    if (args.size() == 2) {
        for (const std::string& name : names)
            out << name << ' ';
    } else {
        for (std::size_t k = 2; k < args.size(); ++k)
            if (std::find(names.begin(), names.end(), args[k]) != names.end())
                out << args[k] << ' ';
    }
    out << "\n";
    return 0;
}

}  // namespace imagetools

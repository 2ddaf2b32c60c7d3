#include "desheafer.h"

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <utility>

#include "platform/files.h"
#include "zyk/product.h"

namespace imagetools {

namespace {

// A name as it can be shown on a terminal: control and non-ASCII bytes escaped.
std::string printable(const std::string& name) {
    std::string text;
    for (unsigned char c : name) {
        if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    return text;
}

}  // namespace

bool isSafeEntryName(const std::string& name) {
    return !name.empty() && name != "." && name.find('/') == std::string::npos &&
           name.find("..") == std::string::npos && name.find('\0') == std::string::npos;
}

ExtractResult ExtractNode(const FileSystemNode& node, const std::string& path, std::ostream& err) {
    ExtractResult result;
    // Depth first, children in entry order, with an explicit stack: a deep
    // tree from a file must not exhaust the program's stack.
    std::vector<std::pair<FileSystemNode, std::string>> pending{{node, path}};
    while (!pending.empty()) {
        auto [current, target] = std::move(pending.back());
        pending.pop_back();
        if (current.isDirectory()) {
            std::error_code ignored;  // a failure shows when a file inside cannot be written
            // A symbolic link already standing where a directory of the image
            // goes would lead its files elsewhere: it is replaced, as files
            // of the same names are.  (The folder named on the command line
            // is the user's own choice and is followed.)
            if (target != path && std::filesystem::is_symlink(target, ignored))
                std::filesystem::remove(target, ignored);
            std::filesystem::create_directory(target, ignored);
            const std::vector<FileSystemNode> children = current.children();
            for (auto child = children.rbegin(); child != children.rend(); ++child) {
                const std::string name = child->name();
                if (!isSafeEntryName(name)) {
                    err << "Skipping entry with unsafe name \"" << printable(name) << "\" in " << target
                        << " (a name must not be empty or \".\", nor hold \"/\" or \"..\")\n";
                    ++result.skippedNames;
                    continue;
                }
                pending.emplace_back(*child, target + "/" + name);
            }
        } else if (current.isWordFile()) {
            if (!current.words().writeFile(target, 0, 6)) {
                err << "Error writing " << target << "\n";
                result.ok = false;
                return result;
            }
        } else {
            if (!platform::writeFileAtomically(target, current.bytes())) {
                err << "Error writing " << target << "\n";
                result.ok = false;
                return result;
            }
        }
    }
    return result;
}

int runDesheafer(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const std::string invocation = args.empty() ? std::string("desheafer") : args[0];
    if (args.size() >= 2 && (args[1] == "-version" || args[1] == "--version")) {
        out << "desheafer from " << product::kKitRelease << ".\n" << product::kNoticeLine << "\n";
        return 1;
    }
    // An empty folder name would turn every entry's path into one below "/":
    // it is as good as no folder at all.
    if (args.size() < 3 || args[2].empty()) {
        err << "Usage: " << invocation << " [image.fs|merge.vpv] directory\n";
        return 1;
    }
    const std::string& imageFile = args[1];
    const std::string& directory = args[2];

    FileSystemImage image;
    if (image.load(imageFile) != 0 || image.size() == 0) {
        if (!image.loadError().empty())
            err << image.loadError() << "\n";
        err << "Error reading " << imageFile << "\n";
        return 1;
    }
    std::string why;
    if (!image.isFileSystem() || !image.checkTree(&why)) {
        err << "Not a valid filesystem image " << imageFile << "\n";
        if (!why.empty())
            err << why << "\n";
        return 1;
    }
    const ExtractResult result = ExtractNode(image.root(), directory, err);
    if (!result.ok)
        return 1;
    return result.skippedNames == 0 ? 0 : 1;
}

}  // namespace imagetools

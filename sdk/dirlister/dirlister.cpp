#include "dirlister.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/files.h"

namespace fs = std::filesystem;

namespace dirlister {

namespace {

constexpr const char* kListingName = "_dir.xml";

bool isExcluded(const std::string& name) {
    return name == "." || name == ".." || name == kListingName || name == "vm.app";
}

class Walker {
public:
    explicit Walker(std::ostream& out) : out_(out) {}

    // Lists one folder and, depth first, its sub-folders.  The walk works on
    // full paths, so a folder that cannot be entered is reported and skipped
    // and never stands in for another.
    void listFolder(const fs::path& folder, int indent, bool start = false) {
        // The start folder may be reached through a link, as the user named
        // it; inside the tree links are never followed.
        std::error_code startError;
        platform::EntryInfo self;
        const bool isFolder = start ? fs::is_directory(folder, startError)
                                    : platform::examineEntry(folder, self) && self.folder;
        if (!isFolder) {
            out_ << "Unable to enter directory [" << folder.string() << "]\n";
            failed_ = true;
            return;
        }
        std::string listing = "<folder-listing>\r\n";
        std::error_code ec;
        std::vector<std::string> names;
        fs::directory_iterator it(folder, ec);
        if (ec) {
            out_ << "Invalid File Handle. Get Last Error reports " << ec.value() << "\n";
            failed_ = true;
        } else {
            for (; it != fs::directory_iterator(); it.increment(ec)) {
                const std::string name = it->path().filename().string();
                if (!isExcluded(name))
                    names.push_back(name);
            }
            if (ec) {
                out_ << "Invalid File Handle. Get Last Error reports " << ec.value() << "\n";
                failed_ = true;
            }
            // Listed in name order, as the folder enumeration of the system
            // the format comes from returns them.
            std::sort(names.begin(), names.end());
        }
        for (const std::string& name : names) {
            const fs::path entry = folder / name;
            platform::EntryInfo info;
            if (!platform::examineEntry(entry, info)) {
                out_ << "Unable to examine [" << entry.string() << "]\n";
                failed_ = true;
                continue;
            }
            const std::string blanks(static_cast<size_t>(indent), ' ');
            out_ << blanks << (info.folder ? "+--<" + name + ">" : "+--" + name) << "\n";
            const std::string created = timeStamp(info.created);
            if (info.folder) {
                out_ << blanks << "      |\n";
                listFolder(entry, indent + 6);
                listing += "<folder name=\"" + escapeXml(name) + "\" created=\"" + created + "\"/>\r\n";
            } else {
                listing += "<file name=\"" + escapeXml(name) + "\" created=\"" + created + "\" size=\"" +
                           std::to_string(info.size) + "\"/>\r\n";
            }
        }
        listing += "</folder-listing>\r\n";
        const fs::path file = folder / kListingName;
        if (!platform::writeFileAtomically(file, listing)) {
            out_ << "Unable to write to " << file.string() << "\n";
            failed_ = true;
        }
    }

    bool failed() const { return failed_; }

private:
    std::ostream& out_;
    bool failed_ = false;
};

void printHelp(std::ostream& out) {
    out << "FTP Server directory file generator\n"
           "\n"
           "This application will scan a file system and generate FTP folder listing files.\n"
           "The folder listing is stored in files (_dir.xml) stored in each folder of the file system.\n"
           "\n\n\n"
           "Syntax :-\n"
           "      dirlister [path]\n"
           "           path - optional path to the file system to use.\n"
           "                  If ommited, user will be asked for the path.\n";
}

}  // namespace

std::string timeStamp(int64_t secondsSince1970) {
    const std::time_t t = static_cast<std::time_t>(secondsSince1970);
    std::tm utc{};
    if (!gmtime_r(&t, &utc))
        return "19700101T000000Z";
    char text[80];
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

namespace {

// The length of the well-formed UTF-8 sequence at `at` (0: none there).
size_t utf8Length(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = lead < 0x80             ? 1
                    : (lead & 0xE0) == 0xC0 ? 2
                    : (lead & 0xF0) == 0xE0 ? 3
                    : (lead & 0xF8) == 0xF0 ? 4
                                            : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    static const uint32_t kShortest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kShortest[length] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000) || code == 0xFFFE ||
        code == 0xFFFF)
        return 0;
    return length;
}

}  // namespace

std::string escapeXml(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        const size_t length = utf8Length(text, i);
        if (length == 0) {
            // A byte that is no part of a UTF-8 character stands as the
            // Latin-1 character of that byte, so the file stays well-formed
            // and each such name still reads apart from the others.
            const unsigned char byte = static_cast<unsigned char>(c);
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(text, i, length);
            i += length;
            continue;
        }
        ++i;
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // Tabs and line ends survive in an attribute only as references.
        case '\t': out += "&#x9;"; break;
        case '\n': out += "&#xA;"; break;
        case '\r': out += "&#xD;"; break;
        default:
            // Other control characters may not stand in an XML document in
            // any form: as in project files, they become U+FFFD.
            if (static_cast<unsigned char>(c) < 0x20)
                out += "\xEF\xBF\xBD";
            else
                out += c;
        }
    }
    return out;
}

int runDirlister(const std::vector<std::string>& args, std::istream& in, std::ostream& out) {
    std::string path;
    if (args.size() > 1) {
        if (args[1] == "/?") {
            printHelp(out);
            return 0;
        }
        path = args[1];
        out << "Parsing directory [" << path << "]\n";
    } else {
        out << "Enter directory to parse : " << std::flush;
        in >> path;
    }
    out << "\n\nStarting\n\n"
        << "\n\n<" << path << ">\n"
        << "  |\n";
    Walker walker(out);
    walker.listFolder(path.empty() ? fs::path() : fs::path(path), 2, true);
    out << "Ending\n\n";
    return walker.failed() ? 1 : 0;
}

}  // namespace dirlister

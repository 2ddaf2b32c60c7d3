/*
 * Reads text modules either from a whole module file or from a library's content, and writes them
 * back in either form. read takes the file through readGzipFile and splits it with LineReader.
 * readCounted takes one count line and then that many lines from a LineReader the caller keeps, so
 * repeated calls walk a library module by module. Both hand their lines to fromLines, which names
 * the module from its header. write emits the count-then-lines form that readCounted reads back,
 * and extract emits the bare lines.
 */
#include "module.h"

#include <cstdlib>

#include "gzipfile.h"

namespace vekstow {

namespace {

constexpr std::string_view kHeaderStart = "\tMODULE\t";
constexpr std::string_view kInterfaceStart = ";LIF ";

// The count line read as the C library's atoi reads it.
long countOf(const std::string& line) {
    size_t i = 0;
    // Skips the blanks atoi skips: space and the characters from '\t' to '\r'.
    while (i < line.size() && (line[i] == ' ' || (line[i] >= '\t' && line[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-'))
        negative = line[i++] == '-';
    long value = 0;
    // Reading stops at the first non-digit or once the value reaches 1000000000: "12abc" gives 12,
    // "12345678901" gives 1234567890, and "abc" gives 0.
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9' && value < 1000000000L; ++i)
        value = value * 10 + (line[i] - '0');
    return negative ? -value : value;
}

}  // namespace

bool LineReader::readLine(std::string& line) {
    line.clear();
    if (pos_ >= text_.size())
        return false;
    size_t end = text_.find('\n', pos_);
    // The resume position is fixed before any CR is cut, so "ab\r\ncd" gives "ab" and then "cd".
    const size_t next = end == std::string_view::npos ? text_.size() : end + 1;
    if (end == std::string_view::npos)
        end = text_.size();
    else if (end > pos_ && text_[end - 1] == '\r')
        --end;
    line.assign(text_.substr(pos_, end - pos_));
    pos_ = next;
    return true;
}

ModuleHandle Module::read(const std::string& path) {
    std::string bytes;
    if (readGzipFile(path, bytes) != ReadOutcome::Read)
        return {};
    LineReader reader(bytes);
    std::vector<std::string> lines;
    std::string line;
    while (reader.readLine(line))
        lines.push_back(line);
    return fromLines(std::move(lines));
}

ModuleHandle Module::readCounted(LineReader& library) {
    std::string line;
    if (!library.readLine(line))
        return {};
    long count = countOf(line);
    std::vector<std::string> lines;
    // A negative count reads on to the end of the content.
    while (count != 0 && library.readLine(line)) {
        lines.push_back(line);
        if (count > 0)
            --count;
    }
    // Any count not yet at zero gives no module. That is a library with fewer lines left than
    // counted, or a negative count, which the loop never brings to zero.
    if (count != 0)
        return {};
    return fromLines(std::move(lines));
}

ModuleHandle Module::fromLines(std::vector<std::string> lines) {
    // Leading ";" lines are skipped. The first other line must be the header, and no later line is
    // checked. Every line, comments included, is kept in the module. "\tMODULE\tfoo" names the
    // module "foo".
    for (const std::string& line : lines) {
        if (line.starts_with(';'))
            continue;
        if (!line.starts_with(kHeaderStart))
            return {};
        std::string name = line.substr(kHeaderStart.size());
        return ModuleHandle(new Module(std::move(name), std::move(lines)));
    }
    return {};
}

std::set<std::string> Module::parseInterface(std::string_view marker) const {
    std::set<std::string> names;
    bool open = false;
    for (const std::string& line : lines_) {
        if (!line.starts_with(kInterfaceStart))
            continue;
        const std::string_view text = std::string_view(line).substr(kInterfaceStart.size());
        // A "." line closes any open section and reopens one only when it matches the marker
        // exactly. With ";LIF .DECLARED", ";LIF a", ";LIF .UNDECLARED", ";LIF b", the marker
        // ".DECLARED" gives {a}.
        if (text.starts_with('.'))
            open = text == marker;
        else if (open)
            names.emplace(text);
    }
    return names;
}

void Module::write(std::string& libraryContent) const {
    // The count is the number of lines as decimal on its own line, which readCounted reads back
    // with countOf.
    libraryContent += std::to_string(lines_.size()) + "\n";
    for (const std::string& line : lines_)
        libraryContent += line + "\n";
}

std::string Module::extract() const {
    std::string text;
    for (const std::string& line : lines_)
        text += line + "\n";
    return text;
}

}  // namespace vekstow

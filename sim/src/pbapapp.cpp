/*
 * Answers phone-book commands sent as AT lines (CON, DISCO, SPB, GVCL, GVCE, DLPB) from vCard
 * files kept as books/<local|sim1>/<pb|ich|och|mch|cch>/<hex handle>.vcf. receive() gathers bytes
 * into commands ended by a carriage return, and answer() runs each one. Long payloads go out as
 * data responses cut to the burst limit, followed by one final response carrying a result code.
 * SPB needs a connection made by CON, and the folder SPB selects is the one GVCL and GVCE read;
 * DLPB names its own folder. result() lets scripted codes replace the code any command would
 * report.
 */
#include "sim/pbapapp.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace sim {
namespace {

namespace fs = std::filesystem;

// Results the application reports itself.
constexpr uint32_t kOk = 0;
// Failure codes by command: SPB 16 to 18, listing 33 and 34, entry 50, pull 66 and 67; any of them
// can be replaced through result().
constexpr uint32_t kSpbUnauthorised = 16;
constexpr uint32_t kSpbNoRepository = 17;
constexpr uint32_t kSpbNotFound = 18;
constexpr uint32_t kListNoFolder = 33;
constexpr uint32_t kListInvalidPhonebook = 34;
constexpr uint32_t kEntryInvalid = 50;
constexpr uint32_t kPullNoRequiredName = 66;
constexpr uint32_t kPullNoRepository = 67;

// Indexed by the command's number minus one: repository 1 is "local" and 2 is "sim1", and
// phonebook 1 to 5 picks pb to cch; bookFolder() checks both ranges.
const char* const kRepositories[] = {"local", "sim1"};
const char* const kPhonebooks[] = {"pb", "ich", "och", "mch", "cch"};

// The vCard properties by filter bit.
const char* const kPropertyBits[] = {
    "VERSION",
    "FN",
    "N",
    "PHOTO",
    "BDAY",
    "ADR",
    "LABEL",
    "TEL",
    "EMAIL",
    "MAILER",
    "TZ",
    "GEO",
    "TITLE",
    "ROLE",
    "LOGO",
    "AGENT",
    "ORG",
    "NOTE",
    "REV",
    "SOUND",
    "URL",
    "UID",
    "KEY",
    "NICKNAME",
    "CATEGORIES",
    "PROID",
    "CLASS",
    "SORT-STRING",
    "X-IRMC-CALL-DATETIME",
};

// Keeps empty parts, including the trailing one that getline drops: "a,,b," gives "a", "", "b",
// "". An empty text gives no parts.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    if (!text.empty() && text.back() == separator)
        parts.emplace_back();
    return parts;
}

// The first-character test rejects blanks and signs that strtoull would accept; errno catches
// overflow, and end must reach the terminator, so "12x" fails. In base 10, "a" passes the first
// test but then fails the end check.
bool number(const std::string& text, int base, uint64_t& value) {
    if (text.empty() || !std::isxdigit(static_cast<unsigned char>(text[0])))
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text.c_str(), &end, base);
    return !errno && end && *end == '\0';
}

// Drops every carriage return and ends a non-empty text with a newline, so line parsing later sees
// only LF-ended lines.
std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string out;
    for (char c : text.str())
        if (c != '\r')
            out += c;
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    return out;
}

// The property name of a vCard line ("TEL;TYPE=HOME:..." gives "TEL").
std::string propertyName(const std::string& line) {
    // A line with neither ';' nor ':' yields the whole line, uppercased.
    const size_t end = line.find_first_of(";:");
    std::string name = line.substr(0, end);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    return name;
}

// The value of a vCard's first property of that name, or empty.
std::string propertyValue(const std::string& vcard, const std::string& name) {
    std::istringstream lines(vcard);
    for (std::string line; std::getline(lines, line);) {
        // Lines without a colon are skipped; the value is everything after the first colon, so
        // later colons stay in it.
        const size_t colon = line.find(':');
        if (colon != std::string::npos && propertyName(line) == name)
            return line.substr(colon + 1);
    }
    return {};
}

// The listing name of a vCard: its N value with the parts joined by
// blanks, or its FN.
std::string listingName(const std::string& vcard) {
    std::string name;
    // "Doe;John;;;" splits into "Doe", "John" and three empty parts, which are skipped, giving
    // "Doe John".
    for (const std::string& part : split(propertyValue(vcard, "N"), ';')) {
        if (part.empty())
            continue;
        if (!name.empty())
            name += ' ';
        name += part;
    }
    return name.empty() ? propertyValue(vcard, "FN") : name;
}

// A text as the value of an XML attribute in double quotes: the markup
// characters as references, and the control characters XML cannot carry
// left out, so that a name can never end its attribute or element.
std::string xmlAttribute(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            // Control characters below 0x20 other than tab are dropped; bytes of 0x80 and above
            // are kept, so UTF-8 names pass unchanged.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t')
                out += c;
            break;
        }
    }
    return out;
}

// The one card a file holds: from its first BEGIN:VCARD to the END:VCARD
// that closes it (a file without such a line is taken as it stands).  More
// cards in one file are not cards of the phone book: a handle names one.
std::string firstCard(const std::string& text) {
    // Name and value are compared without case, so "begin:vcard" counts; the value must be exactly
    // VCARD, and a trailing blank fails the match.
    auto isLine = [](const std::string& line, const char* name) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos || propertyName(line) != name)
            return false;
        std::string value = line.substr(colon + 1);
        std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::toupper(c); });
        return value == "VCARD";
    };
    std::istringstream lines(text);
    std::string card;
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        if (!inside && !isLine(line, "BEGIN"))
            continue;
        inside = true;
        card += line + "\n";
        if (isLine(line, "END"))
            return card;
    }
    // A BEGIN with no closing END returns the card gathered so far; with no BEGIN at all the whole
    // text is returned.
    return inside ? card : text;
}

bool containsIgnoringCase(const std::string& text, const std::string& part) {
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    // An empty part is found in any text, so an empty search value matches every card.
    return lower(text).find(lower(part)) != std::string::npos;
}

// handle is the file stem read as hexadecimal and is used for sorting and for GVCE matching;
// handleText keeps the stem as written (for example "0A") for the listing.
struct Entry {
    uint64_t handle;
    std::string handleText;
    std::string vcard;
};

// The vCards of a phone-book folder, by handle.
std::vector<Entry> entries(const fs::path& folder) {
    std::vector<Entry> out;
    std::error_code ec;
    // The error_code form gives an empty list for a missing folder instead of throwing.
    for (const auto& file : fs::directory_iterator(folder, ec)) {
        if (file.path().extension() != ".vcf")
            continue;
        uint64_t handle = 0;
        const std::string stem = file.path().stem().string();
        // Stems that are not hexadecimal are skipped. "1" and "01" both give handle 1, and
        // std::sort is not stable, so their order is not fixed.
        if (!number(stem, 16, handle))
            continue;
        out.push_back({handle, stem, firstCard(readText(file.path()))});
    }
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.handle < b.handle; });
    return out;
}

}  // namespace

// "SPB=16,0" sets results["SPB"] to {16, 0}. A missing '=' or empty name, an empty list ("SPB="),
// or any part that is not decimal or exceeds 0xFFFF ("SPB=1,") rejects the whole text and leaves
// options unchanged.
bool addScriptedResult(const std::string& text, PbapOptions& options) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        return false;
    std::vector<uint32_t> codes;
    for (const std::string& part : split(text.substr(equals + 1), ',')) {
        uint64_t code = 0;
        if (!number(part, 10, code) || code > 0xFFFF)
            return false;
        codes.push_back(static_cast<uint32_t>(code));
    }
    if (codes.empty())
        return false;
    options.results[text.substr(0, equals)] = codes;
    return true;
}

// The VERSION line is rewritten to match the format (0 gives 2.1, 1 gives 3.0); a card without one
// gets none. BEGIN, END, N and TEL always stay, and FN stays in format 1. Filter 0 keeps every
// line; otherwise bit n keeps kPropertyBits[n], so 0x100 (bit 8) adds EMAIL. Bits above 28 select
// nothing.
std::string filterVCard(const std::string& vcard, uint32_t format, uint64_t filter) {
    std::string out;
    std::istringstream lines(vcard);
    for (std::string line; std::getline(lines, line);) {
        const std::string name = propertyName(line);
        if (name == "VERSION") {
            out += format ? "VERSION:3.0\n" : "VERSION:2.1\n";
            continue;
        }
        bool keep = filter == 0 || name == "BEGIN" || name == "END" || name == "N" || name == "TEL" ||
                    (format == 1 && name == "FN");
        for (size_t bit = 0; !keep && bit < std::size(kPropertyBits); ++bit)
            keep = (filter >> bit & 1) && name == kPropertyBits[bit];
        if (keep)
            out += line + "\n";
    }
    return out;
}

// With at least 16, room in addData (the limit minus the 7-character "+GVCED=" style head) stays
// positive, so the size_t subtraction cannot wrap and every chunk advances.
PbapApp::PbapApp(PbapOptions options) : options_(std::move(options)) {
    if (options_.burstLimit < 16)
        options_.burstLimit = 16;
}

// Bytes collect in pending_ across calls, and a tail with no carriage return waits for the next
// call. LF is ignored anywhere, so CRLF and a lone CR both end a command, and empty commands are
// dropped. Responses to every command in this chunk are returned in order.
std::vector<std::string> PbapApp::receive(const uint8_t* bytes, size_t count) {
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) {
        const char c = static_cast<char>(bytes[i]);
        if (c == '\n')
            continue;
        if (c != '\r') {
            pending_ += c;
            continue;
        }
        std::string command;
        command.swap(pending_);
        if (command.empty())
            continue;
        notes_.push_back("command " + command);
        for (std::string& response : answer(command))
            out.push_back(std::move(response));
    }
    return out;
}

std::vector<std::string> PbapApp::takeNotes() {
    std::vector<std::string> notes;
    notes.swap(notes_);
    return notes;
}

// Each call for a scripted name takes the next code, and the last code then repeats: {16, 0}
// yields 16, 0, 0 and so on. used_ counts calls per name for the app's lifetime. size() - 1 needs
// a non-empty list, which addScriptedResult guarantees.
uint32_t PbapApp::result(const std::string& name, uint32_t natural) {
    auto it = options_.results.find(name);
    if (it == options_.results.end())
        return natural;
    size_t& used = used_[name];
    const uint32_t code = it->second[std::min(used, it->second.size() - 1)];
    ++used;
    return code;
}

// Out-of-range numbers give an empty path, which fs::is_directory reports false, so SPB answers
// not found.
fs::path PbapApp::bookFolder(uint32_t repository, uint32_t phonebook) const {
    if (repository < 1 || repository > 2 || phonebook < 1 || phonebook > 5)
        return {};
    return options_.books / kRepositories[repository - 1] / kPhonebooks[phonebook - 1];
}

// Each response is "+KEYWORD=" plus at most room characters, so it never exceeds burstLimit. Empty
// data sends nothing. Example: with limit 16 and "+GVCLD=" (7), room is 9. Data "ab\ncdefgh\nij"
// first sends "ab\n", cut after its last newline within 9 characters. The 9 characters left then
// go whole, because that chunk reaches the end.
void PbapApp::addData(std::vector<std::string>& out, const std::string& keyword, const std::string& data,
                      bool atLineEnds) const {
    const std::string head = "+" + keyword + "=";
    const size_t room = options_.burstLimit - head.size();
    for (size_t position = 0; position < data.size();) {
        size_t length = std::min(room, data.size() - position);
        // A listing goes in whole elements where they fit.
        if (atLineEnds && position + length < data.size()) {
            // rfind searches back past position, so a newline found before position belongs to a
            // chunk already sent and is ignored; with no newline in range, the cut stays at room.
            const size_t end = data.rfind('\n', position + length - 1);
            if (end != std::string::npos && end >= position)
                length = end + 1 - position;
        }
        out.push_back(head + data.substr(position, length));
        position += length;
    }
}

// The name is the text between "AT+" and '=', and the arguments are the comma-separated parts
// after '='. Unknown names and lines not starting with "AT+" get "+ERROR". finish() appends the
// final "+KEYWORD=code" after any data responses.
std::vector<std::string> PbapApp::answer(const std::string& command) {
    if (command.compare(0, 3, "AT+") != 0)
        return {"+ERROR"};
    const size_t equals = command.find('=');
    const std::string name = command.substr(3, equals == std::string::npos ? std::string::npos : equals - 3);
    const std::vector<std::string> args = equals == std::string::npos ? std::vector<std::string>{}
                                                                      : split(command.substr(equals + 1), ',');
    // Returns false for a missing argument or one that is not a number in that base.
    auto arg = [&](size_t i, int base, uint64_t& value) { return i < args.size() && number(args[i], base, value); };
    std::vector<std::string> out;
    auto finish = [&](const char* keyword, uint32_t code) {
        out.push_back(std::string("+") + keyword + "=" + std::to_string(code));
        return out;
    };

    if (name == "CON") {
        // Succeeds naturally only with exactly three arguments, whatever they contain; otherwise
        // the code is 1. A scripted code alone decides connected_.
        const uint32_t code = result("CON", args.size() == 3 ? kOk : 1);
        connected_ = code == kOk;
        return finish("CON", code);
    }
    if (name == "DISCO") {
        // Also forgets the selected folder, so GVCL and GVCE need a new SPB after reconnecting.
        connected_ = false;
        current_.clear();
        return {"+DISCO"};
    }
    if (name == "SPB") {
        uint64_t repository = 0, phonebook = 0;
        uint32_t natural = kOk;
        // Checked in order, and the first failure wins: the connection, then repository 1 or 2
        // with its folder present, then the phonebook folder.
        if (!connected_)
            natural = kSpbUnauthorised;
        else if (!arg(0, 10, repository) || repository < 1 || repository > 2 ||
                 !fs::is_directory(options_.books / kRepositories[repository - 1]))
            natural = kSpbNoRepository;
        else if (!arg(1, 10, phonebook) || !fs::is_directory(bookFolder(uint32_t(repository), uint32_t(phonebook))))
            natural = kSpbNotFound;
        const uint32_t code = result("SPB", natural);
        // The folder changes only when both the natural and the scripted code are OK; a scripted
        // failure leaves the previous selection in place.
        if (code == kOk && natural == kOk)
            current_ = bookFolder(uint32_t(repository), uint32_t(phonebook));
        return finish("SPB", code);
    }
    if (name == "GVCL") {
        uint64_t start = 0, max = 0, attribute = 0;
        uint32_t natural = kOk;
        if (current_.empty())
            natural = kListNoFolder;
        else if (!arg(0, 10, start) || !arg(1, 10, max) || (args.size() > 2 && !arg(2, 10, attribute)) || attribute > 2)
            natural = kListInvalidPhonebook;
        const uint32_t code = result("GVCL", natural);
        if (code == kOk && natural == kOk) {
            // A missing search value is empty and matches every card.
            const std::string value = args.size() > 3 ? args[3] : std::string();
            std::string listing =
                "<?xml version=\"1.0\"?>\n<!DOCTYPE vcard-listing SYSTEM \"vcard-listing.dtd\">\n"
                "<vCard-listing version=\"1.0\">\n";
            uint64_t index = 0, listed = 0;
            for (const Entry& entry : entries(current_)) {
                if (args.size() > 2) {
                    // Attribute 0 searches the listing name, 1 the TEL value and 2 the SOUND
                    // value; the "N" slot is never read.
                    static const char* const searched[] = {"N", "TEL", "SOUND"};
                    const std::string text = attribute == 0 ? listingName(entry.vcard)
                                                            : propertyValue(entry.vcard, searched[attribute]);
                    if (!containsIgnoringCase(text, value))
                        continue;
                }
                // index counts only matching cards, so start skips matches: with start 1 and max 2
                // over matches h0 to h3, h1 and h2 are listed. Max 0 sends only the XML wrapper.
                if (index++ < start || listed >= max)
                    continue;
                ++listed;
                const std::string cardName = listingName(entry.vcard);
                // The handle appears as written in the file name; the name attribute is left out
                // when the card has neither N parts nor FN.
                listing += "<card handle=\"" + entry.handleText + ".vcf\"";
                if (!cardName.empty())
                    listing += " name=\"" + xmlAttribute(cardName) + "\"";
                listing += "/>\n";
            }
            listing += "</vCard-listing>\n";
            // Cut at line ends, so each card element fits in one response where it can.
            addData(out, "GVCLD", listing, true);
        }
        return finish("GVCLC", code);
    }
    if (name == "GVCE") {
        uint64_t entry = 0, format = 0, filter = 0;
        std::string vcard;
        // The handle arrives in decimal and is compared with file names read as hexadecimal, so
        // "1f.vcf" is entry 31; the filter is hexadecimal. A selected folder is required.
        if (!current_.empty() && arg(0, 10, entry) && arg(1, 10, format) && format <= 1 && arg(2, 16, filter)) {
            for (const Entry& e : entries(current_))
                if (e.handle == entry)
                    vcard = filterVCard(e.vcard, uint32_t(format), filter);
        }
        // No matching handle, or a card whose filtered text is empty (such as an empty file),
        // gives kEntryInvalid.
        const uint32_t natural = vcard.empty() ? kEntryInvalid : kOk;
        const uint32_t code = result("GVCE", natural);
        if (code == kOk && natural == kOk)
            addData(out, "GVCED", vcard, false);
        return finish("GVCEC", code);
    }
    if (name == "DLPB") {
        // Needs neither CON nor SPB. Arguments are repository, phonebook, format (0 or 1), start
        // and max in decimal, and filter in hexadecimal; any failure after the repository check
        // reports kPullNoRequiredName.
        uint64_t repository = 0, phonebook = 0, format = 0, start = 0, max = 0, filter = 0;
        uint32_t natural = kOk;
        if (!arg(0, 10, repository) || repository < 1 || repository > 2 ||
            !fs::is_directory(options_.books / kRepositories[repository - 1]))
            natural = kPullNoRepository;
        else if (!arg(1, 10, phonebook) || !fs::is_directory(bookFolder(uint32_t(repository), uint32_t(phonebook))) ||
                 !arg(2, 10, format) || format > 1 || !arg(3, 10, start) || !arg(4, 10, max) || !arg(5, 16, filter))
            natural = kPullNoRequiredName;
        const uint32_t code = result("DLPB", natural);
        if (code == kOk && natural == kOk) {
            std::string book;
            uint64_t index = 0, pulled = 0;
            // There is no search here, so start and max count every card in handle order, and the
            // filtered cards are concatenated.
            for (const Entry& entry : entries(bookFolder(uint32_t(repository), uint32_t(phonebook)))) {
                if (index++ < start || pulled >= max)
                    continue;
                ++pulled;
                book += filterVCard(entry.vcard, uint32_t(format), filter);
            }
            // Not cut at line ends: a burst may split a line.
            addData(out, "DLPBD", book, false);
        }
        return finish("DLPBC", code);
    }
    return {"+ERROR"};
}

}  // namespace sim

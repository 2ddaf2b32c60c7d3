// The simulated chip's phone-book access client application: it takes the
// text commands a PC sends over a COM port (each ending in a carriage
// return) and answers them from phone books in a folder, as a chip running
// the application would after reaching a phone's phone-book server.
//
// Commands and responses (each response is one burst starting with "+"):
//   AT+CON=NAP,UAP,LAP                  +CON=result
//   AT+DISCO                            +DISCO
//   AT+SPB=repository,phonebook         +SPB=result
//   AT+GVCL=start,max[,attribute,value] +GVCLD=listing part ..., +GVCLC=result
//   AT+GVCE=entry,format,filter         +GVCED=vCard part ..., +GVCEC=result
//   AT+DLPB=repository,phonebook,format,start,max,filter
//                                       +DLPBD=phone-book part ..., +DLPBC=result
// anything else                         +ERROR
//
// The phone books: <folder>/local (repository 1) and <folder>/sim1
// (repository 2), each with the folders pb, ich, och, mch and cch (phone
// books 1 to 5) holding one vCard per file, named by its handle in
// hexadecimal ("1A.vcf").  The entry of AT+GVCE is the handle's value in
// decimal.  Data goes in parts so that no response is longer than the burst
// limit: a listing cut at its line ends where it can be, vCards anywhere.  Result codes can be scripted per command: a list of codes, used in
// turn, the last one for every later command; a scripted failure sends no
// data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace sim {

struct PbapOptions {
    std::filesystem::path books;
    // Command name (CON, SPB, GVCL, GVCE, DLPB) to its scripted result codes.
    std::map<std::string, std::vector<uint32_t>> results;
    // The longest response in bytes (a data part is cut to fit).
    size_t burstLimit = 256;
};

// Reads "NAME=code[,code...]" into the options; false when it is not that.
bool addScriptedResult(const std::string& text, PbapOptions& options);

class PbapApp {
public:
    explicit PbapApp(PbapOptions options);

    // Bytes from the PC; the responses to send, each one burst, in order.
    std::vector<std::string> receive(const uint8_t* bytes, size_t count);
    // The commands understood so far, one line each, for a log.
    std::vector<std::string> takeNotes();

    bool connected() const { return connected_; }

private:
    std::vector<std::string> answer(const std::string& command);
    // The scripted result of a command, or `natural` when none is scripted.
    uint32_t result(const std::string& name, uint32_t natural);
    void addData(std::vector<std::string>& out, const std::string& keyword, const std::string& data,
                 bool atLineEnds) const;
    std::filesystem::path bookFolder(uint32_t repository, uint32_t phonebook) const;

    PbapOptions options_;
    std::map<std::string, size_t> used_;
    std::string pending_;
    std::vector<std::string> notes_;
    bool connected_ = false;
    std::filesystem::path current_;  // the phone book set by AT+SPB
};

// A vCard in the asked format (0: 2.1, 1: 3.0) keeping, when the filter is
// not 0, only the properties whose bits are set and the mandatory ones.
std::string filterVCard(const std::string& vcard, uint32_t format, uint64_t filter);

}  // namespace sim

/*
 * Extracts firmware facts from an image's slot table: a version word, a trap-set mask and two
 * longs that entries 16 to 19 point at. Construction searches for the table high in the image and,
 * if asked, low as well. read then follows each nonzero pointer, keeping a field's default when
 * the pointer leaves the image and recording only the first such fault. trapSetNames maps a row
 * number to trap-set names listed in bit order, PrintTrapSets turns a mask into the names of its
 * set bits, and EndsWithNoCase compares a suffix without regard to case.
 */
#include "imagetools/firmwareinfo.h"

#include <cctype>
#include <cstdio>

namespace imagetools {

FirmwareInfo::FirmwareInfo(SlotTableImage& image, bool tryLowTables) { read(image, tryLowTables); }

// read needs a non-const SlotTableImage, so the file is copied first.
FirmwareInfo::FirmwareInfo(const WordImageFile& image, bool tryLowTables) {
    SlotTableImage copy(image);
    read(copy, tryLowTables);
}

void FirmwareInfo::read(SlotTableImage& image, bool tryLowTables) {
    // valid_ records whether any slot table was found.
    valid_ = image.findSlotTable(SlotTableImage::kSearchHigh);
    if (!valid_ && tryLowTables)
        valid_ = image.findSlotTable(SlotTableImage::kSearchLow);
    auto outside = [this](const std::string& what, std::uint32_t at) {
        // Only the first out-of-range pointer is reported.
        if (fault_.empty()) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%X", unsigned(at));
            fault_ = what + " at " + hex + " lies outside the image";
        }
    };
    // A table needs room for at least its end pair.
    if (image.tableAddress() != 0 && std::uint32_t(image.tableAddress()) + 1 >= image.size())
        outside("the slot table", image.tableAddress());
    // Each pointer is used only when what it points at lies in the image;
    // otherwise the field keeps its default and the fault is noted.
    if (Word at = image.entryValue(kVersionEntry); at != 0) {
        if (at < image.size())
            version_ = image.word(at);
        else
            outside("the version word (entry 16)", at);
    }
    if (Word at = image.entryValue(kTrapSetsEntry); at != 0) {
        trapSets_ = readTrapSets(image.words(), at);
        // The mask spans four words, at to at+3.
        if (std::uint32_t(at) + 3 >= image.size())
            outside("the trap-set mask (entry 17)", at);
    }
    if (Word at = image.entryValue(kValue18Entry); at != 0) {
        // A long spans two words, so both at and at+1 must lie in the image.
        if (std::uint32_t(at) + 1 < image.size())
            value18_ = image.readLong(at);
        else
            outside("the value of entry 18", at);
    }
    if (Word at = image.entryValue(kValue19Entry); at != 0) {
        if (std::uint32_t(at) + 1 < image.size())
            value19_ = image.readLong(at);
        else
            outside("the value of entry 19", at);
    }
}

// The position in each list is the bit number. Rows 0 to 3 know only CORE, and an unknown row gets
// an empty list, so it names nothing.
const std::vector<std::string>& trapSetNames(unsigned row) {
    static const std::vector<std::string> kCoreOnly = {"CORE"};
    static const std::vector<std::string> kRow4 = {
        "CORE",     "HID",     "RFCOMM",   "UART",     "STREAM",    "TRANSMIT", "DETAIL",       "PS",
        "CODEC",    "FILE",    "PAN",      "IIC",      "POWER",     "HIDAUX",   "REGION",       "PIOPLUS",
        "INDUSTRY", "DISPOSE", "REBOOT",   "BACKDOOR", "ENERGY",    "TEST",     "BOOT",         "SNOOP",
        "HOST",     "CAMEL",   "METADATA", "RANDOM",   "TRANSFORM", "USB",      "HIDTRANSFORM", "CHUNKTRANSFORM",
        "UTIL",     "DORVAK",  "PCM",      "RTP"};
    static const std::vector<std::string> kRow5 = {"BACKDOOR", "CORE",    "IIC",    "BOOT",  "TEST",       "RTSCTS",
                                                   "ENERGY",   "HOST",    "STREAM", "AUDIO", "HOSTSTREAM", "RFCOMM",
                                                   "UART",     "ARVENET", "DORVAK", "FILE",  "SNOOP",      "USB",
                                                   "CHARGER",  "HID",     "AAC",    "FONT",  "STATUS"};
    static const std::vector<std::string> kRow6 = {
        "BACKDOOR",      "CORE",           "IIC",         "BOOT",       "TEST",      "STATUS",         "RTSCTS",
        "HOST",          "CHARGER",        "FONT",        "ENERGY",     "STREAM",    "AUDIO",          "HOSTSTREAM",
        "RFCOMM",        "UART",           "ARVENET",     "DORVAK",     "FILE",      "SNOOP",          "USB",
        "HID",           "HIDDONGLE",      "MSPI",        "CHARGER2",   "SIDETONE",  "SMPS",           "RAWAUDIO",
        "DIVERSITY",     "SUBRATE",        "LONGMESSAGE", "SYSTEMTASK", "AMUXCLOCK", "TRAFFIC",        "MICBIAS",
        "CHARGER3",      "PIO32",          "PIO32DORVAK", "NATIVE",     "CHECK",     "TEMPERATURE",    "AWAYTIME",
        "SLICE",         "CHARGERMESSAGE", "HID2",        "IIR",        "GAINBOOST", "VOICE",          "INQUIRY",
        "SIDETONE2",     "HID3",           "RTPEXTRA",    "USBSTRING",  "ENERGY2",   "UNKNOWN",        "UNKNOWN",
        "UNKNOWN",       "UNKNOWN",        "UNKNOWN",     "UNKNOWN",    "UNKNOWN",   "DSP_REVISION_3", "DSP_REVISION_2",
        "DSP_REVISION_1"};
    static const std::vector<std::string> kNone;
    switch (row) {
    case 0:
    case 1:
    case 2:
    case 3: return kCoreOnly;
    case 4: return kRow4;
    case 5: return kRow5;
    case 6: return kRow6;
    default: return kNone;
    }
}

std::vector<std::string> PrintTrapSets(unsigned row, TrapSetMask mask) {
    std::vector<std::string> names;
    const std::vector<std::string>& table = trapSetNames(row);
    // Bits beyond the row's list or past 63 are ignored. For row 5, a mask with bit 1 set gives
    // CORE.
    for (unsigned bit = 0; bit < table.size() && bit < 64; ++bit)
        if (mask.test(bit))
            names.push_back(table[bit]);
    return names;
}

// An empty suffix matches any name.
bool EndsWithNoCase(const std::string& name, const std::string& suffix) {
    if (name.size() < suffix.size())
        return false;
    const std::size_t offset = name.size() - suffix.size();
    for (std::size_t k = 0; k < suffix.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(name[offset + k])) !=
            std::tolower(static_cast<unsigned char>(suffix[k])))
            return false;
    return true;
}

}  // namespace imagetools

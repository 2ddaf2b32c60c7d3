#include "sim/chip.h"

#include "blocks.h"
#include "firmware.h"
#include "sim/region.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace sim {

// The blocks of one chip and the map that wires them.
struct Chip::Blocks : FirmwareHost {
    explicit Blocks(Chip& chip) : chip(chip) {}

    Chip& chip;
    AddressMap map;
    std::unique_ptr<IdentityRegisters> identity;
    std::unique_ptr<FirstGenerationVekControl> firstGeneration;
    std::unique_ptr<ProcessorControl> control;
    std::unique_ptr<PagedWindows> windows;

    uint16_t readWord(uint16_t address) override { return map.read(address); }
    void writeWord(uint16_t address, uint16_t value) override { map.write(address, value); }
    void warmReset() override {
        if (firstGeneration)
            firstGeneration->reset();
        if (control)
            control->reset();
    }
    uint16_t buildId() const override { return chip.buildId_; }
};

namespace {

bool sameName(const std::string& a, const char* b) {
    return ::strcasecmp(a.c_str(), b) == 0;
}

// A number with automatic base ("0x" hexadecimal, leading "0" octal).
bool parseNumber(const std::string& text, unsigned long& value) {
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoul(text.c_str(), &end, 0);
    return errno == 0 && end && *end == '\0' && text[0] != '-';
}

// "A" or "A,B" as numbers; `second` keeps its value when B is not given.
bool parsePair(const std::string& text, unsigned long& first, unsigned long& second) {
    const size_t comma = text.find(',');
    if (comma == std::string::npos)
        return parseNumber(text, first);
    return parseNumber(text.substr(0, comma), first) && parseNumber(text.substr(comma + 1), second);
}

std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
    return text;
}

// "read 0100 4: 0001 0002 ..." with the first words of the data.
std::string itemLine(const SequenceItem& item, const Failure* failed) {
    std::string line = item.kind == ItemKind::Read ? "read " : "write ";
    line += hex4(item.address) + " " + std::to_string(item.count);
    if (failed) {
        line += " failed " + std::to_string(failed->code);
        return line;
    }
    if (item.count > 0)
        line += ":";
    constexpr size_t kShown = 16;
    for (size_t i = 0; i < item.count && i < kShown; ++i)
        line += " " + hex4(item.words[i]);
    if (item.count > kShown)
        line += " ...";
    return line;
}

const char* transferFailureText(uint32_t code) {
    return code == errors::kTransient || code == errors::kTransientAlternative
               ? "Transient SPI transfer failure (simulated)"
               : "SPI transfer failed (simulated)";
}

}  // namespace

Chip::Chip(const ChipProfile& profile) : profile_(&profile) {
    wire();
}

Chip::~Chip() = default;

const ChipProfile& Chip::profile() const {
    return *profile_;
}

void Chip::wire() {
    blocks_ = std::make_unique<Blocks>(*this);
    Blocks& b = *blocks_;
    b.identity = std::make_unique<IdentityRegisters>(profile_->version, profile_->identity);
    b.map.claim(kVersionRegister, 1, b.identity.get());
    b.map.claim(kIdentityRegister, 1, b.identity.get());
    if (profile_->family == ChipFamily::VeltrixFirstGeneration) {
        b.firstGeneration = std::make_unique<FirstGenerationVekControl>();
        b.map.claim(FirstGenerationVekControl::kControl, 1, b.firstGeneration.get());
        b.map.claim(FirstGenerationVekControl::kResetStatus, 1, b.firstGeneration.get());
        return;
    }
    const ControlRegisters& r = profile_->registers;
    b.control = std::make_unique<ProcessorControl>(r);
    if (r.window1Page != 0) {
        b.windows = std::make_unique<PagedWindows>(*b.control);
        b.map.claim(PagedWindows::kWindow1, 2u * PagedWindows::kWindowSize, b.windows.get());
        b.map.claim(PagedWindows::kDataWindow, PagedWindows::kDataWindowEnd - PagedWindows::kDataWindow,
                    b.windows.get());
    }
    for (uint16_t address : {r.control, r.select, r.runState, r.window1Page, r.window2Page, r.reset, r.preReset,
                             r.resetDone})
        if (address != 0)
            b.map.claim(address, 1, b.control.get());
}

bool Chip::selectProfile(const std::string& name) {
    const ChipProfile* profile = findProfile(name);
    if (!profile)
        return false;
    if (profile != profile_) {
        profile_ = profile;
        wire();
    }
    return true;
}

void Chip::powerCycle() {
    wire();
    buildId_ = 0x0C1D;
    failuresLeft_ = 0;
    failureCode_ = errors::kTransient;
    corruptionsLeft_ = 0;
    device_ = 0;
}

void Chip::transfer(SequenceItem& item) {
    AddressMap& map = blocks_->map;
    if (item.kind == ItemKind::Write) {
        for (uint32_t i = 0; i < item.count; ++i)
            map.write(static_cast<uint16_t>(item.address + i), item.words[i]);
        return;
    }
    for (uint32_t i = 0; i < item.count; ++i)
        item.words[i] = map.read(static_cast<uint16_t>(item.address + i));
    if (corruptionsLeft_ > 0) {
        const uint16_t offset = static_cast<uint16_t>(corruptAddress_ - item.address);
        if (offset < item.count) {
            item.words[offset] = static_cast<uint16_t>(~item.words[offset]);
            --corruptionsLeft_;
        }
    }
}

bool Chip::runSequence(SequenceItem* items, size_t count, Failure& failure) {
    bool movesData = false;
    for (size_t i = 0; i < count && !movesData; ++i)
        movesData = items[i].kind != ItemKind::SetVariable;
    bool injectFailure = false;
    if (movesData && failuresLeft_ > 0) {
        --failuresLeft_;
        injectFailure = true;
    }
    for (size_t i = 0; i < count; ++i) {
        SequenceItem& item = items[i];
        if (item.kind == ItemKind::SetVariable) {
            const std::string name = item.name ? item.name : "";
            traffic_.add("setvar " + name + (item.value ? std::string("=") + item.value : std::string()));
            if (isControl(name) && !setVariable(name, item.value, failure))
                return false;
            continue;
        }
        if (injectFailure) {
            failure.code = failureCode_;
            failure.address = item.address;
            failure.text = transferFailureText(failureCode_);
            traffic_.add(itemLine(item, &failure));
            return false;
        }
        transfer(item);
        traffic_.add(itemLine(item, nullptr));
    }
    return true;
}

int Chip::vekRunState() const {
    const Blocks& b = *blocks_;
    if (b.firstGeneration)
        return b.firstGeneration->stopped() ? 1 : 0;
    if (profile_->family == ChipFamily::VeltrixNextGeneration)
        return b.control->stopped(0) ? 1 : 0;
    return b.control->stopped(b.control->selected()) ? 1 : 0;
}

bool Chip::vxcmdInit(int first, int second, Failure&) {
    traffic_.add("vxcmd_init " + hex4(static_cast<unsigned>(first)) + " " + hex4(static_cast<unsigned>(second)));
    return true;
}

bool Chip::vxcmdCommand(uint16_t* words, size_t count, bool wantAnswer, Failure& failure) {
    std::string line = "vxcmd";
    if (count >= 4)
        line += " " + hex4(words[3]) + " type " + std::to_string(words[0]);
    line += " words " + std::to_string(count);
    if (count < 5) {
        traffic_.add(line + " failed");
        failure = {errors::kBadUnit, 0, "VXCMD unit shorter than its header"};
        return false;
    }
    // The firmware runs on the Vek processor (processor 0 of a chip with
    // several): a stopped processor never answers the mailbox.
    const bool firmwareStopped = blocks_->firstGeneration ? blocks_->firstGeneration->stopped()
                                                          : blocks_->control->stopped(0);
    if (firmwareStopped) {
        traffic_.add(line + " failed (processor stopped)");
        failure = {errors::kVekStopped, 0, "VXCMD not answered: the Vek processor is stopped"};
        return false;
    }
    if (!wantAnswer) {
        std::vector<uint16_t> copy(words, words + count);
        const uint16_t status = answerVxcmdUnit(copy.data(), copy.size(), *blocks_);
        traffic_.add(line + " status " + std::to_string(status));
        return true;
    }
    const uint16_t status = answerVxcmdUnit(words, count, *blocks_);
    traffic_.add(line + " status " + std::to_string(status));
    return true;
}

void Chip::chipSelect(int device) {
    device_ = device;
    traffic_.add("chip_select " + std::to_string(device));
}

std::optional<std::string> Chip::command(const std::string& text) {
    if (sameName(text, "SIMLOG"))
        return traffic_.text();
    if (sameName(text, "SIMLOGCLEAR")) {
        traffic_.clear();
        return std::string();
    }
    traffic_.add("command " + text);
    if (sameName(text, "SIMRESET")) {
        powerCycle();
        return std::string();
    }
    return std::nullopt;
}

bool Chip::isControl(const std::string& name) {
    for (const char* control : {"SIMPROFILE", "SIMVERSION", "SIMBUILDID", "SIMFAIL", "SIMCORRUPT"})
        if (sameName(name, control))
            return true;
    return false;
}

bool Chip::setVariable(const std::string& name, const char* value, Failure& failure) {
    // An item without a value leaves the control as it is.
    if (!value)
        return true;
    const std::string text = value;
    auto refuse = [&] {
        failure = {errors::kBadValue, 0, "Bad value for " + name + ": \"" + text + "\""};
        return false;
    };
    unsigned long first = 0;
    unsigned long second = 0;
    if (sameName(name, "SIMPROFILE")) {
        return selectProfile(text) || refuse();
    }
    if (sameName(name, "SIMVERSION")) {
        if (!parseNumber(text, first) || first > 0xFFFF)
            return refuse();
        blocks_->identity->setVersion(static_cast<uint16_t>(first));
        return true;
    }
    if (sameName(name, "SIMBUILDID")) {
        if (!parseNumber(text, first) || first > 0xFFFF)
            return refuse();
        buildId_ = static_cast<uint16_t>(first);
        return true;
    }
    if (sameName(name, "SIMFAIL")) {
        second = errors::kTransient;
        if (!parsePair(text, first, second) || second == 0 || second > 0xFFFFFFFFul)
            return refuse();
        failuresLeft_ = static_cast<unsigned>(first);
        failureCode_ = static_cast<uint32_t>(second);
        return true;
    }
    if (sameName(name, "SIMCORRUPT")) {
        second = 1;
        if (!parsePair(text, first, second) || first > 0xFFFF)
            return refuse();
        corruptAddress_ = static_cast<uint16_t>(first);
        corruptionsLeft_ = static_cast<unsigned>(second);
        return true;
    }
    return true;
}

std::string Chip::variable(const std::string& name) const {
    if (sameName(name, "SIMPROFILE"))
        return profile_->name;
    if (sameName(name, "SIMVERSION"))
        return "0x" + hex4(blocks_->identity->read(kVersionRegister));
    if (sameName(name, "SIMBUILDID"))
        return std::to_string(buildId_);
    if (sameName(name, "SIMFAIL"))
        return std::to_string(failuresLeft_) + "," + std::to_string(failureCode_);
    if (sameName(name, "SIMCORRUPT"))
        return "0x" + hex4(corruptAddress_) + "," + std::to_string(corruptionsLeft_);
    return "";
}

uint16_t Chip::peek(uint16_t address) {
    return blocks_->map.read(address);
}

void Chip::poke(uint16_t address, uint16_t value) {
    blocks_->map.write(address, value);
}

}  // namespace sim

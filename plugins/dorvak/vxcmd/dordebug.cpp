/*
 * Sends debug commands to a target through a DebugTransport: each method fills one PDU, executes
 * it and reads the reply from the same object. The constructor asks for the version and then
 * starts a session, and the destructor ends it. Memory moves in chunks of 16-bit data words.
 * Data-memory words travel as their low three bytes, packed two bytes per data word;
 * program-memory words travel as two halves, low half first. Register contexts come back as 16-bit
 * words, with some register indexes taking two. Setting DORDEBUG_TRACE writes each command's name
 * to stderr.
 */
#include "dorvak/plugin/vxcmd/dordebug.h"

#include "dorvak/plugin/backend/debugbase.h"
#include "dorvak/plugin/vxcmd/dordebugpdu.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// Switched on for the rest of the process by the first DorDebug made while
// DORDEBUG_TRACE is set.
std::atomic<bool> tracing{false};

// Writes "DorDebug::<name>" before a command and "... done" after it; a
// command that throws writes no " done" line.
class Trace {
public:
    explicit Trace(const char* name) : name_(name) {
        if (tracing)
            std::fprintf(stderr, "DorDebug::%s\n", name_);
    }
    void done() const {
        if (tracing)
            std::fprintf(stderr, "DorDebug::%s done\n", name_);
    }

private:
    // Only the pointer is stored; every caller passes a string literal.
    const char* name_;
};

// Chunk limits in 16-bit data words.
constexpr unsigned kDataChunk = 54;  // 36 data-memory words
constexpr unsigned kProgramChunk = 56;  // 28 program-memory words

// Register indexes whose value spans two reply words, low word first; every other register takes
// one. So registers 0 and 1 take words 0 and 1, register 2 takes words 2 and 3, and register 3
// takes word 4.
bool twoWords(unsigned index) { return (index >= 2 && index <= 15) || (index >= 35 && index <= 37); }

}  // namespace

DorDebug::DorDebug(DebugTransport& transport) : transport_(transport) {
    if (std::getenv("DORDEBUG_TRACE"))
        tracing = true;
    Trace trace("DorDebug");
    // The version is read before the session starts. A transport exception escapes from here, and
    // no " done" trace is written for it.
    VXCMD_DORDEBUG_SIMPLE_PDU unit;
    unit.setCommand(kDorVersion);
    transport_.execute(unit);
    version_ = unit.firstValue();
    VXCMD_DORDEBUG_SIMPLE_PDU start;
    start.setCommand(kDorStart);
    transport_.execute(start);
    trace.done();
}

DorDebug::~DorDebug() {
    try {
        // A destructor must not throw, so a failed end command is ignored.
        simple(kDorEnd, "~DorDebug");
    } catch (const std::exception&) {
    }
}

// A negative first sends no argument. The reply's first value is returned; get_state uses it.
uint16_t DorDebug::simple(uint16_t command, const char* name, int first) {
    Trace trace(name);
    VXCMD_DORDEBUG_SIMPLE_PDU unit;
    unit.setCommand(command);
    if (first >= 0)
        unit.setFirstValue(static_cast<uint16_t>(first));
    transport_.execute(unit);
    trace.done();
    return unit.firstValue();
}

void DorDebug::reset() { simple(kDorReset, "reset"); }
void DorDebug::run() { simple(kDorRun, "run"); }
void DorDebug::wakeup() { simple(kDorWakeup, "wakeup"); }
void DorDebug::interrupt() { simple(kDorInterrupt, "interrupt"); }
void DorDebug::clear_breakpoint() { simple(kDorClearBreakpoint, "clear_breakpoint"); }
void DorDebug::clear_data_breakpoint() { simple(kDorClearDataBreakpoint, "clear_data_breakpoint"); }

uint16_t DorDebug::get_state() { return simple(kDorGetState, "get_state"); }

// Decodes the reply into registerCount() values. next() yields 0 once the words run out, so a
// short reply leaves the last registers at zero.
std::vector<uint32_t> DorDebug::context(uint16_t command, const char* name) {
    Trace trace(name);
    VXCMD_DORDEBUG_CONTEXT_PDU unit;
    unit.setCommand(command);
    transport_.execute(unit);
    const std::vector<uint16_t> words = unit.dataWords(VXCMD_DORDEBUG_CONTEXT_PDU::kDataWords);
    std::vector<uint32_t> registers(registerCount());
    size_t at = 0;
    auto next = [&]() -> uint32_t { return at < words.size() ? words[at++] : 0; };
    for (unsigned i = 0; i < registers.size(); ++i) {
        registers[i] = next();
        if (twoWords(i))
            registers[i] |= next() << 16;
    }
    trace.done();
    return registers;
}

std::vector<uint32_t> DorDebug::step() { return context(kDorStep, "step"); }
std::vector<uint32_t> DorDebug::get_context() { return context(kDorGetContext, "get_context"); }
std::vector<uint32_t> DorDebug::stop() { return context(kDorStop, "stop"); }

void DorDebug::write_register(unsigned index, uint32_t value) {
    Trace trace("write_register");
    VXCMD_DORDEBUG_WRITEREG_PDU unit;
    unit.setFirstValue(static_cast<uint16_t>(index));
    unit.setSecondValue(static_cast<uint16_t>(value));
    unit.setThirdValue(static_cast<uint16_t>(value >> 16));
    transport_.execute(unit);
    trace.done();
}

void DorDebug::set_data_breakpoint(unsigned address, int mode) {
    Trace trace("set_data_breakpoint");
    VXCMD_DORDEBUG_SETDATABREAKPOINT_PDU unit;
    unit.setFirstValue(static_cast<uint16_t>(address));
    // Mode 0 sets only the read flag, 1 sets both flags, 2 sets only the write flag, and any other
    // mode sets neither.
    unit.setSecondValue(mode == 0 || mode == 1 ? 1 : 0);  // read flag
    unit.setThirdValue(mode == 1 || mode == 2 ? 1 : 0);  // write flag
    transport_.execute(unit);
    trace.done();
}

void DorDebug::set_numbered_breakpoint(unsigned address, unsigned number) {
    Trace trace("set_numbered_breakpoint");
    VXCMD_DORDEBUG_SETNUMBEREDPMBREAKPOINT_PDU unit;
    unit.setFirstValue(static_cast<uint16_t>(address));
    unit.setSecondValue(static_cast<uint16_t>(number));
    transport_.execute(unit);
    trace.done();
}

void DorDebug::clear_numbered_breakpoint(unsigned number) {
    simple(kDorClearNumberedBreakpoint, "clear_numbered_breakpoint", static_cast<uint16_t>(number));
}

void DorDebug::set_breakpoint(unsigned address) {
    simple(kDorSetBreakpoint, "set_breakpoint", static_cast<uint16_t>(address));
}

// Moves buffer in pieces of at most limit data words. Each reply must confirm exactly the piece's
// length, or the whole transfer throws. For reads, the returned words are copied into place.
void DorDebug::transfer(uint16_t command, bool programMemory, unsigned address, std::vector<uint16_t>& buffer) {
    const bool write = command == kDorWriteDm || command == kDorWritePm;
    const unsigned limit = programMemory ? kProgramChunk : kDataChunk;
    const unsigned total = static_cast<unsigned>(buffer.size());
    unsigned done = 0;
    while (done < total) {
        const unsigned chunk = std::min(total - done, limit);
        // The target address counts memory words. A program word is two data words, hence done/2;
        // a data-memory word is three bytes, or one and a half data words, hence done*2/3. After a
        // full data chunk of 54 the next piece starts 36 words on; after a program chunk of 56 it
        // starts 28 words on.
        const unsigned at = address + (programMemory ? done / 2 : done * 2 / 3);
        VXCMD_DORDEBUG_MEMORY_PDU unit;
        unit.setCommand(command);
        unit.setFirstValue(static_cast<uint16_t>(at));
        unit.setDataLength(static_cast<uint16_t>(chunk));
        if (write)
            unit.setDataWords(buffer.data() + done, chunk);
        transport_.execute(unit);
        const unsigned answered = unit.secondValue();
        if (answered == 0 || done + answered > total || answered != chunk)
            throw DorDebugException("Invalid length from read memory command.");
        if (!write) {
            const std::vector<uint16_t> words = unit.dataWords(answered);
            std::copy(words.begin(), words.end(), buffer.begin() + done);
        }
        done += answered;
    }
}

std::vector<uint32_t> DorDebug::read_dm(unsigned address, unsigned count) {
    Trace trace("read_dm");
    count &= 0xFFFF;
    // Three bytes per word, rounded up to whole 16-bit words: 5 words are 15 bytes, so 8 data
    // words.
    std::vector<uint16_t> buffer((3 * count + 1) / 2);
    transfer(kDorReadDm, false, address, buffer);
    trace.done();
    return unpackData(buffer, count);
}

std::vector<uint32_t> DorDebug::read_pm(unsigned address, unsigned count) {
    Trace trace("read_pm");
    count &= 0xFFFF;
    std::vector<uint16_t> buffer(2 * count);
    transfer(kDorReadPm, true, address, buffer);
    trace.done();
    return unpackProgram(buffer, count);
}

void DorDebug::write_dm(unsigned address, const std::vector<uint32_t>& words) {
    Trace trace("write_dm");
    std::vector<uint16_t> buffer = packData(words);
    transfer(kDorWriteDm, false, address, buffer);
    trace.done();
}

void DorDebug::write_pm(unsigned address, const std::vector<uint32_t>& words) {
    Trace trace("write_pm");
    std::vector<uint16_t> buffer = packProgram(words);
    transfer(kDorWritePm, true, address, buffer);
    trace.done();
}

std::vector<uint16_t> DorDebug::packData(const std::vector<uint32_t>& words) {
    // Byte b of word i lands at byte 3i+b, with even bytes in the low half. For a first word
    // 0x112233, packed[0] becomes 0x2233 and the low byte of packed[1] becomes 0x11; the next word
    // starts in the high byte of packed[1].
    std::vector<uint16_t> packed((3 * words.size() + 1) / 2);
    for (size_t i = 0; i < words.size(); ++i)
        for (size_t b = 0; b < 3; ++b) {
            const size_t at = 3 * i + b;
            packed[at / 2] |= static_cast<uint16_t>(((words[i] >> (8 * b)) & 0xFF) << (8 * (at % 2)));
        }
    return packed;
}

std::vector<uint32_t> DorDebug::unpackData(const std::vector<uint16_t>& packed, unsigned count) {
    std::vector<uint32_t> words(count);
    auto byteAt = [&](size_t at) -> uint32_t {
        // Bytes past the end of the buffer read as 0.
        return at / 2 < packed.size() ? (packed[at / 2] >> (8 * (at % 2))) & 0xFF : 0;
    };
    for (size_t i = 0; i < count; ++i)
        words[i] = byteAt(3 * i) | (byteAt(3 * i + 1) << 8) | (byteAt(3 * i + 2) << 16);
    return words;
}

std::vector<uint16_t> DorDebug::packProgram(const std::vector<uint32_t>& words) {
    std::vector<uint16_t> packed(2 * words.size());
    for (size_t i = 0; i < words.size(); ++i) {
        // Low half first, then the high half.
        packed[2 * i] = static_cast<uint16_t>(words[i]);
        packed[2 * i + 1] = static_cast<uint16_t>(words[i] >> 16);
    }
    return packed;
}

std::vector<uint32_t> DorDebug::unpackProgram(const std::vector<uint16_t>& packed, unsigned count) {
    std::vector<uint32_t> words(count);
    // Stops at the end of the buffer; any words left over stay 0.
    for (size_t i = 0; i < count && 2 * i + 1 < packed.size(); ++i)
        words[i] = packed[2 * i] | (uint32_t(packed[2 * i + 1]) << 16);
    return words;
}

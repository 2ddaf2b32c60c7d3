// The DSP debug commands: one method per command, each one DORDEBUG unit
// sent through the debug transport and its answer decoded.  Memory
// transfers go in chunks of at most 36 data-memory or 28 program-memory
// words.  With DORDEBUG_TRACE set when one is made, every command writes
// "DorDebug::<name>" and "DorDebug::<name> done" lines to standard error.
#pragma once

#include "dorvak/plugin/vxcmd/vxcmdtransport.h"

#include <cstdint>
#include <vector>

class DorDebug {
public:
    // Asks for the DSP's version and starts the debug session.
    explicit DorDebug(DebugTransport& transport);
    // Ends the debug session; never throws.
    ~DorDebug();
    DorDebug(const DorDebug&) = delete;
    DorDebug& operator=(const DorDebug&) = delete;

    uint16_t version() const { return version_; }
    // Registers in a context: 37 for DSP version 99, 39 otherwise.
    unsigned registerCount() const { return version_ == 99 ? 37 : 39; }

    void reset();
    void run();
    void wakeup();
    void interrupt();
    void clear_breakpoint();
    void clear_data_breakpoint();
    uint16_t get_state();
    std::vector<uint32_t> step();
    std::vector<uint32_t> get_context();
    std::vector<uint32_t> stop();
    void write_register(unsigned index, uint32_t value);
    // mode 0: break on reads, 1: on reads and writes, 2: on writes.
    void set_data_breakpoint(unsigned address, int mode);
    void set_numbered_breakpoint(unsigned address, unsigned number);
    void clear_numbered_breakpoint(unsigned number);
    void set_breakpoint(unsigned address);
    std::vector<uint32_t> read_dm(unsigned address, unsigned count);
    std::vector<uint32_t> read_pm(unsigned address, unsigned count);
    void write_dm(unsigned address, const std::vector<uint32_t>& words);
    void write_pm(unsigned address, const std::vector<uint32_t>& words);

    // The packing of memory words into 16-bit words.
    static std::vector<uint16_t> packData(const std::vector<uint32_t>& words);
    static std::vector<uint32_t> unpackData(const std::vector<uint16_t>& packed, unsigned count);
    static std::vector<uint16_t> packProgram(const std::vector<uint32_t>& words);
    static std::vector<uint32_t> unpackProgram(const std::vector<uint16_t>& packed, unsigned count);

private:
    // A simple unit, with its first value when `first` is 0 or more; answers
    // the first value the DSP sent back.
    uint16_t simple(uint16_t command, const char* name, int first = -1);
    std::vector<uint32_t> context(uint16_t command, const char* name);
    void transfer(uint16_t command, bool programMemory, unsigned address, std::vector<uint16_t>& buffer);

    DebugTransport transport_;
    uint16_t version_ = 0;
};

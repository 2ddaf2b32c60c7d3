#pragma once
// The Vek core that the simulator plug-ins run: it loads the code and
// constant tables vekasmzyk writes and executes them instruction by
// instruction.  The meanings it gives the instructions, and what ends a
// program, are listed in outside/veksim/README.md.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "veksim/vekdecode.h"

namespace veksim {

enum class RunState { Running, Stopped, Finished, Sleeping, Panicked };

// How PRINT shows what it prints (vekrun's print action).
enum class PrintMode { Ascii, Hex, Exception };

class VekMachine {
public:
    static constexpr uint32_t kSpaceWords = 0x10000;  // each space holds 64K words
    static constexpr int kCodeSpace = 0;
    static constexpr int kDataSpace = 1;

    explicit VekMachine(std::string variant);  // "vek1".."vek6", "vek2b"
    ~VekMachine();
    VekMachine(const VekMachine&) = delete;
    VekMachine& operator=(const VekMachine&) = delete;

    static bool isKnownVariant(const std::string& variant);
    const std::string& variant() const;

    // Loads vekasmzyk's code table (.vpv) and, when constPath is not empty,
    // its constant table (.vdv).  Code space holds only the loaded words,
    // data space the constant table at its ROM start address and zeros
    // elsewhere.  On failure the machine is left as it was.  Success resets.
    bool load(const std::string& codePath, const std::string& constPath, std::string& error);
    // Registers and flags cleared, pc at the program's start (its lowest
    // code address), state Stopped.  Memory is kept: what a host wrote
    // after loading stays for the run.
    void reset();
    // Executes at most maxSteps instructions.  From Stopped, Sleeping or
    // Running the machine runs (a sleeping one is woken); a Finished or
    // Panicked machine stays so until reset.  Running is answered when the
    // steps ran out with the program still going.
    RunState run(uint64_t maxSteps);
    // A host's stop: a running or sleeping program becomes Stopped.
    void stop();
    RunState state() const;
    uint32_t pc() const;
    uint32_t startAddress() const;
    uint16_t readWord(int space, uint32_t address) const;  // space 0 code, 1 data
    void writeWord(int space, uint32_t address, uint16_t value);
    std::function<void(const std::string&)> onPrint;  // text written by PRINT
    std::string faultText() const;  // why the program panicked

    void setPrintMode(PrintMode mode);
    uint16_t registerValue(Register r) const;
    void setRegister(Register r, uint16_t value);
    bool isCodeLoaded(uint32_t address) const;
    // The instruction at a code address, as the machine would execute it.
    DecodedInstruction decode(uint32_t address) const;
    uint64_t stepsExecuted() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace veksim

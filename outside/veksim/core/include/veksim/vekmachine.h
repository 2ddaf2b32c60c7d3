#pragma once
// The Vek core that the simulator plug-ins run: it loads the code and
// constant tables vekasmzyk writes and executes them word by word.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace veksim {

enum class RunState { Running, Stopped, Finished, Sleeping, Panicked };

class VekMachine {
public:
    explicit VekMachine(std::string variant);  // "vek1".."vek6", "vek2b"
    ~VekMachine();
    VekMachine(const VekMachine&) = delete;
    VekMachine& operator=(const VekMachine&) = delete;

    // Loads vekasmzyk's code table (.vpv) and, when constPath is not empty,
    // its constant table (.vdv).
    bool load(const std::string& codePath, const std::string& constPath, std::string& error);
    void reset();                   // registers cleared, pc at the program's start
    RunState run(uint64_t maxSteps);  // executes at most maxSteps instructions
    RunState state() const;
    uint32_t pc() const;
    uint16_t readWord(int space, uint32_t address) const;  // space 0 code, 1 data
    void writeWord(int space, uint32_t address, uint16_t value);
    std::function<void(const std::string&)> onPrint;  // text written by PRINT
    std::string faultText() const;                     // why the program panicked

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace veksim

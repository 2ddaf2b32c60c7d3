#include "veksim/vekmachine.h"

namespace veksim {

struct VekMachine::Impl {
    std::string variant;
    RunState state = RunState::Stopped;
    uint32_t pc = 0;
    std::string fault;
};

VekMachine::VekMachine(std::string variant) : d_(std::make_unique<Impl>()) { d_->variant = std::move(variant); }
VekMachine::~VekMachine() = default;

bool VekMachine::load(const std::string&, const std::string&, std::string& error)
{
    error = "not implemented";
    return false;
}

void VekMachine::reset() { d_->pc = 0; d_->state = RunState::Stopped; }
RunState VekMachine::run(uint64_t) { return d_->state; }
RunState VekMachine::state() const { return d_->state; }
uint32_t VekMachine::pc() const { return d_->pc; }
uint16_t VekMachine::readWord(int, uint32_t) const { return 0; }
void VekMachine::writeWord(int, uint32_t, uint16_t) {}
std::string VekMachine::faultText() const { return d_->fault; }

}  // namespace veksim

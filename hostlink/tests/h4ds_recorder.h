// An H4DS engine's callbacks that keep what they are told, for tests to read.
#pragma once

#include "hostlink/h4ds.h"

#include <cstdint>
#include <vector>

struct H4DSRecorder : hostlink::H4DSEngine::CallBackInterface {
    std::vector<bool> sends;
    std::vector<hostlink::PDU> units;
    std::vector<uint32_t> reports;
    void sent(bool written) override { sends.push_back(written); }
    void received(const hostlink::PDU& unit) override { units.push_back(unit); }
    void report(uint32_t code) override { reports.push_back(code); }
};

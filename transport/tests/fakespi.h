// Access to a fake SPI plug-in's controls, and a fixture that opens tovelink
// on it.
#pragma once

#include "tovelink/tovelink.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <string>

namespace faketest {

inline std::string pluginPath(const std::string& variant = "fakespi") {
    return std::string(FAKE_SPI_DIR) + "/" + variant + ".so";
}

// The controls of one fake variant (the same loaded library tovelink binds).
class FakeSpi {
public:
    explicit FakeSpi(const std::string& variant = "fakespi") {
        handle_ = dlopen(pluginPath(variant).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_)
            ADD_FAILURE() << dlerror();
    }
    ~FakeSpi() {
        if (handle_)
            dlclose(handle_);
    }
    template <typename F>
    F fn(const char* name) const {
        return reinterpret_cast<F>(dlsym(handle_, name));
    }
    void reset() { fn<void (*)()>("fake_reset")(); }
    unsigned short* memory() { return fn<unsigned short* (*)()>("fake_memory")(); }
    std::string log() { return fn<const char* (*)()>("fake_log")(); }
    void clearLog() { fn<void (*)()>("fake_clear_log")(); }
    int calls() { return fn<int (*)()>("fake_calls")(); }
    int initCount() { return fn<int (*)()>("fake_init_count")(); }
    void failSequences(int count, int code, int address = 0) {
        fn<void (*)(int, int, int)>("fake_fail_sequences")(count, code, address);
    }
    void failReads(bool fail) { fn<void (*)(int)>("fake_fail_reads")(fail); }
    void failAt(int address) { fn<void (*)(int)>("fake_fail_at")(address); }
    // After a write the register reads 1 `reads` times, then 0; each read
    // takes `microseconds`.
    void resetRegister(int address, int reads, int microseconds) {
        fn<void (*)(int, int, int)>("fake_reset_register")(address, reads, microseconds);
    }
    void corruptReads(int count) { fn<void (*)(int)>("fake_corrupt_reads")(count); }
    void setRunState(int state) { fn<void (*)(int)>("fake_set_run_state")(state); }
    void setAnswer(const char* name, const char* value) {
        fn<void (*)(const char*, const char*)>("fake_set_answer")(name, value);
    }
    void refuseVariable(int refuse) { fn<void (*)(int)>("fake_refuse_variable")(refuse); }
    std::string variable(const char* name) { return fn<const char* (*)(const char*)>("fake_variable")(name); }
    void setVariable(const char* name, const char* value) {
        fn<void (*)(const char*, const char*)>("fake_set_variable")(name, value);
    }
    void trace(const char* text) { fn<void (*)(const char*)>("fake_trace")(text); }

private:
    void* handle_ = nullptr;
};

// A lock name of this process, so that test processes running side by side
// never contend.
inline std::string processLockName() { return "tovtest_" + std::to_string(getpid()); }

// Opens tovelink on the fake plug-in; chip memory and the log start empty.
class FakeTransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake.reset();
        fake.setAnswer("MUTEXNAME", processLockName().c_str());
        prepareChip();
        ASSERT_EQ(1, tovel_open(("SPITRANS=" + pluginPath() + " " + extraOptions()).c_str(), -1, -1));
        tovel_clear_last_error();
        fake.clearLog();
    }
    void TearDown() override { tovel_close(); }
    // Lets a fixture set chip registers before the open's detection.
    virtual void prepareChip() {}
    virtual std::string extraOptions() { return ""; }

    FakeSpi fake;
};

inline int lastError(std::string* text = nullptr, unsigned short* address = nullptr) {
    const char* t = nullptr;
    unsigned short a = 0;
    const int code = tovel_get_last_error(&a, &t);
    if (text)
        *text = t ? t : "";
    if (address)
        *address = a;
    return code;
}

}  // namespace faketest

// Loads a simlace build and calls its exports.
#pragma once

#include "tovelink/spifns.h"

#include "platform/dynlib.h"
#include "testsupport/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace simlacetest {

// Wraps one loaded plug-in. Each helper looks up its export by name on every call and calls it
// straight away, so every helper except get and has needs the library to have loaded.
struct Plugin {
    std::unique_ptr<platform::DynamicLibrary> library;

    // The product's simlace is staged; its test variants sit in the folder
    // of test plug-ins.
    explicit Plugin(const std::string& file = "simlace.so",
                    const std::filesystem::path& folder = testsupport::stageDir() / "bin") {
        std::string error;
        // The loader writes its reason into error. EXPECT rather than ASSERT lets construction
        // finish with a null library, which fixtures then check before use.
        library = platform::DynamicLibrary::load(file, folder, &error);
        EXPECT_TRUE(library) << error;
    }
    template <typename F>
    F get(const char* name) const {
        return library ? library->function<F>(name) : nullptr;
    }
    bool has(const char* name) const { return library && library->symbol(name); }

    int init() const { return get<spifns_init_t>("spifns_init")(); }
    void close() const { get<spifns_close_t>("spifns_close")(); }
    // items is taken by value, so it and the buffers its items point into stay valid until the
    // plug-in returns. The count is passed as an int.
    int sequence(std::vector<TovelSequenceItem> items) const {
        return get<spifns_sequence_t>("spifns_sequence")(items.data(), static_cast<int>(items.size()));
    }
    int set(const char* name, const char* value) const {
        // One SETVAR item with address and count zero. The const is cast away only because the
        // item's data field is not const.
        return sequence({TovelSequenceItem{TOVEL_SEQ_SETVAR, 0, 0, name, const_cast<char*>(value)}});
    }
    // The WRITE item points into this by-value copy for the call, and its size becomes the item's
    // 16-bit count.
    int write(uint16_t address, std::vector<uint16_t> words) const {
        return sequence(
            {TovelSequenceItem{TOVEL_SEQ_WRITE, address, static_cast<uint16_t>(words.size()), nullptr, words.data()}});
    }
    // The buffer starts as count zero words and is returned whatever the result. The return code
    // is stored only when result is given.
    std::vector<uint16_t> read(uint16_t address, uint16_t count, int* result = nullptr) const {
        std::vector<uint16_t> words(count);
        const int rc = sequence({TovelSequenceItem{TOVEL_SEQ_READ, address, count, nullptr, words.data()}});
        if (result)
            *result = rc;
        return words;
    }
    std::string getvar(const char* name) const {
        const char* value = get<spifns_getvar_t>("spifns_getvar")(name);
        // A null value becomes the text "(null)", so it can be told apart from an empty value.
        return value ? value : "(null)";
    }
    const char* command(const char* text) const { return get<spifns_command_t>("spifns_command")(text); }
    // address goes to the plug-in as given, and a null text from the plug-in becomes an empty
    // string.
    int lastError(unsigned short* address = nullptr, std::string* text = nullptr) const {
        const char* t = nullptr;
        const int code = get<spifns_get_last_error_t>("spifns_get_last_error")(address, &t);
        if (text)
            *text = t ? t : "";
        return code;
    }
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // had_ records whether the variable existed, so the destructor can tell unset from
    // set-to-empty. A null value unsets it for the object's life.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            ::setenv(name_.c_str(), old_.c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

}  // namespace simlacetest

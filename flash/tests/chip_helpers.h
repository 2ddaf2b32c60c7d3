// Tests of the flash library on the simulated chip of the test's own
// process (transport DORSIM, SIMCHIP=INPROCESS), in simulated time.
#pragma once

#include "flash/flash.h"
#include "flash/flashimage.h"

#include "platform/clock.h"
#include "tovelink/tovelink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace flashtest {

struct Message {
    flash_error_level_t level;
    flash_error_t code;
    std::string text;
};

class OnSimChip : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SIMCHIP", "INPROCESS", 1);
        flash::SetClock(&clock_);
        ASSERT_EQ(1, tovel_open("SPITRANS=DORSIM", -1, -1));
        flash_.SetCallbackFn(&OnSimChip::collect, this);
    }
    void TearDown() override {
        flash_.SetCallbackFn(nullptr, nullptr);
        tovel_close();
        flash::SetClock(nullptr);
        unsetenv("SIMCHIP");
    }

    void set(const char* name, const std::string& value) { ASSERT_EQ(0, tovel_setvar(name, value.c_str())) << name; }
    std::string get(const char* name) { return tovel_getvar(name); }

    // Starts an operation and waits for its end; the body's result is the
    // last error code and messages.
    bool finish(int started) {
        if (!started)
            return false;
        for (int i = 0; i < 60000 && flash_.IsBusy(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return !flash_.IsBusy();
    }

    std::vector<std::string> texts() {
        std::lock_guard<std::mutex> hold(mutex_);
        std::vector<std::string> all;
        for (const Message& m : messages_)
            all.push_back(m.text);
        return all;
    }
    bool said(const std::string& text) {
        for (const std::string& t : texts())
            if (t == text)
                return true;
        return false;
    }
    int count(const std::string& text) {
        int n = 0;
        for (const std::string& t : texts())
            n += t == text;
        return n;
    }
    std::vector<Message> messages() {
        std::lock_guard<std::mutex> hold(mutex_);
        return messages_;
    }
    void clearMessages() {
        std::lock_guard<std::mutex> hold(mutex_);
        messages_.clear();
    }

    // Words of the selected chip's flash, read through the flash window.
    std::vector<unsigned short> flashWords(uint32_t first, unsigned short count) {
        std::vector<unsigned short> words(count);
        EXPECT_TRUE(flash_.read_mem(GenericPointer(2, first * 2), count, words.data()));
        return words;
    }

    // An image whose sectors in the list hold a pattern.
    static void fill(FlashImage& image, std::initializer_list<int> sectors, uint16_t seed = 1) {
        for (int s : sectors)
            for (int i = 0; i < 4096; ++i)
                image.Write(s * 4096 + i, static_cast<unsigned short>((s * 4096 + i) * 3 + seed));
    }

    platform::TestClock clock_;
    flash flash_;

private:
    static void collect(flash_error_level_t level, flash_error_t code, const char* text, void* user) {
        auto* self = static_cast<OnSimChip*>(user);
        std::lock_guard<std::mutex> hold(self->mutex_);
        self->messages_.push_back({level, code, text});
    }
    std::mutex mutex_;
    std::vector<Message> messages_;
};

}  // namespace flashtest

// The chunked writer: chunks made on several threads come out in order,
// and a chunk that fails on any thread fails the writing instead of the
// program.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "../chunkwriter.h"

namespace dorasm::link {
namespace {

// A sink that keeps everything written to it.
class StringSink final : public TextSink {
public:
    std::string text;
    std::string all() {
        flush();
        return text;
    }

private:
    bool write(std::string_view t) override {
        text.append(t);
        return true;
    }
};

std::string chunkText(size_t chunk) { return "chunk " + std::to_string(chunk) + "\n"; }

TEST(ChunkWriterTest, WritesChunksInOrderWhateverTheThreads) {
    for (size_t count : {0, 1, 2, 7, 300})
        for (unsigned threads : {1u, 2u, 3u, 16u}) {
            StringSink out;
            WriteChunksInOrder(count, threads, out,
                               [] { return [](size_t chunk, TextSink& sink) { sink += chunkText(chunk); }; });
            std::string expected;
            for (size_t chunk = 0; chunk < count; ++chunk)
                expected += chunkText(chunk);
            EXPECT_EQ(out.all(), expected) << count << " chunks on " << threads << " threads";
        }
}

// The writing thread's maker holds its first chunk until a helper has
// started on another, and every helper's maker fails: the failure must
// come out of the writer, not end the program.
TEST(ChunkWriterTest, AHelpersFailureComesOutOfTheWriter) {
    const std::thread::id writer = std::this_thread::get_id();
    std::atomic<bool> helperStarted{false};
    StringSink out;
    auto write = [&] {
        WriteChunksInOrder(40, 4, out, [&] {
            return [&](size_t chunk, TextSink& sink) {
                if (std::this_thread::get_id() != writer) {
                    helperStarted = true;
                    throw std::bad_alloc();
                }
                const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!helperStarted && std::chrono::steady_clock::now() < giveUp)
                    std::this_thread::yield();
                sink += chunkText(chunk);
            };
        });
    };
    EXPECT_THROW(write(), std::bad_alloc);
    EXPECT_TRUE(helperStarted);
}

// Whichever thread makes the failing chunk, the failure comes out.
TEST(ChunkWriterTest, AFailingChunkFailsTheWriting) {
    for (unsigned threads : {1u, 2u, 4u}) {
        StringSink out;
        EXPECT_THROW(WriteChunksInOrder(40, threads, out,
                                        [] {
                                            return [](size_t chunk, TextSink& sink) {
                                                if (chunk == 5)
                                                    throw std::runtime_error("no room");
                                                sink += chunkText(chunk);
                                            };
                                        }),
                     std::runtime_error)
            << threads << " threads";
    }
}

}  // namespace
}  // namespace dorasm::link

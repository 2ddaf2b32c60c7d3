// Sequences: merging, the own-variable split, test values, the trace, and
// the verified accesses with their retries and clock reduction.
#include "fakespi.h"

#include "testsupport/process.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>

using namespace faketest;

namespace {

class SequenceTest : public FakeTransportTest {
protected:
    // The plug-in's sequence lines, without those of the lock.
    std::vector<std::string> sequences() {
        std::vector<std::string> lines;
        std::string log = fake.log();
        size_t start = 0;
        while (start < log.size()) {
            size_t end = log.find('\n', start);
            std::string line = log.substr(start, end - start);
            // rfind from position 0 can only match at the start, so this is a prefix test: "seq
            // R0100:6" is kept, while lines from the lock or from other commands are dropped.
            if (line.rfind("seq", 0) == 0)
                lines.push_back(line);
            start = end + 1;
        }
        return lines;
    }
    int count(const std::string& text) {
        std::string log = fake.log();
        int n = 0;
        // Each search resumes one character past the last hit, so every occurrence counts, and a
        // text absent from the log gives 0.
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }
    // The count of transient failures is process-wide and survives a close,
    // so an earlier test (or round) may have left it part way.  Failing until
    // the clock is slowed brings it back to 0.
    void restartTransientFailureCount() {
        // Code 259 counts as transient. Up to three failing writes reach the next clock reduction
        // from whatever count was left, and the loop stops at the first SPISLOWER so the count is
        // not advanced past its restart.
        fake.failSequences(3, 259);
        for (int i = 0; i < 3 && count("command SPISLOWER") == 0; ++i)
            tovel_write(0x10, 1);
        ASSERT_EQ(1, count("command SPISLOWER"));
        fake.failSequences(0, 0);
        fake.clearLog();
    }
};

struct MergeCase {
    const char* what;
    std::vector<TovelSequenceItem> items;  // data pointers filled by the test
    std::vector<std::string> expected;
};

// The two reads cover 0x100..0x103 and 0x104..0x105 with no gap, so the plug-in sees one six-word
// read. The results are split back 4 and 2: word 0x104 (0xA4) lands in second[0].
TEST_F(SequenceTest, AdjacentReadsTravelAsOneAndScatterBack) {
    for (int i = 0; i < 6; ++i)
        fake.memory()[0x100 + i] = static_cast<unsigned short>(0xA0 + i);
    unsigned short first[4] = {}, second[2] = {};
    TovelSequenceItem items[2];
    tovel_makeread(&items[0], 0x100, 4, first);
    tovel_makeread(&items[1], 0x104, 2, second);
    ASSERT_EQ(0, tovel_sequence(items, 2));
    EXPECT_EQ(std::vector<std::string>{"seq R0100:6"}, sequences());
    EXPECT_EQ(0xA3, first[3]);
    EXPECT_EQ(0xA4, second[0]);
    EXPECT_EQ(0xA5, second[1]);
    // The caller's array is not changed.
    EXPECT_EQ(4, items[0].count);
    EXPECT_EQ(first, items[0].data);
}

// Items merge only when they are of one kind and end-to-start contiguous. A set of SPIMUL travels
// inside the sequence yet keeps the reads around it apart, while the SPIDEBUG variables are not
// sent and cut the sequence in two.
TEST_F(SequenceTest, MergingTable) {
    unsigned short a[4] = {1, 2, 3, 4}, b[2] = {5, 6}, c[1] = {7};
    struct Case {
        const char* what;
        std::vector<TovelSequenceItem> items;
        std::vector<std::string> expected;
    };
    // Each braced item is copied out of these scratch items as the table is built, so the same r1,
    // w1 or s1 can serve several rows.
    TovelSequenceItem r1, r2, w1, w2, s1;
    // In the gap row, 0x100 + 4 is 0x104 but the next read starts at 0x105, so the two reads stay
    // separate.
    std::vector<Case> cases = {
        {"gap of one word",
         {*tovel_makeread(&r1, 0x100, 4, a), *tovel_makeread(&r2, 0x105, 1, c)},
         {"seq R0100:4 R0105:1"}},
        {"read then contiguous write",
         {*tovel_makeread(&r1, 0x100, 4, a), *tovel_makewrite(&w1, 0x104, 2, b)},
         {"seq R0100:4 W0104:2"}},
        {"contiguous writes",
         {*tovel_makewrite(&w1, 0x200, 4, a), *tovel_makewrite(&w2, 0x204, 2, b)},
         {"seq W0200:6"}},
        {"set-variable between reads",
         {*tovel_makeread(&r1, 0x100, 4, a), *tovel_makesetvar(&s1, "SPIMUL", "3"), *tovel_makeread(&r2, 0x104, 2, b)},
         {"seq R0100:4 SSPIMUL=3 R0104:2"}},
        {"own variable cuts the sequence",
         {*tovel_makeread(&r1, 0x100, 4, a), *tovel_makesetvar(&s1, "SPIDEBUG", "OFF"),
          *tovel_makeread(&r2, 0x104, 2, b)},
         {"seq R0100:4", "seq R0104:2"}},
        {"own variable alone runs nothing", {*tovel_makesetvar(&s1, "SPIDEBUG_READS", "ON")}, {}},
    };
    for (auto& c : cases) {
        fake.clearLog();
        EXPECT_EQ(0, tovel_sequence(c.items.data(), static_cast<int>(c.items.size()))) << c.what;
        EXPECT_EQ(c.expected, sequences()) << c.what;
    }
    // Merged writes carried the data of both items in order.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(a[i], fake.memory()[0x200 + i]);
    // b went to 0x204..0x205, so 0x205 holds b[1], which is 6.
    EXPECT_EQ(6, fake.memory()[0x205]);
}

TEST_F(SequenceTest, SetVariableValuesFromEnvironmentAndDefaults) {
    setenv("SPISHIFTPERIOD", "9", 1);
    TovelSequenceItem items[3];
    tovel_makesetvar(&items[0], "SPISHIFTPERIOD", "env");
    tovel_makesetvar(&items[1], "SPICLOCK", nullptr);
    tovel_makesetvar(&items[2], "SPIMUL", "ENV");  // unset: the row's default
    // Unsetting SPIMUL before the run leaves it without an environment value, so the row's
    // default, 0, is expected. Lower-case "env" and upper-case "ENV" are both taken as the
    // request.
    unsetenv("SPIMUL");
    EXPECT_EQ(0, tovel_sequence(items, 3));
    unsetenv("SPISHIFTPERIOD");
    EXPECT_EQ(std::vector<std::string>{"seq SSPISHIFTPERIOD=9 SSPICLOCK=1000 SSPIMUL=0"}, sequences());
}

TEST_F(SequenceTest, FixedTestValueReplacesTheWordAlsoOnFailure) {
    ASSERT_EQ(0, tovel_setvar("SPITEST_FIXVAL_ADDR", "0x10"));
    ASSERT_EQ(0, tovel_setvar("SPITEST_FIXVAL_DATA", "0xBEEF"));
    unsigned short words[4] = {};
    // The block from 0x0E spans 0x0E..0x11, so words[2] is address 0x10 and takes 0xBEEF, while
    // words[1] (0x0F) keeps the fake memory's 0.
    EXPECT_EQ(0, tovel_read_block(0x0E, 4, words));
    EXPECT_EQ(0xBEEF, words[2]);
    EXPECT_EQ(0, words[1]);
    // The next sequence fails with code 99, so tovel_read gives 1, yet the word at 0x10 is still
    // replaced.
    fake.failSequences(1, 99);
    unsigned short one = 0;
    EXPECT_EQ(1, tovel_read(0x10, &one));
    EXPECT_EQ(0xBEEF, one);
    // Reads that miss the address are left alone.
    EXPECT_EQ(0, tovel_read(0x11, &one));
    EXPECT_EQ(0, one);
}

TEST_F(SequenceTest, ThirdTransientFailureSlowsTheClockOnce) {
    ASSERT_NO_FATAL_FAILURE(restartTransientFailureCount());
    // Six failures of 259 in a row: only the third brings a SPISLOWER, and the fourth and fifth do
    // not repeat it.
    fake.failSequences(6, 259);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(1, tovel_write(0x10, 1));
    EXPECT_EQ(0, count("command SPISLOWER"));
    EXPECT_EQ(1, tovel_write(0x10, 1));
    EXPECT_EQ(1, count("command SPISLOWER"));
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(1, tovel_write(0x10, 1));
    EXPECT_EQ(1, count("command SPISLOWER"));
    // A failure of another code does not count.
    fake.failSequences(1, 300);
    // After the reduction, two more 259 failures left the count at 2, so a counted failure here
    // would have slowed the clock again; code 300 does not.
    EXPECT_EQ(1, tovel_write(0x10, 1));
    EXPECT_EQ(1, count("command SPISLOWER"));
}

TEST_F(SequenceTest, VerifiedReadThatDiffersOnceSucceedsAndKeepsTheAddress) {
    fake.memory()[0x40] = 0x1111;
    fake.memory()[0x41] = 0x2222;
    fake.corruptReads(1);
    unsigned short words[2] = {};
    EXPECT_EQ(0, tovel_read_block_verify(0x40, 2, words));
    EXPECT_EQ(0x1111, words[0]);
    unsigned short address = 0;
    // Although the read succeeded, the last-error address is the block's start, 0x40.
    lastError(nullptr, &address);
    EXPECT_EQ(0x40, address);
    // First round two reads, the next one read.
    // The first round's first read differed: the second round compares
    // against it and differs again, the third agrees.
    EXPECT_EQ((std::vector<std::string>{"seq R0040:2 R0040:2", "seq R0040:2", "seq R0040:2"}), sequences());
}

TEST_F(SequenceTest, VerifiedReadGivesUpAfterSevenFailuresWhenSlow) {
    // The slow clock is set first and the log is cleared afterwards, so any line this set wrote
    // stays out of the count of seven sequences.
    ASSERT_EQ(0, tovel_setvar("SPICLOCK", "20"));
    fake.clearLog();
    fake.corruptReads(1000);
    unsigned short word = 0;
    EXPECT_EQ(1, tovel_read_verify(0x40, &word));
    std::string text;
    EXPECT_EQ(8, lastError(&text));
    EXPECT_EQ("Verified read failed", text);
    EXPECT_EQ(7, static_cast<int>(sequences().size()));
}

TEST_F(SequenceTest, VerifiedReadTransientFailuresRetryAndClockDown) {
    // There are three failures of 517, then success: 517 is retried like 259, and the third
    // failure brings one clock reduction.
    fake.failSequences(3, 517);
    unsigned short word = 0;
    fake.memory()[0x50] = 5;
    EXPECT_EQ(0, tovel_read_verify(0x50, &word));
    EXPECT_EQ(5, word);
    EXPECT_EQ(1, count("command SPISLOWER"));
    // Any other error ends at once.
    fake.failSequences(1, 300);
    // Code 300 is not retried: the verified read returns after the single failure and leaves 300
    // as the last error.
    EXPECT_EQ(1, tovel_read_verify(0x50, &word));
    EXPECT_EQ(300, lastError());
}

TEST_F(SequenceTest, VerifiedWriteAtSlowClockFailsAtFirstMismatch) {
    // At SPICLOCK 20 a single corrupted read-back fails the verified write with error 9, whose
    // address is the block's start, 0x60.
    ASSERT_EQ(0, tovel_setvar("SPICLOCK", "20"));
    fake.corruptReads(1);
    const unsigned short words[3] = {1, 2, 3};
    EXPECT_EQ(1, tovel_write_block_verify(0x60, 3, words));
    std::string text;
    unsigned short address = 0;
    EXPECT_EQ(9, lastError(&text, &address));
    EXPECT_EQ("Verified write failed", text);
    EXPECT_EQ(0x60, address);
}

TEST_F(SequenceTest, VerifiedWriteAtFastClockSlowsAtTheEighthMismatch) {
    // At SPICLOCK 1000 the mismatches are retried: eight failing rounds plus one that verifies
    // make nine sequences, with one SPISLOWER among them.
    ASSERT_EQ(0, tovel_setvar("SPICLOCK", "1000"));
    fake.clearLog();
    fake.corruptReads(8);
    EXPECT_EQ(0, tovel_write_verify(0x60, 0x77));
    EXPECT_EQ(1, count("command SPISLOWER"));
    EXPECT_EQ(9, static_cast<int>(sequences().size()));
    EXPECT_EQ(0x77, fake.memory()[0x60]);
}

// The fake's clock stays at 1000 whatever "SPISLOWER" asks: a word that
// never verifies, or transfers that always fail transiently, end in a
// verify failure after many rounds instead of holding the caller for ever.
TEST_F(SequenceTest, VerifiedAccessesGiveUpWhenTheClockNeverSlows) {
    ASSERT_EQ(0, tovel_setvar("SPICLOCK", "1000"));
    struct Case {
        const char* what;
        bool transient;
        bool write;
        int error;
    };
    const Case cases[] = {
        {"read that never agrees", false, false, 8},
        {"write that never reads back", false, true, 9},
        {"read that always fails with 259", true, false, 8},
        {"write that always fails with 259", true, true, 9},
    };
    for (const Case& c : cases) {
        // Resetting the fake between rows empties its state, so the lock name tovelink asks for
        // and the 1000 clock are given again before each access.
        fake.reset();
        fake.setAnswer("MUTEXNAME", processLockName().c_str());
        fake.setVariable("SPICLOCK", "1000");
        fake.clearLog();
        if (c.transient)
            fake.failSequences(1000000, 259);
        else
            fake.corruptReads(1000000);
        unsigned short word = 0x77;
        const int result = c.write ? tovel_write_verify(0x60, word) : tovel_read_verify(0x60, &word);
        EXPECT_EQ(1, result) << c.what;
        EXPECT_EQ(c.error, lastError()) << c.what;
        // More than one SPISLOWER shows the reduction was asked for repeatedly, with the clock
        // staying at 1000 each time.
        EXPECT_LT(1, count("command SPISLOWER")) << c.what;
    }
}

TEST_F(SequenceTest, ShiftPeriodModeOneGivesUpAndIgnoresSlower) {
    // Mode 1 makes a verified write fail with 9 at its first mismatch, and a SPISLOWER command
    // then gives an empty reply without reaching the plug-in.
    ASSERT_EQ(0, tovel_setvar("SPISHIFTPERIODMODE", "1"));
    fake.corruptReads(1);
    EXPECT_EQ(1, tovel_write_verify(0x60, 0x77));
    EXPECT_EQ(9, lastError());
    EXPECT_EQ("", std::string(tovel_command("SPISLOWER")));
    EXPECT_EQ(0, count("command SPISLOWER"));
}

TEST_F(SequenceTest, TraceLinesGoToTheTraceFile) {
    testsupport::TempDir dir;
    const std::string file = (dir / "trace.txt").string();
    // Trace lines go to this file from here until STOP ends the trace.
    ASSERT_EQ(0, tovel_setvar("SPIDEBUG_FILE", file.c_str()));
    ASSERT_EQ(0, tovel_setvar("SPIDEBUG", "on"));
    fake.memory()[0x100] = 0x12;
    fake.memory()[0x101] = 0xABCD;
    unsigned short words[2];
    tovel_read_block(0x100, 2, words);
    const unsigned short out[1] = {7};
    tovel_write_block(0x2000, 1, out);
    fake.failSequences(1, 300);
    // The injected code 300 fails this read, which the trace records as "Failed" in place of the
    // words.
    tovel_read(0x5, nullptr);
    // Wire text from the plug-in is dropped while SPIDEBUG_WIRE is off and written as given once
    // it is on.
    fake.trace("wire text not traced\n");
    ASSERT_EQ(0, tovel_setvar("SPIDEBUG_WIRE", "TRUE"));
    fake.trace("wire text\n");
    ASSERT_EQ(0, tovel_setvar("SPIDEBUG_WRITES", "OFF"));
    tovel_write_block(0x2000, 1, out);
    ASSERT_EQ(0, tovel_setvar("SPIDEBUG_FILE", "STOP"));
    const std::string trace = testsupport::readFile(file);
    // Each access line is a bracketed ten-digit stamp, the kind, the address in four hex digits, a
    // dash, then each word in four lower-case hex digits. The second write is absent because
    // SPIDEBUG_WRITES was off.
    const std::regex expected(
        "\\[\\d{10}\\] read 0100 - 0012 abcd\n"
        "\\[\\d{10}\\] write 2000 - 0007\n"
        "\\[\\d{10}\\] read 0005 - Failed\n"
        "wire text\n");
    EXPECT_TRUE(std::regex_match(trace, expected)) << trace;
}

TEST_F(SequenceTest, TraceFileThatCannotOpenFailsTheSet) {
    EXPECT_EQ(1, tovel_setvar("SPIDEBUG_FILE", "/nonexistent-folder/x/trace.txt"));
}

TEST_F(SequenceTest, ATraceBegunAgainReusesItsOwnFileOnly) {
    testsupport::TempDir dir;
    const std::string file = (dir / "trace.txt").string();
    ASSERT_EQ(0, tovel_setvar("SPIDEBUG_FILE", file.c_str()));
    ASSERT_EQ(0, tovel_setvar("SPIDEBUG_WIRE", "ON"));
    fake.trace("first\n");
    // The same name again begins the trace anew in the file tovelink made.
    ASSERT_EQ(0, tovel_setvar("SPIDEBUG_FILE", file.c_str()));
    fake.trace("second\n");
    ASSERT_EQ(0, tovel_setvar("SPIDEBUG_FILE", "STOP"));
    EXPECT_EQ("second\n", testsupport::readFile(file));
    // A file put in its place since is someone else's.
    const std::string moved = (dir / "moved.txt").string();
    // Renaming and copying back keeps the path and the contents but makes a new file, so the
    // refusal below cannot rest on the name or the text alone.
    std::filesystem::rename(file, moved);
    std::filesystem::copy_file(moved, file);
    EXPECT_EQ(1, tovel_setvar("SPIDEBUG_FILE", file.c_str()));
    EXPECT_EQ("second\n", testsupport::readFile(file));
}

TEST(SequenceClosed, EverythingFailsWithNoDevice) {
    tovel_close();
    unsigned short word = 0;
    TovelSequenceItem item;
    const std::vector<std::function<int()>> calls = {
        [&] { return tovel_read(0, &word); },
        [&] { return tovel_write(0, 1); },
        [&] { return tovel_read_block(0, 1, &word); },
        [&] { return tovel_write_block(0, 1, &word); },
        [&] { return tovel_read_verify(0, &word); },
        [&] { return tovel_write_verify(0, 1); },
        [&] { return tovel_read_block_verify(0, 1, &word); },
        [&] { return tovel_write_block_verify(0, 1, &word); },
        [&] { return tovel_sequence(tovel_makeread(&item, 0, 1, &word), 1); },
        [&] { return tovel_setvar("SPIDEBUG", "ON"); },
        [&] { return tovel_readgp(GenericPointer(4, 0), &word); },
        [&] { return tovel_vek_go(); },
        [&] { return tovel_vxcmd_cmd(&word, 1, 0); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        // Clearing first makes the error 4 checked below come from this call alone; the index i
        // names the call that failed.
        tovel_clear_last_error();
        EXPECT_EQ(1, calls[i]()) << i;
        EXPECT_EQ(4, lastError()) << i;
    }
}

}  // namespace

// The viewer's decoding: debug text into lines, VM messages into what they
// show, typed VM messages into words, and the answer history.
#include "lurkview/answerhistory.h"
#include "lurkview/debuglines.h"
#include "lurkview/vmdecode.h"
#include "lurkview/vmmessage.h"

#include "prompter/guitestenvironment.h"

#include <QCoreApplication>
#include <QSettings>
#include <gtest/gtest.h>

namespace {

using namespace lurkview;

// Feeds each chunk to the same DebugLines under its key, in order, and returns every finished line
// they produce.
std::vector<std::string> linesOf(std::initializer_list<std::pair<int32_t, std::string>> chunks, DebugLines& lines) {
    std::vector<std::string> out;
    for (const auto& [key, bytes] : chunks)
        lines.add(key, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
    return out;
}

// Each case starts with an empty DebugLines. Backslashes are doubled, and CR, tab and bytes from
// 0x7F up are written as \0x with two hex digits. A LF or a NUL ends a line with CR LF, and text
// without an end stays pending.
TEST(DebugLinesTest, EscapesAndLineEnds) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
        std::string pending;
    } cases[] = {
        {std::string("AB\\C\r\n", 6), {"AB\\\\C\\0x0d\r\n"}, ""},
        {"no end yet", {}, "no end yet"},
        {std::string("a\0b\n\n", 5), {"a\r\n", "b\r\n", "\r\n"}, ""},
        {"\x7f\x80\xff\t~ \n", {"\\0x7f\\0x80\\0xff\\0x09~ \r\n"}, ""},
        // Endless text without a line end waits no longer than one line.
        {std::string(70000, 'a'),
         {std::string(DebugLines::kLongestLine, 'a') + "\r\n"},
         std::string(70000 - DebugLines::kLongestLine, 'a')},
    };
    for (const Case& c : cases) {
        DebugLines lines;
        // Only the first 40 bytes are printed on failure, which keeps the 70000-byte case
        // readable.
        EXPECT_EQ(linesOf({{DebugLines::kDebugKey, c.bytes}}, lines), c.lines) << c.bytes.substr(0, 40);
        EXPECT_EQ(lines.pending(DebugLines::kDebugKey), c.pending);
    }
}

// Each key keeps its own pending text, and lines come out in the order they are finished: key 10
// first, then 9, then -1.
TEST(DebugLinesTest, StreamsKeepTheirOwnLines) {
    DebugLines lines;
    const auto out = linesOf({{9, "h"}, {10, "x"}, {9, "i"}, {-1, "dbg"}, {10, "y\n"}, {9, "\n"}, {-1, "\n"}}, lines);
    EXPECT_EQ(out, (std::vector<std::string>{"xy\r\n", "hi\r\n", "dbg\r\n"}));
}

// Lays each word out as two bytes, low byte first, as a unit's payload.
std::vector<uint8_t> bytesOf(std::initializer_list<uint16_t> words) {
    std::vector<uint8_t> bytes;
    for (uint16_t w : words) {
        bytes.push_back(static_cast<uint8_t>(w));
        bytes.push_back(static_cast<uint8_t>(w >> 8));
    }
    return bytes;
}

// Word 0 is the length in words and word 1 the message id. The cases cover byte streams with one
// and two bytes in the last word, an empty stream, and a length beyond the data, whose missing
// words read 0. An empty unit, a zero length, and ids 200 and 800 show nothing.
TEST(VmDecodeTest, WhatEachMessageShows) {
    struct Case {
        std::vector<uint8_t> bytes;
        VmShown::Kind kind;
        std::string line;
    } cases[] = {
        {bytesOf({3, 5, 18}), VmShown::Line, "Words: 0x0003 0x0005 0x0012 "},
        {bytesOf({4, 0x107, 0x4241, 0x43}), VmShown::Line, "Bytes 0x07:0x41 0x42 0x43 "},
        {bytesOf({4, 0x207, 0x4241, 0x4443}), VmShown::Line, "Bytes 0x07:0x41 0x42 0x43 0x44 "},
        {bytesOf({2, 0x2FF}), VmShown::Line, "Bytes 0xFF:"},
        {bytesOf({4, 5}), VmShown::Line, "Words: 0x0004 0x0005 0x0000 0x0000 "},  // words beyond the unit read 0
        {{}, VmShown::Nothing, ""},
        {bytesOf({0, 5, 1}), VmShown::Nothing, ""},
        {bytesOf({3, 200, 1}), VmShown::Nothing, ""},
        {bytesOf({3, 800, 1}), VmShown::Nothing, ""},
    };
    for (const Case& c : cases) {
        const VmShown shown = decodeVmUnit(hostlink::PDU(13, c.bytes.data(), static_cast<uint32_t>(c.bytes.size())));
        EXPECT_EQ(shown.kind, c.kind) << c.line;
        EXPECT_EQ(shown.line, c.line);
    }
    // In a character message the key is word 2 and the character is the low byte of word 3.
    const auto character = bytesOf({4, 128, 0xFFF9, 0x1268});
    const VmShown shown = decodeVmUnit(hostlink::PDU(13, character.data(), static_cast<uint32_t>(character.size())));
    EXPECT_EQ(shown.kind, VmShown::Character);
    EXPECT_EQ(shown.key, 0xFFF9);  // the key is unsigned
    EXPECT_EQ(shown.character, 0x68);
}

// Numbers follow wcstoul's forms: 0x for hex, a leading 0 for octal, -1 as 0xFFFF and an overflow
// as 0xFFFF. Parsing stops at the first item that is neither a number nor a closed quoted string,
// so "12abc" keeps 12 and an unclosed quote is dropped. Without a first number the message is only
// its length word.
TEST(VmMessageTest, ParsesWhatTheUserTypes) {
    struct Case {
        std::wstring text;
        bool bytes;
        std::vector<uint16_t> words;
    } cases[] = {
        {L"5 1 2", false, {4, 5, 1, 2}},
        {L"", false, {1}},
        {L"", true, {1}},
        {L"abc", true, {1}},
        {L"7 \"abc\" 9", false, {5, 7, 0x6261, 0x63, 9}},
        {L"3 1 2 3", true, {4, 0x103, 0x201, 3}},
        {L"3 \"ab\"", true, {3, 0x203, 0x6261}},
        {L"3", true, {2, 0x203}},
        {L"1 0x1F 017 -1", false, {5, 1, 31, 15, 0xFFFF}},
        {L"1 0x1234", true, {3, 0x101, 0x34}},
        {L"1 99999999999", false, {3, 1, 0xFFFF}},
        {L"12abc", false, {2, 12}},
        {L"4 \"ab", false, {2, 4}},
        {L"4 \"\" 5", false, {3, 4, 5}},
        {L"2 1 x 3", true, {3, 0x102, 1}},  // a stop still closes the stream
    };
    for (const Case& c : cases) {
        VmMessageBuilder builder;
        if (c.bytes)
            parseByteStream(c.text, builder);
        else
            parseWordMessage(c.text, builder);
        // The wide text is narrowed character by character, and only for the failure message.
        EXPECT_EQ(builder.finish(), c.words) << std::string(c.text.begin(), c.text.end());
    }
    EXPECT_EQ(wordsText({4, 5, 1, 2}), "0x0004 0x0005 0x0001 0x0002 ");
}

// 254 characters between the quotes are accepted, 255 are rejected.
TEST(VmMessageTest, QuotedStringsAreAtMost254Characters) {
    size_t position = 0;
    std::wstring value;
    const std::wstring ok = L"\"" + std::wstring(254, L'a') + L"\"";
    EXPECT_TRUE(parseQuotedString(ok, position, value));
    EXPECT_EQ(value.size(), 254u);
    position = 0;
    EXPECT_FALSE(parseQuotedString(L"\"" + std::wstring(255, L'a') + L"\"", position, value));
}

class HistoryTest : public ::testing::Test {
protected:
    prompter::GuiTestEnvironment environment_;
    HistoryPlace place_;
};

// Saves go under increasing numeric keys and only the ten newest stay: after saving com1 to com11
// the keys are 2 to 11, and the oldest list loaded is com2.
TEST_F(HistoryTest, ElevenSavesKeepTheTenNewest) {
    for (int i = 1; i <= 11; ++i)
        ASSERT_TRUE(saveAnswerHistory({"vxsp", "com" + std::to_string(i), "115200"}, place_));
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, place_.organisation, place_.application);
    settings.beginGroup(place_.group);
    QStringList names = settings.childKeys();
    // childKeys comes back in text order, where "10" sorts before "2"; sorting by number restores
    // the save order.
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); });
    QStringList expected;
    for (int i = 2; i <= 11; ++i)
        expected << QString::number(i);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(settings.value("11").toString(), "[vxsp|com11|115200]");
    const auto history = loadAnswerHistory(place_);
    ASSERT_EQ(history.size(), 10u);
    EXPECT_EQ(history.front(), (AnswerList{"vxsp", "com2", "115200"}));
    EXPECT_EQ(history.back(), (AnswerList{"vxsp", "com11", "115200"}));
}

// Saving a list that is already present removes its old key and stores it under the next number,
// so three saves leave keys 2 and 3.
TEST_F(HistoryTest, ARepeatedListBecomesTheNewest) {
    saveAnswerHistory({"vxsp", "com1", "115200"}, place_);
    saveAnswerHistory({"h4", "com2", "9600"}, place_);
    saveAnswerHistory({"vxsp", "com1", "115200"}, place_);
    const auto history = loadAnswerHistory(place_);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history.back(), (AnswerList{"vxsp", "com1", "115200"}));
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, place_.organisation, place_.application);
    settings.beginGroup(place_.group);
    EXPECT_EQ(settings.childKeys().size(), 2);
    EXPECT_EQ(settings.value("3").toString(), "[vxsp|com1|115200]");
}

// Values are written straight into the group. The value under "7x" still loads, after the one
// under key 1, while a value not in bracket form is dropped.
TEST_F(HistoryTest, ValuesThatAreNoAnswersAreLeftOut) {
    {
        QSettings settings(QSettings::IniFormat, QSettings::UserScope, place_.organisation, place_.application);
        settings.beginGroup(place_.group);
        settings.setValue("7x", "[h5|com3|57600]");
        settings.setValue("2", "not answers");
        settings.setValue("1", "[vxsp|pipe\\zyk0]");
    }
    const auto history = loadAnswerHistory(place_);
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0], (AnswerList{"vxsp", "pipe\\zyk0"}));
    EXPECT_EQ(history[1], (AnswerList{"h5", "com3", "57600"}));
    // A label joins the answers with slashes.
    EXPECT_EQ(historyLabel(history[1]), "h5/com3/57600");
}

// A settings file whose numbers leave none above them: the newest list is
// still saved as the newest, and none of the numbers overflows.
TEST_F(HistoryTest, NumbersAtTheTopOfTheRangeStillLeaveTheNewestLast) {
    // These are the largest 32-bit and 64-bit signed values and one beyond 64 bits; the group is
    // cleared before each, so the cases do not mix.
    const char* const tops[] = {"2147483647", "9223372036854775807", "99999999999999999999"};
    for (const char* top : tops) {
        {
            QSettings settings(QSettings::IniFormat, QSettings::UserScope, place_.organisation, place_.application);
            settings.remove(place_.group);
            settings.beginGroup(place_.group);
            settings.setValue("5", "[vxsp|com5|9600]");
            settings.setValue(top, "[h4|com9|115200]");
        }
        // Whatever the top key is, the new list must load after both older ones.
        ASSERT_TRUE(saveAnswerHistory({"vxsp", "com1", "115200"}, place_)) << top;
        const auto history = loadAnswerHistory(place_);
        ASSERT_EQ(history.size(), 3u) << top;
        EXPECT_EQ(history[0], (AnswerList{"vxsp", "com5", "9600"})) << top;
        EXPECT_EQ(history[1], (AnswerList{"h4", "com9", "115200"})) << top;
        EXPECT_EQ(history[2], (AnswerList{"vxsp", "com1", "115200"})) << top;
    }
}

}  // namespace

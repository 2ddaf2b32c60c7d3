// The chip's unprompted chatter and its demonstration applications, without
// a port.
#include "sim/chatter.h"
#include "sim/hidapp.h"
#include "sim/pbapapp.h"

#include "testsupport/process.h"

#include <gtest/gtest.h>

namespace {

using namespace sim;

// Packs each 16-bit value low byte first, so {4, 5} becomes the bytes 04 00 05 00; this is the
// byte layout the expected chatter units are compared in.
std::vector<uint8_t> words(std::initializer_list<uint16_t> list) {
    std::vector<uint8_t> bytes;
    for (uint16_t w : list) {
        bytes.push_back(static_cast<uint8_t>(w));
        bytes.push_back(static_cast<uint8_t>(w >> 8));
    }
    return bytes;
}

// The comment line, the blank line and "repeat 3" make no step, and "chars 9 hi" makes one step
// per character, so the nine lines give seven steps: debug, words, h, i, bytes, bytes, pause.
TEST(ChatterTest, EachLineBecomesItsUnits) {
    std::vector<ChatterStep> steps;
    uint32_t repeat = 0;
    std::string error;
    ASSERT_TRUE(
        parseChatter("# comment\n\ndebug a\\\\b\\x41\\n\nwords 5 1 0x12\nchars 9 hi\nbytes 7 0x41 0x42 0x43\n"
                     "bytes 3\npause 40\nrepeat 3\n",
                     steps, repeat, &error))
        << error;
    EXPECT_EQ(repeat, 3u);
    ASSERT_EQ(steps.size(), 7u);
    EXPECT_EQ(steps[0].channel, 11);
    // The escapes are decoded: a doubled backslash gives one backslash, \x41 gives A, and \n gives
    // a newline.
    EXPECT_EQ(std::string(steps[0].bytes.begin(), steps[0].bytes.end()), "a\\bA\n");
    // The first word of each unit is its length in words: 4 here for four words, and 2 for the
    // empty "bytes 3" below.
    EXPECT_EQ(steps[1].bytes, words({4, 5, 1, 0x12}));
    EXPECT_EQ(steps[2].bytes, words({4, 128, 9, 'h'}));
    EXPECT_EQ(steps[3].bytes, words({4, 128, 9, 'i'}));
    // Bytes are packed two to a word with the first one low, so 0x41 0x42 becomes 0x4241 and the
    // odd third byte 0x43 fills a word of its own.
    EXPECT_EQ(steps[4].bytes, words({4, 0x107, 0x4241, 0x43}));
    EXPECT_EQ(steps[5].bytes, words({2, 0x203}));
    // A pause step is marked by channel -1, carries no bytes, and only sets pauseMs.
    EXPECT_EQ(steps[6].channel, -1);
    EXPECT_EQ(steps[6].pauseMs, 40u);
}

TEST(ChatterTest, LinesNotUnderstoodAreNamed) {
    // Each text is refused for one reason: an unknown keyword, a value out of range (128, 256), an
    // unknown escape, a pause with no length, a second repeat, or a channel that is no number.
    const char* bad[] = {"shout hello", "words 128",          "bytes 256", "debug \\q",
                         "pause",       "repeat 1\nrepeat 2", "chars x y"};
    for (const char* text : bad) {
        std::vector<ChatterStep> steps;
        uint32_t repeat = 0;
        std::string error;
        EXPECT_FALSE(parseChatter(text, steps, repeat, &error)) << text;
        // rfind with position 0 tests for a prefix, so every error must begin with the line it
        // names.
        EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
    }
}

// A round that neither sends nor waits would be played again at once, for
// ever: such a file is refused at its last line; a pause of some length or
// one unit makes it a file that plays.
TEST(ChatterTest, ARoundThatNeitherSendsNorWaitsIsRefused) {
    struct Case {
        const char* text;
        // The expected error is also compared as a prefix, so the reported line number must be
        // exact: the line is the last one read, comments included.
        const char* error;  // empty: accepted
    } cases[] = {
        {"pause 0\nrepeat 0\n", "line 2: a round that neither sends nor waits"},
        {"repeat 0\n", "line 1: a round that neither sends nor waits"},
        {"# quiet\npause 0\n\npause 0\n", "line 4: a round that neither sends nor waits"},
        {"repeat 5\npause 0\n# end\n", "line 2: a round that neither sends nor waits"},
        {"pause 1\nrepeat 0\n", ""},
        {"pause 0\ndebug x\\n\nrepeat 0\n", ""},
        {"# nothing to play\n", ""},
    };
    for (const Case& c : cases) {
        std::vector<ChatterStep> steps;
        uint32_t repeat = 0;
        std::string error;
        const bool parsed = parseChatter(c.text, steps, repeat, &error);
        EXPECT_EQ(parsed, !*c.error) << c.text;
        if (*c.error) {
            EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << ": " << error;
        }
    }
}

TEST(ChatterTest, PlaysInTurnWithPausesBacklogAndRate) {
    std::vector<ChatterStep> steps(3);
    steps[0] = {11, {'a'}, 0};
    steps[1] = {-1, {}, 50};
    steps[2] = {11, {'b'}, 0};
    // The middle argument is the number of rounds (0 plays without end, as below) and the last is
    // a rate; with 2 the three steps play twice in all, "abab".
    Chatter chatter(steps, 2, 0);
    std::string sent;
    auto send = [&](int, const std::vector<uint8_t>& bytes) { sent += static_cast<char>(bytes[0]); };
    chatter.restart(1000);
    // play returns the time the next step is due: 'a' is sent at 1000 and the 50 ms pause makes it
    // 1050.
    EXPECT_EQ(chatter.play(1000, 0, send), 1050u);
    EXPECT_EQ(sent, "a");
    // A backlog at kBacklogLimit holds everything back, even a step that is due.
    chatter.play(1050, Chatter::kBacklogLimit, send);  // the link is full
    EXPECT_EQ(sent, "a");
    chatter.play(1050, 0, send);
    // At 1050 'b' ends the first round; the second round starts at once and sends 'a' before
    // waiting on the pause again.
    EXPECT_EQ(sent, "aba");
    chatter.play(1100, 0, send);
    EXPECT_EQ(sent, "abab");
    EXPECT_TRUE(chatter.finished());

    Chatter rated({{11, {'x'}, 0}}, 0, 10);  // ten a second, without end
    sent.clear();
    rated.restart(0);
    // A rate of ten a second spaces the sends 100 ms apart, so play returns 100; by 250 the sends
    // at 0, 100 and 200 have gone out, "xxx".
    EXPECT_EQ(rated.play(0, 0, send), 100u);
    rated.play(250, 0, send);
    EXPECT_EQ(sent, "xxx");
    EXPECT_FALSE(rated.finished());
}

// Puts "|" after each part, so one response "+CON=0" compares as "+CON=0|" and no responses as "".
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts)
        out += p + "|";
    return out;
}

std::vector<std::string> command(PbapApp& app, const std::string& text) {
    // The carriage return ends the command line the app waits for before it answers.
    const std::string bytes = text + "\r";
    return app.receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(PbapAppTest, AnswersFromThePhoneBooks) {
    PbapOptions options;
    options.books = testsupport::sourceDir() / "examples" / "phonebook";
    // A burst limit of 64 makes the listing below come as several data responses, each at most 64
    // characters long.
    options.burstLimit = 64;
    PbapApp app(options);
    EXPECT_EQ(join(command(app, "AT+SPB=1,1")), "+SPB=16|");  // not connected
    EXPECT_EQ(join(command(app, "AT+CON=0002,5B,0A1B2C")), "+CON=0|");
    EXPECT_EQ(join(command(app, "AT+GVCL=0,65535")), "+GVCLC=33|");  // no phone book set
    EXPECT_EQ(join(command(app, "AT+SPB=1,7")), "+SPB=18|");
    EXPECT_EQ(join(command(app, "AT+SPB=1,1")), "+SPB=0|");
    // GVCL=1,2 asks for two cards from index 1, so 0.vcf before the start and 3C.vcf beyond the
    // count stay out.
    const auto listing = command(app, "AT+GVCL=1,2");
    ASSERT_GE(listing.size(), 3u);
    std::string xml;
    for (size_t i = 0; i + 1 < listing.size(); ++i) {
        EXPECT_LE(listing[i].size(), 64u);
        // Every response but the last is a data part with the 7-character prefix "+GVCLD=", which
        // substr(7) strips before the parts are joined.
        EXPECT_EQ(listing[i].rfind("+GVCLD=", 0), 0u);
        xml += listing[i].substr(7);
    }
    EXPECT_EQ(listing.back(), "+GVCLC=0");
    EXPECT_NE(xml.find("<card handle=\"1A.vcf\" name=\"Alice\"/>\n<card handle=\"2B.vcf\" name=\"Baker Bob\"/>\n"),
              std::string::npos)
        << xml;
    EXPECT_EQ(xml.find("0.vcf"), std::string::npos);  // before the start
    EXPECT_EQ(xml.find("3C.vcf"), std::string::npos);  // beyond the count
    // A search for 0789 finds only 3C.vcf, so search results are drawn from the card contents
    // rather than the listing order.
    const auto search = command(app, "AT+GVCL=0,10,1,0789");
    EXPECT_NE(join(search).find("3C.vcf"), std::string::npos);
    EXPECT_EQ(join(search).find("1A.vcf"), std::string::npos);
    EXPECT_EQ(join(command(app, "AT+GVCE=99,0,0")), "+GVCEC=50|");
    EXPECT_EQ(join(command(app, "AT+DLPB=2,9,0,0,10,0")), "+DLPBC=66|");
    EXPECT_EQ(join(command(app, "AT+BOGUS")), "+ERROR|");
    EXPECT_EQ(join(command(app, "AT+DISCO")), "+DISCO|");
    // takeNotes records each command in turn, beginning with the first one sent.
    EXPECT_EQ(join(app.takeNotes()).substr(0, 24), "command AT+SPB=1,1|comma");
}

// The data of a response's parts, joined.
std::string dataOf(const std::vector<std::string>& responses, const std::string& head) {
    // Joins the payloads of the responses that start with head and skips the others, such as the
    // closing status.
    std::string data;
    for (const std::string& response : responses)
        if (response.rfind(head, 0) == 0)
            data += response.substr(head.size());
    return data;
}

// A name is whatever its file says: markup in it stays inside its
// attribute, and each file is one card, in the listing and in a pull (the
// fixtures: a name that closes its element and opens another, one with "&"
// and "<", and a file holding a second card).
TEST(PbapAppTest, EachFileIsOneCardWhateverItsNameHolds) {
    PbapOptions options;
    options.books = testsupport::sourceDir() / "sim" / "tests" / "phonebook";
    PbapApp app(options);
    ASSERT_EQ(join(command(app, "AT+CON=0002,5B,0A1B2C")), "+CON=0|");
    ASSERT_EQ(join(command(app, "AT+SPB=1,1")), "+SPB=0|");
    const auto listed = command(app, "AT+GVCL=0,65535");
    EXPECT_EQ(listed.back(), "+GVCLC=0");
    // Quotes, angle brackets and ampersands in a name come out as entities, so a name that tries
    // to close the element stays inside the name attribute.
    EXPECT_EQ(dataOf(listed, "+GVCLD="),
              "<?xml version=\"1.0\"?>\n<!DOCTYPE vcard-listing SYSTEM \"vcard-listing.dtd\">\n"
              "<vCard-listing version=\"1.0\">\n"
              "<card handle=\"C.vcf\" name=\"Carol\"/>\n"
              "<card handle=\"98.vcf\" name=\"Eve&quot;/&gt;&lt;card handle=&quot;99.vcf&quot; "
              "name=&quot;Injected\"/>\n"
              "<card handle=\"B0B.vcf\" name=\"Bob &amp; &lt;Co&gt;\"/>\n"
              "</vCard-listing>\n");
    // The search reads the name as the file has it.
    EXPECT_NE(dataOf(command(app, "AT+GVCL=0,10,0,& <co"), "+GVCLD=").find("B0B.vcf"), std::string::npos);

    const std::string book = dataOf(command(app, "AT+DLPB=1,1,0,0,65535,0"), "+DLPBD=");
    size_t cards = 0;
    for (size_t at = book.find("BEGIN:VCARD"); at != std::string::npos; at = book.find("BEGIN:VCARD", at + 1))
        ++cards;
    // Three files give three cards; the second card inside one file (Mallory) never appears,
    // because only a file's first card is read.
    EXPECT_EQ(cards, 3u) << book;
    EXPECT_EQ(book.find("Mallory"), std::string::npos) << book;
    // Handle 12 is hex C, so this pulls C.vcf.
    EXPECT_EQ(dataOf(command(app, "AT+GVCE=12,0,0"), "+GVCED="),
              "BEGIN:VCARD\nVERSION:2.1\nN:Carol\nTEL:3\nEND:VCARD\n");
}

TEST(PbapAppTest, ScriptedResultsGoInTurn) {
    PbapOptions options;
    options.books = testsupport::sourceDir() / "examples" / "phonebook";
    // "CON=3,0" queues the results 3 and then 0 for CON commands; a spec with no value or no name
    // is refused.
    ASSERT_TRUE(addScriptedResult("CON=3,0", options));
    EXPECT_FALSE(addScriptedResult("CON=", options));
    EXPECT_FALSE(addScriptedResult("=1", options));
    PbapApp app(options);
    EXPECT_EQ(join(command(app, "AT+CON=1,2,3")), "+CON=3|");
    // A nonzero CON result leaves the app unconnected.
    EXPECT_FALSE(app.connected());
    EXPECT_EQ(join(command(app, "AT+CON=1,2,3")), "+CON=0|");
    // Once the queued results run out, CON answers as it would without a script, here 0.
    EXPECT_EQ(join(command(app, "AT+CON=1,2,3")), "+CON=0|");
}

TEST(PbapAppTest, VCardFilterKeepsTheMandatoryProperties) {
    const std::string card = "BEGIN:VCARD\nVERSION:2.1\nN:A\nFN:A\nTEL:1\nEMAIL:a@b\nNOTE:n\nEND:VCARD\n";
    // Format 1 rewrites VERSION to 3.0 and leaves every other line as it was.
    EXPECT_EQ(filterVCard(card, 1, 0), "BEGIN:VCARD\nVERSION:3.0\nN:A\nFN:A\nTEL:1\nEMAIL:a@b\nNOTE:n\nEND:VCARD\n");
    // With only bit 8 in the mask, FN and NOTE are dropped while N, TEL and EMAIL stay.
    EXPECT_EQ(filterVCard(card, 0, 1u << 8), "BEGIN:VCARD\nVERSION:2.1\nN:A\nTEL:1\nEMAIL:a@b\nEND:VCARD\n");
}

TEST(HidFrameReaderTest, DecodesFramesAndSkipsWhatIsNoFrame) {
    HidFrameReader reader;
    // The first byte is the frame's length (0x0C is 12, the keyboard frame's size; 0x08 is 8, the
    // mouse frame's).
    const uint8_t keyboard[] = {0x0C, 0, 0xA1, 1, 0x02, 0, 0x04, 0, 0, 0, 0, 0};
    const uint8_t junk[] = {0x55};
    const uint8_t mouse[] = {0x08, 0, 0xA1, 2, 0x01, 0x7F, 0xF6, 0};
    // The first 5 bytes are only part of a frame, so they are kept until the remaining 7 arrive.
    EXPECT_TRUE(reader.receive(keyboard, 5).empty());  // half a frame waits
    auto lines = reader.receive(keyboard + 5, 7);
    EXPECT_EQ(lines, std::vector<std::string>{"keyboard modifiers 0x02 keys 04 00 00 00 00 00"});
    // The junk byte is reported only on the next receive, as "bad frame: skipped 0x55", ahead of
    // the mouse frame decoded in the same call.
    reader.receive(junk, 1);
    lines = reader.receive(mouse, sizeof mouse);
    // Mouse movement bytes are signed: 0x7F is 127 and 0xF6 is -10.
    EXPECT_EQ(lines, (std::vector<std::string>{"bad frame: skipped 0x55", "mouse buttons 0x01 x 127 y -10"}));
}

}  // namespace

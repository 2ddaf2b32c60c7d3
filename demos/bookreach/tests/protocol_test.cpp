// bookreach's commands, responses, result texts and data lines.
#include "bookreach/protocol.h"

#include <gtest/gtest.h>

namespace {

using namespace bookreach;

// Each builder is compared byte for byte, including the closing '\r'.
TEST(ProtocolTest, Commands) {
    struct Case {
        QString command;
        const char* expected;
    } cases[] = {
        {conCommand("0002", "5B", "0A1B2C"), "AT+CON=0002,5B,0A1B2C\r"},
        {discoCommand(), "AT+DISCO\r"},
        {spbCommand(2, 5), "AT+SPB=2,5\r"},
        {gvclCommand("0", "65535", -1, "ignored"), "AT+GVCL=0,65535\r"},
        {gvclCommand("3", "10", 0, "Ali"), "AT+GVCL=3,10,0,Ali\r"},
        {gvclCommand("", "", 2, ""), "AT+GVCL=,,2,\r"},  // the fields go as typed
        {gvceCommand("26", 1, 0x1FFFFFFF), "AT+GVCE=26,1,1FFFFFFF\r"},
        {dlpbCommand(2, 3, 1, "0", "65535", 257), "AT+DLPB=2,3,1,0,65535,101\r"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.command.toStdString(), c.expected);
}

// "CONNECT" counts as Con by prefix. "GVCL=1" is Unknown because GVCLD and GVCLC each need one
// more letter.
TEST(ProtocolTest, ResponsesAreClassifiedByTheirFirstKeyword) {
    struct Case {
        const char* text;
        Response kind;
    } cases[] = {
        {"CON=0", Response::Con},         {"CONNECT", Response::Con},      {"DISCO", Response::Disco},
        {"SPB=16", Response::Spb},        {"GVCLD=<x/>", Response::Gvcld}, {"GVCLC=0", Response::Gvclc},
        {"GVCED=BEGIN", Response::Gvced}, {"GVCEC=50", Response::Gvcec},   {"DLPBD=x", Response::Dlpbd},
        {"DLPBC=0", Response::Dlpbc},     {"GVCL=1", Response::Unknown},   {"ERROR", Response::Unknown},
        {"", Response::Unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classifyResponse(c.text), c.kind) << c.text;
}

TEST(ProtocolTest, ResultNumbersAndFields) {
    // Reading from "CON=3" starts at index 4 and reaches the end with no comma, which clears the
    // position, so the second read gives 0.
    CResposeParse con("CON=3");
    EXPECT_TRUE(con.hasNumber());
    EXPECT_EQ(con.nextNumber(), 3u);
    EXPECT_EQ(con.nextNumber(), 0u);  // no position any more
    CResposeParse bare("CON");
    EXPECT_FALSE(bare.hasNumber());
    EXPECT_EQ(bare.nextNumber(), 0u);
    EXPECT_EQ(bare.nextField(), "");
    // The position equals the length here, so there is no digit to report.
    CResposeParse empty("CON=");
    EXPECT_FALSE(empty.hasNumber());
    // Only the first '=' sets the start, so the later '=' and ',' stay inside the final field.
    CResposeParse list("X=12,34,rest=of,it");
    EXPECT_EQ(list.nextNumber(), 12u);
    EXPECT_EQ(list.nextNumber(), 34u);
    EXPECT_EQ(list.nextField(), "rest=of,it");
    // The field is returned unchanged, newline included.
    EXPECT_EQ(CResposeParse("GVCED=BEGIN:VCARD\n").nextField(), "BEGIN:VCARD\n");
}

TEST(ProtocolTest, ResultTexts) {
    struct Case {
        Response kind;
        uint32_t result;
        const char* text;
    } cases[] = {
        {Response::Spb, 16, "    Result = Unauthorised"},
        {Response::Spb, 19, "    Unknown Error - Result = 19 [0x13]"},
        {Response::Gvclc, 33, "    Result = No Phonebook Folder"},
        {Response::Gvcec, 50, "    Result = Invalid Entry"},
        {Response::Dlpbc, 67, "    Result = No Repository"},
        {Response::Dlpbc, 255, "    Unknown Error - Result = 255 [0xFF]"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resultText(c.kind, c.result).toStdString(), c.text);
    EXPECT_EQ(successText(Response::Dlpbc), "    Pull Phonebook Completed Successfully");
    EXPECT_EQ(failureText(Response::Spb), "    Unable to Set Phonebook");
}

// "x7" is not hex, so it shows value 0 but keeps its text, and name="" counts as no name. The last
// element has no "/>", so its name is never sought. The second element's "/>" keeps it from
// borrowing the third element's name.
TEST(ProtocolTest, ListingLines) {
    const QString xml =
        "<vCard-listing version=\"1.0\">\n"
        "<card handle=\"1A.vcf\" name=\"Alice\"/>\n"
        "<card handle=\"2B.vcf\"/>\n"
        "<card handle=\"x7.vcf\" name=\"\"/>\n"
        "<card handle=\"3C.vcf\" name=\"Carol Carter\"";
    EXPECT_EQ(listingLines(xml),
              (QStringList{"Entry 0x1A [26], Name : Alice", "Entry 0x2B [43], Name : [No Name]",
                           "Entry 0xx7 [0], Name : [No Name]", "Entry 0x3C [60], Name : [No Name]"}));
}

// The trailing "N:Al" waits for the next chunk. finish releases "END:VCA" once, and a repeat call
// gives an empty list.
TEST(ProtocolTest, DataLinesKeepTextAfterTheLastLineEnd) {
    DataLines lines;
    EXPECT_EQ(lines.add("BEGIN:VCARD\nVERSION:2.1\nN:Al"), (QStringList{"BEGIN:VCARD", "VERSION:2.1"}));
    EXPECT_EQ(lines.add("ice\nEND:VCA"), QStringList{"N:Alice"});
    EXPECT_EQ(lines.finish(), QStringList{"END:VCA"});
    EXPECT_EQ(lines.finish(), QStringList{});
}

// Values at and beyond both ends wrap to the opposite end.
TEST(ProtocolTest, PortNumbersWrapBetween1And100) {
    EXPECT_EQ(nextPortNumber(1, true), 2);
    EXPECT_EQ(nextPortNumber(100, true), 1);
    EXPECT_EQ(nextPortNumber(150, true), 1);
    EXPECT_EQ(nextPortNumber(1, false), 100);
    EXPECT_EQ(nextPortNumber(2, false), 1);
    EXPECT_EQ(nextPortNumber(0, false), 100);
}

}  // namespace

// This program carries a version table, as every staged program does.
#include "hostlink/versioninfo.h"

#include <gtest/gtest.h>

using hostlink::VersionInfo;

namespace {

// The default VersionInfo reads this program's own table. Keys with text come back as written,
// while keys without text and any unknown key give empty text.
TEST(VersionInfo, AnswersTheTwelveKeysOfTheProgramsTable) {
    VersionInfo<> info;
    ASSERT_TRUE(info.isValid());
    EXPECT_EQ(info.companyName(), L"Zykron Devices");
    EXPECT_EQ(info.fileDescription(), L"host link version tests");
    EXPECT_EQ(info.fileVersion(), L"4.1.0.0");
    EXPECT_EQ(info.internalName(), L"hostlink_version_tests");
    EXPECT_EQ(info.legalCopyright(), L"Copyright (C) Zykron Devices. All rights reserved.");
    EXPECT_EQ(info.originalFilename(), L"hostlink_version_tests");
    EXPECT_EQ(info.productName(), L"Tarnkit");
    EXPECT_EQ(info.productVersion(), L"4.1-Release");
    EXPECT_EQ(info.comments(), L"");
    EXPECT_EQ(info.legalTrademarks(), L"");
    EXPECT_EQ(info.privateBuild(), L"");
    EXPECT_EQ(info.specialBuild(), L"");
    EXPECT_EQ(info.query("NoSuchKey"), L"");
}

TEST(VersionInfo, KeysComeInTheTablesOrder) {
    const zyk_version_entry* table = platform::programVersionTable();
    ASSERT_NE(table, nullptr);
    size_t i = 0;
    // The table ends with a null key; ASSERT_LT stops the loop before a thirteenth entry is
    // compared with kVersionKeys.
    for (; table[i].key; ++i) {
        ASSERT_LT(i, 12u);
        EXPECT_STREQ(table[i].key, hostlink::kVersionKeys[i]);
    }
    EXPECT_EQ(i, 12u);
}

int functionInThisProgram() { return 1; }

TEST(VersionInfo, ModuleByAddressAndNarrowStrings) {
    // The address of a function here selects this program's module, and the std::string form
    // answers with narrow strings.
    VersionInfo<std::string> info(reinterpret_cast<const void*>(&functionInThisProgram));
    ASSERT_TRUE(info.isValid());
    EXPECT_EQ(info.productVersion(), "4.1-Release");
    EXPECT_EQ(info.internalName(), "hostlink_version_tests");
}

}  // namespace

// This program has no version table of its own, but links a library without
// one that depends on a library with one.  A module's version strings are
// its own: never those of a library it happens to load.
#include "hostlink/versioninfo.h"

#include <gtest/gtest.h>

extern "C" int hostlinkTestVersionedFunction();
extern "C" int hostlinkTestPlainFunction();

using hostlink::VersionInfo;

namespace {

TEST(VersionInfoOfModules, EachModuleAnswersOnlyWithItsOwnTable) {
    ASSERT_EQ(hostlinkTestPlainFunction(), 3);

    VersionInfo<std::string> program;
    EXPECT_FALSE(program.isValid());
    EXPECT_EQ(program.internalName(), "");

    VersionInfo<std::string> plain(reinterpret_cast<const void*>(&hostlinkTestPlainFunction));
    EXPECT_FALSE(plain.isValid());
    EXPECT_EQ(plain.productName(), "");

    VersionInfo<std::string> versioned(reinterpret_cast<const void*>(&hostlinkTestVersionedFunction));
    ASSERT_TRUE(versioned.isValid());
    EXPECT_EQ(versioned.internalName(), "hostlink_testversioned");
    EXPECT_EQ(versioned.originalFilename(), "libhostlink_testversioned.so");
}

}  // namespace

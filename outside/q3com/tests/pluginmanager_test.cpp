// The plug-in manager: the life-cycle hooks of a library's object.
#include "lifecycle.h"
#include "platform/dynlib.h"
#include "q3com/qgpluginmanager.h"

#include <gtest/gtest.h>

#include <QFileInfo>

namespace {

TEST(PluginManager, CleanupFollowsOnlyAnInitThatWasMade) {
    const QString file = QStringLiteral(LIFECYCLE_PLUGIN);
    const QString folder = QFileInfo(file).absolutePath();
    // Our own handle keeps the library, and its counters, after the managers
    // have let go of it.
    const auto library = platform::DynamicLibrary::load(file.toStdString());
    ASSERT_TRUE(library);
    const auto inits = library->function<int (*)()>("lifecycleInits");
    const auto cleanups = library->function<int (*)()>("lifecycleCleanups");
    ASSERT_TRUE(inits && cleanups);

    {
        // Asked for an interface the object lacks: the library is not used,
        // never started, so never cleaned up.
        QGPluginManager manager(QUuid(0x1, 0x2, 0x3, 0, 0, 0, 0, 0, 0, 0, 4), {folder});
        EXPECT_TRUE(manager.featureList().isEmpty());
    }
    EXPECT_EQ(inits(), 0);
    EXPECT_EQ(cleanups(), 0);

    {
        QGPluginManager manager(kLifecycleId, {folder});
        EXPECT_EQ(manager.featureList(), QStringList{QStringLiteral("{lifecycle}")});
        EXPECT_EQ(inits(), 1);
        EXPECT_EQ(cleanups(), 0);
    }
    EXPECT_EQ(cleanups(), 1);
}

}  // namespace

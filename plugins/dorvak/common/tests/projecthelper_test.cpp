/*
 * Writes a small project into a temporary folder, then checks ProjectHelper's properties, output
 * folder and file listing, and the project's debugging transport. Also checks how sessionOptions
 * and directSpiOptions add a multiplexer position. Each Helper test gets a freshly loaded project
 * whose Debug configuration is current.
 */
#include "dorvak/plugin/common/debugtransport.h"
#include "dorvak/plugin/common/projecthelper.h"

#include "morrow/hostapi/projectinterfaces.h"
#include "morrow/project/project.h"
#include "testsupport/process.h"
#include "testsupport/qtprint.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

class Helper : public testing::Test {
protected:
    void SetUp() override {
        const QString folder = QString::fromStdString(dir.path().string());
        // Only "out" is created; Release's "missing" folder stays absent so that outputDir's
        // fallback to the project folder can be tested.
        QDir(folder).mkdir(QStringLiteral("out"));
        QFile file(QDir(folder).filePath(QStringLiteral("p.mrw")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The root holds b.map and main.asm, and Maps holds sub/a.MAP with Deep's deep/c.map below
        // it: three map files in mixed case, four files in all.
        file.write(R"(<project name="p">
 <folder name="Maps"><file path="sub/a.MAP"/><folder name="Deep"><file path="deep/c.map"/></folder></folder>
 <file path="b.map"/>
 <file path="main.asm"/>
 <properties currentconfiguration="Debug">
  <configuration name="Debug"><property key="outputDir">out</property><property key="debugtransport">[SPI|USB1]</property></configuration>
  <configuration name="Release"><property key="outputDir">missing</property></configuration>
 </properties>
</project>
)");
        file.close();
        ASSERT_TRUE(project.load(QDir(folder).filePath(QStringLiteral("p.mrw"))));
        interface = newProjectInterface(&project);
    }
    void TearDown() override { interface->release(); }

    // Releases every file it lists, since files() hands the caller one reference per file.
    static QStringList paths(const QList<IProjectFile*>& files) {
        QStringList list;
        for (IProjectFile* file : files) {
            list << file->path();
            file->release();
        }
        return list;
    }

    testsupport::TempDir dir;
    Project project;
    IProject* interface = nullptr;
};

TEST_F(Helper, FilesBySuffixRootFirstThenFoldersDepthFirst) {
    const ProjectHelper helper(interface);
    // Root's b.map comes before Maps's a.MAP, then Deep's c.map; the upper-case "MAP" matches
    // because suffixes are lowered.
    EXPECT_EQ(paths(helper.files(QStringLiteral("map"))), QStringList({"b.map", "sub/a.MAP", "deep/c.map"}));
    // The empty segment in "asm;;map" is skipped, so all four files match.
    EXPECT_EQ(paths(helper.files(QStringLiteral("asm;;map"))).size(), 4);
    EXPECT_EQ(paths(helper.files(QString())).size(), 4);
    // An empty but non-null list matches nothing, unlike the null list above, which matches
    // everything.
    EXPECT_TRUE(paths(helper.files(QStringLiteral(""))).isEmpty());
}

TEST_F(Helper, PropertiesAndTheOutputFolder) {
    const ProjectHelper helper(interface);
    EXPECT_EQ(helper.property(QStringLiteral("outputDir")), QStringLiteral("out"));
    EXPECT_EQ(helper.outputDir(true).absolutePath(), QDir(interface->basePath()).filePath(QStringLiteral("out")));
    EXPECT_EQ(helper.outputDir(false).path(), QStringLiteral("out"));
    // The helper sees this change because property reads the current configuration on each call.
    project.setCurrentConfiguration(QStringLiteral("Release"));
    EXPECT_EQ(helper.outputDir(true).absolutePath(), interface->basePath());  // a missing folder: the project's
}

TEST_F(Helper, DebuggingTransportFromTheProject) {
    // A null query skips the provider lookup and reads the project property directly.
    EXPECT_EQ(debugTransportSetting(nullptr, interface), QStringLiteral("[SPI|USB1]"));
}

// An environment variable set, or unset, for the life of the object.
class EnvironmentVariable {
public:
    // Records the previous value before changing it so the destructor can restore or remove it.
    EnvironmentVariable(const char* name, const char* value) : name_(name) {
        if (const char* before = std::getenv(name))
            before_ = before;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~EnvironmentVariable() {
        if (before_)
            ::setenv(name_.c_str(), before_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

private:
    std::string name_;
    // Empty when the variable was unset, so the destructor unsets it rather than setting an empty
    // value.
    std::optional<std::string> before_;
};

// A session on a Tangle USB adapter that names no multiplexer position, in
// its options nor in its environment, works at position 0, given as it
// opens; every other transport, and a position named anywhere, is left as
// it is.
TEST(SessionOptions, APositionIsGivenOnlyOnTheUsbAdapterWhereNoneIsNamed) {
    // Options take precedence over the environment: the last row keeps DORSIM although the
    // environment says USB. "SPIMUL=" with no value counts as named, and empty options with
    // nothing in the environment default to LPT and stay empty.
    const struct {
        const char* options;
        const char* transportEnvironment;  // SPITRANS, or null
        const char* positionEnvironment;  // SPIMUL, or null
        const char* session;
    } rows[] = {
        {"SPITRANS=USB", nullptr, nullptr, "SPITRANS=USB SPIMUL=0"},
        {"SPITRANS=usb SPIPORT=2", nullptr, nullptr, "SPITRANS=usb SPIPORT=2 SPIMUL=0"},
        {"SPITRANS=USB SPIMUL=3", nullptr, nullptr, "SPITRANS=USB SPIMUL=3"},
        {"SPITRANS=USB SPIMUL=", nullptr, nullptr, "SPITRANS=USB SPIMUL="},
        {"SPITRANS=USB", nullptr, "2", "SPITRANS=USB"},
        {"", "USB", nullptr, "SPIMUL=0"},
        {"SPITRANS=LPT", nullptr, nullptr, "SPITRANS=LPT"},
        {"", nullptr, nullptr, ""},
        {"SPITRANS=DORSIM", nullptr, nullptr, "SPITRANS=DORSIM"},
        {"SPITRANS=REMOTE SPIREMOTEIP=127.0.0.1", nullptr, nullptr, "SPITRANS=REMOTE SPIREMOTEIP=127.0.0.1"},
        {"SPITRANS=DORSIM", "USB", nullptr, "SPITRANS=DORSIM"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.options);
        // Both variables are set or unset for each row and restored at the end of each pass, so no
        // row's environment reaches the next.
        const EnvironmentVariable transport("SPITRANS", row.transportEnvironment);
        const EnvironmentVariable position("SPIMUL", row.positionEnvironment);
        EXPECT_EQ(sessionOptions(QLatin1String(row.options)), QLatin1String(row.session));
    }
    QString problem;
    // "[SPI|USB2]" becomes "SPITRANS=USB SPIPORT=2" through spiTransportOptions, passes the
    // problem check and then gains "SPIMUL=0".
    EXPECT_EQ(directSpiOptions(QStringLiteral("[SPI|USB2]"), &problem),
              QStringLiteral("SPITRANS=USB SPIPORT=2 SPIMUL=0"));
}

}  // namespace

#include "dorvak/plugin/common/debugtransport.h"
#include "dorvak/plugin/common/projecthelper.h"

#include "morrow/hostapi/projectinterfaces.h"
#include "morrow/project/project.h"
#include "testsupport/process.h"
#include "testsupport/qtprint.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

class Helper : public testing::Test {
protected:
    void SetUp() override {
        const QString folder = QString::fromStdString(dir.path().string());
        QDir(folder).mkdir(QStringLiteral("out"));
        QFile file(QDir(folder).filePath(QStringLiteral("p.mrw")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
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
    EXPECT_EQ(paths(helper.files(QStringLiteral("map"))), QStringList({"b.map", "sub/a.MAP", "deep/c.map"}));
    EXPECT_EQ(paths(helper.files(QStringLiteral("asm;;map"))).size(), 4);
    EXPECT_EQ(paths(helper.files(QString())).size(), 4);
    EXPECT_TRUE(paths(helper.files(QStringLiteral(""))).isEmpty());
}

TEST_F(Helper, PropertiesAndTheOutputFolder) {
    const ProjectHelper helper(interface);
    EXPECT_EQ(helper.property(QStringLiteral("outputDir")), QStringLiteral("out"));
    EXPECT_EQ(helper.outputDir(true).absolutePath(), QDir(interface->basePath()).filePath(QStringLiteral("out")));
    EXPECT_EQ(helper.outputDir(false).path(), QStringLiteral("out"));
    project.setCurrentConfiguration(QStringLiteral("Release"));
    EXPECT_EQ(helper.outputDir(true).absolutePath(), interface->basePath());  // a missing folder: the project's
}

TEST_F(Helper, DebuggingTransportFromTheProject) {
    EXPECT_EQ(debugTransportSetting(nullptr, interface), QStringLiteral("[SPI|USB1]"));
}

}  // namespace

// The project file and the model's operations: round trips of golden files,
// the reader's rules, configurations and property look-ups.
#include "fakes.h"
#include "morrow/project/project.h"
#include "morrow/project/projectworkspace.h"
#include "testsupport/process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Reads a named file from the PROJECT_FIXTURES folder.
std::string fixture(const std::string& name) { return readFile(fs::path(PROJECT_FIXTURES) / name); }

// Counts every projectModified signal into counter, which must outlive the project.
int countSignal(Project& project, int& counter) {
    QObject::connect(&project, &Project::projectModified, [&counter](bool) { ++counter; });
    return counter;
}

TEST(ProjectFile, GoldenProjectRoundTripsByteForByte) {
    TempDir dir;
    writeFile(dir / "golden.mrw", fixture("golden.mrw"));
    Project project;
    ASSERT_TRUE(project.load(q(dir / "golden.mrw")));
    // Loading does not mark the project modified.
    EXPECT_FALSE(project.isModified());
    EXPECT_TRUE(project.isLoaded());
    EXPECT_EQ(project.name(), QStringLiteral("Blinky"));
    // baseName is the file name without its suffix.
    EXPECT_EQ(project.baseName(), QStringLiteral("golden"));
    EXPECT_EQ(project.currentConfiguration(), QStringLiteral("Release"));
    // The stored option holds quotes, and the define below holds & and <, so attribute and text
    // escaping both take part in the round trip.
    EXPECT_EQ(project.executionEnvironmentOption(), QStringLiteral("-v \"quoted\""));
    EXPECT_EQ(project.properties().property(QStringLiteral("define"), QStringLiteral("Debug")),
              QStringLiteral("A&B <x>"));
    ASSERT_EQ(project.folders().size(), 1);
    EXPECT_EQ(project.folders()[0]->extensions(), (QStringList{QStringLiteral("asm"), QStringLiteral("c")}));
    EXPECT_EQ(project.allFiles().size(), 4);

    // Written back, the bytes are the same.
    Project copy;
    ASSERT_TRUE(copy.load(q(dir / "golden.mrw")));
    // toXml alone matches the fixture, and so does the file written by save.
    EXPECT_EQ(copy.toXml().toStdString(), fixture("golden.mrw"));
    ASSERT_TRUE(copy.save());
    EXPECT_EQ(readFile(dir / "golden.mrw"), fixture("golden.mrw"));
}

TEST(ProjectFile, ValuesOfWhiteSpaceAloneSurviveARoundTrip) {
    // A reader drops text made of white space alone; such values are written
    // so that they come back as they were.
    TempDir dir;
    writeFile(dir / "p.mrw", "<project/>");
    Project project;
    ASSERT_TRUE(project.load(q(dir / "p.mrw")));
    const QString values[] = {QStringLiteral(" "), QStringLiteral("\n"), QStringLiteral(" \t "),
                              QStringLiteral("  x  "), QString()};
    for (int i = 0; i < 5; ++i)
        project.properties().setProperty(QString::number(i), values[i], QStringLiteral("Default"));
    ASSERT_TRUE(project.save());
    // Values of white space alone are written as CDATA, a value with other characters as plain
    // text, and a null value as an empty element.
    EXPECT_EQ(readFile(dir / "p.mrw"),
              "<project buildenvironment=\"\" buildenvironmentname=\"\" buildenvironmentoption=\"\" "
              "executionenvironment=\"\" executionenvironmentname=\"\" executionenvironmentoption=\"\">\n"
              " <properties currentconfiguration=\"Default\">\n"
              "  <configuration name=\"Default\">\n"
              "   <property key=\"0\"><![CDATA[ ]]></property>\n"
              "   <property key=\"1\"><![CDATA[\n]]></property>\n"
              "   <property key=\"2\"><![CDATA[ \t ]]></property>\n"
              "   <property key=\"3\">  x  </property>\n"
              "   <property key=\"4\"/>\n"
              "  </configuration>\n"
              " </properties>\n"
              "</project>\n");
    Project back;
    ASSERT_TRUE(back.load(q(dir / "p.mrw")));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(back.properties().property(QString::number(i), QStringLiteral("Default")), values[i]) << i;
    // The reloaded project writes the same XML as the one that saved it.
    EXPECT_EQ(back.toXml(), project.toXml());
}

TEST(ProjectFile, CharactersThatXmlCannotHoldDoNotMakeTheFileUnreadable) {
    TempDir dir;
    writeFile(dir / "p.mrw", "<project/>");
    Project project;
    ASSERT_TRUE(project.load(q(dir / "p.mrw")));
    project.properties().setProperty(QStringLiteral("k"),
                                     QStringLiteral("a\x01"
                                                    "b\x1b"),
                                     QStringLiteral("Default"));
    // A form feed in a folder name is another character XML cannot hold.
    project.addFolder(new ProjectFolder(QStringLiteral("F\x0c")));
    ASSERT_TRUE(project.save());
    Project back;
    ASSERT_TRUE(back.load(q(dir / "p.mrw")));
    const QChar replacement(QChar::ReplacementCharacter);
    // Each such character comes back as U+FFFD, the replacement character, while the rest of the
    // text is kept.
    EXPECT_EQ(back.properties().property(QStringLiteral("k"), QStringLiteral("Default")),
              QStringLiteral("a") + replacement + QLatin1Char('b') + replacement);
    ASSERT_EQ(back.folders().size(), 1);
    EXPECT_EQ(back.folders()[0]->name(), QStringLiteral("F") + replacement);
}

TEST(ProjectFile, ReaderSkipsWhatItDoesNotKnowAndWritesInTextOrder) {
    TempDir dir;
    writeFile(dir / "odd.mrw", fixture("unordered.mrw"));
    Project project;
    ASSERT_TRUE(project.load(q(dir / "odd.mrw")));
    // Alpha is current after loading, and the written form must equal unordered.expected.mrw.
    EXPECT_EQ(project.currentConfiguration(), QStringLiteral("Alpha"));
    EXPECT_FALSE(project.isModified());
    EXPECT_EQ(project.toXml().toStdString(), fixture("unordered.expected.mrw"));
}

TEST(ProjectFile, NoPropertiesMeansOneDefaultConfiguration) {
    TempDir dir;
    writeFile(dir / "p.mrw", "<project><file path=\"a.c\"/></project>");
    Project project;
    ASSERT_TRUE(project.load(q(dir / "p.mrw")));
    // Without a properties element the project gets one configuration, Default, which is also
    // current, without being marked modified.
    EXPECT_EQ(project.properties().configurations(), QStringList{QStringLiteral("Default")});
    EXPECT_EQ(project.currentConfiguration(), QStringLiteral("Default"));
    EXPECT_FALSE(project.isModified());
}

TEST(ProjectFile, MissingCurrentConfigurationStaysCurrent) {
    TempDir dir;
    writeFile(dir / "p.mrw",
              "<project><properties currentconfiguration=\"Gone\"><configuration name=\"A\"/></properties></project>");
    Project project;
    ASSERT_TRUE(project.load(q(dir / "p.mrw")));
    // A current configuration that is not among the listed ones is kept as read.
    EXPECT_EQ(project.currentConfiguration(), QStringLiteral("Gone"));
}

TEST(ProjectFile, EmptyNameAndEnvironmentTexts) {
    Project project(QStringLiteral("p"), QStringLiteral("/tmp"));
    // A new project writes all six environment attributes empty and an empty current
    // configuration.
    EXPECT_EQ(project.toXml().toStdString(),
              "<project buildenvironment=\"\" buildenvironmentname=\"\" buildenvironmentoption=\"\" "
              "executionenvironment=\"\" executionenvironmentname=\"\" executionenvironmentoption=\"\">\n"
              " <properties currentconfiguration=\"\"/>\n"
              "</project>\n");
}

TEST(ProjectFile, UnreadableOrMalformedFilesLeaveTheProjectEmpty) {
    TempDir dir;
    writeFile(dir / "bad.mrw", "<project><folder name=\"x\">");
    // A malformed file and a missing one fail the same way: nothing loaded and no files.
    for (const fs::path& file : {dir / "bad.mrw", dir / "missing.mrw"}) {
        Project project;
        EXPECT_FALSE(project.load(q(file)));
        EXPECT_FALSE(project.isLoaded());
        EXPECT_TRUE(project.allFiles().isEmpty());
    }
}

TEST(ProjectFile, SetXmlReplacesContentKeepsTextsAndMarksModified) {
    TempDir dir;
    writeFile(dir / "golden.mrw", fixture("golden.mrw"));
    Project project;
    ASSERT_TRUE(project.load(q(dir / "golden.mrw")));
    // The root element's name and attributes are ignored; only its content replaces the project's.
    ASSERT_TRUE(project.setXml(QStringLiteral(
        "<whatever name=\"ignored\"><file path=\"new.c\"/><properties><configuration name=\"Only\"/></properties>"
        "</whatever>")));
    EXPECT_TRUE(project.isModified());
    // Name and path are kept from the loaded file.
    EXPECT_EQ(project.name(), QStringLiteral("Blinky"));
    EXPECT_EQ(project.path(), q(dir / "golden.mrw"));
    EXPECT_EQ(project.properties().configurations(), QStringList{QStringLiteral("Only")});
    // The current configuration follows the new content, here its only configuration.
    EXPECT_EQ(project.currentConfiguration(), QStringLiteral("Only"));
    ASSERT_EQ(project.allFiles().size(), 1);
    EXPECT_TRUE(project.containsFile(QStringLiteral("new.c")));
}

TEST(ProjectFile, MalformedXmlFromABuildEnvironmentLeavesTheProjectAsItWas) {
    TempDir dir;
    writeFile(dir / "golden.mrw", fixture("golden.mrw"));
    Project project;
    ASSERT_TRUE(project.load(q(dir / "golden.mrw")));
    EXPECT_FALSE(project.setXml(QStringLiteral("<project><file path=\"x.c\">")));
    // A failed setXml neither marks the project modified nor changes its XML.
    EXPECT_FALSE(project.isModified());
    EXPECT_EQ(project.toXml().toStdString(), fixture("golden.mrw"));
}

TEST(ProjectFile, SaveGoesThroughATemporaryFileAndRespectsReadOnlyFiles) {
    TempDir dir;
    writeFile(dir / "golden.mrw", fixture("golden.mrw"));
    Project project;
    ASSERT_TRUE(project.load(q(dir / "golden.mrw")));
    project.setName(QStringLiteral("Renamed"));
    ASSERT_TRUE(project.save());
    EXPECT_FALSE(project.isModified());
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        (void)entry;
        ++entries;
    }
    // The folder holds only golden.mrw after saving.
    EXPECT_EQ(entries, 1) << "no temporary file is left behind";

    // The file keeps its permissions.
    ::chmod((dir / "golden.mrw").c_str(), 0660);
    project.setName(QStringLiteral("Kept"));
    ASSERT_TRUE(project.save());
    // With mode 0660 set before saving, the file still has 0660 afterwards.
    EXPECT_EQ(fs::status(dir / "golden.mrw").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write);

    ::chmod((dir / "golden.mrw").c_str(), 0444);
    const std::string before = readFile(dir / "golden.mrw");
    project.setName(QStringLiteral("Again"));
    // The check is skipped when running as root, which can write a read-only file anyway.
    if (::geteuid() != 0) {
        EXPECT_FALSE(project.save());
        // A failed save keeps the project modified and the file's bytes unchanged.
        EXPECT_TRUE(project.isModified());
        EXPECT_EQ(readFile(dir / "golden.mrw"), before);
    }
    ::chmod((dir / "golden.mrw").c_str(), 0644);

    Project nowhere;
    // Loading fails here; the save that follows fails because the folder does not exist.
    nowhere.load(q(dir / "no-such-folder" / "p.mrw"));
    EXPECT_FALSE(nowhere.save());
}

TEST(ProjectFile, SavingThroughASymbolicLinkWritesTheFileItNames) {
    TempDir dir;
    fs::create_directories(dir / "shared");
    writeFile(dir / "shared" / "real.mrw", "<project/>");
    fs::create_symlink(fs::path("shared") / "real.mrw", dir / "link.mrw");
    Project project;
    ASSERT_TRUE(project.load(q(dir / "link.mrw")));
    project.setName(QStringLiteral("Through the link"));
    ASSERT_TRUE(project.save());
    // The link stays a link and the file it names receives the new content.
    EXPECT_TRUE(fs::is_symlink(dir / "link.mrw"));
    EXPECT_NE(readFile(dir / "shared" / "real.mrw").find("name=\"Through the link\""), std::string::npos);

    // A workspace file too.
    writeFile(dir / "shared" / "real.mrk", "<workspace/>");
    fs::create_symlink(fs::path("shared") / "real.mrk", dir / "link.mrk");
    ProjectWorkspace workspace;
    ASSERT_TRUE(workspace.load(q(dir / "link.mrk")));
    workspace.setName(QStringLiteral("Linked"));
    ASSERT_TRUE(workspace.save());
    EXPECT_TRUE(fs::is_symlink(dir / "link.mrk"));
    // Only the name attribute is written for a workspace without projects.
    EXPECT_EQ(readFile(dir / "shared" / "real.mrk"), "<workspace name=\"Linked\"/>\n");
}

// --- Model operations -----------------------------------------------------------

TEST(ProjectModel, ModifiedAndActivitySignalsFireOnChangeOnly) {
    Project project;
    int modified = 0;
    int activity = 0;
    countSignal(project, modified);
    QObject::connect(&project, &Project::activityChanged, [&activity](bool) { ++activity; });
    project.setModified(true);
    // Setting the same state twice signals once.
    project.setModified(true);
    EXPECT_EQ(modified, 1);
    project.setActive(true);
    // A new project is already active, so setActive(true) changes nothing.
    EXPECT_EQ(activity, 0);
    project.setActive(false);
    EXPECT_EQ(activity, 1);
}

TEST(ProjectModel, Caption) {
    struct Case {
        const char* name;
        const char* executionName;
        const char* caption;
    } cases[] = {
        {"Blinky", "Vek5 Simulator", "Blinky - 'base'"},
        {"", "Vek5 Simulator", "Vek5 - 'base'"},
        {"", "", " - 'base'"},
    };
    for (const Case& c : cases) {
        Project project(QStringLiteral("base"));
        project.setName(QLatin1String(c.name));
        // The fifth text is the execution environment's name.
        project.setEnvironmentTexts({}, {}, {}, {}, QLatin1String(c.executionName), {});
        EXPECT_EQ(project.caption(), QLatin1String(c.caption)) << c.executionName;
    }
}

TEST(ProjectModel, CurrentConfigurationMarksModifiedOnlyWhenItChanges) {
    Project project;
    // Setting the empty current configuration again is no change and does not mark the project
    // modified.
    project.setCurrentConfiguration(QString());
    EXPECT_FALSE(project.isModified());
    project.setCurrentConfiguration(QStringLiteral("Debug"));
    EXPECT_TRUE(project.isModified());
}

TEST(ProjectProperties, ConfigurationOperations) {
    Project project;
    ProjectProperties& properties = project.properties();
    EXPECT_TRUE(properties.addConfiguration(QStringLiteral("debug")));
    EXPECT_TRUE(properties.addConfiguration(QStringLiteral("Release")));
    // Names are ordered by character code, so "Release" ('R') comes before "debug" ('d').
    EXPECT_EQ(properties.configurations(), (QStringList{QStringLiteral("Release"), QStringLiteral("debug")}));
    project.setModified(false);

    // A duplicate name is refused and leaves the project unmodified.
    EXPECT_FALSE(properties.addConfiguration(QStringLiteral("debug")));
    EXPECT_FALSE(project.isModified());
    // An unknown name is refused and changes nothing.
    EXPECT_FALSE(properties.removeConfiguration(QStringLiteral("Nope")));
    EXPECT_FALSE(project.isModified());
    // Asking the keys of an unknown configuration does not create it.
    EXPECT_TRUE(properties.propertyKeys(QStringLiteral("Ghost")).isEmpty());
    EXPECT_FALSE(properties.configurations().contains(QStringLiteral("Ghost")));
    EXPECT_TRUE(properties.removeConfiguration(QStringLiteral("debug")));
    EXPECT_TRUE(project.isModified());
    EXPECT_EQ(properties.configurations(), QStringList{QStringLiteral("Release")});
}

TEST(ProjectProperties, LookupFallsBackFromFileToProjectToDefault) {
    FakeBuildEnvironment build(QStringLiteral(
        "<properties><propertygroup name=\"P\"><property key=\"opt\" type=\"text\" defaultvalue=\"-O1\"/>"
        "</propertygroup></properties>"));
    Project project(QStringLiteral("p"), QStringLiteral("/tmp"));
    project.setBuildEnvironment(&build);
    auto* file = new ProjectFile(QStringLiteral("a.c"), QStringLiteral("a.c"));
    project.addFile(file);
    project.properties().setProperty(QStringLiteral("inc"), QStringLiteral("/usr"), QStringLiteral("Debug"));
    file->properties().setProperty(QStringLiteral("def"), QStringLiteral("X"), QStringLiteral("Debug"));

    struct Case {
        const char* key;
        const char* configuration;
        const char* value;
        bool found;
    } cases[] = {
        {"def", "Debug", "X", true},  // the file's own
        {"inc", "Debug", "/usr", true},  // the project's, found through the file
        {"opt", "Debug", "-O1", false},  // the definition's default
        {"def", "Release", "", false},  // not in that configuration; no definition
        {"none", "Debug", "", false},
    };
    for (const Case& c : cases) {
        // found starts as the opposite of the expected result, proving that property() sets it
        // every time.
        bool found = !c.found;
        EXPECT_EQ(file->properties().property(QLatin1String(c.key), QLatin1String(c.configuration), &found),
                  QLatin1String(c.value))
            << c.key;
        EXPECT_EQ(found, c.found) << c.key;
    }
    project.setBuildEnvironment(nullptr);
}

TEST(ProjectProperties, DefaultsAreRebuiltWhenAnEnvironmentIsReplaced) {
    FakeBuildEnvironment first(
        QStringLiteral("<p><propertygroup><property key=\"k\" type=\"integer\" defaultvalue=\"007\"/>"
                       "<property key=\"k\" type=\"text\" defaultvalue=\"later\"/></propertygroup></p>"));
    FakeBuildEnvironment second(QStringLiteral(
        "<p><propertygroup><property key=\"k\" type=\"text\" defaultvalue=\"second\"/></propertygroup></p>"));
    Project project;
    project.setBuildEnvironment(&first);
    // The project holds one reference besides the test's own.
    EXPECT_EQ(first.references, 2);
    EXPECT_EQ(project.propertyDefault(QStringLiteral("k")), QStringLiteral("later"));
    EXPECT_EQ(project.propertyDefault(QStringLiteral("k")), QStringLiteral("later"));
    // The second look-up answers from the kept table without asking again.
    EXPECT_EQ(first.asked, 1) << "the table is kept while the environments stay";
    project.setBuildEnvironment(&second);
    // Replacing the environment releases the first one back to the test's single reference.
    EXPECT_EQ(first.references, 1);
    EXPECT_EQ(project.propertyDefault(QStringLiteral("k")), QStringLiteral("second"));
    project.setBuildEnvironment(nullptr);
    EXPECT_EQ(second.references, 1);
}

TEST(ProjectProperties, RenamingAndRemovingAConfigurationCarryTheFilesValues) {
    TempDir dir;
    writeFile(dir / "golden.mrw", fixture("golden.mrw"));
    Project project;
    ASSERT_TRUE(project.load(q(dir / "golden.mrw")));
    ProjectFile* main = nullptr;
    for (ProjectFile* file : project.allFiles())
        if (file->path() == QLatin1String("main.c"))
            main = file;
    ASSERT_NE(main, nullptr);

    EXPECT_FALSE(project.renameConfiguration(QStringLiteral("Nope"), QStringLiteral("X")));
    EXPECT_FALSE(project.renameConfiguration(QStringLiteral("Debug"), QStringLiteral("Release")));
    // Renaming from an unknown name or to an existing one is refused and changes nothing.
    EXPECT_FALSE(project.isModified());

    ASSERT_TRUE(project.renameConfiguration(QStringLiteral("Debug"), QStringLiteral("Checked")));
    // Renaming carries a file's values over to the new name and drops the old name from the file.
    EXPECT_EQ(main->properties().property(QStringLiteral("cflags"), QStringLiteral("Checked")),
              QStringLiteral("-g -O0"));
    EXPECT_FALSE(main->properties().hasConfiguration(QStringLiteral("Debug")));
    EXPECT_EQ(project.properties().property(QStringLiteral("define"), QStringLiteral("Checked")),
              QStringLiteral("A&B <x>"));

    ASSERT_TRUE(project.renameConfiguration(QStringLiteral("Release"), QStringLiteral("Ship")));
    // Renaming the current configuration makes the new name current.
    EXPECT_EQ(project.currentConfiguration(), QStringLiteral("Ship"));

    // A file's values under a name the project does not have give way to
    // those of the configuration renamed to it.
    main->properties().setProperty(QStringLiteral("stale"), QStringLiteral("1"), QStringLiteral("Fresh"));
    ASSERT_TRUE(project.renameConfiguration(QStringLiteral("Checked"), QStringLiteral("Fresh")));
    // The file's own stale values under Fresh are replaced by those carried from Checked, leaving
    // only cflags.
    EXPECT_EQ(main->properties().propertyKeys(QStringLiteral("Fresh")), QStringList{QStringLiteral("cflags")});
    EXPECT_FALSE(main->properties().hasConfiguration(QStringLiteral("Checked")));
    ASSERT_TRUE(project.renameConfiguration(QStringLiteral("Fresh"), QStringLiteral("Checked")));

    ASSERT_TRUE(project.removeConfiguration(QStringLiteral("Checked")));
    // Removing a configuration also removes the files' values under it; a second removal of the
    // same name fails.
    EXPECT_TRUE(main->properties().configurations().isEmpty());
    EXPECT_FALSE(project.removeConfiguration(QStringLiteral("Checked")));
}

TEST(ProjectModel, DestructorReleasesEnvironments) {
    // The environments are declared outside the block so they outlive the project that releases
    // them in its destructor.
    FakeBuildEnvironment build{QString()};
    FakeExecutionEnvironment execution{QString()};
    {
        Project project;
        project.setBuildEnvironment(&build);
        project.setExecutionEnvironment(&execution);
        EXPECT_EQ(build.references, 2);
    }
    // Both counts are back to the test's own reference once the project is destroyed.
    EXPECT_EQ(build.references, 1);
    EXPECT_EQ(execution.references, 1);
}

}  // namespace

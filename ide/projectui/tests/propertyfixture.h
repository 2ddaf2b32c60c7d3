// A project with three configurations over two environments whose property
// definitions make a few pages, and the moves a user makes in the property
// editor: choosing a page, finding a row, typing a value into it.
#pragma once

#include "fakeenvironments.h"
#include "morrow/project/project.h"
#include "morrow/project/propertytreemodel.h"
#include "morrow/projectui/propertyeditor.h"
#include "morrow/propertytree/propertytreeview.h"
#include "morrow/shell/testing/widgettest.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>

#include <memory>

// Build definitions with the same envId as the project's buildenvironment. A "Build System" group
// applying to "project" holds a four-property "Build Options" page and a nested "Nested" group
// with a "Deep" page. A "Scripts" page applies to "py", and an "Only C" page holds one property
// that applies to "c".
inline const char* const kBuildDefinitions = R"(<properties envId="{b}">
 <group name="Build System">
  <appliesto selector="project"/>
  <propertygroup name="Build Options">
   <property key="build" name="Build" type="text" defaultvalue="make"><description>The build command.</description></property>
   <property key="optimise" name="Optimise" type="boolean" defaultvalue="true"/>
   <property key="output" name="Output" type="list" defaultvalue="1"><option>stderr</option><option>stdout</option></property>
   <property key="jobs" name="Jobs" type="integer" defaultvalue="2"/>
  </propertygroup>
  <group name="Nested">
   <propertygroup name="Deep"><property key="deep" name="Deep" type="directory" defaultvalue="."/></propertygroup>
  </group>
 </group>
 <propertygroup name="Scripts">
  <appliesto selector="py"/>
  <property key="runAtProjectLoad" name="Run when project is loaded" type="boolean" defaultvalue="0"/>
 </propertygroup>
 <propertygroup name="Only C">
  <property key="cflags" name="C flags" type="text"><appliesto selector="c"/></property>
 </propertygroup>
</properties>)";

// Two combo properties on one "Debugger" page, each default being one of its options.
inline const char* const kExecutionDefinitions = R"(<properties>
 <propertygroup name="Debugger">
  <property key="transport" name="Transport" type="textcombo" defaultvalue="USB"><option>USB</option><option>LPT1</option></property>
  <property key="speed" name="Speed" type="integercombo" defaultvalue="4"><option>4</option><option>8</option></property>
 </propertygroup>
</properties>)";

// Three configurations, with Debug current. Debug and Release override build, all three set jobs
// to 4 against a default of 2, and Test keeps the default build. Only start.py carries a
// file-level value, for runAtProjectLoad in Debug.
inline const char* const kProjectFile =
    R"(<project name="demo" buildenvironment="{b}" buildenvironmentname="B" buildenvironmentoption="" executionenvironment="{e}" executionenvironmentname="E" executionenvironmentoption="">
 <file path="main.c"/>
 <file path="start.py">
  <properties>
   <configuration name="Debug">
    <property key="runAtProjectLoad">1</property>
   </configuration>
  </properties>
 </file>
 <properties currentconfiguration="Debug">
  <configuration name="Debug">
   <property key="build">make debug</property>
   <property key="jobs">4</property>
  </configuration>
  <configuration name="Release">
   <property key="build">make release</property>
   <property key="jobs">4</property>
  </configuration>
  <configuration name="Test">
   <property key="jobs">4</property>
  </configuration>
 </properties>
</project>
)";

class PropertyFixture : public WidgetTest {
protected:
    // dir_ is declared first, so it is built first and path_ can lie inside it. The project is
    // loaded from the written file before the environments are attached.
    PropertyFixture()
        : build_(QString::fromLatin1(kBuildDefinitions)), execution_(QString::fromLatin1(kExecutionDefinitions)) {
        path_ = QDir(dir_.path()).filePath(QStringLiteral("demo.mrw"));
        QFile file(path_);
        file.open(QIODevice::WriteOnly);
        file.write(kProjectFile);
        file.close();
        project_ = std::make_unique<Project>();
        project_->load(path_);
        // The project is handed members' addresses. project_ is declared last and destroyed first,
        // so both environments outlive it.
        project_->setBuildEnvironment(&build_);
        project_->setExecutionEnvironment(&execution_);
    }

    // Saves first, so the bytes are what the project just wrote to path_.
    QByteArray projectBytes() {
        project_->save();
        QFile file(path_);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }
    // The first match in allFiles order, or null when no file has that name.
    ProjectFile* file(const QString& name) const {
        for (ProjectFile* file : project_->allFiles())
            if (file->name() == name)
                return file;
        return nullptr;
    }

    // The tree item at a path of texts below the top item.
    static QTreeWidgetItem* page(PropertyEditor& editor, const QStringList& path) {
        // An empty path gives the top item itself. Each step takes the first child whose column-0
        // text matches; once a step fails, item is null and stays null, so the result is null.
        QTreeWidgetItem* item = editor.groupTree()->topLevelItem(0);
        for (const QString& text : path) {
            QTreeWidgetItem* next = nullptr;
            for (int i = 0; item && i < item->childCount() && !next; ++i)
                if (item->child(i)->text(0) == text)
                    next = item->child(i);
            item = next;
        }
        return item;
    }
    // Only the model's top-level rows are read, not their children.
    static QStringList rowNames(PropertyEditor& editor) {
        QStringList names;
        for (int row = 0; row < editor.model()->rowCount(); ++row)
            names << editor.model()->index(row, 0).data().toString();
        return names;
    }
    // Column 1 of the first row named name, or an invalid index when none is.
    static QModelIndex valueCell(PropertyEditor& editor, const QString& name) {
        for (int row = 0; row < editor.model()->rowCount(); ++row)
            if (editor.model()->index(row, 0).data().toString() == name)
                return editor.model()->index(row, 1);
        return QModelIndex();
    }
    static QString shown(PropertyEditor& editor, const QString& name) {
        // A missing row gives an empty string.
        return valueCell(editor, name).data().toString();
    }
    // Opens the row's editor (a line or a spin box) and types into it,
    // leaving it open.
    static void type(PropertyEditor& editor, const QString& name, const QString& text) {
        const QModelIndex cell = valueCell(editor, name);
        // Made current before editing so that the view opens the editor on that cell.
        editor.view()->setCurrentIndex(cell);
        editor.view()->edit(cell);
        QWidget* widget = editor.view()->indexWidget(cell);
        if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
            // Only the spin box's inner text changes; the delegate's interpretText turns it into
            // the value when it commits.
            spin->findChild<QLineEdit*>()->setText(text);
            return;
        }
        auto* line = qobject_cast<QLineEdit*>(widget);
        // An ASSERT in a void function returns from this helper on failure.
        ASSERT_NE(line, nullptr) << name.toStdString();
        line->setText(text);
    }

    QTemporaryDir dir_;
    QString path_;
    FakeBuildEnvironment build_;
    FakeExecutionEnvironment execution_;
    std::unique_ptr<Project> project_;
};

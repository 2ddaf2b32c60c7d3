// The folders the IDE reads from and writes to, by index: the installation's
// own folders (found from the program's file, one level above its folder),
// the per-user application-data folder and the user's documents folder.
#pragma once

#include <QDir>
#include <QMap>
#include <QString>

class PathList {
public:
    enum Index {
        Root = 0,  // installation root: plugins/, templates/
        Config = 1,  // uiconfig.xml, product.xml, textformats.xml
        Help = 2,
        Data = 3,
        UserData = 4,  // per-user application data, .../Tessaly/Morrow
        Documents = 5,  // where file dialogs start
        Installation = 6,  // the root again: bin/branding, the About box
        Python = 7
    };

    // For the running program (QCoreApplication::applicationDirPath).
    PathList();
    // For a program whose file lies in programFolder.
    explicit PathList(const QString& programFolder);
    virtual ~PathList();

    // The folder of that index; a QDir on an empty path (the current folder)
    // for an index outside the table.
    QDir folder(int index) const;

private:
    QMap<int, QDir> folders_;
};

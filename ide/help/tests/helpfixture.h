// A help folder of the test's own, with pages and books written on demand.
#pragma once

#include "morrow/shell/testing/widgettest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

class HelpTest : public WidgetTest {
protected:
    // Writes a file under the help folder (its folders made as needed) and
    // answers its full path.
    QString write(const QString& name, const QByteArray& content) {
        const QString path = folder().filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << qPrintable(path);
        file.write(content);
        return path;
    }
    QDir folder() const { return QDir(dir_.path()); }
    QString path(const QString& name) const { return folder().filePath(name); }

private:
    QTemporaryDir dir_;
};

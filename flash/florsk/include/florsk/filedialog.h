// The open-file dialog of the wizard: a file dialog that describes the
// selected upgrade file in a box where the file-type row was, and accepts a
// name only when it is a valid upgrade file (or, when the file need not
// exist, any name).
#pragma once

#include <QFileDialog>
#include <QString>

#include <functional>

class QTextEdit;

namespace florsk {

class DFUFileDialog : public QFileDialog {
    Q_OBJECT
public:
    // Starts at the file; `mustExist` asks for an existing upgrade file.
    DFUFileDialog(QWidget* parent, const QString& start, bool mustExist);

    // Shows the description of the file; true when it is a valid upgrade file.
    bool describeFile(const QString& path);
    QTextEdit* descriptionBox() const { return description_; }
    // Whether the name may be taken (a warning tells why not).
    bool nameAcceptable(const QString& path);

    // Runs the dialog modally; the chosen path, or empty when cancelled.  On
    // a platform without a screen it reports itself on standard error and
    // is cancelled.  Tests put their own runner in place.
    static QString choose(QWidget* parent, const QString& start, bool mustExist);
    using Runner = std::function<QString(DFUFileDialog& dialog)>;
    static void setRunner(Runner runner);

    void accept() override;

private:
    QTextEdit* description_;
    bool mustExist_;
};

}  // namespace florsk

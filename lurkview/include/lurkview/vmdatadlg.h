// The VM data window: the VM messages exchanged with the chip, one line per
// message with its direction (">" received, "<" sent), and a line in which
// the user types a message to send as a word message or a byte stream.
#pragma once

#include <QDialog>

#include <cstdio>
#include <string>

class QLineEdit;
class QPlainTextEdit;
class QRadioButton;

namespace hostlink {
class VeltrixDeviceController_newStyle;
}

namespace lurkview {

class LogFile;

class CVMDataDlg : public QDialog {
    Q_OBJECT

public:
    // Lines the message area keeps (the log keeps every line).
    static constexpr int kKeptLines = 10000;

    explicit CVMDataDlg(QWidget* parent = nullptr);

    // Not owned; null while not connected.
    void setController(hostlink::VeltrixDeviceController_newStyle* controller) { controller_ = controller; }
    // Not owned; set once.
    void setLogFile(LogFile* log) { log_ = log; }

    // Adds lines (mark, text) to the area and the log; the area shows the
    // newest.
    void appendLine(const std::string& text, const char* mark);
    void appendLines(const std::vector<std::string>& texts, const char* mark);

    // Sends the input line (Enter in the window).
    void sendInput();

    QLineEdit* input() const { return input_; }
    QRadioButton* wordMessages() const { return words_; }
    QRadioButton* byteStreams() const { return bytes_; }
    QPlainTextEdit* output() const { return output_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    hostlink::VeltrixDeviceController_newStyle* controller_ = nullptr;
    LogFile* log_ = nullptr;
    QPlainTextEdit* output_;
    QRadioButton* words_;
    QRadioButton* bytes_;
    QLineEdit* input_;
};

}  // namespace lurkview

#include "lurkview/vmdatadlg.h"

#include "lurkview/logfile.h"
#include "lurkview/vmmessage.h"
#include "outputarea.h"

#include "hostlink/devicecontroller.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "hostlink/text.h"

namespace lurkview {

CVMDataDlg::CVMDataDlg(QWidget* parent) : QDialog(parent, Qt::Tool) {
    setWindowTitle(tr("VM Data"));
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    output_ = makeOutputArea(this, kKeptLines);
    layout->addWidget(output_, 1);
    auto* bottom = new QHBoxLayout;
    auto* group = new QGroupBox(tr("Send as"), this);
    auto* groupLayout = new QVBoxLayout(group);
    words_ = new QRadioButton(tr("word messages"), group);
    bytes_ = new QRadioButton(tr("byte streams"), group);
    words_->setChecked(true);
    groupLayout->addWidget(words_);
    groupLayout->addWidget(bytes_);
    input_ = new QLineEdit(this);
    bottom->addWidget(group);
    bottom->addWidget(input_, 1, Qt::AlignBottom);
    layout->addLayout(bottom);
    resize(520, 300);
    setMinimumSize(520, 300);
}

void CVMDataDlg::keyPressEvent(QKeyEvent* event) {
    // Enter sends (the window has no OK button), once, wherever the focus
    // is: the input line passes its Enter on to the window.  Escape hides
    // it, as does the close box: the main window keeps using it.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        sendInput();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CVMDataDlg::appendLine(const std::string& text, const char* mark) { appendLines({text}, mark); }

void CVMDataDlg::appendLines(const std::vector<std::string>& texts, const char* mark) {
    std::vector<std::string> lines;
    lines.reserve(texts.size());
    for (const std::string& text : texts)
        lines.push_back(mark + text + "\n");  // a text file's line end, in the log too
    appendToArea(output_, lines);
    if (log_)
        log_->write(lines, "VM");
}

void CVMDataDlg::sendInput() {
    if (!controller_)
        return;
    const std::wstring text = input_->text().toStdWString();
    size_t start = 0;
    while (start < text.size() && hostlink::isWideSpace(text[start]))
        ++start;
    VmMessageBuilder builder;
    if (words_->isChecked())
        parseWordMessage(text.substr(start), builder);
    else
        parseByteStream(text.substr(start), builder);
    const std::vector<uint16_t> words = builder.finish();
    appendLine(wordsText(words), "<");
    controller_->send(hostlink::VM_PDU(words.data(), words.size()), true);
}

}  // namespace lurkview

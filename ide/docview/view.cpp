/*
 * Shows one document as a widget and keeps its window title in step with the document's title,
 * modified state and the view's number among the document's views. Document signals drive the
 * title and update handling, and every title change is announced with viewTitleChanged. On close
 * it asks whether to save only when the view's number is 0. It then emits viewClosed so its owner
 * can dispose of it. The editing commands have empty bodies here.
 */
#include "morrow/view.h"

#include "morrow/document.h"
#include "prompter/prompter.h"

#include <QCloseEvent>
#include <QDir>

// The signals are connected before the first title is built, so every later change of the
// document's modified state rebuilds the title.
View::View(Document* document, QWidget* parent, const QString& name) : QWidget(parent), document_(document) {
    setObjectName(name);
    connect(document_, &Document::documentModified, this, &View::documentModified);
    connect(document_, &Document::updateViews, this, qOverload<View*, bool>(&View::update));
    updateTitle();
}

View::~View() = default;

// Skips the rebuild when the number is unchanged, so no redundant viewTitleChanged is emitted.
void View::setViewNumber(int number) {
    if (number == viewNumber_)
        return;
    viewNumber_ = number;
    updateTitle();
}

void View::setTextFormats(const MORROWTextFormats&) {}

void View::split() {}
void View::undo() {}
void View::redo() {}
void View::cut() {}
void View::copy() {}
void View::paste() {}
void View::remove() {}
void View::back() {}
void View::forward() {}
void View::previous() {}
void View::next() {}
void View::selectAll() {}

void View::documentModified(bool) { updateTitle(); }

// For example, title "main.cpp", number 2 and modified gives "main.cpp:2 *". Number 0, unmodified
// and a LargeTextDocument gives "[ main.cpp ]". The modified mark takes precedence over the
// brackets.
void View::updateTitle() {
    QString title = document_->title();
    if (viewNumber_ != 0)
        title += QLatin1Char(':') + QString::number(viewNumber_);
    if (document_->isModified())
        title += QStringLiteral(" *");
    else if (document_->inherits("LargeTextDocument"))
        title = QStringLiteral("[ ") + title + QStringLiteral(" ]");
    title_ = title;
    setWindowTitle(title_);
    emit viewTitleChanged(this);
}

void View::closeEvent(QCloseEvent* event) {
    // Another view of the document stays open: nothing is lost by closing
    // this one.
    if (viewNumber_ == 0 && document_->isModified()) {
        QWidget* mainWindow = window();
        const QString text =
            tr("%1 has changed.\n\nDo you want to save the changes?").arg(QDir::toNativeSeparators(document_->path()));
        const QMessageBox::StandardButton answer = prompter::information(
            mainWindow, mainWindow->windowTitle(), text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
            QMessageBox::Yes);
        if (answer == QMessageBox::Yes) {
            // A failed save refuses the close, so the unsaved changes stay in this open view.
            if (!document_->save()) {
                event->ignore();
                return;
            }
        } else if (answer != QMessageBox::No) {
            event->ignore();
            return;
        }
    }
    // Accepting comes after the base handler, so the close always goes ahead once the save
    // question is settled.
    QWidget::closeEvent(event);
    event->accept();
    // The manager deletes the view on this signal; nothing of it is touched
    // afterwards.
    emit viewClosed(this);
}

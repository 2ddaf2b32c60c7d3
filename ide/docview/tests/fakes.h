// Documents, templates and views that record what the framework asks of
// them, on files in a temporary folder.
#pragma once

#include "morrow/document.h"
#include "morrow/documenttemplate.h"
#include "morrow/view.h"
#include "morrow/viewinterfaces.h"

#include <QFileInfo>
#include <QStringList>

// A document whose open and save results are set by its public flags, and which keeps a record of
// what it was asked to do.
class FakeDocument : public Document {
    Q_OBJECT
public:
    using Document::Document;
    // The path is stored and recorded even when failOpen makes the open fail.
    bool open(const QString& path) override {
        path_ = path;
        opened.append(path);
        return !failOpen;
    }
    bool newDocument(const QString& path) override {
        path_ = path;
        return !failOpen;
    }
    // saves counts every attempt, failed ones included, so a failing save still shows as 1.
    bool save() override {
        ++saves;
        if (failSave)
            return false;
        // Only a successful save clears the modified flag, so a document whose save fails stays
        // modified.
        setModified(false);
        return true;
    }
    bool saveAs(const QString& path) override {
        path_ = path;
        // The new path is kept even if the save that follows fails.
        return save();
    }
    QDateTime lastModified() override { return {}; }
    QString path() const override { return path_; }
    QString title() const override { return QFileInfo(path_).fileName(); }

    bool failOpen = false;
    bool failSave = false;
    int saves = 0;
    QStringList opened;

private:
    QString path_;
};

// A view with text navigation and source operations.
class FakeView : public View, public ITextNavigation, public ISourceView {
    Q_OBJECT
public:
    // StrongFocus lets the view take keyboard focus by Tab and by click.
    FakeView(Document* document, bool source) : View(document, nullptr, QStringLiteral("fakeView")), source_(source) {
        setFocusPolicy(Qt::StrongFocus);
    }
    void print() override {}
    // out is always written, with null on a miss. ISourceView is handed out only when the view was
    // built with source set, so source operations skip a view made with false.
    bool queryViewInterface(const QString& name, void** out) override {
        if (name == QLatin1String("ITextNavigation")) {
            *out = static_cast<ITextNavigation*>(this);
            return true;
        }
        if (source_ && name == QLatin1String("ISourceView")) {
            *out = static_cast<ISourceView*>(this);
            return true;
        }
        *out = nullptr;
        return false;
    }
    void undo() override { calls.append(QStringLiteral("undo")); }
    void gotoLine(int line) override {
        calls.append(QStringLiteral("gotoLine %1").arg(line));
        // line_ counts from zero: gotoLine(7) stores 6, and cursorPosition reports line_
        // unchanged.
        line_ = line - 1;
    }
    bool find(const QString&, bool, bool, bool, bool) override { return false; }
    QString selectedText() override { return {}; }
    void cursorPosition(int& line, int& column) override {
        line = line_;
        // The column is always 3, so tests can check the reported column.
        column = 3;
    }
    void formatSelection() override { calls.append(QStringLiteral("formatSelection")); }
    void insertText(const QString& text) override { calls.append(QStringLiteral("insertText ") + text); }

    void setCursorLine(int line) { line_ = line; }
    QStringList calls;

protected:
    // Counts updates so a test can see that a document change reached the view.
    void update(View*, bool) override { ++updates; }

public:
    int updates = 0;

private:
    bool source_;
    int line_ = 0;
};

// A view with markers, which has a breakpoint to toggle.
class MarkerView : public View, public IViewWithMarkers {
    Q_OBJECT
public:
    explicit MarkerView(Document* document) : View(document, nullptr, QStringLiteral("markerView")) {}
    void print() override {}
    // Hands out only IViewWithMarkers; the marker methods below do nothing and report no markers.
    bool queryViewInterface(const QString& name, void** out) override {
        if (name == QLatin1String("IViewWithMarkers")) {
            *out = static_cast<IViewWithMarkers*>(this);
            return true;
        }
        *out = nullptr;
        return false;
    }
    void setMarker(int, int, bool, bool) override {}
    void clearMarkers(int) override {}
    bool hasMarker(int, int) override { return false; }
    bool markerOnCursorLine(int) override { return false; }

signals:
    // Emitted by tests directly to check that the manager relays it.
    void toggleBreakpoint(int line);

protected:
    void update(View*, bool) override {}
};

// Opens the files whose suffix it lists ("*" for any), with the view kind
// it is told.
class FakeTemplate : public DocumentTemplate {
    Q_OBJECT
public:
    FakeTemplate(const QString& name, const QStringList& suffixes)
        : DocumentTemplate(name, name, QIcon()), suffixes_(suffixes) {}
    bool canCreate() const override { return true; }
    bool canOpen(const QString& path) const override {
        // asked records every path offered, including rejected ones; it is mutable because canOpen
        // is const.
        asked.append(path);
        // "*" accepts any path; otherwise the suffix after the last dot must match exactly and
        // with its case, so "Main.C" does not match "c".
        return suffixes_.contains(QStringLiteral("*")) || suffixes_.contains(QFileInfo(path).suffix());
    }
    Document* createDocument() override {
        // makeDocument is the hook through which subclasses supply their own document class.
        auto* document = makeDocument();
        document->setDocumentTemplate(this);
        // The flag is copied when the document is made, so changing it later affects only
        // documents made afterwards.
        document->failOpen = failOpen;
        return document;
    }
    View* createView(Document* document) override {
        // noView is checked before markers, so it wins when both are set.
        if (noView)
            return nullptr;
        if (markers)
            return new MarkerView(document);
        return new FakeView(document, true);
    }
    // The first listed suffix; for LargeTextTemplate that is "*".
    QString defaultExtension() const override { return suffixes_.value(0); }

    bool failOpen = false;
    bool markers = false;
    bool noView = false;
    mutable QStringList asked;

protected:
    virtual FakeDocument* makeDocument() { return new FakeDocument; }

private:
    QStringList suffixes_;
};

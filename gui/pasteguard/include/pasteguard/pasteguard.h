// The text boxes every GUI program of the suite builds where the user may
// type: Qt's own, with one guard for data that offers nothing to insert.
//
// Qt's text control (6.4) compares the first format that pasted data offers
// with Markdown's without asking whether there is one, and so reads past the
// end of an empty list.  An X11 desktop hands a text box exactly such data
// when no program owns the clipboard or the primary selection (nothing
// selected yet, or its owner exited): a middle click, which pastes the
// selection, or a paste (Ctrl+V, a Paste command) would crash the program
// and lose what was not saved.  Both reach the text box through its
// insertFromMimeData, so guarding that one operation covers them.  Such data
// holds nothing to insert: the paste is an ordinary edit that changes
// nothing.  Everything else takes Qt's way.
//
// A line edit reads the clipboard's text and is not at risk.
//
// A text box whose edits keep rules of its own (which text it takes, and
// where) builds on OwnPaste below, so that no text reaches it past them.
#pragma once

#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace pasteguard {

// Whether data handed to a text box for a paste, a middle click or a drop
// offers no format at all.
bool offersNothing(const QMimeData* source);

// `Edit` (QTextEdit or QPlainTextEdit) taking data that offers nothing as an
// edit that changes nothing.  Classes with a meta-object of their own derive
// from it as they would from `Edit`.
template <class Edit>
class Guarded : public Edit {
public:
    using Edit::Edit;

protected:
    void insertFromMimeData(const QMimeData* source) override {
        if (offersNothing(source)) {
            this->ensureCursorVisible();
            return;
        }
        Edit::insertFromMimeData(source);
    }
};

// `Edit` whose edits keep rules of its own, taking all text it is handed
// through its own paste, `pasteText`.  Qt hands a text box text through
// insertFromMimeData and inserts it there, where Qt put the cursor: a
// middle click pastes the primary selection at the mouse (the cursor moves
// there first), Qt's paste() at the cursor, a drop left to Qt at the drop
// point.  Each would pass the rules the box's keys keep: text in the output
// of a console, a line end among the cells of a dump.  Here each goes the
// way the box's own paste goes; data without text changes nothing.
template <class Edit>
class OwnPaste : public Guarded<Edit> {
public:
    using Guarded<Edit>::Guarded;

protected:
    // The box's own paste of `text`, with the cursor where Qt put it.
    virtual void pasteText(const QString& text) = 0;

    void insertFromMimeData(const QMimeData* source) final {
        if (source && source->hasText())
            pasteText(source->text());
        else
            this->ensureCursorVisible();
    }
};

using TextEdit = Guarded<QTextEdit>;
using PlainTextEdit = Guarded<QPlainTextEdit>;

}  // namespace pasteguard

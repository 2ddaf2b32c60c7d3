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

using TextEdit = Guarded<QTextEdit>;
using PlainTextEdit = Guarded<QPlainTextEdit>;

}  // namespace pasteguard

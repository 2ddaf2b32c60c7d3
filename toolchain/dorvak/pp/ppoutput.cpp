// The preprocessor output file (.dpp): the token texts of a list, laid out
// on the lines they came from.
#include <string>

#include "dorasm/messages.h"
#include "dorasm/sourcereader.h"
#include "dorasm/preprocessor.h"
#include "dorasm/settings.h"
#include "dorasm/token.h"
#include "platform/files.h"

namespace dorasm {

PreprocessorOutputText::PreprocessorOutputText(bool lineDirectives) : lineDirectives_(lineDirectives) {}

void PreprocessorOutputText::add(const t_token& token) {
    const t_token* t = &token;
    if (t->keywordFlag(kPhasePreprocessor, kFlagWhitespaceMarker)) {
        // A directive line's marker hands its file boundaries on.
        startsFile_ = startsFile_ || t->hasFlag(kTokenStartsFile);
        previousEndedFile_ = previousEndedFile_ || t->hasFlag(kTokenEndsFile);
        return;
    }
    startsFile_ = startsFile_ || t->hasFlag(kTokenStartsFile);
    bool header = !any_ || t->filePointer() != previousFile_ || t->line() < previousLine_ || startsFile_ ||
                  previousEndedFile_;
    if (header) {
        out_ += "\n";
        if (lineDirectives_) {
            out_ += ".file " + QuoteString(t->file()) + "\n";
            out_ += ".line " + std::to_string(t->line()) + "\n";
        }
    } else if (t->line() == previousLine_ + 1) {
        out_ += "\n";
    } else if (t->line() > previousLine_ + 1) {
        // With .line directives the skipped lines are numbered exactly, so
        // the output assembles with the lines of the first reading.
        if (lineDirectives_)
            out_ += "\n.line " + std::to_string(t->line()) + "\n";
        else
            out_ += "\n\n";
    }
    out_ += " ";
    out_ += t->text();
    any_ = true;
    previousFile_ = t->filePointer();
    previousLine_ = t->line();
    previousEndedFile_ = t->hasFlag(kTokenEndsFile);
    startsFile_ = false;
}

void WritePreprocessorOutput(const TokenList& list, const std::string& fileName) {
    // Tokens already released from the list went into its text as they went.
    PreprocessorOutputText text = list.releasedOutput() ? *list.releasedOutput()
                                                        : PreprocessorOutputText(settings().lineDirectives);
    for (const t_token* t = list.firstRaw(); t; t = t->nextRaw())
        text.add(*t);
    if (!OutputSparesInputs(fileName))
        return;
    std::string reason;
    if (!platform::writeFileAtomically(fileName, text.text(), &reason))
        Fatal(nullptr, "%s", WriteFailureText(fileName, reason).c_str());
}

}  // namespace dorasm

// The preprocessor output file (.dpp): the token texts of a finished list,
// laid out on the lines they came from.
#include <string>

#include "dorasm/messages.h"
#include "dorasm/sourcereader.h"
#include "dorasm/preprocessor.h"
#include "dorasm/settings.h"
#include "dorasm/token.h"
#include "platform/files.h"

namespace dorasm {

void WritePreprocessorOutput(const TokenList& list, const std::string& fileName) {
    const bool lineDirectives = settings().lineDirectives;
    std::string out;
    const t_token* previous = nullptr;
    bool previousEndedFile = false;
    bool startsFile = false;
    for (const t_token* t = list.firstRaw(); t; t = t->nextRaw()) {
        if (t->keywordFlag(kPhasePreprocessor, kFlagWhitespaceMarker)) {
            // A directive line's marker hands its file boundaries on.
            startsFile = startsFile || t->hasFlag(kTokenStartsFile);
            previousEndedFile = previousEndedFile || t->hasFlag(kTokenEndsFile);
            continue;
        }
        startsFile = startsFile || t->hasFlag(kTokenStartsFile);
        bool header = !previous || t->filePointer() != previous->filePointer() || t->line() < previous->line() ||
                      startsFile || previousEndedFile;
        if (header) {
            out += "\n";
            if (lineDirectives) {
                out += ".file " + QuoteString(t->file()) + "\n";
                out += ".line " + std::to_string(t->line()) + "\n";
            }
        } else if (t->line() == previous->line() + 1) {
            out += "\n";
        } else if (t->line() > previous->line() + 1) {
            // With .line directives the skipped lines are numbered exactly, so
            // the output assembles with the lines of the first reading.
            if (lineDirectives) out += "\n.line " + std::to_string(t->line()) + "\n";
            else out += "\n\n";
        }
        out += " ";
        out += t->text();
        previous = t;
        previousEndedFile = t->hasFlag(kTokenEndsFile);
        startsFile = false;
    }
    if (!OutputSparesInputs(fileName)) return;
    std::string reason;
    if (!platform::writeFileAtomically(fileName, out, &reason))
        Fatal(nullptr, "%s", WriteFailureText(fileName, reason).c_str());
}

}  // namespace dorasm

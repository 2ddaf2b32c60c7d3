// Assembles small sources for the unit tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dorasm/asm/assembler.h"
#include "dorasm/settings.h"
#include "test_lexer.h"

namespace dorasm::assembler::testing {

// Groups and segments that every test source starts with.
inline const char* kPreamble =
    ".defgroup PM 0 0x0fff 32 PM;\n"
    ".defgroup DM1 0 0x1fff 24 DM1;\n"
    ".defgroup DM16 0x2000 0x2fff 16 DM1;\n"
    ".defgroup NARROW 0x3000 0x3fff 32 PM2;\n"
    ".defsegment CODE 5 PM;\n"
    ".defsegment DATA1 5 DM1;\n"
    ".defsegment CIRC circular 3 DM1;\n"
    ".defsegment D16 4 DM16;\n";

struct Assembled {
    std::unique_ptr<RecordingDiagnostics> diag = std::make_unique<RecordingDiagnostics>();
    std::unique_ptr<Assembler> as;
    bool ok = false;

    // Message texts without their "ERROR:   file line: " prefix, with the kind.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& l : diag->lines) {
            std::string kind = l.substr(0, l.find(':'));
            size_t p = l.find(": ", 9);
            out.push_back(kind + ": " + (p == std::string::npos ? l.substr(9) : l.substr(p + 2)));
        }
        return out;
    }
    // The words of the module's code segment.
    std::vector<const t_codeword*> code() const {
        std::vector<const t_codeword*> out;
        for (auto& m : as->output().modules)
            for (auto& s : m->segments)
                if (s->isCode())
                    for (t_object* o : s->objects)
                        if (o->kind() == t_object::CodeWord)
                            out.push_back(static_cast<const t_codeword*>(o));
        return out;
    }
};

inline Assembled assemble(const std::string& source, AsmOptions options = {}) {
    Assembled a;
    a.as = std::make_unique<Assembler>(options, *a.diag);
    try {
        // The scanner reads "1.5s" as a 16-bit number only in 16-bit mode.
        settings().mode16 = options.mode16;
        TokenVector tokens = lex(source);
        settings().mode16 = false;
        a.ok = a.as->assembleTokens(std::move(tokens));
    } catch (const FatalStop&) {
        a.ok = false;
    }
    return a;
}

// A statement inside a module with a code and a data segment.
inline Assembled assembleStatements(const std::string& body, AsmOptions options = {}) {
    return assemble(
        std::string(kPreamble) + ".module $main;\n.codesegment CODE;\n.segment DATA1;\n" + body + "\n.endmodule;\n",
        options);
}

}  // namespace dorasm::assembler::testing

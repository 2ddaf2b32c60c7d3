// In-process assembly of small sources for the unit tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "parse.h"
#include "rep.h"
#include "context.h"
#include "testsupport/process.h"

namespace vektest {

struct Assembled {
    // Each assembly is a run of its own, with its messages in a string.
    std::unique_ptr<std::ostringstream> messages = std::make_unique<std::ostringstream>();
    std::unique_ptr<vek::Assembly> run = std::make_unique<vek::Assembly>(*messages);
    vek::ProgramRep* rep = &run->program;
    std::string err;
    int lastChange = 0;  // result of the last pass run
    std::string file;  // the source's full name

    // Messages name the file as opened; tests compare them as t.asm.
    std::string named(std::string text) const {
        for (size_t at; !file.empty() && (at = text.find(file)) != std::string::npos;)
            text.replace(at, file.size(), "t.asm");
        return text;
    }

    // What the run reported since the last call, the file named t.asm.
    std::string reported() const {
        const std::string text = named(messages->str());
        messages->str("");
        return text;
    }

    // Every item of the default CODE segment, then the words each encodes to.
    std::vector<uint16_t> codeWords() const {
        std::vector<uint16_t> words;
        const vek::CSegment* code = rep->FindSegment("CODE");
        const int start = vek::SegmentStart(code);
        for (const vek::Item& item : code->Insts) {
            const int size = item.Size(start);
            std::vector<uint16_t> buffer(static_cast<size_t>(std::max(size, 1)));
            item.Encode(*rep, start, buffer.data());
            words.insert(words.end(), buffer.begin(), buffer.begin() + size);
        }
        return words;
    }
};

// Parses the text as t.asm and runs passes until they settle (at most 20),
// collecting what the run reported.
inline Assembled assemble(const std::string& text) {
    testsupport::TempDir dir;
    const std::string file = (dir / "t.asm").string();
    testsupport::writeFile(file, text);
    Assembled result;
    {
        vek::KeywordTables tables;
        result.rep->CreateDefaultSegments();
        vek::Parser parser(file, *result.run, tables);
        parser.ParseFile();
        for (int pass = 0; pass < 20; ++pass) {
            result.lastChange = vek::RunPass(*result.rep);
            if (result.lastChange <= 0)
                break;
        }
    }
    result.file = file;
    result.err = result.reported();
    return result;
}

}  // namespace vektest

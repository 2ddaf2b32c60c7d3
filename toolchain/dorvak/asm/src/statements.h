// The lists an instruction statement is read into, kept by the assembler
// from one statement to the next for their room (statements.cpp).
#pragma once

#include <memory>
#include <vector>

#include "dorasm/asm/assembler.h"
#include "wordencoder.h"

namespace dorasm::assembler {

struct Assembler::StatementScratch {
    std::vector<t_codeword> words;
    std::vector<ParallelAccess> accesses;
    std::vector<std::unique_ptr<t_tree>> exprs;
};

}  // namespace dorasm::assembler

// The DSP debugger's disassembler: one 32-bit Dorvak instruction word as one
// line of assembler text, in the debugger's spelling ("IF NE R0 = R1 + R2,
// R3 = M[I0,M1];"), over the instruction-set description that the assembler
// encodes with, so that the two cannot read a word two ways.
//
// Two instruction sets are decoded: variant 0, the base set, and variant 1,
// the extended one (a second accumulator RMACB, dual multiply-accumulate
// forms, multi-register stack operations and PC-relative jumps).  A field
// combination an instruction set does not define prints as a raw word,
// "dorcode(%08x);" (with the PREFIX byte, "dorcode(%02x,%08x);").
#pragma once

namespace dorvak {

// Names a code address (kind 1) for a jump, call or loop target; null when
// it has no name.  The text must stay valid until the next call.
using DisassemblySymbolCallback = const char* (*)(int kind, unsigned address, void* context);

enum DisassemblySymbolKind { CodeAddress = 1 };

// An unknown address: PC-relative targets print relative to "PC".
constexpr unsigned kUnknownAddress = 0xFFFFFFFF;

// Writes the NUL-terminated text of `word` (the word at `address`, after
// `previousWord`, which matters only when it is a PREFIX word) into
// `buffer`.  Answers 1 when the text did not fit (as much of it as fits is
// written), else 0.  Nothing is written into a buffer of size 0, whose
// answer is 1.  A PREFIX word alone is the empty text.
int disassemble(unsigned address, unsigned previousWord, unsigned word, int variant, char* buffer, int bufferSize,
                DisassemblySymbolCallback callback, void* context);

}  // namespace dorvak

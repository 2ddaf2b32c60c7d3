// Type codes of dorasm2's symbols and token values: the one list, used by the
// front end's symbol classes, the assembler's object model, its tokens and
// its expression trees.
#pragma once

namespace dorasm::type {

enum : int {
    Base = 200,
    Keyword = 201,
    Identifier = 202,
    Define = 203,
    MacroParameter = 204,
    Float24 = 205,
    Integer = 206,
    String = 207,
    GroupUse = 208,
    GroupDefinition = 209,
    SegmentDefinition = 210,
    Module = 212,
    Label = 213,
    Float16 = 214,
};

}  // namespace dorasm::type

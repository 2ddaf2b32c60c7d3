// Symbol records shared by the whole assembler and linker.  Type codes:
//   200 base / failed expression   201 keyword   202 identifier
//   203 preprocessor define        204 macro parameter
//   205 float (24-bit precision)   206 integer   207 string
//   208 group use  209 group definition  210 segment definition
//   212 module  213 label or constant    214 float (16-bit precision)
#pragma once

#include <memory>
#include <string>

#include "dorasm/values.h"

namespace dorasm {

class TokenList;

namespace type {
enum : int {
    Base = 200, Keyword = 201, Identifier = 202, Define = 203, MacroParameter = 204,
    Float24 = 205, Integer = 206, String = 207, GroupUse = 208, GroupDefinition = 209,
    SegmentDefinition = 210, Module = 212, Label = 213, Float16 = 214,
};
}

// The base of every symbol: a name held in the string pool.
class t_symNotList {
public:
    explicit t_symNotList(const std::string* name = nullptr) : name_(name) {}
    virtual ~t_symNotList() = default;

    virtual int typeCode() const { return type::Base; }
    // Used in messages such as "%s is not allowed here".
    virtual const char* description() const { return "<token>"; }
    virtual t_symNotList* clone() const { return new t_symNotList(name_); }

    const std::string& name() const;
    const std::string* namePointer() const { return name_; }
    void setName(const std::string* name) { name_ = name; }

private:
    const std::string* name_;
};

// Identifiers, defines, macro parameters, numbers, labels and constants.
class t_symIdent : public t_symNotList {
public:
    explicit t_symIdent(const std::string* name, int typeCode = type::Identifier);
    ~t_symIdent() override;

    int typeCode() const override { return type_; }
    const char* description() const override;
    t_symNotList* clone() const override;

    void setType(int typeCode) { type_ = typeCode; }

    // Every identifier and number token carries one: slab allocated, as the
    // tokens are.
    static void* operator new(size_t size);
    static void operator delete(void* pointer, size_t size);

    IntValue intValue;
    FloatValue floatValue;

    // Preprocessor define (type 203).
    bool withParentheses = false;
    int parameterCount = 0;
    std::unique_ptr<TokenList> body;
    // Macro parameter (type 204).
    int parameterIndex = 0;

private:
    int type_;
};

// A string value: its unescaped contents.
class t_symString : public t_symNotList {
public:
    explicit t_symString(std::string contents, const std::string* name = nullptr)
        : t_symNotList(name), contents(std::move(contents)) {}
    int typeCode() const override { return type::String; }
    const char* description() const override { return "<string>"; }
    t_symNotList* clone() const override { return new t_symString(contents, namePointer()); }

    std::string contents;
};

// Description texts by type code (as listed above), for values that are not
// held in a symbol.
const char* typeDescription(int typeCode);

}  // namespace dorasm

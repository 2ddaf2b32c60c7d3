// Symbol records shared by the whole assembler and linker, each with its
// type code (dorasm/language/typecodes.h).
#pragma once

#include <memory>
#include <string>

#include "dorasm/language/typecodes.h"
#include "dorasm/values.h"

namespace dorasm {

class TokenList;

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

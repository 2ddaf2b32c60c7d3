// The linker's symbol-table entry: a name and a module (the defining module
// in the defined-symbol table, a referencing module in the needed-symbol
// table).
#pragma once

#include "dorasm/symbols.h"

namespace dorasm {

class t_module;

class t_linkSym : public t_symNotList {
public:
    t_linkSym(const std::string* name, t_module* module) : t_symNotList(name), module_(module) {}
    int typeCode() const override { return type::Base; }
    const char* description() const override { return "<token>"; }
    // Link symbols are never copied: internal error.
    t_symNotList* clone() const override;

    t_module* module() const { return module_; }
    void setModule(t_module* module) { module_ = module; }

private:
    t_module* module_;
};

// The verbose file list of switch -vl: it holds no records, so nothing is
// printed.
void PrintVerboseFileList();

}  // namespace dorasm

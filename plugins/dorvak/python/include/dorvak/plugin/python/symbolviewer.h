// What scripts reach of a DSP execution environment's symbols, and the link
// through which the environment hands scripts its Python objects.
//
// Scripts see the symbol model through the Python types Extension,
// SymbolTree, Symbol, Type, Location and GlobalSymbols.  Every object is a
// thin view: reads go to the symbol model and, for values, through the
// location resolver to the target at that moment.  A script may keep an
// object longer than what it looks at, so each object holds the link's
// shared session: once the environment reloads its symbols, objects made
// over the old ones raise RuntimeError, and once the environment is gone
// every object does.  Python is only touched while the interpreter runs,
// on the GUI thread, with the interpreter's lock held.
#pragma once

#include "morrow/interfaces.h"

#include <QList>

#include <memory>

class GlobalSymbols;
class LocationResolver;
class SymbolContext;

// The environment's side; not a component interface.
class ISymbolViewer {
public:
    virtual SymbolContext* rootScope() = 0;  // null while no symbols are loaded
    virtual LocationResolver* resolver() = 0;
    virtual GlobalSymbols* globalSymbols() = 0;  // may be null
    virtual QList<MemoryRegion> regions() = 0;

protected:
    ~ISymbolViewer() = default;
};

namespace dorvak::python {
struct Session;
}

class SymbolViewerLink {
public:
    explicit SymbolViewerLink(ISymbolViewer* viewer);
    // Objects made through the link raise from now on.
    ~SymbolViewerLink();
    SymbolViewerLink(const SymbolViewerLink&) = delete;
    SymbolViewerLink& operator=(const SymbolViewerLink&) = delete;

    // The symbols were loaded anew or dropped: scopes, symbols and types
    // handed out before are no longer read.
    void symbolsChanged();
    // A new Extension object (a new reference), or null while no
    // interpreter runs or when Python cannot allocate.
    _object* newExtension();

private:
    std::shared_ptr<dorvak::python::Session> session_;
};

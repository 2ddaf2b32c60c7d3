// The named side of the DSP symbol model: a Symbol (a name, a type and the
// locations at which its value lives), the tree of scopes in which symbols
// are declared and looked up by program counter, the abstract builder that
// fills the tree from a symbol file, and Symbols, the one object through
// which the execution environment, the views and scripts reach the builder,
// the resolver and the source line tables and evaluate watch expressions.
#pragma once

#include "dorvak/plugin/symbols/location.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QVariant>

class LocationResolver;
class SourceSymbols;
class SymbolType;

// Thrown when a symbol has several locations for one program counter; the
// watch view shows the message in place of a value.
class SymbolException {
public:
    explicit SymbolException(const QString& message) : message_(message) {}
    virtual ~SymbolException() = default;
    QString message() const { return message_; }

private:
    QString message_;
};

class BadSyntaxException : public SymbolException {
public:
    using SymbolException::SymbolException;
};

class Symbol {
public:
    Symbol() = default;
    Symbol(const QString& name, SymbolType* type, const Location& location, bool isGlobal);
    virtual ~Symbol() = default;

    QString name() const { return name_; }
    // The name, or "(no name)" when it is empty.
    QString displayName() const;
    bool hasName() const { return !name_.isEmpty(); }
    SymbolType* type() const { return type_; }
    bool isValid() const { return type_ != nullptr; }
    bool isGlobal() const { return global_; }
    QList<Location> locations() const { return locations_; }
    void setLocations(const QList<Location>& locations) { locations_ = locations; }

    // The one location current at pc; an empty one when none is; throws
    // BadSyntaxException when several are.
    Location location(quint32 pc) const;
    // The single location; throws BadSyntaxException unless there is exactly one.
    Location onlyLocation() const;

    // The type's operations at location(pc); these let BadSyntaxException pass.
    QString valueText(LocationResolver* resolver, quint32 pc) const;
    QVariant value(LocationResolver* resolver, quint32 pc) const;
    bool setValueText(const QString& text, LocationResolver* resolver, quint32 pc) const;
    bool setValue(const QVariant& value, LocationResolver* resolver, quint32 pc) const;

private:
    QString name_;
    SymbolType* type_ = nullptr;
    QList<Location> locations_;
    bool global_ = false;
};

using SymbolMap = QMap<QString, Symbol>;

// One scope of the symbol tree.  It covers start <= pc < end (unsigned), or
// every address when start is -1.
class SymbolContext {
public:
    SymbolContext() = default;
    SymbolContext(const QString& name, const Symbol& scopeSymbol, int start, int end);
    virtual ~SymbolContext();
    SymbolContext(const SymbolContext&) = delete;
    SymbolContext& operator=(const SymbolContext&) = delete;

    QString name() const { return name_; }
    int start() const { return start_; }
    int end() const { return end_; }
    QList<SymbolContext*> children() const { return children_; }
    Symbol scopeSymbol() const { return scopeSymbol_; }
    // Takes ownership.
    void addChild(SymbolContext* child) { children_.append(child); }

    // Stored under its displayName, replacing a symbol of that key.
    void addSymbol(const Symbol& symbol);
    SymbolMap symbols() const { return symbols_; }
    // Own symbols, then each child's not yet present (outer or earlier wins).
    SymbolMap allSymbols() const;
    // The symbols visible at pc: inner scopes hide outer ones, later
    // children earlier ones.
    SymbolMap symbolsAt(quint32 pc) const;
    // The frame base of the innermost covering scope that has one.
    Location frameBaseLocation(quint32 pc) const;

    bool covers(quint32 pc) const;

private:
    SymbolMap symbols_;
    QList<SymbolContext*> children_;
    QString name_;
    Symbol scopeSymbol_;
    int start_ = -1;
    int end_ = -1;
};

// Base of the symbol-file readers.  After reset the first context is the root.
class SymbolBuilder {
public:
    virtual ~SymbolBuilder();

    virtual void reset();
    // Null before the first reset.
    virtual SymbolContext* rootScope() const { return contexts_.isEmpty() ? nullptr : contexts_.first(); }
    // A symbol for a constant written in a watch expression.
    virtual Symbol makeLiteral(int value) = 0;

protected:
    void deleteContexts();

    QList<SymbolContext*> contexts_;
};

class Symbols {
public:
    Symbols() = default;
    virtual ~Symbols();
    Symbols(const Symbols&) = delete;
    Symbols& operator=(const Symbols&) = delete;

    // Each deletes the object held until then when it was owned.
    void setBuilder(SymbolBuilder* builder, bool owned);
    void setResolver(LocationResolver* resolver, bool owned);
    void setSourceSymbols(SourceSymbols* sourceSymbols, bool owned);
    SymbolBuilder* builder() const { return builder_; }
    LocationResolver* resolver() const { return resolver_; }
    SourceSymbols* sourceSymbols() const { return sourceSymbols_; }

    SymbolContext* rootScope() const;
    // The symbol a watch expression denotes at pc, or a typeless symbol
    // named by the message; "Unknown symbol" without symbols.
    Symbol evaluate(const QString& expression, quint32 pc);

private:
    bool builderOwned_ = false;
    SymbolBuilder* builder_ = nullptr;
    bool resolverOwned_ = false;
    LocationResolver* resolver_ = nullptr;
    bool sourceSymbolsOwned_ = false;
    SourceSymbols* sourceSymbols_ = nullptr;
    qint64 cachedPc_ = -1;
    SymbolMap cachedSymbols_;
};

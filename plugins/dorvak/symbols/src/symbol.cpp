/*
 * Models named program symbols, the nested scopes that make them visible, and a facade that
 * evaluates watch expressions. A Symbol pairs a name and type with one or more locations and picks
 * the one current at a program counter. SymbolContext builds a tree of scopes, each covering a pc
 * range, that merges symbol maps from parent to children. Symbols ties together a SymbolBuilder, a
 * LocationResolver and a SourceSymbols, deleting each only when it was handed over as owned. It
 * also caches the symbols visible at the last pc it evaluated.
 */
#include "dorvak/plugin/symbols/symbol.h"

#include "dorvak/plugin/symbols/locationresolver.h"
#include "dorvak/plugin/symbols/sourcesymbols.h"
#include "dorvak/plugin/symbols/symboltypes.h"
#include "dorvak/plugin/symbols/watchexpression.h"

// ---- symbols ----------------------------------------------------------------------------

Symbol::Symbol(const QString& name, SymbolType* type, const Location& location, bool isGlobal)
    : name_(name), type_(type), locations_({location}), global_(isGlobal) {}

QString Symbol::displayName() const { return name_.isEmpty() ? QStringLiteral("(no name)") : name_; }

// No current location yields a default Location, exactly one yields that location, and two or more
// throw.
Location Symbol::location(quint32 pc) const {
    Location found;
    int count = 0;
    for (const Location& location : locations_) {
        if (!location.isCurrent(pc))
            continue;
        if (++count > 1)
            throw BadSyntaxException(
                QStringLiteral("Multiple locations found for symbol %1 at PC %2 ").arg(name_).arg(pc));
        found = location;
    }
    return found;
}

Location Symbol::onlyLocation() const {
    // Throws unless there is exactly one location, so an empty list throws too.
    if (locations_.size() != 1)
        throw BadSyntaxException(QStringLiteral("Multiple locations found for symbol : %1").arg(name_));
    return locations_.first();
}

QString Symbol::valueText(LocationResolver* resolver, quint32 pc) const {
    // With no type the text is empty; location(pc) may throw when several locations are current.
    return type_ ? type_->valueText(location(pc), resolver) : QString();
}

QVariant Symbol::value(LocationResolver* resolver, quint32 pc) const {
    return type_ ? type_->value(location(pc), resolver) : QVariant();
}

bool Symbol::setValueText(const QString& text, LocationResolver* resolver, quint32 pc) const {
    // With no type nothing is written and the result is false.
    return type_ && type_->setValueText(text, location(pc), resolver);
}

bool Symbol::setValue(const QVariant& value, LocationResolver* resolver, quint32 pc) const {
    return type_ && type_->setValue(value, location(pc), resolver);
}

// ---- scopes ---------------------------------------------------------------------------------

SymbolContext::SymbolContext(const QString& name, const Symbol& scopeSymbol, int start, int end)
    : name_(name), scopeSymbol_(scopeSymbol), start_(start), end_(end) {}

// A context owns its children and deletes them with itself.
SymbolContext::~SymbolContext() { qDeleteAll(children_); }

// Keyed by display name, so a later symbol with the same name replaces the earlier one, and all
// unnamed symbols share the key "(no name)".
void SymbolContext::addSymbol(const Symbol& symbol) { symbols_.insert(symbol.displayName(), symbol); }

// Ignores pc ranges. Names already present win, so outer scopes shadow inner ones and an earlier
// child shadows a later one.
SymbolMap SymbolContext::allSymbols() const {
    SymbolMap all = symbols_;
    for (const SymbolContext* child : children_) {
        const SymbolMap inner = child->allSymbols();
        for (auto it = inner.cbegin(); it != inner.cend(); ++it)
            if (!all.contains(it.key()))
                all.insert(it.key(), it.value());
    }
    return all;
}

// A start of -1 covers every pc; otherwise the range is half-open: start 0x100 and end 0x200 cover
// 0x1FF but not 0x200.
bool SymbolContext::covers(quint32 pc) const { return start_ == -1 || (quint32(start_) <= pc && pc < quint32(end_)); }

// Unlike allSymbols, the innermost covering scope overrides outer names, and a later child
// overrides an earlier one.
SymbolMap SymbolContext::symbolsAt(quint32 pc) const {
    if (!covers(pc))
        return SymbolMap();
    SymbolMap visible = symbols_;
    for (const SymbolContext* child : children_) {
        const SymbolMap inner = child->symbolsAt(pc);
        for (auto it = inner.cbegin(); it != inner.cend(); ++it)
            visible.insert(it.value().displayName(), it.value());
    }
    return visible;
}

// The innermost covering scope with a valid frame base wins over its parents.
Location SymbolContext::frameBaseLocation(quint32 pc) const {
    if (!covers(pc))
        return Location();
    Location base = scopeSymbol_.location(pc);
    for (const SymbolContext* child : children_) {
        const Location inner = child->frameBaseLocation(pc);
        if (inner.isValid())
            base = inner;
    }
    return base;
}

// ---- builders --------------------------------------------------------------------------------

SymbolBuilder::~SymbolBuilder() = default;

// After reset exactly one empty context remains.
void SymbolBuilder::reset() {
    deleteContexts();
    contexts_.append(new SymbolContext);
}

void SymbolBuilder::deleteContexts() {
    qDeleteAll(contexts_);
    contexts_.clear();
}

// ---- the facade ---------------------------------------------------------------------------------

Symbols::~Symbols() {
    // Only the parts handed over as owned are deleted.
    if (builderOwned_)
        delete builder_;
    if (resolverOwned_)
        delete resolver_;
    if (sourceSymbolsOwned_)
        delete sourceSymbols_;
}

void Symbols::setBuilder(SymbolBuilder* builder, bool owned) {
    // Passing the current pointer again does not delete it. A new builder clears the pc cache,
    // since the visible symbols come from its scope tree.
    if (builderOwned_ && builder_ != builder)
        delete builder_;
    builder_ = builder;
    builderOwned_ = owned;
    // -1 can never equal a quint32 pc widened to qint64, so the next evaluate rebuilds.
    cachedPc_ = -1;
}

void Symbols::setResolver(LocationResolver* resolver, bool owned) {
    if (resolverOwned_ && resolver_ != resolver)
        delete resolver_;
    resolver_ = resolver;
    resolverOwned_ = owned;
}

void Symbols::setSourceSymbols(SourceSymbols* sourceSymbols, bool owned) {
    if (sourceSymbolsOwned_ && sourceSymbols_ != sourceSymbols)
        delete sourceSymbols_;
    sourceSymbols_ = sourceSymbols;
    sourceSymbolsOwned_ = owned;
}

SymbolContext* Symbols::rootScope() const { return builder_ ? builder_->rootScope() : nullptr; }

Symbol Symbols::evaluate(const QString& expression, quint32 pc) {
    SymbolContext* root = rootScope();
    // With no builder or root scope the result is a typeless symbol named "Unknown symbol".
    if (!root)
        return Symbol(QStringLiteral("Unknown symbol"), nullptr, Location(), false);
    // The visible set is rebuilt only when pc changes; besides that, only setBuilder invalidates
    // it.
    if (qint64(pc) != cachedPc_) {
        cachedPc_ = pc;
        cachedSymbols_ = root->symbolsAt(pc);
    }
    return evaluateExpression(expression, cachedSymbols_, builder_, resolver_);
}

/*
 * Keeps global symbols in two views that add fills together. scopes_ maps a scope name to its
 * names and their LocationValue, with plain names under the empty scope. regionMaps_ holds one
 * address-ordered map per memory space, stored at index space plus one so that space -1 sits in
 * slot 0. nameAt, symbolsInRange and symbolsBeforeAddress read the address view, while lookup and
 * searchSymbols read the name view. clear empties both views and the attached source symbols.
 */
#include "dorvak/plugin/symbols/globalsymbols.h"

#include "dorvak/plugin/symbols/sourcesymbols.h"

#include <QRegularExpression>

GlobalSymbols::GlobalSymbols() = default;

GlobalSymbols::~GlobalSymbols() { qDeleteAll(regionMaps_); }

bool GlobalSymbols::add(const QString& name, const LocationValue& location) {
    scopes_[QString()].insert(name, location);
    // Space -1 maps to slot 0. A space below -1 gives a negative slot, so that entry lands only in
    // the name view.
    const int slot = location.space + 1;
    if (slot >= 0) {
        // Creates one owned map per missing slot, so space 3 on an empty list creates four maps.
        // The destructor and clear delete them.
        while (regionMaps_.size() <= slot)
            regionMaps_.append(new RegionMap);
        (*regionMaps_[slot])[location.value].prepend(name);
    }
    return true;
}

void GlobalSymbols::clear() {
    scopes_.clear();
    qDeleteAll(regionMaps_);
    regionMaps_.clear();
    if (sourceSymbols_)
        sourceSymbols_->clear();
}

const GlobalSymbols::RegionMap* GlobalSymbols::regionMap(int region) const {
    const int slot = region + 1;
    return slot >= 0 && slot < regionMaps_.size() ? regionMaps_.at(slot) : nullptr;
}

QString GlobalSymbols::nameAt(quint32 address, int region, bool* found) const {
    const RegionMap* map = regionMap(region);
    if (!map)
        return QString();
    const QStringList names = map->value(address);
    if (names.isEmpty())
        return QString();
    if (found)
        *found = true;
    // A name starting with '$' wins over the others at the same address. Otherwise the most
    // recently added name is returned.
    for (const QString& name : names)
        if (name.startsWith(QLatin1Char('$')))
            return name;
    return names.first();
}

bool GlobalSymbols::lookup(const QString& name, LocationValue* location) const {
    QString scope, member = name;
    static const QRegularExpression dotted(QStringLiteral("^(.+)\\.(.+)$"));
    const QRegularExpressionMatch match = dotted.match(name);
    // The capture is greedy, so "x.y.z" splits at the last dot into scope "x.y" and member "z".
    // The split is used only when that scope exists; otherwise the whole name is looked up in the
    // empty scope.
    if (match.hasMatch() && scopes_.contains(match.captured(1))) {
        scope = match.captured(1);
        member = match.captured(2);
    }
    const auto names = scopes_.constFind(scope);
    if (names == scopes_.cend())
        return false;
    const auto entry = names->constFind(member);
    if (entry == names->cend())
        return false;
    if (location)
        *location = entry.value();
    return true;
}

QList<GlobalSymbolEntry> GlobalSymbols::searchSymbols(const QString& pattern, int region) const {
    QList<GlobalSymbolEntry> rows;
    const QRegularExpression expression(pattern);
    if (!expression.isValid())
        return rows;
    for (auto scope = scopes_.cbegin(); scope != scopes_.cend(); ++scope) {
        for (auto it = scope->cbegin(); it != scope->cend(); ++it) {
            if (it.value().space != region)
                continue;
            // Names outside the empty scope are matched in their dotted form "scope.name", the
            // same form lookup accepts.
            const QString full = scope.key().isEmpty() ? it.key() : scope.key() + QLatin1Char('.') + it.key();
            if (expression.match(full).hasMatch())
                rows.append({full, it.value().value, it.value().space});
        }
    }
    return rows;
}

QList<GlobalSymbolEntry> GlobalSymbols::symbolsInRange(quint32 from, int fromRegion, quint32 to, int toRegion) const {
    QList<GlobalSymbolEntry> rows;
    // A range that spans two spaces returns nothing.
    const RegionMap* map = fromRegion == toRegion ? regionMap(fromRegion) : nullptr;
    if (!map)
        return rows;
    // Both ends are inclusive: from 0x10 to 0x20 includes symbols at 0x20.
    for (auto it = map->lowerBound(from); it != map->cend() && it.key() <= to; ++it)
        for (const QString& name : it.value())
            rows.append({name, it.key(), fromRegion});
    return rows;
}

QList<GlobalSymbolEntry> GlobalSymbols::symbolsBeforeAddress(quint32 address, int region, int count) const {
    // Address 0 has nothing below it, and address - 1 would wrap to the top of the range.
    if (address == 0 || count <= 0)
        return {};
    QList<GlobalSymbolEntry> rows = symbolsInRange(0, region, address - 1, region);
    // Keeps only the last count entries, which are the ones nearest below address, still in
    // ascending address order.
    if (rows.size() > count)
        rows.erase(rows.begin(), rows.begin() + (rows.size() - count));
    return rows;
}

// The flat table of a program's global names (code labels and data
// variables) with their addresses and memory spaces, kept by name and, per
// memory space, by address.
#pragma once

#include "dorvak/plugin/symbols/location.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class SourceSymbols;

struct GlobalSymbolEntry {
    QString name;
    quint32 address = 0;
    int region = -1;

    bool operator==(const GlobalSymbolEntry& other) const {
        return name == other.name && address == other.address && region == other.region;
    }
};

// The query interface of global symbol lists.
class SymbolListBase {
public:
    virtual ~SymbolListBase() = default;
    virtual bool flag() const = 0;
    virtual QString nameAt(quint32 address, int region, bool* found) const = 0;
    virtual bool lookup(const QString& name, LocationValue* location) const = 0;
    virtual QList<GlobalSymbolEntry> searchSymbols(const QString& pattern, int region) const = 0;
    virtual QList<GlobalSymbolEntry> symbolsBeforeAddress(quint32 address, int region, int count) const = 0;
    virtual QList<GlobalSymbolEntry> symbolsInRange(quint32 from, int fromRegion, quint32 to, int toRegion) const = 0;
};

class GlobalSymbols : public QObject, public SymbolListBase {
    Q_OBJECT
public:
    GlobalSymbols();
    ~GlobalSymbols() override;

    // Records the name in the unnamed scope (replacing an earlier location of
    // that name) and in front of the names already at its address.
    bool add(const QString& name, const LocationValue& location);
    // Empties the tables and clears the source tables set here.
    void clear();
    void setSourceSymbols(SourceSymbols* sourceSymbols) { sourceSymbols_ = sourceSymbols; }

    bool flag() const override { return false; }
    // The first name at the address starting with "$", else the first one.
    QString nameAt(quint32 address, int region, bool* found) const override;
    // "scope.name" names a scope's member; a dotted name that names no scope
    // is looked up whole in the unnamed scope, where the reader puts members.
    bool lookup(const QString& name, LocationValue* location) const override;
    QList<GlobalSymbolEntry> searchSymbols(const QString& pattern, int region) const override;
    QList<GlobalSymbolEntry> symbolsBeforeAddress(quint32 address, int region, int count) const override;
    QList<GlobalSymbolEntry> symbolsInRange(quint32 from, int fromRegion, quint32 to, int toRegion) const override;

signals:
    void feedback(const QString& text);

private:
    // The names at each address, most recently added first.
    using RegionMap = QMap<quint32, QStringList>;
    const RegionMap* regionMap(int region) const;

    QHash<QString, QHash<QString, LocationValue>> scopes_;
    // Element i holds the names of space i - 1.
    QList<RegionMap*> regionMaps_;
    SourceSymbols* sourceSymbols_ = nullptr;
};

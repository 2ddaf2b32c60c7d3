// The rows of the Variables and Watch views: every symbol visible at the
// program counter and every watched name, as a name/value tree.  Names are
// evaluated through the symbol model and values read through the resolver;
// nothing is read until a view asks for the rows it shows.  Child rows exist
// one level below the rows that are open (in either view: the two share the
// rows, and a row's expansion count says in how many it is open).
#pragma once

#include "morrow/project/propertytreemodel.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>

class LocationResolver;
class Symbols;
class SymbolType;

class VariablesModel : public PropertyTreeModel {
    Q_OBJECT
public:
    // The value formats a row offers: text and format code.
    using FormatList = QList<QPair<QString, int>>;

    explicit VariablesModel(QObject* parent = nullptr);

    // Empties the model and binds it to these (either may be null).
    void setSymbols(Symbols* symbols, LocationResolver* resolver);

    // The top-level row of that lookup name, or a new bare one at the end.
    PropertyItemData* findOrAddWatchRow(const QString& name);
    // Whether a top-level row was made for a symbol in scope (the Variables
    // view's rows), rather than from a bare name (a watch, or a variable
    // gone out of scope).
    bool isSymbolRow(const QModelIndex& index) const;
    bool isPointer(const QModelIndex& index) const;
    bool hasExtraElements(const QModelIndex& index) const;
    void viewNextElement(const QModelIndex& index);
    void hideLastElement(const QModelIndex& index);
    void setFormat(const QModelIndex& index, int code);
    virtual FormatList valueFormats(const QModelIndex& index, int* current);

    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    QStringList mimeTypes() const override;
    Qt::DropActions supportedDropActions() const override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    void fetchMore(const QModelIndex& parent) override;
    bool canFetchMore(const QModelIndex& parent) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

public slots:
    // After a stop: rows follow the symbols in scope and every value goes
    // stale.
    virtual void update();
    void updateVariables(const QModelIndex& parent);
    void updateVariables();
    void updateSingleVariable(const QModelIndex& index);
    void collapse(const QModelIndex& parent);
    void expand(const QModelIndex& parent);

signals:
    void sourceChanged();
    void variableChanged();
    void updateVisibleItems();
    // A value typed into a view could not be written.
    void writeFailed(const QString& message);

protected:
    virtual QVariant readValue(PropertyItemData* item, quint32 pc, bool* editable);
    virtual QString valueToolTip(PropertyItemData* item, quint32 pc);

private:
    bool bound() const;
    // The row's type with aliases resolved, for naming and row kind.
    static const SymbolType* resolved(const SymbolType* type);
    PropertyItemData* addSymbolRow(const QString& name, const QString& expression, SymbolType* type, int row,
                                   const QModelIndex& parent);
    void addChildRows(const QModelIndex& parent, SymbolType* type);
    // The type a name evaluates to at pc; null when it names nothing.
    SymbolType* typeAt(const QString& name, quint32 pc);
    // A top-level row from a name alone (a watch, or a variable gone out
    // of scope), at the end.  It carries the type its name has at the
    // program counter, as a variable's row does, so it opens the same way.
    PropertyItemData* addBareRow(const QString& name);
    void refreshItem(PropertyItemData* item, quint32 pc, bool invalidate);
    void refreshChildren(PropertyItemData* item, quint32 pc, bool invalidate);
    // Drops the bookkeeping of a row and its descendants.
    void forget(PropertyItemData* item);
    bool evaluates(PropertyItemData* item, quint32 pc);
    SymbolType* typeOf(PropertyItemData* item);

    Symbols* symbols_ = nullptr;
    LocationResolver* resolver_ = nullptr;
    QHash<PropertyItemData*, SymbolType*> childTypes_;
    QHash<PropertyItemData*, int> extraElements_;
    QSet<PropertyItemData*> symbolRows_;
    bool pcValid_ = false;
    quint32 pc_ = 0;
    // Rows are being added: a view asking for more meanwhile waits.
    bool adding_ = false;
};

// The number formats a register (of the processor or of a peripheral) can
// be shown in: the format bits the plug-in and the peripheral description
// use, the display formats of a multi-format item, and the menu texts.
#pragma once

#include "morrow/project/propertyitemdata.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>

#include <functional>

class QMenu;

struct RegisterFormat {
    int bit;
    int displayFormat;
    const char* text;  // translated in the "RegisterFormat" context
};

// In the order menus list them: signed, unsigned, hexadecimal, binary,
// fractional.
inline constexpr RegisterFormat kRegisterFormats[] = {
    {1, PropertyMultiFormatItemData::SignedDecimal, QT_TRANSLATE_NOOP("RegisterFormat", "Signed Decimal")},
    {2, PropertyMultiFormatItemData::UnsignedDecimal, QT_TRANSLATE_NOOP("RegisterFormat", "Unsigned Decimal")},
    {4, PropertyMultiFormatItemData::Hexadecimal, QT_TRANSLATE_NOOP("RegisterFormat", "Hexadecimal")},
    {8, PropertyMultiFormatItemData::Binary, QT_TRANSLATE_NOOP("RegisterFormat", "Binary")},
    {16, PropertyMultiFormatItemData::Fraction, QT_TRANSLATE_NOOP("RegisterFormat", "Fractional")},
};

// The display format of a format bit; hexadecimal for anything else.
inline int displayFormatOfBit(int bit) {
    for (const RegisterFormat& format : kRegisterFormats)
        if (format.bit == bit)
            return format.displayFormat;
    return PropertyMultiFormatItemData::Hexadecimal;
}

// A register's formats, in menu order: each display format with its
// translated menu text, for the formats whose bits `supportedBits` has.
using FormatChoices = QList<QPair<int, QString>>;
FormatChoices formatChoices(int supportedBits);

// The format entries of a register's context menu: a separator when there is
// a choice, then one checkable entry per format, `current` checked; picking
// one calls `choose` with its display format.
void addFormatActions(QMenu* menu, const FormatChoices& formats, int current, const std::function<void(int)>& choose);

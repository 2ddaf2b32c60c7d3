// Where the value of a DSP symbol lives: a small program for a stack machine
// whose operations push addresses, register contents and literals, do
// arithmetic on them and read pointers through the target.  A location never
// touches the target itself; everything target-side is asked of the
// LocationResolver handed to each operation, so a location is a plain value
// that can be evaluated again whenever the target has changed.
//
// Values wider than a word travel as QByteArray holding a little-endian
// number (byte 0 the least significant).  Sizes are counted in memory units.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

class LocationResolver;

// One entry of the evaluation stack; space -1 is a plain number.
struct LocationValue {
    quint32 value = 0;
    qint32 space = -1;

    bool operator==(const LocationValue& other) const { return value == other.value && space == other.space; }
    bool operator!=(const LocationValue& other) const { return !(*this == other); }
};

enum LocationKind {
    InvalidLocation = 0,
    RegisterLocation = 1,
    MemoryLocation = 2,
    ValueLocation = 3,
    BytePiecesLocation = 4,
    ControlLocation = 5  // branches and no-ops: only LocationPiece::kind looks at it
};

// The name text of a location kind ("UnrecognisedType" for others).
QString locationKindName(int kind);

class LocationOperation {
public:
    enum Kind : quint32 {
        Invalid = 0,
        NoLocation = 1,
        Memory = 2,
        Register = 3,
        Stack = 4,
        FrameBase = 5,
        Literal = 6,
        UnsignedLiteral = 7,
        AddOffset = 8,
        DataPointer = 9,
        CodePointer = 10,
        StackDupn = 11,
        StackPop = 12,
        StackSwap = 13,
        StackRot = 14,
        StackDerefSize = 15,
        StackXDeref = 16,
        StackXDerefSize = 17,
        ArithPlus = 18,
        ArithMinus = 19,
        ArithMul = 20,
        ArithDiv = 21,
        ArithMod = 22,
        ArithAbs = 23,
        ArithNeg = 24,
        ArithShiftL = 25,
        ArithShiftR = 26,
        ArithAShiftR = 27,
        ArithAnd = 28,
        ArithOr = 29,
        ArithNot = 30,
        ArithXor = 31,
        TestEq = 32,
        TestNe = 33,
        TestGe = 34,
        TestLe = 35,
        TestGt = 36,
        TestLt = 37,
        Branch = 38,
        CondBranch = 39,
        NoOp = 40
    };

    virtual ~LocationOperation() = default;

    static LocationOperation makeMemoryOp(quint32 address, qint32 space);
    static LocationOperation makeLiteralOp(qint32 value);
    static LocationOperation makeOffsetOp(qint32 offset);

    // Applies the operation to the stack; false when it fails (an underflow,
    // a zero divisor or a failed target access included).
    bool evaluate(QVector<LocationValue>& stack, LocationResolver* resolver, int size) const;
    // The distance of a taken jump, 0 otherwise; a conditional branch pops
    // its condition here.
    int branchDistance(QVector<LocationValue>& stack) const;
    LocationKind locationKind() const;
    QString toString(LocationResolver* resolver) const;

    quint32 kind = Invalid;
    quint32 address = 0;
    qint32 space = -1;
    QString name;  // a global symbol's name; null when the address is given
    quint32 registerNumber = 0;
    quint32 unsignedValue = 0;
    qint32 signedValue = 0;
    qint32 operand = 0;  // add-offset, Stack_Dupn depth, branch distance
    qint32 size = 0;  // Stack_Deref_Size and Stack_XDeref_Size, in memory units
};

class LocationPiece {
public:
    virtual ~LocationPiece() = default;

    void addOperation(const LocationOperation& operation) { operations.append(operation); }
    LocationKind kind() const;

    LocationValue evaluate(LocationResolver* resolver, int size, bool* ok) const;
    LocationValue address(LocationResolver* resolver, int size, bool* ok) const;
    quint32 readValue(LocationResolver* resolver, int size, bool* ok) const;
    QByteArray readBytes(LocationResolver* resolver, int size, bool* ok) const;
    bool writeBytes(const QByteArray& bytes, int size, LocationResolver* resolver, int bitPosition, int bitCount) const;
    QString toString(LocationResolver* resolver) const;

    QList<LocationOperation> operations;
    quint32 offset = 0;  // byte position of this piece in the whole value
    quint32 size = 0;  // bytes the piece contributes
};

class Location {
public:
    static constexpr quint32 kNoBound = 0xFFFFFFFF;

    Location();
    virtual ~Location() = default;

    // Copies with one operation appended to the current piece.
    Location withMemory(quint32 address, qint32 space) const;
    Location withLiteral(qint32 value) const;
    Location withOffset(qint32 offset) const;
    Location withBitField(quint32 position, qint32 count) const;
    // A copy with one empty piece; bounds and bit field kept.
    Location cleared() const;

    bool isCurrent(quint32 pc) const;
    bool isValid() const;
    LocationKind kind() const;
    QString kindName() const;

    LocationValue resolvedAddress(LocationResolver* resolver, int size, bool* ok) const;
    quint32 readValue(LocationResolver* resolver, int size, bool* ok) const;
    QByteArray readBytes(LocationResolver* resolver, int size, bool* ok) const;
    bool writeBytes(const QByteArray& bytes, int size, LocationResolver* resolver) const;
    QString toString(LocationResolver* resolver) const;

    QList<LocationPiece> pieces;
    int currentPiece = 0;
    quint32 begin = kNoBound;  // valid for begin <= pc < end
    quint32 end = kNoBound;
    bool relative = false;
    bool hasBitField = false;
    quint32 bitPosition = 0;
    qint32 bitCount = 0;

private:
    Location withOperation(const LocationOperation& operation) const;
};

// Byte-value building blocks (little-endian arrays); each returns a new array.
namespace bytevalue {
// `length` bytes with exactly the bits position..position+count-1 set.
QByteArray mask(int length, qint64 position, qint64 count);
QByteArray inverted(const QByteArray& bytes);
// The length of the longer; missing bytes count as 0.
QByteArray andBytes(const QByteArray& a, const QByteArray& b);
QByteArray orBytes(const QByteArray& a, const QByteArray& b);
// Length kept; bits shifted out are lost, zeros enter.
QByteArray shiftLeft(const QByteArray& bytes, qint64 bits);
QByteArray shiftRight(const QByteArray& bytes, qint64 bits);
}  // namespace bytevalue

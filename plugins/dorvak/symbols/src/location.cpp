/*
 * Builds and evaluates stack-machine location descriptions for debug symbols. A Location holds one
 * or more LocationPieces, and each piece holds a list of LocationOperations. Evaluating a piece
 * runs its operations over a stack of LocationValue, which is a 32-bit value plus a memory space
 * (-1 for none), and asks a LocationResolver for registers, memory, frame base and global
 * addresses. The piece's kind, taken from its last non-control operation, decides whether the
 * result is an address to read through, a register or a plain value. Location places pieces at
 * byte offsets and applies an optional bit field, using the bytevalue helpers, which treat a
 * QByteArray as a bit string with bit 0 in the low bit of byte 0.
 */
#include "dorvak/plugin/symbols/location.h"

#include "dorvak/plugin/symbols/locationresolver.h"

#include <QtDebug>

#include <algorithm>
#include <cstdlib>

// Any kind not listed here is shown as "UnrecognisedType".
QString locationKindName(int kind) {
    switch (kind) {
    case InvalidLocation: return QStringLiteral("Invalid");
    case RegisterLocation: return QStringLiteral("Register");
    case MemoryLocation: return QStringLiteral("Memory");
    case ValueLocation: return QStringLiteral("Value");
    case BytePiecesLocation: return QStringLiteral("BytePieces");
    default: return QStringLiteral("UnrecognisedType");
    }
}

// ---- operations ---------------------------------------------------------------

LocationOperation LocationOperation::makeMemoryOp(quint32 address, qint32 space) {
    LocationOperation op;
    op.kind = Memory;
    op.address = address;
    op.space = space;
    return op;
}

LocationOperation LocationOperation::makeLiteralOp(qint32 value) {
    LocationOperation op;
    op.kind = Literal;
    op.signedValue = value;
    return op;
}

LocationOperation LocationOperation::makeOffsetOp(qint32 offset) {
    LocationOperation op;
    op.kind = AddOffset;
    op.operand = offset;
    return op;
}

namespace {

// The common space of two entries, the one that is set, or none.
qint32 mergedSpace(const LocationValue& a, const LocationValue& b) {
    // Spaces 2 and -1 give 2, while 2 and 3 give -1 (no space).
    if (a.space == b.space)
        return a.space;
    if (a.space < 0)
        return b.space;
    if (b.space < 0)
        return a.space;
    return -1;
}

// Relies on the declaration order of the kinds: ArithAbs, ArithNeg and ArithNot fall between the
// three ranges and stay unary. A new kind declared inside a range becomes binary.
bool isBinary(quint32 kind) {
    return (kind >= LocationOperation::ArithPlus && kind <= LocationOperation::ArithMod) ||
           (kind >= LocationOperation::ArithShiftL && kind <= LocationOperation::ArithOr) ||
           (kind >= LocationOperation::ArithXor && kind <= LocationOperation::TestLt);
}

// B op T for the arithmetic and the comparisons (which ask T op B); false
// for a zero divisor.
bool applyBinary(quint32 kind, const LocationValue& b, const LocationValue& t, LocationValue* result) {
    // b is the deeper entry (popped second) and t is the top one, so pushing 10 then 3 followed by
    // ArithMinus gives 7.
    const quint32 bv = b.value, tv = t.value;
    const qint32 bs = qint32(bv), ts = qint32(tv);
    const qint32 space = mergedSpace(b, t);
    // A comparison result is 0 or 1 and carries no space.
    auto test = [&](bool condition) {
        *result = {condition ? 1u : 0u, -1};
        return true;
    };
    switch (kind) {
    case LocationOperation::ArithPlus: *result = {bv + tv, space}; return true;
    case LocationOperation::ArithMinus: *result = {bv - tv, space}; return true;
    case LocationOperation::ArithMul: *result = {bv * tv, space}; return true;
    case LocationOperation::ArithDiv:
        if (tv == 0)
            return false;
        *result = {bv / tv, space};
        return true;
    case LocationOperation::ArithMod:
        if (tv == 0)
            return false;
        *result = {bv % tv, space};
        return true;
    // Shift counts are taken modulo 32, so a shift by 33 acts as a shift by 1.
    case LocationOperation::ArithShiftL: *result = {bv << (tv % 32), space}; return true;
    case LocationOperation::ArithShiftR: *result = {bv >> (tv % 32), space}; return true;
    // Shifts the signed reading, so the sign bit is copied in: 0x80000000 shifted by 4 gives
    // 0xF8000000.
    case LocationOperation::ArithAShiftR: *result = {quint32(bs >> (tv % 32)), space}; return true;
    case LocationOperation::ArithAnd: *result = {bv & tv, space}; return true;
    case LocationOperation::ArithOr: *result = {bv | tv, space}; return true;
    case LocationOperation::ArithXor: *result = {bv ^ tv, space}; return true;
    case LocationOperation::TestEq: return test(t == b);
    case LocationOperation::TestNe: return test(t != b);
    // Compares as signed, so 0xFFFFFFFF counts as -1. Pushing 3 then 10 followed by TestGe gives
    // 1.
    case LocationOperation::TestGe: return test(ts >= bs);
    case LocationOperation::TestLe: return test(ts <= bs);
    case LocationOperation::TestGt: return test(ts > bs);
    case LocationOperation::TestLt: return test(ts < bs);
    default: return false;
    }
}

// Returns false on an empty stack, and every caller turns that into a failed evaluation.
bool pop(QVector<LocationValue>& stack, LocationValue* value) {
    if (stack.isEmpty())
        return false;
    *value = stack.takeLast();
    return true;
}

void setFlag(bool* ok, bool value) {
    if (ok)
        *ok = value;
}

}  // namespace

// Runs one operation against the stack. It returns false on stack underflow, a missing resolver, a
// failed resolver call, a zero divisor or an unsupported kind; the stack may already be partly
// popped by then. Branch jumps are not taken here, because LocationPiece::evaluate asks
// branchDistance before calling this. evalSize is used only as the size of register reads.
bool LocationOperation::evaluate(QVector<LocationValue>& stack, LocationResolver* resolver, int evalSize) const {
    LocationValue a, b;
    bool ok = true;
    if (isBinary(kind)) {
        LocationValue result;
        // The top entry is popped into a and the next into b, and b is passed first, so the deeper
        // operand is on the left.
        if (!pop(stack, &a) || !pop(stack, &b) || !applyBinary(kind, b, a, &result))
            return false;
        stack.append(result);
        return true;
    }
    switch (kind) {
    case Memory:
        // A named memory operation resolves its address through the resolver each time it is
        // evaluated. An unnamed one pushes its stored address and space.
        if (!name.isEmpty()) {
            if (!resolver)
                return false;
            const LocationValue value = resolver->globalAddress(name, &ok);
            if (!ok)
                return false;
            stack.append(value);
        } else {
            stack.append({address, space});
        }
        return true;
    case Register: {
        if (!resolver)
            return false;
        const quint64 value = resolver->readRegisterValue(int(registerNumber), evalSize, &ok);
        if (!ok)
            return false;
        // A register value is cut to its low 32 bits and carries no space.
        stack.append({quint32(value), -1});
        return true;
    }
    case Stack:
    case FrameBase: {
        if (!resolver)
            return false;
        const LocationValue value = kind == Stack ? resolver->stackValue(&ok) : resolver->frameBase(&ok);
        if (!ok)
            return false;
        stack.append(value);
        return true;
    }
    case Literal: stack.append({quint32(signedValue), -1}); return true;
    case UnsignedLiteral: stack.append({unsignedValue, -1}); return true;
    case AddOffset:
        if (!pop(stack, &a))
            return false;
        // The offset is added in unsigned arithmetic, so a negative operand subtracts: 0x100 with
        // -4 gives 0xFC, and the base's space is kept.
        stack.append({a.value + quint32(operand), a.space});
        return true;
    case DataPointer:
    case CodePointer:
    case StackDerefSize: {
        if (!resolver || !pop(stack, &a))
            return false;
        // DataPointer reads a data pointer's worth of units, and CodePointer reads a code
        // pointer's worth. StackDerefSize starts from the code pointer size and reads its own
        // size, capped at that size.
        int units = kind == DataPointer ? resolver->dataPointerSize() : resolver->codePointerSize();
        if (kind == StackDerefSize)
            units = std::min(int(size), units);
        const quint32 value = resolver->readMemory(a.value, a.space, units, &ok);
        if (!ok)
            return false;
        // Only a DataPointer result is tagged with the data space. CodePointer and sized reads are
        // tagged with the code space.
        stack.append({value, kind == DataPointer ? resolver->dataSpace() : resolver->codeSpace()});
        return true;
    }
    case StackDupn:
        // Operand 0 duplicates the top entry and operand 1 duplicates the one below it; anything
        // beyond the stack depth fails.
        if (operand < 0 || operand >= stack.size())
            return false;
        stack.append(stack.at(stack.size() - 1 - operand));
        return true;
    case StackPop: return pop(stack, &a);
    case StackSwap:
        if (stack.size() < 2)
            return false;
        std::swap(stack[stack.size() - 1], stack[stack.size() - 2]);
        return true;
    case StackRot: {
        if (stack.size() < 3)
            return false;
        // X1 on top, X2 and X3 below: afterwards X2 on top, X3, then X1.
        const int top = stack.size() - 1;
        // Bottom to top, [3, 2, 1] becomes [1, 3, 2].
        const LocationValue x1 = stack[top], x2 = stack[top - 1], x3 = stack[top - 2];
        stack[top] = x2;
        stack[top - 1] = x3;
        stack[top - 2] = x1;
        return true;
    }
    case ArithAbs:
        if (!pop(stack, &a))
            return false;
        // Goes through 64 bits so that 0x80000000 (the most negative 32-bit value) comes out as
        // 0x80000000 instead of overflowing.
        stack.append({quint32(std::abs(qint64(qint32(a.value)))), a.space});
        return true;
    case ArithNeg:
        if (!pop(stack, &a))
            return false;
        // Two's-complement negation in unsigned arithmetic, so 1 becomes 0xFFFFFFFF.
        stack.append({0u - a.value, a.space});
        return true;
    case ArithNot:
        if (!pop(stack, &a))
            return false;
        stack.append({~a.value, a.space});
        return true;
    case CondBranch:  // an untaken branch: its condition is already popped
    case NoOp: return true;
    default:  // Invalid, No Location, the XDerefs, a branch of distance 0, unknown kinds
        return false;
    }
}

// Branch always jumps by its operand. CondBranch pops its condition and jumps only when it is
// nonzero. A result of 0 tells the caller to fall through to evaluate, where CondBranch then acts
// as a no-op because its condition is already gone.
int LocationOperation::branchDistance(QVector<LocationValue>& stack) const {
    if (kind == Branch)
        return operand;
    if (kind == CondBranch && !stack.isEmpty())
        return stack.takeLast().value != 0 ? operand : 0;
    return 0;
}

// The range tests depend on the declaration order of the kinds: Branch through NoOp count as
// control, and AddOffset through TestLt compute addresses.
LocationKind LocationOperation::locationKind() const {
    if (kind == Register)
        return RegisterLocation;
    if (kind == Literal || kind == UnsignedLiteral)
        return ValueLocation;
    if (kind >= Branch && kind <= NoOp)
        return ControlLocation;
    if (kind == Memory || kind == Stack || kind == FrameBase || (kind >= AddOffset && kind <= TestLt))
        return MemoryLocation;
    return InvalidLocation;
}

namespace {

// Adds the region name when the space is set and the resolver names it. Otherwise the address is
// printed in hex on its own.
QString memoryText(quint32 address, qint32 space, LocationResolver* resolver) {
    const QString hex = QString::number(address, 16);
    const QString region = space >= 0 && resolver ? resolver->regionName(space) : QString();
    if (!region.isEmpty())
        return QStringLiteral("Memory (%1) 0x%2").arg(region, hex);
    return QStringLiteral("Memory 0x%1").arg(hex);
}

// Indexed by kind in the default branch of toString, so the entries must follow the order of the
// kinds up to NoOp.
const char* const kOperationTexts[] = {"Invalid",
                                       "No Location",
                                       "",
                                       "",
                                       "Stack",
                                       "Frame Base",
                                       "",
                                       "",
                                       "",
                                       "(data ptr)",
                                       "(code ptr)",
                                       "",
                                       "Stack_Pop",
                                       "Stack_Swap",
                                       "Stack_Rot",
                                       "",
                                       "Stack_XDeref",
                                       "",
                                       "Arith_Plus",
                                       "Arith_Minus",
                                       "Arith_Mul",
                                       "Arith_Div",
                                       "Arith_Mod",
                                       "Arith_Abs",
                                       "Arith_Neg",
                                       "Arith_ShiftL",
                                       "Arith_ShiftR",
                                       "Arith_AShiftR",
                                       "Arith_And",
                                       "Arith_Or",
                                       "Arith_Not",
                                       "Arith_Xor",
                                       "Test_Eq",
                                       "Test_Ne",
                                       "Test_Ge",
                                       "Test_Le",
                                       "Test_Gt",
                                       "Test_Lt",
                                       "",
                                       "",
                                       "No-Op"};

}  // namespace

// A named memory operation prints its resolved address when the resolver finds the name. Otherwise
// it prints the symbol name.
QString LocationOperation::toString(LocationResolver* resolver) const {
    switch (kind) {
    case Memory: {
        if (name.isEmpty())
            return memoryText(address, space, resolver);
        bool ok = false;
        const LocationValue value = resolver ? resolver->globalAddress(name, &ok) : LocationValue();
        if (!ok)
            return QStringLiteral("Global Symbol: ") + name;
        return memoryText(value.value, value.space, resolver);
    }
    case Register: return QStringLiteral("Register %1").arg(qint32(registerNumber));
    case Literal: return QStringLiteral("Literal %1").arg(signedValue);
    case UnsignedLiteral: return QStringLiteral("Unsigned Literal %1").arg(unsignedValue);
    case AddOffset: return QStringLiteral("[%1]").arg(operand);
    case StackDupn: return QStringLiteral("Stack_Dupn %1").arg(operand);
    case StackDerefSize: return QStringLiteral("Stack_Deref_Size %1").arg(size);
    case StackXDerefSize: return QStringLiteral("Stack_XDeref_Size %1").arg(size);
    case Branch: return QStringLiteral("Branch %1").arg(operand);
    case CondBranch: return QStringLiteral("CondBranch %1").arg(operand);
    default:
        // Kinds beyond NoOp have no table entry.
        if (kind <= NoOp)
            return QLatin1String(kOperationTexts[kind]);
        return QStringLiteral("Unknown Operation");
    }
}

// ---- pieces -------------------------------------------------------------------

LocationKind LocationPiece::kind() const {
    // The last operation that is not control decides the kind. A register read followed by an
    // offset is therefore a memory location, and a piece made only of control operations also
    // counts as memory.
    if (operations.isEmpty())
        return InvalidLocation;
    for (int i = operations.size() - 1; i >= 0; --i) {
        const LocationKind kind = operations.at(i).locationKind();
        if (kind != ControlLocation)
            return kind;
    }
    return MemoryLocation;
}

LocationValue LocationPiece::evaluate(LocationResolver* resolver, int size, bool* ok) const {
    QVector<LocationValue> stack;
    bool good = true;
    LocationKind lastKind = InvalidLocation;
    // A pointer read right after a register read is skipped: a register location already yields
    // the value, so there is nothing to dereference.
    for (int i = 0; i < operations.size(); ++i) {
        const LocationOperation& op = operations.at(i);
        // A pointer read after a register: the register holds the value.
        if ((op.kind == LocationOperation::DataPointer || op.kind == LocationOperation::CodePointer) &&
            lastKind == RegisterLocation)
            continue;
        // A conditional branch with no condition on the stack fails the whole piece instead of
        // falling through.
        if (op.kind == LocationOperation::CondBranch && stack.isEmpty()) {
            good = false;
            break;
        }
        const int distance = op.branchDistance(stack);
        // A distance d above 1 resumes at operation i + d, since the loop's ++i adds the last
        // step: at i = 2 with d = 3 the next operation run is 5. Any other nonzero distance just
        // moves on to the next operation.
        if (distance != 0) {
            if (distance > 1)
                i += distance - 1;
            continue;
        }
        if (!op.evaluate(stack, resolver, size)) {
            good = false;
            break;
        }
        // Records the kind for the pointer-skip rule at the top of the loop.
        lastKind = op.locationKind();
    }
    // The result is the top of the stack, and an empty stack fails even when every operation
    // succeeded.
    if (stack.isEmpty())
        good = false;
    setFlag(ok, good);
    return stack.isEmpty() ? LocationValue() : stack.last();
}

LocationValue LocationPiece::address(LocationResolver* resolver, int size, bool* ok) const {
    // Only memory pieces have an address, so register and value pieces fail here.
    if (kind() != MemoryLocation) {
        setFlag(ok, false);
        return LocationValue();
    }
    return evaluate(resolver, size, ok);
}

quint32 LocationPiece::readValue(LocationResolver* resolver, int size, bool* ok) const {
    bool good = false;
    const LocationValue result = evaluate(resolver, size, &good);
    // For a memory piece, the evaluated address is read as size units. For a register or value
    // piece, the evaluated result is itself the value.
    if (good && kind() == MemoryLocation) {
        const quint32 value = resolver ? resolver->readMemory(result.value, result.space, size, &good) : 0;
        setFlag(ok, resolver && good);
        return value;
    }
    setFlag(ok, good);
    return result.value;
}

QByteArray LocationPiece::readBytes(LocationResolver* resolver, int size, bool* ok) const {
    // The byte length is memory-unit bits times size over 8, so 16-bit units with size 3 give 6
    // zeroed bytes. Without a resolver the array is empty.
    const int length = resolver ? std::max(0, resolver->memoryUnitBits() * size / 8) : 0;
    QByteArray bytes(length, '\0');
    bool good = false;
    switch (kind()) {
    case RegisterLocation:
        // Only the register of the first operation is read. A register piece that starts with any
        // other operation returns zeros with ok false.
        if (operations.first().kind == LocationOperation::Register && resolver)
            bytes = resolver->readRegisterBytes(int(operations.first().registerNumber), size, &good);
        break;
    case MemoryLocation: {
        const LocationValue at = evaluate(resolver, size, &good);
        if (good && resolver)
            bytes = resolver->readMemoryBytes(at.value, at.space, size, &good);
        break;
    }
    default:  // evaluated for the reads it makes; a value has no bytes
        evaluate(resolver, size, nullptr);
        good = false;
        break;
    }
    setFlag(ok, good);
    return bytes;
}

namespace {

// Replaces the bits of `bitCount` bits at `bitPosition` of `current` by the
// low bits of `bytes`.
QByteArray mergedBitField(const QByteArray& current, const QByteArray& bytes, int bitPosition, int bitCount) {
    // For example, current 0xFF, bytes 0x02, position 4 and count 2 give the mask 0x30, and the
    // result is 0xCF | 0x20 = 0xEF.
    const QByteArray field = bytevalue::mask(current.size(), bitPosition, bitCount);
    return bytevalue::orBytes(bytevalue::andBytes(current, bytevalue::inverted(field)),
                              bytevalue::andBytes(bytevalue::shiftLeft(bytes, bitPosition), field));
}

}  // namespace

bool LocationPiece::writeBytes(const QByteArray& bytes, int size, LocationResolver* resolver, int bitPosition,
                               int bitCount) const {
    if (!resolver)
        return false;
    bool good = false;
    QByteArray value = bytes;
    switch (kind()) {
    case MemoryLocation: {
        const LocationValue at = evaluate(resolver, size, &good);
        if (!good)
            return false;
        // A bit field needs the current bytes first, so that only the field's bits change and the
        // surrounding bits are written back unchanged.
        if (bitCount > 0) {
            const QByteArray current = resolver->readMemoryBytes(at.value, at.space, size, &good);
            if (!good)
                return false;
            value = mergedBitField(current, bytes, bitPosition, bitCount);
        }
        return resolver->writeMemoryBytes(at.value, at.space, value, size);
    }
    case RegisterLocation: {
        const LocationOperation& first = operations.first();
        if (first.kind != LocationOperation::Register)
            return false;
        // Uses the same read-modify-write as for memory, but on the first operation's register.
        if (bitCount > 0) {
            const QByteArray current = resolver->readRegisterBytes(int(first.registerNumber), size, &good);
            if (!good)
                return false;
            value = mergedBitField(current, bytes, bitPosition, bitCount);
        }
        return resolver->writeRegisterBytes(int(first.registerNumber), value, size);
    }
    default:  // a value, or nothing to write to
        return false;
    }
}

// Operations are joined with spaces; an empty piece prints "Invalid".
QString LocationPiece::toString(LocationResolver* resolver) const {
    if (operations.isEmpty())
        return QStringLiteral("Invalid");
    QStringList texts;
    for (const LocationOperation& op : operations)
        texts << op.toString(resolver);
    return texts.join(QLatin1Char(' '));
}

// ---- locations ------------------------------------------------------------------

Location::Location() { pieces.append(LocationPiece()); }

// Each with... method returns a modified copy and leaves the receiver unchanged. The operation
// goes to the piece at currentPiece.
Location Location::withOperation(const LocationOperation& operation) const {
    Location copy(*this);
    copy.pieces[copy.currentPiece].addOperation(operation);
    return copy;
}

Location Location::withMemory(quint32 address, qint32 space) const {
    return withOperation(LocationOperation::makeMemoryOp(address, space));
}

Location Location::withLiteral(qint32 value) const { return withOperation(LocationOperation::makeLiteralOp(value)); }

Location Location::withOffset(qint32 offset) const { return withOperation(LocationOperation::makeOffsetOp(offset)); }

// Records only the field; no operation is added.
Location Location::withBitField(quint32 position, qint32 count) const {
    Location copy(*this);
    copy.hasBitField = true;
    copy.bitPosition = position;
    copy.bitCount = count;
    return copy;
}

// Keeps the bounds and the bit field but resets to a single empty piece.
Location Location::cleared() const {
    Location copy(*this);
    copy.pieces = {LocationPiece()};
    copy.currentPiece = 0;
    return copy;
}

// begin is inclusive, end is exclusive, and kNoBound leaves a side open. With begin 0x100 and end
// 0x200, 0x1FF is current but 0x200 is not. Relative bounds cannot be compared with an absolute
// pc, so the method warns and answers yes.
bool Location::isCurrent(quint32 pc) const {
    if (relative) {
        qWarning("Location::isCurrent() called with relative begin/end. Assuming current.");
        return true;
    }
    if (begin != kNoBound && pc < begin)
        return false;
    if (end != kNoBound && pc >= end)
        return false;
    return true;
}

// Only the first operation of the first piece is checked.
bool Location::isValid() const {
    if (pieces.isEmpty() || pieces.first().operations.isEmpty())
        return false;
    const quint32 first = pieces.first().operations.first().kind;
    return first != LocationOperation::Invalid && first != LocationOperation::NoLocation;
}

// Any location with more than one piece reports BytePieces, whatever its pieces hold.
LocationKind Location::kind() const { return pieces.size() == 1 ? pieces.first().kind() : BytePiecesLocation; }

QString Location::kindName() const { return locationKindName(kind()); }

LocationValue Location::resolvedAddress(LocationResolver* resolver, int size, bool* ok) const {
    if (pieces.size() != 1) {
        setFlag(ok, false);
        return LocationValue();
    }
    return pieces.first().address(resolver, size, ok);
}

// A single piece gives its value directly. With several pieces, each value is masked to its byte
// size and shifted to its byte offset: a 1-byte piece at offset 1 holding 0xAB contributes 0xAB00.
// Pieces at offset 4 or more lie beyond 32 bits and add nothing. The loop stops at the first
// failing piece and keeps whatever was already assembled.
quint32 Location::readValue(LocationResolver* resolver, int size, bool* ok) const {
    quint32 result = 0;
    bool good = true;
    for (const LocationPiece& piece : pieces) {
        bool pieceOk = false;
        const quint32 value = piece.readValue(resolver, size, &pieceOk);
        if (pieces.size() == 1) {
            result = value;
        } else if (piece.offset * 8 < 32) {
            const quint32 bits = piece.size * 8;
            const quint32 mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
            result |= (value & mask) << (piece.offset * 8);
        }
        if (!pieceOk) {
            good = false;
            break;
        }
    }
    // The field is shifted down by its position and cut to its count: position 4 and count 3 on
    // 0xF0 give 7. A count of 32 or more leaves the value unchanged, a position of 32 or more
    // gives 0, and a count of 0 or less gives 0.
    if (hasBitField && bitCount < 32) {
        const quint32 shifted = bitPosition < 32 ? result >> bitPosition : 0;
        result = bitCount <= 0 ? 0 : shifted & ((1u << bitCount) - 1);
    }
    setFlag(ok, good);
    return result;
}

QByteArray Location::readBytes(LocationResolver* resolver, int size, bool* ok) const {
    const int length = resolver ? std::max(0, resolver->memoryUnitBits() * size / 8) : 0;
    QByteArray result(length, '\0');
    bool good = true;
    if (pieces.size() == 1) {
        result = pieces.first().readBytes(resolver, size, &good);
    } else {
        // Each piece's bytes are cut to its size and laid over the result at its byte offset. A
        // zero-size piece is still read, but it is not placed. A failing piece clears ok, but
        // later pieces are still merged.
        for (const LocationPiece& piece : pieces) {
            bool pieceOk = false;
            const QByteArray bytes = piece.readBytes(resolver, size, &pieceOk);
            good = good && pieceOk;
            if (piece.size == 0)
                continue;
            const qint64 from = qint64(piece.offset) * 8, bits = qint64(piece.size) * 8;
            const QByteArray field = bytevalue::mask(result.size(), from, bits);
            const QByteArray low = bytevalue::andBytes(bytes, bytevalue::mask(bytes.size(), 0, bits));
            // Pads or truncates the piece bytes to the result length before shifting, so bits
            // shifted past the end are dropped.
            QByteArray placed = bytevalue::shiftLeft(low.leftJustified(result.size(), '\0', true), from);
            result = bytevalue::orBytes(bytevalue::andBytes(result, bytevalue::inverted(field)),
                                        bytevalue::andBytes(placed, field));
        }
    }
    // The bit field is extracted on the bytes by masking and then shifting down to bit 0. Unlike
    // readValue, this applies for any count.
    if (hasBitField)
        result = bytevalue::shiftRight(
            bytevalue::andBytes(result, bytevalue::mask(result.size(), bitPosition, bitCount)), bitPosition);
    setFlag(ok, good);
    return result;
}

bool Location::writeBytes(const QByteArray& bytes, int size, LocationResolver* resolver) const {
    // A bit field spanning several pieces is refused.
    if (pieces.size() > 1 && hasBitField)
        return false;
    // A count of 32 or more writes the whole value, as if there were no field.
    const bool field = hasBitField && bitCount < 32;
    const int position = field ? int(bitPosition) : 0;
    const int count = field ? bitCount : 0;
    for (const LocationPiece& piece : pieces) {
        QByteArray pieceBytes = bytes;
        int pieceSize = size;
        // Each piece gets the bits of bytes at its own offset, shifted down to bit 0, and writes
        // at most its own size. Pieces are written in order, and the first failure stops the loop
        // with the earlier pieces already written.
        if (pieces.size() > 1) {
            const qint64 from = qint64(piece.offset) * 8;
            pieceBytes = bytevalue::shiftRight(
                bytevalue::andBytes(bytes, bytevalue::mask(bytes.size(), from, qint64(piece.size) * 8)), from);
            pieceSize = std::min(size, int(piece.size));
        }
        if (!piece.writeBytes(pieceBytes, pieceSize, resolver, position, count))
            return false;
    }
    return true;
}

QString Location::toString(LocationResolver* resolver) const {
    QStringList texts;
    for (const LocationPiece& piece : pieces)
        texts << piece.toString(resolver);
    QString text = texts.join(QLatin1Char('/'));
    // The bit field is shown only when it is narrower than 32 bits.
    if (hasBitField && bitCount < 32)
        text += QStringLiteral(" (%1 bits at pos %2)").arg(bitCount).arg(bitPosition);
    return text;
}

// ---- byte values ---------------------------------------------------------------

namespace bytevalue {

// Sets bits position through position + count - 1, clipped to the array: mask(2, 4, 8) gives bytes
// 0xF0 0x0F. A negative position starts at bit 0, and a count of 0 or less gives all zeros.
QByteArray mask(int length, qint64 position, qint64 count) {
    QByteArray bytes(std::max(0, length), '\0');
    const qint64 last = position + count - 1;
    for (qint64 bit = std::max<qint64>(0, position); bit <= last && bit < qint64(bytes.size()) * 8; ++bit)
        bytes[int(bit / 8)] = char(quint8(bytes[int(bit / 8)]) | (1u << (bit % 8)));
    return bytes;
}

QByteArray inverted(const QByteArray& bytes) {
    QByteArray result(bytes);
    for (char& byte : result)
        byte = char(~quint8(byte));
    return result;
}

namespace {

template <typename Op>
QByteArray combine(const QByteArray& a, const QByteArray& b, Op op) {
    QByteArray result(std::max(a.size(), b.size()), '\0');
    for (int i = 0; i < result.size(); ++i) {
        const quint8 x = i < a.size() ? quint8(a[i]) : 0;
        const quint8 y = i < b.size() ? quint8(b[i]) : 0;
        result[i] = char(op(x, y));
    }
    return result;
}

}  // namespace

QByteArray andBytes(const QByteArray& a, const QByteArray& b) {
    return combine(a, b, [](quint8 x, quint8 y) { return x & y; });
}

QByteArray orBytes(const QByteArray& a, const QByteArray& b) {
    return combine(a, b, [](quint8 x, quint8 y) { return x | y; });
}

// Moves bits toward higher bit numbers while keeping the array size. Bits moved past the end are
// lost and vacated bits are 0, so {0x80, 0x00} shifted by 1 gives {0x00, 0x01}. A negative count
// shifts the other way, which shiftRight relies on. The work is proportional to the number of
// bits.
QByteArray shiftLeft(const QByteArray& bytes, qint64 bits) {
    QByteArray result(bytes.size(), '\0');
    const qint64 total = qint64(bytes.size()) * 8;
    for (qint64 bit = 0; bit < total; ++bit) {
        const qint64 from = bit - bits;
        if (from >= 0 && from < total && (quint8(bytes[int(from / 8)]) >> (from % 8)) & 1)
            result[int(bit / 8)] = char(quint8(result[int(bit / 8)]) | (1u << (bit % 8)));
    }
    return result;
}

QByteArray shiftRight(const QByteArray& bytes, qint64 bits) { return shiftLeft(bytes, -bits); }

}  // namespace bytevalue

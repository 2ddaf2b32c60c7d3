/*
 * Evaluates watch expressions against a map of visible symbols. An expression is any run of "*"
 * and "(" prefixes, then a name or number, then postfix "[n]", ".name" and ")". Scanner turns the
 * Latin-1 text into tokens, and Parser keeps open prefixes on its own stack and applies each step
 * through Evaluator. Evaluator looks up names, builds literals and walks the children of
 * SymbolType. Errors come back as typeless symbols whose name is the message, though Symbol
 * location lookups can still throw.
 */
#include "dorvak/plugin/symbols/watchexpression.h"

#include "dorvak/plugin/symbols/locationresolver.h"
#include "dorvak/plugin/symbols/symboltypes.h"

#include <QByteArray>
#include <QVector>

namespace {

// ---- scanner ---------------------------------------------------------------------------------

enum TokenKind { EndOfText, Number, Name, Character };

// Only the field for the token's kind is meaningful.
struct Token {
    TokenKind kind = EndOfText;
    qint32 number = 0;
    QString name;
    char character = 0;
};

// ASCII letters only; other bytes are neither letters nor digits.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isOctal(char c) { return c >= '0' && c <= '7'; }
// What may follow "0x": digits and the letters A to Z and a to f.  The
// characters between Z and a ("[", "\", "]", "^", "_", "`") end the number, so
// that "a[0x10]" is element 16.
bool isHexRun(char c) { return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'f'); }

int hexValue(char c) {
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The text is read whole, whatever its length: a numeral wider than 32 bits
// keeps its low 32 bits.
class Scanner {
public:
    explicit Scanner(const QByteArray& text) : text_(text) {}

    Token next() {
        // Only spaces and tabs are skipped; any other whitespace becomes a Character token.
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t'))
            ++pos_;
        Token token;
        if (pos_ >= text_.size())
            return token;
        const char c = text_[pos_];
        if (isDigit(c))
            return number();
        // A name may start with "!" or "$" but continues only with letters, digits and "_", so
        // "$pc" is one name and "a-b" is a name, a Character and a name.
        if (isLetter(c) || c == '_' || c == '!' || c == '$') {
            const int start = pos_++;
            while (pos_ < text_.size() && (isLetter(text_[pos_]) || isDigit(text_[pos_]) || text_[pos_] == '_'))
                ++pos_;
            token.kind = Name;
            token.name = QString::fromLatin1(text_.mid(start, pos_ - start));
            return token;
        }
        token.kind = Character;
        token.character = c;
        ++pos_;
        return token;
    }

private:
    int runLength(int from, bool (*accepts)(char)) const {
        // Returns how many characters from `from` on satisfy accepts.
        int end = from;
        while (end < text_.size() && accepts(text_[end]))
            ++end;
        return end - from;
    }

    // The longest of the three numeral rules; on a tie the earlier rule
    // (octal, then hexadecimal, then decimal) wins.
    Token number() {
        Token token;
        token.kind = Number;
        // "0x1f" has decimal length 1 and hex length 4, so it is hex. "0777" ties octal with
        // decimal at 4, so it is octal, 511. "089" has no octal digits after its 0, so it is
        // decimal 89. "0x" alone scans as 0, followed by the name "x".
        const int decimalLength = runLength(pos_, isDigit);
        int octalLength = 0, hexLength = 0;
        if (text_[pos_] == '0') {
            const int octalDigits = runLength(pos_ + 1, isOctal);
            if (octalDigits > 0)
                octalLength = 1 + octalDigits;
            if (pos_ + 1 < text_.size() && (text_[pos_ + 1] == 'x' || text_[pos_ + 1] == 'X')) {
                const int hexChars = runLength(pos_ + 2, isHexRun);
                if (hexChars > 0)
                    hexLength = 2 + hexChars;
            }
        }
        quint32 value = 0;
        if (octalLength > 0 && octalLength >= hexLength && octalLength >= decimalLength) {
            for (int i = 1; i < octalLength; ++i)
                value = value * 8 + quint32(text_[pos_ + i] - '0');
            pos_ += octalLength;
        } else if (hexLength > 0 && hexLength >= decimalLength) {
            // Only the leading hexadecimal digits count: 0x1G is 1.
            for (int i = 2; i < hexLength && hexValue(text_[pos_ + i]) >= 0; ++i)
                value = value * 16 + quint32(hexValue(text_[pos_ + i]));
            // The position passes the whole run, so letters after the last hex digit are consumed
            // and not rescanned.
            pos_ += hexLength;
        } else {
            for (int i = 0; i < decimalLength; ++i)
                value = value * 10 + quint32(text_[pos_ + i] - '0');
            pos_ += decimalLength;
        }
        // Values wrap in 32 bits: "4294967295" becomes -1.
        token.number = qint32(value);
        return token;
    }

    QByteArray text_;
    int pos_ = 0;
};

// ---- actions -----------------------------------------------------------------------------------

Symbol errorSymbol(const QString& message) { return Symbol(message, nullptr, Location(), false); }

// Holds a reference to the visible map, so it must not outlive it.
class Evaluator {
public:
    Evaluator(const SymbolMap& visible, SymbolBuilder* builder, LocationResolver* resolver)
        : visible_(visible), builder_(builder), resolver_(resolver) {}

    Symbol lookup(const QString& name) const {
        const auto found = visible_.constFind(name);
        return found == visible_.cend() ? errorSymbol(QStringLiteral("Undefined")) : found.value();
    }

    // Literals need a builder; without one an error symbol carries the value in its message.
    Symbol literal(qint32 value) const {
        if (!builder_)
            return errorSymbol(QStringLiteral("Error creating literal : %1").arg(value));
        return builder_->makeLiteral(value);
    }

    Symbol index(const Symbol& operand, qint32 n) const {
        SymbolType* type = operand.type();
        // A typeless operand, such as an earlier error, passes through unchanged, so the first
        // error reaches the result.
        if (!type)
            return operand;
        // Bounds are checked only for types that ask for it; otherwise any n, even negative, goes
        // to child.
        if (type->checksIndex() && (n < 0 || n >= type->childCount(resolver_)))
            return errorSymbol(QStringLiteral("Index out of range"));
        return type->child(locationAtPc(operand), n, resolver_);
    }

    Symbol dereference(const Symbol& operand) const {
        SymbolType* type = operand.type();
        if (!type)
            return operand;
        // Only a type with exactly one child counts as a pointer, and child 0 is its target.
        if (type->childCount(resolver_) != 1)
            return errorSymbol(QStringLiteral("Cannot dereference non-pointer"));
        return type->child(locationAtPc(operand), 0, resolver_);
    }

    Symbol member(const Symbol& operand, const QString& name) const {
        SymbolType* type = operand.type();
        if (!type)
            return operand;
        const int count = type->childCount(resolver_);
        for (int i = 0; i < count; ++i) {
            // Uses the operand's only location, so a symbol with several locations throws here.
            // The first child whose name matches wins.
            const Symbol child = type->child(operand.onlyLocation(), i, resolver_);
            if (child.displayName() == name)
                return child;
        }
        return errorSymbol(QStringLiteral("%1 is not a member").arg(name));
    }

private:
    // The location valid at the program counter, or the only one when the
    // program counter cannot be read.
    Location locationAtPc(const Symbol& symbol) const {
        // When the program counter cannot be read, onlyLocation is used and may throw.
        bool ok = false;
        const quint32 pc = resolver_ ? resolver_->programCounter(&ok) : 0;
        return ok ? symbol.location(pc) : symbol.onlyLocation();
    }

    const SymbolMap& visible_;
    SymbolBuilder* builder_;
    LocationResolver* resolver_;
};

// ---- parser ---------------------------------------------------------------------------------------

// The parser keeps the prefixes still open ("*" and "(") on an explicit
// stack, as a table-driven parser keeps its states, so deep nesting costs no
// machine stack; the stack is limited as such a parser's is.
constexpr int kMaxDepth = 10000;

class Parser {
public:
    Parser(Scanner& scanner, const Evaluator& evaluator) : scanner_(scanner), evaluator_(evaluator) {}

    Symbol parse() {
        Token token = scanner_.next();
        // An operand, after any number of open prefixes.
        while (token.kind == Character && (token.character == '*' || token.character == '(')) {
            // Checked before each push, so a prefix run deep enough to reach the limit fails with
            // "memory exhausted".
            if (open_.size() + 2 > kMaxDepth)
                return errorSymbol(QStringLiteral("memory exhausted"));
            open_.append(token.character);
            token = scanner_.next();
        }
        Symbol value;
        if (token.kind == Name)
            value = evaluator_.lookup(token.name);
        else if (token.kind == Number)
            value = evaluator_.literal(token.number);
        else
            return syntaxError();
        // Postfix forms and closing parentheses, up to the end of the text.
        for (token = scanner_.next();; token = scanner_.next()) {
            if (token.kind == EndOfText) {
                // At the end, pending "*" prefixes apply, and any "(" still open makes a syntax
                // error.
                value = closeDereferences(value);
                return open_.isEmpty() ? value : syntaxError();
            }
            if (token.kind != Character)
                return syntaxError();
            if (token.character == '[') {
                // The index must be a single number literal: "a[i]" and "a[1+1]" are syntax
                // errors.
                const Token n = scanner_.next();
                const Token close = scanner_.next();
                if (n.kind != Number || close.kind != Character || close.character != ']')
                    return syntaxError();
                value = evaluator_.index(value, n.number);
            } else if (token.character == '.') {
                const Token name = scanner_.next();
                if (name.kind != Name)
                    return syntaxError();
                value = evaluator_.member(value, name.name);
            } else if (token.character == ')') {
                // A ")" first applies the "*" prefixes opened after its "(", so "(*p).x"
                // dereferences p before taking x. Without parentheses postfix binds tighter:
                // "*p.x" dereferences p.x.
                value = closeDereferences(value);
                if (open_.isEmpty())
                    return syntaxError();
                open_.removeLast();  // the "(" that this ")" closes
            } else {
                return syntaxError();
            }
        }
    }

private:
    Symbol closeDereferences(Symbol value) {
        // Pops "*" entries down to the nearest "(" or the empty stack, innermost first.
        while (!open_.isEmpty() && open_.last() == '*') {
            open_.removeLast();
            value = evaluator_.dereference(value);
        }
        return value;
    }

    static Symbol syntaxError() { return errorSymbol(QStringLiteral("syntax error")); }

    Scanner& scanner_;
    const Evaluator& evaluator_;
    // The open prefixes, "*" or "(", innermost last.
    QVector<char> open_;
};

}  // namespace

Symbol evaluateExpression(const QString& text, const SymbolMap& visible, SymbolBuilder* builder,
                          LocationResolver* resolver) {
    // Empty text gives the same "Undefined" symbol as an unknown name.
    if (text.isEmpty())
        return errorSymbol(QStringLiteral("Undefined"));
    // The text is converted to Latin-1 bytes before scanning.
    Scanner scanner(text.toLatin1());
    const Evaluator evaluator(visible, builder, resolver);
    return Parser(scanner, evaluator).parse();
}

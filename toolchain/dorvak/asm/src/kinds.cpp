#include "dorasm/asm/kinds.h"

#include <cctype>
#include <string>

namespace dorasm::asmkind {

static_assert(Defined == 10134 && CondZ == 10135 && ModInt == 10153 && Carry == 10164 &&
              Ident == 10166 && String == 10180 && NotEq == 10210);

namespace {
// Spellings of kinds 10063..10180 in keyword-map order.
const char* const kWords[] = {
    ".module", ".endmodule", ".defgroup", ".defsegment", ".segment", ".codesegment", ".block",
    ".endblock", ".const", ".require", "m", "circular", ".var", "bitreverse", "size", "float", "and",
    "or", "xor", "lshift", "ashift", "jump", "call", "if", "do", "sleep", "break", "rts", "rti", "nop",
    "div", "signdet", "blksigndet", "divresult", "divremainder", "null", "rmac", "rmac0", "rmac1",
    "rmac2", "rmac12", "r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "i0", "i1",
    "i2", "i3", "i4", "i5", "i6", "i7", "m0", "m1", "m2", "m3", "l0", "l1", "l4", "l5", "rlink",
    "rintlink", "rflags", "defined", "z", "nz", "c", "nc", "b", "nb", "neg", "pos", "v", "nv", "hi",
    "ls", "ge", "lt", "gt", "le", "userdef", "true", "int", "sat", "frac", "se", "zp", "ss", "su", "us",
    "uu", "lo", "mi", "carry", "borrow", "{ident}", "{int}", "{float}", "{string}", "push", "pop",
    "plook", "doLoopStart", "doLoopEnd", "relocatable", "dorcode", "rmac16_0", "rmac16_1", ".private",
    "STRING"};
const char* const kOps[] = {"[", "]", ";", "(", ")", "+", "-", "*", "/", "%", "&", "|", "^", "~", "&&",
                            "||", "!", ":", ",", "?", ">>>", ">>", "<<", ">", "<", ">=", "<=", "==", "=",
                            "!="};
static_assert(sizeof kWords / sizeof kWords[0] == String - Module + 1);
static_assert(sizeof kOps / sizeof kOps[0] == NotEq - LBracket + 1);

bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
  return true;
}
}  // namespace

std::string_view spelling(int kind, bool fullStyle) {
  if (kind == Size) return fullStyle ? "length" : "size";
  if (kind == NegateObj) return "--";
  if (kind >= Module && kind <= String) return kWords[kind - Module];
  if (kind >= LBracket && kind <= NotEq) return kOps[kind - LBracket];
  return "";
}

int kindOf(std::string_view s) {
  for (int k = Module; k <= String; ++k)
    if (equalNoCase(s, kWords[k - Module])) return k;
  for (int k = LBracket; k <= NotEq; ++k)
    if (s == kOps[k - LBracket]) return k;
  if (equalNoCase(s, "eq")) return CondZ;
  if (equalNoCase(s, "ne")) return CondNZ;
  if (equalNoCase(s, "length")) return Size;
  if (equalNoCase(s, ".datasegment")) return Segment;
  return None;
}

}  // namespace dorasm::asmkind

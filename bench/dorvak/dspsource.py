"""Varied sources for the Dorvak benchmarks, with x86-64 peers of the same size.

A DSP source is made of modules the way users write them: a data segment
with variables, tables with initialisers and a circular buffer, constants and
macros used inside expressions, and a code segment that mixes every
statement family of the assembler (register and constant arithmetic with
carries, logic, shifts, multiplies, multiply-accumulate with two parallel
accesses, memory operands, `&var` operands and `I0 = &var`, address
registers, conditions, jumps, calls, DO loops, the stack, division and sign
detection), with registers and constants drawn at random from a seeded
generator, so that no short list of lines repeats.  Each module calls the
next one's entry point.

The x86-64 peer is the same kind of program for GNU as: data with
initialisers, symbolic constants and macros, and a varied instruction mix
with jumps, calls and memory operands.
"""
import random

REGS = ["r%d" % i for i in range(11)]
ACCESS_REGS = ["r0", "r1", "r2", "r3", "r4", "r5", "rMAC"]
CONDITIONS = ["z", "nz", "neg", "pos", "eq", "ne", "userdef"]


def _hex(rng, bits):
    return "0x%X" % rng.randrange(1, 1 << bits)


class _Module:
    """Writes one module's statements; `emit` counts the lines."""

    def __init__(self, rng, index, out):
        self.rng = rng
        self.index = index
        self.out = out
        self.loops = 0
        self.labels = 0

    def r(self, *avoid):
        while True:
            reg = self.rng.choice(REGS)
            if reg not in avoid:
                return reg

    def access(self, generator, constant=False):
        rng = self.rng
        index = "I%d" % (rng.randrange(4) + (4 if generator == 2 else 0))
        step = rng.choice(["0", "1", "2", "-1"]) if constant else "M%d" % rng.randrange(4)
        reg = rng.choice(ACCESS_REGS)
        if rng.random() < 0.5:
            return "%s = M[%s, %s]" % (reg, index, step)
        return "M[%s, %s] = %s" % (index, step, reg)

    def statement(self, names):
        """One statement (or a few lines of one construct) of a random family."""
        rng = self.rng
        r = self.r
        var, table, ring = names["var"], names["table"], names["ring"]
        family = rng.randrange(24)
        if family == 0:
            return ["%s = %s %s %s;" % (r(), r(), rng.choice("+-"), r())]
        if family == 1:
            d = r()
            return ["%s = %s + %s, %s;" % (d, d, r(), self.access(1))]
        if family == 2:
            return ["if %s %s = %s - %s;" % (rng.choice(CONDITIONS), r(), r(), r())]
        if family == 3:
            return ["%s = %s + %s + carry;" % (r(), r(), r()), "%s = %s - %s - borrow;" % (r(), r(), r())]
        if family == 4:
            return ["%s = %s;" % (r(), rng.choice([_hex(rng, 8), _hex(rng, 15), _hex(rng, 20), "-%d" % rng.randrange(1, 99)]))]
        if family == 5:
            return ["%s = %s %s %s;" % (r(), r(), rng.choice(["+", "-"]), rng.choice([str(rng.randrange(1, 999)), _hex(rng, 18)]))]
        if family == 6:
            op = rng.choice(["and", "or", "xor"])
            return ["%s = %s %s %s;" % (r(), r(), op, rng.choice([_hex(rng, 12), r()]))]
        if family == 7:
            op = rng.choice(["lshift", "ashift"])
            return ["%s = %s %s %s;" % (r(), r(), op, rng.choice([str(rng.randrange(-23, 24)), r()]))]
        if family == 8:
            return ["rMAC = %s ashift %d (%s);" % (r(), rng.randrange(-8, 9), rng.choice(["hi", "lo", "mi"]))]
        if family == 9:
            return ["%s = %s * %s (frac);" % (r(), r(), rng.choice(["0.25", "0.5", "-0.125", r()])),
                    "%s = %s * %s (int)%s;" % (r(), r(), r(), rng.choice(["", " (sat)"]))]
        if family == 10:
            x, y = r("r0", "r1", "r2", "r3", "r4", "r5"), r()
            return ["rMAC = rMAC %s %s * %s (%s), %s, %s;" % (rng.choice("+-"), x, y,
                                                          rng.choice(["ss", "su", "us", "uu"]),
                                                          self.access(1), self.access(2))]
        if family == 11:
            return ["%s = M[%s + %d];" % (r(), r(), rng.randrange(1, 64)), "M[%s] = %s + %s;" % (r(), r(), r())]
        if family == 12:
            return ["%s = M[&%s];" % (r(), var), "M[&%s + %d] = %s;" % (table, rng.randrange(8), r())]
        if family == 13:
            i = rng.randrange(4)
            return ["I%d = &%s;" % (i, ring), "L%d = NTAPS;" % rng.randrange(2),
                    "M%d = %d;" % (i, rng.randrange(1, 4)), "I%d = I%d + M%d;" % (i, i, i)]
        if family == 14:
            return ["%s = &%s + %d;" % (r(), table, rng.randrange(8)), "%s = %s + &%s;" % (r(), r(), var)]
        if family == 15:
            return ["%s = %s + SCALE(%d) - HALF(NTAPS);" % (r(), r(), rng.randrange(1, 9)),
                    "%s = STEP * %d + NTAPS;" % (r(), rng.randrange(2, 7))]
        if family == 16:
            self.loops += 1
            end = "loop%d" % self.loops
            return ["do %s;" % end, "  %s = %s + %s, %s;" % ("rMAC", "rMAC", "r1", self.access(1)),
                    "  %s = %s * %s (int);" % (r(), r(), r()), "%s:" % end]
        if family == 17:
            self.labels += 1
            here = "skip%d" % self.labels
            return ["if %s jump %s;" % (rng.choice(CONDITIONS), here), "%s = %s xor %s;" % (r(), r(), r()),
                    "%s:" % here]
        if family == 18:
            return ["push %s;" % rng.choice(REGS + ["I0", "I4", "rMAC2"]), "pop %s;" % rng.choice(REGS)]
        if family == 19:
            return ["div = rmac / %s;" % r(), "%s = DivResult;" % r(), "%s = DivRemainder;" % r()]
        if family == 20:
            return ["%s = signdet %s;" % (r(), r()), "%s = blksigndet %s;" % (r(), r())]
        if family == 21:
            return ["%s, %s;" % (self.access(1, True), self.access(2, True))]
        if family == 22:
            return ["if %s %s = %s + %s, %s;" % (rng.choice(CONDITIONS), r(), r(), r(), self.access(1))]
        return ["%s = %s;" % (r(), r()), "nop;"]


def dsp_module(rng, index, count, callee):
    """The lines of module $m<index>, about `count` lines; it calls `callee`."""
    m = _Module(rng, index, None)
    names = {"var": "level", "table": "table", "ring": "ring"}
    lines = [".module $m%d;" % index,
             ".const NTAPS %d;" % rng.randrange(8, 64),
             ".const STEP %d;" % rng.randrange(1, 5),
             ".segment DATA1;",
             ".var level = %s;" % _hex(rng, 12),
             ".var table[8] = %s;" % ", ".join(str(rng.randrange(-500, 500)) for _ in range(8)),
             ".var ring[16];",
             ".var gains[4] = 0.5, -0.25, %s, 0x%X;" % (rng.choice(["0.125", "0.75"]), rng.randrange(1 << 16)),
             ".codesegment CODE;",
             "$f%d:" % index]
    body = count - len(lines) - 4
    while body > 0:
        stmt = m.statement(names)
        lines.extend("  " + s if not s.endswith(":") else s for s in stmt)
        body -= len(stmt)
    lines += ["  call %s;" % callee, "  rts;", ".endmodule;"]
    return lines


def dsp_source(lines, modules=10, seed=1):
    """A DSP source of about `lines` lines in `modules` modules."""
    rng = random.Random(seed)
    text = ["#define SCALE(g) ((g) << 2)", ".define HALF(x) ((x) >> 1)"]
    per = max(40, (lines - 2) // modules)
    for m in range(modules):
        callee = "$f%d" % ((m + 1) % modules)
        text += dsp_module(rng, m, per, callee)
    return "\n".join(text) + "\n"


X86_REGS = ["%rax", "%rbx", "%rcx", "%rdx", "%rsi", "%rdi", "%r8", "%r9", "%r10", "%r11", "%r12", "%r13"]
X86_CONDS = ["je", "jne", "jg", "jle", "jb", "jae", "js", "jns"]


def x86_statement(rng, names, state):
    r = lambda: rng.choice(X86_REGS)  # noqa: E731
    var, table = names
    family = rng.randrange(20)
    if family == 0:
        return ["addq %s, %s" % (r(), r())]
    if family == 1:
        return ["subq $%d, %s" % (rng.randrange(1, 999), r()), "adcq %s, %s" % (r(), r())]
    if family == 2:
        return ["movq %d(%s), %s" % (8 * rng.randrange(16), r(), r())]
    if family == 3:
        return ["movl $0x%X, %%eax" % rng.randrange(1 << 20)]
    if family == 4:
        return ["%sq $0x%X, %s" % (rng.choice(["and", "or", "xor"]), rng.randrange(1 << 12), r())]
    if family == 5:
        return ["%sq $%d, %s" % (rng.choice(["shl", "sar", "shr"]), rng.randrange(1, 31), r())]
    if family == 6:
        return ["imulq %s, %s" % (r(), r()), "imulq $%d, %s, %s" % (rng.randrange(2, 99), r(), r())]
    if family == 7:
        return ["movq %s(%%rip), %s" % (var, r()), "movq %s, %s+%d(%%rip)" % (r(), table, 8 * rng.randrange(8))]
    if family == 8:
        return ["leaq %s(%%rip), %s" % (table, r()), "addq %s, (%s)" % (r(), r())]
    if family == 9:
        state["labels"] += 1
        here = ".Lskip%d" % state["labels"]
        return ["cmpq %s, %s" % (r(), r()), "%s %s" % (rng.choice(X86_CONDS), here), "xorq %s, %s" % (r(), r()),
                "%s:" % here]
    if family == 10:
        state["labels"] += 1
        top = ".Lloop%d" % state["labels"]
        return ["movq $%d, %%rcx" % rng.randrange(2, 9), "%s:" % top, "addq %s, %s" % (r(), r()),
                "decq %rcx", "jnz %s" % top]
    if family == 11:
        return ["pushq %s" % r(), "popq %s" % r()]
    if family == 12:
        return ["ADDK %s, %d" % (r(), rng.randrange(1, 99))]
    if family == 13:
        return ["movq $NTAPS*%d+STEP, %s" % (rng.randrange(2, 7), r())]
    if family == 14:
        return ["cqto", "idivq %s" % r()]
    if family == 15:
        return ["bsrq %s, %s" % (r(), r())]
    if family == 16:
        return ["testq %s, %s" % (r(), r()), "cmovneq %s, %s" % (r(), r())]
    if family == 17:
        return ["movq %s, %d(%s,%s,8)" % (r(), 8 * rng.randrange(4), r(), r())]
    if family == 18:
        return ["negq %s" % r(), "notq %s" % r()]
    return ["movq %s, %s" % (r(), r()), "nop"]


def x86_module(rng, index, count, callee):
    lines = ["\t.data",
             "level%d:\t.quad 0x%X" % (index, rng.randrange(1 << 12)),
             "table%d:\t.quad %s" % (index, ", ".join(str(rng.randrange(-500, 500)) for _ in range(8))),
             "ring%d:\t.zero 128" % index,
             "\t.text",
             "\t.globl f%d" % index,
             "f%d:" % index]
    state = {"labels": 0}
    body = count - len(lines) - 2
    while body > 0:
        stmt = x86_statement(rng, ("level%d" % index, "table%d" % index), state)
        stmt = [s.replace(".Lskip", ".Lm%dskip" % index).replace(".Lloop", ".Lm%dloop" % index) for s in stmt]
        lines.extend(s if s.endswith(":") else "\t" + s for s in stmt)
        body -= len(stmt)
    lines += ["\tcall %s" % callee, "\tret"]
    return lines


def x86_prelude():
    return ["\t.set NTAPS, 16", "\t.set STEP, 3", "\t.macro ADDK reg, k", "\taddq $\\k, \\reg", "\t.endm"]


def x86_source(lines, modules=10, seed=1):
    """An x86-64 source of about `lines` lines in `modules` parts."""
    rng = random.Random(seed)
    text = x86_prelude() + ["\t.globl _start", "_start:"]
    per = max(40, (lines - len(text)) // modules)
    for m in range(modules):
        text += x86_module(rng, m, per, "f%d" % ((m + 1) % modules))
    return "\n".join(text) + "\n"

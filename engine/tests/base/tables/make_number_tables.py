#!/usr/bin/env python3
"""Writes number_tables_generated.inc: Python's own answers for the number
text primitives, run once on the development machine and committed.

    python3 engine/tests/base/tables/make_number_tables.py
"""
import math
import os
import sys


def cstr(text):
    out = []
    for b in text.encode("utf-8", "surrogatepass"):
        c = chr(b)
        if c in '"\\':
            out.append("\\" + c)
        elif 0x20 <= b < 0x7F:
            out.append(c)
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def hexlit(x):
    # float.hex() gives e.g. '0x1.5000000000000p+3', a valid C++17 literal.
    if x == 0:
        return "-0.0" if math.copysign(1, x) < 0 else "0.0"
    if math.isnan(x):
        return "kNaN"
    if math.isinf(x):
        return "kInf" if x > 0 else "-kInf"
    return x.hex()


ROUND_CASES = [
    (2.675, 2), (0.5, 0), (1.5, 0), (2.5, 0), (-0.5, 0), (-0.4, 0), (0.125, 2), (0.375, 2),
    (1234.5678, 2), (1234.5678, -2), (1250.0, -2), (1350.0, -2), (1250.0000000000002, -2),
    (-1250.0, -2), (-1.0, -1), (5.0, -1), (15.0, -1), (25.0, -1), (0.045, 2), (1e-320, 320),
    (1e-320, 330), (123.456, -400), (-123.456, -400), (1.7976931348623157e308, -308),
    (1.7976931348623157e308, -307), (9.5, -1), (0.1 + 0.2, 15), (0.30000000000000004, 16),
    (1e22, -21), (4.5e15 + 0.5, 0), (2.0**52 + 1, -1), (12345678901234567890.0, -5),
    (99999.5, -5), (49999.99, -5), (3.14159, 4), (-2.5, 0), (1.005, 2), (8.345, 2),
]

# A seeded sweep over magnitudes, with exact binary ties (multiples of 1/8 and
# of powers of two) mixed in, so that ties and near-ties are both covered.
def _sweep():
    import random
    rng = random.Random(20250121)
    cases = []
    for _ in range(120):
        x = rng.uniform(-1, 1) * 10 ** rng.randint(-8, 22)
        cases.append((x, rng.randint(-6, 12)))
    for _ in range(60):
        x = rng.randint(-10**6, 10**6) / 8
        cases.append((x, rng.randint(-3, 3)))
    for _ in range(20):
        x = float(rng.randint(1, 2**20) * 2 ** rng.randint(0, 60)) * rng.choice([1, -1])
        cases.append((x, rng.randint(-15, -1)))
    return cases


SWEEP_CASES = _sweep()

ROUND_INT_CASES = [0.5, 1.5, 2.5, -0.5, -1.5, -2.5, 0.49999999999999994, 3.7, -3.7,
                   4503599627370495.5, 4503599627370497.0, 9.2233720368547748e18,
                   -9.2233720368547758e18, 1e300, float("inf"), float("nan"), -0.0]

FIXED_CASES = [
    (1234567.891, 2, True), (0.125, 2, False), (-0.0, 1, False), (1e20, 0, True),
    (0.375, 2, False), (2.5, 0, False), (3.5, 0, False), (0.5, 0, False), (-0.5, 0, False),
    (1.005, 2, False), (999.995, 2, True), (-1234.5, 0, True), (123.0, 0, True),
    (1e-7, 3, False), (-1e-7, 3, False), (0.1, 20, False), (5e-324, 0, False),
    (1.7976931348623157e308, 2, True), (12.0, 5, True), (-999999.996, 2, True),
    (float("inf"), 2, True), (float("-inf"), 2, False), (float("nan"), 2, False),
    (1000.0, 2, True), (100.0, 2, True), (-100000.0, 0, True), (2.675, 2, False),
]

GENERAL_CASES = [
    (0.1, 15), (0.1 + 0.2, 15), (1e16, 15), (1.5e16, 15), (123456789012345678.0, 15),
    (1e15, 15), (999999999999999.9, 15), (1e-5, 15), (0.0001, 15), (0.00012345, 15),
    (-0.0, 15), (0.0, 15), (12.0, 15), (1e100, 15), (1.0 / 3, 15), (2.0 / 3, 15), (5e-324, 15),
    (1.7976931348623157e308, 15), (123.456, 0), (123.456, 1), (123.456, 2), (0.5, 0),
    (2.5, 1), (1234567.0, 6), (1234567.0, 7), (float("inf"), 15), (float("-inf"), 15),
    (float("nan"), 15), (100.0, 15), (1e14, 15), (99999999999999.99, 15), (0.000099999999999999999, 15),
    (123456789.0, 17), (1e-10, 3),
]

INT_FORMAT_CASES = [0, 7, -7, 999, 1000, -1000, 1234567, -1234567, 9223372036854775807,
                    -9223372036854775808]

FLOAT_TEXTS = [
    "\uff11\uff12\uff13", " 1_000.5 ", "1__0", "", "-inf", "+inf", "inf", "Infinity",
    "-INFINITY", "nan", "-NaN", "+nan", "infin", "in_f", "0.1", "1e16", ".5", "5.", ".",
    "e5", "1e", "1e+", "1e-5", "1E5", "+1.5", "-1.5", "--1", "-+inf", "+-inf", "--inf", "0x10",
    "0x1p3", "1 0", "  \t\n12\r\f\v", "\u00a012\u2003", "\u0085 3", "\x1c1", "1\x1f",
    "\u0661\u0662\u0663", "\u0661\u0662\u0663.\u0664", "\u0967\u0968", "1_0", "_10", "10_",
    "1_.5", "1._5", "1.5_0", "1e1_0", "1e_10", "1_e10", "1e400", "-1e400", "1e-400",
    "-1e-400", "1" + "0" * 400, "0." + "0" * 400 + "1e400", "0." + "0" * 400 + "1e401",
    "1e99999999999999999999", "1e-99999999999999999999", "0e99999999999999999999",
    "1.7976931348623157e308", "1.7976931348623159e308", "2.4703282292062328e-324",
    "2.4703282292062327e-324", "123456789012345678901234567890", "0.30000000000000004",
    "1,5", "12a", "\u00bd", "\u2460", "\u00b2", "1\u00001", "1\x00", "\u2212" "1",
    "\uff0d1", "\u200b1", "1\u3000", "\u3000", " ", "١٬٢", "0000.0000", "-0", "-0.0",
    "\u0e51\u0e52", "\U0001d7ce\U0001d7cf", "1.5e-0_1", "9" * 30 + "e-30",
]

INT_TEXTS = [
    "0", "-0", "+7", " -1_000 ", "1__0", "_1", "1_", "", " ", "+", "-", "- 5", "007",
    "\uff11\uff12\uff13", "\u0661\u0662", "9223372036854775807", "9223372036854775808",
    "-9223372036854775808", "-9223372036854775809", "1" + "0" * 40, "1.0", "1e3", "0x10",
    "\u00a042\u2028", "\x1c1", "12a", "1\x00", "\u00b2", "1_000_000", "0_0", "+_1",
    "\u0e51_\u0e52", "\u2212" "5", " \t\n\r\v\f9\n",
]


def main():
    lines = ["// Generated by make_number_tables.py from python3 %s; do not edit." %
             sys.version.split()[0], ""]

    lines.append("const RoundCase kRoundCases[] = {")
    for x, n in ROUND_CASES:
        try:
            r = round(x, n)
            lines.append("    {%s, %d, true, %s},  // round(%r, %d)" % (hexlit(x), n, hexlit(r), x, n))
        except OverflowError:
            lines.append("    {%s, %d, false, 0.0},  // round(%r, %d): OverflowError" % (hexlit(x), n, x, n))
    lines.append("};")
    lines.append("")

    lines.append("const SweepCase kSweepCases[] = {")
    for x, n in SWEEP_CASES:
        try:
            r = hexlit(round(x, n))
            ok = "true"
        except OverflowError:
            r, ok = "0.0", "false"
        d = max(n, 0)
        lines.append("    {%s, %d, %s, %s, %s, %s}," % (hexlit(x), n, ok, r, cstr(format(x, ",.%df" % d)),
                                                      cstr(format(x, ".15g"))))
    lines.append("};")
    lines.append("")

    lines.append("const RoundIntCase kRoundIntCases[] = {")
    for x in ROUND_INT_CASES:
        try:
            r = round(x)
            ok = -2**63 <= r < 2**63
        except (OverflowError, ValueError):
            ok = False
        if ok:
            lines.append("    {%s, true, %dLL},  // round(%r)" % (hexlit(x), r, x) if r != -2**63 else
                         "    {%s, true, INT64_MIN},  // round(%r)" % (hexlit(x), x))
        else:
            lines.append("    {%s, false, 0},  // round(%r) out of int64" % (hexlit(x), x))
    lines.append("};")
    lines.append("")

    lines.append("const FixedCase kFixedCases[] = {")
    for x, n, g in FIXED_CASES:
        spec = (",." if g else ".") + "%df" % n
        lines.append("    {%s, %d, %s, %s},  // format(%r, %r)" % (hexlit(x), n, "true" if g else "false",
                                                              cstr(format(x, spec)), x, spec))
    lines.append("};")
    lines.append("")

    lines.append("const GeneralCase kGeneralCases[] = {")
    for x, p in GENERAL_CASES:
        a = format(x, ".%dg" % p)
        b = "%.*g" % (p, x)
        assert a == b, (x, p, a, b)
        lines.append("    {%s, %d, %s},  // format(%r, '.%dg')" % (hexlit(x), p, cstr(a), x, p))
    lines.append("};")
    lines.append("")

    lines.append("const IntFormatCase kIntFormatCases[] = {")
    for n in INT_FORMAT_CASES:
        lit = "INT64_MIN" if n == -2**63 else "%dLL" % n
        lines.append("    {%s, %s, %s}," % (lit, cstr(str(n)), cstr(format(n, ","))))
    lines.append("};")
    lines.append("")

    lines.append("const ParseFloatCase kParseFloatCases[] = {")
    for t in FLOAT_TEXTS:
        try:
            v = float(t)
            lines.append("    {%ssv, true, %s, %s}," % (cstr(t), hexlit(v),
                                                     "true" if math.copysign(1, v) < 0 else "false"))
        except ValueError:
            lines.append("    {%ssv, false, 0.0, false}," % cstr(t))
    lines.append("};")
    lines.append("")

    lines.append("const ParseIntCase kParseIntCases[] = {")
    for t in INT_TEXTS:
        try:
            v = int(t)
            if -2**63 <= v < 2**63:
                lit = "INT64_MIN" if v == -2**63 else "%dLL" % v
                lines.append("    {%ssv, true, %s}," % (cstr(t), lit))
            else:
                lines.append("    {%ssv, false, 0},  // beyond int64" % cstr(t))
        except ValueError:
            lines.append("    {%ssv, false, 0}," % cstr(t))
    lines.append("};")

    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "number_tables_generated.inc")
    with open(out, "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Compares two generated text files number by number, so that a regenerated file made on
another processor (other BLAS kernels, another summation order) matches the committed one.

The text between numbers must be the same (blanks between numbers do not count). Integers (no
decimal point, no exponent) must be equal. A real a against b passes when

    |a - b| <= rtol * scale + atol + 1.01 * (one unit in the last printed place of either)

where scale is the largest magnitude of the array the value belongs to in the reference file
(numbers not parted by text; a record of a fixed-width writer also ends on a short line), so
the near-zero tail of an array is held to the accuracy of the array, not to its own digits.
Arrays under a tag matching --sign-free may match as a whole with the opposite sign.

Usage: numdiff.py [--rtol R] [--atol A] [--sign-free PATTERN] [--by-tag N] REFERENCE CANDIDATE
Prints the worst deviation beyond the printed digits (relative to the array's scale) and the
failures; exit status 0 when the files match, 1 when not, 2 on a usage error.
"""
import argparse
import re
import sys

# A signed exponent has two digits and a third only when that digit does not begin the next
# number: fixed-width E fields may follow each other without a blank ("0.4E+01-.7E+010.1E+03").
NUMBER = re.compile(r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[EeDd][-+]\d\d(?:\d(?![\d.]))?|[EeDd]\d+)?")
FORTRAN_EXP = str.maketrans("Dd", "Ee")


def tokens(text):
    """The file as a list of (kind, value, line) with kind 'text', 'int' or 'real'; the value
    of a real is (float value, printed resolution). Blanks between numbers are dropped."""
    out = []
    for line_no, line in enumerate(text.split("\n")):
        pos = 0
        for m in NUMBER.finditer(line):
            between = " ".join(line[pos:m.start()].split())
            if between:
                out.append(("text", between, line_no))
            t = m.group(0)
            parts = re.split(r"[EeDd]", t)
            mant, exp = (parts[0], parts[1]) if len(parts) == 2 else (t, "")
            if "." not in mant and not exp:
                out.append(("int", int(t), line_no))
            else:
                decimals = len(mant.split(".")[1]) if "." in mant else 0
                e = int(exp) if exp else 0
                value = float(t.translate(FORTRAN_EXP))
                out.append(("real", (value, 10.0 ** (e - decimals)), line_no))
            pos = m.end()
        tail = " ".join(line[pos:].split())
        if tail:
            out.append(("text", tail, line_no))
    return out


def runs(toks):
    """Index ranges [i, j) of the arrays: numbers not parted by text. A record of a fixed-width
    writer fills its lines and ends on a shorter one, so a run also ends after a line shorter
    than the one before it, and before a line longer than the one before it."""
    out = []
    i = 0
    while i < len(toks):
        if toks[i][0] == "text":
            i += 1
            continue
        j = i
        while j < len(toks) and toks[j][0] != "text":
            j += 1
        lines = []  # [first token, count] of each line of the run
        for k in range(i, j):
            if not lines or toks[k][2] != toks[lines[-1][0]][2]:
                lines.append([k, 0])
            lines[-1][1] += 1
        start = i
        for n in range(1, len(lines)):
            if lines[n][1] > lines[n - 1][1] or (n >= 2 and lines[n - 1][1] < lines[n - 2][1]):
                out.append((start, lines[n][0]))
                start = lines[n][0]
        out.append((start, j))
        i = j
    return out


def compare(ref_text, cand_text, rtol, sign_free=None, atol=0.0):
    """The worst deviation beyond the printed digits (relative to the array's scale) and the
    failures. An array whose last preceding tag matches the pattern sign_free may also match
    as a whole with the opposite sign (a wavefunction is defined up to its sign)."""
    a, b = tokens(ref_text), tokens(cand_text)
    failures = []
    worst = 0.0
    if len(a) != len(b):
        failures.append("token counts differ: %d against %d" % (len(a), len(b)))
    context, k = "", 0
    by_tag = {}
    n = min(len(a), len(b))
    for i, j in runs(a) + [(len(a), len(a))]:
        for k in range(k, min(i, n)):
            if a[k][:2] != b[k][:2]:
                failures.append("line %d: %r against %r" % (a[k][2] + 1, a[k][1], b[k][1]))
            if a[k][0] == "text" and "<" in a[k][1]:
                context = a[k][1]
        j = min(j, n)
        if i >= j:
            continue
        scale = max((abs(t[1][0]) for t in a[i:j] if t[0] == "real"), default=0.0)
        signs = (1.0, -1.0) if sign_free and re.search(sign_free, context) else (1.0,)
        best = None
        for sign in signs:
            dev_worst, bad = 0.0, []
            for ta, tb in zip(a[i:j], b[i:j]):
                if ta[0] != tb[0] or (ta[0] == "int" and ta[1] != tb[1]):
                    bad.append("line %d: %r against %r" % (ta[2] + 1, ta[1], tb[1]))
                    continue
                if ta[0] != "real":
                    continue
                (va, ra), (vb, rb) = ta[1], tb[1]
                dev = abs(va - sign * vb)
                allowed = rtol * scale + atol + 1.01 * max(ra, rb)
                if scale > 0.0:
                    dev_worst = max(dev_worst, max(dev - max(ra, rb), 0.0) / scale)
                if dev > allowed:
                    bad.append("line %d: %.16g against %.16g (scale %.3g, tolerance %.3g)"
                               % (ta[2] + 1, va, vb, scale, allowed))
            if best is None or len(bad) < len(best[1]):
                best = (dev_worst, bad)
            if not bad:
                break
        worst = max(worst, best[0])
        tag = re.search(r"<\s*([^\s>/]+)", context)
        tag = tag.group(1) if tag else ""
        by_tag[tag] = max(by_tag.get(tag, 0.0), best[0])
        failures.extend(best[1])
        k = j
    return worst, failures, by_tag


def main(argv):
    p = argparse.ArgumentParser(description="numeric comparison of two text files")
    p.add_argument("--rtol", type=float, default=1e-8)
    p.add_argument("--atol", type=float, default=0.0, help="absolute tolerance added")
    p.add_argument("--sign-free", default=None,
                   help="pattern of the tags whose arrays may match with the opposite sign")
    p.add_argument("--by-tag", type=int, default=0, metavar="N",
                   help="also print the N tags with the largest deviations")
    p.add_argument("reference")
    p.add_argument("candidate")
    args = p.parse_args(argv)
    with open(args.reference) as f:
        ref = f.read()
    with open(args.candidate) as f:
        cand = f.read()
    worst, failures, by_tag = compare(ref, cand, args.rtol, args.sign_free, args.atol)
    print("worst relative deviation %.3e (tolerance %.1e)" % (worst, args.rtol))
    if args.by_tag:
        for tag, dev in sorted(by_tag.items(), key=lambda x: -x[1])[:args.by_tag]:
            print("  %-32s %.3e" % (tag or "(before any tag)", dev))
    for line in failures[:20]:
        print("  " + line)
    if len(failures) > 20:
        print("  ... %d failures in all" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

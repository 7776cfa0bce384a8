#!/usr/bin/env python3
"""Independent readers for the band symmetry classification of the band tool.

  report OUT RAP   every classified point: the dimensions of the representations named for each
                   degenerate set (Mulliken letters: A, B 1; E 2; T 3) times their multiplicities
                   add up to the set size; the .rap labels of the set's bands take as many
                   distinct values as the set has named representations, each on m*dim bands;
                   the points the report calls unclassifiable carry -1 on every band
  gamma OUT NAMES  the sets at the first point (Gamma) in order carry the listed names
  double OUT RAP   a spinor run: every point is classified in a double point group, every
                   degenerate set has even size (Kramers), and in the cubic and C_4v double groups
                   (G_6, G_7 of dimension 2, G_8 of 4) the named dimensions add up to each set
Exit 1 with the reason on standard output."""
import re
import sys


def fail(msg):
    print("bandsym_check: " + msg)
    sys.exit(1)


def dimension(name):
    letter = name.strip()[0]
    if letter in "AB":
        return 1
    if letter == "E":
        return 2
    if letter == "T":
        return 3
    fail(f"unknown representation {name!r}")


def read_report(path):
    """Per k point: (xk, classified, [(first, last, size, [(mult, name)] or None for '?')])."""
    points = []
    set_re = re.compile(r"^     e\(\s*(\d+) -\s*(\d+)\) = +(-?[\d.]+)  eV   \s*(\d+)   --> (.*)$")
    for line in open(path):
        m = re.match(r"^ {20}xk=\(\s*(-?[\d.]+),\s*(-?[\d.]+),\s*(-?[\d.]+)  \)", line)
        if m:
            points.append([tuple(float(x) for x in m.groups()), True, []])
            continue
        if not points:
            continue
        if "zone border point and non-symmorphic group" in line:
            points[-1][1] = False
        m = set_re.match(line)
        if m:
            a, b, d = int(m.group(1)), int(m.group(2)), int(m.group(4))
            rest = m.group(5)
            sets = points[-1][2]
            if not sets or sets[-1][0] != a:
                sets.append([a, b, d, []])
            if rest.strip() == "?":
                sets[-1][3] = None
                continue
            mm = re.match(r"^\s*(\d+) (.*)$", rest)
            mult, name = (int(mm.group(1)), mm.group(2)) if mm else (1, rest)
            sets[-1][3].append((mult, name.strip()))
    return points


def read_rap(path):
    lines = open(path).read().split("\n")
    m = re.match(r" &plot_rap nbnd_rap=\s*(\d+), nks_rap=\s*(\d+) /$", lines[0])
    if not m:
        fail(f"{path}: bad header {lines[0]!r}")
    nbnd, nks = int(m.group(1)), int(m.group(2))
    toks = " ".join(lines[1:]).split()
    if len(toks) != nks * (4 + nbnd):
        fail(f"{path}: {len(toks)} values, expected {nks * (4 + nbnd)}")
    out = []
    for k in range(nks):
        t = toks[k * (4 + nbnd):(k + 1) * (4 + nbnd)]
        out.append(([float(x) for x in t[:3]], t[3], [int(x) for x in t[4:]]))
    return nbnd, out


def check_report(out, rap):
    points = read_report(out)
    nbnd, raps = read_rap(rap)
    if len(points) != len(raps):
        fail(f"{len(points)} points in the report, {len(raps)} in the .rap file")
    for (xk, classified, sets), (rxk, _, labels) in zip(points, raps):
        if max(abs(a - b) for a, b in zip(xk, rxk)) > 2e-5:
            fail(f"point {xk} of the report is {rxk} in the .rap file")
        if not classified:
            if any(v != -1 for v in labels):
                fail(f"unclassified point {xk} has labels {labels}")
            continue
        if not sets or sets[0][0] != 1 or sets[-1][1] != nbnd:
            fail(f"point {xk}: the sets do not cover the bands")
        for a, b, d, reps in sets:
            if b - a + 1 != d:
                fail(f"point {xk}: set {a}-{b} of size {d}")
            mine = labels[a - 1:b]
            if reps is None:
                if any(v != 0 for v in mine):
                    fail(f"point {xk}: set {a}-{b} undecomposed but labelled {mine}")
                continue
            total = sum(m * dimension(n) for m, n in reps)
            if total != d:
                fail(f"point {xk}: set {a}-{b} of size {d} has {reps} (dimension {total})")
            counts = sorted(mine.count(v) for v in set(mine))
            if min(mine) < 1 or counts != sorted(m * dimension(n) for m, n in reps):
                fail(f"point {xk}: set {a}-{b} labelled {mine} for {reps}")
    print(f"{len(points)} points checked")


# Dimensions of the double-group representations of the groups on the test path.
DOUBLE_DIMENSIONS = {"O_h": {"G_6": 2, "G_7": 2, "G_8": 4}, "C_4v": {"G_6": 2, "G_7": 2}}


def check_double(out, rap):
    text = open(out).read()
    groups = re.findall(r"Band symmetry, (\S+) .*?(double )?point group:", text)
    if not groups or any(not d for _, d in groups):
        fail("a point without a double point group")
    points = [p for p in read_report(out) if p[1]]
    if len(points) != len(groups):
        fail(f"{len(points)} classified points, {len(groups)} group lines")
    _, raps = read_rap(rap)
    for (group, _), (xk, _, sets) in zip(groups, points):
        for a, b, d, reps in sets:
            if d % 2:
                fail(f"point {xk}: set {a}-{b} of odd size {d}")
            table = DOUBLE_DIMENSIONS.get(group)
            if table is None or reps is None:
                continue
            total = 0
            for m, name in reps:
                key = name.split()[0].rstrip("+-")
                if key not in table:
                    fail(f"point {xk}: {name!r} is not a representation of {group}")
                total += m * table[key]
            if total != d:
                fail(f"point {xk}: set {a}-{b} of size {d} has {reps} (dimension {total})")
    print(f"{len(points)} points checked")


def check_gamma(out, names):
    points = read_report(out)
    sets = points[0][2]
    got = [" ".join(n for _, n in s[3]) for s in sets]
    for i, want in enumerate(names):
        if i >= len(got) or want not in got[i]:
            fail(f"Gamma set {i + 1}: {got[i] if i < len(got) else None!r}, expected {want!r}")


if __name__ == "__main__":
    if sys.argv[1] == "report":
        check_report(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "double":
        check_double(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "gamma":
        check_gamma(sys.argv[2], sys.argv[3:])
    else:
        fail("unknown check " + sys.argv[1])

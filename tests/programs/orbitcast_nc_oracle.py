#!/usr/bin/env python3
"""Independent checks of orbitcast's noncollinear, spin-orbit and PAW projections.

Usage: orbitcast_nc_oracle.py CHECK ARGS...
  copies COLREPORT COLXML NCREPORT NCXML NOCC TOL TOL_EMPTY
      noncollinear run without spin-orbit against the collinear run of the same crystal and k
      points: nc bands 2n-1 and 2n have the energy of collinear band n, and the spin-up plus
      spin-down copies of every orbital give the collinear |proj|^2 of band n: within TOL for
      the NOCC occupied bands, TOL_EMPTY for the empty ones (converged more loosely).
  star SYMXML SYMTEXT FULLXML FULLTEXT NOCC TOL [SYMOUT]
      the symmetrized projections of a reduced k set (text file of lsym) against the average of
      the unsymmetrized ones over the star of each point in a run on the full grid, per orbital
      and per group of degenerate bands set apart from the other bands (TOL). The star: the points
      with the same NOCC lowest energies, or, given the ground-state output SYMOUT (verbosity
      high), the images S k and, for operations with time reversal, -S k of the operations it
      lists; SYMOUT "cubic:OUT" takes all 48 rotations of the cube, "cubic-z:OUT" those that keep
      a moment along z or reverse it (then with time reversal), with the lattice vectors of the
      ground-state output OUT.
  ldos BASE NCOLS [equal]
      the ldos columns of all BASE.pdos_atm# files sum to the pdos columns of BASE.pdos_tot
      (within the rounding of the printed digits); with "equal" ldosup = ldosdw in every file.
  pcharge UPF REPORT TOL
      the "pcharge: " lines against the partial-wave overlaps integrated here (composite
      Simpson on the file's radial grid up to the sphere).
Prints "ok" or the failures; exits 1 on failure.
"""
import glob
import itertools
import os
import re
import sys
import xml.etree.ElementTree as ET

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from orbitcast_oracle import half_ulp, read_table, read_xml, values  # noqa: E402

failures = []


def fail(msg):
    failures.append(msg)


def states(report):
    """Orbital labels of the report's state list, in order."""
    out = []
    pat = re.compile(r"state #\s*(\d+): atom\s+(\d+) \((.{3})\), wfc\s+(\d+) \((.*)\)")
    for line in open(report):
        m = pat.search(line)
        if m:
            out.append((int(m.group(2)), int(m.group(4)), m.group(5)))
    return out


def check_copies(colreport, colxml, ncreport, ncxml, nocc, tol, tol_empty):
    c, n = read_xml(colxml), read_xml(ncxml)
    cs, ns = states(colreport), states(ncreport)
    if len(ns) != 2 * len(cs):
        fail("%d noncollinear states for %d collinear ones" % (len(ns), len(cs)))
        return
    index = {}
    for i, (atom, wfc, rest) in enumerate(cs):
        index[(atom, wfc, rest)] = i
    # nc label "l=1 m= 2 s_z= 0.5" -> collinear "l=1 m= 2"
    pairs = {}
    for i, (atom, wfc, rest) in enumerate(ns):
        m = re.fullmatch(r"(l=\d m=\s*-?\d+) s_z=\s*(-?[\d.]+)", rest)
        if not m:
            fail("unparsed state " + rest)
            return
        pairs.setdefault(index[(atom, wfc, m.group(1))], []).append((float(m.group(2)), i))
    if any(sorted(s for s, _ in v) != [-0.5, 0.5] for v in pairs.values()):
        fail("every orbital must have one s_z = 0.5 and one s_z = -0.5 copy")
        return
    pc, pn = np.abs(c["proj"][0]) ** 2, np.abs(n["proj"][0]) ** 2
    nb = c["NUMBER_OF_BANDS"]
    if n["NUMBER_OF_BANDS"] < 2 * nb:
        fail("the noncollinear run needs twice the bands")
        return
    worst = [0.0, 0.0]
    for k in range(c["NUMBER_OF_K-POINTS"]):
        for b in range(nb):
            for nb2 in (2 * b, 2 * b + 1):
                if abs(n["eig"][0, k, nb2] - c["eig"][0, k, b]) > 1e-6:
                    fail("k %d: nc band %d at %.8f, collinear band %d at %.8f" %
                         (k + 1, nb2 + 1, n["eig"][0, k, nb2], b + 1, c["eig"][0, k, b]))
                for i, v in pairs.items():
                    both = sum(pn[k, j, nb2] for _, j in v)
                    e = 0 if b < nocc else 1
                    worst[e] = max(worst[e], abs(both - pc[k, i, b]))
    if worst[0] > tol or worst[1] > tol_empty:
        fail("up + down copies differ from the collinear projections by %.2e (occupied), "
             "%.2e (empty)" % tuple(worst))


def check_ldos(base, ncols, equal):
    tot = read_table(base + ".pdos_tot")
    files = sorted(glob.glob(base + ".pdos_atm#*"))
    if not files:
        fail("no group files for " + base)
        return
    acc = np.zeros((tot.shape[0], ncols))
    err = np.zeros_like(acc)
    for f in files:
        t = read_table(f)
        if t.shape[0] != tot.shape[0]:
            fail("%s has %d energies, the total %d" % (f, t.shape[0], tot.shape[0]))
            return
        ld = t[:, 1:1 + ncols]
        acc += ld
        err += half_ulp(ld)
        if equal and np.any(np.abs(ld[:, 0] - ld[:, 1]) > half_ulp(ld[:, 0]) + half_ulp(ld[:, 1])):
            fail("%s: ldosup differs from ldosdw" % f)
    pt = tot[:, 2:2 + ncols]
    bad = np.abs(acc - pt) > err + half_ulp(pt)
    if np.any(bad):
        fail("%s: ldos columns sum to %s where pdos_tot has %s" %
             (base, acc[bad][:3], pt[bad][:3]))
    if np.max(pt) <= 0:
        fail("%s: an empty density of states" % base)


def read_text(path):
    """|proj| of the text projection file: (orbitals, k points, bands)."""
    lines = open(path).read().splitlines()
    for i, line in enumerate(lines):
        if re.fullmatch(r"\s*[TF]\s+[TF]\s*", line):
            nw, nk, nb = map(int, lines[i - 1].split())
            idx = i + 1
            break
    p = np.zeros((nw, nk, nb))
    for w in range(nw):
        idx += 1  # the state line
        for _ in range(nk * nb):
            a = lines[idx].split()
            p[w, int(a[0]) - 1, int(a[1]) - 1] = float(a[2])
            idx += 1
    return p


def operations(out):
    """Cartesian rotations, time-reversal flags and lattice vectors printed by the ground state."""
    lines = open(out).read().splitlines()
    ops, trev, at = [], [], []
    num = r"(-?\d+\.\d+)"
    for i, line in enumerate(lines):
        m = re.match(r"\s*a\([123]\) = \(\s*%s\s+%s\s+%s\s*\)" % (num, num, num), line)
        if m and len(at) < 3:
            at.append([float(x) for x in m.groups()])
        if re.match(r"\s*Time Reversal\s+([01])", line):
            trev.append(int(line.split()[-1]))
        if "cart." in line and "s(" in line:
            rows = [re.findall(r"-?\d+\.\d+", lines[i + j]) for j in range(3)]
            ops.append(np.array([[float(x) for x in r] for r in rows]))
    return ops, trev, np.array(at)


def check_star(symxml, symtext, fullxml, fulltext, nocc, tol, symout=None):
    ps, pf = read_text(symtext), read_text(fulltext)
    xs, xf = read_xml(symxml), read_xml(fullxml)
    es, ef = xs["eig"][0], xf["eig"][0]
    nb = es.shape[1]
    if symout and symout.split(":")[0] in ("cubic", "cubic-z"):
        magnetic = symout.startswith("cubic-z:")
        ops, trev = [], []
        for perm in itertools.permutations(range(3)):
            for signs in itertools.product((1, -1), repeat=3):
                r = np.zeros((3, 3))
                for i in range(3):
                    r[i, perm[i]] = signs[i]
                mz = np.linalg.det(r) * (r @ np.array([0.0, 0.0, 1.0]))  # axial vector
                if not magnetic:
                    ops.append(r)
                    trev.append(0)
                elif abs(abs(mz[2]) - 1) < 1e-12:
                    ops.append(r)
                    trev.append(0 if mz[2] > 0 else 1)
        at = operations(symout.split(":", 1)[1])[2]
    elif symout:
        ops, trev, at = operations(symout)
    if symout:
        if not ops or len(ops) != len(trev) or at.shape != (3, 3):
            fail("no operations in " + symout)
            return
    if symout:
        ks = values(xs["root"].find("K-POINTS")).reshape(-1, 3)
        kf = values(xf["root"].find("K-POINTS")).reshape(-1, 3)

        def same(a, b):
            c = at @ (a - b)  # crystal components of the difference
            return np.abs(c - np.round(c)).max() < 1e-6
    worst, pairs = 0.0, 0
    for k in range(es.shape[0]):
        if symout:
            images = [(-1 if t else 1) * (o @ ks[k]) for o, t in zip(ops, trev)]
            star = [q for q in range(kf.shape[0]) if any(same(kf[q], y) for y in images)]
        else:
            star = [q for q in range(ef.shape[0])
                    if np.abs(ef[q, :nocc] - es[k, :nocc]).max() < 1e-6]
        if not star:
            fail("no point of the full grid has the energies of k point %d" % (k + 1))
            continue
        # Groups of degenerate bands (1e-6 Ry) set apart from the others by 1e-4 Ry; the last
        # band may belong to a group cut by the band count and is left out.
        n = 0
        while n < nb:
            m = n + 1
            while m < nb and es[k, m] - es[k, m - 1] < 1e-6:
                m += 1
            apart = (n == 0 or es[k, n] - es[k, n - 1] > 1e-4) and m < nb and \
                es[k, m] - es[k, m - 1] > 1e-4
            if apart:
                sym = ps[:, k, n:m].sum(axis=1)
                avg = np.mean([pf[:, q, n:m].sum(axis=1) for q in star], axis=0)
                worst = max(worst, np.abs(sym - avg).max())
                pairs += 1
            n = m
    if pairs < 4:
        fail("only %d separate groups of bands" % pairs)
    if worst > tol:
        fail("symmetrized projections differ from the star averages by %.2e" % worst)


class Upf:
    def __init__(self, path):
        self.txt = open(path).read()
        self.r, self.rab = self.arr("PP_R"), self.arr("PP_RAB")
        nb = int(self.attr("PP_HEADER", "number_of_proj"))
        self.l = [int(self.attr("PP_BETA.%d" % i, "angular_momentum")) for i in range(1, nb + 1)]
        cut = [int(self.attr("PP_BETA.%d" % i, "cutoff_radius_index")) for i in range(1, nb + 1)]
        self.kk = max(cut + [int(self.attr("PP_AUGMENTATION", "cutoff_r_index"))])
        ae = [self.arr("PP_AEWFC.%d" % i) for i in range(1, nb + 1)]
        ps = [self.arr("PP_PSWFC.%d" % i, inside="PP_FULL_WFC") for i in range(1, nb + 1)]
        self.nb = nb
        self.q = np.zeros((nb, nb))
        self.qaug = np.zeros((nb, nb))
        for i in range(nb):
            for j in range(nb):
                if self.l[i] == self.l[j]:
                    self.q[i, j] = self.simpson(ae[i] * ae[j])
                    self.qaug[i, j] = self.q[i, j] - self.simpson(ps[i] * ps[j])

    def arr(self, tag, inside=None):
        txt = self.txt
        if inside:
            txt = re.search(r"<%s\b.*?</%s>" % (inside, inside), txt, re.S).group(0)
        m = re.search(r"<%s\b[^>]*>(.*?)</%s>" % (re.escape(tag), re.escape(tag)), txt, re.S)
        return np.array([float(x) for x in m.group(1).split()])

    def attr(self, tag, name):
        m = re.search(r"<%s\b([^>]*)>" % re.escape(tag), self.txt, re.S)
        return re.search(r'%s="\s*([^"]*)"' % name, m.group(1)).group(1)

    def simpson(self, f):
        n = self.kk if self.kk % 2 == 1 else self.kk - 1
        w = np.ones(n)
        w[1:-1:2], w[2:-1:2] = 4.0, 2.0
        return float(np.sum(w * f[:n] * self.rab[:n]) / 3.0)


def check_pcharge(upf, report, tol):
    u = Upf(upf)
    lines = [l.split() for l in open(report) if l.strip().startswith("pcharge:")]
    want = [(i + 1, j + 1, u.l[i], u.q[i, j]) for i in range(u.nb) for j in range(u.nb)
            if u.l[i] == u.l[j]]
    if len(lines) != len(want):
        fail("%d pcharge lines, %d pairs of equal l" % (len(lines), len(want)))
        return
    for got, w in zip(lines, want):
        ib, jb, l, q = int(got[1]), int(got[2]), int(got[3]), float(got[4])
        if (ib, jb, l) != w[:3] or abs(q - w[3]) > tol:
            fail("pcharge %s, numpy %s" % (got[1:], w))


def main():
    check = sys.argv[1]
    if check == "copies":
        check_copies(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6]),
                     float(sys.argv[7]), float(sys.argv[8]))
    elif check == "star":
        check_star(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], int(sys.argv[6]),
                   float(sys.argv[7]), sys.argv[8] if len(sys.argv) > 8 else None)
    elif check == "ldos":
        check_ldos(sys.argv[2], int(sys.argv[3]), len(sys.argv) > 4 and sys.argv[4] == "equal")
    elif check == "pcharge":
        check_pcharge(sys.argv[2], sys.argv[3], float(sys.argv[4]))
    else:
        fail("unknown check " + check)
    if failures:
        print("; ".join(failures))
        sys.exit(1)
    print("ok")


main()

#!/usr/bin/env python3
"""Independent reader of the CASINO files written by tarvel -tarvel2casino.

  energies OUT            the printed energy terms sum to the SCF total energy ("!" line)
  pwfn FILE DUMP OUT      the plane-wave file against the saved run's coefficients (wfc dump):
                          G = 0 first, lengths in order, the whole sphere at Gamma, every
                          orbital normalized, coefficients, k points, eigenvalues, energies
  same FILE1 FILE2 TOL    two text files of one run on different process counts: the same
                          lines (G vectors of one length in any order), numbers within TOL,
                          orbitals up to rotations of degenerate sets
  bwfn FILE PWFN OUT N    the text blip file: blip sums at random points against the plane-wave
                          orbitals of PWFN (same run), and with N > 0 the overlaps of the run's
                          blip test (N points per block) reproduced at other random points
  b1 FILE BWFN single|double [PWFN]  the binary blip file: 4-byte framing, header records, and
                          the coefficients equal to those of the text blip file BWFN (same run);
                          its count of G vectors against the plane-wave file PWFN (at Gamma
                          the half sphere)
Exit status 0 when every check passes.
"""
import re
import struct
import sys

import numpy as np

TPI = 2.0 * np.pi
failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL:", msg)


def num(tok):
    return float(tok.replace("D", "E").replace("d", "e"))


def cplx(tok):
    re_, im = tok.strip().strip("()").split(",")
    return complex(num(re_), num(im))


# ---------------------------------------------------------------- text files
def read_text(path):
    with open(path) as f:
        return f.read().split("\n")


def after(lines, label, start=0):
    for i in range(start, len(lines)):
        if lines[i] == label:
            return i + 1
    raise SystemExit("label not found: %r" % label)


def parse_header(lines):
    h = {}
    i = after(lines, " Plane wave cutoff (au)")
    h["ecut"] = num(lines[i].split()[0])
    i = after(lines, " Spin polarized:")
    h["spin"] = lines[i].split()[0] == "T"
    for lab, key in [(" Kinetic energy (au per primitive cell)", "ek"),
                     (" Local potential energy (au per primitive cell)", "eloc"),
                     (" Non local potential energy(au per primitive cell)", "enl"),
                     (" Electron electron energy (au per primitive cell)", "ehart"),
                     (" Ion-ion energy (au per primitive cell)", "ewald")]:
        h[key] = num(lines[after(lines, lab)].split()[0])
    try:
        h["etot"] = [num(t) for t in lines[after(lines, " Total energy (au per primitive cell)")].split()]
    except SystemExit:
        h["etot"] = [num(t) for t in lines[after(
            lines, " Total energy (au per primitive cell; includes -TS term)")].split()]
    i = after(lines, " Number of atoms per primitive cell ")
    nat = int(lines[i])
    i = after(lines, " Atomic number and position of the atoms(au) ")
    h["atoms"] = [(int(lines[i + a][:6]), [num(lines[i + a][6 + 20 * c:26 + 20 * c]) for c in range(3)])
                  for a in range(nat)]
    i = after(lines, " Primitive lattice vectors (au) ")
    h["at"] = np.array([[num(t) for t in lines[i + a].split()] for a in range(3)])
    return h


def parse_orbitals(lines, start, ncoef, blip):
    """Orbitals after " Number of k-points": list of dicts k, s, b, e, coef."""
    i = after(lines, " Number of k-points", start)
    nk = int(lines[i])
    i += 1
    orbs, kpts = [], {}
    k = 0
    band_label = " Band, spin, eigenvalue (au), localized" if blip else " Band, spin, eigenvalue (au)"
    while i < len(lines) and lines[i] != "":
        if lines[i].startswith(" k-point #"):
            t = lines[i + 1]
            k = int(t[0:4])
            kpts[k] = (int(t[4:8]), int(t[8:12]), [num(t[12 + 20 * c:32 + 20 * c]) for c in range(3)])
            i += 2
        if lines[i] != band_label:
            raise SystemExit("unexpected line %d: %r" % (i + 1, lines[i]))
        t = lines[i + 1].split()
        o = {"k": k, "b": int(t[0]), "s": int(t[1]), "e": num(t[2])}
        if blip:
            if t[3] != "F":
                fail("band line without the localized flag F: %r" % lines[i + 1])
            o["real"] = lines[i + 2].strip() == "Real blip coefficients for extended orbital"
            if not o["real"] and lines[i + 2].strip() != "Complex blip coefficients for extended orbital":
                fail("coefficient label %r" % lines[i + 2])
        elif lines[i + 2] != " Eigenvectors coefficients":
            fail("coefficient label %r" % lines[i + 2])
        i += 3
        vals = lines[i:i + ncoef]
        if blip and o["real"]:
            o["coef"] = np.array([num(v.split()[0]) for v in vals])
        else:
            o["coef"] = np.array([cplx(v) for v in vals])
        i += ncoef
        orbs.append(o)
    return nk, kpts, orbs


def parse_pwfn(path):
    lines = read_text(path)
    h = parse_header(lines)
    i = after(lines, " Number of G-vectors")
    ng = int(lines[i])
    if lines[i + 1] != " Gx Gy Gz (au)":
        fail("G-vector label")
    g = np.array([[num(t) for t in lines[i + 2 + j].split()] for j in range(ng)])
    if lines[i + 2 + ng] != " ":
        fail("no blank line after the G vectors")
    nk, kpts, orbs = parse_orbitals(lines, i + 2 + ng, ng, False)
    return h, g, nk, kpts, orbs


# ---------------------------------------------------------------- the wfc dump
def read_dump(path):
    with open(path, "rb") as f:
        data = f.read()
    nks, nbnd, npol, _, _, _ = struct.unpack_from("6i", data, 0)
    off = 24
    nreal = 1 + 9 + 9 + nbnd * nks + 3 * nks
    reals = np.frombuffer(data, dtype=np.float64, count=nreal, offset=off)
    off += 8 * nreal
    alat = reals[0]
    at = reals[1:10].reshape(3, 3)  # rows: vectors, alat units
    et = reals[19:19 + nbnd * nks].reshape(nks, nbnd)
    xk = reals[19 + nbnd * nks:].reshape(nks, 3)
    ks = []
    for _ in range(nks):
        npw = struct.unpack_from("i", data, off)[0]
        off += 4
        mill = np.frombuffer(data, dtype=np.int32, count=3 * npw, offset=off).reshape(npw, 3)
        off += 12 * npw
        c = np.frombuffer(data, dtype=np.complex128, count=npw * npol * nbnd, offset=off).reshape(nbnd, npw * npol)
        off += 16 * npw * npol * nbnd
        ks.append((mill, c))
    return dict(nks=nks, nbnd=nbnd, alat=alat, at=at, et=et, xk=xk, ks=ks)


def check_energies(out):
    text = open(out).read()
    reports = list(re.finditer(r"Energies determined by tarvel2casino tool\n -+\n((?: .*Ry\n)+)", text))
    m = reports[-1] if reports else None  # the last export, after the last SCF
    if not m:
        fail("no energy report")
        return
    terms = {}
    for line in m.group(1).splitlines():
        label = line[1:18].strip()
        parts = line[18:].split()
        ha, ry = num(parts[0]), num(parts[3])
        if abs(ha - 0.5 * ry) > 1e-12 * max(1.0, abs(ry)):
            fail("%s: %g au is not half of %g Ry" % (label, ha, ry))
        terms[label] = ry
    need = ["Kinetic energy", "Local energy", "Non-Local energy", "Ewald energy", "xc contribution",
            "hartree energy", "Total energy"]
    for n in need:
        if n not in terms:
            fail("term %r missing" % n)
            return
    parts = sum(v for k, v in terms.items() if k != "Total energy")
    total = terms["Total energy"]
    if abs(parts - total) > 1e-10 * abs(total):
        fail("the terms sum to %.12f Ry, the total is %.12f" % (parts, total))
    bang = re.findall(r"^!\s+total energy\s+=\s+(\S+) Ry", text, re.M)
    if not bang:
        fail("no converged SCF energy")
        return
    escf = float(bang[-1])
    if abs(total - escf) > 1e-6 * abs(escf) or abs(total - escf) > 6e-9:
        fail("recomputed total %.10f Ry against the SCF's %.8f Ry" % (total, escf))
    print("energies: terms sum %.10f Ry, SCF %.8f Ry" % (parts, escf))
    return terms


def check_pwfn(path, dump_path, out):
    terms = check_energies(out)
    h, g, nk, kpts, orbs = parse_pwfn(path)
    d = read_dump(dump_path)
    alat = d["alat"]
    at_bohr = d["at"] * alat
    if np.max(np.abs(h["at"] - at_bohr)) > 1e-12:
        fail("lattice vectors")
    g2 = np.sum(g * g, axis=1)
    if np.any(g2[0] != 0.0):
        fail("the first G vector is not G = 0")
    if np.any(np.diff(g2) < -1e-10):
        fail("G vectors not ordered by length")
    # Miller indices of the listed G vectors: G . a_i / 2 pi.
    m = g @ at_bohr.T / TPI
    mi = np.rint(m).astype(int)
    if np.max(np.abs(m - mi)) > 1e-9:
        fail("G vectors off the reciprocal lattice")
    keys = [tuple(x) for x in mi]
    if len(set(keys)) != len(keys):
        fail("a G vector listed twice")
    gamma = d["nks"] == 1 and np.allclose(d["xk"], 0.0)
    if gamma and set(keys) != {tuple(-np.array(k)) for k in keys}:
        fail("the G list is not closed under -G at Gamma")
    index = {k: i for i, k in enumerate(keys)}
    spin = h["spin"]
    nspin = 2 if spin else 1
    nkps = d["nks"] // nspin
    if nk != nkps:
        fail("%d k points in the file, %d per spin in the run" % (nk, nkps))
    rng = np.random.default_rng(7)
    pts = rng.random((20, 3)) @ at_bohr  # Cartesian points in the cell
    if terms is not None:
        for key, lab in [("ek", "Kinetic energy"), ("eloc", "Local energy"), ("enl", "Non-Local energy"),
                         ("ehart", "hartree energy"), ("ewald", "Ewald energy")]:
            if abs(h[key] - 0.5 * terms[lab]) > 1e-12 * max(1, abs(h[key])):
                fail("header %s %g against the report %g" % (key, h[key], 0.5 * terms[lab]))
        if abs(h["etot"][0] - 0.5 * terms["Total energy"]) > 1e-12 * abs(h["etot"][0]):
            fail("header total energy")
    expect = [(k, s, b) for k in range(1, nkps + 1) for s in range(1, nspin + 1) for b in range(1, d["nbnd"] + 1)]
    got = [(o["k"], o["s"], o["b"]) for o in orbs]
    if got != expect:
        fail("orbital order %s, expected %s" % (got[:8], expect[:8]))
        return
    worst_c = worst_sum = worst_norm = 0.0
    for o in orbs:
        kk = (o["s"] - 1) * nkps + o["k"] - 1
        nup, ndn, kv = kpts[o["k"]]
        if nup != d["nbnd"] or ndn != (d["nbnd"] if spin else 0):
            fail("band counts of k point %d: %d %d" % (o["k"], nup, ndn))
        if np.max(np.abs(np.array(kv) - d["xk"][o["k"] - 1] * TPI / alat)) > 1e-12:
            fail("k point %d: %s" % (o["k"], kv))
        if abs(o["e"] - 0.5 * d["et"][kk, o["b"] - 1]) > 1e-13:
            fail("eigenvalue of %s" % (o,))
        c = o["coef"]
        worst_norm = max(worst_norm, abs(np.sum(np.abs(c) ** 2) - 1.0))
        mill, cd = d["ks"][kk]
        ref = np.zeros(len(keys), complex)
        for j, mm in enumerate(mill):
            ref[index[tuple(mm)]] = cd[o["b"] - 1, j]
            if gamma and tuple(mm) != (0, 0, 0):
                ref[index[tuple(-mm)]] = np.conj(cd[o["b"] - 1, j])
        worst_c = max(worst_c, np.max(np.abs(c - ref)))
        # The orbital at random points: the file's sum against the saved run's.
        kvec = d["xk"][o["k"] - 1] * TPI / alat
        f_file = np.exp(1j * pts @ (g + kvec).T) @ c
        gd = mill @ (TPI * np.linalg.inv(at_bohr).T)  # Miller -> Cartesian, 1/bohr (rows b_i)
        if gamma:
            nz = np.any(mill != 0, axis=1)
            f_ref = np.exp(1j * pts @ gd.T) @ cd[o["b"] - 1] + np.exp(-1j * pts @ gd[nz].T) @ np.conj(cd[o["b"] - 1][nz])
        else:
            f_ref = np.exp(1j * pts @ (gd + kvec).T) @ cd[o["b"] - 1]
        worst_sum = max(worst_sum, np.max(np.abs(f_file - f_ref)))
    print("pwfn: %d G vectors, %d orbitals; norm error %.1e, coefficient error %.1e, sum error %.1e"
          % (len(keys), len(orbs), worst_norm, worst_c, worst_sum))
    if worst_norm > 1e-10:
        fail("orbitals not normalized (%.1e)" % worst_norm)
    if worst_c > 1e-15:
        fail("coefficients differ from the saved run's (%.1e)" % worst_c)
    if worst_sum > 1e-12:
        fail("plane-wave sums differ from the saved run's (%.1e)" % worst_sum)


def split_text_file(path):
    """Head lines (before the wave-function block), nk and the orbitals of a text file."""
    lines = read_text(path)
    blip = " Blip grid" in lines
    head_end = after(lines, " WAVE FUNCTION") - 1
    if blip:
        n1, n2, n3 = (int(t) for t in lines[after(lines, " Blip grid")].split())
        ncoef = n1 * n2 * n3
    else:
        ncoef = int(lines[after(lines, " Number of G-vectors")])
    nk, kpts, orbs = parse_orbitals(lines, head_end, ncoef, blip)
    return lines[:head_end], kpts, orbs


def check_same(p1, p2, tol):
    """The two files of one run on different process counts: the same lines; the numbers of the
    head (energies) within tol, the G vectors as written up to their order within a shell, the
    k points as written; per k point and spin the
    eigenvalues within tol and, for every set of degenerate bands, the same projector on the
    orbitals' coefficients (the orbitals themselves are fixed only up to a phase or a rotation
    within the set; the set of the highest band is left out, as it may go on above the bands
    computed)."""
    h1, k1, o1 = split_text_file(p1)
    h2, k2, o2 = split_text_file(p2)
    worst = 0.0
    tokre = re.compile(r"[(),\s]+")
    if len(h1) != len(h2):
        fail("head of %d lines against %d" % (len(h1), len(h2)))
        return
    gstart = h1.index(" Gx Gy Gz (au)") if " Gx Gy Gz (au)" in h1 else len(h1)
    # Plane waves: the G vectors come by increasing length, gathered process by process, so
    # vectors of equal length may follow each other in another order on another process count.
    # The same set, shell by shell; the coefficients of the second file are then compared in the
    # order of the first.
    perm = None
    if gstart < len(h1) and " Blip grid" not in h1:
        end = gstart + 1
        while end < len(h1) and h1[end].strip():
            end += 1
        ga, gb = h1[gstart + 1:end], h2[gstart + 1:end]
        if sorted(ga) != sorted(gb):
            fail("the G vectors differ")
            return
        length = lambda line: sum(num(t) ** 2 for t in line.split())
        for i, (x, y) in enumerate(zip(ga, gb)):
            if abs(length(x) - length(y)) > 1e-10 * max(1.0, length(x)):
                fail("G-vector line %d: %r against %r, of another length" % (gstart + 2 + i, x, y))
                return
        where = {g: j for j, g in enumerate(gb)}
        perm = [where[g] for g in ga]
        h2 = h2[:gstart + 1] + ga + h2[end:]
    for i, (x, y) in enumerate(zip(h1, h2)):
        if x == y:
            continue
        if i > gstart and not x.startswith(" Blip"):
            fail("G-vector line %d differs: %r against %r" % (i + 1, x, y))
            return
        tx, ty = [t for t in tokre.split(x) if t], [t for t in tokre.split(y) if t]
        if len(tx) != len(ty):
            fail("line %d: %r against %r" % (i + 1, x, y))
            return
        for u, v in zip(tx, ty):
            if u != v:
                try:
                    worst = max(worst, abs(num(u) - num(v)))
                except ValueError:
                    fail("line %d: %r against %r" % (i + 1, x, y))
                    return
    if k1 != k2:
        fail("k-point lines differ")
    if [(o["k"], o["s"], o["b"]) for o in o1] != [(o["k"], o["s"], o["b"]) for o in o2]:
        fail("orbital order differs")
        return
    worst_p = 0.0
    groups = {}
    for a, b in zip(o1, o2):
        worst = max(worst, abs(a["e"] - b["e"]))
        groups.setdefault((a["k"], a["s"]), []).append((a, b))
    for pairs in groups.values():
        start = 0
        while start < len(pairs):
            end = start + 1
            while end < len(pairs) and pairs[end][0]["e"] - pairs[end - 1][0]["e"] < 1e-4:
                end += 1
            if end == len(pairs):  # the highest set may go on above the bands computed
                break
            c1 = np.array([p[0]["coef"] for p in pairs[start:end]]).T
            c2 = np.array([p[1]["coef"] for p in pairs[start:end]]).T
            if perm is not None:
                c2 = c2[perm, :]
            g11 = c1.conj().T @ c1
            g22 = c2.conj().T @ c2
            g12 = c1.conj().T @ c2
            d2 = np.sum(np.abs(g11) ** 2) + np.sum(np.abs(g22) ** 2) - 2 * np.sum(np.abs(g12) ** 2)
            worst_p = max(worst_p, np.sqrt(max(d2, 0.0) / np.sum(np.abs(g11) ** 2)))
            start = end
    print("same: %d orbitals; head and eigenvalues within %.1e, projectors of degenerate sets "
          "within %.1e" % (len(o1), worst, worst_p))
    if worst > tol:
        fail("numbers differ by %.1e > %.1e" % (worst, tol))
    if worst_p > 10 * tol:
        fail("orbital projectors differ by %.1e > %.1e" % (worst_p, 10 * tol))


# ---------------------------------------------------------------- blips
def blip_weights(t):
    """Cubic B-spline of offsets t (grid steps) and its first and second derivatives."""
    a = np.abs(t)
    sg = np.sign(t)
    f = np.where(a <= 1, 1 - 1.5 * a ** 2 + 0.75 * a ** 3, np.where(a < 2, (2 - a) ** 3 / 4, 0.0))
    d1 = np.where(a <= 1, sg * (-3 * a + 2.25 * a ** 2), np.where(a < 2, -sg * 0.75 * (2 - a) ** 2, 0.0))
    d2 = np.where(a <= 1, -3 + 4.5 * a, np.where(a < 2, 1.5 * (2 - a), 0.0))
    return f, d1, d2


def blip_values(coef, grid, frac, at_bohr):
    """Value, Cartesian gradient (3) and Laplacian of the blip expansion at fractional points."""
    n = np.array(grid)
    a = coef.reshape(grid)  # a[i, j, l]
    binv = np.linalg.inv(at_bohr).T  # rows: b_i / 2 pi, so b_i . a_j = delta
    out = []
    for s in frac:
        x = n * s
        c = np.floor(x).astype(int)
        idx, w, w1, w2 = [], [], [], []
        for d in range(3):
            raw = c[d] - 1 + np.arange(4)
            f, d1, d2 = blip_weights(x[d] - raw)
            idx.append(raw % n[d])
            w.append(f)
            w1.append(d1 * n[d])
            w2.append(d2 * n[d] ** 2)
        block = a[np.ix_(idx[0], idx[1], idx[2])]

        def contract(u, v, z):
            return np.einsum("ijl,i,j,l->", block, u, v, z)

        val = contract(w[0], w[1], w[2])
        dax = np.array([contract(w1[0], w[1], w[2]), contract(w[0], w1[1], w[2]), contract(w[0], w[1], w1[2])])
        hess = np.empty((3, 3), dtype=block.dtype)
        for p in range(3):
            for q in range(3):
                ws = [w[0], w[1], w[2]]
                if p == q:
                    ws[p] = w2[p]
                else:
                    ws[p] = w1[p]
                    ws[q] = w1[q]
                hess[p, q] = contract(*ws)
        grad = binv.T @ dax  # sum_i dax_i b_i
        lap = np.einsum("pq,pc,qc->", hess, binv, binv)
        out.append((val, grad, lap))
    return out


def pw_values(g, c, kvec, pts):
    """Value, gradient and Laplacian of sum_G c exp(i (k+G).r) at Cartesian points."""
    q = g + kvec
    ph = np.exp(1j * pts @ q.T) * c
    val = ph.sum(axis=1)
    grad = 1j * ph @ q
    lap = -(ph @ np.sum(q * q, axis=1))
    return val, grad, lap


def printed_overlaps(out):
    """Per orbital (k, s, b): the five printed means and errors of the blip test."""
    lines = open(out).read().split("\n")
    res = {}
    for i, line in enumerate(lines):
        m = re.match(r" Transformed (real|complex) orbital k=(\d+), spin=(\d+), band=(\d+) on node (\d+)", line)
        if m and i + 1 < len(lines):
            vals = []
            for t in lines[i + 1].split():
                mm = re.match(r"(-?\d+)\.(\d+)\((\d+)\)$", t)
                if mm:
                    mean = float(mm.group(1) + "." + mm.group(2))
                    vals.append((mean, int(mm.group(3)) * 10.0 ** (-len(mm.group(2)))))
                else:
                    vals.append((float(t), 0.0))
            res[(int(m.group(2)), int(m.group(3)), int(m.group(4)))] = vals
    return res


def check_bwfn(path, ref_path, out, npts):
    """The blip orbitals against the plane-wave orbitals of REF (a plane-wave file of the same
    run): their values at random points within the cubic-spline error, and the overlap test of
    the run reproduced at other random points."""
    lines = read_text(path)
    h = parse_header(lines)
    gline = lines[after(lines, " Blip grid")]
    grid = tuple(int(t) for t in gline.split())
    if gline != " " + "".join("%4d" % x for x in grid):
        fail("blip-grid line %r" % gline)
    if int(lines[after(lines, " Number of G-vectors")]) != 0:
        fail("the text blip file lists G vectors")
    _, kpts, orbs = parse_orbitals(lines, after(lines, " Blip grid"), grid[0] * grid[1] * grid[2], True)
    hp, g, nk, kp, porbs = parse_pwfn(ref_path)
    at = h["at"]
    if kpts != kp:
        fail("k-point lines differ from the plane-wave file's")
    if [(o["k"], o["s"], o["b"], o["e"]) for o in orbs] != [(o["k"], o["s"], o["b"], o["e"]) for o in porbs]:
        fail("orbitals or eigenvalues differ from the plane-wave file's")
        return
    printed = printed_overlaps(out) if npts > 0 else {}
    rng = np.random.default_rng(11)
    frac = rng.random((12 * max(npts, 10), 3))
    pts = frac @ at
    worst_rel = 0.0
    for o, p in zip(orbs, porbs):
        real = o["real"]
        if real != orbs[0]["real"]:
            fail("real and complex orbitals in one file")
        # The blips carry the periodic part of the Bloch orbital (its k phase is left out).
        bv = blip_values(o["coef"], grid, frac, at)
        pv, pg, pl = pw_values(g, p["coef"], np.zeros(3), pts)
        b_val = np.array([x[0] for x in bv])
        b_grad = np.array([x[1] for x in bv])
        b_lap = np.array([x[2] for x in bv])
        rel = np.sqrt(np.sum(np.abs(b_val - pv) ** 2) / np.sum(np.abs(pv) ** 2))
        worst_rel = max(worst_rel, rel)
        if real and np.max(np.abs(pv.imag)) > 1e-10:
            fail("a real orbital with an imaginary plane-wave sum")
        if npts <= 0:
            continue
        # The overlap statistic of the run's test, over 12 blocks of npts points.
        quantities = [(b_val, pv)] + [(b_grad[:, c], pg[:, c]) for c in range(3)] + [(b_lap, pl)]
        key = (o["k"], o["s"], o["b"])
        if key not in printed:
            fail("no printed overlaps for %s" % (key,))
            continue
        for qi, (bq, pq) in enumerate(quantities):
            if real:
                pq = pq.real
            ov = []
            for blk in range(12):
                sl = slice(blk * npts, (blk + 1) * npts)
                x, y = bq[sl], pq[sl]
                ov.append(abs(np.sum(x * np.conj(y))) ** 2 / (np.sum(np.abs(x) ** 2) * np.sum(np.abs(y) ** 2)))
            mean = np.mean(ov)
            err = np.sqrt(max(np.mean(np.square(ov)) - mean ** 2, 0.0) / 11)
            pm, pe = printed[key][qi]
            # Two estimates of the same overlap from different random points.
            if abs(mean - pm) > 4 * (pe + err) + 0.25 * (1 - mean) + 2e-9:
                fail("overlap %d of %s: %.9f(%.1e) here, %.9f(%.1e) printed" % (qi + 1, key, mean, err, pm, pe))
    print("bwfn: grid %s, %d orbitals; relative rms error of the values %.1e" % (grid, len(orbs), worst_rel))
    if worst_rel > 0.02:
        fail("blip values off the plane-wave orbitals by %.1e" % worst_rel)


def read_records(path):
    with open(path, "rb") as f:
        data = f.read()
    recs, off = [], 0
    while off < len(data):
        if off + 4 > len(data):
            raise SystemExit("truncated record marker")
        n = struct.unpack_from("i", data, off)[0]
        if n < 0 or off + 8 + n > len(data):
            raise SystemExit("bad record length %d at byte %d" % (n, off))
        m = struct.unpack_from("i", data, off + 4 + n)[0]
        if m != n:
            raise SystemExit("record markers %d and %d differ at byte %d" % (n, m, off))
        recs.append(data[off + 4:off + 4 + n])
        off += 8 + n
    return recs


def check_b1(path, text_path, single, pwfn_path=None):
    """The binary blip file against the text blip file of the same run (and its count of G
    vectors against the plane-wave file of the same run: the half sphere at Gamma)."""
    recs = read_records(path)
    lines = read_text(text_path)
    h = parse_header(lines)
    grid = tuple(int(t) for t in lines[after(lines, " Blip grid")].split())
    npt = grid[0] * grid[1] * grid[2]
    _, kpts, orbs = parse_orbitals(lines, after(lines, " Blip grid"), npt, True)
    nat = len(h["atoms"])
    nk = len(kpts)
    nspin = 2 if h["spin"] else 1
    nbnd = len(orbs) // (nk * nspin)
    r = recs[0]
    expect = 5 * 80 + 8 + 4 + 6 * 8 + 8 * 4 + 2 * 4 + 2 * 4 + 9 * 8 + 2 * 4
    if len(r) != expect:
        fail("header record 1 of %d bytes, expected %d" % (len(r), expect))
        return
    texts = [r[80 * i:80 * (i + 1)].decode() for i in range(5)]
    if texts[1:] != [t.ljust(80) for t in ("TARVEL", "DFT", "unknown", "unknown")]:
        fail("header texts %r" % texts[1:])
    off = 400
    ecut, = struct.unpack_from("d", r, off)
    spin, = struct.unpack_from("i", r, off + 8)
    e = struct.unpack_from("6d", r, off + 12)
    ints = struct.unpack_from("8i", r, off + 60)
    gam, tr, z1, z2 = struct.unpack_from("4i", r, off + 92)
    lat = np.array(struct.unpack_from("9d", r, off + 108)).reshape(3, 3)
    two, nb2 = struct.unpack_from("2i", r, off + 180)
    if ecut != h["ecut"] or spin != int(h["spin"]):
        fail("cut-off or spin flag")
    if list(e) != [h["etot"][0], h["ek"], h["eloc"], h["enl"], h["ehart"], h["ewald"]]:
        fail("header energies %s" % (e,))
    gamma = orbs[0]["real"]
    nel, nat_b, ngg, nk_b, n1, n2, n3, nbnd_b = ints
    if (nat_b, nk_b, (n1, n2, n3), nbnd_b) != (nat, nk, grid, nbnd):
        fail("header counts %s" % (ints,))
    if ngg <= 0:
        fail("no G vectors counted")
    if pwfn_path is not None:
        npw = int(read_text(pwfn_path)[after(read_text(pwfn_path), " Number of G-vectors")])
        # The header counts the gathered vectors: at Gamma the half sphere, of which the
        # plane-wave file lists G = 0 once and every other vector with its -G.
        if (2 * ngg - 1 if gamma else ngg) != npw:
            fail("%d G vectors in the binary header, %d in the plane-wave file" % (ngg, npw))
    if gam != int(gamma) or tr != 1 or (z1, z2) != (0, 0) or (two, nb2) != (2, nbnd):
        fail("header flags %s" % ((gam, tr, z1, z2, two, nb2),))
    if np.max(np.abs(lat - h["at"])) != 0.0:
        fail("lattice vectors")
    r = recs[1]
    expect = 8 * (3 * nk + nk + 6 * nk) + 4 * nat + 8 * 3 * nat + 4 * 2 * nk + 8 * nbnd * nk * nspin \
        + 4 * nbnd * nk * nspin + 8
    if len(r) != expect:
        fail("header record 2 of %d bytes, expected %d" % (len(r), expect))
        return
    kv = np.frombuffer(r, dtype=np.float64, count=3 * nk).reshape(nk, 3)
    for k in range(nk):
        if np.max(np.abs(kv[k] - np.array(kpts[k + 1][2]))) > 1e-15:
            fail("k vector %d" % (k + 1))
    off = 8 * 10 * nk
    z = np.frombuffer(r, dtype=np.int32, count=nat, offset=off)
    if list(z) != [a[0] for a in h["atoms"]]:
        fail("atomic numbers")
    off += 4 * nat
    tau = np.frombuffer(r, dtype=np.float64, count=3 * nat, offset=off).reshape(nat, 3)
    if np.max(np.abs(tau - np.array([a[1] for a in h["atoms"]]))) > 1e-13:
        fail("positions")
    off += 24 * nat + 8 * nk
    et = np.frombuffer(r, dtype=np.float64, count=nbnd * nk * nspin, offset=off)
    ref = {((o["s"] - 1) * nk + o["k"], o["b"]): o["e"] for o in orbs}
    for kk in range(nk * nspin):
        for b in range(nbnd):
            if et[kk * nbnd + b] != ref[(kk + 1, b + 1)]:
                fail("eigenvalue %d of k point %d" % (b + 1, kk + 1))
    if len(recs[2]) != 4 or struct.unpack("i", recs[2])[0] != int(single):
        fail("header record 3")
    if recs[3] != bytes(4 * 8 * nk * nbnd):
        fail("header record 4")
    if len(recs) != 4 + len(orbs):
        fail("%d records for %d orbitals" % (len(recs), len(orbs)))
        return
    worst = 0.0
    for o, rec in zip(orbs, recs[4:]):
        dt = (np.float32 if single else np.float64)
        if not o["real"]:
            dt = np.complex64 if single else np.complex128
        v = np.frombuffer(rec, dtype=dt)
        if v.size != npt:
            fail("orbital record of %d values, grid of %d" % (v.size, npt))
            return
        # The text file runs l fastest, the record i fastest.
        t = o["coef"].reshape(grid).transpose(2, 1, 0).reshape(-1)
        t = t.astype(dt)
        worst = max(worst, np.max(np.abs(v - t)))
    print("b1: %d records, framing and header as the text file, coefficients within %.1e" % (len(recs), worst))
    if worst != 0.0:
        fail("binary coefficients differ from the text ones by %.1e" % worst)


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "energies":
        check_energies(sys.argv[2])
    elif mode == "pwfn":
        check_pwfn(sys.argv[2], sys.argv[3], sys.argv[4])
    elif mode == "bwfn":
        check_bwfn(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]))
    elif mode == "b1":
        check_b1(sys.argv[2], sys.argv[3], sys.argv[4] == "single", sys.argv[5] if len(sys.argv) > 5 else None)
    elif mode == "same":
        check_same(sys.argv[2], sys.argv[3], float(sys.argv[4]))
    else:
        raise SystemExit("unknown mode " + mode)
    sys.exit(1 if failures else 0)

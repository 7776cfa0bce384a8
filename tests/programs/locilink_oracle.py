#!/usr/bin/env python3
"""Independent checks of the Wannier90 files written by locilink.

The saved run comes in through the coefficient dump of wfc_dump_probe (plane-wave coefficients
with their Miller indices, energies, lattice, k points). The .nnkp set-up file is written here
(the layout Wannier90 writes with -pp) and the .mmn, .amn, .eig and UNK files are read from their
layouts and compared with quantities computed here from the coefficients alone:

  nnkp DUMP OUT [--proj KIND] [--exclude i j ...] [--mode normal|bad-recip|no-kpoints|self]
  mmn DUMP SEED [--exclude ...] [--no-direct] [--sv-tol T]
                                       overlaps against the direct sums, M(k',-b) = M(k,b)^H,
                                       singular values <= 1, M = 1 for a neighbour k, G = 0, and
                                       symmetric matrices in a Gamma-only run (whose dump holds
                                       half the sphere, completed here)
  amn DUMP SEED NNKP [--exclude ...]   projections against the closed-form trial orbitals
  eig DUMP SEED [--exclude ...]        energies in eV
  unk DUMP FILE [--formatted] [--reduced FULLFILE] [--exclude ...]
                                       unit norm, FFT back to the coefficients
  unkg DUMP SEED [--ordered]           parity coefficients at Gamma against the dump
  spn DUMP SEED [--formatted] [--exclude ...]
                                       the Pauli matrices of a noncollinear run: Hermitian,
                                       against the sums over the spinor coefficients
  orb DUMP SEED NNKP [--formatted] [--exclude ...] [--no-uhu]
                                       .uIu against the direct sums over the shifted
                                       neighbours, uIu(b, b) = 1 for a neighbour that is k,
                                       else eigenvalues in (0.95, 1], uIu(b2, b1) = uIu(b1, b2)^H;
                                       uHu(b, b) Hermitian, uHu(b2, b1) = uHu(b1, b2)^H, and
                                       uHu(k, b2) = uIu(k, b2) diag(e_k) for a neighbour that
                                       is k itself
  same A B                             two files equal but for line 1 (the date) and the last
                                       printed digit
"""
import argparse
import struct
import sys

import numpy as np
from scipy import integrate, special

RYTOEV = 13.605691930242388
BOHR_A = 0.52917720859


def fail(msg):
    print(msg)
    sys.exit(1)


class Dump:
    def __init__(self, path):
        raw = open(path, "rb").read()
        pos = 0

        def take(fmt, n):
            nonlocal pos
            size = np.dtype(fmt).itemsize * n
            out = np.frombuffer(raw, dtype=fmt, count=n, offset=pos)
            pos += size
            return out

        self.nks, self.nbnd, self.npol, n1, n2, n3 = take("<i4", 6)
        self.nr = (int(n1), int(n2), int(n3))
        self.alat = take("<f8", 1)[0]
        self.at = take("<f8", 9).reshape(3, 3).T  # column j = vector j
        self.bg = take("<f8", 9).reshape(3, 3).T
        self.et = take("<f8", self.nbnd * self.nks).reshape(self.nks, self.nbnd)
        self.xk = take("<f8", 3 * self.nks).reshape(self.nks, 3)
        self.mill, self.c = [], []
        self.gamma_only = False
        for _ in range(self.nks):
            npw = int(take("<i4", 1)[0])
            self.mill.append(take("<i4", 3 * npw).reshape(npw, 3))
            self.c.append(take("<c16", npw * self.npol * self.nbnd)
                          .reshape(self.nbnd, npw * self.npol).T.copy())
        # A Gamma-only run stores half the sphere: complete it with c(-G) = conj(c(G)).
        if self.nks == 1 and not self.xk.any() and self.npol == 1:
            have = {tuple(m) for m in self.mill[0]}
            if any(tuple(-m) not in have for m in self.mill[0]):
                keep = [i for i, m in enumerate(self.mill[0]) if m.any()]
                self.mill[0] = np.vstack([self.mill[0], -self.mill[0][keep]])
                self.c[0] = np.vstack([self.c[0], self.c[0][keep].conj()])
                self.gamma_only = True
        self.omega = abs(np.linalg.det(self.at)) * self.alat ** 3
        self.kcrys = self.xk @ self.at  # components along the reciprocal vectors

    def select(self, first, nk):
        """Keeps run k points first .. first + nk - 1 (1-based) as Wannier points 1 .. nk."""
        if nk:
            sl = slice(first - 1, first - 1 + nk)
            self.c, self.mill = self.c[sl], self.mill[sl]
            self.et, self.xk, self.kcrys = self.et[sl], self.xk[sl], self.kcrys[sl]
            self.nks = nk
        return self

    def index(self, ik):
        return {tuple(m): i for i, m in enumerate(self.mill[ik])}


def included(nbnd, exclude):
    return [b for b in range(nbnd) if (b + 1) not in set(exclude)]


# ---------------------------------------------------------------- the set-up file

def neighbours(d):
    """The first shell of mesh vectors b and, for every k, (k', G) with k + b = k' + G."""
    nk = d.kcrys
    mesh = [len(np.unique(np.round(nk[:, a] % 1.0, 8))) for a in range(3)]
    cand = []
    for i in range(-2, 3):
        for j in range(-2, 3):
            for l in range(-2, 3):
                if (i, j, l) == (0, 0, 0):
                    continue
                v = np.array([i / mesh[0], j / mesh[1], l / mesh[2]])
                cand.append((np.linalg.norm(d.bg @ v), v))
    lmin = min(c[0] for c in cand)
    shell = [v for ln, v in cand if abs(ln - lmin) < 1e-8]
    table = []
    for ik in range(d.nks):
        row = []
        for b in shell:
            t = nk[ik] + b
            found = None
            for jk in range(d.nks):
                g = t - nk[jk]
                if np.allclose(g, np.round(g), atol=1e-8):
                    found = (jk, np.round(g).astype(int))
                    break
            if found is None:
                fail("no neighbour on the mesh")
            row.append(found)
        table.append(row)
    return shell, table


def trial_orbitals(kind, d):
    """(centre in crystal coordinates, l, mr, r, zaxis, xaxis, zona) of each trial orbital."""
    bond = np.linalg.solve(d.at, np.array([0.125, 0.125, 0.125]))
    z, x = [0, 0, 1], [1, 0, 0]
    if kind == "sp3":
        return [([0, 0, 0], -3, mr, 1, z, x, 1.0) for mr in range(1, 5)]
    if kind == "zona":
        # sp3 and an s, p and d on general axes and radial indices, at the bond centre
        zr = [1 / np.sqrt(3)] * 3
        xr = [1 / np.sqrt(2), -1 / np.sqrt(2), 0.0]
        return ([(list(bond), -3, mr, 1, z, x, 1.3) for mr in range(1, 5)] +
                [(list(bond), 0, 1, 2, zr, xr, 2.0), ([0.1, 0.2, 0.3], 1, 2, 3, zr, xr, 1.7),
                 ([0.0, 0.0, 0.0], 2, 5, 1, zr, xr, 2.5), ([0.3, 0.1, 0.0], -5, 3, 2, z, x, 2.2),
                 ([0.2, 0.0, 0.1], 3, 6, 1, zr, xr, 2.1), ([0.0, 0.1, 0.0], -2, 2, 1, zr, xr, 1.9)])
    if kind == "none":
        return []
    if kind == "l4":
        return [([0, 0, 0], 4, 1, 1, z, x, 1.0)]
    if kind == "skew":
        return [([0, 0, 0], 1, 1, 1, z, [1, 0, 0.01], 1.0)]
    fail("unknown projection kind " + kind)


def write_nnkp(args):
    d = Dump(args.dump).select(args.first, args.nk)
    a = d.at * d.alat * BOHR_A
    b = d.bg * 2 * np.pi / (d.alat * BOHR_A)
    if args.mode == "bad-recip":
        b = b * 1.001
    shell, table = neighbours(d)
    orbs = trial_orbitals(args.proj, d)
    out = ["File written on 19Dec2026 at 12:00:00", "", "calc_only_A  :  F", ""]
    out += ["begin real_lattice"] + ["  %15.9f %15.9f %15.9f" % tuple(a[:, j]) for j in range(3)]
    out += ["end real_lattice", ""]
    rec = ["begin recip_lattice"] + ["  %15.9f %15.9f %15.9f" % tuple(b[:, j]) for j in range(3)]
    rec += ["end recip_lattice", ""]
    kp = ["begin kpoints", "%6d" % d.nks] + ["  %18.14f %18.14f %18.14f" % tuple(k) for k in d.kcrys]
    kp += ["end kpoints", ""]
    if args.mode == "no-kpoints":
        kp = []
    out += rec + kp
    out += ["begin projections", "%6d" % len(orbs)]
    for c, l, mr, r, z, x, zona in orbs:
        out.append("  %12.8f %12.8f %12.8f %3d %3d %3d" % (c[0], c[1], c[2], l, mr, r))
        out.append("  %12.8f %12.8f %12.8f %12.8f %12.8f %12.8f %8.3f" % (*z, *x, zona))
    out += ["end projections", ""]
    nnb = len(shell) + (2 if args.mode == "self" else 0)
    out += ["begin nnkpts", "%4d" % nnb]
    for ik, row in enumerate(table):
        if args.mode == "self":
            out.append("%6d %6d %4d %4d %4d" % (ik + 1, ik + 1, 0, 0, 0))
            out.append("%6d %6d %4d %4d %4d" % (ik + 1, ik + 1, 1, 0, -1))
        for jk, g in row:
            out.append("%6d %6d %4d %4d %4d" % (ik + 1, jk + 1, *g))
    out += ["end nnkpts", ""]
    out += ["begin exclude_bands", "%4d" % len(args.exclude)] + ["%4d" % e for e in args.exclude]
    out += ["end exclude_bands"]
    open(args.out, "w").write("\n".join(out) + "\n")


# ---------------------------------------------------------------- readers of the written files

def read_mmn(path):
    lines = open(path).read().split("\n")
    if not lines[0].startswith(" Created on "):
        fail("%s: line 1 is %r" % (path, lines[0]))
    nb, nk, nnb = (int(v) for v in lines[1].split())
    pairs, p = {}, 2
    for _ in range(nk * nnb):
        ik, jk, g1, g2, g3 = (int(v) for v in lines[p].split())
        if len(lines[p]) != 25:
            fail("pair line %r is not five I5 fields" % lines[p])
        p += 1
        vals = np.array([[float(v) for v in lines[p + i].split()] for i in range(nb * nb)])
        p += nb * nb
        m = (vals[:, 0] + 1j * vals[:, 1]).reshape(nb, nb).T  # ket outer, bra inner
        pairs[(ik - 1, jk - 1, g1, g2, g3)] = m
    if any(line.strip() for line in lines[p:]):
        fail("%s: lines after the last pair" % path)
    return nb, nk, nnb, pairs


def check_mmn(args):
    d = Dump(args.dump).select(args.first, args.nk)
    bands = included(d.nbnd, args.exclude)
    nb, nk, nnb, pairs = read_mmn(args.seed + ".mmn")
    if nb != len(bands) or nk != d.nks:
        fail("mmn header %d %d, expected %d %d" % (nb, nk, len(bands), d.nks))
    if len(pairs) != nk * nnb:
        fail("repeated pairs")
    worst = worst_h = worst_s = 0.0
    partners = 0
    for (ik, jk, *g), m in pairs.items():
        idx = d.index(jk)
        npw, npwq = len(d.mill[ik]), len(d.mill[jk])
        cshift = np.zeros((npw * d.npol, d.nbnd), complex)
        for i, mi in enumerate(d.mill[ik]):
            j = idx.get((mi[0] + g[0], mi[1] + g[1], mi[2] + g[2]))
            if j is not None:
                for s in range(d.npol):  # spinor components follow each other
                    cshift[s * npw + i] = d.c[jk][s * npwq + j]
        if not args.no_direct:
            direct = d.c[ik][:, bands].conj().T @ cshift[:, bands]
            worst = max(worst, abs(direct - m).max())
        back = pairs.get((jk, ik, -g[0], -g[1], -g[2]))
        if back is not None:
            partners += 1
            worst_h = max(worst_h, abs(back - m.conj().T).max())
        worst_s = max(worst_s, np.linalg.svd(m, compute_uv=False).max() - 1.0)
        if ik == jk and g == [0, 0, 0]:
            if abs(m - np.eye(nb)).max() > 1e-8:
                fail("M(k, 0) is not the identity (%g)" % abs(m - np.eye(nb)).max())
        if d.gamma_only and abs(m - m.T).max() > 1e-10:
            fail("a Gamma-only matrix is not symmetric (%g)" % abs(m - m.T).max())
    if partners < nk * min(nnb, 8):
        fail("only %d pairs have their partner (k+b, -b)" % partners)
    if worst > 1e-10:
        fail("mmn differs from the direct overlaps by %g" % worst)
    if worst_h > 1e-10:
        fail("M(k+b,-b) != M(k,b)^H by %g" % worst_h)
    if worst_s > args.sv_tol:
        fail("a singular value of M exceeds 1 by %g" % worst_s)
    print("mmn ok: %d pairs (%d with partners), direct %.2e, hermitian %.2e"
          % (len(pairs), partners, worst, worst_h))


def read_matrix_file(path, formatted, ncounts):
    """The header counts and the blocks (1-D complex arrays) of a .spn, .uHu or .uIu file."""
    if formatted:
        lines = open(path).read().split("\n")
        if not lines[0].strip().startswith("Created on "):
            fail("%s: line 1 is %r" % (path, lines[0]))
        counts = [int(v) for v in lines[1].split()]
        vals = np.array([[float(v) for v in line.split()] for line in lines[2:] if line.strip()])
        return counts, vals[:, 0] + 1j * vals[:, 1]
    from scipy.io import FortranFile
    f = FortranFile(path, "r", header_dtype=np.uint32)
    header = f.read_record("u1").tobytes().decode()
    if len(header) != 60 or not header.startswith("Created on "):
        fail("%s: record 1 is %r" % (path, header))
    counts = [int(v) for v in f.read_ints(np.int32)]
    if len(counts) != ncounts:
        fail("%s: record 2 holds %d counts" % (path, len(counts)))
    blocks = []
    while True:
        try:
            blocks.append(f.read_record(np.complex128))
        except Exception:
            break
    return counts, np.concatenate(blocks) if blocks else np.zeros(0, complex)


def check_spn(args):
    d = Dump(args.dump).select(args.first, args.nk)
    bands = included(d.nbnd, args.exclude)
    nb = len(bands)
    counts, v = read_matrix_file(args.seed + ".spn", args.formatted, 2)
    if counts != [nb, d.nks]:
        fail("spn header %s, expected %d %d" % (counts, nb, d.nks))
    ntri = nb * (nb + 1) // 2
    if v.size != 3 * ntri * d.nks:
        fail("spn holds %d values, expected %d" % (v.size, 3 * ntri * d.nks))
    v = v.reshape(d.nks, ntri, 3)
    pauli = [np.array([[0, 1], [1, 0]]), np.array([[0, -1j], [1j, 0]]), np.diag([1.0, -1.0])]
    tol = 1e-12 if not args.formatted else 1e-15
    worst = worst_h = 0.0
    for ik in range(d.nks):
        npw = len(d.mill[ik])
        c = d.c[ik][:, bands]
        up, dw = c[:npw], c[npw:]
        for a in range(3):
            s = np.zeros((nb, nb), complex)
            p = 0
            for m in range(nb):
                for n in range(m + 1):
                    s[n, m] = v[ik, p, a]
                    p += 1
            full = np.triu(s) + np.triu(s, 1).conj().T
            # The diagonal is real and the stored triangle already Hermitian-consistent.
            worst_h = max(worst_h, abs(np.diag(s).imag).max())
            pa = pauli[a]
            direct = (up.conj().T @ (pa[0, 0] * up + pa[0, 1] * dw)
                      + dw.conj().T @ (pa[1, 0] * up + pa[1, 1] * dw))
            worst_h = max(worst_h, abs(direct - direct.conj().T).max())
            worst = max(worst, abs(np.triu(direct) - np.triu(s)).max(), abs(full - direct).max())
    if worst_h > 1e-10:
        fail("a sigma matrix is not Hermitian (%g)" % worst_h)
    if worst > 1e-10 + tol:
        fail("spn differs from the spinor sums by %g" % worst)
    print("spn ok: %d k points, %d bands, direct %.2e" % (d.nks, nb, worst))


def read_nnkp_neighbours(path):
    words = open(path).read().split("\n")
    start = words.index("begin nnkpts")
    nnb = int(words[start + 1])
    table = {}
    for line in words[start + 2:]:
        if line.startswith("end"):
            break
        ik, jk, g1, g2, g3 = (int(x) for x in line.split())
        table.setdefault(ik - 1, []).append((jk - 1, (g1, g2, g3)))
    return nnb, table


def check_orb(args):
    d = Dump(args.dump).select(args.first, args.nk)
    bands = included(d.nbnd, args.exclude)
    nb = len(bands)
    nnb, table = read_nnkp_neighbours(args.nnkp)
    files = {"uIu": None} if args.no_uhu else {"uIu": None, "uHu": None}
    for ext in files:
        counts, v = read_matrix_file(args.seed + "." + ext, args.formatted, 3)
        if counts != [nb, d.nks, nnb]:
            fail("%s header %s, expected %d %d %d" % (ext, counts, nb, d.nks, nnb))
        if v.size != d.nks * nnb * nnb * nb * nb:
            fail("%s holds %d values" % (ext, v.size))
        # block (k, b1, b2) element (n', m'), n' fastest: [m', n'] after the reshape
        files[ext] = v.reshape(d.nks, nnb, nnb, nb, nb)
    tol_txt = 1e-9 if args.formatted else 0.0
    worst = worst_unit = worst_h = worst_hh = worst_e = worst_pair = worst_trunc = 0.0
    for ik in range(d.nks):
        npw = len(d.mill[ik])
        shifted = []
        for jk, g in table[ik]:
            idx = d.index(jk)
            npwq = len(d.mill[jk])
            cs = np.zeros((npw * d.npol, d.nbnd), complex)
            for i, mi in enumerate(d.mill[ik]):
                j = idx.get((mi[0] + g[0], mi[1] + g[1], mi[2] + g[2]))
                if j is not None:
                    for s in range(d.npol):
                        cs[s * npw + i] = d.c[jk][s * npwq + j]
            shifted.append(cs[:, bands])
        uiu = files["uIu"][ik]
        for b1 in range(nnb):
            for b2 in range(nnb):
                direct = shifted[b2].conj().T @ shifted[b1]  # [m', n'] = <u_m,b2|u_n,b1>
                worst = max(worst, abs(direct - uiu[b1, b2]).max())
                worst_pair = max(worst_pair, abs(uiu[b2, b1] - uiu[b1, b2].conj().T).max())
            # Exactly the unit matrix for a neighbour that is k itself; otherwise the norm of
            # the plane waves outside the sphere of k is lost: eigenvalues in (0.95, 1].
            if table[ik][b1] == (ik, (0, 0, 0)):
                worst_unit = max(worst_unit, abs(uiu[b1, b1] - np.eye(nb)).max())
            w = np.linalg.eigvalsh(0.5 * (uiu[b1, b1] + uiu[b1, b1].conj().T))
            worst_trunc = max(worst_trunc, 1.0 - w.min())
            if w.max() > 1.0 + 1e-10 + tol_txt:
                fail("a uIu(b, b) block has an eigenvalue %.12f above 1" % w.max())
        if "uHu" in files:
            uhu = files["uHu"][ik]
            for b1 in range(nnb):
                worst_h = max(worst_h, abs(uhu[b1, b1] - uhu[b1, b1].conj().T).max())
                for b2 in range(nnb):
                    worst_hh = max(worst_hh, abs(uhu[b2, b1] - uhu[b1, b2].conj().T).max())
                if table[ik][b1] == (ik, (0, 0, 0)):
                    # H_k on its own eigenstates: uHu(k, b2) = uIu(k, b2) diag(e_k) for every b2.
                    e = d.et[ik][bands] * RYTOEV
                    worst_e = max(worst_e, abs(uhu[b1, b1] - np.diag(e)).max())
                    for b2 in range(nnb):
                        worst_e = max(worst_e, abs(uhu[b1, b2] - uiu[b1, b2] * e[None, :]).max())
    if worst > 1e-10 + tol_txt:
        fail("uIu differs from the direct overlaps by %g" % worst)
    if worst_unit > args.unit_tol:
        fail("a uIu(b, b) block is not the unit matrix (%g)" % worst_unit)
    if worst_trunc > 0.05:
        fail("a uIu(b, b) block lost %g of a band's norm" % worst_trunc)
    if worst_pair > 1e-10 + tol_txt:
        fail("uIu(b2, b1) != uIu(b1, b2)^H by %g" % worst_pair)
    if worst_h > 1e-10 + tol_txt or worst_hh > 1e-10 + tol_txt:
        fail("uHu not Hermitian: (b, b) %g, (b2, b1) %g" % (worst_h, worst_hh))
    if worst_e > args.energy_tol:
        fail("uHu(k, k) differs from the band energies by %g eV" % worst_e)
    print("orb ok: direct %.2e, unit %.2e (truncation %.2e), uHu hermitian %.2e/%.2e, energies %.2e eV"
          % (worst, worst_unit, worst_trunc, worst_h, worst_hh, worst_e))


def read_nnkp_projections(path):
    words = open(path).read().split("\n")
    i = words.index("begin projections")
    n = int(words[i + 1])
    orbs = []
    for k in range(n):
        a = words[i + 2 + 2 * k].split()
        b = words[i + 3 + 2 * k].split()
        orbs.append((np.array(a[:3], float), int(a[3]), int(a[4]), int(a[5]),
                     np.array(b[:3], float), np.array(b[3:6], float), float(b[6])))
    return orbs


# The real angular functions as Cartesian polynomials of the unit vector (x, y, z).
def angular(name, x, y, z):
    p = np.pi
    return {
        "s": np.full_like(x, np.sqrt(1 / (4 * p))),
        "pz": np.sqrt(3 / (4 * p)) * z, "px": np.sqrt(3 / (4 * p)) * x,
        "py": np.sqrt(3 / (4 * p)) * y,
        "dz2": np.sqrt(5 / (16 * p)) * (3 * z * z - 1), "dxz": np.sqrt(15 / (4 * p)) * x * z,
        "dyz": np.sqrt(15 / (4 * p)) * y * z,
        "dx2my2": np.sqrt(15 / (16 * p)) * (x * x - y * y),
        "dxy": np.sqrt(15 / (16 * p)) * 2 * x * y,
        "fz3": np.sqrt(7 / (16 * p)) * z * (5 * z * z - 3),
        "fxz2": np.sqrt(21 / (32 * p)) * x * (5 * z * z - 1),
        "fyz2": np.sqrt(21 / (32 * p)) * y * (5 * z * z - 1),
        "fzx2my2": np.sqrt(105 / (16 * p)) * z * (x * x - y * y),
        "fxyz": np.sqrt(105 / (16 * p)) * 2 * x * y * z,
        "fxx2m3y2": np.sqrt(35 / (32 * p)) * x * (x * x - 3 * y * y),
        "fy3x2my2": np.sqrt(35 / (32 * p)) * y * (3 * x * x - y * y),
    }[name]


L_OF = {"s": 0, "pz": 1, "px": 1, "py": 1, "dz2": 2, "dxz": 2, "dyz": 2, "dx2my2": 2, "dxy": 2}
r2, r3, r6, r12 = np.sqrt(2), np.sqrt(3), np.sqrt(6), np.sqrt(12)
SP2 = {1: {"s": 1 / r3, "px": -1 / r6, "py": 1 / r2}, 2: {"s": 1 / r3, "px": -1 / r6, "py": -1 / r2},
       3: {"s": 1 / r3, "px": 2 / r6}}
TRIALS = {
    (0, 1): {"s": 1},
    (1, 1): {"pz": 1}, (1, 2): {"px": 1}, (1, 3): {"py": 1},
    **{(2, m + 1): {n: 1} for m, n in enumerate(["dz2", "dxz", "dyz", "dx2my2", "dxy"])},
    **{(3, m + 1): {n: 1} for m, n in enumerate(
        ["fz3", "fxz2", "fyz2", "fzx2my2", "fxyz", "fxx2m3y2", "fy3x2my2"])},
    (-1, 1): {"s": 1 / r2, "px": 1 / r2}, (-1, 2): {"s": 1 / r2, "px": -1 / r2},
    **{(-2, m): SP2[m] for m in (1, 2, 3)},
    (-3, 1): {"s": .5, "px": .5, "py": .5, "pz": .5}, (-3, 2): {"s": .5, "px": .5, "py": -.5, "pz": -.5},
    (-3, 3): {"s": .5, "px": -.5, "py": .5, "pz": -.5}, (-3, 4): {"s": .5, "px": -.5, "py": -.5, "pz": .5},
    **{(-4, m): SP2[m] for m in (1, 2, 3)},
    (-4, 4): {"pz": 1 / r2, "dz2": 1 / r2}, (-4, 5): {"pz": -1 / r2, "dz2": 1 / r2},
    (-5, 1): {"s": 1 / r6, "px": -1 / r2, "dz2": -1 / r12, "dx2my2": .5},
    (-5, 2): {"s": 1 / r6, "px": 1 / r2, "dz2": -1 / r12, "dx2my2": .5},
    (-5, 3): {"s": 1 / r6, "py": -1 / r2, "dz2": -1 / r12, "dx2my2": -.5},
    (-5, 4): {"s": 1 / r6, "py": 1 / r2, "dz2": -1 / r12, "dx2my2": -.5},
    (-5, 5): {"s": 1 / r6, "pz": -1 / r2, "dz2": 1 / r3},
    (-5, 6): {"s": 1 / r6, "pz": 1 / r2, "dz2": 1 / r3},
}


def radial(r, alpha, x):
    a32 = alpha ** 1.5
    if r == 1:
        return 2 * a32 * np.exp(-x)
    if r == 2:
        return a32 / np.sqrt(8) * (2 - x) * np.exp(-x / 2)
    return a32 * np.sqrt(4 / 27) * (1 - 2 * x / 3 + 2 * x * x / 27) * np.exp(-x / 3)


def trial_in_plane_waves(d, ik, orb):
    """The trial orbital f(r^) R(|r - c|) on the plane waves k + G of ik, normalized:
    g(q) = 4 pi / sqrt(omega) sum_l (-i)^l f_l(q^) int j_l(q r) R(r) r^2 dr exp(-i q.c),
    the radial integral taken by scipy's composite Simpson rule on the logarithmic mesh
    r_i = exp(-6 + (i - 1) 0.025)/alpha, i = 1..333, with dr/di = 0.025 r_i."""
    c, l, mr, r, zax, xax, alpha = orb
    q = (d.xk[ik][None, :] + d.mill[ik] @ d.bg.T)  # 2 pi / alat
    qn = np.linalg.norm(q, axis=1) * 2 * np.pi / d.alat
    ex = xax / np.linalg.norm(xax)
    ez = zax / np.linalg.norm(zax)
    ey = np.cross(ez, ex)
    with np.errstate(invalid="ignore", divide="ignore"):
        qh = q / np.linalg.norm(q, axis=1)[:, None]
    qh[~np.isfinite(qh)] = 0.0
    lx, ly, lz = qh @ ex, qh @ ey, qh @ ez
    rmesh = np.exp(-6.0 + 0.025 * np.arange(333)) / alpha
    rr = radial(r, alpha, alpha * rmesh) * rmesh ** 3 * 0.025  # R(r) r^2 dr/di
    g = np.zeros(len(q), complex)
    cache = {}
    for name, coef in TRIALS[(l, mr)].items():
        ll = L_OF.get(name, 3)
        f = angular(name, lx, ly, lz)
        if ll == 0:
            f = np.full(len(q), angular("s", 0.0, 0.0, 0.0))
        rad = np.empty(len(q))
        for i, qq in enumerate(qn):
            key = (ll, round(qq, 12))
            if key not in cache:
                cache[key] = integrate.simpson(special.spherical_jn(ll, qq * rmesh) * rr, dx=1.0)
            rad[i] = cache[key]
        g += coef * (-1j) ** ll * f * rad * 4 * np.pi / np.sqrt(d.omega)
    cart = d.at @ c  # centre, alat
    g *= np.exp(-1j * 2 * np.pi * (q @ cart))
    return g / np.linalg.norm(g)


def check_amn(args):
    d = Dump(args.dump).select(args.first, args.nk)
    bands = included(d.nbnd, args.exclude)
    orbs = read_nnkp_projections(args.nnkp)
    lines = open(args.seed + ".amn").read().split("\n")
    if not lines[0].startswith(" Created on "):
        fail("amn line 1 is %r" % lines[0])
    nb, nk, nw = (int(v) for v in lines[1].split())
    if (nb, nk, nw) != (len(bands), d.nks, len(orbs)):
        fail("amn header %s" % lines[1])
    rows = [ln for ln in lines[2:] if ln.strip()]
    if len(rows) != nb * nk * nw:
        fail("amn has %d rows, expected %d" % (len(rows), nb * nk * nw))
    a = np.zeros((nk, nw, nb), complex)
    for p, ln in enumerate(rows):
        m, n, k = int(ln[0:5]), int(ln[5:10]), int(ln[10:15])
        ek, rest = divmod(p, nw * nb)
        en, em = divmod(rest, nb)
        if (m, n, k) != (em + 1, en + 1, ek + 1):
            fail("amn row %d is (%d %d %d)" % (p, m, n, k))
        re, im = float(ln[15:33]), float(ln[33:51])
        a[k - 1, n - 1, m - 1] = re + 1j * im
    worst = 0.0
    kpts = range(nk) if args.all_k else sorted({0, 5, nk // 2 + 3} & set(range(nk)))
    for ik in kpts:
        for iw, orb in enumerate(orbs):
            g = trial_in_plane_waves(d, ik, orb)
            direct = d.c[ik][:, bands].conj().T @ g
            worst = max(worst, abs(direct - a[ik, iw]).max())
    if worst > args.tol:
        fail("amn differs from the numpy projections by %g" % worst)
    print("amn ok: %d orbitals, worst %.2e" % (nw, worst))


def check_eig(args):
    d = Dump(args.dump).select(args.first, args.nk)
    bands = included(d.nbnd, args.exclude)
    rows = [ln for ln in open(args.seed + ".eig").read().split("\n") if ln]
    if len(rows) != d.nks * len(bands):
        fail("eig has %d rows" % len(rows))
    worst = 0.0
    for p, ln in enumerate(rows):
        if len(ln) != 28:
            fail("eig row %r is not 2i5,f18.12" % ln)
        m, k, e = int(ln[0:5]), int(ln[5:10]), float(ln[10:28])
        ek, em = divmod(p, len(bands))
        if (m, k) != (em + 1, ek + 1):
            fail("eig row %d is (%d %d)" % (p, m, k))
        worst = max(worst, abs(e - d.et[ek, bands[em]] * RYTOEV))
    if worst > 1e-6:
        fail("eig differs from the run's energies by %g eV" % worst)
    print("eig ok: %d rows, worst %.2e eV" % (len(rows), worst))


def read_unk(path, formatted):
    if formatted:
        lines = open(path).read().split("\n")
        nx, ny, nz, ik, nb = (int(v) for v in lines[0].split())
        npt = nx * ny * nz
        vals = []
        for b in range(nb):
            block = lines[1 + b * npt: 1 + (b + 1) * npt]
            if any(len(ln) != 40 for ln in block):
                fail("UNK line not 2es20.10")
            arr = np.array([[float(ln[:20]), float(ln[20:])] for ln in block])
            vals.append(arr[:, 0] + 1j * arr[:, 1])
        if any(ln.strip() for ln in lines[1 + nb * npt:]):
            fail("lines after the last band")
    else:
        raw = open(path, "rb").read()
        pos, recs = 0, []
        while pos < len(raw):
            n = struct.unpack("<i", raw[pos:pos + 4])[0]
            recs.append(raw[pos + 4:pos + 4 + n])
            if struct.unpack("<i", raw[pos + 4 + n:pos + 8 + n])[0] != n:
                fail("bad record framing")
            pos += n + 8
        nx, ny, nz, ik, nb = struct.unpack("<5i", recs[0])
        if len(recs) != nb + 1:
            fail("%d band records for %d bands" % (len(recs) - 1, nb))
        vals = [np.frombuffer(r, "<c16") for r in recs[1:]]
    # x fastest: index i + nx (j + ny k)
    return (nx, ny, nz, ik, nb), [v.reshape(nz, ny, nx).transpose(2, 1, 0) for v in vals]


def check_unk(args):
    d = Dump(args.dump).select(args.first, args.nk)
    bands = included(d.nbnd, args.exclude)
    (nx, ny, nz, ik, nb), grids = read_unk(args.file, args.formatted)
    if nb != len(bands):
        fail("UNK declares %d bands" % nb)
    if args.reduced:
        (fx, fy, fz, fk, fb), full = read_unk(args.reduced, False)
        if (nx, ny, nz) != ((fx + 1) // 2, (fy + 1) // 2, (fz + 1) // 2) or fk != ik:
            fail("reduced sizes %d %d %d of %d %d %d" % (nx, ny, nz, fx, fy, fz))
        for a, b in zip(grids, full):
            if abs(a - b[::2, ::2, ::2]).max() > 1e-9:
                fail("reduced grid is not every second point")
        print("reduced UNK ok")
        return
    if (nx, ny, nz) != d.nr:
        fail("UNK grid %d %d %d, smooth grid %s" % (nx, ny, nz, d.nr))
    npt = nx * ny * nz
    worst_n = worst_c = 0.0
    for b, u in zip(bands, grids):
        worst_n = max(worst_n, abs(np.sum(abs(u) ** 2) / npt - 1.0))
        c = np.fft.fftn(u) / npt  # u(r) = sum_G c(G) exp(i G.r): c at index G mod n
        m = d.mill[ik - 1]
        got = c[m[:, 0] % nx, m[:, 1] % ny, m[:, 2] % nz]
        worst_c = max(worst_c, abs(got - d.c[ik - 1][:, b]).max())
        rest = np.sum(abs(c) ** 2) - np.sum(abs(got) ** 2)
        worst_c = max(worst_c, abs(rest))
    tol = 1e-8 if args.formatted else 1e-12
    if worst_n > tol or worst_c > tol:
        fail("UNK: norm off by %g, coefficients by %g" % (worst_n, worst_c))
    print("unk ok: norm %.2e, coefficients %.2e" % (worst_n, worst_c))


PARITY = {(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1), (2, 0, 0), (0, 2, 0), (0, 0, 2), (1, 1, 0),
          (1, -1, 0), (1, 0, 1), (1, 0, -1), (0, 1, 1), (0, 1, -1), (3, 0, 0), (0, 3, 0), (0, 0, 3),
          (2, 1, 0), (2, -1, 0), (2, 0, 1), (2, 0, -1), (1, 2, 0), (1, -2, 0), (0, 2, 1),
          (0, 2, -1), (1, 0, 2), (1, 0, -2), (0, 1, 2), (0, 1, -2), (1, 1, 1), (1, 1, -1),
          (1, -1, 1), (1, -1, -1)}


def check_unkg(args):
    """The .unkg file: 32 slots per band for every band of the run, the coefficients of the
    Gamma point at the 32 parity vectors, slots in the order of the plane-wave list (1 process)."""
    d = Dump(args.dump).select(args.first, args.nk)
    ik = next(i for i in range(d.nks) if not d.xk[i].any())
    lines = [ln for ln in open(args.seed + ".unkg").read().split("\n") if ln]
    if int(lines[0]) != 32 or len(lines) != 1 + 32 * d.nbnd:
        fail("unkg: %s and %d lines" % (lines[0], len(lines)))
    idx = d.index(ik)
    worst, order = 0.0, []
    for p, ln in enumerate(lines[1:]):
        if len(ln) != 49:
            fail("unkg line %r is not 5i5,2f12.7" % ln)
        b, slot, g1, g2, g3 = (int(ln[5 * i:5 * i + 5]) for i in range(5))
        if (b, slot) != (p // 32 + 1, p % 32 + 1):
            fail("unkg line %d is band %d slot %d" % (p + 2, b, slot))
        j = idx[(g1, g2, g3)]
        if b == 1:
            order.append((g1, g2, g3))
        ref = d.c[ik][j, b - 1]  # each part rounded to 7 decimals
        worst = max(worst, abs(float(ln[25:37]) - ref.real), abs(float(ln[37:49]) - ref.imag))
    if set(order) != PARITY:
        fail("unkg vectors are not the 32 parity vectors")
    if args.ordered and [idx[v] for v in order] != sorted(idx[v] for v in order):
        fail("unkg slots are not in plane-wave order")
    if worst > 5.1e-8:
        fail("unkg coefficients differ by %g" % worst)
    print("unkg ok: worst %.1e" % worst)


def same(args):
    """The same file but for line 1 (the date): the same lines, integers and layout, and the
    printed reals equal up to one unit of their last decimal (sums over plane waves taken in
    another order by another process count)."""
    a = open(args.a).read().split("\n")[1:]
    b = open(args.b).read().split("\n")[1:]
    if len(a) != len(b):
        fail("%s and %s have %d and %d lines" % (args.a, args.b, len(a), len(b)))
    worst = 0.0
    for i, (x, y) in enumerate(zip(a, b)):
        tx, ty = x.split(), y.split()
        if len(x) != len(y) or len(tx) != len(ty):
            fail("line %d differs in layout: %r %r" % (i + 2, x, y))
        for u, v in zip(tx, ty):
            if "." in u:
                worst = max(worst, abs(float(u) - float(v)))
            elif u != v:
                fail("line %d: %r and %r" % (i + 2, x, y))
    if worst > 1.5e-12:
        fail("%s and %s differ by %g" % (args.a, args.b, worst))


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("nnkp")
    s.add_argument("dump"), s.add_argument("out")
    s.add_argument("--proj", default="sp3")
    s.add_argument("--mode", default="normal")
    s.add_argument("--exclude", type=int, nargs="*", default=[])
    for name in ("mmn", "eig"):
        s = sub.add_parser(name)
        s.add_argument("dump"), s.add_argument("seed")
        s.add_argument("--exclude", type=int, nargs="*", default=[])
        if name == "mmn":
            # Ultrasoft runs: no plane-wave oracle, and S-orthonormal bands bound the singular
            # values only up to the augmentation's completeness.
            s.add_argument("--no-direct", action="store_true")
            s.add_argument("--sv-tol", type=float, default=1e-10)
    s = sub.add_parser("amn")
    s.add_argument("dump"), s.add_argument("seed"), s.add_argument("nnkp")
    s.add_argument("--exclude", type=int, nargs="*", default=[])
    s.add_argument("--tol", type=float, default=1e-6)
    s.add_argument("--all-k", action="store_true")
    s = sub.add_parser("unk")
    s.add_argument("dump"), s.add_argument("file")
    s.add_argument("--formatted", action="store_true")
    s.add_argument("--reduced", default=None)
    s.add_argument("--exclude", type=int, nargs="*", default=[])
    s = sub.add_parser("unkg")
    s.add_argument("dump"), s.add_argument("seed")
    s.add_argument("--ordered", action="store_true")
    s = sub.add_parser("spn")
    s.add_argument("dump"), s.add_argument("seed")
    s.add_argument("--formatted", action="store_true")
    s.add_argument("--exclude", type=int, nargs="*", default=[])
    s = sub.add_parser("orb")
    s.add_argument("dump"), s.add_argument("seed"), s.add_argument("nnkp")
    s.add_argument("--formatted", action="store_true")
    s.add_argument("--exclude", type=int, nargs="*", default=[])
    s.add_argument("--no-uhu", action="store_true")
    s.add_argument("--unit-tol", type=float, default=1e-8)
    # The saved energies belong to the potential of the last iteration, H here to the saved
    # one: they differ by the self-consistency error (conv_thr 1e-12 Ry: ~1e-6 eV).
    s.add_argument("--energy-tol", type=float, default=2e-5)
    s = sub.add_parser("same")
    s.add_argument("a"), s.add_argument("b")
    for name, s in sub.choices.items():
        if name != "same":
            s.add_argument("--first", type=int, default=1, help="run index of Wannier k point 1")
            s.add_argument("--nk", type=int, default=0, help="number of Wannier k points")
    args = p.parse_args()
    {"nnkp": write_nnkp, "mmn": check_mmn, "amn": check_amn, "eig": check_eig, "unk": check_unk,
     "unkg": check_unkg, "spn": check_spn, "orb": check_orb, "same": same}[args.cmd](args)


if __name__ == "__main__":
    main()

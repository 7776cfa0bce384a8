#!/usr/bin/env python3
"""Independent checks of the spin and momentum files of the band tool, from the plane-wave
coefficients of the saved run (the dump of wfc_dump_probe, read as in locilink_oracle):

  sigma DUMP STEM [--axis x|y|z] [--bands N]
                                  STEM.1..3 hold <sigma_x,y,z>/2 of every band (norm-conserving
                                  species: the plane-wave sums alone); every saved band has unit
                                  norm and the bands are orthonormal; with --axis the first N (all)
                                  bands have +-1/2 along it and 0 across
  lz DUMP STEM [--bands N]        STEM.4 holds L_z + S_z about the axis through the cell centre,
                                  cut at 7 bohr, from the spinor FFT done here; with --bands the
                                  first N bands have L_z = 0 (s states of an atom on the axis)
  pavg DUMP PAVG [--differ]       p_avg.dat against tpiba^2 |<c|(k+G)_d|v>|^2 (a local-only
                                  species); with --differ the file must differ from it somewhere
                                  (projectors add their term)
Exit 1 with the reason on standard output."""
import argparse
import re
import sys

import numpy as np

sys.path.insert(0, sys.path[0])
from locilink_oracle import Dump  # noqa: E402


def fail(msg):
    print("bands_spin_check: " + msg)
    sys.exit(1)


def read_values(path, nbnd):
    """The per-point value rows of a band-file layout: (nks, nbnd)."""
    lines = open(path).read().split("\n")
    m = re.match(r" &plot nbnd=\s*(\d+), nks=\s*(\d+) /$", lines[0])
    if not m or int(m.group(1)) != nbnd:
        fail(f"{path}: bad header {lines[0]!r}")
    nks = int(m.group(2))
    toks = " ".join(lines[1:]).split()
    if len(toks) != nks * (3 + nbnd):
        fail(f"{path}: {len(toks)} numbers, expected {nks * (3 + nbnd)}")
    return np.array(toks, dtype=float).reshape(nks, 3 + nbnd)[:, 3:]


def spinors(d, ik):
    c = d.c[ik]
    npw = c.shape[0] // 2
    return c[:npw], c[npw:]


def sigma(args):
    d = Dump(args.dump)
    if d.npol != 2:
        fail("not a spinor run")
    files = [read_values(f"{args.stem}.{i}", d.nbnd) for i in (1, 2, 3)]
    for ik in range(d.nks):
        up, dn = spinors(d, ik)
        ovl = up.conj().T @ up + dn.conj().T @ dn
        err = np.abs(ovl - np.eye(d.nbnd)).max()
        if err > 1e-8:
            fail(f"k {ik + 1}: saved bands not orthonormal ({err:.2e})")
        ud = np.einsum("gb,gb->b", up.conj(), dn)
        ref = [ud.real, ud.imag,
               0.5 * (np.einsum("gb,gb->b", up.conj(), up) - np.einsum("gb,gb->b", dn.conj(), dn)).real]
        for c in range(3):
            dev = np.abs(files[c][ik] - ref[c]).max()
            if dev > 6e-4:
                fail(f"k {ik + 1} component {c + 1}: {files[c][ik]} expected {ref[c]}")
        if args.axis:
            along = "xyz".index(args.axis)
            nb = args.bands or d.nbnd
            for c in range(3):
                target = 0.5 if c == along else 0.0
                if np.abs(np.abs(files[c][ik][:nb]) - target).max() > 1e-3:
                    fail(f"k {ik + 1} component {c + 1}: {files[c][ik]}, expected +-{target}")
    print("sigma ok")


def lz(args):
    d = Dump(args.dump)
    vals = read_values(f"{args.stem}.4", d.nbnd)
    n1, n2, n3 = d.nr
    n = n1 * n2 * n3
    tpiba = 2 * np.pi / d.alat
    a1x, a2y = d.alat * d.at[0, 0], d.alat * d.at[1, 1]
    i = np.arange(n1)[:, None, None] * np.ones((1, n2, n3))
    j = np.arange(n2)[None, :, None] * np.ones((n1, 1, n3))
    x = i * (a1x / n1) - a1x / 2
    y = j * (a2y / n2) - a2y / 2
    inside = np.sqrt(x * x + y * y) <= 7.0
    for ik in range(d.nks):
        mill = d.mill[ik]
        g = mill @ d.bg.T
        kgx, kgy = (d.xk[ik, 0] + g[:, 0]) * tpiba, (d.xk[ik, 1] + g[:, 1]) * tpiba
        idx = (mill[:, 0] % n1, mill[:, 1] % n2, mill[:, 2] % n3)

        def real_space(coef):
            f = np.zeros((n1, n2, n3), complex)
            f[idx] = coef
            return np.fft.ifftn(f) * n

        up, dn = spinors(d, ik)
        sz = 0.5 * (np.einsum("gb,gb->b", up.conj(), up) - np.einsum("gb,gb->b", dn.conj(), dn)).real
        for b in range(d.nbnd):
            total = 0.0
            for comp in (up[:, b], dn[:, b]):
                psi = real_space(comp)
                dfx, dfy = real_space(1j * kgx * comp), real_space(1j * kgy * comp)
                total += np.sum((psi.conj() * np.where(inside, x * dfy - y * dfx, 0))).imag
            ref = total / n + sz[b]
            if abs(vals[ik, b] - ref) > 6e-4:
                fail(f"k {ik + 1} band {b + 1}: L_z + S_z {vals[ik, b]}, expected {ref:.5f}")
            if args.bands and b < args.bands and abs(vals[ik, b] - sz[b]) > 2e-3:
                fail(f"k {ik + 1} band {b + 1}: L_z = {vals[ik, b] - sz[b]}, expected 0")
    print("lz ok")


def read_pavg(path):
    toks = open(path).read().split()
    text = open(path).readline()
    m = re.match(r" &p_mat nbnd=\s*(\d+), nks=\s*(\d+) /$", text.rstrip("\n"))
    if not m:
        fail(f"{path}: bad header {text!r}")
    nbnd, nks = int(m.group(1)), int(m.group(2))
    pos = len(text.split())
    points = []
    for _ in range(nks):
        xk = [float(t) for t in toks[pos:pos + 3]]
        nocc = int(toks[pos + 3])
        pos += 4
        p = np.zeros((3, nbnd - nocc, nocc))
        for dcomp in range(3):
            if int(toks[pos]) != dcomp + 1:
                fail(f"{path}: direction line {toks[pos]!r}, expected {dcomp + 1}")
            pos += 1
            count = (nbnd - nocc) * nocc
            p[dcomp] = np.array(toks[pos:pos + count], float).reshape(nbnd - nocc, nocc)
            pos += count
        points.append((xk, nocc, p))
    if pos != len(toks):
        fail(f"{path}: {len(toks) - pos} numbers after the last point")
    return nbnd, points


def pavg(args):
    d = Dump(args.dump)
    nbnd, points = read_pavg(args.pavg)
    if nbnd != d.nbnd or len(points) != d.nks:
        fail(f"{args.pavg}: {nbnd} bands, {len(points)} points; the run has {d.nbnd}, {d.nks}")
    tpiba = 2 * np.pi / d.alat
    worst = 0.0
    for ik, (xk, nocc, p) in enumerate(points):
        if np.abs(np.array(xk) - d.xk[ik]).max() > 1e-6:
            fail(f"point {ik + 1}: {xk}, the run has {d.xk[ik]}")
        g = d.mill[ik] @ d.bg.T
        kg = (d.xk[ik] + g) * tpiba
        c = d.c[ik]
        for dcomp in range(3):
            m = c[:, nocc:].conj().T @ (kg[:, dcomp, None] * c[:, :nocc])
            ref = np.abs(m) ** 2
            dev = np.abs(p[dcomp] - ref).max() if ref.size else 0.0
            worst = max(worst, dev)
            if not args.differ and dev > 2e-8:
                fail(f"point {ik + 1} direction {dcomp + 1}: off by {dev:.2e}")
    if args.differ and worst < 1e-4:
        fail(f"the non-local term changes nothing (largest difference {worst:.2e})")
    print("pavg ok", f"{worst:.2e}")


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("sigma")
    s.add_argument("dump")
    s.add_argument("stem")
    s.add_argument("--axis")
    s.add_argument("--bands", type=int, default=0)
    s.set_defaults(func=sigma)
    s = sub.add_parser("lz")
    s.add_argument("dump")
    s.add_argument("stem")
    s.add_argument("--bands", type=int, default=0)
    s.set_defaults(func=lz)
    s = sub.add_parser("pavg")
    s.add_argument("dump")
    s.add_argument("pavg")
    s.add_argument("--differ", action="store_true")
    s.set_defaults(func=pavg)
    args = ap.parse_args()
    args.func(args)


if __name__ == "__main__":
    main()

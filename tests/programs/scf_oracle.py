#!/usr/bin/env python3
"""Checks of the response cycle of vibrax at Gamma against frozen-phonon differences.

  scf_oracle.py frozen PHSAVE NAT PLUS_OUT MINUS_OUT DELTA DVSCF_FILE VPLUS VMINUS NR GCUT B
      The Cartesian force constants from the saved partial matrices (partial_dyn.py) against
      -(F(+) - F(-)) / 2 delta of the forces printed by the two displaced runs (atom 1 along x),
      and record 1 of the response-potential file against (V(+) - V(-)) / 2 delta on the NR^3
      grid, both restricted to the G vectors of the density sphere |G|^2 <= GCUT (units 2 pi/a;
      B: the nine Cartesian components of b1, b2, b3): the components beyond it never act on
      the bands, and there the exchange-correlation potential of the filtered ground-state density
      and the kernel times the unfiltered density response differ. Prints "herm <defect>", "row
      <largest deviation / largest element>", "dv <same, in real space>", "dv_imag <largest
      imaginary part / largest element>".
  scf_oracle.py kfold
      The k points of the primitive shifted 4x4x4 grid of fcc folded into the zone of the cubic
      cell: a K_POINTS tpiba card (16 points of equal weight).
  scf_oracle.py xfrozen PHSAVE PLUS_OUT MINUS_OUT DELTA DVSCF_FILE VPLUS VMINUS NRP NRC GCUT
      q = X = (1, 0, 0) 2 pi/a of the primitive cell against the 8-atom cubic cell whose runs move
      the four copies of atom 1 by +-delta along x with the signs cos(2 pi R_x): the first row of
      the force constants at X against -(F(+) - F(-))/2 delta on cubic atoms 1 (the site) and 5
      (its neighbour at a (1, 1, 1)/4); the periodic part dv of record 1 of the response-potential
      file (primitive NRP^3 grid), as exp(i X.r) dv(r), against (V(+) - V(-))/2 delta on the
      cubic NRC^3 grid, Fourier component by component inside the density sphere |G|^2 <= GCUT.
      Prints "herm", "row", "dv".
  scf_oracle.py same PHSAVE_A PHSAVE_B NAT
      Largest difference between the partial matrices of two runs over the largest element.
  scf_oracle.py samefile FILE_A FILE_B
      Largest difference between two response-potential files over the largest value.
"""
import glob
import os
import re
import subprocess
import sys

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))


def cartesian(phsave, nat):
    out = subprocess.run([sys.executable, os.path.join(here, "partial_dyn.py"), phsave, "1",
                          str(nat)], check=True, capture_output=True, text=True).stdout.split("\n")
    herm = float(out[0])
    rows = [np.array([float(x) for x in line.split()]) for line in out[1:] if line.strip()]
    m = np.array([r[0::2] + 1j * r[1::2] for r in rows])
    return herm, m


def forces(path, nat):
    text = open(path).read()
    block = text[text.rindex("Forces acting on atoms"):]
    f = re.findall(r"atom\s+\d+\s+type\s+\d+\s+force =\s+(\S+)\s+(\S+)\s+(\S+)", block)[:nat]
    return np.array([[float(x) for x in a] for a in f]).reshape(-1)


def main():
    mode = sys.argv[1]
    if mode == "frozen":
        phsave, nat, plus, minus, delta, dvscf, vp, vm, nr, gcut, b = sys.argv[2:13]
        nat, delta, nr, gcut = int(nat), float(delta), int(nr), float(gcut)
        b = np.array([float(x) for x in b.split()]).reshape(3, 3)
        herm, c = cartesian(phsave, nat)
        fd = -(forces(plus, nat) - forces(minus, nat)) / (2 * delta)
        row = c[0].real
        print("herm %.6e" % herm)
        print("row %.6e" % (np.abs(row - fd).max() / np.abs(fd).max()))
        ref = (np.loadtxt(vp) - np.loadtxt(vm)) / (2 * delta)
        raw = np.fromfile(dvscf, dtype=np.complex128)
        dv = raw[: ref.size]  # record 1, first spin component
        print("dv_imag %.6e" % (np.abs(dv.imag).max() / np.abs(ref).max()))
        m = np.fft.fftfreq(nr) * nr
        m1, m2, m3 = np.meshgrid(m, m, m, indexing="ij")
        g = m1[..., None] * b[0] + m2[..., None] * b[1] + m3[..., None] * b[2]
        keep = (g ** 2).sum(-1) <= gcut * (1 + 1e-9)

        def filtered(v):
            f = np.fft.fftn(v.reshape((nr, nr, nr), order="F"))
            f[~keep] = 0.0
            return np.fft.ifftn(f).real.reshape(-1, order="F")

        fr, fd = filtered(ref), filtered(dv.real)
        print("dv %.6e" % (np.abs(fd - fr).max() / np.abs(fr).max()))
    elif mode == "kfold":
        b = np.array([[-1, -1, 1], [1, 1, 1], [-1, 1, -1]], float)
        pts = set()
        for n1 in range(4):
            for n2 in range(4):
                for n3 in range(4):
                    k = ((n1 + 0.5) * b[0] + (n2 + 0.5) * b[1] + (n3 + 0.5) * b[2]) / 4
                    k = k - np.floor(k + 1e-9)
                    pts.add(tuple(np.round(k, 9)))
        print("K_POINTS tpiba")
        print(len(pts))
        for k in sorted(pts):
            print("  %.9f %.9f %.9f 1.0" % k)
    elif mode == "xfrozen":
        phsave, plus, minus, delta, dvscf, vp, vm, nrp, nrc, gcut = sys.argv[2:12]
        delta, nrp, nrc, gcut = float(delta), int(nrp), int(nrc), float(gcut)
        herm, c = cartesian(phsave, 2)
        f = -(forces(plus, 8) - forces(minus, 8)) / (2 * delta)
        fd = np.concatenate([f[0:3], f[12:15]])
        print("herm %.6e" % herm)
        print("row %.6e" % (np.abs(c[0] - fd).max() / np.abs(fd).max()))
        ref = (np.loadtxt(vp) - np.loadtxt(vm)) / (2 * delta)
        R = np.fft.fftn(ref.reshape((nrc,) * 3, order="F")) / nrc ** 3
        raw = np.fromfile(dvscf, dtype=np.complex128)[: nrp ** 3]
        D = np.fft.fftn(raw.reshape((nrp,) * 3, order="F")) / nrp ** 3
        b = np.array([[-1, -1, 1], [1, 1, 1], [-1, 1, -1]], int)
        m = np.rint(np.fft.fftfreq(nrp) * nrp).astype(int)
        worst, size = 0.0, np.abs(R).max()
        covered = np.zeros(R.shape, bool)
        for i1, m1 in enumerate(m):
            for i2, m2 in enumerate(m):
                for i3, m3 in enumerate(m):
                    g = m1 * b[0] + m2 * b[1] + m3 * b[2] + np.array([1, 0, 0])
                    if (g ** 2).sum() > gcut * (1 + 1e-9):
                        continue
                    idx = tuple(int(x) % nrc for x in g)
                    covered[idx] = True
                    worst = max(worst, abs(D[i1, i2, i3] - R[idx]))
        gc = np.rint(np.fft.fftfreq(nrc) * nrc)
        g1, g2, g3 = np.meshgrid(gc, gc, gc, indexing="ij")
        inside = g1 ** 2 + g2 ** 2 + g3 ** 2 <= gcut * (1 + 1e-9)
        # Cubic components inside the sphere that no q + G reaches must vanish.
        worst = max(worst, np.abs(R[inside & ~covered]).max())
        print("dv %.6e" % (worst / size))
    elif mode == "same":
        a, b, nat = sys.argv[2], sys.argv[3], int(sys.argv[4])
        worst = 0.0
        for fa in sorted(glob.glob(os.path.join(a, "dynmat.1.*.xml"))):
            fb = os.path.join(b, os.path.basename(fa))
            va = np.array(re.search(r"<PARTIAL_DYN[^>]*>(.*?)</PARTIAL_DYN>", open(fa).read(),
                                    re.S).group(1).split(), float)
            vb = np.array(re.search(r"<PARTIAL_DYN[^>]*>(.*?)</PARTIAL_DYN>", open(fb).read(),
                                    re.S).group(1).split(), float)
            worst = max(worst, np.abs(va - vb).max() / max(np.abs(va).max(), 1e-300))
        print("%.6e" % worst)
    elif mode == "samefile":
        a = np.fromfile(sys.argv[2], dtype=np.complex128)
        b = np.fromfile(sys.argv[3], dtype=np.complex128)
        if a.size != b.size:
            print("1e300")
            return
        print("%.6e" % (np.abs(a - b).max() / np.abs(a).max()))
    else:
        raise SystemExit("unknown mode " + mode)


main()

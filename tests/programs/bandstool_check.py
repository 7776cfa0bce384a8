#!/usr/bin/env python3
"""Independent readers for the whole-program tests of bands, levelcount and surfacer.

  permutation BANDFILE RUNOUT [SKIP] every k point of the band file is the run's (same order) and
                                     its energies are a permutation of the run's (printed eV),
                                     after the first SKIP points the run printed
  degenerate BANDFILE FIRST LAST B1 B2   bands B1 and B2 equal (1.5e-3 eV) at points FIRST..LAST
  plottable BANDFILE GNUFILE         the two-column file: the path coordinate rebuilt from the
                                     band file's points, bands in plain order (Ry), odd bands
                                     forwards and even bands backwards
  same-bands FILE1 FILE2             the two band files are equal (after the header, to 1e-3)
  dos DOSFILE NBND NELEC EF_EV TOL RUNOUT WIDTH_EV
                                     the DOS file: the grid ends at the lowest energy over k of
                                     the top band (as the run printed it) plus 3 WIDTH_EV, within
                                     1.5 steps, the last running integral is at most 2 NBND,
                                     at E_F it is NELEC within TOL; the density integrates to
                                     the running integral
  bxsf-run BXSF RUNOUT               every grid value equals the energy the run printed for the
                                     k point (or -k) at that grid point (1.1e-4 eV); faces equal
  bxsf-same BXSF1 BXSF2 TOL          equal band grids
Exit 1 with the reason on standard output."""
import re
import sys

import numpy as np

RYTOEV = 13.605691930242388
sys.path.insert(0, sys.path[0] + "/../postproc")


def fail(msg):
    print("bandstool_check: " + msg)
    sys.exit(1)


def read_band_file(path):
    text = open(path).read().split("\n")
    m = re.match(r" &plot nbnd=\s*(\d+), nks=\s*(\d+) /$", text[0])
    if not m:
        fail(f"{path}: bad header {text[0]!r}")
    nbnd, nks = int(m.group(1)), int(m.group(2))
    toks = " ".join(text[1:]).split()
    if len(toks) != nks * (3 + nbnd):
        fail(f"{path}: {len(toks)} numbers, expected {nks * (3 + nbnd)}")
    a = np.array(toks, dtype=float).reshape(nks, 3 + nbnd)
    return a[:, :3], a[:, 3:]


def read_run(path):
    """k points (Cartesian, 2 pi/a) and band energies (eV) that tarvel printed, in order."""
    lines = open(path).read().split("\n")
    ks, es = [], []
    i = 0
    while i < len(lines):
        m = re.match(r"\s*k =\s*(-?[\d.]+)\s*(-?[\d.]+)\s*(-?[\d.]+) \(.*bands \(ev\):", lines[i])
        if m:
            ks.append([float(m.group(j)) for j in (1, 2, 3)])
            vals = []
            i += 1
            while i < len(lines) and (not lines[i].strip() or re.match(r"^\s*-?\d", lines[i])):
                if lines[i].strip():
                    vals += [float(x) for x in lines[i].split()]
                elif vals:
                    break
                i += 1
            es.append(vals)
        else:
            i += 1
    return np.array(ks), es


def permutation(band, run, skip="0"):
    xk, e = read_band_file(band)
    rk, re_ = read_run(run)
    rk, re_ = rk[int(skip):], re_[int(skip):]
    if len(rk) < len(xk):
        fail(f"the run printed {len(rk)} k points, the band file holds {len(xk)}")
    worst = 0.0
    for n in range(len(xk)):
        if np.abs(xk[n] - rk[n]).max() > 1.5e-4:
            fail(f"point {n + 1}: {xk[n]} in the band file, {rk[n]} in the run")
        a, b = np.sort(e[n]), np.sort(np.array(re_[n][: e.shape[1]]))
        worst = max(worst, np.abs(a - b).max())
    print(f"largest energy difference {worst:.2e} eV")
    if worst > 1.5e-3:
        fail("energies are not a permutation of the run's")


def degenerate(band, first, last, b1, b2):
    _, e = read_band_file(band)
    d = np.abs(e[first - 1:last, b1 - 1] - e[first - 1:last, b2 - 1]).max()
    print(f"bands {b1} and {b2} differ by at most {d:.3e} eV on points {first}..{last}")
    if d > 1.5e-3:
        fail("the bands are not degenerate")


def plottable(band, gnu):
    xk, e = read_band_file(band)
    nks, nbnd = e.shape
    g = np.loadtxt(gnu)
    if g.shape != (nks * nbnd, 2):
        fail(f"{gnu}: shape {g.shape}, expected {(nks * nbnd, 2)}")
    # The path coordinate: the length along the path, a jump of more than five steps joins.
    kx = np.zeros(nks)
    step = np.linalg.norm(xk[1] - xk[0]) if nks > 1 else 0.0
    for n in range(1, nks):
        d = np.linalg.norm(xk[n] - xk[n - 1])
        kx[n] = kx[n - 1] if d > 5 * step else kx[n - 1] + d
        if d <= 5 * step and d > 1e-4:
            step = d
    plain = np.sort(e, axis=1) / RYTOEV
    for b in range(nbnd):
        block = g[b * nks:(b + 1) * nks]
        order = range(nks) if b % 2 == 0 else range(nks - 1, -1, -1)
        for row, n in zip(block, order):
            if abs(row[0] - kx[n]) > 2e-4 or abs(row[1] - plain[n, b]) > 2e-4:
                fail(f"band {b + 1} point {n + 1}: {row}, expected {kx[n]:.4f} {plain[n, b]:.4f}")
    print(f"plottable file: {nbnd} bands x {nks} points, path length {kx[-1]:.4f}")


def same_bands(f1, f2):
    x1, e1 = read_band_file(f1)
    x2, e2 = read_band_file(f2)
    if x1.shape != x2.shape or e1.shape != e2.shape:
        fail("the band files differ in size")
    d = max(np.abs(x1 - x2).max(), np.abs(e1 - e2).max())
    if d > 1e-3:
        fail(f"the band files differ by {d}")


def dos(path, nbnd, nelec, ef, tol, run, width):
    lines = open(path).read().split("\n")
    head = lines[0]
    spin = "dosup" in head
    want = "#  E (eV)   dosup(E)     dosdw(E)   Int dos(E)" if spin else "#  E (eV)   dos(E)     Int dos(E)"
    if head != want:
        fail(f"header {head!r}")
    a = np.array([[float(x) for x in l.split()] for l in lines[1:] if l.strip()])
    e, integ = a[:, 0], a[:, -1]
    d = a[:, 1] + (a[:, 2] if spin else 0.0)
    step = e[1] - e[0]
    _, es = read_run(run)
    top = min(v[nbnd - 1] for v in es) + 3.0 * width
    if abs(e[-1] - top) > 1.5 * step:
        fail(f"the grid ends at {e[-1]} eV, expected {top:.4f} (lowest top band + 3 widths)")
    if integ[-1] > 2 * nbnd * (1 + 1e-3):
        fail(f"last Int dos {integ[-1]}, above {2 * nbnd}")
    at_ef = np.interp(ef, e, integ)
    print(f"Int dos at E_F {at_ef:.4f} (nelec {nelec}), at the top {integ[-1]:.4f}")
    if abs(at_ef - nelec) > tol:
        fail(f"Int dos at E_F {at_ef}, expected {nelec} within {tol}")
    # The running integral is the sum of the densities (states/eV) times the step (eV).
    if np.abs(np.cumsum(d) * step - integ).max() > 2e-3 * 2 * nbnd:
        fail("the running integral does not sum the densities")


def bxsf_run(path, run):
    import bxsf_reader
    info, nbands, grid, origin, vectors, bands = bxsf_reader.parse(path)
    rk, re_ = read_run(run)
    bg = np.array(vectors)  # rows: reciprocal vectors, Cartesian 2 pi/a
    crystal = np.linalg.solve(bg.T, rk.T).T  # run's points in crystal coordinates
    worst, count = 0.0, 0
    for index, e in bands:
        for (i, j, k), v in np.ndenumerate(e):
            x = np.array([i / (grid[0] - 1), j / (grid[1] - 1), k / (grid[2] - 1)])
            found = None
            for n, c in enumerate(crystal):
                for s in (1, -1):
                    d = s * c - x
                    if np.abs(d - np.round(d)).max() < 1e-3:
                        found = n
                        break
                if found is not None:
                    break
            if found is None:
                fail(f"grid point {i} {j} {k}: no k point of the run there")
            worst = max(worst, abs(v - re_[found][index - 1]))
            count += 1
        faces = max(np.abs(e[0] - e[-1]).max(), np.abs(e[:, 0] - e[:, -1]).max(),
                    np.abs(e[:, :, 0] - e[:, :, -1]).max())
        if faces > 0:
            fail(f"band {index}: far faces differ from near ones by {faces}")
    print(f"{count} grid values, largest difference from the run {worst:.1e} eV")
    if worst > 1.1e-4:
        fail("grid values differ from the run's energies")


def bxsf_same(p1, p2, tol):
    import bxsf_reader
    a = bxsf_reader.parse(p1)
    b = bxsf_reader.parse(p2)
    if a[1] != b[1] or a[2] != b[2]:
        fail("different band counts or grids")
    d = max(np.abs(x[1] - y[1]).max() for x, y in zip(a[5], b[5]))
    print(f"band grids differ by at most {d:.1e} eV")
    if d > tol or [x[0] for x in a[5]] != [y[0] for y in b[5]]:
        fail("the band grids differ")


def main():
    c, a = sys.argv[1], sys.argv[2:]
    if c == "permutation":
        permutation(*a)
    elif c == "degenerate":
        degenerate(a[0], *map(int, a[1:]))
    elif c == "plottable":
        plottable(*a)
    elif c == "same-bands":
        same_bands(*a)
    elif c == "dos":
        dos(a[0], int(a[1]), float(a[2]), float(a[3]), float(a[4]), a[5], float(a[6]))
    elif c == "bxsf-run":
        bxsf_run(*a)
    elif c == "bxsf-same":
        bxsf_same(a[0], a[1], float(a[2]))
    else:
        fail("unknown check " + c)


if __name__ == "__main__":
    main()

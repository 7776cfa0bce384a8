#!/usr/bin/env python3
"""Independent checks of the field response densities of a vibrax run on diamond silicon.

Usage: efield_drho_oracle.py DRHO_FILE PLOT_STEM NR TITLE CELLDM ECUTWFC [NSPIN]

DRHO_FILE is the direct-access response-density file of the field stage (three records, one per
lattice direction a_j, each the complex density response of every spin component on the whole
NR^3 dense grid, first index fastest); PLOT_STEM_e1 .. _e3 are the plot files of the Cartesian
responses. Checked:
- the file holds exactly three records of NSPIN x NR^3 complex numbers, each component of zero
  cell average (the first-order bands are orthogonal to the occupied ones, so no charge is added);
  with two spin components (a ground state of zero magnetization) the two are equal;
- each plot file has the header of the run (title, grid, lattice, cutoffs, species, atoms) and
  values Re(sum_j b_j,i drho_j) summed over the spin components (b_j the reciprocal vectors in
  2 pi / a, evaluated here from the lattice), to the printed digits;
- the Cartesian responses obey the point group of diamond: the x <-> y mirror takes the x response
  into the y one, x <-> z takes x into z, y <-> z leaves x unchanged, and the inversion through
  the bond centre reverses it (1e-8 of the largest value).
"""
import math
import sys

import numpy as np


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def main():
    drho_file, stem, nr, title, celldm, ecutwfc = sys.argv[1:7]
    nr, celldm, ecutwfc = int(nr), float(celldm), float(ecutwfc)
    nspin = int(sys.argv[7]) if len(sys.argv) > 7 else 1
    npts = nr**3
    raw = np.fromfile(drho_file, dtype=np.complex128)
    if raw.size != 3 * nspin * npts:
        fail(f"{drho_file}: {raw.size} complex numbers, not 3 records of {nspin} x {npts}")
    # Fortran order: index (i1, i2, i3, s) with i1 fastest -> array [j, s, i3, i2, i1].
    comp = raw.reshape(3, nspin, nr, nr, nr)
    scale = np.abs(comp).max()
    if scale < 1e-6:
        fail("response density is zero")
    for j in range(3):
        for s in range(nspin):
            if abs(comp[j, s].mean()) > 1e-9 * scale:
                fail(f"record {j + 1}, component {s + 1}: cell average {abs(comp[j, s].mean()):.3e}")
        if nspin == 2 and np.abs(comp[j, 0] - comp[j, 1]).max() > 1e-6 * scale:
            fail(f"record {j + 1}: up and down responses differ")
    rec = comp.sum(axis=1)

    # fcc lattice (ibrav 2) in units of a; columns are a_1, a_2, a_3.
    at = 0.5 * np.array([[-1.0, 0.0, 1.0], [0.0, 1.0, 1.0], [-1.0, 1.0, 0.0]]).T
    bg = np.linalg.inv(at).T  # columns b_j, b_j . a_k = delta_jk
    cart = np.einsum("ij,jzyx->izyx", bg, rec).real

    gcutm = 4.0 * ecutwfc / (2.0 * math.pi / celldm) ** 2
    plots = []
    for i in range(3):
        name = f"{stem}_e{i + 1}"
        with open(name) as f:
            lines = f.read().splitlines()
        if lines[0].strip() != title:
            fail(f"{name}: title {lines[0]!r}")
        if [int(v) for v in lines[1].split()] != [nr] * 6 + [2, 1]:
            fail(f"{name}: grid line {lines[1]!r}")
        h = lines[2].split()
        if int(h[0]) != 2 or abs(float(h[1]) - celldm) > 1e-8 or any(float(v) != 0 for v in h[2:]):
            fail(f"{name}: lattice line {lines[2]!r}")
        c = lines[3].split()
        if (abs(float(c[0]) - gcutm) > 1e-8 or float(c[1]) != 4.0
                or float(c[2]) != ecutwfc or int(c[3]) != -1):
            fail(f"{name}: cutoff line {lines[3]!r} (density cutoff {gcutm:.10f})")
        if lines[4].split() != ["1", "Si", "4.00"]:
            fail(f"{name}: species line {lines[4]!r}")
        for na, pos in ((1, 0.0), (2, 0.25)):
            a = lines[4 + na].split()
            if int(a[0]) != na or any(abs(float(v) - pos) > 1e-10 for v in a[1:4]) or a[4] != "1":
                fail(f"{name}: atom line {lines[4 + na]!r}")
        values = np.array(" ".join(lines[7:]).split(), dtype=float)
        if values.size != npts:
            fail(f"{name}: {values.size} values, not {npts}")
        plot = values.reshape(nr, nr, nr)
        err = np.abs(plot - cart[i]).max()
        if err > 2e-9 * np.abs(cart[i]).max():
            fail(f"{name}: differs from Re(sum_j b_j drho_j) by {err:.3e}")
        plots.append(plot)

    # Grid point n (crystal indices) sits at r = at n / nr; an operation r -> M r + t maps it to
    # R n + s with R = at^-1 M at and s = nr at^-1 t, integers on this grid.
    n = np.indices((nr, nr, nr)).reshape(3, -1)  # rows: i3, i2, i1 of array index [i3, i2, i1]
    crys = n[::-1]  # rows i1, i2, i3

    def image(m, t):
        r = np.linalg.inv(at) @ m @ at
        s = nr * np.linalg.inv(at) @ np.asarray(t)
        if np.abs(r - np.rint(r)).max() > 1e-12 or np.abs(s - np.rint(s)).max() > 1e-12:
            fail("operation not on the grid")
        img = (np.rint(r).astype(int) @ crys + np.rint(s).astype(int)[:, None]) % nr
        return (img[2], img[1], img[0])

    def mapped(field, m, t=(0.0, 0.0, 0.0)):
        return field[image(m, t)].reshape(nr, nr, nr)

    swap_xy = np.array([[0, 1, 0], [1, 0, 0], [0, 0, 1]], dtype=float)
    swap_xz = np.array([[0, 0, 1], [0, 1, 0], [1, 0, 0]], dtype=float)
    swap_yz = np.array([[1, 0, 0], [0, 0, 1], [0, 1, 0]], dtype=float)
    tol = 1e-8 * np.abs(cart).max()
    checks = [
        ("x response under x<->y against the y response", mapped(cart[0], swap_xy), cart[1]),
        ("x response under x<->z against the z response", mapped(cart[0], swap_xz), cart[2]),
        ("x response under y<->z", mapped(cart[0], swap_yz), cart[0]),
        ("x response under the inversion", -mapped(cart[0], -np.eye(3), (0.25, 0.25, 0.25)),
         cart[0]),
    ]
    for what, a, b in checks:
        err = np.abs(a - b).max()
        if err > tol:
            fail(f"{what}: differs by {err:.3e}")
    print(f"drho: 3 records of {npts}, plots equal Re(b . drho), cubic symmetry to {tol:.1e}")


if __name__ == "__main__":
    main()

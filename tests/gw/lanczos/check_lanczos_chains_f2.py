#!/usr/bin/env python3
"""The polarizability chains of quasiprep on the complete-manifold CH4 data set
(tests/data/gw/f2): every Ritz value of every chain of ".p_iter_lanczos" (the eigenvalues of
its tridiagonal matrix) lies in the conduction range of the save, from the lowest conduction
energy to the highest band, each less/plus 1e-5 Ry. The chains run with the Kohn-Sham
Hamiltonian of the loaded ground state, whose exact eigenvectors the save holds; a valence part
left in the Lanczos vectors, from rounding alone, grows step by step into Ritz values at the
valence energies (0.5 Ry and more below the range).

usage: check_lanczos_chains_f2.py F2_DIR
"""
import os
import re
import sys

import numpy as np
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from unformatted import records, ints, reals  # noqa: E402


def main():
    f2 = sys.argv[1]
    text = open(os.path.join(f2, "txt", "eigenval.xml")).read()
    body = re.search(r"<EIGENVALUES[^>]*>(.*?)</EIGENVALUES>", text, re.S).group(1)
    et = np.array([float(x) for x in body.split()]) * 2.0  # Hartree to Ry
    nv = int(ints(records(os.path.join(f2, "ch4.wannier"))[2])[0])
    low_c, high = float(et[nv]), float(et[-1])
    r = records(os.path.join(f2, "ch4.p_iter_lanczos"))
    numpw, nsteps = int(ints(r[0])[0]), int(ints(r[2])[0])
    if len(r) != 3 + nsteps * numpw + 2 * numpw:
        print(f"FAIL ch4.p_iter_lanczos: {len(r)} records, {numpw} chains of {nsteps} steps")
        return 1
    base = 3 + nsteps * numpw
    below, lowest, highest = 0, np.inf, -np.inf
    for i in range(numpw):
        d, f = reals(r[base + i]), reals(r[base + numpw + i])
        w = np.linalg.eigvalsh(np.diag(d) + np.diag(f[:-1], 1) + np.diag(f[:-1], -1))
        below += int(np.sum(w < low_c - 1e-5))
        lowest, highest = min(lowest, w.min()), max(highest, w.max())
    print(f"{numpw} chains of {nsteps} steps; {nv} valence states; Ritz values in "
          f"[{lowest:.8f}, {highest:.8f}] Ry, conduction [{low_c:.8f}, {high:.8f}] Ry")
    failures = 0
    if lowest < low_c - 1e-5:
        print(f"FAIL {below} Ritz values below the lowest conduction energy, the lowest "
              f"{lowest:.8f} Ry (the lowest valence energy is {et[0]:.8f} Ry)")
        failures += 1
    if highest > high + 1e-5:
        print(f"FAIL a Ritz value {highest:.8f} Ry above the highest band {high:.8f} Ry")
        failures += 1
    if failures:
        return 1
    print("f2 chains: all checks pass")
    return 0


if __name__ == "__main__":
    sys.exit(main())

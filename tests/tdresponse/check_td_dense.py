#!/usr/bin/env python3
"""td_dense on the tiny ultrasoft save (H2O in a 7-bohr box at 6 Ry, a basis of a few dozen
plane waves): the dense H, S and S^-1 of a Gamma-point response run in the real coordinates of
Gamma storage, judged by numpy.

- The Gamma product in those coordinates is the metric M (1 for G = 0, 2 otherwise), so M S and
  M H are symmetric (1e-12 relative) and M S is positive definite.
- S^-1 (the response library's lr_sm1_psi) inverts S: SINV S = S SINV = 1 (1e-10).
- The generalized eigenvalues of (M H, M S) on the basis are the saved band energies (1e-6 Ry,
  the diagonalization threshold of the save), and the occupied orbitals read by the library are
  S-orthonormal (1e-9) and eigenvectors: H c = e S c (1e-6 Ry).

Usage: check_td_dense.py MPIEXEC TD_DENSE SAVES
"""
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np
import scipy.linalg

mpiexec, td_dense, saves = sys.argv[1:4]
failures = []
checks = []


def check(name, deviation, tolerance):
    ok = bool(np.isfinite(deviation)) and deviation <= tolerance
    checks.append(name)
    print(f"{'ok' if ok else 'FAIL'} {name}: {deviation:.3e} (tolerance {tolerance:.1e})")
    if not ok:
        failures.append(name)


work = tempfile.mkdtemp(prefix="td_dense.")
try:
    shutil.copytree(os.path.join(saves, "tiny", "out"), os.path.join(work, "out"))
    with open(os.path.join(work, "tiny.in"), "w") as f:
        f.write("&lr_input\n  prefix = 'tiny', outdir = './out/'\n/\n")
    run = subprocess.run([mpiexec, "-n", "1", td_dense, "-i", "tiny.in"], cwd=work,
                         capture_output=True, text=True)
    if run.returncode != 0:
        print(run.stdout[-2000:], run.stderr[-2000:])
        sys.exit(f"td_dense: status {run.returncode}")
    line = [l for l in run.stdout.splitlines() if l.startswith("DENSE")][0].split()
    dim, nocc, nkb = int(line[1]), int(line[2]), int(line[3])
    load = lambda n: np.loadtxt(os.path.join(work, n), ndmin=2)
    H, S, SINV, EVC0 = load("H.txt"), load("S.txt"), load("SINV.txt"), load("EVC0.txt")
    M = np.diag(load("M.txt")[:, 0])
    et = load("ET.txt")[:, 0]
    assert H.shape == (dim, dim) and EVC0.shape == (dim, nocc)
    if nkb == 0:
        failures.append("the tiny save has no projectors")

    MS, MH = M @ S, M @ H
    check("M S symmetric", np.abs(MS - MS.T).max() / np.abs(MS).max(), 1e-12)
    check("M H symmetric", np.abs(MH - MH.T).max() / np.abs(MH).max(), 1e-12)
    check("M S positive", -min(np.linalg.eigvalsh(0.5 * (MS + MS.T)).min(), 0.0), 0.0)
    # The augmentation makes S differ from the identity (else the S checks would be empty).
    check("S is not 1", 1e-3 / max(np.abs(S - np.eye(dim)).max(), 1e-300), 1.0)
    eye = np.eye(dim)
    check("SINV S = 1", np.abs(SINV @ S - eye).max(), 1e-10)
    check("S SINV = 1", np.abs(S @ SINV - eye).max(), 1e-10)

    w = scipy.linalg.eigh(0.5 * (MH + MH.T), 0.5 * (MS + MS.T), eigvals_only=True)
    n = len(et)
    check("band energies", np.abs(w[:n] - et).max(), 1e-6)
    overlap = EVC0.T @ MS @ EVC0
    check("occupied S-orthonormal", np.abs(overlap - np.eye(nocc)).max(), 1e-9)
    residual = H @ EVC0 - S @ EVC0 @ np.diag(et[:nocc])
    check("H c = e S c", np.abs(residual).max(), 1e-6)
finally:
    shutil.rmtree(work, ignore_errors=True)

print(f"{len(checks) - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)

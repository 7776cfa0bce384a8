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

The Liouvillian on the response vectors of all occupied bands (D without, C with the
interaction), on the tiny ultrasoft save and on h2tiny (H2 on a few dozen plane waves, all bands
of the basis):
- with no_hxc the eigenvalues of D are, per occupied band v, e_c - e_v for every empty state c of
  the basis (numpy's generalized eigenvalues of H, S) and zero once per occupied band (1e-6 Ry),
  and C = D (1e-12);
- on the unoccupied manifold (P_c = 1 - sum_v psi_v psi_v^T M S) the forms M S D and M S C are
  symmetric (1e-10 relative), and with lrpa the interaction C - D (the Hartree kernel) is
  positive semi-definite there.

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


def run_dense(work, save, control=""):
    """td_dense on a copy of SAVE with the &lr_control lines CONTROL; the loaded matrices."""
    here = os.path.join(work, save + ("_" + control.split("=")[0].strip() if control else ""))
    os.makedirs(here)
    shutil.copytree(os.path.join(saves, save, "out"), os.path.join(here, "out"))
    with open(os.path.join(here, "t.in"), "w") as f:
        f.write(f"&lr_input\n  prefix = '{save}', outdir = './out/'\n/\n")
        f.write(f"&lr_control\n  {control}\n/\n")
    run = subprocess.run([mpiexec, "-n", "1", td_dense, "-i", "t.in"], cwd=here,
                         capture_output=True, text=True)
    if run.returncode != 0:
        print(run.stdout[-2000:], run.stderr[-2000:])
        sys.exit(f"td_dense {save}: status {run.returncode}")
    line = [l for l in run.stdout.splitlines() if l.startswith("DENSE")][0].split()
    load = lambda n: np.loadtxt(os.path.join(here, n), ndmin=2)
    m = {n: load(n + ".txt") for n in ("H", "S", "SINV", "EVC0", "D", "C")}
    m["M"] = np.diag(load("M.txt")[:, 0])
    m["ET"] = load("ET.txt")[:, 0]
    m["dim"], m["nocc"], m["nkb"] = int(line[1]), int(line[2]), int(line[3])
    return m


def liouvillian_checks(tag, m, no_hxc, rpa=False):
    dim, nocc = m["dim"], m["nocc"]
    H, S, M, EVC0, D, C = m["H"], m["S"], m["M"], m["EVC0"], m["D"], m["C"]
    assert D.shape == (nocc * dim, nocc * dim)
    MS = M @ S
    e = scipy.linalg.eigh(0.5 * (M @ H + (M @ H).T), 0.5 * (MS + MS.T), eigvals_only=True)
    ev = e[:nocc]
    P1 = np.eye(dim) - EVC0 @ EVC0.T @ MS
    P = np.kron(np.eye(nocc), P1)
    BMS = np.kron(np.eye(nocc), MS)
    for name, L in (("D", D), ("C", C)):
        F = P.T @ BMS @ L @ P
        check(f"{tag}: M S {name} symmetric on the empty states",
              np.abs(F - F.T).max() / np.abs(F).max(), 1e-10)
    if no_hxc:
        got = np.sort(np.linalg.eigvals(D).real)
        want = np.sort(np.concatenate([np.concatenate([e[nocc:] - ev[v], np.zeros(nocc)])
                                       for v in range(nocc)]))
        check(f"{tag}: eigenvalues of D are e_c - e_v", np.abs(got - want).max(), 1e-6)
        check(f"{tag}: eigenvalues of D are real", np.abs(np.linalg.eigvals(D).imag).max(), 1e-8)
        check(f"{tag}: C = D with no_hxc", np.abs(C - D).max() / np.abs(D).max(), 1e-12)
    elif rpa:
        # The Hartree kernel is the Coulomb energy of the response densities: <a|S (C - D)|a>
        # = 2 E_H[rho'(a)]-like, never negative.
        K = P.T @ BMS @ (C - D) @ P
        K = 0.5 * (K + K.T)
        check(f"{tag}: the interaction is not 0", 1e-6 / max(np.abs(K).max(), 1e-300), 1.0)
        check(f"{tag}: the Hartree interaction is positive semi-definite",
              -min(np.linalg.eigvalsh(K).min(), 0.0) / np.abs(K).max(), 1e-10)


work = tempfile.mkdtemp(prefix="td_dense.")
try:
    shutil.copytree(os.path.join(saves, "tiny", "out"), os.path.join(work, "out"))
    with open(os.path.join(work, "tiny.in"), "w") as f:
        f.write("&lr_input\n  prefix = 'tiny', outdir = './out/'\n/\n&lr_control\n/\n")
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

    for save in ("h2tiny", "tiny"):
        liouvillian_checks(save + " no_hxc", run_dense(work, save, "no_hxc = .true."), True)
        liouvillian_checks(save, run_dense(work, save), False)
        liouvillian_checks(save + " lrpa", run_dense(work, save, "lrpa = .true."), False, True)
finally:
    shutil.rmtree(work, ignore_errors=True)

print(f"{len(checks) - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)

#!/usr/bin/env python3
"""quasiprep's whole exchange matrix (l_whole_s) on the CH4 fixture, and quasiel's stage 8 on it.

usage: check_quasiprep_whole.py MPIEXEC QUASIPREP QUASIEL SAVE PREPDIR WORKDIR

- restart_quasiel=3 with l_whole_s and the truncated interaction (4.9 bohr, as the prepared files
  of PREPDIR) on 1 process (nset 250) and on 2 (nset 4, an odd last block of states): status 0;
  ".exchange_off" holds the count 6 and 6 columns of 6; the matrix is symmetric, its diagonal
  is ".exchange" of the same run (weight 1 for each valence state of the one spin channel), and
  the "Exchange energy off" lines print it; its elements between the a1 state 1 and the t2
  states 2-4 vanish (the molecule's symmetry); both runs give one matrix;
- quasiel stages 1-8 with whole_s on the prepared files of PREPDIR and the ".exchange" and
  ".exchange_off" of the 1-process run: status 0, every state's eigenvalues of the last step
  ("COMPLEX EN:") against numpy's eigenvalues of H(E) = S(E) + diag(e + offset) + X - Vxc built
  from "self_expansion", ".exchange_off", ".exc_off" and ".wannier" at the E the step before
  chose, and the table after "RESULTS FROM WHOLE SE MATRIX:". No program writes ".exc_off"; the
  check writes the diagonal matrix of ".dft_xc".
"""
import os
import re
import shutil
import struct
import subprocess
import sys

import numpy as np
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from unformatted import records, ints, reals, cplxs  # noqa: E402

MPIEXEC, QUASIPREP, QUASIEL, SAVE, PREP, WORK = sys.argv[1:7]
QUASIPREP, QUASIEL, SAVE, PREP, WORK = (os.path.abspath(x)
                                        for x in (QUASIPREP, QUASIEL, SAVE, PREP, WORK))
RYTOEV = 13.605691930242388
NB = 6
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def fresh(name):
    d = os.path.join(WORK, name)
    if os.path.isdir(d):
        shutil.rmtree(d)
    os.makedirs(d)
    return d


def matrix(path):
    """The count record, then count columns of count reals: the (row, column) matrix."""
    r = records(path)
    n = int(ints(r[0])[0])
    return len(r), n, np.array([reals(r[1 + k]) for k in range(len(r) - 1)]).T


def prep_run(name, procs, nset):
    d = fresh(name)
    shutil.copytree(os.path.join(SAVE, "ch4.save"), os.path.join(d, "ch4.save"))
    text = ("&inputquasiprep\n  prefix = 'ch4', outdir = './', num_nbndv = 4, num_nbnds = 6,\n"
            f"  restart_quasiel = 3, l_truncated_coulomb = .true., truncation_radius = 4.9,\n"
            f"  l_whole_s = .true., nset = {nset}\n/\n")
    open(os.path.join(d, "x.in"), "w").write(text)
    p = subprocess.run([MPIEXEC, "-n", str(procs), QUASIPREP, "-i", "x.in"], capture_output=True,
                       text=True, timeout=300, cwd=d)
    open(os.path.join(d, "x.out"), "w").write(p.stdout + p.stderr)
    check(p.returncode == 0 and "QUASIPREP COMPLETED" in p.stdout,
          f"{name}: quasiprep with l_whole_s completes (status {p.returncode})")
    if p.returncode != 0:
        print(p.stdout[-2000:])
        return None
    nrec, n, x = matrix(os.path.join(d, "ch4.exchange_off"))
    check(nrec == 1 + NB and n == NB and x.shape == (NB, NB),
          f"{name}: .exchange_off holds the count {NB} and {NB} columns of {NB}")
    if x.shape != (NB, NB):
        return None
    e = reals(records(os.path.join(d, "ch4.exchange"))[1])
    scale = np.max(np.abs(x))
    asym = np.max(np.abs(x - x.T))
    diag = np.max(np.abs(np.diag(x) - e))
    check(asym <= 1e-12 * scale, f"{name}: the matrix is symmetric ({asym:.1e})")
    check(diag <= 1e-12 * scale, f"{name}: its diagonal is .exchange ({diag:.1e})")
    printed = {int(i): float(v) for i, v in
               re.findall(r"Exchange energy off\s+(\d+)\s+(\S+)", p.stdout)}
    check(sorted(printed) == list(range(1, NB + 1)) and
          all(abs(printed[i] - x[i - 1, i - 1]) <= 1e-10 * scale for i in printed),
          f"{name}: the \"Exchange energy off\" lines print the diagonal")
    calls = len(re.findall(r"Call complete X operator part", p.stdout))
    check(calls == 4 * NB, f"{name}: one \"Call complete X operator part\" per valence state and "
          f"state ({calls})")
    # Td: <a1| K |t2> = 0; the largest element beside the diagonal is not.
    a1t2 = np.max(np.abs(x[0, 1:4]))
    off = np.max(np.abs(x - np.diag(np.diag(x))))
    print(f"     largest off-diagonal {off:.3e} Ry, a1-t2 {a1t2:.1e} Ry")
    check(off > 1e-3 and a1t2 <= 1e-6 * scale,
          f"{name}: the a1-t2 elements vanish, others do not")
    return x


def stage8(x_dir):
    d = fresh("stage8")
    for f in os.listdir(PREP):
        if f.startswith("ch4.") or f == "vww_quasiprep.dat":
            shutil.copy(os.path.join(PREP, f), d)
    for f in ("ch4.exchange", "ch4.exchange_off"):
        shutil.copy(os.path.join(x_dir, f), d)
    # The exchange-correlation matrix: the diagonal of ".dft_xc", nothing beside it.
    xc = [float(reals(r)[0]) for r in records(os.path.join(d, "ch4.dft_xc"))[1:1 + NB]]
    with open(os.path.join(d, "ch4.exc_off"), "wb") as f:
        def rec(b):
            f.write(struct.pack("<i", len(b)) + b + struct.pack("<i", len(b)))
        rec(struct.pack("<i", NB))
        for j in range(NB):
            rec(struct.pack(f"<{NB}d", *[xc[j] if k == j else 0.0 for k in range(NB)]))
    nml = ("&inputquasiel\n ggwin%n=40, ggwin%omega=20.0, ggwin%tau=10.0, ggwin%n_fit=30,\n"
           " ggwin%n_grid_fit=40, ggwin%omega_fit=20.0, ggwin%i_min=1, ggwin%i_max=6,\n"
           " ggwin%max_i=6, ggwin%outdir='./', ggwin%prefix='ch4', ggwin%whole_s=.true.,\n"
           " ggwin%i_min_whole=1, ggwin%i_max_whole=6, ggwin%ending_point=8\n/\n")
    p = subprocess.run([MPIEXEC, "-n", "1", QUASIEL], input=nml, capture_output=True, text=True,
                       timeout=300, cwd=d)
    open(os.path.join(d, "run.out"), "w").write(p.stdout + p.stderr)
    check(p.returncode == 0 and "RESULTS FROM WHOLE SE MATRIX:" in p.stdout,
          f"quasiel stages 1-8 on quasiprep's .exchange_off end with status {p.returncode}")
    if p.returncode != 0:
        print(p.stdout[-2000:])
        return
    r = records(os.path.join(d, "ch4-self_expansion"))
    h = [int(ints(r[k])[0]) for k in range(8)]
    max_i, nm, lo, hi = h[0], h[3], h[6], h[7]
    check(h[5] == 1 and (lo, hi) == (1, NB), "self_expansion: the whole block, rows 1..6")
    rows = hi - lo + 1
    ba0 = cplxs(r[11]).reshape((max_i, rows)).T
    ba = cplxs(r[12]).reshape((max_i, rows, nm))
    bb = cplxs(r[13]).reshape((max_i, rows, nm))
    w = records(os.path.join(d, "ch4.wannier"))
    occ = int(ints(w[2])[0])
    eps = reals(w[3])[:max_i]
    offset = -(eps[occ - 1] + eps[occ]) / 2 if occ < len(reals(w[3])) else -eps[occ - 1]
    x = matrix(os.path.join(d, "ch4.exchange_off"))[2][:max_i, :max_i]
    vxc = matrix(os.path.join(d, "ch4.exc_off"))[2][:max_i, :max_i]
    e_dft = reals(records(os.path.join(d, "ch4-quasi_particles"))[3])

    def h_of(e):
        m = np.zeros((max_i, max_i), complex)
        for rr in range(lo, hi + 1):
            for k in range(1, max_i + 1):
                a0, a, b = ba0[rr - lo, k - 1], ba[k - 1, rr - lo], bb[k - 1, rr - lo]
                if e.real < 0:
                    a0, a, b = np.conj(a0), np.conj(a), np.conj(b)
                m[rr - 1, k - 1] = a0 + np.sum(a / (e - b))
        return m + np.diag(e_dft + offset) + x - vxc

    en = [complex(float(a), float(b)) for a, b in re.findall(
        r"COMPLEX EN:\s+\d+\s+\d+\s+\d+\s+\(([^,]+),([^)]+)\)", p.stdout)]
    picks = [int(v) for v in re.findall(r"NEW VECTOR INDEX\s+(\d+)", p.stdout)]
    check(len(en) == max_i * 10 * max_i and len(picks) == 10 * max_i,
          "stage 8: COMPLEX EN for every eigenvalue of ten steps per state, NEW VECTOR INDEX")
    if len(en) != max_i * 10 * max_i or len(picks) != 10 * max_i:
        return
    worst, final = 0.0, []
    for j in range(max_i):
        steps = [en[(j * 10 + t) * max_i:(j * 10 + t + 1) * max_i] for t in range(10)]
        want = np.linalg.eigvals(h_of(steps[8][picks[j * 10 + 8] - 1]))
        got = np.array(steps[9])
        worst = max(worst, max(np.min(np.abs(want - g)) for g in got) / np.max(np.abs(want)))
        worst = max(worst, max(np.min(np.abs(got - v)) for v in want) / np.max(np.abs(want)))
        final.append(steps[9][picks[j * 10 + 9] - 1] - offset)
    check(worst < 1e-10, f"stage 8: the last step's eigenvalues are numpy's of H(E) "
          f"(max relative diff {worst:.1e})")
    tail = p.stdout[p.stdout.find("RESULTS FROM WHOLE SE MATRIX:"):]
    gw = [float(line[33:43]) for line in tail.splitlines()
          if line.startswith("State:") and " GW  :" in line][:max_i]
    check(len(gw) == max_i and all(abs(g - f.real * RYTOEV) < 1e-5 for g, f in zip(gw, final)),
          "stage 8: the table after \"RESULTS FROM WHOLE SE MATRIX:\" holds the chosen energies")


x1 = prep_run("np1", 1, 250)
x2 = prep_run("np2", 2, 4)
if x1 is not None and x2 is not None:
    diff = np.max(np.abs(x1 - x2))
    check(diff <= 1e-12 * np.max(np.abs(x1)), f"1 and 2 processes give one matrix ({diff:.1e})")
if x1 is not None:
    stage8(os.path.join(WORK, "np1"))
if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print("all checks passed")

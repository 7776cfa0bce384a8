#!/usr/bin/env python3
"""Whole runs of quasiel's contour route (stage 6 with n_real_axis > 0, stages 9, 10 and 11) on
the gwmodel data (6 states, 3 occupied).

usage: check_quasiel_contour.py CASE MPIEXEC QUASIEL GWMODEL WORKDIR

- residues: stage 10 alone on a "self_on_realA" of zeros written here, with real frequencies at
            and between the state energies of ".wannier" (one exactly at the highest occupied
            energy), and a "wpoles" written here with a_0 = (1, 0) or (1, 1) and no poles:
            "self_on_realB" holds +(the empty states m with e_m <= w) above the highest occupied
            energy and -(the occupied states with e_m >= w) at or below it, the highest occupied
            state included at w = e_homo; with a_0 = (1, 1) the imaginary part is +1 for
            e_m - w >= 0 and -1 below (the two half planes of the pole sum);
- expect:   "wexpectation" of stage 6 against numpy's <jl|W|jl> = diag(B P~ B^T) from the run's
            own files (contour terms, self-energy Lanczos matrices, P~(iw) of stage 5), its
            header and frequencies i w_k of the grid; with max_i 4 below the 6 states of the
            contour terms, the partners 1..4; with l_big_system and i_min 3 the states 3..6, each
            with its own contour terms (those of state 4 doubled by the test), zeros for states 1
            and 2;
- ranks:    stages 1-5 once, then 6-9 on 1 and on 3 processes (n 5: six points, as many as
            the parameters of a one-pole fit, which MINPACK refines only then): "wexpectation"
            and "wpoles" identical, and numpy's pole sums of "wpoles" follow the curves;
- split:    stages 1-11 in one run against stages 1-8, 9, 10 and 11 in four runs: "wpoles",
            "self_on_realB" and "quasi_particles" identical.
"""
import os
import shutil
import struct
import subprocess
import sys

import numpy as np
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from unformatted import records, ints, reals, cplxs  # noqa: E402

CASE, MPIEXEC, QUASIEL, GWMODEL, WORK = sys.argv[1:6]
QUASIEL, GWMODEL, WORK = (os.path.abspath(x) for x in (QUASIEL, GWMODEL, WORK))
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


NML = ("&inputquasiel\n ggwin%n={n}, ggwin%omega=20.0, ggwin%tau=5.0, ggwin%n_fit=4,"
       " ggwin%offset_fit=1,\n ggwin%n_grid_fit=5, ggwin%omega_fit=10.0, ggwin%i_min=1,"
       " ggwin%i_max=6, ggwin%max_i=6,\n ggwin%outdir='{d}/', ggwin%prefix='m',"
       " ggwin%l_head_epsilon=.false., ggwin%l_wing_epsilon=.false.,\n ggwin%n_real_axis=4,"
       " ggwin%real_energy_min=-1.0, ggwin%real_energy_max=1.0, ggwin%n_multipoles=1, {extra}\n/\n")


def fresh(name):
    d = os.path.join(WORK, name)
    if os.path.isdir(d):
        shutil.rmtree(d)
    subprocess.run([MPIEXEC, "-n", "1", GWMODEL, "write", d + "/", "m", "1"], check=True,
                   capture_output=True, timeout=60)
    return d


def quasiel(d, procs, extra, name="run", n=4):
    nml = NML.format(d=d, extra=extra, n=n)
    p = subprocess.run([MPIEXEC, "-n", str(procs), QUASIEL], input=nml, capture_output=True,
                       text=True, timeout=120)
    with open(f"{d}.{name}.out", "w") as f:
        f.write(nml + p.stdout + p.stderr)
    if p.returncode != 0:
        print(p.stdout[-3000:], p.stderr[-3000:])
        check(False, f"{d} {name}: quasiel ended with status {p.returncode}")
    return p


def record(*arrays):
    out = b""
    for a in arrays:
        body = a.tobytes()
        out += struct.pack("<i", len(body)) + body + struct.pack("<i", len(body))
    return out


def i4(x):
    return np.array([x], "<i4")


def energies(d):
    r = records(os.path.join(d, "m.wannier"))
    return int(ints(r[2])[0]), reals(r[3]).copy()


def same_file(a, b):
    return open(a, "rb").read() == open(b, "rb").read()


def case_residues():
    d = fresh("residues")
    if quasiel(d, 2, "ggwin%ending_point=6", "setup").returncode:
        return
    occ, e = energies(d)
    grid = np.array([e[0] - 0.1, e[0], e[1] + 0.01, e[occ - 1], 0.5 * (e[occ - 1] + e[occ]),
                     e[occ], e[occ + 1] + 0.01, e[5] + 0.5])
    n, max_i = len(grid), 6
    with open(os.path.join(d, "m-self_on_realA"), "wb") as f:
        f.write(record(i4(n), i4(max_i), i4(1), i4(max_i), i4(1), grid.astype("<c16"),
                       np.zeros(n * max_i, "<c16")))
    for a0 in (1 + 0j, 1 + 1j):
        with open(os.path.join(d, "m-wpoles"), "wb") as f:
            f.write(record(i4(max_i), i4(1), i4(max_i), i4(1), i4(0),
                           np.full(max_i * max_i, a0, "<c16"), np.zeros(0, "<c16"),
                           np.zeros(0, "<c16")))
        if quasiel(d, 2, "ggwin%starting_point=10, ggwin%ending_point=10",
                   f"stage10_{a0.imag:.0f}").returncode:
            return
        r = records(os.path.join(d, "m-self_on_realB"))
        got = cplxs(r[6]).reshape((max_i, n))  # (point fastest)
        want = np.zeros(n, complex)
        for k, w in enumerate(grid):
            if w > e[occ - 1]:
                ms = [m for m in range(occ, max_i) if e[m] <= w]
                want[k] = sum((a0 if e[m] - w >= 0 else np.conj(a0)) for m in ms)
            else:
                ms = [m for m in range(0, occ) if e[m] >= w]
                want[k] = -sum((a0 if e[m] - w >= 0 else np.conj(a0)) for m in ms)
        print(f"     a_0 = {a0}: added {np.round(got[0], 12)}")
        check(np.allclose(got, np.tile(want, (max_i, 1)), atol=1e-14, rtol=0),
              f"a_0 = {a0}: Sigma_B = +- the states between e_homo and w, every state alike")
        check(abs(want[3] - (-a0)) < 1e-14 and abs(got[0][3] - (-a0)) < 1e-14,
              f"a_0 = {a0}: w exactly at e_homo takes the highest occupied state in")
        check(np.allclose(cplxs(r[5]), grid), "the grid is kept")


def columns(path, header):
    """The matrix of the per-state file after its header records, one column a record."""
    r = records(path)
    return np.array([reals(x) for x in r[header:]]).T


def w_elements(d, n, own=False):
    """<jl|W(i w_k)|jl>[k][j][l] from the run's files: B = c^T T V^T with the contour terms of
    state 1 (own: of state j) and the self-energy Lanczos matrices of state j, then the diagonal
    of B P~ B^T."""
    out = np.zeros((n + 1, 6, 6))
    for k in range(n + 1):
        h = records(os.path.join(d, f"m-polaw.{k:05d}"))
        numpw = int(ints(h[3])[0])
        p = np.fromfile(os.path.join(d, f"m-polawd.{k:05d}"), "<f8").reshape((numpw, numpw)).T
        if k == 0:
            check(len(h) == 5 and cplxs(h[4])[0] == 1,
                  "polaw 0: five header records, factor (1, 0)")
        for j in range(1, 7):
            c = columns(os.path.join(d, f"m.s_contour{j if own else 1:04d}"), 2)  # (numt, nums)
            t = columns(os.path.join(d, f"m.st_mat_lanczos{j:04d}"), 3)  # (numt, numl)
            v = columns(os.path.join(d, f"m.s_mat_lanczos{j:04d}"), 4)  # (numpw, numl)
            b = c.T @ t @ v.T
            out[k, j - 1, :] = np.einsum("lg,gh,lh->l", b, p, b)
    return out


def case_expect():
    d = fresh("expect")
    if quasiel(d, 2, "ggwin%ending_point=6").returncode:
        return
    r = records(os.path.join(d, "m-wexpectation"))
    h = [int(ints(r[k])[0]) for k in range(5)]
    check(len(r) == 7 and h == [5, 6, 1, 6, 1], f"wexpectation: 7 records, header {h}")
    z = cplxs(r[5])
    check(np.all(z.real == 0) and np.all(np.diff(z.imag) > 0) and z.imag[0] >= 0,
          "wexpectation: the frequencies i w_k, k = 0..n, increasing")
    w = cplxs(r[6]).reshape((6, 6, 5))  # [l][j][k], first index fastest in the file
    check(np.all(w.imag == 0), "wexpectation: real values")
    ref = w_elements(d, 4)
    got = np.transpose(w.real, (2, 1, 0))
    err = np.max(np.abs(got - ref)) / np.max(np.abs(ref))
    print(f"     largest element {np.max(np.abs(ref)):.3e}, relative difference {err:.1e}")
    check(err < 1e-12, "wexpectation against numpy's diag(B P~ B^T) of the run's files")
    # The contour terms hold all 6 states; with max_i 4 only the partners 1..4 are kept.
    d4 = fresh("expect4")
    if quasiel(d4, 2, "ggwin%ending_point=6, ggwin%max_i=4, ggwin%i_max=4").returncode:
        return
    r = records(os.path.join(d4, "m-wexpectation"))
    w4 = np.transpose(cplxs(r[6]).reshape((4, 4, 5)).real, (2, 1, 0))
    ref4 = w_elements(d4, 4)[:, :4, :4]
    check([int(ints(r[k])[0]) for k in range(5)] == [5, 4, 1, 4, 1] and
          np.max(np.abs(w4 - ref4)) < 1e-12 * np.max(np.abs(ref4)),
          "max_i 4 below the 6 states of the contour terms: partners 1..4 against numpy")
    # l_big_system: the states i_min..i_max only, each with its own contour terms.
    # The model's contour terms are the same for every state: those of state 4 are doubled
    # here, so that state 4's elements are four times what state 1's terms would give.
    db = fresh("expect_big")
    big = "ggwin%l_big_system=.true., ggwin%i_min=3, "
    if quasiel(db, 2, big + "ggwin%ending_point=5", "first").returncode:
        return
    path = os.path.join(db, "m.s_contour0004")
    r = records(path)
    with open(path, "wb") as f:
        f.write(record(*[np.frombuffer(x, "<i4") for x in r[:2]],
                       *[2.0 * reals(x) for x in r[2:]]))
    if quasiel(db, 2, big + "ggwin%starting_point=6, ggwin%ending_point=6").returncode:
        return
    r = records(os.path.join(db, "m-wexpectation"))
    wb = np.transpose(cplxs(r[6]).reshape((6, 6, 5)).real, (2, 1, 0))
    refb = w_elements(db, 4, own=True)
    err = np.max(np.abs(wb[:, 2:, :] - refb[:, 2:, :])) / np.max(np.abs(refb[:, 2:, :]))
    print(f"     l_big_system: relative difference {err:.1e}")
    check(err < 1e-12 and np.all(wb[:, :2, :] == 0),
          "l_big_system, i_min 3: states 3..6 with their own contour terms, states 1, 2 zero")
    shared = w_elements(db, 4)
    check(np.allclose(wb[:, 3, :], 4.0 * shared[:, 3, :], rtol=1e-12, atol=0) and
          np.max(np.abs(wb[:, 3, :])) > 0, "l_big_system: state 4 reads its own (doubled) terms")


def case_ranks():
    # Stages 1-5 once (their sums depend on the process count), then 6-9 on 1 and 3 processes.
    # n 5: the six points that the one-pole fits (six parameters) need for their MINPACK step.
    d1 = fresh("ranks1")
    if quasiel(d1, 2, "ggwin%ending_point=5", "first", n=5).returncode:
        return
    d3 = os.path.join(WORK, "ranks3")
    if os.path.isdir(d3):
        shutil.rmtree(d3)
    shutil.copytree(d1, d3)
    a = quasiel(d1, 1, "ggwin%starting_point=6, ggwin%ending_point=9", n=5)
    b = quasiel(d3, 3, "ggwin%starting_point=6, ggwin%ending_point=9", n=5)
    if a.returncode or b.returncode:
        return
    for f in ("m-wexpectation", "m-wpoles"):
        check(same_file(os.path.join(d1, f), os.path.join(d3, f)), f"{f}: 3 processes as 1")
    r = records(os.path.join(d1, "m-wpoles"))
    check(len(r) == 8 and [int(ints(r[k])[0]) for k in range(5)] == [6, 1, 6, 1, 1],
          "wpoles: 8 records, its header")
    # Each pair's pole sum, evaluated here, follows its curve of "wexpectation" (Re z = 0).
    e = records(os.path.join(d1, "m-wexpectation"))
    z, w = cplxs(e[5]), cplxs(e[6]).reshape((6, 6, 6))  # w[i][j] = w_exp(:, j, i)
    a0, a, b = (cplxs(r[k]).reshape((6, 6)) for k in (5, 6, 7))
    misfit = max(np.max(np.abs(a0[i, j] + a[i, j] / (z - b[i, j]) - w[i, j])) /
                 np.max(np.abs(w[i, j])) for i in range(6) for j in range(6))
    print(f"     largest relative misfit of the one-pole fits {misfit:.1e}")
    check(misfit < 0.05, "wpoles: the pole sums follow the curves of wexpectation")


def case_split():
    d1, ds = fresh("one"), fresh("split")
    if quasiel(d1, 2, "ggwin%ending_point=11").returncode:
        return
    for first, last in ((1, 8), (9, 9), (10, 10), (11, 11)):
        if quasiel(ds, 2, f"ggwin%starting_point={first}, ggwin%ending_point={last}",
                   f"run{first}").returncode:
            return
    for f in ("m-wpoles", "m-self_on_realB", "m-quasi_particles"):
        check(same_file(os.path.join(d1, f), os.path.join(ds, f)),
              f"{f}: stages 9, 10, 11 in separate runs as in one")


{"residues": case_residues, "expect": case_expect, "ranks": case_ranks,
 "split": case_split}[CASE]()
if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("all checks passed")

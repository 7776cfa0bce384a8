#!/usr/bin/env python3
"""Whole runs of quasiel's stage 7 (the fit of Sigma_c and the quasi-particle energies) on the
prepared CH4 files of tests/data/gw/ch4/prep.

usage: check_quasiel_qp.py CASE MPIEXEC QUASIEL PREPDIR WORKDIR [GWMODEL]

- ch4:      stages 1-7 on 1 process: "FIT state :" for every state, the table, "bands.dat"
            holding the table's energies, "quasi_particles" left as stages 1 and 4 wrote it; the HOMO-LUMO gaps ordered
            HF-perturbative > GW > DFT, the GW HOMO below the DFT HOMO; "self_expansion" of 11
            records; the fit files: w_j, the fit on i w_j and on w_j against numpy's pole sums of
            the parameters in "self_expansion", the data column against "storage";
- ranks:    stages 1-7 on 4 processes give the table of 1 process within 3e-4 eV;
- split:    stages 1-6, then stage 7 alone (2 processes), give the table of one run;
- refusals: more fit points than the fit grid has, and stage 7 without "storage", stop with
            status 1 and a message naming the cause;
- whole:    on the gwmodel data with whole_s and the block rows 2..5: stages 1-8; "self_expansion"
            of 14 records; for every state the eigenvalues of the last step against numpy's
            eigenvalues of H(E) = S(E) (rows 2..5, reflected for Re E < 0) + diag(e + offset) +
            X - Vxc built from "self_expansion", ".exchange_off", ".exc_off" and ".wannier" at the
            E the step before chose; the table after "RESULTS FROM WHOLE SE MATRIX:".
"""
import re
import os
import shutil
import subprocess
import sys

import numpy as np
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from unformatted import records, ints, reals, cplxs  # noqa: E402

CASE, MPIEXEC, QUASIEL, PREP, WORK = sys.argv[1:6]
QUASIEL, PREP, WORK = (os.path.abspath(x) for x in (QUASIEL, PREP, WORK))
GWMODEL = os.path.abspath(sys.argv[6]) if len(sys.argv) > 6 else None
RYTOEV = 13.605691930242388
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


NML = ("&inputquasiel\n ggwin%n=40, ggwin%omega=20.0, ggwin%tau=10.0, ggwin%n_fit=30,\n"
       " ggwin%n_grid_fit=40, ggwin%omega_fit=20.0, ggwin%i_min=1, ggwin%i_max=6,\n"
       " ggwin%max_i=6, ggwin%outdir='./', ggwin%prefix='ch4', {extra}\n/\n")


def fresh(name):
    d = os.path.join(WORK, name)
    if os.path.isdir(d):
        shutil.rmtree(d)
    os.makedirs(d)
    for f in os.listdir(PREP):
        if f.startswith("ch4.") or f == "vww_quasiprep.dat":
            shutil.copy(os.path.join(PREP, f), d)
    return d


def quasiel(d, procs, extra, name, expect_ok=True):
    nml = NML.format(extra=extra)
    p = subprocess.run([MPIEXEC, "-n", str(procs), QUASIEL], input=nml, capture_output=True,
                       text=True, timeout=120, cwd=d)
    with open(os.path.join(d, name + ".out"), "w") as f:
        f.write(p.stdout)
    with open(os.path.join(d, name + ".err"), "w") as f:
        f.write(p.stderr)
    if expect_ok and p.returncode != 0:
        print(p.stdout[-3000:], p.stderr[-2000:])
        check(False, f"{d} {name}: quasiel ended with status {p.returncode}")
    return p


def table(text):
    """{state: (dft, gw_pert, gw, hf)} of the last spin-1 table, in eV."""
    rows = {}
    for line in text.splitlines():
        if line.startswith("State:") and "GW-PERT" in line:
            # "State:    1DFT  : -16.09078 GW-PERT  : ..." : fixed columns of the format.
            i = int(line[6:11])
            vals = [float(line[a:a + 10]) for a in (17, 38, 54, 74)]
            rows[i] = tuple(vals)
    return rows


def n_occupied(d):
    r = records(os.path.join(d, "ch4.wannier"))
    return int(ints(r[2])[0])


def gaps(rows, occ):
    states = sorted(rows)
    homo = [max(rows[i][k] for i in states if i <= occ) for k in range(4)]
    lumo = [min(rows[i][k] for i in states if i > occ) for k in range(4)]
    return homo, lumo, [lumo[k] - homo[k] for k in range(4)]


def pole_sum(a0, a, b, z):
    """The model and its reflection for Re z < 0."""
    z = np.asarray(z, complex)
    up = z.real >= 0
    v = np.where(up, a0, np.conj(a0)).astype(complex)
    for ak, bk in zip(a, b):
        v = v + np.where(up, ak / (z - bk), np.conj(ak) / (z - np.conj(bk)))
    return v


def storage_fit(d):
    r = records(os.path.join(d, "ch4-storage"))
    n = int(ints(r[2])[0])
    max_i = int(ints(r[3])[0])
    n_fit = int(ints(r[7])[0])
    whole_s, nspin = int(ints(r[1])[0]), int(ints(r[10])[0])
    hd, hw, hdf, hwf = 1, whole_s, 1, whole_s
    k = 11 + (2 * n + 1 if hd else 0) + (2 * n + 1 if hw else 0)
    assert hdf
    return n_fit, np.array([cplxs(r[k + j]) for j in range(2 * n_fit + 1)]).T  # (max_i, 2m+1)


def expansion(d):
    r = records(os.path.join(d, "ch4-self_expansion"))
    h = [int(ints(r[k])[0]) for k in range(8)]
    max_i, nm, nspin = h[0], h[3], h[4]
    a0 = cplxs(r[8]).reshape((nspin, max_i))
    a = cplxs(r[9]).reshape((nspin, max_i, nm))
    b = cplxs(r[10]).reshape((nspin, max_i, nm))
    return len(r), h, a0, a, b


def case_ch4():
    d = fresh("ch4")
    p = quasiel(d, 1, "ggwin%ending_point=7", "run")
    check(p.returncode == 0, "stages 1-7 on 1 process end with status 0")
    out = p.stdout
    for i in range(1, 7):
        check(any(line.split()[:5] == ["FIT", "state", ":", str(i), "1"]
                  for line in out.splitlines() if line.strip()), f"\"FIT state :\" for state {i}")
    check("QUASI-PARTICLES ENERGIES IN Ev, Spin:" in out and "IMAGINARY ENERGIES IN Ev:" in out,
          "the table of quasi-particle energies")
    rows = table(out)
    check(sorted(rows) == list(range(1, 7)), "the table has states 1..6")
    if p.returncode != 0 or sorted(rows) != list(range(1, 7)):
        return
    # "bands.dat" holds the table's energies; "quasi_particles" stays as stages 1 and 4 wrote it.
    lines = open(os.path.join(d, "ch4-bands.dat")).read().splitlines()
    check(lines[:2] == ["       6", "       1"] and len(lines) == 8, "bands.dat: 6 states, 1 spin")
    band = {int(w.split()[0]): [float(x) for x in w.split()[1:]] for w in lines[2:]}
    check(all(np.allclose(band[i], rows[i], atol=1e-5) for i in rows),
          "bands.dat: DFT, GW-PERT, GW and HF-pert columns of the table")
    q = records(os.path.join(d, "ch4-quasi_particles"))
    e_gw = cplxs(q[8])
    check(len(q) == 11 and not any(abs(e_gw[i - 1].real * RYTOEV - rows[i][2]) < 1e-5
                                   for i in rows if abs(rows[i][2]) > 1e-3),
          "quasi_particles not rewritten by stage 7")
    occ = n_occupied(d)
    homo, lumo, gap = gaps(rows, occ)
    print(f"     occupied {occ}; HOMO DFT {homo[0]:.4f} GW {homo[2]:.4f} HF {homo[3]:.4f} eV; "
          f"gaps DFT {gap[0]:.4f} GW-PERT {gap[1]:.4f} GW {gap[2]:.4f} HF {gap[3]:.4f} eV")
    check(gap[3] > gap[2] > gap[0], "HOMO-LUMO gaps: HF-perturbative > GW > DFT")
    check(homo[2] < homo[0], "the GW HOMO lies below the DFT HOMO")
    # "self_expansion" and the fit files.
    nrec, h, a0, a, b = expansion(d)
    check(nrec == 11 and h[:6] == [6, 1, 6, 2, 1, 0], "self_expansion: 11 records, its header")
    m, fit = storage_fit(d)
    worst = [0.0, 0.0, 0.0, 0.0]
    ok_shape = True
    for i in range(1, 7):
        for part, word in ((0, "re"), (1, "im")):
            text = open(os.path.join(d, f"ch4-{word}_on_im{i:05d}")).read().splitlines()
            ok_shape &= len(text) == 2 * m + 1 and all(len(t) == 56 for t in text)
            v = np.array([[float(t[k:k + 14]) for k in range(0, 56, 14)] for t in text])
            w = v[:, 0]
            pick = (lambda z: z.real) if part == 0 else (lambda z: z.imag)
            worst[0] = max(worst[0], np.max(np.abs(w - np.linspace(-20.0, 20.0, 2 * m + 1))))
            # On the imaginary axis Re z = 0: the unreflected form at every point.
            on_im = pick(a0[0, i - 1] + sum(ak / (1j * w - bk)
                                            for ak, bk in zip(a[0, i - 1], b[0, i - 1])))
            worst[1] = max(worst[1], np.max(np.abs(v[:, 1] - on_im)))
            worst[2] = max(worst[2], np.max(np.abs(v[:, 2] - pick(fit[i - 1]))))
            worst[3] = max(worst[3], np.max(np.abs(v[:, 3] - pick(pole_sum(
                a0[0, i - 1], a[0, i - 1], b[0, i - 1], w + 0j)))))
    check(ok_shape, "fit files: 2m + 1 lines of (4f14.8) per state")
    check(worst[0] < 6e-9, f"fit files: w_j, the fit grid (max diff {worst[0]:.1e})")
    check(worst[1] < 6e-9, f"fit files: the fit on i w_j (max diff {worst[1]:.1e})")
    check(worst[2] < 6e-9, f"fit files: the data of storage (max diff {worst[2]:.1e})")
    check(worst[3] < 6e-9, f"fit files: the fit on the real w_j (max diff {worst[3]:.1e})")
    # The fit follows its data where it was made: points 2 .. 31 of the fit grid.
    err = 0.0
    for i in range(1, 7):
        ws = np.linspace(-20.0, 20.0, 2 * m + 1)[m + 2:m + 32]
        f = a0[0, i - 1] + sum(ak / (1j * ws - bk) for ak, bk in zip(a[0, i - 1], b[0, i - 1]))
        err = max(err, np.max(np.abs(f - fit[i - 1][m + 2:m + 32])) / np.max(np.abs(fit[i - 1])))
    print(f"     largest relative misfit on the fitted points {err:.2e}")
    check(err < 0.05, "the fits follow Sigma_c on the points fitted")


def case_ranks():
    d1, d4 = fresh("ranks1"), fresh("ranks4")
    r1 = quasiel(d1, 1, "ggwin%ending_point=7", "run")
    r4 = quasiel(d4, 4, "ggwin%ending_point=7", "run")
    t1, t4 = table(r1.stdout), table(r4.stdout)
    diff = max((abs(x - y) for i in t1 for x, y in zip(t1[i], t4.get(i, (1e9,) * 4))),
               default=1e9)
    # The sums of 4 processes differ from those of 1 in their last bits; the nonlinear fit of
    # stage 7 carries that to about 1e-4 eV (1.1e-4 measured on one processor).
    check(r4.returncode == 0 and sorted(t4) == sorted(t1) and diff <= 3e-4,
          f"4 processes give the table of 1 within 3e-4 eV (max diff {diff:.1e})")


def case_split():
    d1, d2 = fresh("one"), fresh("split")
    r1 = quasiel(d1, 2, "ggwin%ending_point=7", "run")
    a = quasiel(d2, 2, "ggwin%ending_point=6", "first")
    b = quasiel(d2, 2, "ggwin%starting_point=7, ggwin%ending_point=7", "second")
    t1, t2 = table(r1.stdout), table(b.stdout)
    check(a.returncode == 0 and "QUASI-PARTICLES" not in a.stdout, "stages 1-6 print no table")
    diff = max((abs(x - y) for i in t1 for x, y in zip(t1[i], t2.get(i, (1e9,) * 4))),
               default=1e9)
    check(b.returncode == 0 and sorted(t2) == sorted(t1) and diff <= 1e-4,
          f"stage 7 alone gives the table of one run of 1-7 (max diff {diff:.1e})")


def case_refusals():
    d = fresh("refusals")
    if quasiel(d, 2, "ggwin%ending_point=6", "first").returncode != 0:
        return
    r = quasiel(d, 2, "ggwin%starting_point=7, ggwin%ending_point=7, ggwin%n_fit=40", "big",
                expect_ok=False)
    check(r.returncode == 1 and "points on each side" in r.stdout,
          "n_fit 40 with offset_fit 2 on 40 fit points stops")
    os.remove(os.path.join(d, "ch4-storage"))
    r = quasiel(d, 2, "ggwin%starting_point=7, ggwin%ending_point=7", "nostorage",
                expect_ok=False)
    check(r.returncode == 1 and "ch4-storage" in r.stdout, "stage 7 without storage stops")


def columns(path, n_spin=1):
    """A file of a count record then count columns of count reals per spin: (spin, row, col)."""
    r = records(path)
    n = int(ints(r[0])[0])
    return np.array([np.array([reals(r[1 + s * n + k]) for k in range(n)]).T
                     for s in range(n_spin)])


def case_whole():
    d = os.path.join(WORK, "whole")
    if os.path.isdir(d):
        shutil.rmtree(d)
    subprocess.run([MPIEXEC, "-n", "1", GWMODEL, "write", d + "/", "m", "1"], check=True,
                   capture_output=True, timeout=60)
    nml = ("&inputquasiel\n ggwin%n=4, ggwin%omega=20.0, ggwin%tau=5.0, ggwin%n_fit=4,\n"
           " ggwin%n_grid_fit=5, ggwin%omega_fit=10.0, ggwin%i_min=1, ggwin%i_max=6,\n"
           " ggwin%max_i=6, ggwin%outdir='./', ggwin%prefix='m', ggwin%n_multipoles=1,\n"
           " ggwin%l_head_epsilon=.false., ggwin%l_wing_epsilon=.false., ggwin%whole_s=.true.,\n"
           " ggwin%i_min_whole=2, ggwin%i_max_whole=5, ggwin%ending_point=8\n/\n")
    p = subprocess.run([MPIEXEC, "-n", "1", QUASIEL], input=nml, capture_output=True, text=True,
                       timeout=120, cwd=d)
    open(os.path.join(d, "run.out"), "w").write(p.stdout + p.stderr)
    check(p.returncode == 0, "whole_s: stages 1-8 end with status 0")
    if p.returncode != 0:
        print(p.stdout[-2000:])
        return
    r = records(os.path.join(d, "m-self_expansion"))
    h = [int(ints(r[k])[0]) for k in range(8)]
    check(len(r) == 14 and h[5] == 1 and h[6:8] == [2, 5], "self_expansion: 14 records, rows 2..5")
    max_i, nm, lo, hi = h[0], h[3], h[6], h[7]
    rows = hi - lo + 1
    ba0 = cplxs(r[11]).reshape((max_i, rows)).T  # (row, column), spin 1
    ba = cplxs(r[12]).reshape((max_i, rows, nm))
    bb = cplxs(r[13]).reshape((max_i, rows, nm))
    w = records(os.path.join(d, "m.wannier"))
    occ = int(ints(w[2])[0])
    eps = reals(w[3])[:max_i]
    offset = -(eps[occ - 1] + eps[occ]) / 2 if occ < len(reals(w[3])) else -eps[occ - 1]
    x = columns(os.path.join(d, "m.exchange_off"))[0][:max_i, :max_i]
    xc = columns(os.path.join(d, "m.exc_off"))[0][:max_i, :max_i]
    q = records(os.path.join(d, "m-quasi_particles"))
    e_dft = reals(q[3])

    def h_of(e):
        m = np.zeros((max_i, max_i), complex)
        for rr in range(lo, hi + 1):
            for k in range(1, max_i + 1):
                a0, a, b = ba0[rr - lo, k - 1], ba[k - 1, rr - lo], bb[k - 1, rr - lo]
                if e.real < 0:
                    a0, a, b = np.conj(a0), np.conj(a), np.conj(b)
                m[rr - 1, k - 1] = a0 + np.sum(a / (e - b))
        return m + np.diag(e_dft + offset) + x - xc

    en = [(int(a), int(b), int(c), complex(float(re_), float(im)))
          for a, b, c, re_, im in re.findall(
              r"COMPLEX EN:\s+(\d+)\s+(\d+)\s+(\d+)\s+\(([^,]+),([^)]+)\)", p.stdout)]
    picks = [int(v) for v in re.findall(r"NEW VECTOR INDEX\s+(\d+)", p.stdout)]
    check(len(en) == max_i * 10 * max_i and len(picks) == 10 * max_i,
          "whole_s: COMPLEX EN for every eigenvalue of ten steps per state, NEW VECTOR INDEX")
    if len(en) != max_i * 10 * max_i or len(picks) != 10 * max_i:
        return
    worst, final = 0.0, []
    for j in range(max_i):
        steps = [[v for (_, _, st, v) in en[(j * 10 + t) * max_i:(j * 10 + t + 1) * max_i]]
                 for t in range(10)]
        e9 = steps[8][picks[j * 10 + 8] - 1]
        want = np.linalg.eigvals(h_of(e9))
        got = np.array(steps[9])
        worst = max(worst, max(np.min(np.abs(want - g)) for g in got) / np.max(np.abs(want)))
        worst = max(worst, max(np.min(np.abs(got - v)) for v in want) / np.max(np.abs(want)))
        final.append(steps[9][picks[j * 10 + 9] - 1] - offset)
    check(worst < 1e-10, f"whole_s: the last step's eigenvalues are numpy's of H(E) "
          f"(max relative diff {worst:.1e})")
    tail = p.stdout[p.stdout.find("RESULTS FROM WHOLE SE MATRIX:"):]
    gw = [float(line[33:43]) for line in tail.splitlines()
          if line.startswith("State:") and " GW  :" in line][:max_i]
    check(len(gw) == max_i and all(abs(g - f.real * RYTOEV) < 1e-5 for g, f in zip(gw, final)),
          "whole_s: the table after \"RESULTS FROM WHOLE SE MATRIX:\" holds the chosen energies")


{"ch4": case_ch4, "ranks": case_ranks, "split": case_split, "refusals": case_refusals,
 "whole": case_whole}[CASE]()
if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print("all checks passed")

#!/usr/bin/env python3
"""Whole runs of quasiel's stage 5 off the Lanczos route (l_self_lanczos false) on the model of
gwmodel with a basis of 10 vectors.

usage: check_quasiel_timefreq.py CASE MPIEXEC QUASIEL GWMODEL SERIAL WORKDIR

Stages 1-4 run once; every run of stage 5 starts from a copy of their files. numpy reads the
polaw files and judges:
- ranks:    on the Legendre grids, stage 5 on 1, 3 and 4 processes with num_rows 4 (the blocks 1-4, 5-8, 9-10; shares
            of 2 and 1 rows on 3 and 4 processes), num_rows 10 (one block) and 1 on 3 processes,
            against the serial go_fft (1 process) and go_fft_para (3 processes) of the test tool
            timefreq_serial, to 1e-14; W(tau) against the quadrature of the run's W(iw) on the
            grids the run prints; every label W(tau) (ontime true) with factor i and the
            time of its grid point; no staging copies left;
- fft:      l_fft_timefreq on the uniform grids whose frequencies are those of the FFT: W(tau)
            against the direct sum (1/2pi) sum_j d e^(i w_j t) W(iw_j) and against go_fft; the
            quadrature on the same grids (l_fft_timefreq false) equal to the FFT, w = 0 weighing d;
- refusals: stage 6 on this route runs on W(tau) and writes "storage"; num_rows 0, -2 and 11
            stop before any file changes; l_fft_timefreq on W(iw) built at other frequencies
            runs (the headers' frequencies are not judged); a stage stopped in its last block (a
            matrix file cut short) leaves every label W(iw), and runs once it is mended.
"""
import os
import shutil
import subprocess
import sys

import numpy as np
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from unformatted import records, ints, reals, cplxs  # noqa: E402

CASE, MPIEXEC, QUASIEL, GWMODEL, SERIAL, WORK = sys.argv[1:7]
NUMPW, N, TAU = 10, 6, 5.0
# The programs run in a directory of this case alone: a program starting in a directory shared with
# other tests deletes the CRASH record a stopped run of this case has left there.
RUNDIR = os.path.join(WORK, CASE + ".cwd")
os.makedirs(RUNDIR, exist_ok=True)
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def close(a, b, tol, what):
    a, b = np.asarray(a), np.asarray(b)
    err = float(np.max(np.abs(a - b))) if a.size and a.shape == b.shape else float("inf")
    scale = float(np.max(np.abs(b))) if b.size else 1.0
    check(a.shape == b.shape and a.size > 0 and err <= tol * scale,
          f"{what} (max diff {err:.2e}, scale {scale:.2e})")


NML = ("&inputquasiel\n ggwin%n={n}, ggwin%omega={omega}, ggwin%tau={tau}, ggwin%n_fit=10,\n"
       " ggwin%n_grid_fit=5, ggwin%omega_fit=10.0, ggwin%i_min=1, ggwin%i_max=6,\n"
       " ggwin%max_i=6, ggwin%outdir='{d}/', ggwin%prefix='m',\n"
       " ggwin%l_head_epsilon=.false., ggwin%l_wing_epsilon=.false., {extra}\n/\n")
UNIFORM_OMEGA = N * 2 * np.pi / (2 * TAU + 2 * TAU / N)
UNIFORM = "ggwin%grid_time=3, ggwin%grid_freq=3, ggwin%l_fft_timefreq=.true., "
LEGENDRE = "ggwin%grid_time=0, ggwin%grid_freq=0, "


def namelist(d, extra, omega):
    return NML.format(n=N, omega=omega, tau=TAU, d=d, extra=extra)


def run(cmd, d, procs, extra, name, omega=20.0, expect_ok=True):
    nml = namelist(d, extra, omega)
    p = subprocess.run([MPIEXEC, "-n", str(procs)] + cmd, input=nml, capture_output=True,
                       text=True, timeout=120, cwd=RUNDIR)
    with open(f"{d}.{name}.out", "w") as f:
        f.write(nml + p.stdout + p.stderr)
    if expect_ok and p.returncode != 0:
        print(p.stdout[-3000:], p.stderr[-3000:])
        check(False, f"{d} {name}: ended with status {p.returncode}")
    return p


def prepared(name, extra="", omega=20.0):
    """A directory with the model and the W(iw) of stages 1-4."""
    d = os.path.join(WORK, name)
    if os.path.isdir(d):
        shutil.rmtree(d)
    subprocess.run([MPIEXEC, "-n", "1", GWMODEL, "write", d + "/", "m", "1", str(NUMPW)],
                   check=True, capture_output=True, timeout=60, cwd=RUNDIR)
    p = run([QUASIEL], d, 2, extra + "ggwin%ending_point=4", "w", omega)
    return d if p.returncode == 0 else None


def copy_of(src, name):
    d = os.path.join(WORK, name)
    if os.path.isdir(d):
        shutil.rmtree(d)
    shutil.copytree(src, d)
    return d


def polaw(d, label):
    r = records(os.path.join(d, f"m-polaw.{label:05d}"))
    head = dict(label=int(ints(r[0])[0]), ontime=int(ints(r[1])[0]), time=float(reals(r[2])[0]),
                numpw=int(ints(r[3])[0]), factor=complex(cplxs(r[4])[0]), records=len(r))
    n = head["numpw"]
    m = np.fromfile(os.path.join(d, f"m-polawd.{label:05d}"), "<f8")
    return head, m.reshape((n, n)).T.copy()


def header(d, label):
    r = records(os.path.join(d, f"m-polaw.{label:05d}"))
    return [bytes(x) for x in r]


def all_w(d):
    return np.array([polaw(d, k)[1] for k in range(N + 1)])


def grid_lines(out, key):
    """{i: (value, weight)} from the "TIME:" or "freq:"/"weight:" lines a run printed."""
    text = open(out).read().split("\n")
    if key == "TIME:":
        return {int(w[1]): (float(w[2]), float(w[3])) for w in (x.split() for x in text)
                if w and w[0] == "TIME:"}
    f = {int(w[1]): float(w[2]) for w in (x.split() for x in text) if w and w[0] == "freq:"}
    g = {int(w[1]): float(w[2]) for w in (x.split() for x in text) if w and w[0] == "weight:"}
    return {i: (f[i], g[i]) for i in f}


def headers_ok(d, times, what):
    heads = [polaw(d, k)[0] for k in range(N + 1)]
    check(all(h["records"] == 5 and h["ontime"] == 1 for h in heads),
          f"{what}: every label W(tau), a header of five records")
    check(all(h["factor"] == 1j for h in heads), f"{what}: every factor i")
    check(all(abs(h["time"] - times[k]) <= 1e-12 * max(1.0, abs(times[k]))
              for k, h in enumerate(heads)), f"{what}: the times of the grid points")
    check(not any(f.endswith(".new") for f in os.listdir(d)), f"{what}: no staging copies left")


def ranks_case():
    src = prepared("ranks_src", LEGENDRE)
    if src is None:
        return
    w_iw = all_w(src)
    off = LEGENDRE + "ggwin%l_self_lanczos=.false., ggwin%starting_point=5, ggwin%ending_point=5, "
    got = {}
    for procs, rows in [(1, 4), (3, 4), (4, 4), (3, 10), (3, 1)]:
        d = copy_of(src, f"ranks_{procs}_{rows}")
        if run([QUASIEL], d, procs, off + f"ggwin%num_rows={rows}", "stage5").returncode == 0:
            got[(procs, rows)] = all_w(d)
            if (procs, rows) == (3, 4):
                times = {k: v[0] for k, v in grid_lines(f"{d}.stage5.out", "TIME:").items()}
                headers_ok(d, times, "3 processes")
    ser = {}
    for form, procs, rows in [("go_fft", 1, 4), ("go_fft_para", 3, 3)]:
        d = copy_of(src, f"ranks_{form}")
        if run([SERIAL, form], d, procs, off + f"ggwin%num_rows={rows}", form).returncode == 0:
            ser[form] = all_w(d)
    if (3, 4) not in got or "go_fft" not in ser:
        return
    ref = ser["go_fft"]
    for key, w in got.items():
        close(w, ref, 1e-14, f"{key[0]} processes, num_rows {key[1]}: W(tau) = go_fft")
    if "go_fft_para" in ser:
        close(ser["go_fft_para"], ref, 1e-14, "go_fft_para on 3 processes = go_fft")
    # the quadrature of the run's W(iw): (1/2pi) sum_j w_j cos(w_j t_l) W(iw_|j|)
    out = os.path.join(WORK, "ranks_3_4.stage5.out")
    t, f = grid_lines(out, "TIME:"), grid_lines(out, "freq:")
    expect = np.array([sum(f[j][1] * np.cos(f[j][0] * t[l][0]) * w_iw[abs(j)]
                           for j in range(-N, N + 1)) / (2 * np.pi) for l in range(N + 1)])
    close(got[(3, 4)], expect, 1e-12, "W(tau) = the quadrature of the run's W(iw)")
    check(np.max(np.abs(got[(3, 4)] - w_iw)) > 1e-3, "W(tau) is not W(iw)")


def fft_case():
    src = prepared("fft_src", UNIFORM, UNIFORM_OMEGA)
    if src is None:
        return
    w_iw = all_w(src)
    off = UNIFORM + ("ggwin%l_self_lanczos=.false., ggwin%starting_point=5, ggwin%ending_point=5,"
                     " ggwin%num_rows=4, ")
    d = copy_of(src, "fft_para2")
    s = copy_of(src, "fft_serial")
    if run([QUASIEL], d, 3, off, "stage5", UNIFORM_OMEGA).returncode != 0 or \
            run([SERIAL, "go_fft"], s, 1, off, "go_fft", UNIFORM_OMEGA).returncode != 0:
        return
    dt, dw = TAU / N, UNIFORM_OMEGA / N
    expect = np.array([sum(dw * np.cos(j * dw * l * dt) * w_iw[abs(j)]
                           for j in range(-N, N + 1)) / (2 * np.pi) for l in range(N + 1)])
    got = all_w(d)
    close(got, expect, 1e-12, "l_fft_timefreq: W(tau) = (1/2pi) sum_j d e^(i w_j t) W(iw_j)")
    close(got, all_w(s), 1e-14, "l_fft_timefreq: 3 processes = go_fft")
    # the quadrature on the same uniform grid, whose point 0 weighs d over the whole axis
    q = copy_of(src, "fft_quadrature")
    if run([QUASIEL], q, 3, off + "ggwin%l_fft_timefreq=.false., ", "stage5",
           UNIFORM_OMEGA).returncode == 0:
        close(all_w(q), got, 1e-14, "the quadrature on the uniform grid = the FFT")
    headers_ok(d, {k: k * dt for k in range(N + 1)}, "l_fft_timefreq")


def refusals_case():
    src = prepared("refusals_src")
    if src is None:
        return
    off = "ggwin%l_self_lanczos=.false., ggwin%starting_point=5, ggwin%ending_point=5, "
    # num_rows below 1, or above the 10 basis vectors
    for rows, says in ((0, "it must be at least 1"), (-2, "it must be at least 1"),
                       (11, "Routine go_fft: num_rows too big")):
        d = copy_of(src, f"refusals_rows{rows}")
        before = all_w(d)
        p = run([QUASIEL], d, 3, off + f"ggwin%num_rows={rows}", "rows", expect_ok=False)
        check(p.returncode == 1 and says in p.stdout + p.stderr,
              f"num_rows {rows}: stops, {says}")
        check(all(polaw(d, k)[0]["ontime"] == 0
                  for k in range(N + 1)) and np.array_equal(all_w(d), before),
              f"num_rows {rows}: the W(iw) files are untouched")
    # a stage that stops in its last block (label 3's matrix file cut to 8 columns) leaves every
    # label W(iw) as it was; with the file mended the stage runs as on a fresh copy
    ref = copy_of(src, "refusals_ref")
    run([QUASIEL], ref, 3, off + "ggwin%num_rows=4", "ref")
    d = copy_of(src, "refusals_cut")
    path = os.path.join(d, "m-polawd.00003")
    whole = open(path, "rb").read()
    with open(path, "wb") as f:
        f.write(whole[:8 * NUMPW * 8])
    before = [header(d, k) for k in range(N + 1)]
    p = run([QUASIEL], d, 3, off + "ggwin%num_rows=4", "cut", expect_ok=False)
    # The process that meets the short file is not the root: its report is in "CRASH".
    crash_file = os.path.join(RUNDIR, "CRASH")
    crash = open(crash_file).read() if os.path.exists(crash_file) else ""
    check(p.returncode == 1 and f'record 9 of "' in p.stdout + p.stderr + crash and
          "m-polawd.00003" in p.stdout + p.stderr + crash,
          "a matrix file cut short stops the stage in the read of its first missing record")
    check([header(d, k) for k in range(N + 1)] == before and
          open(path, "rb").read() == whole[:8 * NUMPW * 8] and
          all(np.array_equal(polaw(d, k)[1], polaw(src, k)[1]) for k in range(N + 1) if k != 3),
          "the stopped stage leaves every label W(iw), unchanged")
    with open(path, "wb") as f:
        f.write(whole)
    if run([QUASIEL], d, 3, off + "ggwin%num_rows=4", "mended").returncode == 0:
        check(np.array_equal(all_w(d), all_w(ref)), "with the file mended: the W(tau) of a fresh run")
    # the FFT takes label l at l 2 pi / T: W(iw) of the default omega is transformed all the same
    d = copy_of(src, "refusals_uniform")
    p = run([QUASIEL], d, 3, off + "ggwin%l_fft_timefreq=.true., ggwin%num_rows=4", "uniform",
            expect_ok=False)
    check(p.returncode == 0 and all(polaw(d, k)[0]["ontime"] == 1 for k in range(N + 1)),
          "l_fft_timefreq on W(iw) of other frequencies: the stage runs")
    d = copy_of(src, "refusals_again")
    if run([QUASIEL], d, 2, off + "ggwin%num_rows=4", "first").returncode != 0:
        return
    p = run([QUASIEL], d, 2, "ggwin%l_self_lanczos=.false., ggwin%starting_point=6, "
            "ggwin%ending_point=6", "six", expect_ok=False)
    check(p.returncode == 0 and os.path.isfile(os.path.join(d, "m-storage")),
          "stage 6 on this route runs on W(tau) and writes the storage")


os.makedirs(WORK, exist_ok=True)
{"ranks": ranks_case, "fft": fft_case, "refusals": refusals_case}[CASE]()
if failures:
    print(f"{len(failures)} check(s) failed")
    sys.exit(1)
print("all checks passed")

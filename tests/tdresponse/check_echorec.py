#!/usr/bin/env python3
"""echorec, the Lanczos program, on the saves of make_saves.sh, judged by numpy and by itself.

Cases:
- dense: h2tiny (H2 on 17 plane waves). The chain of the x dipole with itermax 64 (twice the
  unoccupied space of the one band), read back by echoplot: chi(w) equals the resolvent of the
  dense Liouvillian of td_dense, -2 (spin) d^T M D (z^2 - C D)^-1 d at z = w + i epsil (1e-8),
  and the sum over the excitations of numpy's eigenpairs of [[A, B], [-B, -A]] (A = (C + D)/2,
  B = (C - D)/2), (spin) sum_n 2 W_n |d^T M (X_n + Y_n)|^2 / (W_n^2 - z^2) (1e-8); the first
  beta is sqrt(d^T M D d) with d the written d0psi (1e-10); the non-Hermitian chain
  (pseudo_hermitian = .false.) gives the same chi (1e-6).
- files: h2o, ipol 4, 100 steps on 2 processes: the report lines, status 0, three coefficient
  files of 9 header records and 100 blocks of beta, gamma and three zeta, the first beta of each
  (its norm0) equal to the printed one, zeta zero on odd steps.
- restart: h2o, ipol 4, 80 steps, restart_step 7, on 2 processes. A stop file present at the
  start ends the run after step 1 with restart files, no file of polarizations 2 and 3 and
  status 0; restart runs (stopped again by a stop file touched while polarization 2 runs) end
  with coefficient files equal to those of an uninterrupted run (1e-10). A restart on 1
  process, or on 2 processes in 2 band groups, is refused (status 1). A restart with itermax 50
  on the files of 80 steps writes the first 50 steps, its last block those of step 50.
- layouts: h2o, ipol 4, 40 steps: -n 1, -n 4 and -n 4 -nb 2 write the same coefficients (1e-9).
- taskgroups: on 4 processes the coefficients of -nt 2 and -nt 4 equal those without task
  groups (1e-10 relative to the largest of each kind): h2o (4 bands; with -nt 4 two members of
  the group hold no pair), ipol 4, 40 steps; h6 (3 bands: the second member holds the last band
  alone), ipol 1, 40 steps; h2o in 2 band groups of 2 processes with -nt 2 against -nb 2 alone;
  h2o with the real-space dipole (d0psi_rs), ipol 1. The report says "Task groups is
  activated...".
- tiny: h2all (4 plane waves) on 3 processes, whose restart records are shorter than the sizes
  they carry: a soft stop and restart end with the chain of an uninterrupted run (1e-10); a
  restart on 2 processes is refused.
- damaged: h2o, a soft stop after step 1 on 2 processes, then restarts on copies with one file
  damaged: a NaN norm0 or zeta in the coefficient file is read as it stands (the restart runs,
  the NaN norm0 written back); a step count of 2e9 (no allocation by it) and a vector file cut to
  half its size (its read fails in davcio): status 1, the coefficient file unchanged; itermax
  2147483647 (more than one process holds) refused before any file is written; ecutfock NaN
  taken as read (the run writes its coefficients).
- breakdown: h2mini (a handful of plane waves), ipol 4: the chain of x exhausts its space and
  stops at the breakdown with the steps it completed; no file for the chains not run, and no
  report line of them; status 2; the written chain is the one of a run asking for exactly
  those steps.

Usage: check_echorec.py MPIEXEC ECHOREC ECHOPLOT TD_DENSE SAVES CASE
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

from coefficient_files import chain

mpiexec, echorec, echoplot, td_dense, saves, case = sys.argv[1:7]
failures = []


def check(name, deviation, tolerance):
    ok = bool(np.isfinite(deviation)) and deviation <= tolerance
    print(f"{'ok' if ok else 'FAIL'} {name}: {deviation:.3e} (tolerance {tolerance:.1e})")
    if not ok:
        failures.append(name)


def expect(name, condition):
    print(f"{'ok' if condition else 'FAIL'} {name}")
    if not condition:
        failures.append(name)


def prepare(work, save, tag=None):
    here = os.path.join(work, tag or save)
    os.makedirs(here)
    shutil.copytree(os.path.join(saves, save, "out"), os.path.join(here, "out"))
    return here


def write_input(here, name, save, control, inp=""):
    with open(os.path.join(here, name), "w") as f:
        f.write(f"&lr_input\n  prefix = '{save}', outdir = './out/', {inp}\n/\n")
        f.write(f"&lr_control\n  {control}\n/\n")


def run(here, np_, program, inp, out, extra=(), wait=True):
    cmd = [mpiexec, "-n", str(np_), program] + list(extra) + ["-i", inp]
    f = open(os.path.join(here, out), "w")
    p = subprocess.Popen(cmd, cwd=here, stdout=f, stderr=subprocess.STDOUT)
    if not wait:
        return p
    status = p.wait()
    f.close()
    return status


def report(here, out):
    return open(os.path.join(here, out)).read()



def echoplot_chi(here, save, steps, ipol=1, start=0.0, end=3.0, step=0.25, epsil=0.05):
    with open(os.path.join(here, "plot.in"), "w") as f:
        f.write(f"&lr_input\n  prefix = '{save}', outdir = './out/', ipol = {ipol},\n"
                f"  itermax0 = {steps}, itermax = {steps}, start = {start}, end = {end},\n"
                f"  increment = {step}, epsil = {epsil}\n/\n")
    status = run(here, 1, echoplot, "plot.in", "plot.out")
    if status != 0:
        sys.exit(f"echoplot: status {status}\n" + report(here, "plot.out")[-2000:])
    w, chi = [], []
    for line in open(os.path.join(here, save + ".plot_chi.dat")):
        t = line.split()
        if t and t[0] == "chi_1_1=":
            w.append(float(t[1]))
            chi.append(complex(float(t[2]), float(t[3])))
    return np.array(w), np.array(chi)


def dense_case(work):
    here = prepare(work, "h2tiny")
    write_input(here, "dense.in", "h2tiny", "")
    status = subprocess.run([mpiexec, "-n", "1", td_dense, "-i", "dense.in"], cwd=here,
                            capture_output=True, text=True)
    if status.returncode != 0:
        sys.exit("td_dense: " + status.stdout[-2000:])
    line = [l for l in status.stdout.splitlines() if l.startswith("DENSE")][0].split()
    dim, nocc = int(line[1]), int(line[2])
    load = lambda n: np.loadtxt(os.path.join(here, n), ndmin=2)
    D, C, M = load("D.txt"), load("C.txt"), np.diag(load("M.txt")[:, 0])
    BM = np.kron(np.eye(nocc), M)
    itermax = 2 * nocc * (dim - nocc)
    epsil, spin = 0.05, 2.0
    chis = {}
    for variant in ("true", "false"):
        write_input(here, "e.in", "h2tiny", f"itermax = {itermax}, ipol = 1, "
                    f"pseudo_hermitian = .{variant}.")
        status = run(here, 1, echorec, "e.in", f"e_{variant}.out")
        expect(f"echorec pseudo_hermitian {variant}: status 0", status == 0)
        steps, header, beta, gamma, zeta = chain(os.path.join(here, "out",
                                                               "h2tiny.beta_gamma_z.1"), 1)
        expect(f"pseudo_hermitian {variant}: {itermax} steps", steps == itermax)
        w, chis[variant] = echoplot_chi(here, "h2tiny", steps, epsil=epsil)
        if variant == "true":
            raw = np.fromfile(os.path.join(here, "out", "h2tiny.d0psi.11"), dtype=np.complex128)
            npw = (dim + 1) // 2
            v = raw.reshape(nocc, raw.size // nocc)
            d = np.concatenate([np.concatenate([[v[b, 0].real], np.column_stack(
                [v[b, 1:npw].real, v[b, 1:npw].imag]).ravel()]) for b in range(nocc)])
            check("beta(1) = sqrt(d M D d)", abs(header[0] - np.sqrt(d @ BM @ D @ d)) / header[0],
                  1e-10)
    n = D.shape[0]
    z = w + 1j * epsil
    resolvent = np.array([-2 * spin * d @ BM @ D @ np.linalg.solve(zz * zz * np.eye(n) - C @ D, d)
                          for zz in z])
    scale = np.abs(resolvent).max()
    check("chi of the chain = the dense resolvent", np.abs(chis["true"] - resolvent).max() / scale,
          1e-8)
    A, B = 0.5 * (C + D), 0.5 * (C - D)
    om, vec = np.linalg.eig(np.block([[A, B], [-B, -A]]))
    sos = np.zeros(len(z), dtype=complex)
    count = 0
    for k in range(2 * n):
        if om[k].real < 1e-6 or abs(om[k].imag) > 1e-8:
            continue
        X, Y = vec[:n, k], vec[n:, k]
        X, Y = X / np.sqrt((X.conj() @ BM @ X - Y.conj() @ BM @ Y).real), \
            Y / np.sqrt((X.conj() @ BM @ X - Y.conj() @ BM @ Y).real)
        sos += spin * 2 * om[k].real * abs(d @ BM @ (X + Y)) ** 2 / (om[k].real ** 2 - z * z)
        count += 1
    expect(f"{count} excitations, one per empty state", count == nocc * (dim - nocc))
    check("chi of the chain = the sum over excitations", np.abs(chis["true"] - sos).max() / scale,
          1e-8)
    check("non-Hermitian chain = pseudo-Hermitian chain",
          np.abs(chis["false"] - chis["true"]).max() / scale, 1e-6)


def files_case(work):
    here = prepare(work, "h2o")
    write_input(here, "h2o.in", "h2o", "itermax = 100, ipol = 4")
    status = run(here, 2, echorec, "h2o.in", "h2o.out")
    text = report(here, "h2o.out")
    expect("status 0", status == 0)
    for line in ("LANCZOS LINEAR-RESPONSE SPECTRUM CALCULATION",
                 "Number of Lanczos iterations =    100", "Lanczos iteration:", "beta (00000001)=",
                 "gamma(00000001)=", "z1= ", "End of Lanczos iterations", "General routines",
                 "Parallel routines", "JOB DONE."):
        expect(f"report holds '{line}'", line in text)
    printed = [float(x) for x in re.findall(r"beta \(00000001\)=\s*(\S+)", text)]
    expect("three chains started", len(printed) == 3)
    for p in (1, 2, 3):
        steps, header, beta, gamma, zeta = chain(os.path.join(here, "out", f"h2o.beta_gamma_z.{p}"),
                                                 3)
        expect(f"file {p}: 100 steps", steps == 100)
        check(f"file {p}: norm0 = the printed beta(1)", abs(header[0] - printed[p - 1]), 1e-6)
        check(f"file {p}: spin factor, alat, omega, electrons",
              np.abs(header[1:5] - [2.0, 10.0, 1000.0, 8.0]).max(), 1e-12)
        # Entry k holds zeta of step k, zero on odd steps; entry k < N holds beta(k + 1).
        expect(f"file {p}: zeta zero on odd steps", np.abs(zeta[:, 0::2]).max() == 0.0)
        expect(f"file {p}: zeta of its own direction not zero", abs(zeta[p - 1, 1]) > 1e-3)
        b = [float(m[1]) for m in re.findall(r"beta \((\d{8})\)=\s*(\S+)", text)]
        b = np.array(b).reshape(3, 100)[p - 1]
        check(f"file {p}: the betas of the report", np.abs(beta[:-1] - b[1:]).max(), 1e-6)


def all_chains(here, save, n=3):
    return [chain(os.path.join(here, "out", f"{save}.beta_gamma_z.{p}"), n) for p in (1, 2, 3)]


def chains_deviation(a, b):
    dev = 0.0
    for x, y in zip(a, b):
        if x[0] != y[0]:
            return np.inf
        for u, v in zip(x[1:], y[1:]):
            dev = max(dev, np.abs(np.asarray(u) - np.asarray(v)).max())
    return dev


def restart_case(work):
    control = "itermax = 80, ipol = 4"
    ref = prepare(work, "h2o", "reference")
    write_input(ref, "h2o.in", "h2o", control, "restart_step = 7")
    expect("uninterrupted run: status 0", run(ref, 2, echorec, "h2o.in", "h2o.out") == 0)
    reference = all_chains(ref, "h2o")

    here = prepare(work, "h2o", "stopped")
    write_input(here, "h2o.in", "h2o", control, "restart_step = 7")
    write_input(here, "again.in", "h2o", control, "restart_step = 7, restart = .true.")
    open(os.path.join(here, "h2o.EXIT"), "w").close()
    status = run(here, 2, echorec, "h2o.in", "first.out")
    text = report(here, "first.out")
    expect("soft stop: status 0", status == 0)
    expect("soft stop after step 1", "Lanczos iteration:      1   Pol:1" in text and
           "Lanczos iteration:      2" not in text)
    out = os.path.join(here, "out")
    expect("soft stop: restart files", os.path.exists(os.path.join(out, "h2o.restart_lanczos.11")))
    expect("soft stop: no coefficient file of polarizations 2 and 3",
           not os.path.exists(os.path.join(out, "h2o.beta_gamma_z.2")) and
           not os.path.exists(os.path.join(out, "h2o.beta_gamma_z.3")))
    expect("soft stop: the file of polarization 1 holds the one step done",
           chain(os.path.join(out, "h2o.beta_gamma_z.1"), 3)[0] == 1)

    # Refused layouts: one process, and two processes in two band groups.
    for tag, np_, extra in (("one process", 1, ()), ("two band groups", 2, ("-nb", "2"))):
        status = run(here, np_, echorec, "again.in", "refused.out", extra)
        expect(f"restart on {tag}: status 1", status == 1)
        expect(f"restart on {tag}: the layout is named",
               "was written by a run with another process count, band layout" in
               report(here, "refused.out"))

    # A restart stopped again while polarization 2 runs, then one that completes.
    p = run(here, 2, echorec, "again.in", "second.out", wait=False)
    deadline = time.time() + 120
    while p.poll() is None and time.time() < deadline:
        if "Pol:2" in report(here, "second.out"):
            open(os.path.join(here, "h2o.EXIT"), "w").close()
            break
        time.sleep(0.02)
    expect("second run: status 0", p.wait() == 0)
    text = report(here, "second.out")
    expect("second run restarts", "Restarting Lanczos loop" in text)
    expect("second run stopped before its end", "End of Lanczos iterations" not in text)
    expect("second run resumes at step 2", "Lanczos iteration:      2   Pol:1" in text and
           "Lanczos iteration:      1   Pol:1" not in text)
    if os.path.exists(os.path.join(here, "h2o.EXIT")):
        os.remove(os.path.join(here, "h2o.EXIT"))
    status = run(here, 2, echorec, "again.in", "third.out")
    expect("third run: status 0", status == 0)
    check("restarted chains = uninterrupted chains",
          chains_deviation(all_chains(here, "h2o"), reference), 1e-10)

    # A restart asking for fewer steps than the files hold: the first 50 steps of the chains,
    # the last block holding beta(50), gamma(50) and zeta(50).
    short = os.path.join(work, "short")
    shutil.copytree(ref, short)
    write_input(short, "short.in", "h2o", "itermax = 50, ipol = 4", "restart = .true.")
    expect("shorter restart: status 0", run(short, 2, echorec, "short.in", "short.out") == 0)
    dev = 0.0
    for (n, h, b, g, z), (n0, h0, b0, g0, z0) in zip(all_chains(short, "h2o"), reference):
        if n != 50:
            dev = np.inf
            break
        dev = max(dev, np.abs(h - h0).max(), np.abs(b[:49] - b0[:49]).max(),
                  np.abs(g[:49] - g0[:49]).max(), abs(b[49] - b0[48]), abs(g[49] - g0[48]),
                  np.abs(z - z0[:, :50]).max())
    check("shorter restart = the first 50 steps", dev, 1e-12)


def tiny_case(work):
    # H2 on 4 plane waves over 3 processes: records shorter than the seven sizes of the restart
    # data, which then take two records.
    control = "itermax = 2, ipol = 1"
    ref = prepare(work, "h2all", "reference")
    write_input(ref, "e.in", "h2all", control)
    expect("tiny: uninterrupted run on 3 processes, status 0",
           run(ref, 3, echorec, "e.in", "e.out") == 0)
    here = prepare(work, "h2all", "stopped")
    write_input(here, "e.in", "h2all", control)
    write_input(here, "again.in", "h2all", control, "restart = .true.")
    open(os.path.join(here, "h2all.EXIT"), "w").close()
    expect("tiny: stopped after step 1, status 0", run(here, 3, echorec, "e.in", "first.out") == 0)
    status = run(here, 3, echorec, "again.in", "again.out")
    expect("tiny: restart, status 0", status == 0 and "Restarting Lanczos loop" in
           report(here, "again.out"))
    a = chain(os.path.join(ref, "out", "h2all.beta_gamma_z.1"), 1)
    b = chain(os.path.join(here, "out", "h2all.beta_gamma_z.1"), 1)
    check("tiny: restarted chain = uninterrupted chain", chains_deviation([a], [b]), 1e-10)
    status = run(here, 2, echorec, "again.in", "refused.out")
    expect("tiny: restart on 2 processes refused", status == 1 and
           "was written by a run with another process count" in report(here, "refused.out"))


def damaged_case(work):
    # A soft stop after step 1 leaves the coefficient file of polarization 1 and the vector
    # files; each copy below damages one of them, and the restart must say which, with status 1
    # and the files left as they were.
    control = "itermax = 20, ipol = 1"
    here = prepare(work, "h2o", "stopped")
    write_input(here, "h2o.in", "h2o", control)
    open(os.path.join(here, "h2o.EXIT"), "w").close()
    expect("damaged: soft stop, status 0", run(here, 2, echorec, "h2o.in", "first.out") == 0)
    if os.path.exists(os.path.join(here, "h2o.EXIT")):
        os.remove(os.path.join(here, "h2o.EXIT"))
    coef = os.path.join("out", "h2o.beta_gamma_z.1")
    lines = open(os.path.join(here, coef)).read().split("\n")

    def damage(tag, path, edit):
        copy = os.path.join(work, tag)
        shutil.copytree(here, copy)
        edit(os.path.join(copy, path))
        return copy

    def replace_line(k, text):
        def edit(p):
            changed = list(lines)
            changed[k] = text
            open(p, "w").write("\n".join(changed))
        return edit

    def truncate(p):
        with open(p, "r+b") as f:
            f.truncate(os.path.getsize(p) // 2)

    # Values that are no finite numbers are read as they stand: the restart goes on and the
    # chain's file keeps the NaN of norm0.
    for tag, edit in (("nan_norm0", replace_line(1, " NaN")),
                      ("nan_zeta", replace_line(len(lines) - 2, " (0.0,NaN)"))):
        copy = damage(tag, coef, edit)
        write_input(copy, "again.in", "h2o", control, "restart = .true.")
        status = run(copy, 2, echorec, "again.in", "again.out")
        text = report(copy, "again.out")
        expect(f"damaged {tag}: read as it stands, status 0",
               status == 0 and "Restarting Lanczos loop" in text)
    written = open(os.path.join(work, "nan_norm0", coef)).read().split("\n")
    expect("nan_norm0: the NaN norm0 written back", "nan" in written[1].lower())
    # A count above the steps the file holds, restarted with itermax 1: the step kept and the
    # block after it are read, nothing beyond; the chain is complete at once.
    copy = damage("beyond_itermax", coef, replace_line(0, " 5"))
    write_input(copy, "again.in", "h2o", "itermax = 1, ipol = 1", "restart = .true.")
    status = run(copy, 2, echorec, "again.in", "again.out")
    expect("beyond_itermax: only the blocks kept are read, status 0", status == 0)
    cases = [
        ("huge_count", coef, replace_line(0, " 2000000000"),
         ["A File is corrupted, file ended unexpectedly"]),
        # A vector file cut short fails in the read of its records.
        ("truncated", os.path.join("out", "h2o.restart_lanczos.11"), truncate,
         ["Error in routine davcio", "error while reading from file"]),
    ]
    for tag, path, edit, messages in cases:
        copy = damage(tag, path, edit)
        before = open(os.path.join(copy, coef), "rb").read()
        write_input(copy, "again.in", "h2o", control, "restart = .true.")
        status = run(copy, 2, echorec, "again.in", "again.out")
        text = report(copy, "again.out")
        expect(f"damaged {tag}: status 1", status == 1)
        for m in messages:
            expect(f"damaged {tag}: '{m}'", m in text)
        expect(f"damaged {tag}: the coefficient file is unchanged",
               open(os.path.join(copy, coef), "rb").read() == before)
    # Inputs: a count beyond what the run holds.
    for tag, ctl, message in (
            ("itermax", "itermax = 2147483647, ipol = 1",
             "itermax = 2147483647 Lanczos steps need"),):
        copy = prepare(work, "h2o", "input_" + tag)
        write_input(copy, "bad.in", "h2o", ctl)
        status = run(copy, 2, echorec, "bad.in", "bad.out")
        text = report(copy, "bad.out")
        expect(f"input {tag}: status 1 and '{message}'", status == 1 and message in text)
        expect(f"input {tag}: no coefficient file",
               not os.path.exists(os.path.join(copy, "out", "h2o.beta_gamma_z.1")))
    # An ecutfock that is no number is taken as read: it reaches no grid, the run writes its
    # coefficients.
    copy = prepare(work, "h2o", "input_ecutfock")
    write_input(copy, "nan.in", "h2o", "itermax = 20, ecutfock = NaN")
    status = run(copy, 2, echorec, "nan.in", "nan.out")
    expect("input ecutfock NaN: status 0 and the coefficient file", status == 0 and
           os.path.exists(os.path.join(copy, "out", "h2o.beta_gamma_z.1")))


def layouts_case(work):
    results = {}
    for tag, np_, extra in (("n1", 1, ()), ("n4", 4, ()), ("n4nb2", 4, ("-nb", "2"))):
        here = prepare(work, "h2o", tag)
        write_input(here, "h2o.in", "h2o", "itermax = 40, ipol = 4")
        expect(f"{tag}: status 0", run(here, np_, echorec, "h2o.in", "h2o.out", extra) == 0)
        results[tag] = all_chains(here, "h2o")
    for tag in ("n4", "n4nb2"):
        check(f"{tag} = n1", chains_deviation(results[tag], results["n1"]), 1e-9)


def chains_relative(a, b):
    dev = 0.0
    for x, y in zip(a, b):
        if x[0] != y[0]:
            return np.inf
        for u, v in zip(x[1:], y[1:]):
            u, v = np.asarray(u), np.asarray(v)
            dev = max(dev, np.abs(u - v).max() / max(np.abs(v).max(), 1e-300))
    return dev


def taskgroups_case(work):
    for save, ipol, control, runs in (
            ("h2o", 4, "", (("plain", ()), ("nt2", ("-nt", "2")), ("nt4", ("-nt", "4")))),
            ("h6", 1, "", (("plain", ()), ("nt2", ("-nt", "2")))),
            ("h2o", 4, "", (("nb2", ("-nb", "2")), ("nb2nt2", ("-nb", "2", "-nt", "2")))),
            ("h2o", 1, ", d0psi_rs = .true.", (("rs", ()), ("rsnt2", ("-nt", "2"))))):
        results = {}
        for tag, extra in runs:
            here = prepare(work, save, f"{save}_{tag}")
            write_input(here, "e.in", save, f"itermax = 40, ipol = {ipol}{control}")
            status = run(here, 4, echorec, "e.in", "e.out", extra)
            expect(f"{save} {tag}: status 0", status == 0)
            if "-nt" in extra:
                expect(f"{save} {tag}: task groups reported",
                       "Task groups is activated..." in report(here, "e.out"))
            pols = (1, 2, 3) if ipol == 4 else (1,)
            results[tag] = [chain(os.path.join(here, "out", f"{save}.beta_gamma_z.{p}"), len(pols))
                            for p in pols]
        base = runs[0][0]
        for tag, _ in runs[1:]:
            check(f"{save} {tag} = {base} (relative)",
                  chains_relative(results[tag], results[base]), 1e-10)


def breakdown_case(work):
    here = prepare(work, "h2mini")
    write_input(here, "e.in", "h2mini", "itermax = 40, ipol = 4")
    status = run(here, 1, echorec, "e.in", "e.out")
    text = report(here, "e.out")
    expect("breakdown: status 2", status == 2)
    expect("breakdown: said", "Left and right Lanczos vectors are orthogonal" in text)
    out = os.path.join(here, "out")
    expect("breakdown: no file for the chains not run",
           not os.path.exists(os.path.join(out, "h2mini.beta_gamma_z.2")) and
           not os.path.exists(os.path.join(out, "h2mini.beta_gamma_z.3")))
    steps, header, beta, gamma, zeta = chain(os.path.join(out, "h2mini.beta_gamma_z.1"), 3)
    last = int(re.findall(r"Lanczos iteration:\s+(\d+)", text)[-1])
    expect(f"breakdown: the chain keeps its {steps} completed steps", 0 < steps == last - 1)
    expect("breakdown: no report line of the chains", "The chain of polarization" not in text)
    check("breakdown: finite coefficients", 0.0 if np.all(np.isfinite(beta)) and
          np.all(np.isfinite(gamma)) and np.all(np.isfinite(zeta)) else np.inf, 0.0)
    again = prepare(work, "h2mini", "exact")
    write_input(again, "e.in", "h2mini", f"itermax = {steps}, ipol = 1")
    expect("exact length: status 0", run(again, 1, echorec, "e.in", "e.out") == 0)
    s2, h2, b2, g2, z2 = chain(os.path.join(again, "out", "h2mini.beta_gamma_z.1"), 1)
    check("breakdown chain = the chain of its own length",
          max(np.abs(b2 - beta).max(), np.abs(g2 - gamma).max(),
              np.abs(z2[0] - zeta[0]).max()), 1e-12)


work = tempfile.mkdtemp(prefix="echorec.")
try:
    {"dense": dense_case, "files": files_case, "restart": restart_case,
     "layouts": layouts_case, "taskgroups": taskgroups_case, "breakdown": breakdown_case, "tiny": tiny_case,
     "damaged": damaged_case}[case](work)
finally:
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print("work left in", work)
if failures:
    sys.exit(f"{len(failures)} failed: " + "; ".join(failures))
print(f"echorec {case}: all checks passed")

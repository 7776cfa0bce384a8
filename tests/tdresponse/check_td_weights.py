#!/usr/bin/env python3
"""The response weights of the charge-response analysis (read_wt_beta_gamma_z, lr_calc_w_t)
through td_probe (mode weights, no ground state) on coefficient files written here, judged by
numpy's dense solves.

Cases:
- solve: a table of chains (12 steps, 2 zeta directions; itermax_int = itermax and
  itermax + 6, whose tail decouples to exact zeros) at several frequencies: w equals numpy's
  solution of the tridiagonal system (omega + i epsil on the diagonal, -beta below, -gamma
  above, unit right-hand side) 1e-12; chi(p, j) = norm0 sum_k conj(zeta_jk) w_k 1e-12 and
  printed as "Chi_p_j="; the resonance decision is numpy's mean |Im w / Re w| > 0.1 (zero
  weights counting nothing, never NaN), with both decisions in the table, and the summed
  density of the mode chosen.
- extrapolate: 200 steps of beta = 1 + 0.1 (-1)^(k+1) (with a jump of 5 at step 160) extended
  to 400: the same w as numpy's solve of the 400-step chain continued by the same sequence
  1e-10, and the printed average 1 and amplitude 0.1.
- scan: sum_rule -2 on a 12-step chain: w equals numpy's sum over the frequencies
  0.01, 0.02, ... (single-precision step, up to the first one not below 100) of the resonant
  solutions divided by the frequency 1e-9; the last frequency is reported.
- refusals: no file "Stage 1 Lanczos coefficents not found " (status 1); fewer steps than
  itermax "Lanczos iteration mismatch"; no integer in line 1 "File is corrupted, itermax not
  found"; a file ending within a block "File is corrupted, no data"; sum_rule 3 refused.

Usage: check_td_weights.py MPIEXEC PROBE CASE
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np

mpiexec, probe, case = sys.argv[1:4]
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


def write_chain(path, beta, gamma, zeta, norm0, steps=None, cut=None):
    lines = [f" {len(beta) if steps is None else steps}", f"  {norm0!r}"]
    lines += ["  2.0", "  10.0", "  1000.0", "  8.0", "  0.0", "  0.0", "  0.0"]
    for k in range(len(beta)):
        lines += [f"  {beta[k]!r}", f"  {gamma[k]!r}"]
        lines += [f"  ({z.real!r},{z.imag!r})" for z in zeta[:, k]]
    if cut is not None:
        lines = lines[:cut]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def run(work, tag, env):
    e = dict(os.environ)
    e.update({k: str(v) for k, v in env.items()})
    e["TD_COEF"] = os.path.join(work, tag + ".beta_gamma_z.")
    p = subprocess.run([mpiexec, "-n", "1", probe, "weights"], cwd=work, env=e,
                       capture_output=True, text=True, timeout=120)
    text = p.stdout + p.stderr
    w = np.array([complex(float(l.split()[2]), float(l.split()[3]))
                  for l in text.splitlines() if l.startswith("W ")])
    chi = np.array([complex(float(l.split()[2]), float(l.split()[3]))
                    for l in text.splitlines() if l.startswith("CHI ")])
    vals = {l.split()[1]: float(l.split()[2]) for l in text.splitlines()
            if l.startswith("VALUE ")}
    return p.returncode, text, w, chi, vals


def solve(beta, gamma, n, omega, epsil):
    m = np.zeros((n, n), complex)
    m[np.arange(n), np.arange(n)] = omega + 1j * epsil
    for k in range(min(len(beta), n - 1)):
        m[k + 1, k] = -beta[k]
        m[k, k + 1] = -gamma[k]
    rhs = np.zeros(n, complex)
    rhs[0] = 1.0
    return np.linalg.solve(m, rhs)


def measure(w):
    nz = w[w != 0]
    return np.sum(np.abs(nz.imag / nz.real)) / len(w)


def chain(rng, steps, npol):
    beta = 0.3 + rng.random(steps)
    gamma = beta * (1.0 + 0.05 * rng.standard_normal(steps))
    zeta = rng.standard_normal((npol, steps)) + 1j * rng.standard_normal((npol, steps))
    return beta, gamma, zeta


def solve_case(work):
    rng = np.random.default_rng(7)
    beta, gamma, zeta = chain(rng, 12, 2)
    write_chain(os.path.join(work, "c.beta_gamma_z.2"), beta, gamma, zeta, 1.7)
    decisions = set()
    for extra in (0, 6):
        for omega, epsil in ((0.05, 0.3), (0.8, 0.01), (1.3, 0.02), (3.5, 0.05)):
            n = 12 + extra
            status, text, w, chi, vals = run(work, "c", {
                "TD_ITERMAX": 12, "TD_ITERMAX_INT": n, "TD_OMEG": omega, "TD_EPSIL": epsil,
                "TD_NPOL": 2, "TD_POL": 2, "TD_PROJECT": 1})
            tag = f"n {n}, omega {omega}"
            expect(f"{tag}: status 0 and the report lines", status == 0 and
                   "Calculating response coefficients" in text and
                   "Reading Pre-calculated lanczos coefficents from " in text and
                   "steps succesfully read for polarization index   2" in text)
            want = solve(beta, gamma, n, omega, epsil)
            if len(w) != n:
                expect(f"{tag}: {n} weights", False)
                continue
            check(f"{tag}: w", np.abs(w - want).max() / np.abs(want).max(), 1e-12)
            if extra:
                expect(f"{tag}: the decoupled tail is exactly zero", np.all(w[13:] == 0))
            cw = 1.7 * np.array([np.sum(np.conj(zeta[j]) * want[:12]) for j in range(2)])
            check(f"{tag}: chi", np.abs(chi - cw).max() / np.abs(cw).max(), 1e-12)
            expect(f"{tag}: Chi_2_1= printed", "Chi_2_1=" in text and "Chi_2_2=" in text)
            resonant = measure(want) > 0.10000000149011612
            decisions.add(resonant)
            expect(f"{tag}: resonance decision {resonant}", vals.get("resonance") == resonant)
            expect(f"{tag}: the summed density of the mode",
                   vals.get("complex_density") == resonant and vals.get("real_density") == (not resonant))
            expect(f"{tag}: no NaN", re.search(r"\bnan\b", text, re.IGNORECASE) is None)
    expect("both resonance decisions in the table", decisions == {True, False})


def extrapolate_case(work):
    k = np.arange(1, 401)
    seq = 1.0 + 0.1 * np.where(k % 2 == 1, 1.0, -1.0)
    beta = seq[:200].copy()
    beta[159] += 5.0  # step 160 jumps: it and step 161 are left out of the averages
    zeta = np.ones((1, 200), complex)
    write_chain(os.path.join(work, "e.beta_gamma_z.1"), beta, beta, zeta, 1.0)
    status, text, w, _, _ = run(work, "e", {"TD_ITERMAX": 200, "TD_ITERMAX_INT": 400,
                                            "TD_OMEG": 1.1, "TD_EPSIL": 0.05})
    expect("extrapolate: status 0", status == 0)
    # The tail from step 200 on continues the sequence; entry 200 is overwritten by it.
    full = np.concatenate([beta[:199], seq[199:]])
    want = solve(full, full, 400, 1.1, 0.05)
    check("extrapolate: w = the continued chain", np.abs(w - want).max() / np.abs(want).max()
          if len(w) == 400 else np.inf, 1e-10)
    avg = [l for l in text.splitlines() if "extrapolation average:" in l]
    amp = [l for l in text.splitlines() if "oscillation amplitude:" in l]
    check("extrapolate: average 1", abs(float(avg[0].split()[-1]) - 1.0) if avg else np.inf, 1e-5)
    check("extrapolate: amplitude 0.1", abs(float(amp[0].split()[-1]) - 0.1) if amp else np.inf,
          1e-6)


def scan_case(work):
    rng = np.random.default_rng(3)
    beta, gamma, zeta = chain(rng, 12, 1)
    write_chain(os.path.join(work, "s.beta_gamma_z.1"), beta, gamma, zeta, 1.0)
    status, text, w, _, vals = run(work, "s", {"TD_ITERMAX": 12, "TD_SUM_RULE": -2,
                                               "TD_EPSIL": 0.05})
    expect("scan: status 0 and 'S - 2 will be attempted'",
           status == 0 and "S - 2 will be attempted" in text)
    step = float(np.float32(0.01))
    omega, total, count = 0.0, np.zeros(12, complex), 0
    while omega < 100.0:
        omega += step
        x = solve(beta, gamma, 12, omega, 0.05)
        if measure(x) > 0.10000000149011612:
            total += x / omega
            count += 1
    expect("scan: some frequencies resonate", 0 < count)
    check("scan: w", np.abs(w - total).max() / np.abs(total).max() if len(w) == 12 else np.inf,
          1e-9)
    check("scan: the last frequency", abs(vals.get("omeg", 0.0) - omega), 1e-9)
    expect("scan: the complex density", vals.get("complex_density") == 1)


def refusals_case(work):
    rng = np.random.default_rng(5)
    beta, gamma, zeta = chain(rng, 8, 1)
    write_chain(os.path.join(work, "short.beta_gamma_z.1"), beta, gamma, zeta, 1.0)
    write_chain(os.path.join(work, "bad.beta_gamma_z.1"), beta, gamma, zeta, 1.0)
    with open(os.path.join(work, "bad.beta_gamma_z.1"), "r+") as f:
        rest = f.read().split("\n", 1)[1]
        f.seek(0)
        f.write(" eight\n" + rest)
        f.truncate()
    write_chain(os.path.join(work, "cut.beta_gamma_z.1"), beta, gamma, zeta, 1.0, cut=9 + 3 * 5 + 1)
    table = [("none", {"TD_ITERMAX": 8}, "Stage 1 Lanczos coefficents not found "),
             ("short", {"TD_ITERMAX": 10}, "Lanczos iteration mismatch"),
             ("bad", {"TD_ITERMAX": 8}, "File is corrupted, itermax not found"),
             ("cut", {"TD_ITERMAX": 8}, "File is corrupted, no data"),
             ("short", {"TD_ITERMAX": 8, "TD_SUM_RULE": 3}, "sum_rule must be -99")]
    for tag, env, message in table:
        status, text, _, _, _ = run(work, tag, env)
        expect(f"{tag}: status 1 and '{message}'", status == 1 and message.strip() in text)


work = tempfile.mkdtemp(prefix="td_weights.")
try:
    {"solve": solve_case, "extrapolate": extrapolate_case, "scan": scan_case,
     "refusals": refusals_case}[case](work)
finally:
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print("work left in", work)
if failures:
    sys.exit(f"{len(failures)} failed: " + "; ".join(failures))
print(f"td_weights {case}: all checks passed")

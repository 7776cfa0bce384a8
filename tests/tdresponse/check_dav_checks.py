#!/usr/bin/env python3
"""The Davidson checks that echoeig does not call (check_hermitian, check_revc0,
check_overlap_basis, check_overlap), through dav_probe on the saves of make_saves.sh.

Cases:
- basis: h2tiny on one process, the pair start of 3 vectors. check_hermitian rebuilds M_C,
  which equals B^T W C B of td_dense's dense C, the basis B written by the probe and the weights
  W of the product (band weights over the spin degeneracy times the Gamma metric) (1e-8 of the largest); its lines list
  every pair i < j with |C(j,i) - C(i,j)| and the two elements of that M_C, and its maximum is
  the largest of them, below 1e-8 of the largest element (C is symmetric). check_overlap_basis
  of C b_1 is numpy's sum_i M_C(i,1)^2 (1e-8 relative); check_overlap of C b_1 is 0 (C maps
  into the empty states, 1e-10), of the occupied orbitals the sum of the band weights
  (orthonormal orbitals: the electrons over the spin degeneracy, 1e-9), whose overlap with the basis is 0 (1e-10). On 3 processes the
  same printed values (1e-9 of the largest).
- orbitals: check_revc0 on h6 (three occupied bands: one pair and an odd band) prints 1 for
  every band (the orbitals' norms by Parseval, 1e-9), on 1 and 3 processes; check_overlap of the
  occupied orbitals is the sum of the band weights on h6 and on us (ultrasoft: the product
  carries S, under which the orbitals are orthonormal; 1e-8).

Usage: check_dav_checks.py MPIEXEC DAV_PROBE TD_DENSE SAVES CASE
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np

mpiexec, probe, td_dense, saves, case = sys.argv[1:6]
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


def prepare(work, save, tag):
    here = os.path.join(work, tag)
    os.makedirs(here)
    shutil.copytree(os.path.join(saves, save, "out"), os.path.join(here, "out"))
    return here


def run(here, save, mode, np_):
    with open(os.path.join(here, "d.in"), "w") as f:
        f.write(f"&lr_input\n  prefix = '{save}', outdir = './out/'\n/\n"
                "&lr_dav\n  num_eign = 1, num_init = 3, num_basis_max = 24\n/\n")
    p = subprocess.run([mpiexec, "-n", str(np_), probe, mode, "-i", "d.in"], cwd=here,
                       capture_output=True, text=True, timeout=240)
    text = p.stdout + p.stderr
    expect(f"{save} {mode} -n {np_}: status 0", p.returncode == 0 and "DONE" in text)
    if p.returncode != 0:
        print(text[-3000:])
    return text


def block(text, name):
    m = re.search(rf"^\s*BEGIN {name}\s*$(.*?)^\s*END {name}\s*$", text, re.S | re.M)
    return m.group(1).strip().splitlines() if m else []


def numbers(s):
    return [float(v) for v in re.findall(r"[-+]?\d*\.?\d+(?:[EeDd][-+]?\d+)?", s)]


def weights(text):
    return np.array([numbers(l)[1] for l in text.splitlines() if l.split()[:1] == ["WG"]])


def overlaps(lines):
    basis = [numbers(l.split(":")[1])[0] for l in lines if "with the basis space" in l]
    occupied = [numbers(l.split(":")[1])[0] for l in lines if "with the occupied space" in l]
    return (basis[0] if basis else np.nan), (occupied[0] if occupied else np.nan)


def basis_case(work):
    dense = prepare(work, "h2tiny", "dense")
    with open(os.path.join(dense, "dense.in"), "w") as f:
        f.write("&lr_input\n  prefix = 'h2tiny', outdir = './out/'\n/\n&lr_control\n/\n")
    p = subprocess.run([mpiexec, "-n", "1", td_dense, "-i", "dense.in"], cwd=dense,
                       capture_output=True, text=True, timeout=240)
    if p.returncode != 0:
        sys.exit("td_dense: " + p.stdout[-2000:])
    C = np.loadtxt(os.path.join(dense, "C.txt"), ndmin=2)
    metric = np.loadtxt(os.path.join(dense, "M.txt"), ndmin=2)[:, 0]

    runs = {}
    for np_ in (1, 3):
        here = prepare(work, "h2tiny", f"n{np_}")
        text = run(here, "h2tiny", "basis", np_)
        if "DONE" not in text:
            continue
        n = int(numbers([l for l in text.splitlines() if "NUM_BASIS" in l][0])[0])
        mc = np.zeros((n, n))
        for l in text.splitlines():
            if l.split()[:1] == ["MC"]:
                i, j, re_, _ = numbers(l)
                mc[int(i) - 1, int(j) - 1] = re_
        herm = block(text, "hermitian")
        pairs = [numbers(l) for l in herm if "(" in l and "C(i,j)" not in l]
        largest = [numbers(l.split("=", 1)[1])[0] for l in herm if "Max|C(i,j)-C(j,i)|=" in l]
        runs[np_] = dict(mc=mc, largest=largest, cb1=overlaps(block(text, "cb1")),
                         occ=overlaps(block(text, "occupied")), wg=weights(text))
        scale = np.abs(mc).max()
        expect(f"-n {np_}: a basis of 3 vectors", n == 3)
        expect(f"-n {np_}: one line per pair i < j, then the maximum and its elements",
               len(pairs) == n * (n - 1) // 2 and len(largest) == 1 and
               any(l.strip().startswith("i,j=") for l in herm) and
               any("C(i,j);C(j,i)" in l for l in herm))
        want = [abs(mc[j, i] - mc[i, j]) for i in range(n) for j in range(i + 1, n)]
        got = [p[0] for p in pairs]
        elements = [(mc[j, i], mc[i, j]) for i in range(n) for j in range(i + 1, n)]
        check(f"-n {np_}: the pair lines: |C(j,i) - C(i,j)| and the two elements of M_C",
              max([abs(a - b) for a, b in zip(got, want)] +
                  [abs(p[1] - e[0]) + abs(p[3] - e[1]) for p, e in zip(pairs, elements)])
              / scale if len(got) == len(want) else np.inf, 1e-12)
        if largest:
            check(f"-n {np_}: the maximum is the largest pair difference",
                  abs(largest[0] - max(want)) / scale, 1e-12)
            check(f"-n {np_}: M_C symmetric (C is)", largest[0] / scale, 1e-8)
        b_occ, o_occ = runs[np_]["occ"]
        _, o_cb1 = runs[np_]["cb1"]
        check(f"-n {np_}: <C b_1|occupied space> = 0", abs(o_cb1) / np.sqrt(scale), 1e-10)
        check(f"-n {np_}: <psi|occupied space> = the sum of the band weights",
              abs(o_occ - runs[np_]["wg"].sum()), 1e-9)
        check(f"-n {np_}: the occupied orbitals' overlap with the basis = 0", abs(b_occ), 1e-10)
        if np_ == 1:
            B = np.loadtxt(os.path.join(here, "B.txt"), ndmin=2)
            wg = runs[1]["wg"]
            W = np.concatenate([w * metric for w in wg])
            truth = B.T @ (W[:, None] * (C @ B))
            check("M_C = B^T W C B of the dense C", np.abs(mc - truth).max() / np.abs(truth).max(),
                  1e-8)
            b_cb1, _ = runs[1]["cb1"]
            want_b = float((truth[:, 0] ** 2).sum())
            check("overlap of C b_1 with the basis = sum_i M_C(i,1)^2", abs(b_cb1 - want_b) / want_b,
                  1e-8)
    if 1 in runs and 3 in runs:
        a, b = runs[1], runs[3]
        scale = np.abs(a["mc"]).max()
        check("-n 3 = -n 1: M_C and the overlaps",
              max(np.abs(a["mc"] - b["mc"]).max() / scale,
                  abs(a["cb1"][0] - b["cb1"][0]) / abs(a["cb1"][0])), 1e-9)


def orbitals_case(work):
    for save, np_ in (("h6", 1), ("h6", 3), ("us", 1)):
        here = prepare(work, save, f"{save}_n{np_}")
        text = run(here, save, "orbitals", np_)
        if "DONE" not in text:
            continue
        wg = weights(text)
        _, occ = overlaps(block(text, "occupied"))
        check(f"{save} -n {np_}: <psi|S|occupied space> = the sum of the band weights",
              abs(occ - wg.sum()) / wg.sum(), 1e-8)
        if save == "h6":
            norms = [numbers(l)[0] for l in block(text, "revc0")]
            expect(f"h6 -n {np_}: one norm per occupied band", len(norms) == len(wg) == 3)
            check(f"h6 -n {np_}: each stored real-space orbital has norm 1",
                  max(abs(v - 1.0) for v in norms) if norms else np.inf, 1e-9)


work = tempfile.mkdtemp(prefix="dav_checks.")
try:
    {"basis": basis_case, "orbitals": orbitals_case}[case](work)
finally:
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print("work left in", work)
if failures:
    sys.exit(f"{len(failures)} failed: " + "; ".join(failures))
print(f"dav_checks {case}: all checks passed")

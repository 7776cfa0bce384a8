#!/usr/bin/env python3
"""The plane sums of the response density (charge_response 2) on the h2o save of make_saves.sh.

Cases:
- probe: td_probe (mode planes) with charge_response 2 sets up the grid coordinates in the
  input reader and calls lr_calc_dens on the model response x_v = psi_v at iterations 0, 1, 2.
  Iteration 0 writes no plane sums; iterations 1 and 2 append one block each to
  prefix.density_x, _y and _z (nr1, nr2, nr3 lines a block). Each block equals numpy's sums of
  the density gathered by the FFT layer over the planes of each axis (1e-10 of the largest);
  each axis integrates to 2 nelec (the model's charge, 1e-8 relative). The same files on -n 1,
  -n 3 and -n 4 -nb 2 (1e-10 of the largest).
- echorec: a 4-step chain with charge_response 2 runs to its end (status 0), reports "Dumping
  plane sums of densities for iteration", and its plane sums come in whole blocks of the three
  axes, each block of a response density in the empty states integrating to zero (1e-10 of the
  largest block's sum of moduli); the molecule being symmetric under x -> -x, the response to
  the x dipole is odd and its y and z plane sums vanish (1e-8 of the largest x plane sum).

Usage: check_td_planes.py MPIEXEC PROBE ECHOREC SAVES CASE
"""
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

mpiexec, probe, echorec, saves, case = sys.argv[1:6]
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


def prepare(work, tag, control):
    here = os.path.join(work, tag)
    os.makedirs(here)
    shutil.copytree(os.path.join(saves, "h2o", "out"), os.path.join(here, "out"))
    with open(os.path.join(here, "p.in"), "w") as f:
        f.write("&lr_input\n  prefix = 'h2o', outdir = './out/'\n/\n"
                f"&lr_control\n  {control}\n/\n")
    return here


def run(here, program, args, np_, extra=()):
    with open(os.path.join(here, "report"), "w") as out:
        status = subprocess.run([mpiexec, "-n", str(np_), program, *args, "-i", "p.in", *extra],
                                cwd=here, stdout=out, stderr=subprocess.STDOUT,
                                timeout=240).returncode
    return status, open(os.path.join(here, "report")).read()


def values(report):
    return {l.split()[1]: float(l.split()[2]) for l in report.splitlines()
            if l.startswith("VALUE ")}


def sums(here, axis):
    path = os.path.join(here, "out", f"h2o.density_{axis}")
    return np.loadtxt(path) if os.path.exists(path) else np.array([])


def probe_case(work):
    runs = {}
    for tag, np_, extra in (("n1", 1, ()), ("n3", 3, ()), ("nb2", 4, ("-nb", "2"))):
        here = prepare(work, tag, "charge_response = 2")
        status, report = run(here, probe, ["planes"], np_, extra)
        expect(f"{tag}: status 0", status == 0 and "DONE" in report)
        if status != 0:
            print(report[-3000:])
            continue
        v = values(report)
        expect(f"{tag}: the grid coordinates set up by the input reader", v.get("boxes") == 1)
        expect(f"{tag}: iteration 0 writes no plane sums", v.get("files_after_iteration_0") == 0)
        expect(f"{tag}: 'Dumping plane sums of densities for iteration    1' and '   2'",
               "Dumping plane sums of densities for iteration    1" in report and
               "Dumping plane sums of densities for iteration    2" in report)
        n1, n2, n3 = int(v["nr1"]), int(v["nr2"]), int(v["nr3"])
        n1x, n2x = int(v["nr1x"]), int(v["nr2x"])
        rho = np.loadtxt(os.path.join(here, "RHO.txt")).reshape(n3, n2x, n1x).transpose(2, 1, 0)
        # The padding of the leading dimensions (none when nr = nrx) counts in the first plane.
        inner = rho[:n1, :n2, :]
        pad = rho.sum() - inner.sum()
        want = {"x": inner.sum(axis=(1, 2)), "y": inner.sum(axis=(0, 2)),
                "z": inner.sum(axis=(0, 1))}
        for a in want:
            want[a][0] += pad
        scale = max(np.abs(w).max() for w in want.values())
        got = {}
        for axis, n in (("x", n1), ("y", n2), ("z", n3)):
            s = sums(here, axis)
            got[axis] = s
            expect(f"{tag} {axis}: two blocks of {n} lines", s.shape == (2 * n,))
            if s.shape != (2 * n,):
                continue
            for b in (0, 1):
                check(f"{tag} {axis} block {b + 1}: numpy's plane sums of the gathered density",
                      np.abs(s[b * n:(b + 1) * n] - want[axis]).max() / scale, 1e-10)
            charge = s[n:].sum() * v["omega"] / (n1 * n2 * n3)
            check(f"{tag} {axis}: the model density integrates to 2 nelec",
                  abs(charge / (2 * v["nelec"]) - 1.0), 1e-8)
        runs[tag] = (got, scale)
    if "n1" in runs:
        ref, scale = runs["n1"]
        for tag in ("n3", "nb2"):
            if tag not in runs:
                continue
            dev = max(np.abs(runs[tag][0][a] - ref[a]).max()
                      if runs[tag][0][a].shape == ref[a].shape else np.inf for a in ref)
            check(f"{tag}: the plane sums of one process", dev / scale, 1e-10)


def echorec_case(work):
    here = prepare(work, "chain", "itermax = 4, ipol = 1, charge_response = 2")
    status, report = run(here, echorec, [], 2)
    expect("echorec charge_response 2: status 0", status == 0)
    if status != 0:
        print(report[-3000:])
        return
    expect("echorec: the plane sums announced",
           "Dumping plane sums of densities for iteration" in report)
    nr = {}
    for axis in ("x", "y", "z"):
        nr[axis] = sums(here, axis)
    blocks = report.count("Dumping plane sums of densities for iteration")
    expect("echorec: at least one block", blocks >= 1)
    # h2o's cubic cell: nr1 = nr2 = nr3.
    n = len(nr["x"]) // max(blocks, 1)
    expect("echorec: whole blocks of the three axes",
           n > 0 and all(len(nr[a]) == blocks * n for a in nr))
    if n == 0:
        return
    # Relative to the largest block: the y and z sums of the x response are themselves zero.
    scale = max(np.abs(nr[a][b * n:(b + 1) * n]).sum() for a in nr for b in range(blocks))
    dev = max(abs(nr[a][b * n:(b + 1) * n].sum()) for a in nr for b in range(blocks))
    check("echorec: every block integrates to zero", dev / scale, 1e-10)
    # The molecule is symmetric under x -> -x and the x dipole's response density odd: every
    # plane of constant y or z sums to zero, the planes of constant x do not.
    odd = max(np.abs(nr[a]).max() for a in ("y", "z"))
    check("echorec: the y and z plane sums of the x response vanish (mirror x -> -x)",
          odd / np.abs(nr["x"]).max(), 1e-8)


work = tempfile.mkdtemp(prefix="td_planes.")
try:
    {"probe": probe_case, "echorec": echorec_case}[case](work)
finally:
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print("work left in", work)
if failures:
    sys.exit(f"{len(failures)} failed: " + "; ".join(failures))
print(f"td_planes {case}: all checks passed")

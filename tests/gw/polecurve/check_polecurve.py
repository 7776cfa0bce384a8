#!/usr/bin/env python3
"""Whole runs of the refit tool polecurve.

usage: check_polecurve.py CASE MPIEXEC POLECURVE GWMODEL QUASIEL PREPDIR WORKDIR

- model:    "re_on_im"/"im_on_im" written from Sigma_c = A_i/(i w - B_i) (real A_i, B_i of each
            state) under labels permuted by "order.dat" with l_order, one pole fitted: the
            "GW-PERT" and "GW" columns against the closed-form linearised energy and the root of
            E = e_HF - mu + A/(E - B) (a quadratic), 1e-4 eV; the "GW-PERT energy" lines
            against the column; the output of 4 processes identical to that of 1; without
            l_order the same files give other energies (the labels matter);
- layouts: one table of runs over the gwmodel data: "bands.dat" in quasiel's layout (n_occ from
            ".wannier"); in the tool's own layout (n_occ on line 1, list-directed lines, no
            ".wannier"): the same tables; two-spin data (".wannier", "bands.dat" and fit files of
            two spins, spin 2 different): the tables of spin 1;
- empty:    i_min > i_max: both table headers, no state line, no state file read;
- refusals: a missing "bands.dat", a missing state file, grid_fit 0, n_occ + 1 > max_i (from
            ".wannier" and from the tool's layout), a band file of the tool's layout shorter than
            max_i, a label outside 0..99999: status 1 and a message naming the cause;
- ch4:      quasiel stages 1-7 on the prepared CH4 files, then polecurve on its files with the
            run's own fit options: the table of stage 7 to 1e-4 eV.
"""
import os
import shutil
import subprocess
import sys

import numpy as np

CASE, MPIEXEC, POLECURVE, GWMODEL, QUASIEL, PREP, WORK = sys.argv[1:8]
POLECURVE, GWMODEL, QUASIEL, PREP, WORK = (os.path.abspath(x) for x in
                                           (POLECURVE, GWMODEL, QUASIEL, PREP, WORK))
RYTOEV = 13.605691930242388
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def fresh(name):
    d = os.path.join(WORK, CASE, name)
    if os.path.isdir(d):
        shutil.rmtree(d)
    os.makedirs(d)
    return d


def run(prog, d, procs, nml, expect_ok=True):
    p = subprocess.run([MPIEXEC, "-n", str(procs), prog], input=nml, capture_output=True,
                       text=True, timeout=120, cwd=d)
    if expect_ok and p.returncode != 0:
        print(p.stdout[-3000:], p.stderr[-2000:])
        check(False, f"{os.path.basename(prog)} in {d} ended with status {p.returncode}")
    return p


def table(text):
    """({state: (lda, gw_pert, gw, hf)}, {state: im}) of the tables, in eV."""
    rows, ims = {}, {}
    for line in text.splitlines():
        if line.startswith("State:") and "GW-PERT" in line:
            rows[int(line[6:11])] = tuple(float(line[a:a + 10]) for a in (17, 38, 54, 74))
        elif line.startswith("State:") and "GW (Im)" in line:
            ims[int(line[6:11])] = float(line[21:31])
    return rows, ims


# The model: 6 states, 3 occupied (the gwmodel data), energies in Ry.
MAX_I, N_OCC = 6, 3
E_DFT = np.array([-1.10, -0.80, -0.55, 0.05, 0.30, 0.62])
E_HF = E_DFT + np.array([-0.06, -0.05, -0.04, 0.03, 0.04, 0.05])
A = np.array([0.020, 0.030, 0.025, 0.015, 0.022, 0.018])
B = np.array([-2.0, -2.4, -1.8, 2.2, 1.9, 2.6])
ORDER = [4, 1, 6, 2, 5, 3]
N_GRID_FIT, OMEGA_FIT = 40, 20.0


def model_nml(extra=""):
    return ("&inputquasiel\n ggwin%prefix='m', ggwin%outdir='./', ggwin%max_i=6,"
            " ggwin%i_min=1, ggwin%i_max=6,\n ggwin%n=40, ggwin%omega=20.0, ggwin%tau=10.0,"
            f" ggwin%grid_fit=1, ggwin%n_grid_fit={N_GRID_FIT}, ggwin%omega_fit={OMEGA_FIT},\n"
            " ggwin%n_fit=30, ggwin%offset_fit=1, ggwin%n_multipoles=1, ggwin%l_order=.true.,"
            f" {extra}\n/\n")


def write_bands(path, e_dft, e_hf, nspin=1):
    """quasiel's layout; spin 2 (when asked for) has other energies than spin 1."""
    with open(path, "w") as f:
        f.write(f"{len(e_dft):8d}\n{nspin:8d}\n")
        for s in range(nspin):
            for i, (d, h) in enumerate(zip(e_dft, e_hf)):
                d, h = d + 0.07 * s, h - 0.05 * s
                f.write(f"{i + 1:5d}{d * RYTOEV:10.5f}{0.0:10.5f}{0.0:10.5f}{h * RYTOEV:10.5f}\n")


def write_own_bands(path, e_dft, e_hf, n_occ):
    """The tool's own layout: n_occ, then list-directed lines with the digits of quasiel's."""
    with open(path, "w") as f:
        f.write(f"  {n_occ}\n")
        for i, (d, h) in enumerate(zip(e_dft, e_hf)):
            f.write(f"{i + 1}, {d * RYTOEV:.5f} 0.0 0.0   {h * RYTOEV:.5f}\n")


def write_model(d, nspin=1):
    """The gwmodel data, "bands.dat" and the fit files of nspin channels (spin 2: "re_on_im2",
    other poles)."""
    subprocess.run([MPIEXEC, "-n", "1", GWMODEL, "write", d, "m", str(nspin)], check=True,
                   capture_output=True)
    write_bands(os.path.join(d, "m-bands.dat"), E_DFT, E_HF, nspin)
    with open(os.path.join(d, "m-order.dat"), "w") as f:
        for i in range(MAX_I):
            f.write(f"{i + 1} {ORDER[i]} 0.0\n")
    w = np.arange(-N_GRID_FIT, N_GRID_FIT + 1) * OMEGA_FIT / N_GRID_FIT
    for spin in range(nspin):
        for i in range(MAX_I):
            s = (A[i] + 0.01 * spin) / (1j * w - B[i] * (1 + 0.3 * spin))
            for word, part in (("re", s.real), ("im", s.imag)):
                name = f"m-{word}_on_im{'2' if spin else ''}{ORDER[i]:05d}"
                with open(os.path.join(d, name), "w") as f:
                    for wj, v in zip(w, part):
                        f.write(f"{wj:14.8f}{0.0:14.8f}{v:14.8f}{0.0:14.8f}\n")


def closed_form():
    """GW-PERT and GW of each state in eV: the model's S(w) = A/(w - B) on the real axis."""
    mu = 0.5 * (E_DFT[N_OCC - 1] + E_DFT[N_OCC])
    pert, gw = [], []
    for i in range(MAX_I):
        w = E_DFT[i] - mu
        s, ds = A[i] / (w - B[i]), -A[i] / (w - B[i]) ** 2
        pert.append((w + (E_HF[i] - E_DFT[i] + s) / (1 - ds) + mu) * RYTOEV)
        # E = c + A/(E - B), c = e_HF - mu: E^2 - (c + B) E + c B - A = 0, the root near c.
        c = E_HF[i] - mu
        roots = np.roots([1.0, -(c + B[i]), c * B[i] - A[i]])
        e = roots[np.argmin(abs(roots - c))].real
        gw.append((e + mu) * RYTOEV)
    return pert, gw


def case_model():
    d1, d4 = fresh("one"), fresh("four")
    for d in (d1, d4):
        write_model(d)
    p1 = run(POLECURVE, d1, 1, model_nml())
    p4 = run(POLECURVE, d4, 4, model_nml())
    if p1.returncode or p4.returncode:
        return
    out = p1.stdout
    check("PROGRAM POLECURVE: Version 0.2" in out, "the version line")
    check("Program QUASIEL" in out and "POLECURVE v." not in out,
          "the run starts under the GW program's name")
    # The sharing of states is reported before the grids are built.
    words = [x.split()[:1] for x in out.splitlines()]
    share, grids = words.index(["min"]) if ["min"] in words else -1, \
        words.index(["DB1"]) if ["DB1"] in words else -1
    check(0 <= share < grids, "the sharing of the states comes before the grids")
    rows, ims = table(out)
    check(sorted(rows) == list(range(1, 7)) and sorted(ims) == list(range(1, 7)),
          "both tables have states 1..6")
    if sorted(rows) != list(range(1, 7)):
        return
    pert, gw = closed_form()
    dp = max(abs(rows[i + 1][1] - pert[i]) for i in range(MAX_I))
    dg = max(abs(rows[i + 1][2] - gw[i]) for i in range(MAX_I))
    dl = max(abs(rows[i + 1][0] - E_DFT[i] * RYTOEV) + abs(rows[i + 1][3] - E_HF[i] * RYTOEV)
             for i in range(MAX_I))
    print(f"     largest differences: GW-PERT {dp:.1e} eV, GW {dg:.1e} eV")
    check(dp < 1e-4, "GW-PERT column against the closed-form linearised energy (1e-4 eV)")
    check(dg < 1e-4, "GW column against the root of the quasi-particle equation (1e-4 eV)")
    check(dl < 2e-5, "LDA and HF-pert columns are the energies of bands.dat")
    check(max(abs(v) for v in ims.values()) < 1e-4, "real A and B: no imaginary part")
    lines = [float(x.split()[-1]) for x in out.splitlines() if x.split()[:2] == ["GW-PERT", "energy"]]
    check(len(lines) == 6 and max(abs(lines[i] - rows[i + 1][1]) for i in range(6)) < 1e-5,
          "the \"GW-PERT energy\" lines are the GW-PERT column")
    # The set-up reports its process layout and each process reports the fits of its own states;
    # every process evaluates every state, and from there on the output is the same.
    def results(text):
        return text[text.find(" value, zeta:"):]

    check(" value, zeta:" in p1.stdout and results(p4.stdout) == results(p1.stdout),
          "the energies, iterations and tables of 4 processes are those of 1")
    # Without l_order, state i reads the files of label i: the energies move.
    p = run(POLECURVE, d1, 1, model_nml("ggwin%l_order=.false."))
    r2, _ = table(p.stdout)
    check(p.returncode == 0 and sorted(r2) == list(range(1, 7)) and
          max(abs(r2[i][2] - rows[i][2]) for i in r2) > 1e-3,
          "without l_order the files of the state's own label are fitted")


def case_layouts():
    def tables(text):
        return text[text.find("QUASI-PARTICLES ENERGIES IN Ev:"):text.find("Stopping MPI")]

    def own_layout(d):
        write_own_bands(os.path.join(d, "m-bands.dat"), E_DFT, E_HF, N_OCC)
        os.remove(os.path.join(d, "m.wannier"))

    rows = [  # directory, what the row is, spin channels of the data, change to the data
        ("quasiel", "quasiel's layout", 1, lambda d: None),
        ("own", "the tool's own layout, no .wannier", 1, own_layout),
        ("spin2", "two spin channels", 2, lambda d: None),
    ]
    reference = None
    for where, name, nspin, change in rows:
        d = fresh(where)
        write_model(d, nspin)
        change(d)
        p = run(POLECURVE, d, 2, model_nml())
        if p.returncode:
            continue
        got = tables(p.stdout)
        if reference is None:
            reference = got
            r, _ = table(got)
            check(sorted(r) == list(range(1, 7)), f"{name}: the table has states 1..6")
        else:
            check(got == reference, f"{name}: the tables of quasiel's layout, spin channel 1")
            if got != reference:
                print(got, reference)


def case_empty():
    d = fresh("empty")
    write_model(d)
    for f in os.listdir(d):
        if "_on_im" in f:
            os.remove(os.path.join(d, f))
    p = run(POLECURVE, d, 2, model_nml("ggwin%i_min=4, ggwin%i_max=3"))
    out = [x.strip() for x in p.stdout.splitlines()]
    check(p.returncode == 0, "i_min > i_max ends with status 0 without any state file")
    check("QUASI-PARTICLES ENERGIES IN Ev:" in out and "IMAGINARY ENERGIES IN Ev:" in out and
          not any(x.startswith("State:") for x in out), "both headers, no state line")


def case_refusals():
    cases = []

    def expect(name, prepare, extra, words):
        d = fresh(name)
        write_model(d)
        prepare(d)
        p = run(POLECURVE, d, 2, model_nml(extra), expect_ok=False)
        text = p.stdout + p.stderr
        ok = p.returncode != 0 and all(w in text for w in words)
        if not ok:
            print(text[-2000:])
        check(ok, f"{name}: stops with a message naming {words}")

    def rm(f):
        return lambda d: os.remove(os.path.join(d, f))

    expect("no-bands", rm("m-bands.dat"), "", ["cannot open", "m-bands.dat"])
    expect("no-state", rm("m-im_on_im00006"), "", ["cannot open", "m-im_on_im00006"])
    expect("no-order", rm("m-order.dat"), "", ["cannot open", "m-order.dat"])
    expect("grid-fit-0", lambda d: None, "ggwin%grid_fit=0", ["grid_fit 0"])

    def three(d):
        write_bands(os.path.join(d, "m-bands.dat"), E_DFT[:3], E_HF[:3])

    expect("no-empty-state", three, "ggwin%max_i=3, ggwin%i_max=3",
           ["prepared data have 3", "n_occ + 1 <= max_i"])
    expect("own-no-empty-state",
           lambda d: write_own_bands(os.path.join(d, "m-bands.dat"), E_DFT, E_HF, MAX_I), "",
           ["m-bands.dat", "gives n_occ 6", "n_occ + 1 <= max_i"])
    expect("own-short",
           lambda d: write_own_bands(os.path.join(d, "m-bands.dat"), E_DFT[:5], E_HF[:5], N_OCC),
           "", ["m-bands.dat", "holds 5 lines", "max_i asks for 6"])

    def bad_label(d):
        with open(os.path.join(d, "m-order.dat"), "w") as f:
            f.write("".join(f"{i + 1} {100000 if i == 2 else i + 1} 0.0\n" for i in range(6)))

    expect("label", bad_label, "", ["m-order.dat", "label 100000", "0..99999"])


def case_ch4():
    d = fresh("ch4")
    for f in os.listdir(PREP):
        if f.startswith("ch4.") or f == "vww_quasiprep.dat":
            shutil.copy(os.path.join(PREP, f), d)
    nml = ("&inputquasiel\n ggwin%prefix='ch4', ggwin%outdir='./', ggwin%max_i=6,"
           " ggwin%i_min=1, ggwin%i_max=6,\n ggwin%n=40, ggwin%omega=20.0, ggwin%tau=10.0,"
           " ggwin%grid_fit=1, ggwin%n_grid_fit=40,\n ggwin%omega_fit=20.0, ggwin%n_fit=30,"
           " ggwin%offset_fit=2, ggwin%n_multipoles=2, ggwin%ending_point=7\n/\n")
    q = run(QUASIEL, d, 1, nml)
    if q.returncode:
        return
    p = run(POLECURVE, d, 2, nml)
    if p.returncode:
        return
    ref, _ = table(q.stdout)
    got, _ = table(p.stdout)
    check(sorted(ref) == sorted(got) == list(range(1, 7)), "both tables have states 1..6")
    if sorted(ref) != sorted(got):
        return
    worst = [max(abs(got[i][k] - ref[i][k]) for i in ref) for k in range(4)]
    print(f"     largest differences (eV): LDA {worst[0]:.1e} GW-PERT {worst[1]:.1e}"
          f" GW {worst[2]:.1e} HF-pert {worst[3]:.1e}")
    check(max(worst) <= 1e-4, "polecurve's table is that of stage 7 (1e-4 eV)")


{"model": case_model, "layouts": case_layouts, "empty": case_empty, "refusals": case_refusals, "ch4": case_ch4}[CASE]()
if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("all checks passed")

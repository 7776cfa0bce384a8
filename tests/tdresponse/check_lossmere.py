#!/usr/bin/env python3
"""lossmere, the loss program, on silicon saves, judged by numpy, by tarvel, by vibrax and by
itself.

Saves: si2 of make_saves.sh (ultrasoft silicon, 4x4x4 mesh, 25^3 grid: 24 operations) and,
made here by tarvel, si48 (the same on a 32^3 grid, so that all 48 operations of diamond are
kept), si48n (si48 without symmetry), si1k (si48 on the single point Gamma: one k pair), sinc
(norm-conserving silicon, 4x4x4) and sinc8 (the same on an 8x8x8 mesh).

Cases:
- files: si2, q = (0.1, 0, 0), 8 steps: the nscf banner, the summary ("q = (", the symmetry
  line, two empty lines after the pseudopotential summary), no "Starting Lanczos loop" before the first "Lanczos iteration:", status 0, the files
  of tmp_eels/ (si2.save, d0psi.1, d0psi2.1 with the process suffix, beta_gamma_z.dat with 9
  header records and 8 blocks, its q the input's, zeta zero on odd steps); an outdir that leaves
  no room for the coefficient file within 256 characters is refused.
- restart: si2 and si1k: 6 steps, then restart = .true. with itermax 12 (no nscf banner,
  "Restarting Lanczos loop"); the coefficients equal those of an uninterrupted 12-step run
  (1e-8). With one k pair (si1k) the Liouvillian works on the orbitals in memory, which the
  restart must load.
- group: si48: q along [100] keeps 8 operations, [111] 6, a general q none ("No symmetry!");
  q = (0.5, 0.5, 0.5), sent to -q + G by the inversion, stops with the minus_q message.
- nscf: si2, q = (0.1, 0, 0): the occupied bands at every k and k+q of tmp_eels/si2.save equal
  those of a tarvel nscf run on the same list (1e-6 Ry).
- ortho: sinc (norm-conserving, S = 1): from the d0psi files and the band file, the loss
  perturbation is orthogonal to the occupied bands at k+q (1e-10), and it is the bare
  perturbation minus its projection on them (1e-10).
- operator: si2 (ultrasoft) and sinc, after a loss run: loss_probe puts a band w at k+q in
  every occupied slot of every pair; the Liouvillian without interaction gives
  (e_w(k+q) - e_v(k)) psi_w (S^-1 (H - e S) on the bands of the band calculation, 1e-4
  relative: their residual), for an occupied and an empty w, on 1 process and on 2 pools; with
  the interaction the difference has no S-product with the occupied bands at k+q (1e-10).
- dense: H2 on 19 plane waves at one k point (norm-conserving): loss_probe writes the dense loss
  Liouvillian without (D) and with (K) the interaction (linear over the complex numbers; D
  Hermitian, K Hermitian on the empty states at k+q, both keeping them to the band threshold);
  the first 16 steps of both recursions (pseudo_hermitian true and false) equal numpy's recursion
  on D and K (1e-8), and the non-Hermitian chain over the whole space (36 steps) gives numpy's
  resolvent d2^H D (z^2 - K D)^-1 d (1e-4).
- ipa: a crystal of H2 molecules on the local GTH hydrogen (no non-local potential), q =
  (0.02, 0, 0) 2 pi/a, 300 steps without response potential: -Im(1 + v chi0) of echoplot against
  Im eps_xx of the epsilon tool on 80 bands (same Lorentzian width): the first peak within
  0.05 eV, its weight int w Im eps over 0-16 eV within 5 %.
- layouts: si2, 10 steps: -n 2 -nk 2 writes the coefficients of -n 1 (1e-8), -n 4 -nk 2 (the
  plane waves of a pool shared by two processes) too (1e-6).
- taskgroups: si2 (ultrasoft, 4 occupied bands), 10 steps on 4 processes: -nt 2 and -nt 4
  write the coefficients of the run without task groups, and -nk 2 -nt 2 those of -nk 2
  (1e-10 relative); the report says "Task groups is activated...".
- symmetry: si48 and si48n (no symmetry: 128 points instead of 36), 30 steps: the loss
  functions of echoplot agree (1e-4 of their maximum), at q = (0.1, 0, 0) (8 operations) and
  at q = (1, 0.2, 0) on the face of the zone (2 operations: the 2 more that send q to
  q - (2, 0, 0) are not symmetries of the perturbation exp(i q.r)).
- fsum: sinc8, q = (0.1, 0, 0), 300 steps (-n 4 -nk 4): echoplot (eels, 0-60 eV, extrapolated)
  reports an f-sum violation below 10 %, and -Im 1/eps peaks between 15 and 18 eV.
- nightly (slow): si48 on an 8x8x8 mesh (ultrasoft) passes the fsum checks; Re eps(q, 0) of
  si48 at q = (0.02, 0, 0) (600 steps) equals the dielectric constant of vibrax within 2 %.

Usage: check_lossmere.py MPIEXEC LOSSMERE ECHOPLOT TARVEL VIBRAX LOSS_PROBE SAVES TESTDATA CASE
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np

mpiexec, lossmere, echoplot, tarvel, vibrax, loss_probe, saves, testdata, case = sys.argv[1:10]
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


def run(here, np_, program, inp, out, extra=()):
    cmd = [mpiexec, "-n", str(np_), program] + list(extra) + ["-i", inp]
    with open(os.path.join(here, out), "w") as f:
        return subprocess.run(cmd, cwd=here, stdout=f, stderr=subprocess.STDOUT).returncode


def report(here, out):
    return open(os.path.join(here, out)).read()


def copy_fixture(work, save, tag=None):
    here = os.path.join(work, tag or save)
    os.makedirs(here)
    shutil.copytree(os.path.join(saves, save, "out"), os.path.join(here, "out"))
    return here


SCF = """&CONTROL
  calculation = '{calc}', prefix = '{name}', outdir = './out', pseudo_dir = '{pseudo}'
  wf_collect = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, {system}
/
&ELECTRONS
  conv_thr = {thr}
/
ATOMIC_SPECIES
  Si 28.0855 {upf}
ATOMIC_POSITIONS alat
  Si 0.00 0.00 0.00
  Si 0.25 0.25 0.25
K_POINTS {kpoints}
"""

US = "ecutwfc = 16.0, ecutrho = 128.0, nbnd = 6, nr1 = 32, nr2 = 32, nr3 = 32"
MADE = {
    "si48": ("Si_us_pz.UPF", US, "automatic\n  4 4 4 0 0 0"),
    "si48n": ("Si_us_pz.UPF", US + ", nosym = .true.", "automatic\n  4 4 4 0 0 0"),
    "si1k": ("Si_us_pz.UPF", US, "automatic\n  1 1 1 0 0 0"),
    "si48k8": ("Si_us_pz.UPF", US, "automatic\n  8 8 8 0 0 0"),
    "sinc": ("Si_nc_pz.UPF", "ecutwfc = 16.0, nbnd = 6", "automatic\n  4 4 4 0 0 0"),
    "sinc8": ("Si_nc_pz.UPF", "ecutwfc = 16.0, nbnd = 6", "automatic\n  8 8 8 0 0 0"),
}


def make_save(work, name):
    """A tarvel ground state of MADE[name] in work/name/out."""
    upf, system, kpoints = MADE[name]
    here = os.path.join(work, name)
    os.makedirs(here)
    with open(os.path.join(here, "scf.in"), "w") as f:
        f.write(SCF.format(calc="scf", name=name, pseudo=os.path.join(testdata, "pseudo"),
                           system=system, thr="1.0d-12", upf=upf, kpoints=kpoints))
    single = "1 1 1" in kpoints
    status = run(here, 1 if single else 4, tarvel, "scf.in", "scf.out", [] if single else ["-nk", "4"])
    if status != 0 or "convergence has been achieved" not in report(here, "scf.out"):
        sys.exit(f"tarvel {name}: status {status}")
    return here


def write_input(here, name, prefix, control, inp=""):
    outdir = "" if "outdir" in inp else "outdir = './out/', "
    with open(os.path.join(here, name), "w") as f:
        f.write(f"&lr_input\n  prefix = '{prefix}', {outdir}{inp}\n/\n")
        f.write(f"&lr_control\n  {control}\n/\n")


def loss(here, prefix, control, out, np_=1, extra=(), inp="", name=None):
    name = name or out.replace(".out", ".in")
    write_input(here, name, prefix, control, inp)
    return run(here, np_, lossmere, name, out, extra)


def coefficients(path):
    """The records of a coefficient file: the header (8 values after the count) and per step beta, gamma, zeta."""
    words = open(path).read().split()
    n = int(words[0])
    head = [float(w) for w in words[1:9]]
    rest = words[9:]
    blocks = []
    for k in range(n):
        b, g, z = rest[3 * k: 3 * k + 3]
        re_, im = z.strip("()").split(",")
        blocks.append((float(b), float(g), complex(float(re_), float(im))))
    return n, head, blocks


def coefficient_deviation(a, b):
    na, _, ba = coefficients(a)
    nb, _, bb = coefficients(b)
    if na != nb:
        return np.inf
    x = np.array([[v[0], v[1], v[2].real, v[2].imag] for v in ba])
    y = np.array([[v[0], v[1], v[2].real, v[2].imag] for v in bb])
    return float(np.max(np.abs(x - y) / np.maximum(1.0, np.abs(y))))


def loss_function(here, prefix, steps, extrapolate, end=60.0, step=0.05, epsil=0.02):
    """echoplot eels on the coefficients of prefix: (report, plot_eps rows)."""
    itermax = 20000 if extrapolate else steps
    with open(os.path.join(here, "plot.in"), "w") as f:
        f.write(f"&lr_input\n  prefix = '{prefix}', outdir = './out/', eels = .true.,\n"
                f"  itermax0 = {steps}, itermax = {itermax},\n"
                f"  extrapolation = '{'osc' if extrapolate else 'no'}', units = 1,\n"
                f"  start = 0.0, end = {end}, increment = {step}, epsil = {epsil}\n/\n")
    status = run(here, 1, echoplot, "plot.in", "plot.out")
    expect(f"echoplot {prefix} status 0", status == 0)
    return report(here, "plot.out"), np.loadtxt(os.path.join(here, f"{prefix}.plot_eps.dat"))


def eig_file(path):
    """Eigenvalues (Ry) and occupations of every k point of a data directory."""
    text = open(path).read()
    bands = []
    for block in re.findall(r"<EIGENVALUES[^>]*>(.*?)</EIGENVALUES>.*?<OCCUPATIONS[^>]*>(.*?)"
                            r"</OCCUPATIONS>", text, re.S):
        bands.append((2.0 * np.array(block[0].split(), float), np.array(block[1].split(), float)))
    return bands


def kpoint_list(path):
    text = open(path).read()
    return [np.array(m.split(), float)
            for m in re.findall(r"<K-POINT_COORDS[^>]*>(.*?)</K-POINT_COORDS>", text, re.S)]


QX = "q1 = 0.1, q2 = 0.0, q3 = 0.0"


def case_files(work):
    here = copy_fixture(work, "si2")
    status = loss(here, "si2", f"itermax = 8, {QX}", "loss.out")
    out = report(here, "loss.out")
    expect("status 0", status == 0)
    expect("nscf banner", "     ------------ Nscf calculation ---------------" in out)
    expect("q of the summary", "q = (   0.1000000   0.0000000   0.0000000 )" in out)
    expect("symmetry line", " Sym.Ops. (no q -> -q+G )" in out)
    # The summary ends with the pseudopotential's (its own empty line after Q(r)) and two
    # empty lines.
    expect("two empty lines after the pseudopotential summary",
           "Q(r) pseudized with 0 coefficients \n\n\n\n     lr_eels_main," in out)
    expect("Lanczos lines", out.count("Lanczos iteration:") == 8)
    first = out.find("Lanczos iteration:")
    expect("no start line", "Starting Lanczos loop" not in out[:max(first, 0)])
    expect("no citation by name", re.search(r"et al|[A-Z]\. [A-Z][a-z]+,", out) is None)
    tmp = os.path.join(here, "out", "tmp_eels")
    for f in ["si2.save/data-file.xml", "si2.d0psi.11", "si2.d0psi2.11", "si2.beta_gamma_z.dat"]:
        expect(f"file {f}", os.path.exists(os.path.join(tmp, f)))
    n, head, blocks = coefficients(os.path.join(tmp, "si2.beta_gamma_z.dat"))
    expect("8 steps", n == 8 and len(blocks) == 8)
    check("q of the file", abs(head[5] - 0.1) + abs(head[6]) + abs(head[7]), 1e-12)
    expect("zeta zero on odd steps", all(blocks[k][2] == 0 for k in range(0, 7, 2)))
    expect("zeta on even steps", all(abs(blocks[k][2]) > 0 for k in range(1, 7, 2)))
    printed = float(re.search(r"beta \(00000001\)=\s*(\S+)", out).group(1))
    check("norm0 is the first beta", abs(head[0] - printed), 1e-6)
    # Names of the loss run's files over 256 characters are refused, not cut: an outdir of 233
    # characters leaves room for the saved run and tmp_eels/, not for the coefficient file.
    long_dir = "./" + "d" * 230 + "/"
    status = loss(here, "si2", f"itermax = 2, {QX}", "long.out", inp=f"outdir = '{long_dir}'",
                  name="long.in")
    expect("long names refused", status != 0 and "is longer than 256 characters" in
           report(here, "long.out"))


def case_restart(work):
    made = {"si1k": make_save(work, "si1k")}
    for prefix in ["si2", "si1k"]:
        here = made[prefix] if prefix in made else copy_fixture(work, prefix)
        fresh = os.path.join(work, prefix + "_fresh")
        shutil.copytree(os.path.join(here, "out"), os.path.join(fresh, "out"))
        s1 = loss(here, prefix, f"itermax = 6, {QX}", "first.out", inp="restart_step = 3")
        s2 = loss(here, prefix, f"itermax = 12, {QX}", "second.out",
                  inp="restart_step = 3, restart = .true.")
        s3 = loss(fresh, prefix, f"itermax = 12, {QX}", "whole.out")
        expect(f"{prefix}: status 0", s1 == s2 == s3 == 0)
        second = report(here, "second.out")
        expect(f"{prefix}: restart runs no nscf", "Nscf calculation" not in second)
        expect(f"{prefix}: restart continues", "Restarting Lanczos loop" in second
               and second.count("Lanczos iteration:") == 6)
        name = f"out/tmp_eels/{prefix}.beta_gamma_z.dat"
        check(f"{prefix}: restarted chain", coefficient_deviation(
            os.path.join(here, name), os.path.join(fresh, name)), 1e-8)


def case_group(work):
    here = make_save(work, "si48")
    base = os.path.join(work, "si48_base")
    shutil.copytree(os.path.join(here, "out"), base)
    table = [("x", "q1 = 0.1, q2 = 0.0, q3 = 0.0", " 8 Sym.Ops. (no q -> -q+G )"),
             ("xyz", "q1 = 0.1, q2 = 0.1, q3 = 0.1", " 6 Sym.Ops. (no q -> -q+G )"),
             ("general", "q1 = 0.1, q2 = 0.23, q3 = 0.37", "No symmetry!")]
    for tag, q, line in table:
        shutil.rmtree(os.path.join(here, "out"))
        shutil.copytree(base, os.path.join(here, "out"))
        status = loss(here, "si48", f"itermax = 2, {q}", f"{tag}.out")
        expect(f"{tag}: status 0", status == 0)
        expect(f"{tag}: {line.strip()}", line in report(here, f"{tag}.out"))
    shutil.rmtree(os.path.join(here, "out"))
    shutil.copytree(base, os.path.join(here, "out"))
    status = loss(here, "si48", "itermax = 2, q1 = 0.5, q2 = 0.5, q3 = 0.5", "minus.out")
    expect("minus_q: refused", status != 0 and "minus_q=.true.,  bug, do not use symmetry for "
           "this q!" in report(here, "minus.out"))


def case_nscf(work):
    here = copy_fixture(work, "si2")
    status = loss(here, "si2", f"itermax = 1, {QX}", "loss.out")
    expect("status 0", status == 0)
    save = os.path.join(here, "out", "tmp_eels", "si2.save")
    ks = kpoint_list(os.path.join(save, "data-file.xml"))
    mine = eig_file(os.path.join(save, "data-file.xml.eig"))
    expect("k and k+q alternate", len(ks) == len(mine) and len(ks) % 2 == 0 and all(
        np.allclose(ks[2 * i + 1] - ks[2 * i], [0.1, 0, 0]) for i in range(len(ks) // 2)))
    ref = os.path.join(work, "reference")
    shutil.copytree(os.path.join(saves, "si2", "out"), os.path.join(ref, "out"))
    points = "tpiba\n  %d\n" % len(ks) + "".join(
        "  %.12f %.12f %.12f 1.0\n" % tuple(k) for k in ks)
    with open(os.path.join(ref, "nscf.in"), "w") as f:
        f.write(SCF.format(calc="nscf", name="si2", pseudo=os.path.join(testdata, "pseudo"),
                           system="ecutwfc = 16.0, ecutrho = 128.0, nbnd = 6, nosym = .true.",
                           thr="1.0d-12", upf="Si_us_pz.UPF", kpoints=points)
                .replace("wf_collect = .true.", "wf_collect = .true., lkpoint_dir = .false."))
    status = run(ref, 4, tarvel, "nscf.in", "nscf.out", ["-nk", "4"])
    expect("tarvel nscf status 0", status == 0)
    theirs = eig_file(os.path.join(ref, "out", "si2.save", "data-file.xml.eig"))
    expect("same number of points", len(theirs) == len(mine))
    dev = max(np.max(np.abs(a[0][:4] - b[0][:4])) for a, b in zip(mine, theirs))
    check("occupied bands at k and k+q (Ry)", dev, 1e-6)


def case_ortho(work):
    here = make_save(work, "sinc")
    status = loss(here, "sinc", f"itermax = 1, {QX}", "loss.out")
    expect("status 0", status == 0)
    tmp = os.path.join(here, "out", "tmp_eels")
    d0 = np.fromfile(os.path.join(tmp, "sinc.d0psi.11"), np.complex128)
    d2 = np.fromfile(os.path.join(tmp, "sinc.d0psi2.11"), np.complex128)
    wfc = np.fromfile(os.path.join(tmp, "sinc.wfc1"), np.complex128)
    nbnd, nocc = 6, 4
    nks = len(kpoint_list(os.path.join(tmp, "sinc.save", "data-file.xml")))
    npwx = wfc.size // (nks * nbnd)
    nksq = d0.size // (npwx * nbnd)
    expect("sizes", nksq == nks // 2 and npwx * nbnd * nks == wfc.size)
    d0 = d0.reshape(nksq, nbnd, npwx)
    d2 = d2.reshape(nksq, nbnd, npwx)
    wfc = wfc.reshape(nks, nbnd, npwx)
    worst_o = worst_p = 0.0
    for i in range(nksq):
        v = wfc[2 * i + 1, :nocc]  # occupied bands at k+q
        overlap = v.conj() @ d0[i, :nocc].T
        worst_o = max(worst_o, np.max(np.abs(overlap)))
        projected = d2[i, :nocc] - (v.conj() @ d2[i, :nocc].T).T @ v
        worst_p = max(worst_p, np.max(np.abs(projected - d0[i, :nocc])))
        if i == 0:
            expect("bare perturbation not empty", np.linalg.norm(d2[i, :nocc]) > 1e-3)
    check("orthogonal to the occupied bands at k+q", worst_o, 1e-10)
    check("the projected bare perturbation", worst_p, 1e-10)


def case_operator(work):
    made = {"si2": copy_fixture(work, "si2"), "sinc": make_save(work, "sinc")}
    for prefix, here in made.items():
        write_input(here, "probe.in", prefix, f"itermax = 1, {QX}", "restart = .true.")
        # The band files are per process: the loss run and the probe share their layout.
        for np_, extra in [(1, []), (2, ["-nk", "2"])]:
            shutil.rmtree(os.path.join(here, "out", "tmp_eels"), ignore_errors=True)
            status = loss(here, prefix, f"itermax = 1, {QX}", "loss.out", np_, extra)
            expect(f"{prefix}: status 0 on {np_} process(es)", status == 0)
            for band, tag in [(1, "occupied"), (5, "empty")]:
                env = dict(os.environ, LOSS_BAND=str(band))
                cmd = [mpiexec, "-n", str(np_), loss_probe] + extra + ["-i", "probe.in"]
                out = subprocess.run(cmd, cwd=here, env=env, capture_output=True, text=True)
                values = dict(re.findall(r"^(residual|occupied) (\S+)$", out.stdout, re.M))
                label = f"{prefix} band {band} ({tag}), {np_} process(es)"
                expect(f"{label}: status 0", out.returncode == 0 and len(values) == 2)
                if len(values) == 2:
                    check(f"{label}: S^-1 (H - e S) psi_w", float(values["residual"]), 1e-4)
                    check(f"{label}: nothing along the occupied bands", float(values["occupied"]),
                          1e-10)


H2C = """&CONTROL
  calculation = '{calc}', prefix = 'h2c', outdir = './out', pseudo_dir = '{pseudo}'
  wf_collect = .true.
/
&SYSTEM
  ibrav = 1, celldm(1) = 8.0, nat = 2, ntyp = 1, ecutwfc = 25.0, nosym = .true., noinv = .true.
  {bands}
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  H 1.008 H.gth
ATOMIC_POSITIONS bohr
  H 0.0 0.0 0.0
  H 1.4 0.0 0.0
K_POINTS automatic
  1 1 1 0 0 0
"""


def case_ipa(work):
    # A crystal of H2 molecules (8-bohr cube, the molecule along x) on the local GTH hydrogen:
    # without a non-local potential the momentum matrix elements of the epsilon tool are
    # exact, and the loss of independent particles at small q, -Im(1 + v chi0) = Im eps, is its
    # Im eps_xx. Broadening: echoplot's 0.01 Ry half width is the tool's 0.272 eV.
    here = os.path.join(work, "h2c")
    os.makedirs(here)
    for calc, bands in [("scf", ""), ("nscf", "nbnd = 80")]:
        with open(os.path.join(here, f"{calc}.in"), "w") as f:
            f.write(H2C.format(calc=calc, pseudo=testdata, bands=bands))
    expect("tarvel scf", run(here, 1, tarvel, "scf.in", "scf.out") == 0)
    status = loss(here, "h2c", "itermax = 300, q1 = 0.02, q2 = 0.0, q3 = 0.0, "
                  "approximation = 'IPA'", "loss.out")
    expect("lossmere IPA status 0", status == 0)
    expect("no response potential", "Using the IPA approximation." in report(here, "loss.out"))
    with open(os.path.join(here, "plot.in"), "w") as f:
        f.write("&lr_input\n  prefix = 'h2c', outdir = './out/', eels = .true., itermax0 = 300,\n"
                "  itermax = 300, units = 1, start = 0.0, end = 30.0, increment = 0.01,\n"
                "  epsil = 0.01\n/\n")
    expect("echoplot status 0", run(here, 1, echoplot, "plot.in", "plot.out") == 0)
    mine = np.loadtxt(os.path.join(here, "h2c.plot_eps.dat"))
    expect("tarvel nscf", run(here, 4, tarvel, "nscf.in", "nscf.out") == 0)
    with open(os.path.join(here, "eps.in"), "w") as f:
        f.write("&inputpp\n  prefix = 'h2c', outdir = './out', calculation = 'eps'\n/\n"
                "&energy_grid\n  smeartype = 'gauss', intersmear = 0.272, wmin = 0.0,\n"
                "  wmax = 30.0, nw = 3001\n/\n")
    epsilon = os.path.join(os.path.dirname(tarvel), "epsilon")
    expect("epsilon status 0", run(here, 1, epsilon, "eps.in", "eps.out") == 0)
    theirs = np.loadtxt(os.path.join(here, "epsi.dat"))
    w, loss_ipa = mine[:, 0], mine[:, 2]
    v, im_eps = theirs[:, 0], theirs[:, 1]
    below = w < 16.0  # the first band of transitions, which the 80 bands hold whole
    peak_a, peak_b = w[below][np.argmax(loss_ipa[below])], v[v < 16.0][np.argmax(im_eps[v < 16.0])]
    print(f"     first peak: lossmere {peak_a:.2f} eV, epsilon {peak_b:.2f} eV")
    check("first peak position (eV)", abs(peak_a - peak_b), 0.05)
    weight_a = np.trapz(w[below] * loss_ipa[below], w[below])
    weight_b = np.trapz(v[v < 16.0] * im_eps[v < 16.0], v[v < 16.0])
    check("weight of the first band, int w Im eps (relative)", abs(weight_a / weight_b - 1.0), 0.05)


H2Q = """&CONTROL
  calculation = 'scf', prefix = 'h2q', outdir = './out', pseudo_dir = '{pseudo}'
  wf_collect = .true.
/
&SYSTEM
  ibrav = 1, celldm(1) = 6.0, nat = 2, ntyp = 1, ecutwfc = 3.0, nosym = .true., noinv = .true.
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  H 1.008 H.gth
ATOMIC_POSITIONS bohr
  H 0.0 0.0 0.0
  H 1.4 0.0 0.0
K_POINTS automatic
  1 1 1 0 0 0
"""


def chain_resolvent(path, z):
    """norm0 sum_n zeta_n [(z - T)^-1]_n1 of a coefficient file, T the tridiagonal matrix of the
    recursion L q_n = beta_(n+1) q_(n+1) + gamma_n q_(n-1) (block k of the file holds beta and
    gamma of step k + 1 and zeta of step k)."""
    n, head, blocks = coefficients(path)
    t = np.zeros((n, n))
    for k in range(1, n):
        t[k, k - 1], t[k - 1, k] = blocks[k - 1][0], blocks[k - 1][1]
    zeta = np.array([b[2] for b in blocks])
    e1 = np.eye(n)[:, 0]
    return np.array([head[0] * zeta @ np.linalg.solve(w * np.eye(n) - t, e1) for w in z])


def numpy_chain(D, K, d, d2, pseudo_hermitian, steps):
    """The recursion of the loss run on the dense operators: the right vector gets D on odd
    steps and K on even ones, the left vector the other; beta, gamma and zeta of every step."""
    ops = (D, K)
    r, l = d.copy(), d.copy()
    r_old, l_old = np.zeros_like(d), np.zeros_like(d)
    out = []
    for s in range(1, steps + 1):
        r_new, l_new = ops[(s + 1) % 2] @ r, ops[s % 2] @ l
        b2 = (r.conj() @ (r_new if pseudo_hermitian else l)).real
        beta = np.sqrt(abs(b2))
        gamma = beta if b2 >= 0 else -beta
        r, r_new = r / beta, r_new / beta
        l, l_new = l / gamma, l_new / gamma
        out.append((beta, gamma, d2.conj() @ r if s % 2 == 0 else 0.0))
        r_new = r_new - gamma * r_old
        l_new = l_new - beta * l_old
        r_old, r, l_old, l = r, r_new, l, l_new
    return np.array(out)


def case_dense(work):
    # H2 in a 6-bohr cube on 19 plane waves, one k point, one occupied band: a loss space of 18
    # directions at k+q. loss_probe writes the dense loss Liouvillian without (D) and with (K)
    # the interaction; numpy's resolvent of the pair problem, d2^H D (z^2 - K D)^-1 d (d the
    # perturbation, d2 its unprojected form; the product of the run weighs the one pair by
    # wk / 2 = 1), is the loss response that both recursions approximate. On a full chain
    # (twice the space) the non-Hermitian one gives it; shorter chains of the two are different
    # approximations and are judged step by step against numpy's recursion on D and K.
    here = os.path.join(work, "h2q")
    os.makedirs(here)
    with open(os.path.join(here, "scf.in"), "w") as f:
        f.write(H2Q.format(pseudo=testdata))
    expect("tarvel scf", run(here, 1, tarvel, "scf.in", "scf.out") == 0)
    base = os.path.join(work, "h2q_base")
    shutil.copytree(os.path.join(here, "out"), base)
    expect("lossmere bands", loss(here, "h2q", f"itermax = 2, {QX}", "bands.out") == 0)
    write_input(here, "probe.in", "h2q", f"itermax = 2, {QX}", "restart = .true.")
    env = dict(os.environ, LOSS_DENSE="1")
    out = subprocess.run([mpiexec, "-n", "1", loss_probe, "-i", "probe.in"], cwd=here, env=env,
                         capture_output=True, text=True)
    line = re.search(r"^DENSE (\d+) (\d+)$", out.stdout, re.M)
    expect("loss_probe dense: status 0", out.returncode == 0 and line is not None)
    if out.returncode != 0 or line is None:
        return
    npw, nocc = int(line.group(1)), int(line.group(2))
    n = npw * nocc

    def matrix(name):
        a = np.loadtxt(os.path.join(here, name))
        return (a[:, 0] + 1j * a[:, 1]).reshape(n, n).T

    D, K = matrix("D.txt"), matrix("K.txt")
    check("linear over the complex numbers",
          float(re.search(r"^linearity (\S+)$", out.stdout, re.M).group(1)), 1e-14)
    tmp = os.path.join(here, "out", "tmp_eels")
    d = np.fromfile(os.path.join(tmp, "h2q.d0psi.11"), np.complex128)[:n]
    d2 = np.fromfile(os.path.join(tmp, "h2q.d0psi2.11"), np.complex128)[:n]
    wfc = np.fromfile(os.path.join(tmp, "h2q.wfc1"), np.complex128)
    npwx = wfc.size // 2  # records k and k+q of one band
    occ = wfc[npwx: npwx + npw]  # the occupied band at k+q
    P = np.eye(n) - np.outer(occ, occ.conj())
    scale = np.abs(D).max()
    check("D Hermitian", np.abs(D - D.conj().T).max() / scale, 1e-12)
    check("K Hermitian on the empty states at k+q",
          np.abs(P @ K @ P - (P @ K @ P).conj().T).max() / scale, 1e-12)
    check("D and K keep the empty states (the band threshold)",
          max(np.abs(D @ P - P @ D @ P).max(), np.abs(K @ P - P @ K @ P).max()) / scale, 1e-5)
    z = np.linspace(0.0, 3.0, 61) + 0.05j
    truth = np.array([d2.conj() @ D @ np.linalg.solve(w * w * np.eye(n) - K @ D, d) for w in z])
    for variant in ("true", "false"):
        shutil.rmtree(os.path.join(here, "out"))
        shutil.copytree(base, os.path.join(here, "out"))
        status = loss(here, "h2q", f"itermax = {2 * (n - nocc)}, {QX}, "
                      f"pseudo_hermitian = .{variant}.", f"chain_{variant}.out")
        path = os.path.join(tmp, "h2q.beta_gamma_z.dat")
        if not os.path.exists(path):
            expect(f"pseudo_hermitian {variant}: coefficient file", False)
            continue
        steps, head, blocks = coefficients(path)
        mine = np.array([(head[0], head[0])] + [(b[0], b[1]) for b in blocks[:-1]], complex)
        mine = np.column_stack([mine, [b[2] for b in blocks]])
        ref = numpy_chain(D, K, d, d2, variant == "true", 16)
        check(f"pseudo_hermitian {variant}: 16 steps = numpy's recursion on D and K",
              np.abs(mine[:16] - ref).max() / np.abs(ref).max(), 1e-8)
        if variant == "false":
            expect("non-Hermitian: the full chain", status == 0 and steps == 2 * (n - nocc))
            check("non-Hermitian full chain = numpy's resolvent",
                  np.abs(chain_resolvent(path, z) - truth).max() / np.abs(truth).max(), 1e-4)


def case_layouts(work):
    results = {}
    for tag, np_, extra in [("one", 1, []), ("pools", 2, ["-nk", "2"]), ("four", 4, ["-nk", "2"])]:
        here = copy_fixture(work, "si2", tag)
        status = loss(here, "si2", f"itermax = 10, {QX}", "loss.out", np_, extra)
        expect(f"{tag}: status 0", status == 0)
        results[tag] = os.path.join(here, "out", "tmp_eels", "si2.beta_gamma_z.dat")
    check("-n 2 -nk 2 against -n 1", coefficient_deviation(results["pools"], results["one"]), 1e-8)
    # Two processes per pool share the plane waves: sums in another order, which the chain
    # amplifies step by step (1.5e-7 after 10 steps measured on one processor).
    check("-n 4 -nk 2 against -n 1", coefficient_deviation(results["four"], results["one"]), 1e-6)


def case_taskgroups(work):
    runs = (("plain", []), ("nt2", ["-nt", "2"]), ("nt4", ["-nt", "4"]), ("pools", ["-nk", "2"]),
            ("pools_nt2", ["-nk", "2", "-nt", "2"]))
    results = {}
    for tag, extra in runs:
        here = copy_fixture(work, "si2", tag)
        status = loss(here, "si2", f"itermax = 10, {QX}", "loss.out", 4, extra)
        expect(f"{tag}: status 0", status == 0)
        if "-nt" in extra:
            expect(f"{tag}: task groups reported",
                   "Task groups is activated..." in report(here, "loss.out"))
        results[tag] = os.path.join(here, "out", "tmp_eels", "si2.beta_gamma_z.dat")
    for tag, base in (("nt2", "plain"), ("nt4", "plain"), ("pools_nt2", "pools")):
        check(f"{tag} against {base} (relative)", coefficient_deviation(results[tag], results[base]),
              1e-10)


def case_symmetry(work):
    # q along [100] inside the zone, and q on the square face of the zone, where the mirror
    # x -> -x and three more operations send q to q - (2, 0, 0): they relate the loss at q to
    # the loss at another momentum transfer and must not reduce the k points.
    made = {name: make_save(work, name) for name in ["si48", "si48n"]}
    table = [("inner", QX, 36, 128, 8), ("face", "q1 = 1.0, q2 = 0.2, q3 = 0.0", 80, 128, 2)]
    for tag, q, count_sym, count_nosym, order in table:
        spectra = {}
        for name, here in made.items():
            tmp = os.path.join(here, "out", "tmp_eels")
            shutil.rmtree(tmp, ignore_errors=True)
            status = loss(here, name, f"itermax = 30, {q}", f"{tag}.out", 4, ["-nk", "4"])
            out = report(here, f"{tag}.out")
            expect(f"{tag} {name}: status 0", status == 0)
            summary = out.split("Linear response")[1]
            count = int(re.search(r"number of k points=\s*(\d+)", summary).group(1))
            want = count_sym if name == "si48" else count_nosym
            expect(f"{tag} {name}: {count} k points", want == 0 or count == want)
            if name == "si48":
                expect(f"{tag}: {order} operations", f"{order:2d} Sym.Ops." in summary)
            _, spectra[name] = loss_function(here, name, 30, False, 40.0, 0.05)
        a, b = spectra["si48"][:, 2], spectra["si48n"][:, 2]
        check(f"{tag}: loss function with and without symmetry",
              np.max(np.abs(a - b)) / np.max(np.abs(b)), 1e-4)


def fsum_checks(work, name):
    here = make_save(work, name)
    status = loss(here, name, f"itermax = 300, {QX}", "loss.out", 4, ["-nk", "4"])
    expect(f"{name}: status 0", status == 0)
    out, eps = loss_function(here, name, 300, True)
    violation = float(re.search(r"The violation of the f-sum rule:\s*(\S+)", out).group(1))
    check(f"{name}: f-sum violation (%)", abs(violation), 10.0)
    peak = eps[np.argmax(eps[:, 2]), 0]
    print(f"     loss peak at {peak:.2f} eV")
    expect(f"{name}: loss peak between 15 and 18 eV", 15.0 <= peak <= 18.0)


def case_fsum(work):
    fsum_checks(work, "sinc8")


def case_nightly(work):
    fsum_checks(work, "si48k8")
    here = make_save(work, "si48")
    ph = os.path.join(work, "vibrax")
    shutil.copytree(os.path.join(here, "out"), os.path.join(ph, "out"))
    with open(os.path.join(ph, "ph.in"), "w") as f:
        f.write("dielectric constant\n&inputph\n  prefix = 'si48', outdir = './out',\n"
                "  tr2_ph = 1.0d-14, epsil = .true., trans = .false., fildyn = 'si48.dyn'\n/\n"
                "0.0 0.0 0.0\n")
    status = run(ph, 4, vibrax, "ph.in", "ph.out")
    expect("vibrax status 0", status == 0)
    rows = re.search(r"Dielectric constant in cartesian axis\s*\n\s*\n\s*\(\s*(\S+)",
                     report(ph, "ph.out"))
    eps_inf = float(rows.group(1))
    status = loss(here, "si48", "itermax = 600, q1 = 0.02, q2 = 0.0, q3 = 0.0", "loss.out", 4,
                  ["-nk", "4"])
    expect("lossmere status 0", status == 0)
    _, eps = loss_function(here, "si48", 600, True, 1.0, 0.01, 0.005)
    print(f"     Re eps(q, 0) = {eps[0, 3]:.4f}, vibrax {eps_inf:.4f}")
    check("Re eps(q -> 0, 0) against vibrax (relative)", abs(eps[0, 3] / eps_inf - 1.0), 0.02)


CASES = {"files": case_files, "restart": case_restart, "group": case_group, "nscf": case_nscf,
         "ortho": case_ortho, "operator": case_operator, "dense": case_dense, "ipa": case_ipa, "layouts": case_layouts, "taskgroups": case_taskgroups, "symmetry": case_symmetry,
         "fsum": case_fsum, "nightly": case_nightly}

if __name__ == "__main__":
    work = tempfile.mkdtemp(prefix=f"lossmere_{case}_")
    CASES[case](work)
    if failures:
        print(f"FAILED ({len(failures)}): {', '.join(failures)}; files kept in {work}")
        sys.exit(1)
    shutil.rmtree(work, ignore_errors=True)
    print(f"check_lossmere {case}: all checks passed")

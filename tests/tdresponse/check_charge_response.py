#!/usr/bin/env python3
"""The two-stage charge-response analysis of echorec on the saves of make_saves.sh, judged by
echoplot, by numpy sums and by ase.

Cases:
- stage2: h2o. Stage 1: a 40-step chain of the x dipole. Stage 2 (charge_response 1, omeg 0.4,
  epsil 0.01, plot_type 5, project for the printed chi) on 1 and on 4 processes: the report lines; its "-stage2" coefficient files hold
  the chain of stage 1 (1e-8) and leave the stage-1 file as it was; -2 (spin) Chi_1_1 equals
  echoplot's chi_1_1 of the stage-1 file at omeg (1e-4 relative: Chi is printed
  with 6 digits); the summed density files
  prefix-summed-rho-pol1.xyzd, .xsf and .cube: the cube (ase.io.cube.read_cube_data) holds the
  xyzd values (1e-10), the density integrates to zero (1e-6 of the integral of its modulus), its
  dipole is 4 Re Chi_1_1 / norm0 (5%, the position operator of the box),
  the XSF is read by ase.io.read; -n 1 and -n 4 write the same files (the same text, values
  within 1e-10 of the largest: the density differs in its last bits between layouts). A frequency at
  the first peak with a narrow broadening switches to the resonance mode: the "absorbtive" and
  "dispersive" files.
- project: h2all (H2 with all seven real orbitals of its 4-plane-wave basis), a 2-step chain of
  each direction, stage 2 with project. The strengths R of every occupied-empty pair are listed
  per polarization and sum in squares to the squared norm of the written dipole d0psi
  (completeness of the basis, 1e-6); per polarization, sum over the pairs of F conj(R) is chi
  (1e-4: chi is printed with 6 digits); the summary's Im Tr(F.R) sum to alpha = sum_q Im
  chi_q_q, so its fraction column sums to 1 (1e-4); the same sums on usall (the ultrasoft
  molecule with all seven orbitals of that basis: S in the products, 1e-4); the frequency scan
  (sum_rule -2) computes no chi and prints its fractions as "n/a", never NaN; 3 processes print
  the tables of one (1e-7). Without empty bands
  (h2o_nc) the projection is switched off with "No virtual states for projection found".
- refusals: no stage-1 file "Stage 1 Lanczos coefficents not found " (status 1); a file of
  fewer steps "Lanczos iteration mismatch"; a file cut within its first line "File is
  corrupted, itermax not found"; a NaN beta read as it stands, then the solver's "unable to
  solve tridiagonal system"; a file of three zeta a step read with w_t_npol 1 fails at block 2
  ("File is corrupted, data number follows:", code 2).
- restart: h2o, stage 1 a 30-step chain of the x dipole; stage 2 with project on 2 processes
  stopped after step 1 (stop file at the start), restarted and stopped again after step 2,
  restarted to its end: the "-stage2" chain, the projections of the last restart point
  (prefix.projection.1), the summed density of each process (prefix.restart_lanczos-rho_tot.1
  and the process number) and the printed table of the projections equal those of an
  uninterrupted stage 2 (1e-10 of the largest), the xyzd file too (its 5 digits). Refused
  restarts: a projection file of another band count ("NBND mismatch reading projections") or
  iteration ("Iteration mismatch reading projections"), another omeg (the density of other
  response weights), one process (another layout). With sum_rule -2 the sum-rule files are
  written and a stopped run restarts to the uninterrupted run's density (1e-10).
- density: the summed-density restart files of a stage 2 on h2 stopped after step 1 on 2
  processes (stage 1 on one: the longer restart vector file of its process 1 is cut to the
  records stage 2 rewrites): intact, the restart resumes; refused (status 1, the file left as it was) with a
  NaN or an Inf in one process's density, with the files of the same run on h2b (the same
  cell, grid and input, another bond length), and with files whose ground-state tags are
  zero (as written before the files recorded them).

Usage: check_charge_response.py MPIEXEC ECHOREC ECHOPLOT SAVES CASE
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np

from coefficient_files import chain, records

mpiexec, echorec, echoplot, saves, case = sys.argv[1:6]
failures = []
BOHR = 0.52917720859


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


def write_input(here, name, save, control, post=None, inp=""):
    with open(os.path.join(here, name), "w") as f:
        f.write(f"&lr_input\n  prefix = '{save}', outdir = './out/', {inp}\n/\n")
        f.write(f"&lr_control\n  {control}\n/\n")
        if post is not None:
            f.write(f"&lr_post\n  {post}\n/\n")


def run(here, np_, inp, out):
    with open(os.path.join(here, out), "w") as f:
        status = subprocess.run([mpiexec, "-n", str(np_), echorec, "-i", inp], cwd=here,
                                stdout=f, stderr=subprocess.STDOUT, timeout=240).returncode
    return status, open(os.path.join(here, out)).read()



def echoplot_chi(here, save, steps, omeg, epsil):
    with open(os.path.join(here, "plot.in"), "w") as f:
        f.write(f"&lr_input\n  prefix = '{save}', outdir = './out/', ipol = 1,\n"
                f"  itermax0 = {steps}, itermax = {steps}, start = {omeg}, end = {omeg + 0.05},\n"
                f"  increment = 0.1, epsil = {epsil}\n/\n")
    with open(os.path.join(here, "plot.out"), "w") as f:
        status = subprocess.run([mpiexec, "-n", "1", echoplot, "-i", "plot.in"], cwd=here,
                                stdout=f, stderr=subprocess.STDOUT, timeout=120).returncode
    if status != 0:
        sys.exit("echoplot: status %d\n%s" % (status, open(os.path.join(here, "plot.out")).read()))
    for line in open(os.path.join(here, save + ".plot_chi.dat")):
        t = line.split()
        if t and t[0] == "chi_1_1=" and abs(float(t[1]) - omeg) < 1e-9:
            return complex(float(t[2]), float(t[3]))
    sys.exit("echoplot: no chi_1_1 at omeg")


def printed_chi(text):
    return {(int(a), int(b)): complex(float(x), float(y)) for a, b, x, y in
            re.findall(r"Chi_(\d)_(\d)=\s*(\S+)\s+(\S+)", text)}


def read_xyzd(path):
    lines = open(path).read().splitlines()
    n = [int(re.match(r"#NR\d=\s*(\d+)", l).group(1)) for l in lines[1:4]]
    data = np.array([[float(v) for v in l.split()] for l in lines if not l.startswith("#")])
    return n, data[:, 3].reshape(n[2], n[1], n[0]).transpose(2, 1, 0)


def stage1(work, save, tag, control, np_=2):
    here = prepare(work, save, tag)
    write_input(here, "s1.in", save, control)
    status, text = run(here, np_, "s1.in", "s1.out")
    if status != 0:
        sys.exit(f"stage 1 on {save}: status {status}\n" + text[-3000:])
    return here


def stage2_case(work):
    import ase.io
    from ase.io.cube import read_cube_data
    steps, omeg, epsil = 40, 0.4, 0.01
    first = stage1(work, "h2o", "first", f"itermax = {steps}, ipol = 1")
    stage1_file = os.path.join(first, "out", "h2o.beta_gamma_z.1")
    before = open(stage1_file, "rb").read()
    want_chi = echoplot_chi(first, "h2o", steps, omeg, epsil)
    _, header, beta1, gamma1, zeta1 = chain(stage1_file, 1, exact=False)
    runs = {}
    for tag, np_ in (("n1", 1), ("n4", 4)):
        here = os.path.join(work, tag)
        shutil.copytree(first, here)
        write_input(here, "s2.in", "h2o", f"itermax = {steps}, ipol = 1, charge_response = 1, "
                    "project = .true.", f"omeg = {omeg}, epsil = {epsil}, plot_type = 5")
        status, text = run(here, np_, "s2.in", "s2.out")
        runs[tag] = here
        expect(f"{tag}: status 0", status == 0)
        for line in ("Prefix of current run is appended by -stage2",
                     "Reading Pre-calculated lanczos coefficents from ",
                     f"{steps:8d} steps succesfully read for polarization index   1",
                     "Calculating response coefficients",
                     "Charge Response renormalization factor: ", "Chi_1_1=",
                     "Calculating total response charge density",
                     "Writing xyzd file for response charge density",
                     "Writing Cube file for response charge density",
                     "Writing xsf file for response charge density"):
            expect(f"{tag}: report holds '{line}'", line in text)
        expect(f"{tag}: no resonance at {omeg}", "Resonance frequency mode enabled" not in text)
        out = os.path.join(here, "out")
        expect(f"{tag}: the stage-1 file unchanged",
               open(os.path.join(out, "h2o.beta_gamma_z.1"), "rb").read() == before)
        path2 = os.path.join(out, "h2o-stage2.beta_gamma_z.1")
        expect(f"{tag}: the -stage2 coefficient file", os.path.exists(path2))
        if not os.path.exists(path2):
            continue
        n2, h2, b2, g2, z2 = chain(path2, 1, exact=False)
        check(f"{tag}: the stage-2 chain = the stage-1 chain",
              max(np.abs(b2 - beta1).max(), np.abs(g2 - gamma1).max(),
                  np.abs(z2 - zeta1).max(), abs(h2[0] - header[0])) if n2 == steps else np.inf,
              1e-8)
        chi = printed_chi(text).get((1, 1), np.nan)
        spin = header[1]
        check(f"{tag}: -2 spin Chi_1_1 = echoplot's chi_1_1 at omeg",
              abs(-2 * spin * chi - want_chi) / abs(want_chi), 1e-4)
        names = sorted(os.path.basename(p) for p in glob.glob(os.path.join(here, "h2o-*")))
        expect(f"{tag}: exactly the three summed-rho files",
               names == ["h2o-summed-rho-pol1.cube", "h2o-summed-rho-pol1.xsf",
                         "h2o-summed-rho-pol1.xyzd"])
    here = runs["n1"]
    n, values = read_xyzd(os.path.join(here, "h2o-summed-rho-pol1.xyzd"))
    data, atoms = read_cube_data(os.path.join(here, "h2o-summed-rho-pol1.cube"))
    check("cube (ase) = xyzd values", np.abs(data - values).max() if data.shape == values.shape
          else np.inf, 1e-10)
    expect("the summed density is not zero", np.abs(values).max() > 1e-6)
    check("the summed density integrates to zero",
          abs(values.sum()) / np.abs(values).sum(), 1e-6)
    # The dipole of the summed density: rho' = sum_v 2 (w_v / omega) psi_v x_v and zeta =
    # <d|x> / 2 with d = P_c x psi give int x rho' = 4 Re chi_1_1 / norm0 (non-resonant: the real
    # weights), up to the position operator of the 10-bohr box (a few percent).
    x = np.arange(n[0]) / n[0] * 10.0
    x = np.where(x > 5.0, x - 10.0, x)
    dipole = (values * x[:, None, None]).sum() * 1000.0 / np.prod(n)
    chi = printed_chi(open(os.path.join(here, "s2.out")).read()).get((1, 1), np.nan)
    check("int x rho = 4 Re Chi_1_1 / norm0 (5%)",
          abs(dipole / (4 * chi.real / header[0]) - 1.0), 5e-2)
    xsf = ase.io.read(os.path.join(here, "h2o-summed-rho-pol1.xsf"))
    expect("xsf (ase): O H H", xsf.get_chemical_symbols() == ["O", "H", "H"])
    check("xsf (ase): the 10-bohr cell", np.abs(np.array(xsf.get_cell()) -
                                                10 * BOHR * np.eye(3)).max(), 1e-8)
    # The writers give byte-identical files on any layout (td_plot layouts); the density itself
    # differs between layouts in its last bits, which flips the fifth digit of a few values
    # near zero. So: the same text outside the values, the same values to 1e-10 of the largest.
    scale = np.abs(values).max()
    for ext in ("xyzd", "xsf", "cube"):
        a = open(os.path.join(runs["n1"], f"h2o-summed-rho-pol1.{ext}")).read().splitlines()
        p4 = os.path.join(runs["n4"], f"h2o-summed-rho-pol1.{ext}")
        b = open(p4).read().splitlines() if os.path.exists(p4) else []
        same_text, dev = len(a) == len(b), 0.0
        for x, y in zip(a, b):
            if x == y:
                continue
            tx, ty = x.split(), y.split()
            try:
                dev = max(dev, max(abs(float(u) - float(v)) for u, v in zip(tx, ty)))
                same_text &= len(tx) == len(ty)
            except ValueError:
                same_text = False
        expect(f"-n 4 {ext}: the text of -n 1 outside the values", same_text)
        check(f"-n 4 {ext}: the values of -n 1", dev / scale, 1e-10)

    # The resonance decision, numpy's mean |Im w / Re w| > 0.1 on the weights of the chain
    # ((omega + i epsil) w - T w = e_1 with -beta, -gamma off the diagonal): at the frequency of
    # the largest measure the weights resonate.
    M = -np.diag(beta1[:-1], -1) - np.diag(gamma1[:-1], 1)

    def measure(om, ep):
        sol = np.linalg.solve((om + 1j * ep) * np.eye(steps) + M, np.eye(steps)[:, 0])
        nz = sol[sol != 0]
        return np.sum(np.abs(nz.imag / nz.real)) / steps

    expect(f"numpy: no resonance at {omeg}", measure(omeg, epsil) < 0.1)
    grid = np.arange(0.2, 2.0, 0.005)
    peak = grid[int(np.argmax([measure(om, 0.01) for om in grid]))]
    expect(f"numpy: resonance at {peak:.3f}", measure(peak, 0.01) > 0.1)
    res = os.path.join(work, "res")
    shutil.copytree(first, res)
    write_input(res, "s2.in", "h2o", f"itermax = {steps}, ipol = 1, charge_response = 1",
                f"omeg = {peak}, epsil = 0.01, plot_type = 1")
    status, text = run(res, 1, "s2.in", "s2.out")
    expect(f"resonance at {peak:.4f}: status 0", status == 0)
    expect("resonance: 'Resonance frequency mode enabled'",
           "Resonance frequency mode enabled" in text)
    names = sorted(os.path.basename(p) for p in glob.glob(os.path.join(res, "h2o-*")))
    expect("resonance: the absorbtive and dispersive xyzd files",
           names == ["h2o-absorbtive-pol1.xyzd", "h2o-dispersive-pol1.xyzd"])
    for ident in ("absorbtive", "dispersive"):
        path = os.path.join(res, f"h2o-{ident}-pol1.xyzd")
        if os.path.exists(path):
            _, v = read_xyzd(path)
            check(f"resonance: the {ident} density integrates to zero",
                  abs(v.sum()) / max(np.abs(v).sum(), 1e-300), 1e-6)


def table(text, title, columns):
    """The rows after each line holding title: (polarization, rows of floats)."""
    lines = text.splitlines()
    out = []
    for i, l in enumerate(lines):
        if title in l:
            p = int(l.split()[-1]) if l.split()[-1].isdigit() else 0
            rows = []
            for m in lines[i + 2:]:
                t = m.split()
                if len(t) < columns or not t[0].isdigit():
                    break
                rows.append([float(x) if x != "n/a" else np.nan for x in t])
            out.append((p, np.array(rows)))
    return out


def project_case(work):
    # The chains of this basis break down at step 3.
    steps = 2
    first = stage1(work, "h2all", "first", f"itermax = {steps}, ipol = 4", np_=1)
    here = os.path.join(work, "second")
    shutil.copytree(first, here)
    write_input(here, "s2.in", "h2all", f"itermax = {steps}, ipol = 4, charge_response = 1, "
                "project = .true.", "omeg = 0.5, epsil = 0.05, w_t_npol = 3, plot_type = 4")
    status, text = run(here, 1, "s2.in", "s2.out")
    expect("project: status 0", status == 0)
    expect("project: the virtual states are used",
           "Virtual states in ground state run will be used in projection analysis" in text)
    strengths = table(text, "Oscillator strengths for polarization direction", 4)
    expect("project: a strength table per polarization", [p for p, _ in strengths] == [1, 2, 3])
    for p, rows in strengths:
        expect(f"strengths {p}: every pair (1 occupied x 6 empty)", rows.shape[0] == 6 and
               [tuple(r[:2]) for r in rows] == [(1, v) for v in range(1, 7)])
        # The Gamma-point norm of the written dipole: G and -G, G = 0 once.
        d = np.fromfile(os.path.join(here, "out", f"h2all.d0psi.{p}1"), dtype=np.complex128)
        norm = 2 * np.vdot(d, d).real - d[0].real ** 2
        check(f"strengths {p}: sum R^2 = |d0psi|^2 (complete basis)",
              abs((rows[:, 2] ** 2).sum() - norm) / norm, 1e-6)
        expect(f"strengths {p}: real", np.all(rows[:, 3] == 0.0))
    chi = printed_chi(text)
    expect("project: the nine Chi_p_j", len(chi) == 9)
    projections = table(text, "Projection of virtual states for polarization direction", 6)
    expect("project: a projection table per polarization",
           [p for p, _ in projections] == [1, 2, 3])
    for (p, rows), (_, r) in zip(projections, strengths):
        if rows.shape[0] != 6:
            expect(f"projection {p}: six rows", False)
            continue
        t = (rows[:, 2] + 1j * rows[:, 3]) * r[:, 2]
        check(f"projection {p}: sum F conj(R) = Chi_{p}_{p}",
              abs(t.sum() - chi[(p, p)]) / abs(chi[(p, p)]), 1e-4)
        check(f"projection {p}: printed fractions of Im chi sum to 1",
              abs(rows[:, 5].sum() - 1.0), 1e-4)
    summary = table(text, "Participation of virtual states to absorbtion coefficent", 5)
    expect("project: one summary", len(summary) == 1)
    if summary:
        rows = summary[0][1]
        alpha = sum(chi[(q, q)].imag for q in (1, 2, 3))
        check("summary: sum Im Tr(F.R) / alpha = 1", abs(rows[:, 3].sum() / alpha - 1.0), 1e-4)
        check("summary: the fraction column sums to 1", abs(rows[:, 4].sum() - 1.0), 1e-4)
        check("summary: each fraction is Im Tr(F.R) / alpha",
              np.abs(rows[:, 4] - rows[:, 3] / alpha).max(), 1e-4)
    expect("summary: its header",
           "     occ vir     Re(Tr(F.R))      Im(TR(F.R))     fraction in alpha" in text)
    # The timer counts the coefficient read and the weights of each polarization (plot_type 4
    # writes no plot file): not the strengths nor the projections of every step.
    calls = re.findall(r"post-process :.*\(\s*(\d+) calls\)", text)
    expect(f"post-processing timer: 6 calls ({calls})", calls == ["6"])

    # The same tables on 3 processes (the products summed over the band group).
    three = os.path.join(work, "three")
    shutil.copytree(first, three)
    shutil.copy(os.path.join(here, "s2.in"), three)
    status3, text3 = run(three, 3, "s2.in", "s2.out")
    expect("project on 3 processes: status 0", status3 == 0)
    dev, size = 0.0, 0.0
    for title, cols in (("Oscillator strengths for polarization direction", 4),
                        ("Projection of virtual states for polarization direction", 6)):
        for (_, a), (_, b) in zip(table(text, title, cols), table(text3, title, cols)):
            if a.shape != b.shape:
                dev = np.inf
                continue
            dev = max(dev, np.abs(a[:, 2:4] - b[:, 2:4]).max())
            size = max(size, np.abs(a[:, 2:4]).max())
    check("project: 3 processes = 1 process", dev / size, 1e-7)

    # The ultrasoft molecule on the same basis: the products carry the overlap S, and the
    # complete S-orthonormal set of bands gives the same sums.
    us1 = stage1(work, "usall", "us1", f"itermax = {steps}, ipol = 4", np_=1)
    write_input(us1, "s2.in", "usall", f"itermax = {steps}, ipol = 4, charge_response = 1, "
                "project = .true.", "omeg = 0.5, epsil = 0.05, w_t_npol = 3, plot_type = 4")
    status, text_us = run(us1, 1, "s2.in", "s2.out")
    expect("ultrasoft project: status 0", status == 0)
    chi_us = printed_chi(text_us)
    for (p, r), (_, f) in zip(table(text_us, "Oscillator strengths for polarization direction", 4),
                              table(text_us, "Projection of virtual states for polarization "
                                    "direction", 6)):
        expect(f"ultrasoft {p}: 4 occupied x 3 empty pairs", r.shape[0] == 12 == f.shape[0])
        t = ((f[:, 2] + 1j * f[:, 3]) * r[:, 2]).sum() if r.shape == (12, 4) else np.nan
        check(f"ultrasoft {p}: sum F conj(R) = Chi_{p}_{p}",
              abs(t - chi_us[(p, p)]) / abs(chi_us[(p, p)]), 1e-4)

    # The frequency scan computes no chi: the fractions of a zero chi are "n/a", never NaN.
    scan = os.path.join(work, "scan")
    shutil.copytree(first, scan)
    write_input(scan, "s2.in", "h2all", f"itermax = {steps}, ipol = 4, charge_response = 1, "
                "project = .true.", "epsil = 0.05, w_t_npol = 3, plot_type = 4, sum_rule = -2")
    status, text = run(scan, 1, "s2.in", "s2.out")
    expect("scan with project: status 0", status == 0)
    expect("scan with project: 'S - 2 will be attempted'", "S - 2 will be attempted" in text)
    rows = [l for l in text.splitlines() if re.match(r"\s+1\s+\d\s+\S+E\S+\s+\S+E", l)]
    expect("scan with project: fractions n/a, no NaN",
           "n/a" in text and "NaN" not in text.replace("n/a", "") and
           "nan" not in text.lower().replace("n/a", "") and len(rows) > 0)

    # No empty bands in the save: the analysis is switched off and the run completes.
    none = stage1(work, "h2o_nc", "nc1", "itermax = 4, ipol = 1", np_=1)
    write_input(none, "s2.in", "h2o_nc", "itermax = 4, ipol = 1, charge_response = 1, "
                "project = .true.", "omeg = 0.5, epsil = 0.05, plot_type = 4")
    status, text = run(none, 1, "s2.in", "s2.out")
    expect("no empty bands: status 0", status == 0)
    expect("no empty bands: said", "No virtual states for projection found" in text)
    expect("no empty bands: no projection table",
           "Projection of virtual states for polarization direction" not in text)


def refusals_case(work):
    first = stage1(work, "h2o", "first", "itermax = 6, ipol = 4", np_=1)
    stage2 = "itermax = 6, ipol = 1, charge_response = 1"
    post = "omeg = 0.5, epsil = 0.05, w_t_npol = 3, plot_type = 4"

    def attempt(tag, control, post, edit=None):
        here = os.path.join(work, tag)
        shutil.copytree(first, here)
        if edit:
            edit(os.path.join(here, "out", "h2o.beta_gamma_z.1"))
        write_input(here, "s2.in", "h2o", control, post)
        return run(here, 1, "s2.in", "s2.out")

    def cut(path):
        # The file cut within its first line, before the step count's digits.
        text = open(path).read()
        open(path, "w").write(text[:len(text.split("\n")[0]) - len(text.split()[0])])

    def nan_beta(path):
        # beta of block 2 (9 header lines, then beta, gamma and three zeta a block).
        lines = open(path).read().split("\n")
        lines[9 + 5] = " NaN"
        open(path, "w").write("\n".join(lines))

    table_ = [("missing", stage2, post, os.remove, "Stage 1 Lanczos coefficents not found "),
              # A NaN beta is read as it stands; the tridiagonal solve then fails.
              ("nan", stage2, post, nan_beta, "unable to solve tridiagonal system"),
              ("fewer", "itermax = 8, ipol = 1, charge_response = 1", post, None,
               "Lanczos iteration mismatch"),
              ("truncated", stage2, post, cut, "File is corrupted, itermax not found"),
              # One zeta a block read from a file of three: block 2 starts at a complex value.
              ("npol", stage2, post.replace("w_t_npol = 3", "w_t_npol = 1"), None,
               "Error in routine read_beta_gamma_z (2):\n     File is corrupted, data number follows:"),
]
    for tag, control, p, edit, message in table_:
        status, text = attempt(tag, control, p, edit)
        expect(f"{tag}: status 1 and '{message.strip()}'", status == 1 and message.strip() in text)
    status, text = attempt("accepted", stage2, post)
    expect("the same input on an intact file: status 0", status == 0)


def restart_case(work):
    steps = 30
    first = stage1(work, "h2o", "first", f"itermax = {steps}, ipol = 1")
    control = f"itermax = {steps}, ipol = 1, charge_response = 1, project = .true."
    post = "omeg = 0.4, epsil = 0.01, plot_type = 1"

    def stage2(tag, control=control, post=post, src=first):
        here = os.path.join(work, tag)
        shutil.copytree(src, here)
        write_input(here, "s2.in", "h2o", control, post)
        write_input(here, "again.in", "h2o", control, post, "restart = .true.")
        return here

    def attempt(here, inp, out, stop=False, np_=2):
        exit_file = os.path.join(here, "h2o.EXIT")
        if stop:
            open(exit_file, "w").close()
        elif os.path.exists(exit_file):
            os.remove(exit_file)
        return run(here, np_, inp, out) if np_ == 2 else run1(here, inp, out)

    def run1(here, inp, out):
        with open(os.path.join(here, out), "w") as f:
            status = subprocess.run([mpiexec, "-n", "1", echorec, "-i", inp], cwd=here, stdout=f,
                                    stderr=subprocess.STDOUT, timeout=240).returncode
        return status, open(os.path.join(here, out)).read()

    def state(here):
        out = os.path.join(here, "out")
        got = {"chain": chain(os.path.join(out, "h2o-stage2.beta_gamma_z.1"), 1, exact=False)
               if os.path.exists(os.path.join(out, "h2o-stage2.beta_gamma_z.1")) else None}
        proj = os.path.join(out, "h2o.projection.1")
        got["projection"] = np.array(records(proj)) if os.path.exists(proj) else None
        # Record 1 (the density) of the two records of each process's file; the second holds
        # what it was summed for.
        got["density"] = []
        for k in (1, 2):
            path = os.path.join(out, f"h2o.restart_lanczos-rho_tot.1{k}")
            v = np.fromfile(path) if os.path.exists(path) else None
            got["density"].append(v[:len(v) // 2] if v is not None else None)
        return got

    def compare(tag, a, b, text_a, text_b, xyzd_a, xyzd_b):
        ok = a["chain"] is not None and b["chain"] is not None and a["chain"][0] == b["chain"][0]
        check(f"{tag}: the -stage2 chain", max(np.abs(np.asarray(u) - np.asarray(v)).max()
                                              for u, v in zip(a["chain"][1:], b["chain"][1:]))
              if ok else np.inf, 1e-10)
        pa, pb = a["projection"], b["projection"]
        check(f"{tag}: the projections F of the last restart point",
              np.abs(pa - pb).max() / np.abs(pa[3:]).max()
              if pa is not None and pb is not None and pa.shape == pb.shape else np.inf, 1e-10)
        dev = 0.0
        for u, v in zip(a["density"], b["density"]):
            dev = max(dev, np.abs(u - v).max() / np.abs(u).max()
                      if u is not None and v is not None and u.shape == v.shape else np.inf)
        check(f"{tag}: the summed density of each process", dev, 1e-10)
        title = "Projection of virtual states for polarization direction"
        ta, tb = ([t[0][1] if t else np.array([]) for t in (table(x, title, 4),)][0]
                  for x in (text_a, text_b))
        check(f"{tag}: the printed table of the projections",
              np.abs(ta - tb).max() / np.abs(ta).max() if ta.size and ta.shape == tb.shape
              else np.inf, 1e-7)
        if os.path.exists(xyzd_a) and os.path.exists(xyzd_b):
            _, va = read_xyzd(xyzd_a)
            _, vb = read_xyzd(xyzd_b)
            check(f"{tag}: the xyzd file (5 digits)", np.abs(va - vb).max() / np.abs(va).max()
                  if va.shape == vb.shape else np.inf, 1e-4)
        else:
            expect(f"{tag}: the xyzd files", False)

    ref = stage2("reference")
    status, ref_text = attempt(ref, "s2.in", "s2.out")
    expect("uninterrupted stage 2: status 0", status == 0)
    reference = state(ref)
    expect("the projection and density restart files",
           reference["projection"] is not None and all(d is not None for d in reference["density"]))

    here = stage2("stopped")
    status, text = attempt(here, "s2.in", "first.out", stop=True)
    expect("stage 2 stopped after step 1", status == 0 and
           "Lanczos iteration:      1   Pol:1" in text and "Lanczos iteration:      2" not in text)
    # Refused restarts, each on a copy of the stopped run.
    out = os.path.join(here, "out")

    def edited(tag, line, value):
        copy = os.path.join(work, tag)
        shutil.copytree(here, copy)
        path = os.path.join(copy, "out", "h2o.projection.1")
        lines = open(path).read().split("\n")
        lines[line] = value
        open(path, "w").write("\n".join(lines))
        return copy

    for tag, where, inp, np_, message in (
            ("nbnd", edited("nbnd", 1, " 5"), "again.in", 2, "NBND mismatch reading projections"),
            ("iteration", edited("iteration", 0, " 3"), "again.in", 2,
             "Iteration mismatch reading projections"),
            ("layout", here, "again.in", 1, "was written by a run with another process count")):
        status, text = attempt(where, inp, f"{tag}.out", np_=np_)
        expect(f"restart with {tag} changed: status 1 and '{message}'",
               status == 1 and message in text)
    omeg = os.path.join(work, "omeg")
    shutil.copytree(here, omeg)
    write_input(omeg, "again.in", "h2o", control, post.replace("omeg = 0.4", "omeg = 0.45"),
                "restart = .true.")
    status, text = attempt(omeg, "again.in", "omeg.out")
    expect("restart at another omeg: status 1, the density of other response weights",
           status == 1 and "holds the response density of other response weights" in text)

    status, text = attempt(here, "again.in", "second.out", stop=True)
    expect("first restart: resumes at step 2 and stops after it", status == 0 and
           "Restarting Lanczos loop" in text and "Lanczos iteration:      2   Pol:1" in text and
           "Lanczos iteration:      3" not in text and "Lanczos iteration:      1 " not in text)
    status, text = attempt(here, "again.in", "third.out")
    expect("second restart: resumes at step 3 and ends", status == 0 and
           "Lanczos iteration:      3   Pol:1" in text and "End of Lanczos iterations" in text)
    compare("restarted = uninterrupted", reference, state(here), ref_text, text,
            os.path.join(ref, "h2o-summed-rho-pol1.xyzd"),
            os.path.join(here, "h2o-summed-rho-pol1.xyzd"))

    # The frequency scan: the sum-rule files beside the density files, the same restart.
    scan_post = "sum_rule = -2, epsil = 0.01, plot_type = 1"
    scan_control = f"itermax = {steps}, ipol = 1, charge_response = 1"
    sref = stage2("scan_reference", scan_control, scan_post)
    status, _ = attempt(sref, "s2.in", "s2.out")
    expect("scan: status 0", status == 0)
    sout = os.path.join(sref, "out")
    expect("scan: the sum-rule files", all(os.path.exists(os.path.join(
        sout, f"h2o.restart_lanczos-sum-2.1{k}")) for k in (1, 2)))
    shere = stage2("scan_stopped", scan_control, scan_post)
    attempt(shere, "s2.in", "first.out", stop=True)
    attempt(shere, "again.in", "second.out", stop=True)
    status, _ = attempt(shere, "again.in", "third.out")
    expect("scan restarted: status 0", status == 0)
    a, b = state(sref)["density"], state(shere)["density"]
    check("scan: the restarted summed density", max(
        np.abs(u - v).max() / np.abs(u).max() if u is not None and v is not None else np.inf
        for u, v in zip(a, b)), 1e-10)


def density_case(work):
    control = "itermax = 10, ipol = 1, charge_response = 1"
    post = "omeg = 0.4, epsil = 0.01, plot_type = 1"
    stopped = {}
    for save in ("h2", "h2b"):
        first = stage1(work, save, save + "_first", "itermax = 10, ipol = 1", np_=1)
        here = os.path.join(work, save)
        shutil.copytree(first, here)
        write_input(here, "s2.in", save, control, post)
        write_input(here, "again.in", save, control, post, "restart = .true.")
        open(os.path.join(here, f"{save}.EXIT"), "w").close()
        status, text = run(here, 2, "s2.in", "s2.out")
        expect(f"{save}: stage 2 stopped after step 1", status == 0 and
               "Lanczos iteration:      1" in text and "Lanczos iteration:      2" not in text)
        stopped[save] = here

    def density_file(here, k, prefix="h2"):
        return os.path.join(here, "out", f"{prefix}.restart_lanczos-rho_tot.1{k}")

    def poke(index, value):
        def edit(here):
            v = np.fromfile(density_file(here, 2))
            v[index] = value
            v.tofile(density_file(here, 2))
        return edit

    def foreign(here):
        for k in (1, 2):
            shutil.copy(density_file(stopped["h2b"], k, "h2b"), density_file(here, k))

    def untagged(here):
        # Two records (the density, then the tags, fewer than a record's words); zeros from the
        # ground-state mark (tag 12) on, as the files of an earlier version.
        for k in (1, 2):
            v = np.fromfile(density_file(here, k))
            v[len(v) // 2 + 11:] = 0.0
            v.tofile(density_file(here, k))

    for tag, edit, message in (
            # A density value that is no number is read as it stands: the restart resumes.
            ("intact", None, None),
            ("nan", poke(3, np.nan), None),
            ("inf", poke(0, np.inf), None),
            ("another bond length", foreign, "holds the response density of another ground state"),
            ("no ground-state tags", untagged,
             "lacks the identification of the ground state its density belongs to")):
        copy = os.path.join(work, "restart_" + tag.replace(" ", "_"))
        shutil.copytree(stopped["h2"], copy)
        if edit is not None:
            edit(copy)
        before = [open(density_file(copy, k), "rb").read() for k in (1, 2)]
        status, text = run(copy, 2, "again.in", "again.out")
        if message is None:
            expect(f"{tag}: the restart resumes and ends (status 0)", status == 0 and
                   "Restarting Lanczos loop" in text and "End of Lanczos iterations" in text)
            continue
        expect(f"{tag}: refused, status 1 and '{message}'", status == 1 and message in text)
        expect(f"{tag}: the density files left as they were",
               [open(density_file(copy, k), "rb").read() for k in (1, 2)] == before)


work = tempfile.mkdtemp(prefix="charge_response.")
try:
    {"stage2": stage2_case, "project": project_case, "refusals": refusals_case,
     "restart": restart_case, "density": density_case}[case](work)
finally:
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print("work left in", work)
if failures:
    sys.exit(f"{len(failures)} failed: " + "; ".join(failures))
print(f"charge_response {case}: all checks passed")

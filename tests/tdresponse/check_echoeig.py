#!/usr/bin/env python3
"""echoeig, the Davidson program, on the saves of make_saves.sh, against the dense Liouvillian
of td_dense and numpy.

Cases:
- dense: h2tiny (H2 on 17 plane waves). The transition energies of the last pass equal the
  square roots of the lowest eigenvalues of C D (td_dense's dense operators) for num_eign 2
  (1e-6 Ry); with reference 2.3 the two excitations nearest 2.3. The report carries "Transition energy",
  "Residue(Squared modulus):" and "Largest residue:", converges and ends with its analysis.
- tda: ltammd is no key of lr_dav: "reading lr_dav namelist", status 1.
- starts: the pair start and the random start, poor_of_ram2 on and off, -n 1 and -n 3 give the
  same energies (1e-8); on the ultrasoft tiny save (S in every product) poor_of_ram on and off
  give the same energies, equal to numpy's (1e-6 Ry); the single-pole start lists the pair
  energies e_c - e_v plus half the dense interaction C - D on the pair (1e-5) and ends at the
  same energies; refused when the dense grid is finer than the smooth one.
- basis: num_basis_max = 4 num_eign discharges ("!!!! The basis set is close to its maximum
  size, now discharge it") and still converges to numpy's energies; 2 num_eign + 1 stops with
  "The num_basis_max is too small that even discharge  cannot work." (status 1); num_init above
  num_basis_max, num_eign above num_init, a zero spectrum step and an infinite spectrum
  bound are refused, and a num_basis_max whose matrices overflow the size of
  an allocation stops there; a reference at which the preconditioner
  divides by zero for G = 0 gives finite energies, numpy's, and no NaN; if_check_orth and
  dav_debug: the basis S-orthonormal each pass (1e-12), the matrices printed with at most ten
  columns, the first pass's M the product of its M_D and M_C (1e-6), the same energies.

- files: h2tiny, num_eign 4: the analysis; prefix.eigen holds the energies (1e-6 relative) and
  the strengths 2 <d|X + Y>^2 / (3 pi) (summed over a degenerate level) of numpy's eigenvectors of the dense Liouvillian with the
  written dipoles (1e-5 of the largest); echoplot on prefix.eigen gives prefix.plot (1e-5 of the
  largest: both hold 9 digits); conv_assistant writes the "-quasi-conv" pair once and ends at
  the same excitations (1e-5). if_dft_spectrum on h2all (all seven orbitals of its basis):
  prefix-dft.eigen holds e_c - e_v (1e-7) and strengths summing per direction to
  2 |d0psi|^2 / (3 pi) (1e-6); on h2 (no empty band) it runs with a zero step.

- restart: h2tiny on 2 processes: a stop file present at the start ends the run after one pass
  with "Writing data for restart..." and no analysis; restarts with another num_basis_max, on
  one process are refused (status 1), and without files, and a counters file with a negative
  basis count is refused as damaged; the restart ("Reading data for restart...") continues at
  pass 2 and ends with the excitations of an uninterrupted run (1e-8). poor_of_ram2 set on
  restart reads the basis alone, stops again, restarts at pass 3 and ends at the same
  excitations (1e-8); files written with poor_of_ram2 stop a run that keeps the images at the
  read of the missing record; without files the warning (free form) and the refusal; a
  negative iteration count in the counters file is read as it stands.

- taskgroups: h2o_pbe (4 occupied bands, no empty one: the normal read and the random start)
  on 4 processes: -nt 2 and -nt 4 converge to the energies of the run without task groups
  (1e-10 relative); h2o (empty bands: the virtual-state read) with -nt 2 is refused (status 1).

- plots: lplot_drho on h2tiny: drho-of-eign-1 and -2 in outdir, the header's cell and atom
  lines in their widths, nr1x nr2x nr3x values, densities integrating to zero (1e-6), read back
  by gleaner, whose whole-cell XSF holds the same values (1e-4 of the largest).

Usage: check_echoeig.py MPIEXEC ECHOEIG ECHOPLOT TD_DENSE SAVES CASE [GLEANER]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np

mpiexec, echoeig, echoplot, td_dense, saves, case = sys.argv[1:7]
gleaner = sys.argv[7] if len(sys.argv) > 7 else None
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


def dense(work, save, ltammd=False):
    here = prepare(work, save, f"dense_{save}_{ltammd}")
    with open(os.path.join(here, "dense.in"), "w") as f:
        f.write(f"&lr_input\n  prefix = '{save}', outdir = './out/'\n/\n"
                f"&lr_control\n  ltammd = .{str(ltammd).lower()}.\n/\n")
    p = subprocess.run([mpiexec, "-n", "1", td_dense, "-i", "dense.in"], cwd=here,
                       capture_output=True, text=True, timeout=200)
    if p.returncode != 0:
        sys.exit("td_dense: " + p.stdout[-2000:])
    load = lambda n: np.loadtxt(os.path.join(here, n), ndmin=2)
    D, C = load("D.txt"), load("C.txt")
    et = load("ET.txt").ravel()
    if ltammd:
        w = np.linalg.eigvals(C).real
    else:
        w = np.linalg.eigvals(C @ D).real
        w = np.sqrt(w[w > 1e-9])
    return np.sort(w[w > 1e-6]), et


def davidson(work, save, tag, dav, np_=1, inp="", here=None, stop=False, extra=()):
    here = here or prepare(work, save, tag)
    with open(os.path.join(here, "d.in"), "w") as f:
        f.write(f"&lr_input\n  prefix = '{save}', outdir = './out/', {inp}\n/\n"
                f"&lr_dav\n  {dav}\n/\n")
    if stop:
        open(os.path.join(here, f"{save}.EXIT"), "w").close()
    elif os.path.exists(os.path.join(here, f"{save}.EXIT")):
        os.remove(os.path.join(here, f"{save}.EXIT"))
    with open(os.path.join(here, "d.out"), "w") as out:
        status = subprocess.run([mpiexec, "-n", str(np_), echoeig, *extra, "-i", "d.in"], cwd=here,
                                stdout=out, stderr=subprocess.STDOUT, timeout=240).returncode
    text = open(os.path.join(here, "d.out")).read()
    # The energies of the last pass: the last block of "Transition energy" lines.
    blocks, current = [], []
    for line in text.splitlines():
        m = re.search(r"Transition energy\s+(\d+)\s+:\s*(\S+)", line)
        if m:
            if int(m.group(1)) == 1 and current:
                blocks.append(current)
                current = []
            current.append(float(m.group(2)))
    if current:
        blocks.append(current)
    return status, text, np.array(blocks[-1] if blocks else [np.nan])


def clean_end(tag, status, text):
    # Converged: the loop ended before max_iter (100 here) passes.
    m = re.search(r"Davidson diagonalization has finished in\s*(\d+) steps\.", text)
    expect(f"{tag}: converged", m is not None and int(m.group(1)) < 100)
    expect(f"{tag}: analysed, status 0", status == 0 and "The Chi_i_i is" in text)


def dense_case(work):
    truth, _ = dense(work, "h2tiny")
    base = "num_eign = 2, num_init = 3, num_basis_max = 24, residue_conv_thr = 1e-10"
    status, text, e = davidson(work, "h2tiny", "lowest", base)
    for line in ("Transition energy", "Residue(Squared modulus):", "Largest residue:",
                 "Davidson iteration:", "Lowest energy electron-hole pairs are used"):
        expect(f"report holds '{line}'", line in text)
    clean_end("lowest", status, text)
    check("num_eign 2: sqrt of the lowest eigenvalues of C D", np.abs(e[:2] - truth[:2]).max(),
          1e-6)
    status, text, e = davidson(work, "h2tiny", "reference", base + ", reference = 2.3")
    near = truth[np.argsort(np.abs(truth - 2.3), kind="stable")[:2]]
    clean_end("reference", status, text)
    check("reference 2.3: the two excitations nearest it", np.abs(np.sort(e[:2]) - np.sort(near)).max(),
          1e-6)


def tda_case(work):
    # lr_dav has no ltammd: the namelist read fails.
    base = "num_eign = 2, num_init = 3, num_basis_max = 24, residue_conv_thr = 1e-10"
    status, text, _ = davidson(work, "h2tiny", "tda", base + ", ltammd = .true.")
    expect("ltammd in lr_dav: refused (status 1, 'reading lr_dav namelist')",
           status == 1 and "reading lr_dav namelist" in text)


def starts_case(work):
    truth, _ = dense(work, "h2tiny")
    base = "num_eign = 2, num_init = 3, num_basis_max = 24, residue_conv_thr = 1e-12"
    runs = {}
    for tag, dav, np_ in (("pairs", base, 1), ("random", base + ", if_random_init = .true.", 1),
                          ("poor2", base + ", poor_of_ram2 = .true.", 1), ("n3", base, 3)):
        status, text, e = davidson(work, "h2tiny", tag, dav, np_)
        clean_end(tag, status, text)
        runs[tag] = e[:2]
    expect("random start announced", "Preconditional random vectors" in
           open(os.path.join(work, "random", "d.out")).read())
    for tag in ("random", "poor2", "n3"):
        check(f"{tag} = pair start", np.abs(runs[tag] - runs["pairs"]).max(), 1e-8)
    check("pair start = numpy", np.abs(runs["pairs"] - truth[:2]).max(), 1e-6)
    # The single-pole start: each pair energy e_c - e_v plus the kernel element between the
    # pair densities, half the interaction of the dense C - D on the pair vector (an
    # eigenvector of D); the run ends at the same energies.
    dhere = os.path.join(work, "dense_h2tiny_False")
    D, C = (np.loadtxt(os.path.join(dhere, n), ndmin=2) for n in ("D.txt", "C.txt"))
    M = np.diag(np.loadtxt(os.path.join(dhere, "M.txt"), ndmin=2)[:, 0])
    et = np.loadtxt(os.path.join(dhere, "ET.txt")).ravel()
    w, v = np.linalg.eig(D)
    status, text, e = davidson(work, "h2tiny", "single_pole", base + ", single_pole = .true.")
    clean_end("single pole", status, text)
    pairs = [l.split() for l in text.splitlines() if re.fullmatch(r"\s+\d+\s+1\s+\d+\s+\S+", l)]
    dev = np.inf if not pairs else 0.0
    for k, o, c, energy in pairs:
        de = et[int(c)] - et[0]
        p = v[:, np.argmin(np.abs(w - de))].real
        dev = max(dev, abs(float(energy) - (de + 0.5 * (p @ M @ (C - D) @ p) / (p @ M @ p))))
    expect("single pole: three pairs listed", len(pairs) == 3)
    # The saved empty bands are converged less tightly than the eigenvectors of the dense D.
    check("single pole: e_c - e_v + the pair's kernel element", dev, 1e-5)
    check("single pole: the energies of the pair start", np.abs(e[:2] - runs["pairs"]).max(), 1e-8)
    status, text, _ = davidson(work, "h2all", "single_pole_grids", "num_eign = 1, num_init = 2, "
                               "single_pole = .true.")
    expect("single pole on a dense grid finer than the smooth one: refused (status 1)",
           status == 1 and "needs the dense grid equal to the smooth one" in text)
    us, _ = dense(work, "tiny")
    base = "num_eign = 2, num_init = 4, num_basis_max = 40, residue_conv_thr = 1e-10"
    ram = {}
    for tag, dav in (("us", base), ("us_poor", base + ", poor_of_ram = .true.")):
        status, text, e = davidson(work, "tiny", tag, dav)
        clean_end(tag, status, text)
        ram[tag] = e[:2]
    check("ultrasoft: poor_of_ram on = off", np.abs(ram["us"] - ram["us_poor"]).max(), 1e-8)
    check("ultrasoft: = numpy's sqrt eig(C D)", np.abs(ram["us"] - us[:2]).max(), 1e-6)


def basis_case(work):
    truth, et = dense(work, "h2tiny")
    base = "num_eign = 2, num_init = 3, residue_conv_thr = 1e-10"
    status, text, e = davidson(work, "h2tiny", "discharge", base + ", num_basis_max = 8")
    expect("num_basis_max 8: discharged",
           "!!!! The basis set is close to its maximum size, now discharge it" in text and
           "After the discharging ..." in text)
    clean_end("discharge", status, text)
    check("discharged basis: numpy's energies", np.abs(e[:2] - truth[:2]).max(), 1e-6)
    status, text, _ = davidson(work, "h2tiny", "toosmall", base + ", num_basis_max = 5")
    expect("num_basis_max 5: refused after the discharge (status 1)", status == 1 and
           "The num_basis_max is too small that even discharge  cannot work." in text)
    for tag, dav, message in (("init", "num_eign = 1, num_init = 6, num_basis_max = 5",
                               "num_init (6) exceeds num_basis_max (5)"),
                              ("eign", "num_eign = 3, num_init = 2, num_basis_max = 20",
                               "num_init must be at least num_eign"),
                              ("step", "num_eign = 1, num_init = 2, step = 0.0",
                               "the spectrum's step must not be zero"),
                              # A spectrum bound that is no finite number, counts beyond
                              # what the run holds: refused before any allocation.
                              ("infinite finish", "num_eign = 1, num_init = 2, finish = Inf",
                               "finish of namelist lr_dav must be a finite number"),
                              # Matrices of 2e9 x 2e9: the run-time's stop of an allocation
                              # whose size overflows, after the memory estimate.
                              ("huge basis", "num_eign = 1, num_init = 2, num_basis_max = 2000000000",
                               "Integer overflow when calculating the amount of memory to allocate")):
        status, text, _ = davidson(work, "h2tiny", tag, dav)
        expect(f"{tag}: refused (status 1, '{message}')", status == 1 and message in text)
    # No wanted eigenpair: the run converges at once; the analysis prints its banner and the R
    # table, the eigenvalue file holds its header line only. No starting vector either: the same.
    for tag, dav in (("no_eign", "num_eign = 0, num_init = 2, num_basis_max = 20"),
                     ("no_init", "num_eign = 0, num_init = 0, num_basis_max = 20")):
        status, text, _ = davidson(work, "h2tiny", tag, dav)
        expect(f"{tag}: status 0 with the banner and the R table", status == 0 and
               "Davidson diagonalization has finished in" in text and
               "K-S Oscillator strengths" in text and "-th eigen state" not in text)
        eigen = os.path.join(work, tag, "h2tiny.eigen")
        lines = open(eigen).read().splitlines() if os.path.exists(eigen) else []
        expect(f"{tag}: the eigenvalue file holds its header only", len(lines) == 1 and
               lines[0].startswith("#  Energy(Ry)"))
    # The diagnostics: the basis stays S-orthonormal, the reduced matrices are printed (at most
    # ten columns, M_C and M_D symmetric), the energies are those of a run without them.
    status, text, e = davidson(work, "h2tiny", "checks",
                               base + ", num_basis_max = 24, if_check_orth = .true., "
                               "dav_debug = .true.")
    clean_end("checks", status, text)
    errs = [float(x) for x in re.findall(r"orthonalization of the basis is:\s+(\S+)", text)]
    expect("checks: one orthonormality check per pass",
           len(errs) == text.count("Davidson iteration:") and len(errs) > 1)
    check("checks: the basis S-orthonormal", max(errs) if errs else np.inf, 1e-12)
    lines = text.splitlines()

    def printed(title, last):
        i = [k for k, l in enumerate(lines) if title in l][-1 if last else 0]
        rows = []
        for l in lines[i + 1:]:
            t = l.split()
            if not t or not re.fullmatch(r"-?\d+\.\d+", t[0]):
                break
            rows.append([float(x) for x in t])
        return np.array(rows)

    widths = [printed(t, True).shape[1] for t in ("Matrix C is:", "Matrix D is:", "Matrix DC is:")]
    expect("checks: at most ten columns printed", max(widths) == 10)
    # The first pass (three vectors): the printed M is the product of the printed M_D and M_C.
    mc, md, m = (printed(t, False) for t in ("Matrix C is:", "Matrix D is:", "Matrix DC is:"))
    check("checks: first pass M = M_D M_C", np.abs(md @ mc - m).max() / np.abs(m).max()
          if m.shape == (3, 3) else np.inf, 1e-6)
    check("checks: the energies of a run without them", np.abs(e[:2] - truth[:2]).max(), 1e-6)
    # reference = -e_1: g2kin(G = 0) - e_1 - reference = 0 in the preconditioner.
    status, text, e = davidson(work, "h2tiny", "singular",
                               base + f", num_basis_max = 24, reference = {-et[0]!r}")
    expect("singular preconditioner: no NaN", "nan" not in text.lower().replace("n/a", ""))
    clean_end("singular preconditioner", status, text)
    near = truth[np.argsort(np.abs(truth + et[0]), kind="stable")[:2]]
    check("singular preconditioner: numpy's energies nearest the reference",
          np.abs(np.sort(e[:2]) - np.sort(near)).max(), 1e-6)


def gamma_vector(path, nocc, dim):
    """A written d0psi as the real coordinates of td_dense (Re c0, then Re, Im of each G)."""
    raw = np.fromfile(path, dtype=np.complex128)
    npw = (dim + 1) // 2
    v = raw.reshape(nocc, raw.size // nocc)
    return np.concatenate([np.concatenate([[v[b, 0].real], np.column_stack(
        [v[b, 1:npw].real, v[b, 1:npw].imag]).ravel()]) for b in range(nocc)])


def table_file(path):
    return np.array([[float(x) for x in l.split()] for l in open(path) if not l.startswith("#")],
                    ndmin=2)


def files_case(work):
    here = prepare(work, "h2tiny", "dense")
    with open(os.path.join(here, "dense.in"), "w") as f:
        f.write("&lr_input\n  prefix = 'h2tiny', outdir = './out/'\n/\n&lr_control\n/\n")
    p = subprocess.run([mpiexec, "-n", "1", td_dense, "-i", "dense.in"], cwd=here,
                       capture_output=True, text=True, timeout=200)
    line = [l for l in p.stdout.splitlines() if l.startswith("DENSE")][0].split()
    dim, nocc = int(line[1]), int(line[2])
    load = lambda n: np.loadtxt(os.path.join(here, n), ndmin=2)
    D, C, M = load("D.txt"), load("C.txt"), np.diag(load("M.txt")[:, 0])
    BM = np.kron(np.eye(nocc), M)
    n = D.shape[0]
    A, B = 0.5 * (C + D), 0.5 * (C - D)
    om, vec = np.linalg.eig(np.block([[A, B], [-B, -A]]))
    dav = ("num_eign = 4, num_init = 6, num_basis_max = 40, residue_conv_thr = 1e-12, "
           "broadening = 0.01, start = 0.5, finish = 2.5, step = 0.001")
    status, text, _ = davidson(work, "h2tiny", "run", dav)
    run_dir = os.path.join(work, "run")
    expect("analysis: status 0", status == 0)
    for line in ("Davidson diagonalization has finished in", "K-S Oscillator strengths",
                 "-th eigen state. The transition energy is:", "The Chi_i_i is",
                 "Now generate the eigenvalues list...", "Now generate the spectrum plot file...",
                 "Finished linear response calculation..."):
        expect(f"report holds '{line}'", line in text)
    # The strengths R are no charge-response post-processing: the timer is never started.
    expect("no post-processing timer line", "post-process :" not in text)
    ds_ = [gamma_vector(os.path.join(run_dir, "out", f"h2tiny.d0psi.{d}1"), nocc, dim)
           for d in (1, 2, 3)]
    truth = []
    for k in range(2 * n):
        if om[k].real < 1e-6 or abs(om[k].imag) > 1e-8:
            continue
        X, Y = vec[:n, k].real, vec[n:, k].real
        nn = np.sqrt(abs(X @ BM @ X - Y @ BM @ Y))
        X, Y = X / nn, Y / nn
        truth.append([om[k].real] + [2 * (d @ BM @ (X + Y)) ** 2 / (3 * np.pi) for d in ds_])
    truth = np.array(sorted(truth))
    eigen = table_file(os.path.join(run_dir, "h2tiny.eigen"))
    expect("h2tiny.eigen: four excitations", eigen.shape == (4, 5))
    # Degenerate excitations mix freely: their strengths are compared summed over the level.
    de, ds, big = 0.0, 0.0, np.abs(truth[:, 1:]).max()
    for row in eigen:
        t = truth[np.argmin(np.abs(truth[:, 0] - row[0]))]
        de = max(de, abs(row[0] - t[0]) / t[0])
        level = truth[np.abs(truth[:, 0] - t[0]) < 1e-6, 1:].sum(axis=0)
        got = eigen[np.abs(eigen[:, 0] - row[0]) < 1e-6, 2:].sum(axis=0)
        ds = max(ds, np.abs(got - level).max() / big)
    check("eigen: the energies of numpy (relative)", de, 1e-6)
    check("eigen: strengths 2 <d|X+Y>^2 / (3 pi) of numpy (of the largest)", ds, 1e-5)
    expect("eigen: a bright excitation", big > 1e-3)
    plot = table_file(os.path.join(run_dir, "h2tiny.plot"))
    with open(os.path.join(run_dir, "ep.in"), "w") as f:
        f.write("&lr_input\n  td = 'davidson', prefix = 'again', eign_file = 'h2tiny.eigen',\n"
                "  start = 0.5, end = 2.5, increment = 0.001, epsil = 0.01\n/\n")
    p = subprocess.run([mpiexec, "-n", "1", echoplot, "-i", "ep.in"], cwd=run_dir,
                       capture_output=True, text=True, timeout=120)
    again = table_file(os.path.join(run_dir, "again.plot")) if p.returncode == 0 else np.zeros(1)
    # Both files hold 9 significant digits; echoplot reads the energies at that precision.
    check("echoplot on h2tiny.eigen = h2tiny.plot (1e-5 of the largest)",
          np.abs(again - plot).max() / np.abs(plot).max() if again.shape == plot.shape else np.inf,
          1e-5)
    expect("h2tiny.plot: 2001 points and two header lines", plot.shape == (2001, 5) and
           open(os.path.join(run_dir, "h2tiny.plot")).read().count("#") == 2)

    # conv_assistant: the quasi-converged analysis once, its own pair of files, the same end.
    status, text, e = davidson(work, "h2tiny", "quasi", dav.replace("1e-12", "1e-5") +
                               ", conv_assistant = .true.")
    q = os.path.join(work, "quasi")
    expect("conv_assistant: status 0, the quasi-converged analysis once", status == 0 and
           text.count("Quasi convergence(10*residue_conv_thr) has been arrived in") == 1)
    expect("conv_assistant: h2tiny.eigen-quasi-conv and h2tiny.plot-quasi-conv",
           os.path.exists(os.path.join(q, "h2tiny.eigen-quasi-conv")) and
           os.path.exists(os.path.join(q, "h2tiny.plot-quasi-conv")))
    final = table_file(os.path.join(q, "h2tiny.eigen"))
    check("conv_assistant (threshold 1e-5): the final excitations of the tight run",
          np.abs(final - eigen).max() / np.abs(eigen).max() if final.shape == eigen.shape
          else np.inf, 1e-5)

    # The bare Kohn-Sham transitions on the basis of all seven orbitals: energies e_c - e_v and
    # strengths whose sum over the pairs is 2 |d0psi|^2 / (3 pi) per direction (complete set).
    status, text, _ = davidson(work, "h2all", "dft", "if_dft_spectrum = .true., num_init = 2")
    expect("dft spectrum: status 0", status == 0 and "Finished KS spectrum calculation..." in text)
    rows = table_file(os.path.join(work, "dft", "h2all-dft.eigen"))
    here2 = prepare(work, "h2all", "dense_all")
    with open(os.path.join(here2, "dense.in"), "w") as f:
        f.write("&lr_input\n  prefix = 'h2all', outdir = './out/'\n/\n&lr_control\n/\n")
    subprocess.run([mpiexec, "-n", "1", td_dense, "-i", "dense.in"], cwd=here2,
                   capture_output=True, text=True, timeout=200)
    et = np.loadtxt(os.path.join(here2, "ET.txt")).ravel()
    want = np.sort(et[1:] - et[0])
    check("dft spectrum: energies e_c - e_v", np.abs(np.sort(rows[:, 0]) - want).max()
          if rows.shape[0] == want.size else np.inf, 1e-7)
    dev = 0.0
    for d in (1, 2, 3):
        raw = np.fromfile(os.path.join(work, "dft", "out", f"h2all.d0psi.{d}1"), dtype=np.complex128)
        norm = 2 * np.vdot(raw, raw).real - raw[0].real ** 2
        dev = max(dev, abs(rows[:, 1 + d].sum() - 2 * norm / (3 * np.pi)) / (2 * norm / (3 * np.pi)))
    check("dft spectrum: sum of the strengths = 2 |d0psi|^2 / (3 pi)", dev, 1e-6)
    check("dft spectrum: total = x + y + z", np.abs(rows[:, 1] - rows[:, 2:].sum(axis=1)).max(),
          1e-7)
    # A save without empty bands: the Kohn-Sham spectrum is a header alone, and the analysis
    # of a Davidson run prints its oscillator-strength table and principal components empty.
    # The Kohn-Sham spectrum has no energy grid: a zero step is no refusal there.
    status, text, _ = davidson(work, "h2", "dft0",
                               "if_dft_spectrum = .true., num_init = 2, step = 0.0")
    expect("no empty bands: dft spectrum (step 0) status 0", status == 0)
    lines = open(os.path.join(work, "dft0", "h2-dft.eigen")).read().splitlines()
    expect("no empty bands: h2-dft.eigen holds its header alone",
           len(lines) == 1 and lines[0].startswith("#  Energy(Ry)"))
    status, text, _ = davidson(work, "h2", "noempty",
                               "num_eign = 1, num_init = 2, num_basis_max = 20, residue_conv_thr = 1e-6")
    expect("no empty bands: the analysis prints its tables", status == 0 and all(
        t in text for t in ("K-S Oscillator strengths", "occ con        R-x",
                            "First we print out only the principle components.")))


def read_plot_file(path):
    """The drho plot file: title, sizes, cell, cutoffs, species, atoms, then the values."""
    lines = open(path).read().splitlines()
    sizes = [int(x) for x in lines[1].split()]
    nr1x, nr2x, nr3x, nr1, nr2, nr3, nat, ntyp = sizes
    start = 3 + 1 + ntyp + nat
    vals = np.array([float(v) for l in lines[start:] for v in l.split()])
    return lines, sizes, vals


def plots_case(work):
    dav = ("num_eign = 2, num_init = 3, num_basis_max = 24, residue_conv_thr = 1e-10, "
           "lplot_drho = .true.")
    status, text, _ = davidson(work, "h2tiny", "plots", dav)
    here = os.path.join(work, "plots")
    clean_end("plots", status, text)
    for k in (1, 2):
        path = os.path.join(here, "out", f"drho-of-eign-{k}")
        expect(f"drho-of-eign-{k} written", os.path.exists(path))
        if not os.path.exists(path):
            continue
        lines, sizes, vals = read_plot_file(path)
        nr1x, nr2x, nr3x, nr1, nr2, nr3, nat, ntyp = sizes
        # Header: ibrav (i6) and six f12.8 lattice parameters, the atoms with f14.10 positions.
        cell = lines[2]
        expect(f"drho-of-eign-{k}: title and the cell line (i6, 6f12.8)",
               lines[0] == "drho plot" and len(cell) == 6 + 6 * 12 and
               abs(float(cell[6:18]) - 6.0) < 1e-8 and cell[9] == ".")
        atoms = lines[4 + ntyp:4 + ntyp + nat]
        expect(f"drho-of-eign-{k}: atom lines (i4, 3x, 3f14.10, 3x, i2)",
               len(atoms) == nat and all(len(l) == 4 + 3 + 3 * 14 + 3 + 2 and
                                         l[10] == "." and l[24] == "." and l[-2:] == " 1" for l in atoms))
        expect(f"drho-of-eign-{k}: nr1x nr2x nr3x values",
               vals.size == nr1x * nr2x * nr3x)
        grid = vals.reshape(nr3x, nr2x, nr1x)[:nr3, :nr2, :nr1]
        expect(f"drho-of-eign-{k}: a response density", np.abs(grid).max() > 1e-4)
        check(f"drho-of-eign-{k}: integrates to zero", abs(grid.sum()) / np.abs(grid).sum(), 1e-6)
        # gleaner reads it back and writes the whole cell as XSF: the same values, periodic.
        with open(os.path.join(here, f"g{k}.in"), "w") as f:
            f.write(f"&inputpp\n  prefix = 'h2tiny', outdir = './out/', "
                    f"filplot = 'out/drho-of-eign-{k}', plot_num = -1\n/\n"
                    f"&plot\n  nfile = 1, iflag = 3, output_format = 5, fileout = 'g{k}.xsf'\n/\n")
        p = subprocess.run([mpiexec, "-n", "1", gleaner, "-i", f"g{k}.in"], cwd=here,
                           capture_output=True, text=True, timeout=120)
        expect(f"gleaner reads drho-of-eign-{k}", p.returncode == 0)
        if p.returncode != 0:
            continue
        xsf = open(os.path.join(here, f"g{k}.xsf")).read().splitlines()
        i = xsf.index(next(l for l in xsf if l.strip().startswith(("DATAGRID_3D_", "BEGIN_DATAGRID_3D_"))))
        dims = [int(x) for x in xsf[i + 1].split()]
        end = next(j for j in range(i, len(xsf)) if xsf[j].strip().startswith("END_DATAGRID_3D"))
        data = np.array([float(v) for l in xsf[i + 6:end] for v in l.split()])
        padded = np.pad(grid, ((0, 1), (0, 1), (0, 1)), mode="wrap")
        check(f"gleaner's XSF of drho-of-eign-{k} = its values (5 digits)",
              np.abs(data.reshape(dims[2], dims[1], dims[0]) - padded).max() / np.abs(grid).max()
              if dims == [nr1 + 1, nr2 + 1, nr3 + 1] else np.inf, 1e-4)


def taskgroups_case(work):
    base = "num_eign = 2, num_init = 4, num_basis_max = 40, residue_conv_thr = 1e-12"
    runs = {}
    for tag, extra in (("plain", ()), ("nt2", ("-nt", "2")), ("nt4", ("-nt", "4"))):
        status, text, e = davidson(work, "h2o_pbe", tag, base, 4, extra=extra)
        clean_end(tag, status, text)
        runs[tag] = e[:2]
    for tag in ("nt2", "nt4"):
        check(f"{tag} = no task groups (relative)",
              np.abs(runs[tag] / runs["plain"] - 1.0).max(), 1e-10)
    status, text, _ = davidson(work, "h2o", "virtual", "num_eign = 1, num_init = 2", 4,
                               extra=("-nt", "2"))
    expect("virtual states with task groups: refused (status 1)", status == 1 and
           "Task  groups not supported when there are virtual states in the  input." in text)


def restart_case(work):
    base = "num_eign = 2, num_init = 3, num_basis_max = 24, residue_conv_thr = 1e-12"
    status, text, ref = davidson(work, "h2tiny", "reference", base, 2)
    clean_end("uninterrupted", status, text)
    reference = table_file(os.path.join(work, "reference", "h2tiny.eigen"))
    here = prepare(work, "h2tiny", "stopped")
    status, text, _ = davidson(work, "h2tiny", "", base, 2, here=here, stop=True)
    expect("soft stop: status 0, 'Writing data for restart...'",
           status == 0 and "Writing data for restart..." in text)
    expect("soft stop: after one pass, no analysis", text.count("Davidson iteration:") == 1 and
           not os.path.exists(os.path.join(here, "h2tiny.eigen")))
    expect("soft stop: the counter file", os.path.exists(
        os.path.join(here, "out", "h2tiny.restart_davidson_basis")))
    for tag, dav, np_ in (("another num_basis_max", base.replace("24", "30"), 2),
                          ("another process count", base, 1)):
        status, text, _ = davidson(work, "h2tiny", "", dav, np_, inp="restart = .true.",
                                   here=here)
        expect(f"restart with {tag}: refused (status 1)", status == 1 and
               "the Davidson restart files were written by a run of another" in text)
    # poor_of_ram2 set on restart: record 1 of a basis file that holds the images too. Stopped
    # again, the run writes its basis over the first record of that file (the stale
    # images stay behind them); the restart after it still ends at the uninterrupted excitations.
    poor = os.path.join(work, "poor")
    shutil.copytree(here, poor)
    lean = base + ", poor_of_ram2 = .true."
    status, text, _ = davidson(work, "h2tiny", "", lean, 2, inp="restart = .true.", here=poor,
                               stop=True)
    expect("poor_of_ram2 set on restart: read and stopped again at pass 2", status == 0 and
           "Reading data for restart..." in text and "Davidson iteration:        2" in text and
           "Writing data for restart..." in text)
    status, text, _ = davidson(work, "h2tiny", "", lean, 2, inp="restart = .true.", here=poor)
    expect("poor_of_ram2 restarted again: continues at pass 3, status 0", status == 0 and
           "Davidson iteration:        3" in text and "Davidson iteration:        2\n" not in text)
    got = table_file(os.path.join(poor, "h2tiny.eigen"))
    check("poor_of_ram2 restarts: the excitations of the uninterrupted run",
          np.abs(got - reference).max() if got.shape == reference.shape else np.inf, 1e-8)
    # Files written with poor_of_ram2 hold no images: a run that keeps them stops at the read
    # of the missing record.
    lean_stop = prepare(work, "h2tiny", "lean_stop")
    status, text, _ = davidson(work, "h2tiny", "", lean, 2, here=lean_stop, stop=True)
    expect("poor_of_ram2 soft stop: status 0", status == 0 and "Writing data for restart..." in text)
    status, text, _ = davidson(work, "h2tiny", "", base, 2, inp="restart = .true.", here=lean_stop)
    expect("files without images, restart keeping them: the read error (status 1)",
           status == 1 and "error while reading from file" in text and
           "restart_davidson_vec_b." in text)
    # A counters file whose basis count is negative: damaged, refused, the files kept.
    damaged = os.path.join(work, "damaged")
    shutil.copytree(here, damaged)
    counters = os.path.join(damaged, "out", "h2tiny.restart_davidson_basis")
    lines = open(counters).read().split("\n")
    lines[1] = " -3"
    open(counters, "w").write("\n".join(lines))
    status, text, _ = davidson(work, "h2tiny", "", base, 2, inp="restart = .true.", here=damaged)
    expect("restart with a negative basis count: refused (status 1)", status == 1 and
           "the Davidson restart file is damaged" in text and "num_basis -3" in text)
    # A negative iteration count only counts: the restart continues at pass 0.
    negative = os.path.join(work, "negative_iteration")
    shutil.copytree(here, negative)
    counters = os.path.join(negative, "out", "h2tiny.restart_davidson_basis")
    lines = open(counters).read().split("\n")
    lines[0] = " -1"
    open(counters, "w").write("\n".join(lines))
    status, text, _ = davidson(work, "h2tiny", "", base, 2, inp="restart = .true.", here=negative)
    expect("restart with a negative iteration count: continues at pass 0, status 0",
           status == 0 and "Davidson iteration:        0" in text)
    status, text, e = davidson(work, "h2tiny", "", base, 2, inp="restart = .true.", here=here)
    expect("restart: 'Reading data for restart...', status 0",
           status == 0 and "Reading data for restart..." in text)
    expect("restart: continues at pass 2", "Davidson iteration:        2" in text and
           "Davidson iteration:        1\n" not in text)
    got = table_file(os.path.join(here, "h2tiny.eigen"))
    check("restart: the excitations of the uninterrupted run",
          np.abs(got - reference).max() if got.shape == reference.shape else np.inf, 1e-8)
    missing = prepare(work, "h2tiny", "missing")
    status, text, _ = davidson(work, "h2tiny", "", base, 2, inp="restart = .true.", here=missing)
    expect("restart without files: refused (status 1)", status == 1 and
           "Restart is not possible because of missing restart files" in text)
    expect("restart without files: the free-form warning",
           "\n WARNING: h2tiny.restart_davidson_basis does not exist" in text)


work = tempfile.mkdtemp(prefix="echoeig.")
try:
    {"dense": dense_case, "starts": starts_case, "taskgroups": taskgroups_case, "basis": basis_case, "tda": tda_case,
     "files": files_case, "restart": restart_case, "plots": plots_case}[case](work)
finally:
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print("work left in", work)
if failures:
    sys.exit(f"{len(failures)} failed: " + "; ".join(failures))
print(f"echoeig {case}: all checks passed")

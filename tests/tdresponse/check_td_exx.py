#!/usr/bin/env python3
"""The exact-exchange kernel of the response on PBE0 ground states that tarvel makes here (the
hybrid outer loop converged, collected wavefunctions), judged by numpy, by the ground state's
own Fock operator and by finite fields.

Cases:
- dense: td_dense on H2O (4 occupied bands) and on three H2 molecules (3 bands, an odd count)
  in a 7-bohr box at 8.3 Ry:
  - the interacting exchange term of every unit response vector x (the term lr_calc_dens
    accumulates, added to zero band pairs by lr_exx_apply_revc_int) equals the central
    difference of the Fock operator of the ground state (vexx, the store of exact exchange built
    from evc0 +- h x) applied to the occupied orbitals (1e-5 relative; the operator is quadratic
    in the store, so the difference is exact up to rounding);
  - the interacting and the non-interacting (lr_exx_kernel_noint) terms equal numpy's
    -x/2 (K1 + K2) and x/2 (K2 - K1), K1(j) = sum_n w_n x_n V[phi_n phi_j] and K2(j) = sum_n
    w_n phi_n V[x_n phi_j], with V the Coulomb kernel of exact exchange (8 pi / |G|^2 Ry, the
    Gamma extrapolation's factors, the divergence term at G = 0) applied by numpy FFTs on a
    grid of its own (1e-10 relative);
  - on the unoccupied manifold M S C and M S D are symmetric, <a|C b> = <b|C a> (1e-10
    relative), and the exchange kernel is not zero there;
  - H2O with Tamm-Dancoff: the interacting term is numpy's -x K1 (1e-10), and D loses exactly
    the projected non-interacting term (1e-10).
- echorec: PBE0 H2O: the report holds "Finished exx setting.", the note on the EXX correction
  to [H, X] and "JOB DONE.", status 0; the odd count (three H2 molecules): -nb 1, -nb 2 and
  -nb 3 (a band group holding the even band 2 alone) write the same coefficients (1e-10);
  no_hxc: "Finished exx setting." all the same, the kernel never runs and the steps without
  interaction apply none.
- static: PBE0 H2O in a 12-bohr box at 25 Ry: alpha_xx = 2 Re chi_xx(0) of the chain of the
  real-space dipole (d0psi_rs) equals the finite-field polarizability of tarvel with PBE0 in
  sawtooth fields +-F along x, -(E(+F) + E(-F) - 2 E(0)) / (2 F^2) in Ry (1 %); the molecule in
  the linear part of the sawtooth, its return ramp where the shifted position jumps.
- echoeig: PBE0 H2O in the 7-bohr box at 8.3 Ry (4 occupied bands, no empty one: the random
  start) on 2 processes: the report holds "Finished exx setting." and converges; the two lowest
  transition energies equal the square roots of the lowest eigenvalues of td_dense's C D, the
  exchange kernel in both (1e-6 Ry, as the dense Davidson case of check_echoeig.py).

Usage: check_td_exx.py MPIEXEC TARVEL TD_DENSE ECHOREC ECHOPLOT TESTDATA CASE [ECHOEIG]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np

mpiexec, tarvel, td_dense, echorec, echoplot, data, case = sys.argv[1:8]
echoeig = sys.argv[8] if len(sys.argv) > 8 else None
here_dir = os.path.dirname(os.path.abspath(__file__))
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


H2O = "O {} {} {}\n  H {} {} {}\n  H {} {} {}"


def h2o(x, y, z):
    return H2O.format(x, y, z, x + 1.43, y + 1.11, z, x - 1.43, y + 1.11, z)


H6 = """H 0.0 0.0 0.0
  H 1.4 0.0 0.0
  H 0.0 3.5 0.0
  H 0.0 4.9 0.0
  H 0.0 0.0 3.5
  H 0.0 0.0 4.9"""


def run(work, np_, program, inp, out, extra=()):
    with open(os.path.join(work, out), "w") as f:
        return subprocess.run([mpiexec, "-n", str(np_), program] + list(extra) + ["-i", inp],
                              cwd=work, stdout=f, stderr=subprocess.STDOUT).returncode


def text(work, out):
    return open(os.path.join(work, out)).read()


def ground_state(work, name, atoms, celldm, ecut, control="", system=""):
    """tarvel with PBE0 on one process into work/out; its total energy (Ry)."""
    os.makedirs(work, exist_ok=True)
    for p in (os.path.join(data, "H.gth"), os.path.join(here_dir, "data", "O.gth")):
        shutil.copy(p, work)
    species = "H 1.008 H.gth" + ("\n  O 15.999 O.gth" if "O " in atoms else "")
    nat = atoms.count("\n") + 1
    ntyp = 2 if "O " in atoms else 1
    with open(os.path.join(work, name + ".in"), "w") as f:
        f.write(f"""&CONTROL
  calculation = 'scf', prefix = '{name}', outdir = './out', pseudo_dir = '.',
  wf_collect = .true. {control}
/
&SYSTEM
  ibrav = 1, celldm(1) = {celldm}, nat = {nat}, ntyp = {ntyp}, ecutwfc = {ecut},
  input_dft = 'PBE0' {system}
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  {species}
ATOMIC_POSITIONS bohr
  {atoms}
K_POINTS gamma
""")
    status = run(work, 1, tarvel, name + ".in", name + ".out")
    out = text(work, name + ".out")
    if status != 0 or "convergence has been achieved" not in out:
        sys.exit(f"tarvel {name}: status {status}\n" + out[-2000:])
    return float(re.findall(r"^!\s+total energy\s+=\s+(\S+) Ry", out, re.M)[-1])


def lr_input(work, name, prefix, control):
    with open(os.path.join(work, name), "w") as f:
        f.write(f"&lr_input\n  prefix = '{prefix}', outdir = './out/'\n/\n")
        f.write(f"&lr_control\n  {control}\n/\n")


# ---------------------------------------------------------------- numpy exchange kernel
def numpy_kernels(d, nocc, dim):
    """-x/2 (K1 + K2), x/2 (K2 - K1) and -x K1 on the unit response vectors, in td_dense's
    layout."""
    load = lambda n: np.loadtxt(os.path.join(d, n), ndmin=2)
    mill = load("MILLER.txt").astype(int)  # (npw, 3)
    at = load("AT.txt")  # columns: a_i in alat
    evc = load("EVC0.txt")  # (dim, nocc) real coordinates
    info = [l for l in open(os.path.join(d, "dense.out")) if l.startswith("EXX")][0].split()
    alpha, exxdiv, ecutfock, alat, omega = map(float, info[1:6])
    gamma_extrap = info[6] == "1"
    npw = mill.shape[0]
    assert dim == 2 * npw - 1 and np.all(mill[0] == 0)
    bg = np.linalg.inv(at).T  # columns: b_i in 2 pi / alat
    tpiba2 = (2 * np.pi / alat) ** 2
    gcut = ecutfock / tpiba2
    # The custom sphere |G|^2 <= gcut and a grid on which no product aliases into it.
    mmax = np.abs(mill).max(axis=0)
    span = [int(np.ceil(np.sqrt(gcut) * np.linalg.norm(at[:, i]))) + 1 for i in range(3)]
    n = [2 * span[i] + 2 * mmax[i] + 2 for i in range(3)]
    idx = [np.fft.fftfreq(n[i], 1.0 / n[i]).round().astype(int) for i in range(3)]
    m1, m2, m3 = np.meshgrid(*idx, indexing="ij")
    g = (m1[..., None] * bg[:, 0] + m2[..., None] * bg[:, 1] + m3[..., None] * bg[:, 2])
    g2 = (g ** 2).sum(-1)
    if np.abs(g2 - gcut).min() < 1e-9 * gcut:
        sys.exit("a G vector lies on the sphere of the exchange grid: choose another cut-off")
    fac = np.zeros(g2.shape)
    inside = (g2 <= gcut) & (g2 * tpiba2 > 1e-8)
    factor = np.ones(g2.shape)
    if gamma_extrap:
        even = (m1 % 2 == 0) & (m2 % 2 == 0) & (m3 % 2 == 0)
        factor = np.where(even, 0.0, 8.0 / 7.0)
    fac[inside] = 2.0 * 4.0 * np.pi / (g2[inside] * tpiba2) * factor[inside]
    fac[0, 0, 0] = -exxdiv
    ntot = n[0] * n[1] * n[2]
    pos = tuple((mill % np.array(n)).T)
    neg = tuple(((-mill) % np.array(n)).T)

    def coef(c):  # real coordinates -> complex coefficients of the npw plane waves
        z = np.zeros(npw, complex)
        z[0] = c[0]
        z[1:] = c[1::2] + 1j * c[2::2]
        return z

    def coords(z):
        c = np.zeros(dim)
        c[0] = z[0].real
        c[1::2], c[2::2] = z[1:].real, z[1:].imag
        return c

    def real_space(z):
        f = np.zeros(n, complex)
        f[neg] = np.conj(z)
        f[pos] = z
        return (np.fft.ifftn(f) * ntot).real

    def plane_waves(f):
        return np.fft.fftn(f)[pos] / ntot

    def potential(rho):
        return (np.fft.ifftn(fac * np.fft.fftn(rho))).real

    w = 2.0 / omega  # wg / omega of every occupied band (closed shell)
    phi = [real_space(coef(evc[:, b])) for b in range(nocc)]
    basis = [real_space(coef(np.eye(dim)[:, j])) for j in range(dim)]
    vpp = [[potential(w * phi[v] * phi[b]) for b in range(nocc)] for v in range(nocc)]
    kint = np.zeros((nocc * dim, nocc * dim))
    knoint = np.zeros_like(kint)
    ktda = np.zeros_like(kint)
    for j in range(dim):
        vep = [potential(w * basis[j] * phi[b]) for b in range(nocc)]
        for v in range(nocc):
            col = v * dim + j
            for b in range(nocc):
                k1 = coords(plane_waves(basis[j] * vpp[v][b]))
                k2 = coords(plane_waves(phi[v] * vep[b]))
                kint[b * dim:(b + 1) * dim, col] = -0.5 * alpha * (k1 + k2)
                knoint[b * dim:(b + 1) * dim, col] = 0.5 * alpha * (k2 - k1)
                ktda[b * dim:(b + 1) * dim, col] = -alpha * k1
    return kint, knoint, ktda


def dense_run(here, tag, control):
    lr_input(here, "dense.in", tag, control)
    status = run(here, 1, td_dense, "dense.in", "dense.out")
    out = text(here, "dense.out")
    if status != 0:
        sys.exit(f"td_dense {tag}: status {status}\n" + out[-2000:])
    return out


def dense_case(work):
    for tag, atoms in (("x2o", h2o(0.0, 0.0, 0.0)), ("x6", H6)):
        here = os.path.join(work, tag)
        ground_state(here, tag, atoms, 7.0, 8.3)
        out = dense_run(here, tag, "itermax = 1")
        expect(f"{tag}: Finished exx setting.", "Finished exx setting." in out)
        line = [l for l in out.splitlines() if l.startswith("DENSE")][0].split()
        dim, nocc = int(line[1]), int(line[2])
        expect(f"{tag}: {nocc} occupied bands", nocc == (4 if tag == "x2o" else 3))
        load = lambda n: np.loadtxt(os.path.join(here, n), ndmin=2)
        kint, knoint, fock = load("KINT.txt"), load("KNOINT.txt"), load("FOCKDIFF.txt")
        scale = np.abs(fock).max()
        check(f"{tag}: interacting term = central difference of the Fock operator",
              np.abs(kint - fock).max() / scale, 1e-5)
        want_int, want_noint, want_tda = numpy_kernels(here, nocc, dim)
        check(f"{tag}: interacting term = numpy -x/2 (K1 + K2)",
              np.abs(kint - want_int).max() / np.abs(want_int).max(), 1e-10)
        check(f"{tag}: non-interacting term = numpy x/2 (K2 - K1)",
              np.abs(knoint - want_noint).max() / np.abs(want_noint).max(), 1e-10)
        # The Liouvillian with the kernel, on the unoccupied manifold.
        H, S, EVC0, D, C = (load(n + ".txt") for n in ("H", "S", "EVC0", "D", "C"))
        M = np.diag(load("M.txt")[:, 0])
        MS = M @ S
        P = np.kron(np.eye(nocc), np.eye(dim) - EVC0 @ EVC0.T @ MS)
        BMS = np.kron(np.eye(nocc), MS)
        for name, L in (("C", C), ("D", D)):
            F = P.T @ BMS @ L @ P
            check(f"{tag}: <a|{name} b> = <b|{name} a> on the empty states",
                  np.abs(F - F.T).max() / np.abs(F).max(), 1e-10)
        K = P.T @ BMS @ knoint @ P
        check(f"{tag}: the exchange kernel acts on the empty states",
              1e-6 / max(np.abs(K).max(), 1e-300), 1.0)
        if tag != "x2o":
            continue
        # Tamm-Dancoff: the interacting term is -x K1 alone, and D has no exchange term (the
        # non-interacting term is neither computed nor added).
        out = dense_run(here, tag, "itermax = 1, ltammd = .true.")
        check(f"{tag} ltammd: interacting term = numpy -x K1",
              np.abs(load("KINT.txt") - want_tda).max() / np.abs(want_tda).max(), 1e-10)
        P1 = np.kron(np.eye(nocc), np.eye(dim) - EVC0 @ EVC0.T @ MS)
        check(f"{tag} ltammd: D(normal) - D(Tamm-Dancoff) = P_c x/2 (K2 - K1)",
              np.abs(D - load("D.txt") - P1 @ want_noint).max() / np.abs(want_noint).max(),
              1e-10)


def echorec_case(work):
    here = os.path.join(work, "h2o")
    ground_state(here, "h2o", h2o(5.0, 4.5, 5.0), 10.0, 20.0)
    lr_input(here, "e.in", "h2o", "itermax = 20, ipol = 1")
    status = run(here, 2, echorec, "e.in", "e.out")
    out = text(here, "e.out")
    expect("echorec on PBE0 H2O: status 0", status == 0)
    for line in ("Use of exact-exchange enabled. Note the EXX correction to the [H,X]",
                 "commutator is NOT included hence the f-sum rule will be violated.",
                 "Finished exx setting.", "lr_apply_liouvillian:  applying interaction: normal",
                 "End of Lanczos iterations", "EXX routines", "JOB DONE."):
        expect(f"report holds '{line}'", line in out)
    expect("no 'not applying interaction' line (the exchange acts on every step)",
           "not applying interaction" not in out)
    # no_hxc: exact exchange of the ground state is set up, the kernel is not.
    lr_input(here, "n.in", "h2o", "itermax = 4, ipol = 1, no_hxc = .true.")
    status = run(here, 1, echorec, "n.in", "n.out")
    out = text(here, "n.out")
    expect("no_hxc: status 0", status == 0)
    for line in ("No Hartree/Exchange/Correlation", "Finished exx setting.",
                 "lr_apply_liouvillian: not applying interaction", "JOB DONE."):
        expect(f"no_hxc: report holds '{line}'", line in out)
    expect("no_hxc: the exchange kernel never runs", re.search(r"lr_exx_int\s*:", out) is None)
    # Odd count: three H2 molecules, one band per group with -nb 3.
    base = os.path.join(work, "h6")
    ground_state(base, "h6", H6, 10.0, 20.0)
    coefficients = {}
    for groups in (1, 2, 3):
        run_dir = os.path.join(work, f"h6_nb{groups}")
        shutil.copytree(base, run_dir)
        lr_input(run_dir, "e.in", "h6", "itermax = 20, ipol = 1")
        status = run(run_dir, groups, echorec, "e.in", "e.out", ["-nb", str(groups)])
        expect(f"-nb {groups}: status 0", status == 0)
        values = []
        for t in open(os.path.join(run_dir, "out", "h6.beta_gamma_z.1")):
            t = t.strip()
            m = re.fullmatch(r"\(([^,]+),([^)]+)\)", t)
            values += [float(m.group(1)), float(m.group(2))] if m else [float(t)]
        coefficients[groups] = np.array(values)
    for groups in (2, 3):
        a, b = coefficients[1], coefficients[groups]
        expect(f"-nb {groups}: as many coefficients as -nb 1", a.shape == b.shape)
        if a.shape == b.shape:
            check(f"-nb {groups} = -nb 1", np.abs(a - b).max() / np.abs(a).max(), 1e-10)


def static_case(work):
    # The molecule centred at x = 0.4 L; the shifted position of the dipole jumps at 0.9 L, in
    # the middle of the sawtooth's return ramp (0.85 L to 0.95 L).
    atoms, field = h2o(4.8, 6.0, 6.3), 0.003
    ramp = "edir = 1, emaxpos = 0.85, eopreg = 0.1, eamp = {}"
    e0 = ground_state(os.path.join(work, "w"), "w", atoms, 12.0, 25.0)
    ep = ground_state(os.path.join(work, "wp"), "wp", atoms, 12.0, 25.0, ", tefield = .true.",
                      ", " + ramp.format(field))
    em = ground_state(os.path.join(work, "wm"), "wm", atoms, 12.0, 25.0, ", tefield = .true.",
                      ", " + ramp.format(-field))
    alpha_field = -(ep + em - 2 * e0) / (2 * field * field)
    here = os.path.join(work, "w")
    lr_input(here, "e.in", "w", "itermax = 200, ipol = 1, d0psi_rs = .true.")
    status = run(here, 2, echorec, "e.in", "e.out")
    expect("echorec: status 0", status == 0)
    with open(os.path.join(here, "p.in"), "w") as f:
        f.write("&lr_input\n  prefix = 'w', outdir = './out/', ipol = 1, itermax0 = 200,\n"
                "  itermax = 200, start = 0.0, end = 1.0, increment = 0.5, epsil = 0.001,\n"
                "  verbosity = 1\n/\n")
    status = run(here, 1, echoplot, "p.in", "p.out")
    expect("echoplot: status 0", status == 0)
    chi = float(re.findall(r"chi_1_1=\s*(\S+) \+ i", text(here, "p.out"))[0])
    print(f"alpha: finite fields {alpha_field:.6f}, 2 Re chi(0) {2 * chi:.6f} bohr^3")
    check("2 Re chi_xx(0) = finite-field polarizability (relative)",
          abs(2 * chi - alpha_field) / alpha_field, 0.01)


def echoeig_case(work):
    here = os.path.join(work, "x2o")
    ground_state(here, "x2o", h2o(0.0, 0.0, 0.0), 7.0, 8.3)
    dense_run(here, "x2o", "itermax = 1")
    load = lambda n: np.loadtxt(os.path.join(here, n), ndmin=2)
    w = np.linalg.eigvals(load("C.txt") @ load("D.txt")).real
    truth = np.sort(np.sqrt(w[w > 1e-9]))
    with open(os.path.join(here, "d.in"), "w") as f:
        f.write("&lr_input\n  prefix = 'x2o', outdir = './out/'\n/\n&lr_dav\n  num_eign = 2, "
                "num_init = 4, num_basis_max = 40, residue_conv_thr = 1e-10\n/\n")
    status = run(here, 2, echoeig, "d.in", "d.out")
    out = text(here, "d.out")
    expect("echoeig on PBE0 H2O: status 0", status == 0)
    expect("report holds 'Finished exx setting.'", "Finished exx setting." in out)
    # Converged: the loop ended before max_iter (100 here) passes.
    m = re.search(r"Davidson diagonalization has finished in\s*(\d+) steps\.", out)
    expect("converged", m is not None and int(m.group(1)) < 100)
    # The energies of the last pass: the last block of "Transition energy" lines.
    blocks = []
    for line in out.splitlines():
        m = re.search(r"Transition energy\s+(\d+)\s+:\s*(\S+)", line)
        if m:
            if int(m.group(1)) == 1:
                blocks.append([])
            blocks[-1].append(float(m.group(2)))
    e = np.array(blocks[-1][:2]) if blocks and len(blocks[-1]) >= 2 else np.full(2, np.nan)
    print("echoeig", e, "numpy", truth[:2])
    check("the two lowest energies: sqrt of the lowest eigenvalues of C D", np.abs(e - truth[:2]).max(),
          1e-6)


work = tempfile.mkdtemp(prefix="td_exx.")
try:
    {"dense": dense_case, "echorec": echorec_case, "static": static_case,
     "echoeig": echoeig_case}[case](work)
finally:
    shutil.rmtree(work, ignore_errors=True)
print(f"{'FAILED: ' + ', '.join(failures) if failures else 'all checks passed'}")
sys.exit(1 if failures else 0)

"""echoplot on coefficient and eigenvalue files written here, against independent truths.

Usage: check_echoplot.py ECHOPLOT DAVIDSON_PROBE CASE
  resolvent: two-step chains in three directions (and one, and in eV and nm): every element of
    chi equals -2 (spin) norm0 zeta^H (w - T)^-1 e_1 of the 2x2 matrices solved by numpy (1e-12
    of the largest element); S(E) = sum_j Im chi_jj w / (3 pi); the static tensor printed equals
    the file at w = 0 (1e-10); the header line of each unit; the grid from start to end; the
    .beta_term files hold the coefficients read.
  constant: a constant chain (beta = gamma = b, an outlier as its last step) extrapolated to
    20000 steps equals the continued fraction of the infinite chain, g = (w - sqrt(w^2 - 4 b^2))
    / (2 b^2), across the band edge (1e-6); the 300 steps alone do not (so the comparison can
    fail); an outlier and its successor stay out of the average.
  twoband: a chain alternating b1, b2 with the oscillating extrapolation converges to the
    closed form of the two-band continued fraction (1e-5); average and amplitude printed.
  eels: a loss chain in eV: chi with the loss sign, 1/eps = 1 + F chi and eps its inverse
    (1e-12), the f-sum integral and its violation printed (their last digit); units 0 writes no
    .plot_eps.dat; sym_op 1 reads ".beta_gamma_z.1" (not the loss file's ".dat"); units 2 refused.
  davidson: prefix.plot against the sums of Lorentzians over the eigenvalue file computed here:
    the file to its printed digits, the rows of the library (probe) to 1e-12; a file holding
    only its header is refused (a spectrum of zeros would say nothing), end below start gives
    only the header.
  verbosity: three directions with single transitions: one "Possible peak at" per transition
    (within two grid steps of its energy), the absorption integral against the Simpson weights
    of the file's S(E) (1e-7), the colour images' sizes, the lowered verbosity of other units.
  refusals: each bad input stops with its message and status before any spectrum is written;
    itermax0 150 with extrapolation goes on without it; echoplot's defaults on a 500-step file
    stop with "Error in itermax0"; a NaN epsil, omeg or start passes as read (an empty grid for
    start), an infinite end is refused.
"""
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np

RYTOEV = 13.605691930242388
AUTOEV = 27.211383860484776
RY_NM = 1.0e7 / 109737.31570111268

failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL:", msg)


def check(cond, msg):
    if not cond:
        fail(msg)


def fortran_real(v, dexp=False):
    text = repr(float(v))
    if dexp:
        text = "%.17E" % v
        text = text.replace("E", "D")
    return text


def write_chain(path, beta, gamma, zeta, norm0=1.0, spin=2.0, alat=10.2, omega=265.3, nelec=8.0,
                q=(1.0, 1.0, 1.0), dexp=False):
    """A coefficient file as the Lanczos programs write it: one value per line, complex values as
    (re,im); zeta[k] holds the projections of step k."""
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "w") as f:
        f.write(" %d\n" % len(beta))
        for v in (norm0, spin, alat, omega, nelec) + tuple(q):
            f.write(" %s\n" % fortran_real(v, dexp))
        for k in range(len(beta)):
            f.write(" %s\n %s\n" % (fortran_real(beta[k], dexp), fortran_real(gamma[k], dexp)))
            for z in zeta[k]:
                f.write(" (%s,%s)\n" % (fortran_real(z.real, dexp), fortran_real(z.imag, dexp)))


def run(exe, cwd, namelist, name="echoplot.in"):
    with open(os.path.join(cwd, name), "w") as f:
        f.write("&lr_input\n" + namelist + "\n/\n")
    p = subprocess.run([exe, "-i", name], cwd=cwd, capture_output=True, text=True)
    return p.returncode, p.stdout + p.stderr


def read_chi_file(path):
    """Header lines, {(j, d): [(x, re, im)]} and the S(E) rows."""
    heads, rows, s = [], {}, []
    with open(path) as f:
        for line in f:
            if line.startswith("#"):
                heads.append(line.rstrip("\n"))
                continue
            m = re.match(r"\s+chi_(\d)_(\d)=\s+(\S+)\s+(\S+)\s+(\S+)", line)
            if m:
                rows.setdefault((int(m.group(1)), int(m.group(2))), []).append(
                    tuple(float(m.group(i)) for i in (3, 4, 5)))
                continue
            m = re.match(r"\s+S\(E\)=\s+(\S+)\s+(\S+)", line)
            if m:
                s.append((float(m.group(1)), float(m.group(2))))
    return heads, rows, s


def chain_chi(beta, gamma, zeta, norm0, spin, w, sign=-1.0):
    """chi(j) of one chain at complex w: the dense tridiagonal matrix inverted by numpy."""
    n = len(beta)
    t = np.zeros((n, n), dtype=complex)
    for k in range(n - 1):
        t[k + 1, k] = beta[k]
        t[k, k + 1] = gamma[k]
    e1 = np.zeros(n, dtype=complex)
    e1[0] = 1.0
    r = np.linalg.solve(w * np.eye(n) - t, e1)
    nproj = len(zeta[0])
    return [sign * 2.0 * spin * norm0 * np.vdot(np.array([zeta[k][j] for k in range(n)]), r)
            for j in range(nproj)]


def grid(start, end, inc, ends=False):
    xs = []
    x = start
    if ends:
        xs.append(x)
        x += inc
    while x < end:
        xs.append(x)
        x += inc
    if ends:
        xs.append(x)
    return xs


def numbers_after(text, label):
    m = re.search(re.escape(label) + r"\s*([-+0-9.Ee]+)", text)
    return float(m.group(1)) if m else None


# ---------------------------------------------------------------------------------------------


def case_resolvent(exe, probe, work):
    rng = np.random.default_rng(3)
    chains = []
    for d in range(3):
        beta = [0.4 + 0.1 * d, 0.9]
        gamma = [0.25 + 0.05 * d, 0.7]
        zeta = [[complex(*rng.uniform(-1, 1, 2)) for _ in range(3)] for _ in range(2)]
        norm0 = 1.0 + 0.3 * d
        chains.append((beta, gamma, zeta, norm0))
        write_chain(os.path.join(work, "t.beta_gamma_z.%d" % (d + 1)), beta, gamma, zeta,
                    norm0=norm0, spin=2.0, dexp=(d == 1))
    heads_by_units = {
        0: "#Chi is reported as CHI_(i)_(j) \\hbar \\omega (Ry)  Re(chi) (e^2*a_0^2/Ry) Im(chi) (e^2*a_0^2/Ry) ",
        1: "#Chi is reported as CHI_(i)_(j) \\hbar \\omega (eV)  Re(chi) (e^2*a_0^2/eV) Im(chi) (e^2*a_0^2/eV) ",
        2: "#Chi is reported as CHI_(i)_(j) wavelength (nm)  Re(chi) (e^2*a_0^2/eV) Im(chi) (e^2*a_0^2/eV) ",
    }
    settings = [(0, 0.0, 0.5, 0.05, 1), (1, 0.5, 6.0, 0.25, 0), (2, 100.0, 400.0, 50.0, 0)]
    for units, start, end, inc, verb in settings:
        epsil = 0.03
        st, out = run(exe, work, "prefix='t', ipol=4, itermax0=2, units=%d, start=%r, end=%r, "
                      "increment=%r, epsil=%r, verbosity=%d" % (units, start, end, inc, epsil, verb))
        what = "resolvent units %d" % units
        if st != 0:
            fail("%s: status %d\n%s" % (what, st, out))
            continue
        check("Warning: Only a single CPU will be used!" in out, what + ": no single-CPU warning")
        heads, rows, s = read_chi_file(os.path.join(work, "t.plot_chi.dat"))
        check(heads[:2] == [heads_by_units[units], "# S(E) satisfies the sum rule "],
              "%s: header %r" % (what, heads))
        xs = grid(start, end, inc, ends=(verb > 0))
        scale = 0.0
        expect = {}
        for x in xs:
            f = x if units == 0 else (x / RYTOEV if units == 1 else RY_NM / x)
            for d, (beta, gamma, zeta, norm0) in enumerate(chains):
                c = chain_chi(beta, gamma, zeta, norm0, 2.0, complex(f, epsil))
                for j in range(3):
                    v = c[j] / (RYTOEV if units else 1.0)
                    expect.setdefault((j + 1, d + 1), []).append((x, v))
                    scale = max(scale, abs(v))
        for key, ref in expect.items():
            got = rows.get(key, [])
            if len(got) != len(ref):
                fail("%s: chi_%d_%d has %d rows, expected %d" % (what, key[0], key[1], len(got),
                                                                  len(ref)))
                continue
            for (x, re_, im_), (xr, v) in zip(got, ref):
                check(abs(x - xr) <= 1e-14 * max(1.0, abs(xr)), "%s: grid point %r, expected %r"
                      % (what, x, xr))
                check(abs(complex(re_, im_) - v) <= 1e-12 * scale,
                      "%s: chi_%d_%d(%g) = %r, resolvent %r" % (what, key[0], key[1], x,
                                                                complex(re_, im_), v))
        check(len(s) == len(xs), "%s: %d S(E) rows, expected %d" % (what, len(s), len(xs)))
        for i, (x, sv) in enumerate(s[:len(xs)]):
            f = x if units == 0 else (x / RYTOEV if units == 1 else RY_NM / x)
            ref = sum(expect[(j, j)][i][1].imag for j in (1, 2, 3)) * f / (3 * math.pi)
            if units:
                ref *= RYTOEV
            check(abs(sv - ref) <= 1e-12 * max(1.0, abs(ref)) * 10,
                  "%s: S(%g) = %r, expected %r" % (what, x, sv, ref))
        if verb > 0:
            check("Static dipole polarizability tensor:" in out, what + ": no static tensor")
            stat = {(int(a), int(b)): complex(float(c), float(e)) for a, b, c, e in re.findall(
                r"chi_(\d)_(\d)=\s+(\S+) \+ i\s*(\S+)", out)}
            check(len(stat) == 9, "%s: static tensor has %d elements" % (what, len(stat)))
            for key, v in stat.items():
                x0, re0, im0 = rows[key][0]
                check(x0 == 0.0 and abs(v.real - re0) <= 1e-10 * max(1.0, abs(re0)),
                      "%s: static chi_%d_%d = %r, file at w = 0 %r" % (what, key[0], key[1],
                                                                       v.real, re0))
        for d, (beta, _, _, _) in enumerate(chains):
            with open(os.path.join(work, "t.beta_term.%d" % (d + 1))) as f:
                lines = f.read().split("\n")
            vals = [(int(l.split()[0]), float(l.split()[1])) for l in lines if l.split()]
            # 16 significant digits printed.
            check([k for k, _ in vals] == [2, 1] and lines[1].strip() == "" and
                  all(abs(v - b) <= 1e-15 * abs(b) for (_, v), b in zip(vals, beta[::-1])),
                  "%s: beta_term.%d holds %r" % (what, d + 1, lines))

    # One direction: the file of ipol, one projection per step, labels of that direction.
    beta, gamma = [0.6, 0.2], [0.5, 0.1]
    zeta = [[0.7 + 0.2j], [-0.4 + 0.1j]]
    write_chain(os.path.join(work, "one.beta_gamma_z.2"), beta, gamma, zeta, norm0=1.5, spin=1.0)
    st, out = run(exe, work, "prefix='one', ipol=2, itermax0=2, start=0.1, end=0.4, increment=0.1")
    check(st == 0, "one direction: status %d\n%s" % (st, out))
    check("Insufficent info for S" in out, "one direction: no 'Insufficent info for S'")
    heads, rows, s = read_chi_file(os.path.join(work, "one.plot_chi.dat"))
    xs = grid(0.1, 0.4, 0.1)
    got = rows.get((2, 2), [])
    check(list(rows) == [(2, 2)] and len(got) == len(xs) and not s,
          "one direction: rows %r, S rows %d" % (list(rows), len(s)))
    for (x, re_, im_), xr in zip(got, xs):
        v = chain_chi(beta, gamma, zeta, 1.5, 1.0, complex(xr, 0.019999999552965164))[0]
        check(abs(complex(re_, im_) - v) <= 1e-12 * abs(v), "one direction: chi(%g) = %r, "
              "resolvent %r" % (x, complex(re_, im_), v))


def infinite_chain_g(w, b):
    s = np.sqrt(w * w - 4 * b * b)
    for g in ((w - s) / (2 * b * b), (w + s) / (2 * b * b)):
        if abs(b * g) < 1.0:  # the stable fixed point of g = 1 / (w - b^2 g)
            return g
    raise ValueError("no decaying root")


def two_band_g(w, b1, b2):
    p = w * w - b1 * b1 + b2 * b2
    s = np.sqrt(p * p - 4 * w * w * b2 * b2)
    for g in ((p - s) / (2 * w * b2 * b2), (p + s) / (2 * w * b2 * b2)):
        h = 1.0 / (w - b2 * b2 * g)
        if abs(g * h) * b1 * b2 < 1.0:  # stable fixed point of g = 1/(w - b1^2/(w - b2^2 g))
            return g
    raise ValueError("no decaying root")


def chain_against(exe, work, what, prefix, extrap, itermax, itermax0, start, end, inc, epsil,
                  closed, tol):
    st, out = run(exe, work, "prefix='%s', itermax0=%d, itermax=%d, extrapolation='%s', "
                  "start=%r, end=%r, increment=%r, epsil=%r" % (prefix, itermax0, itermax, extrap,
                                                               start, end, inc, epsil))
    if st != 0:
        fail("%s: status %d\n%s" % (what, st, out))
        return None, out
    _, rows, _ = read_chi_file(os.path.join(work, prefix + ".plot_chi.dat"))
    worst = 0.0
    got = rows.get((1, 1), [])
    xs = grid(start, end, inc)
    check(len(got) == len(xs), "%s: %d rows, expected %d" % (what, len(got), len(xs)))
    for (x, re_, im_), xr in zip(got, xs):
        ref = -2.0 * closed(complex(xr, epsil))
        worst = max(worst, abs(complex(re_, im_) - ref) / max(1.0, abs(ref)))
    return worst, out


def case_constant(exe, probe, work):
    b, n0 = 0.7, 300
    # The last step read is an outlier (more than 2 from the average): left out of the average
    # and replaced by it, like every step after it.
    chain = [b] * (n0 - 1) + [3.5]
    write_chain(os.path.join(work, "c.beta_gamma_z.1"), chain, chain,
                [[1.0 + 0j]] + [[0j]] * (n0 - 1), norm0=1.0, spin=1.0)
    # Across the band edge at 2b = 1.4 Ry.
    args = ("c", 1.2, 1.6, 0.01, 0.005, lambda w: infinite_chain_g(w, b))
    worst, out = chain_against(exe, work, "constant", args[0], "constant", 20000, n0, *args[1:],
                               tol=1e-6)
    if worst is not None:
        check(worst <= 1e-6, "constant chain: largest deviation from the infinite chain %.3e"
              % worst)
        # Steps 151 to 299 averaged (300 left out): one odd step more than even ones.
        kept = range(151, n0)
        amp = sum(b if k % 2 else -b for k in kept) / len(kept)
        check(abs(numbers_after(out, "Average =") - b) < 1e-8 and
              abs(numbers_after(out, "Average oscillation amplitude =") - amp) < 1e-8,
              "constant chain: average and amplitude printed wrong\n" + out)
        with open(os.path.join(work, "c.beta_term.1")) as f:
            vals = {int(l.split()[0]): float(l.split()[1]) for l in f if l.split()}
        # The last step holds the average of 150 values: a few ulps from b.
        check(len(vals) == n0 and all(abs(v - b) < 1e-13 for v in vals.values()),
              "constant chain: beta_term.1 does not hold the %d coefficients" % n0)
    # An outlier leaves itself and the next step out of the average.
    chain = [b] * n0
    chain[199], chain[200] = 3.0, 0.9
    write_chain(os.path.join(work, "o.beta_gamma_z.1"), chain, chain, [[1.0 + 0j]] * n0)
    st, out = run(exe, work, "prefix='o', itermax0=300, itermax=400, extrapolation='constant', "
                  "end=0.01")
    av = numbers_after(out, "Average =")
    check(st == 0 and av is not None and abs(av - b) < 1e-8,
          "outliers at steps 200 and 201: status %d, average %r, expected %r" % (st, av, b))
    worst, _ = chain_against(exe, work, "constant, no extrapolation", args[0], "no", 20000, n0,
                             *args[1:], tol=None)
    check(worst is not None and worst > 1e-3,
          "constant chain: 300 steps alone already match the infinite chain (%r): the check "
          "cannot tell" % worst)


def case_twoband(exe, probe, work):
    b1, b2, n0 = 0.8, 0.5, 400
    beta = [b1 if (k % 2 == 1) else b2 for k in range(1, n0 + 1)]
    write_chain(os.path.join(work, "a.beta_gamma_z.1"), beta, beta,
                [[1.0 + 0j]] + [[0j]] * (n0 - 1), norm0=1.0, spin=1.0)
    # Bands at 0.3 <= |E| <= 1.3 Ry: the grid crosses both edges and the gap.
    args = ("a", 0.05, 1.55, 0.05, 0.005, lambda w: two_band_g(w, b1, b2))
    worst, out = chain_against(exe, work, "two-band", args[0], "osc", 20000, n0, *args[1:],
                               tol=1e-5)
    if worst is not None:
        check(worst <= 1e-5, "two-band chain: largest deviation from the closed form %.3e" % worst)
        check(abs(numbers_after(out, "Average =") - (b1 + b2) / 2) < 1e-8 and
              abs(numbers_after(out, "Average oscillation amplitude =") - (b1 - b2) / 2) < 1e-8,
              "two-band chain: average and amplitude printed wrong\n" + out)
    worst, _ = chain_against(exe, work, "two-band, no extrapolation", args[0], "no", 20000, n0,
                             *args[1:], tol=None)
    check(worst is not None and worst > 1e-3,
          "two-band chain: 400 steps alone already match (%r): the check cannot tell" % worst)


def case_eels(exe, probe, work):
    beta = [0.9, 0.6, 0.8, 0.5]
    gamma = [0.7, 0.9, 0.4, 0.3]
    zeta = [[0.8 + 0.1j], [0.2 - 0.3j], [-0.1 + 0.05j], [0.05 + 0.0j]]
    alat, omega, q = 10.26, 270.0, (0.1, 0.05, 0.0)
    start, end, inc, epsil = 0.0, 60.0, 0.25, 0.05
    xs = grid(start, end, inc)
    qq = (2 * math.pi / alat) * math.sqrt(sum(v * v for v in q))
    factor = (4 * math.pi / qq ** 2) * (AUTOEV / omega)
    # The f-sum integral of the loop's weights, in Hartree: the electron count of the file is set
    # a little off it, so that the violation printed is a small, checkable number.
    integral, parity = 0.0, True
    for xr in xs:
        chi = chain_chi(beta, gamma, zeta, 2.5, 2.0, complex(xr / RYTOEV, epsil), sign=1.0)[0]
        inv = 1.0 + factor * chi / RYTOEV
        integral += (inc / AUTOEV) * (4.0 / 3.0 if parity else 2.0 / 3.0) * (-inv.imag) * \
            (xr / AUTOEV) * omega / (2 * math.pi ** 2)
        parity = not parity
    nelec = round(integral * 1.03, 3)
    out_dir = os.path.join(work, "out")
    write_chain(os.path.join(out_dir, "tmp_eels", "l.beta_gamma_z.dat"), beta, gamma, zeta,
                norm0=2.5, spin=2.0, alat=alat, omega=omega, nelec=nelec, q=q)
    st, out = run(exe, work, "prefix='l', outdir='out', eels=.true., itermax0=4, units=1, "
                  "start=%r, end=%r, increment=%r, epsil=%r" % (start, end, inc, epsil))
    if st != 0:
        fail("eels: status %d\n%s" % (st, out))
        return
    _, rows, _ = read_chi_file(os.path.join(work, "l.plot_chi.dat"))
    eps_rows = np.loadtxt(os.path.join(work, "l.plot_eps.dat"), comments="#")
    got = rows.get((1, 1), [])
    check(len(got) == len(xs) and len(eps_rows) == len(xs),
          "eels: %d chi rows, %d eps rows, expected %d" % (len(got), len(eps_rows), len(xs)))
    for (x, re_, im_), er, xr in zip(got, eps_rows, xs):
        chi = chain_chi(beta, gamma, zeta, 2.5, 2.0, complex(xr / RYTOEV, epsil), sign=1.0)[0]
        chi /= RYTOEV
        check(abs(complex(re_, im_) - chi) <= 1e-12 * max(1.0, abs(chi)),
              "eels: chi(%g) = %r, resolvent with the loss sign %r" % (x, complex(re_, im_), chi))
        inv = 1.0 + factor * chi
        eps = 1.0 / inv
        ref = [xr, inv.real, -inv.imag, eps.real, eps.imag]
        check(all(abs(a - b) <= 1e-12 * max(1.0, abs(b)) for a, b in zip(er, ref)),
              "eels: plot_eps row %r, expected %r" % (list(er), ref))
    check("\n\n     The f-sum rule, as the journal publication of the loss method writes its "
          "equation: N_el = Omega / (2 pi^2)" in out, "eels: the f-sum report's first line")
    n_el = numbers_after(out, "The number of valence (and semicore) electrons in the unit cell:")
    viol = numbers_after(out, "The violation of the f-sum rule:")
    check(n_el is not None and abs(n_el - integral) <= 0.0051,
          "eels: f-sum integral printed %r, expected %.4f" % (n_el, integral))
    ref_viol = abs(integral - nelec) * 100 / nelec
    check(viol is not None and abs(viol - ref_viol) <= 0.0051,
          "eels: f-sum violation printed %r, expected %.4f" % (viol, ref_viol))
    check(os.path.exists(os.path.join(out_dir, "tmp_eels", "l.beta_term.dat")),
          "eels: no beta_term.dat in the loss directory")

    # No transferred momentum: the loss factor is infinite and so are the dielectric values.
    write_chain(os.path.join(out_dir, "tmp_eels", "q0.beta_gamma_z.dat"), beta, gamma, zeta,
                norm0=2.5, spin=2.0, alat=alat, omega=omega, nelec=nelec, q=(0.0, 0.0, 0.0))
    st, out = run(exe, work, "prefix='q0', outdir='out', eels=.true., itermax0=4, units=1, "
                  "start=1.0, end=2.0, increment=0.25, epsil=0.05")
    q0 = os.path.join(work, "q0.plot_eps.dat")
    check(st == 0 and os.path.exists(q0) and
          not np.isfinite(np.loadtxt(q0, comments="#", ndmin=2)[:, 1]).any(),
          "eels, q = 0: status %d, and infinite dielectric values\n%s" % (st, out))

    # Rydberg units: the file is announced but not written, no f-sum report.
    os.remove(os.path.join(work, "l.plot_eps.dat"))
    st, out = run(exe, work, "prefix='l', outdir='out', eels=.true., itermax0=4, end=0.5")
    check(st == 0 and not os.path.exists(os.path.join(work, "l.plot_eps.dat")) and
          "violation" not in out and "Output file name for the inverse and direct dielectric "
          "function: l.plot_eps.dat" in out, "eels, units 0: status %d\n%s" % (st, out))

    # Symmetric reading names the file by ipol even with eels: ".beta_gamma_z.1", not the loss
    # program's ".beta_gamma_z.dat"; that one copied there, the same chain in three directions.
    sym = "prefix='l', outdir='out', eels=.true., sym_op=1, itermax0=4, start=0.1, end=0.3, increment=0.1"
    st, out = run(exe, work, sym)
    check(st == 1 and "Error reading file" in out,
          "eels, sym_op 1 without .1: status %d\n%s" % (st, out))
    shutil.copy(os.path.join(out_dir, "tmp_eels", "l.beta_gamma_z.dat"),
                os.path.join(out_dir, "tmp_eels", "l.beta_gamma_z.1"))
    st, out = run(exe, work, sym)
    check(st == 0, "eels, sym_op 1: status %d\n%s" % (st, out))
    if st == 0:
        _, rows, _ = read_chi_file(os.path.join(work, "l.plot_chi.dat"))
        for (j, d), vals in rows.items():
            for (x, re_, im_) in vals:
                ref = chain_chi(beta, gamma, zeta, 2.5, 2.0, complex(x, 0.019999999552965164),
                                sign=1.0)[0] if j == d else 0.0
                check(abs(complex(re_, im_) - ref) <= 1e-12 * max(1.0, abs(ref)),
                      "eels, sym_op 1: chi_%d_%d(%g) = %r, expected %r" % (j, d, x,
                                                                           complex(re_, im_), ref))
        check(len(rows) == 9, "eels, sym_op 1: %d tensor elements" % len(rows))

    st, out = run(exe, work, "prefix='l', outdir='out', eels=.true., itermax0=4, units=2, start=300,"
                  " end=400, increment=10")
    check(st == 1 and "Unsupported units (nm)." in out, "eels, units 2: status %d\n%s" % (st, out))
    # The default start 0 too: the same stop, no wavelength check before it.
    st, out = run(exe, work, "prefix='l', outdir='out', eels=.true., itermax0=4, units=2")
    check(st == 1 and "Unsupported units (nm)." in out, "eels, units 2, start 0: status %d\n%s" % (st, out))


def read_plot(path):
    with open(path) as f:
        lines = f.read().splitlines()
    return lines[:2], [[float(v) for v in l.split()] for l in lines[2:] if l.strip()]


def case_davidson(exe, probe, work):
    ex = [(0.31, 0.52, 0.20, 0.17, 0.15), (0.45, 1.2e-3, 4.0e-4, 4.0e-4, 4.0e-4),
          (0.62, 0.91, 0.0, 0.0, 0.91), (0.8034567, 2.0e-1, 1.0e-1, 5.0e-2, 5.0e-2)]
    path = os.path.join(work, "d.eigen")
    with open(path, "w") as f:
        f.write("#  Energy(Ry)          total             X             Y             Z\n")
        for i, e in enumerate(ex):
            if i == 1:  # the double-precision exponent letter of the Fortran writers
                f.write("".join("%20.8E" % v for v in e).replace("E", "D") + "\n")
            else:
                f.write("".join("%20.8E" % v for v in e) + "\n")
    # What the program reads: the values as written.
    with open(path) as f:
        vals = [[float(v.replace("D", "E")) for v in l.split()] for l in f.read().splitlines()[1:]]
    start, end, inc, epsil = 0.0, 1.0, 0.01, 0.02
    st, out = run(exe, work, "td='davidson', prefix='d', eign_file='d.eigen', start=%r, end=%r, "
                  "increment=%r, epsil=%r, units=3, ipol=7" % (start, end, inc, epsil))
    if st != 0:
        fail("davidson: status %d\n%s" % (st, out))
        return
    check("The spectrum is in file: d.plot" in out and "Calculation is finished." in out,
          "davidson: report lines missing\n" + out)
    heads, rows = read_plot(os.path.join(work, "d.plot"))
    check(heads == ["#  Energy(Ry)          total             X             Y             Z",
                    "#  Broadening is: " + " " * 5 + "%10.7f" % epsil + " " * 5 + "Ry"],
          "davidson: header %r" % heads)
    n = int((end - start) / inc + 1)
    check(len(rows) == n, "davidson: %d rows, expected %d" % (len(rows), n))
    ref = []
    x = start
    for i in range(n):
        cols = [0.0] * 4
        for e in vals:
            lor = epsil / ((x - e[0]) ** 2 + epsil ** 2)
            for c in range(4):
                cols[c] += lor * e[c + 1]
        ref.append([x] + [x * v for v in cols])
        x += inc
    for got, r in zip(rows, ref):
        for a, b in zip(got, r):
            # E20.8: half a unit of the eighth significant digit.
            tol = 0.51e-8 * 10 ** (math.floor(math.log10(abs(b))) + 1) if b else 1e-300
            check(abs(a - b) <= tol, "davidson: .plot value %r, sum of Lorentzians %r" % (a, b))
    p = subprocess.run([probe, path, repr(start), repr(end), repr(inc), repr(epsil)],
                       capture_output=True, text=True)
    prow = [[float(v) for v in l.split()] for l in p.stdout.splitlines()]
    check(p.returncode == 0 and len(prow) == n, "davidson probe: status %d, %d rows"
          % (p.returncode, len(prow)))
    scale = [max(abs(r[c]) for r in ref) for c in range(5)]
    for got, r in zip(prow, ref):
        for c in range(5):
            check(abs(got[c] - r[c]) <= 1e-12 * scale[c],
                  "davidson probe: column %d %r, sum of Lorentzians %r" % (c + 1, got[c], r[c]))

    with open(os.path.join(work, "h.eigen"), "w") as f:
        f.write("#  Energy(Ry)          total             X             Y             Z\n")
    # A file without excitations: N rows of zero spectra.
    st, out = run(exe, work, "td='david', prefix='h', eign_file='h.eigen', start=0.0, end=0.5, "
                  "increment=0.1")
    heads, rows = read_plot(os.path.join(work, "h.plot")) if st == 0 else ([], [])
    check(st == 0 and len(rows) == 6 and all(all(v == 0.0 for v in r[1:]) for r in rows),
          "davidson, header only: status %d, rows %r" % (st, rows))
    # A negative increment: the grid descends from start.
    st, out = run(exe, work, "td='davidson', prefix='e', eign_file='d.eigen', start=0.5, end=0.1, "
                  "increment=-0.1")
    heads, rows = read_plot(os.path.join(work, "e.plot")) if st == 0 else ([], [])
    check(st == 0 and [round(r[0], 6) for r in rows] == [0.5, 0.4, 0.3, 0.2, 0.1],
          "davidson, negative increment: status %d, rows %r" % (st, rows))
    st, out = run(exe, work, "td='davidson', prefix='e', eign_file='d.eigen', start=1.0, end=0.5, "
                  "increment=0.1")
    heads, rows = read_plot(os.path.join(work, "e.plot")) if st == 0 else ([], [1])
    check(st == 0 and len(heads) == 2 and rows == [],
          "davidson, end below start: status %d, rows %r" % (st, rows))


def case_verbosity(exe, probe, work):
    energies = [0.2, 0.3, 0.45]
    for d, e in enumerate(energies):
        zeta = [[0j] * 3, [0j] * 3]
        zeta[1][d] = 0.5 + 0j
        write_chain(os.path.join(work, "v.beta_gamma_z.%d" % (d + 1)), [e, 0.1], [e, 0.1], zeta,
                    norm0=1.0, spin=2.0)
    start, end, inc, epsil = 0.0, 0.6, 0.002, 0.01
    st, out = run(exe, work, "prefix='v', ipol=4, itermax0=2, start=%r, end=%r, increment=%r, "
                  "epsil=%r, verbosity=5" % (start, end, inc, epsil))
    if st != 0:
        fail("verbosity 5: status %d\n%s" % (st, out))
        return
    peaks = [float(v) for v in re.findall(r"Possible peak at\s+(\S+) Ry", out)]
    check(len(peaks) == 3 and all(abs(p - e) <= 2 * inc + 1e-9 for p, e in zip(peaks, energies)),
          "verbosity 5: peaks %r, transitions at %r" % (peaks, energies))
    _, _, s = read_chi_file(os.path.join(work, "v.plot_chi.dat"))
    xs = grid(start, end, inc, ends=True)
    check(len(s) == len(xs), "verbosity 5: %d S rows, expected %d (both ends)" % (len(s), len(xs)))
    w = [1.0 / 3.0] + [4.0 / 3.0 if i % 2 == 0 else 2.0 / 3.0 for i in range(len(s) - 2)] + [1.0 / 3.0]
    simpson = inc * sum(wi * v for wi, (_, v) in zip(w, s))
    got = numbers_after(out, "Integral of absorbtion coefficient")
    check(got is not None and abs(got - simpson) <= 1e-7 + 1e-12 * abs(simpson),
          "verbosity 5: integral printed %r, Simpson sum of the file %r" % (got, simpson))
    check("Will attempt to calculate perceived color" in out, "verbosity 5: no colour analysis")
    n = int(0.12297794222831726 / inc)
    for name, width, height in (("v-spectra.ppm", n, n // 8), ("v-perceived.ppm", 180, 180)):
        with open(os.path.join(work, name), "rb") as f:
            data = f.read()
        head = ("P6\n%d %d\n255\n" % (width, height)).encode()
        check(data.startswith(head) and len(data) == len(head) + 3 * width * height,
              "%s: %d bytes, header %r" % (name, len(data), data[:20]))

    st, out = run(exe, work, "prefix='v', ipol=4, itermax0=2, start=%r, end=%r, increment=%r, "
                  "epsil=%r, verbosity=4" % (start, end, inc, epsil))
    check(st == 0 and "Integral of absorption" not in out, "verbosity 4 prints the integral")
    st, out = run(exe, work, "prefix='v', ipol=4, itermax0=2, units=1, start=1.0, end=8.0, "
                  "increment=0.05, verbosity=5")
    check(st == 0 and "Such a high verbosity is not supported when  non-default units are used"
          in out and "Integral of absorption" not in out and
          "Will not calculate perceived color" in out,
          "units 1, verbosity 5: status %d\n%s" % (st, out))
    st, out = run(exe, work, "prefix='v', ipol=4, itermax0=2, start=0.0, end=0.6, increment=0.002,"
                  " verbosity=10")
    test = numbers_after(out, "Integral test:")
    actual = numbers_after(out, "actual:")
    check(st == 0 and test is not None and actual is not None and
          abs(actual - 0.6 ** 2 / 2) < 0.002 and abs(test - actual) < 0.002,
          "verbosity 10: integral test %r against %r" % (test, actual))


def case_refusals(exe, probe, work):
    chain = ([0.5] * 150, [0.5] * 150, [[0.3 + 0j]] * 150)
    write_chain(os.path.join(work, "r.beta_gamma_z.1"), *chain)
    # Three projections per step, as a three-direction run writes them.
    write_chain(os.path.join(work, "m.beta_gamma_z.1"), [0.5] * 10, [0.5] * 10,
                [[0.1 + 0j, 0.2 + 0j, 0.3 + 0j]] * 10)
    write_chain(os.path.join(work, "tarvel.beta_gamma_z.1"), [0.5] * 500, [0.5] * 500,
                [[0.3 + 0j]] * 500)
    with open(os.path.join(work, "r.beta_gamma_z.1")) as f:
        lines = f.readlines()
    bad = list(lines)
    bad[9 + 3 * 2] = " 0.5x\n"  # beta of step 3
    with open(os.path.join(work, "b.beta_gamma_z.1"), "w") as f:
        f.writelines(bad)
    with open(os.path.join(work, "s.beta_gamma_z.1"), "w") as f:
        f.writelines(lines[:9 + 3 * 40])  # says 150 steps, holds 40
    with open(os.path.join(work, "x.eigen"), "w") as f:
        f.write("# header\n 0.1 0.2 0.3 0.4 0.5\n 0.2 0.3 zz 0.4 0.5\n")
    # Values that are no finite numbers, each in one field of a file that reads otherwise.
    for prefix, line, text in (("nb", 9 + 3 * 2, " NaN\n"),  # beta of step 3
                               ("nn", 1, " nan\n"),  # norm0
                               ("nz", 9 + 3 * 4 + 2, " (0.3,Infinity)\n")):  # zeta of step 5
        nan = list(lines)
        nan[line] = text
        with open(os.path.join(work, prefix + ".beta_gamma_z.1"), "w") as f:
            f.writelines(nan)
    with open(os.path.join(work, "n.eigen"), "w") as f:
        f.write("# header\n 0.1 0.2 0.3 0.4 0.5\n 0.2 NaN 0.3 0.4 0.5\n")
    with open(os.path.join(work, "e.eigen"), "w") as f:
        f.write("# header of an eigenvalue file without excitations\n")
    with open(os.path.join(work, "g.eigen"), "w") as f:
        f.write("# header\n 0.1 0.2 0.3 0.4 0.5\n")

    table = [
        # name, namelist, status, messages, files that must not appear
        ("itermax0 150 with extrapolation", "prefix='r', itermax0=150, itermax=5000, "
         "extrapolation='constant', end=0.1", 0,
         ["Itermax0 is less than 150, no extrapolation scheme can be used!"], []),
        ("missing coefficient file", "prefix='none', itermax0=10", 1, ["Error reading file"],
         ["none.plot_chi.dat"]),
        ("sym_op 2", "prefix='r', itermax0=150, sym_op=2", 1, ["Unsupported symmetry operation"],
         ["r.plot_chi.dat"]),
        ("units 3", "prefix='r', itermax0=150, units=3", 1, ["Unsupported unit system"],
         ["r.plot_chi.dat"]),
        ("Davidson with eels", "td='davidson', eels=.true., eign_file='x.eigen', prefix='r'", 1,
         ["EELS + Davidson is not supported!"], ["r.plot"]),
        ("defaults on a 500-step file", "", 1,
         ["Error in itermax0"], ["tarvel.plot_chi.dat", "tarvel.beta_term.1"]),
        ("itermax shorter than itermax0", "prefix='tarvel', itermax0=300, itermax=200, "
         "extrapolation='osc'", 1, ["Error in itermax0"], ["tarvel.plot_chi.dat"]),
        ("symmetric reading of a short file", "prefix='tarvel', sym_op=1", 1,
         ["Error in Itermax0"], ["tarvel.plot_chi.dat"]),
        ("itermax0 0: a zero spectrum", "prefix='r', itermax0=0", 0, [], []),
        # A negative chain length: empty chains, then the solver's refusal at the first point;
        # with an empty grid the run ends normally.
        ("itermax0 negative", "prefix='r', itermax0=-1", 1,
         ["Unable to solve tridiagonal system"], []),
        ("itermax0 negative, empty grid", "prefix='r', itermax0=-1, omeg=0.1", 0, [], []),
        ("zero increment", "prefix='r', itermax0=150, increment=0.0", 1,
         ["increment must be positive"], ["r.plot_chi.dat"]),
        ("negative increment", "prefix='r', itermax0=150, increment=-0.01", 1,
         ["increment must be positive"], ["r.plot_chi.dat"]),
        ("former names given omeg alone: an empty grid", "prefix='r', itermax0=150, omeg=0.1", 0,
         ["depreciated"], []),
        ("increment lost in rounding", "prefix='r', itermax0=150, start=1.0e17, "
         "end=1.00000000000001e17, increment=1.0", 1, ["increment is too small"],
         ["r.plot_chi.dat"]),
        ("wavelength 0", "prefix='r', itermax0=150, units=2, start=0.0, end=800.0, increment=10.0",
         1, ["start must be above 0"], ["r.plot_chi.dat"]),
        ("Davidson zero increment", "td='davidson', eign_file='x.eigen', prefix='z', "
         "increment=0.0", 1, ["increment must not be zero"], ["z.plot"]),
        ("malformed coefficient", "prefix='b', itermax0=150", 1,
         ["Error reading file", "beta of step 3"], ["b.plot_chi.dat"]),
        ("file shorter than its count", "prefix='s', itermax0=150", 1,
         ["Error reading file", "of step 41", "the file ends there"], ["s.plot_chi.dat"]),
        ("three projections read as one", "prefix='m', itermax0=10", 1, ["Error reading file"],
         ["m.plot_chi.dat"]),
        ("malformed eigenvalue file", "td='davidson', eign_file='x.eigen', prefix='x'", 1,
         ["excitation 2 of the eigenvalue file x.eigen"], []),
        ("missing eigenvalue file", "td='davidson', eign_file='nothing.eigen'", 1,
         ["cannot open the eigenvalue file nothing.eigen"], ["tarvel.plot"]),
        ("unknown variable", "prefix='r', itermax0=150, frequency=2", 1,
         ["reading lr_input namelist"], ["r.plot_chi.dat"]),
        ("prefix leaving the directory", "prefix='../r', itermax0=150", 1, ["must be a plain name"],
         []),
        # Values as they stand: a NaN or an infinity runs into the spectrum.
        ("NaN beta", "prefix='nb', itermax0=150, end=0.1", 0, [], []),
        ("NaN norm0", "prefix='nn', itermax0=150, end=0.1", 0, [], []),
        ("infinite zeta", "prefix='nz', itermax0=150, end=0.1", 0, [], []),
        ("NaN in an eigenvalue file", "td='davidson', eign_file='n.eigen', prefix='n'", 0, [], []),
        ("eigenvalue file without excitations", "td='davidson', eign_file='e.eigen', prefix='e'",
         0, [], []),
        ("NaN epsil: the broadening as read", "prefix='r', itermax0=150, epsil=NaN", 0,
         ["Broadening =             NaN Ry"], []),
        ("NaN start: an empty grid", "prefix='r', itermax0=150, start=NaN", 0, [], []),
        ("infinite end", "prefix='r', itermax0=150, end=Infinity", 1,
         ["never ends"], ["r.plot_chi.dat"]),
        ("start -Infinity", "prefix='r', itermax0=150, start=-Infinity", 1,
         ["never ends"], ["r.plot_chi.dat"]),
        ("start +Infinity: an empty grid", "prefix='r', itermax0=150, start=Infinity", 0, [], []),
        ("end -Infinity: an empty grid", "prefix='r', itermax0=150, end=-Infinity", 0, [], []),
        ("negative epsil", "td='davidson', eign_file='g.eigen', prefix='g', epsil=-0.01", 0, [],
         []),
        ("NaN omeg", "td='davidson', eign_file='g.eigen', prefix='g', omeg=NaN", 0, [], []),
    ]
    for name, nml, status, messages, absent in table:
        for a in absent:
            if os.path.exists(os.path.join(work, a)):
                os.remove(os.path.join(work, a))
        st, out = run(exe, work, nml)
        check("Cannot open" not in out, "%s: a line of the program's own before the stop" % name)
        check(st == status, "%s: status %d, expected %d\n%s" % (name, st, status, out))
        for m in messages:
            check(m in out, "%s: no %r in\n%s" % (name, m, out))
        for a in absent:
            check(not os.path.exists(os.path.join(work, a)), "%s: %s was written" % (name, a))
    # The NaN coefficients reach the spectra; the NaN energy its row of the plot.
    for prefix in ("nb", "nn", "nz"):
        _, rows, _ = read_chi_file(os.path.join(work, prefix + ".plot_chi.dat"))
        got = rows.get((1, 1), [])
        check(len(got) > 0 and not all(np.isfinite(v) for r in got for v in r[1:]),
              "%s: the spectrum holds no NaN" % prefix)
    plot = np.loadtxt(os.path.join(work, "n.plot"), comments="#", ndmin=2)
    check(plot.shape[0] > 0 and np.isnan(plot[:, 1]).all(), "NaN eigenvalue: no NaN in n.plot")
    # Without extrapolation the chain is the 150 steps read.
    with open(os.path.join(work, "r.beta_term.1")) as f:
        steps = [l.split()[0] for l in f if l.split()]
    check(len(steps) == 150, "itermax0 150: beta_term.1 holds %d steps" % len(steps))


CASES = {"resolvent": case_resolvent, "constant": case_constant, "twoband": case_twoband,
         "eels": case_eels, "davidson": case_davidson, "verbosity": case_verbosity,
         "refusals": case_refusals}


def main():
    exe, probe, case = sys.argv[1], sys.argv[2], sys.argv[3]
    with tempfile.TemporaryDirectory(prefix="echoplot_%s_" % case) as work:
        CASES[case](exe, probe, work)
    if failures:
        print("%d failure(s) in case %s" % (len(failures), case))
        sys.exit(1)
    print("PASS echoplot %s" % case)


if __name__ == "__main__":
    main()

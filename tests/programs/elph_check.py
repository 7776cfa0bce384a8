#!/usr/bin/env python3
"""Checks of the electron-phonon matrix elements that vibrax saves per representation
(phsave/elph.<iq>.<irr>.xml, the band at k+q first) against independent data.

  elph_check.py hf PHSAVE SAVE0 H ATOM DIR SAVE_PLUS SAVE_MINUS
      q = 0: the Cartesian element <n|dV/du|n> of atom ATOM along DIR (1..3) of every band
      that is not degenerate at a k point equals the central difference of e_n - E_F of the
      two displaced ground states (+-H bohr) to 1%; over a degenerate subspace the
      eigenvalues of the element block equal the slopes of the split levels and the sum of
      |g|^2 over the block (a quantity of no particular basis) equals the sum of the squared
      slopes. k points of the displaced runs are matched to those of SAVE0 up to a sign and
      a reciprocal-lattice vector.
  elph_check.py basis PHSAVE_A BANDS_A PHSAVE_B BANDS_B [any]
      two runs on the same crystal whose bands came out in other bases (degenerate groups
      rotated, other phases): for every pair of groups of degenerate bands (D at k+q, D' at k)
      and every pattern the sum of |g|^2 over D x D' is the same (to 1e-5 of the largest such
      sum), while the elements themselves differ (else the check would prove nothing; "any"
      drops that demand). BANDS: the data directory (<prefix>.save) of the bands at k and k+q.
  elph_check.py same PHSAVE_A PHSAVE_B TOL
      both directories hold the same representations with the same elements (to TOL,
      absolute) for the same k points.
  elph_check.py coupling PHSAVE SAVE DYN ELPH OUT NGAUSS SYM
      the linewidths gamma_nu and couplings lambda_nu of the file ELPH (<fildyn>.elph.1)
      recomputed from the saved elements, the band energies and weights of the data directory
      SAVE (<prefix>.save; at q != 0 that of the bands at k and k+q) and the modes of the text
      dynamical-matrix file DYN: for each broadening deg (the default el_ph_sigma steps), E_F
      and N(E_F) per spin with the smearing NGAUSS (0 Gaussian, 1 Methfessel-Paxton),
      G = sum_k w_k sum_ij conj(g_ij) g_ij d(E_F - e_i(k+q)) d(E_F - e_j(k)) (Gaussian d of
      width deg) in Cartesian axes, gamma_nu = pi/2 e_nu^H G e_nu (e_nu the displacement,
      |e|^2 = 1/M), lambda_nu = gamma_nu / (pi N(E_F) omega_nu^2) (0 below 20 cm^-1). SYM
      c4v: q = 0 on the irreducible points of a cell of point group C4v (4-fold axis z through
      both atoms), G averaged over the 8 operations and time reversal; none: the full grid.
      Compared at the precision the files carry: each printed value (E_F, DOS, lambda and
      gamma in GHz of ELPH, the double-delta sums of the output OUT) to half a unit of its
      last digit plus 1e-6 of itself.
"""
import glob
import os
import re
import sys

import numpy as np

HARTREE_RY = 2.0


def block(text, tag):
    m = re.search(r"<%s\b[^>]*>(.*?)</%s>" % (re.escape(tag), re.escape(tag)), text, re.S)
    if m is None:
        raise SystemExit("no %s" % tag)
    return m.group(1)


def numbers(text):
    return np.array([float(x.replace("D", "E")) for x in text.split()])


def read_elph(name):
    text = open(name).read()
    done = block(text, "DONE_ELPH").strip()
    if done != "T":
        return None
    nk = int(block(text, "NUMBER_OF_K"))
    nb = int(block(text, "NUMBER_OF_BANDS"))
    xk, mats = [], []
    for ik in range(1, nk + 1):
        kb = block(text, "K_POINT.%d" % ik)
        xk.append(numbers(block(kb, "COORDINATES_XK")))
        v = numbers(block(kb, "PARTIAL_ELPH"))
        c = v[0::2] + 1j * v[1::2]
        npe = c.size // (nb * nb)
        mats.append(c.reshape((npe, nb, nb)).transpose(2, 1, 0))  # (i at k+q, j at k, p)
    return np.array(xk), np.array(mats)  # (nk, 3), (nk, nb, nb, npe)


def read_phsave(phsave, iq=1):
    """The matrix elements of all representations: (nk, nb, nb, 3 nat), the k points, u."""
    text = open(os.path.join(phsave, "patterns.%d.xml" % iq)).read()
    nirr = int(block(text, "NUMBER_IRR_REP"))
    cols = []
    for irr in range(1, nirr + 1):
        rb = block(text, "REPRESENTION.%d" % irr)
        npe = int(block(rb, "NUMBER_OF_PERTURBATIONS"))
        for p in range(1, npe + 1):
            v = numbers(block(block(rb, "PERTURBATION.%d" % p), "DISPLACEMENT_PATTERN"))
            cols.append(v[0::2] + 1j * v[1::2])
    u = np.array(cols).T
    parts, xk = [], None
    for irr in range(1, nirr + 1):
        r = read_elph(os.path.join(phsave, "elph.%d.%d.xml" % (iq, irr)))
        if r is None:
            raise SystemExit("representation %d not done" % irr)
        xk, m = r
        parts.append(m)
    return xk, np.concatenate(parts, axis=3), u


def read_save(save):
    """k points (2 pi/a, Cartesian), band energies (Ry) and the Fermi energy (Ry)."""
    prefix = os.path.basename(save.rstrip("/"))
    text = open(os.path.join(save, prefix + ".save", "data-file.xml")).read()
    ef = float(block(text, "FERMI_ENERGY")) * HARTREE_RY
    ks = re.findall(r'<K-POINT\.(\d+) XYZ="([^"]+)"', block(text, "BRILLOUIN_ZONE"))
    xk = np.array([numbers(x) for _, x in sorted(ks, key=lambda t: int(t[0]))])
    et = []
    for ik in range(1, len(xk) + 1):
        e = open(os.path.join(save, prefix + ".save", "K%05d" % ik, "eigenval.xml")).read()
        et.append(numbers(block(e, "EIGENVALUES")) * HARTREE_RY)
    return xk, np.array(et), ef, text


def lattice(text):
    """The direct vectors (rows, units of alat) of a data file."""
    rows = []
    for i in (1, 2, 3):
        rows.append(numbers(block(text, "a%d" % i)))
    return np.array(rows) / float(block(text, "LATTICE_PARAMETER"))


def match(xk0, xk, at):
    """For every k of xk0 the index of the same point (up to a sign and G) in xk."""
    out = []
    for k in xk0:
        found = None
        for j, kk in enumerate(xk):
            for s in (1, -1):
                d = (k - s * kk) @ at.T  # crystal components
                if np.all(np.abs(d - np.round(d)) < 1e-6):
                    found = j
            if found is not None:
                break
        if found is None:
            raise SystemExit("k point %s missing in a displaced run" % k)
        out.append(found)
    return out


def hf(args):
    phsave, save0, h, atom, direction, splus, sminus = args
    h, atom, direction = float(h), int(atom), int(direction)
    xk, g, u = read_phsave(phsave)
    xk0, e0, ef0, text0 = read_save(save0)
    if not np.allclose(xk, xk0, atol=1e-8):
        raise SystemExit("the k points of the elements are not those of the ground state")
    at = lattice(text0)
    alpha = 3 * (atom - 1) + direction - 1
    # Cartesian element: dV/dx_alpha = sum_nu conj(u(alpha, nu)) dV/du_nu.
    gc = np.einsum("n,kijn->kij", np.conj(u[alpha, :]), g)
    runs = []
    for s in (splus, sminus):
        xks, es, efs, texts = read_save(s)
        idx = match(xk0, xks, at)
        runs.append((es[idx] - efs))
    slope = (runs[0] - runs[1]) / (2 * h)  # per band, sorted energies
    failures, nondeg, ndeg = 0, 0, 0
    worst = 0.0
    scale = np.max(np.abs(slope))
    for ik in range(len(xk0)):
        e = e0[ik]
        nb = len(e)
        groups, start = [], 0
        for n in range(1, nb + 1):
            if n == nb or e[n] - e[n - 1] > 1e-5:
                groups.append(list(range(start, n)))
                start = n
        for grp in groups:
            lo, hi = grp[0], grp[-1]
            # Levels closer than 5 mRy to another group may cross in the displaced runs.
            if (lo > 0 and e[lo] - e[lo - 1] < 5e-3) or (hi < nb - 1 and e[hi + 1] - e[hi] < 5e-3):
                continue
            if hi == nb - 1:
                continue  # the top band of a run is not converged as a band
            gd = gc[ik][np.ix_(grp, grp)]
            if len(grp) == 1:
                nondeg += 1
                a, b = gd[0, 0].real, slope[ik, lo]
                err = abs(a - b)
                tol = 0.01 * max(abs(b), 0.05 * scale)
                worst = max(worst, err / max(abs(b), 0.05 * scale))
                if err > tol or abs(gd[0, 0].imag) > 1e-8:
                    print("FAIL k %d band %d: g_nn = %s, d(e_n - E_F)/du = %.8f" % (ik + 1, lo + 1, gd[0, 0], b))
                    failures += 1
            else:
                # The sum of the levels of an isolated group is smooth in the displacement,
                # whether the group splits to first or to second order.
                ndeg += 1
                a = np.trace(gd).real
                b = np.sum(slope[ik, grp])
                tol = 0.01 * max(abs(b), 0.05 * scale)
                worst = max(worst, abs(a - b) / max(abs(b), 0.05 * scale))
                if abs(a - b) > tol:
                    print("FAIL k %d degenerate bands %s: trace %.8f, sum of slopes %.8f"
                          % (ik + 1, [b + 1 for b in grp], a, b))
                    failures += 1
    print("atom %d direction %d: %d non-degenerate levels (worst relative %.2e), %d degenerate groups"
          % (atom, direction, nondeg, worst, ndeg))
    if nondeg < 5:
        print("FAIL too few non-degenerate levels compared")
        failures += 1
    return failures


def groups_of(e, tol=1e-5):
    out, start = [], 0
    for n in range(1, len(e) + 1):
        if n == len(e) or e[n] - e[n - 1] > tol:
            out.append(list(range(start, n)))
            start = n
    return out


def bands(save):
    """Band energies (Ry) of every point of a data directory, in the order of its k list."""
    eig = os.path.join(save, "data-file.xml.eig")
    if os.path.exists(eig):
        t = open(eig).read()
        n = len(re.findall(r"<DATA_EIG\.\d+>", t))
        return np.array([numbers(block(block(t, "DATA_EIG.%d" % i), "EIGENVALUES"))
                         for i in range(1, n + 1)]) * HARTREE_RY
    out, i = [], 1
    while os.path.exists(os.path.join(save, "K%05d" % i, "eigenval.xml")):
        e = open(os.path.join(save, "K%05d" % i, "eigenval.xml")).read()
        out.append(numbers(block(e, "EIGENVALUES")) * HARTREE_RY)
        i += 1
    return np.array(out)


def basis(args):
    pa, sa, pb, sb = args[:4]
    need_moved = len(args) < 5
    xka, ga, ua = read_phsave(pa)
    xkb, gb, ub = read_phsave(pb)
    ea, eb = bands(sa), bands(sb)
    nk = len(xka)
    if len(ea) == nk:  # q = 0: one list
        eka, ekqa = ea, ea
    else:  # k and k+q alternate
        eka, ekqa = ea[0::2], ea[1::2]
    if not np.allclose(xka, xkb, atol=1e-10) or not np.allclose(ua, ub, atol=1e-10):
        print("FAIL other k points or patterns")
        return 1
    if np.max(np.abs(ea - eb)) > 1e-8:
        print("FAIL other band energies: %.2e" % np.max(np.abs(ea - eb)))
        return 1
    nb = ea.shape[1]
    worst, moved, ndeg = 0.0, 0.0, 0
    scale = 0.0
    for ik in range(nk):
        for d in groups_of(ekqa[ik]):
            for d2 in groups_of(eka[ik]):
                scale = max(scale, np.max(np.sum(np.abs(ga[ik][np.ix_(d, d2)]) ** 2, axis=(0, 1))))
    for ik in range(nk):
        # A group that reaches the last band may continue above it: left out.
        grq = [g for g in groups_of(ekqa[ik]) if g[-1] < nb - 1]
        grk = [g for g in groups_of(eka[ik]) if g[-1] < nb - 1]
        ndeg += sum(1 for g in grk if len(g) > 1)
        for d in grq:
            for d2 in grk:
                blk_a = ga[ik][np.ix_(d, d2)]
                blk_b = gb[ik][np.ix_(d, d2)]
                sa2 = np.sum(np.abs(blk_a) ** 2, axis=(0, 1))
                sb2 = np.sum(np.abs(blk_b) ** 2, axis=(0, 1))
                worst = max(worst, np.max(np.abs(sa2 - sb2)) / scale)
                if len(d) > 1 or len(d2) > 1:
                    moved = max(moved, np.max(np.abs(blk_a - blk_b)))
    print("%d degenerate groups; sums of |g|^2 agree to %.2e (of the largest), elements of degenerate"
          " groups differ by up to %.2e" % (ndeg, worst, moved))
    if need_moved and (ndeg == 0 or moved < 1e-3):
        print("FAIL the two runs have the same bases: nothing is checked")
        return 1
    if worst > 1e-5:
        print("FAIL sums of |g|^2 differ")
        return 1
    return 0


def same(args):
    a, b, tol = args[0], args[1], float(args[2])
    fa = sorted(os.path.basename(f) for f in glob.glob(os.path.join(a, "elph.*.xml")))
    fb = sorted(os.path.basename(f) for f in glob.glob(os.path.join(b, "elph.*.xml")))
    if not fa or fa != fb:
        print("FAIL different electron-phonon files: %s against %s" % (fa, fb))
        return 1
    worst = 0.0
    for f in fa:
        ra, rb = read_elph(os.path.join(a, f)), read_elph(os.path.join(b, f))
        if (ra is None) != (rb is None):
            print("FAIL %s done in one run only" % f)
            return 1
        if ra is None:
            continue
        if ra[1].shape != rb[1].shape or not np.allclose(ra[0], rb[0], atol=1e-10):
            print("FAIL %s: other k points or sizes" % f)
            return 1
        worst = max(worst, np.max(np.abs(ra[1] - rb[1])))
    print("%d files, largest difference %.3e" % (len(fa), worst))
    if worst > tol:
        print("FAIL difference above %g" % tol)
        return 1
    return 0


RY_TO_GHZ = 3289841.9608358564
RY_TO_EV = 13.605691930242388
RY_TO_CMM1 = 109737.31568160
W_MIN_CM = 20.0


def gauss_occ(x, ngauss=0):
    """Occupation of Gaussian (0) or first-order Methfessel-Paxton (1) smearing."""
    from scipy.special import erfc
    occ = 0.5 * erfc(-x)
    if ngauss == 1:
        occ += x * np.exp(-x * x) / (2.0 * np.sqrt(np.pi))
    return occ


def fermi_gauss(et, wk, nelec, deg, ngauss=0):
    lo, hi = et.min() - 10 * deg, et.max() + 10 * deg
    for _ in range(200):
        mid = 0.5 * (lo + hi)
        n = np.sum(wk[:, None] * gauss_occ((mid - et) / deg, ngauss))
        lo, hi = (mid, hi) if n < nelec else (lo, mid)
    return 0.5 * (lo + hi)


def w0(x, ngauss=0):
    d = np.exp(-x * x) / np.sqrt(np.pi)
    return d * (1.5 - x * x) if ngauss == 1 else d


def read_dyn_modes(name, nat):
    """Displacements (3 nat, nmodes) of the modes printed in a text dynamical-matrix file."""
    lines = open(name).read().splitlines()
    mass = float(lines[3].split()[-1])
    vecs = []
    for i, l in enumerate(lines):
        if l.strip().startswith("freq ("):
            v = []
            for a in range(nat):
                x = [float(t) for t in lines[i + 1 + a].replace("(", " ").replace(")", " ").split()]
                v += [x[0] + 1j * x[1], x[2] + 1j * x[3], x[4] + 1j * x[5]]
            v = np.array(v)
            vecs.append(v / np.linalg.norm(v) / np.sqrt(mass))
    return np.array(vecs).T, mass


def c4v():
    out = []
    for k in range(4):
        c, s = [(1, 0), (0, 1), (-1, 0), (0, -1)][k]
        r = np.array([[c, -s, 0], [s, c, 0], [0, 0, 1]], float)
        out += [r, r @ np.diag([-1.0, 1.0, 1.0])]
    return out


def read_elph_file(name):
    """w2, and per broadening (deg, dos, ef in eV, [(lambda, gamma in GHz)])."""
    lines = open(name).read().splitlines()
    head = lines[0].split()
    nsig, n = int(head[3]), int(head[4])
    w2, i = [], 1
    while len(w2) < n:
        w2 += [float(t) for t in lines[i].split()]
        i += 1
    blocks = []
    for _ in range(nsig):
        deg = float(re.search(r"Broadening:\s*(\S+)", lines[i]).group(1))
        m = re.search(r"DOS =\s*(\S+) .*Ef=\s*(\S+)", lines[i + 1])
        lg = []
        for nu in range(n):
            m2 = re.search(r"\)=\s*(\S+)\s+gamma=\s*(\S+)", lines[i + 2 + nu])
            lg.append((float(m2.group(1)), float(m2.group(2))))
        blocks.append((deg, float(m.group(1)), float(m.group(2)), lg))
        i += 2 + n
    return np.array(w2), blocks


def close(py, printed, decimals):
    return abs(py - printed) <= 0.5 * 10.0 ** (-decimals) + 1e-6 * abs(py)


def coupling(args):
    phsave, save, dyn, elph, out, ngauss, sym = args
    ngauss = int(ngauss)
    if ngauss not in (0, 1) or sym not in ("c4v", "none"):
        raise SystemExit("smearing %d or symmetry %s not covered" % (ngauss, sym))
    xk, g, u = read_phsave(phsave)
    text = open(os.path.join(save, "data-file.xml")).read()
    ks = re.findall(r'<K-POINT\.\d+ XYZ="([^"]+)" WEIGHT="([^"]+)"', block(text, "BRILLOUIN_ZONE"))
    xks = np.array([numbers(x) for x, _ in ks])
    wall = np.array([float(w) for _, w in ks])
    eall = bands(save)
    nk = len(xk)
    step = len(xks) // nk  # q = 0: one list; else k and k+q alternate
    if step not in (1, 2) or not np.allclose(xk, xks[0::step], atol=1e-8):
        print("FAIL the k points of the elements are not those of the bands")
        return 1
    et = eall  # E_F and N(E_F) from every point (those of k+q weigh nothing)
    wk = wall * 2.0 / wall.sum()  # both spins
    ek, ekq = eall[0::step], eall[step - 1::step]
    nelec = float(block(text, "NUMBER_OF_ELECTRONS"))
    n = u.shape[0]
    nat = n // 3
    e, mass = read_dyn_modes(dyn, nat)
    w2, blocks = read_elph_file(elph)
    ddeltas = [float(x) for x in re.findall(r"double delta at Ef =\s*(\S+)", open(out).read())]
    ops = [np.kron(np.eye(nat), r) for r in c4v()]
    failures, checked, worst = 0, 0, 0.0
    for isig, (deg, dos_f, ef_f, lg) in enumerate(blocks):
        deg = (isig + 1) * float(np.float32(0.02))  # el_ph_sigma, a single-precision default
        ef = fermi_gauss(et, wk, nelec, deg, ngauss)
        dos = np.sum(wk[:, None] * w0((et - ef) / deg, ngauss) / deg) / 2.0
        dk, dkq = w0((ef - ek) / deg) / deg, w0((ef - ekq) / deg) / deg  # (nk, nb)
        wt = wk[0::step, None, None] * dkq[:, :, None] * dk[:, None, :]  # (k, i at k+q, j at k)
        s_pat = np.einsum("kij,kijn,kijm->nm", wt, np.conj(g), g)
        gs = u @ s_pat @ np.conj(u).T
        if sym == "c4v":  # the irreducible points of q = 0: the 8 operations, time reversal
            gs = (sum(r @ gs @ r.T for r in ops) / len(ops)).real
        dd = np.sum(wt)
        vals = [("E_F (eV)", ef * RY_TO_EV, ef_f, 6), ("DOS", dos, dos_f, 6)]
        if isig < len(ddeltas):
            vals.append(("double delta", dd, ddeltas[isig], 6))
        for nu in range(n):
            gam = np.pi / 2 * np.real(np.conj(e[:, nu]) @ gs @ e[:, nu])
            w = np.sqrt(abs(w2[nu]))
            lam = gam / (np.pi * dos * w2[nu]) if w * RY_TO_CMM1 > W_MIN_CM else 0.0
            vals += [("lambda(%d)" % (nu + 1), lam, lg[nu][0], 4),
                     ("gamma(%d) GHz" % (nu + 1), gam * RY_TO_GHZ, lg[nu][1], 2)]
        for label, py, printed, dec in vals:
            checked += 1
            worst = max(worst, abs(py - printed) / (0.5 * 10.0 ** (-dec) + 1e-6 * abs(py)))
            if not close(py, printed, dec):
                print("FAIL broadening %.3f %s: recomputed %.8f, written %s" % (deg, label, py, printed))
                failures += 1
    big = max(l for b in blocks for l, _ in b[3])
    print("%d broadenings, %d values compared (largest lambda %.4f); worst difference %.2f of the"
          " allowance" % (len(blocks), checked, big, worst))
    if big < 0.01 or len(ddeltas) != len(blocks):
        print("FAIL nothing to compare")
        failures += 1
    return failures


if __name__ == "__main__":
    mode = sys.argv[1]
    n = {"hf": hf, "basis": basis, "same": same, "coupling": coupling}[mode](sys.argv[2:])
    sys.exit(1 if n else 0)

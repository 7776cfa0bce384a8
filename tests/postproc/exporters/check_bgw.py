"""Checks of exportria's BerkeleyGW files against numpy recomputations; the files are taken apart
by bgw_read.py (an independent reader of the layout). Usage:
  check_bgw.py files DIR NELEC     WFN, RHO, VXC, VSC and vxc0.dat of DIR (an LDA run, PZ)
  check_bgw.py density WFN RHO [NMIN NMAX]
                                   the density of the WFN bands (NMIN..NMAX) against RHO
  check_bgw.py spin WFN RHO        a two-spin WFN and RHO
  check_bgw.py occupied A B        two real-flavour WFN files: occupied bands agree
  check_bgw.py vxc RHO VXC equal|core   VXC against Perdew-Zunger of RHO's density
  check_bgw.py options WFN N1 N2 N3 D1 D2 D3 NVMIN NVMAX   wfng_kgrid and wfng_occupation
  check_bgw.py matrix WFN VXC FILE DMIN DMAX OMIN OMAX [real]
                                   vxc.dat against <n|V|m> of the WFN bands and VXC
  check_bgw.py hybrid WFN VSC VXC VKB FILE DMIN DMAX
                                   the diagonal of vxc.dat of a hybrid run against the band
                                   energy minus the kinetic, local and nonlocal expectation
                                   values of the WFN band (VSC - VXC local, VKB projectors)
  check_bgw.py agree A B           two vxc.dat files agree (1e-8 eV, imaginary parts of the
                                   diagonal aside)
  check_bgw.py vkb VKB WFN RL...   the projectors against the GTH closed form (Si.gth: the
                                   radii rs, rp and the coefficients h11s h22s h11p)
  check_bgw.py mutate IN OUT HOW   a copy of a WFN or RHO file with records changed, the
                                   records read and written whole by FortranFile: HOW is
                                   "permute" (the G list, every k point's plane waves and their
                                   coefficients, or the density, in a shuffled order), "kpoint"
                                   (the second k point moved by 0.01) or "miller" (one plane
                                   wave of the first k point given the Miller triple 99 99 99),
                                   "nan_energy", "nan_coef" (WFN) or "nan_rho" (RHO): one
                                   band energy, coefficient or density value made NaN;
                                   "nan_cell": the cell volume of the header made NaN
  check_bgw.py bands A B NB        WFN B holds the first NB bands of WFN A (coefficients,
                                   energies and occupations, 1e-12)
  check_bgw.py rho A B             two RHO files hold the same density (1e-10)
  check_bgw.py same A B            the files are equal byte for byte but the date and time of H1
Prints one line per failed check and exits with status 1 when any failed."""
import os
import sys

import numpy as np
from scipy.io import FortranFile
from scipy.special import gamma

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bgw_read  # noqa: E402

failures = []
RYTOEV = 13.605691930242388


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def box(h, miller, values):
    """Coefficients at their Miller indices in the FFT box of the file's grid."""
    nr = h["fft_grid"]
    b = np.zeros(tuple(nr), dtype=complex)
    b[miller[:, 0] % nr[0], miller[:, 1] % nr[1], miller[:, 2] % nr[2]] = values
    return b


def real_space(h, miller, values):
    """sum_G values(G) exp(i G r) on the grid points."""
    return np.fft.ifftn(box(h, miller, values)) * np.prod(h["fft_grid"])


def at_gvectors(h, field, miller):
    """Plane-wave coefficients (forward transform / N) of a grid field at the Miller indices."""
    nr = h["fft_grid"]
    c = np.fft.fftn(field) / np.prod(nr)
    return c[miller[:, 0] % nr[0], miller[:, 1] % nr[1], miller[:, 2] % nr[2]]


def symmetrize(h, field):
    """The average of field(s^T x + f) over the operations of H6 and H7 (x crystal coordinates
    on the grid, on which the integer matrices act transposed; every translation must fall on
    the grid)."""
    nr = np.array(h["fft_grid"])
    idx = np.indices(tuple(nr)).reshape(3, -1)
    out = np.zeros(field.shape)
    nsym = h["nsym"]
    for k in range(nsym):
        s = h["rotations"][:, :, k]
        f = h["translations"][:, k] / (2 * np.pi) * nr
        if np.max(np.abs(f - np.round(f))) > 1e-8:
            raise ValueError("translation of operation %d off the grid" % (k + 1))
        # x' = s^T x + f in units of the grid
        xp = (s.T @ (idx / nr[:, None])) * nr[:, None] + np.round(f)[:, None]
        xp = np.round(xp).astype(int) % nr[:, None]
        out += field[xp[0], xp[1], xp[2]].reshape(field.shape)
    return out / nsym


def wfn_density(w, bands=None):
    """rho(G) times the volume of each spin component from the bands (all, or the 1-based range
    bands), weights and occupations, symmetrized with the file's operations, on the file's G
    list."""
    ns, nk = w["nspin"], w["nk"]
    nr = w["fft_grid"]
    rho = np.zeros((ns,) + tuple(nr))
    for ik in range(nk):
        kg = w["kgvectors"][ik]
        for ib in range(w["nbnd"]) if bands is None else range(bands[0] - 1, bands[1]):
            c = w["bands"][ik][ib]
            for s in range(ns):
                f = w["occupations"][ib, ik, s]
                if f == 0.0:
                    continue
                psi = real_space(w, kg, c[:, s])
                rho[s] += w["weights"][ik] * (2.0 / ns) * f * np.abs(psi) ** 2
    g = w["gvectors"]
    out = np.zeros((g.shape[0], ns), dtype=complex)
    for s in range(ns):
        out[:, s] = at_gvectors(w, symmetrize(w, rho[s]), g)
    return out


def pz_vxc(rho):
    """Perdew-Zunger LDA exchange-correlation potential (Ry) of an unpolarized density."""
    rs = (3.0 / (4.0 * np.pi * rho)) ** (1.0 / 3.0)
    ex = -0.75 * (3.0 / np.pi) ** (1.0 / 3.0) * rho ** (1.0 / 3.0)  # Ha per electron
    vx = 4.0 / 3.0 * ex
    g, b1, b2 = -0.1423, 1.0529, 0.3334
    a, b, c, d = 0.0311, -0.048, 0.0020, -0.0116
    srs = np.sqrt(rs)
    den = 1.0 + b1 * srs + b2 * rs
    vc_high = g * (1.0 + 7.0 / 6.0 * b1 * srs + 4.0 / 3.0 * b2 * rs) / den ** 2
    lrs = np.log(rs)
    vc_low = a * lrs + (b - a / 3.0) + 2.0 / 3.0 * c * rs * lrs + (2.0 * d - c) / 3.0 * rs
    vc = np.where(rs >= 1.0, vc_high, vc_low)
    return 2.0 * (vx + vc)


def check_wfn(w, what):
    ns, nk, nb = w["nspin"], w["nk"], w["nbnd"]
    check(w["title"].startswith("WFN-") and len(w["title"]) == 32, what + " title " + w["title"])
    check(list(w["ifmin"].shape) == [nk, ns] and w["energies"].shape == (nb, nk, ns),
          what + ": W4 to W7 do not hold nk x nspin entries")
    worst = max(abs(np.sum(np.abs(b) ** 2) / ns - 1.0) for bb in w["bands"] for b in bb)
    check(worst < 1e-10, what + ": a band is not normalized (%.2e)" % worst)
    check(abs(np.sum(w["weights"]) - 1.0) < 1e-12, what + ": weights sum to %r" % np.sum(w["weights"]))
    occ = w["occupations"]
    check(np.all(occ >= -1e-12) and np.all(occ <= 1.0 + 1e-12), what + ": occupations outside [0, 1]")
    for ik in range(nk):
        kg = w["kgvectors"][ik]
        check(kg.shape[0] == w["ngk"][ik], what + ": G block of k point %d" % (ik + 1))
        # The k point's plane waves inside the wavefunction cutoff, ascending in the global list.
        pos = {tuple(m): i for i, m in enumerate(w["gvectors"])}
        order = [pos[tuple(m)] for m in kg]
        check(all(x < y for x, y in zip(order, order[1:])), what + ": k list not ascending")
        k = w["bvec"] @ w["kpoints"][:, ik]
        kin = np.sum(((k[None, :] + kg @ w["bvec"].T) * w["blat"]) ** 2, axis=1)
        check(np.all(kin <= w["ecutwfc"] * (1 + 1e-10)), what + ": a plane wave beyond ecutwfc")
    check(w["npwx"] == max(w["ngk"]), what + ": npwx")


def cmd_files(d, nelec):
    w = bgw_read.read(os.path.join(d, "WFN"))
    r = bgw_read.read(os.path.join(d, "RHO"))
    v = bgw_read.read(os.path.join(d, "VXC"))
    vs = bgw_read.read(os.path.join(d, "VSC"))
    check_wfn(w, "WFN")
    check(w["title"] == "WFN-Complex".ljust(32), "WFN title")
    check(r["title"] == "RHO-Complex".ljust(32), "RHO title " + r["title"])
    check(v["title"] == "VXC-Complex".ljust(32), "VXC title " + v["title"])
    check(vs["title"] == "VXC-Complex".ljust(32), "VSC carries the VXC title, not " + vs["title"])
    for h in (r, v, vs):
        check(np.array_equal(h["gvectors"], w["gvectors"]), "G lists differ between files")
        check(h["nsym"] == w["nsym"] and np.array_equal(h["rotations"], w["rotations"]), "H6")
    # Header values from the cell: volumes, metrics, alat and 2 pi / alat.
    check(abs(w["celvol"] * w["recvol"] - (2 * np.pi) ** 3) < 1e-9, "recvol * celvol")
    check(abs(w["alat"] * w["blat"] - 2 * np.pi) < 1e-12, "alat * 2 pi/alat")
    a = w["avec"] * w["alat"]
    check(np.allclose(w["adot"], a.T @ a, atol=1e-10), "lattice metric")
    check(abs(abs(np.linalg.det(a)) - w["celvol"]) < 1e-8, "cell volume")
    check(np.allclose(w["bvec"].T @ w["avec"], np.eye(3), atol=1e-12), "reciprocal vectors")
    check(w["cell_symmetry"] == 0 and list(w["atomic_numbers"]) == [14, 14], "cell flag or atoms")
    g0 = np.where(np.all(r["gvectors"] == 0, axis=1))[0]
    check(len(g0) == 1 and g0[0] == 0, "G = 0 is not first")
    check(abs(r["data"][0, 0] - nelec) < 1e-10, "RHO at G = 0: %r" % r["data"][0, 0])
    rho_w = wfn_density(w)
    err = np.max(np.abs(rho_w - r["data"]))
    check(err < 1e-10, "density of the WFN bands against RHO: %.2e" % err)
    # VXC: Perdew-Zunger of the density of RHO on the grid.
    rho_r = real_space(r, r["gvectors"], r["data"][:, 0] / r["celvol"])
    check(np.max(np.abs(rho_r.imag)) < 1e-12, "the density of RHO is not real")
    vxc_np = at_gvectors(r, pz_vxc(rho_r.real), r["gvectors"])
    err = np.max(np.abs(vxc_np - v["data"][:, 0]))
    check(err < 1e-8, "VXC against numpy's Perdew-Zunger: %.2e Ry" % err)
    lines = open(os.path.join(d, "vxc0.dat")).read().split("\n")
    rule = "     " + "-" * 44
    expect_head = ["", rule, "     spin    Re Vxc(G=0) (eV)    Im Vxc(G=0) (eV)", rule]
    check(lines[:4] == expect_head, "vxc0.dat header: %r" % lines[:4])
    check(lines[5:] == [rule, "", ""], "vxc0.dat end: %r" % lines[5:])
    fields = lines[4].split()
    check(lines[4].startswith("     1   ") and len(lines[4]) == 49, "vxc0.dat line: %r" % lines[4])
    check(abs(float(fields[1]) - v["data"][0, 0].real * RYTOEV) < 2e-15 * RYTOEV * 10
          and abs(float(fields[2]) - v["data"][0, 0].imag * RYTOEV) < 1e-14,
          "vxc0.dat against VXC at G = 0 in eV: %s %r" % (fields[1:], v["data"][0, 0] * RYTOEV))


def cmd_density(wfn, rho, bands=None):
    w = bgw_read.read(wfn)
    r = bgw_read.read(rho)
    check_wfn(w, wfn)
    real = w["flavour"] == "Real"
    check(r["flavour"] == w["flavour"], "flavours differ")
    # Real vectors are rotations of the saved bands only as far as those are exact eigenvectors
    # of the real Hamiltonian: the density then carries the bands' convergence (about sqrt of
    # conv_thr 1e-12, times a few), the complex bands reproduce RHO to rounding.
    tol = 1e-7 if real else 1e-10
    if real:
        check(all(np.isrealobj(b) for bb in w["bands"] for b in bb), "real flavour holds complex")
        # Occupied bands only: the loosely converged empty bands near the top are no exact
        # eigenvectors, and their real parts need not be orthogonal across groups.
        nocc = int(np.max(w["ifmax"]))
        worst = 0.0
        for ik in range(w["nk"]):
            m = np.array([b[:, 0] for b in w["bands"][ik][:nocc]])
            worst = max(worst, np.max(np.abs(m @ m.T - np.eye(nocc))))
        check(worst < 1e-12, "occupied real bands not orthonormal: %.1e" % worst)
    err = np.max(np.abs(wfn_density(w, bands) - r["data"]))
    check(err < tol, "density of the %s bands %s against RHO: %.2e" % (w["flavour"], bands or "",
                                                                       err))
    return w, r


def cmd_occupied(a, b):
    """Two real-flavour files of two layouts: the same headers, the occupied bands equal to
    rounding (the Gram-Schmidt sums run over different slices). Empty bands converge loosely in
    the run, and nearly dependent parts amplify rounding, so they are left out."""
    x, y = bgw_read.read(a), bgw_read.read(b)
    for key in ("ngk", "weights", "kpoints", "ifmin", "ifmax", "energies", "occupations",
                "gvectors", "rotations", "translations"):
        check(np.array_equal(x[key], y[key]), "%s differs between %s and %s" % (key, a, b))
    worst = 0.0
    for ik in range(x["nk"]):
        for ib in range(int(np.max(x["ifmax"]))):
            worst = max(worst, np.max(np.abs(x["bands"][ik][ib] - y["bands"][ik][ib])))
    check(worst < 1e-12, "occupied real bands differ by %.2e" % worst)


def cmd_spin(wfn, rho):
    w, r = cmd_density(wfn, rho)
    nk = w["nk"]
    check(w["nspin"] == 2, "not two spin components")
    for key in ("ifmin", "ifmax"):
        check(w[key].size == 2 * nk, "%s holds %d entries, not 2 nk" % (key, w[key].size))
    for key in ("energies", "occupations"):
        check(w[key].size == 2 * nk * w["nbnd"], key + " size")
    check(r["data"].shape[1] == 2, "RHO has one column")
    check(abs(r["data"][0, 0] - 4.0) < 1e-8 and abs(r["data"][0, 1] - 4.0) < 1e-8,
          "4 electrons of each spin: %r" % r["data"][0])
    # Unpolarized silicon: both spins have the same occupied bands, to the run's eigenvalue
    # convergence (the empty bands converge loosely).
    nocc = int(np.max(w["ifmax"]))
    check(np.max(np.abs(w["energies"][:nocc, :, 0] - w["energies"][:nocc, :, 1])) < 1e-6,
          "both spins do not have the same bands")


def vxc_error(rho, vxc):
    """Largest difference between VXC and numpy's Perdew-Zunger potential of RHO's density."""
    r, v = bgw_read.read(rho), bgw_read.read(vxc)
    rho_r = real_space(r, r["gvectors"], r["data"][:, 0] / r["celvol"])
    return np.max(np.abs(at_gvectors(r, pz_vxc(rho_r.real), r["gvectors"]) - v["data"][:, 0]))


def cmd_vxc(rho, vxc, expect):
    """expect "equal": VXC is Perdew-Zunger of RHO's valence density (1e-8 Ry); "core": it
    differs by more than 1e-3 Ry (the core charge is in)."""
    err = vxc_error(rho, vxc)
    if expect == "equal":
        check(err < 1e-8, "VXC against Perdew-Zunger of RHO: %.2e Ry" % err)
    else:
        check(err > 1e-3, "VXC with the core charge equals the valence one: %.2e Ry" % err)


def cmd_options(wfn, n1, n2, n3, d1, d2, d3, nvmin, nvmax):
    """The k grid of H3 and the imposed occupations of wfng_kgrid and wfng_occupation."""
    w = bgw_read.read(wfn)
    check(list(w["kgrid"]) == [n1, n2, n3], "k grid %s" % w["kgrid"])
    check(np.allclose(w["kshift"], [d1, d2, d3], rtol=0, atol=0), "k shift %s" % w["kshift"])
    check(np.all(w["ifmin"] == nvmin) and np.all(w["ifmax"] == nvmax), "band range of W4, W5")
    occ = np.zeros(w["nbnd"])
    occ[nvmin - 1:nvmax] = 1.0
    check(np.all(w["occupations"] == occ[:, None, None]), "occupations not 1 on %d..%d" %
          (nvmin, nvmax))


def cmd_same(a, b):
    x, y = open(a, "rb").read(), open(b, "rb").read()
    check(len(x) == len(y), "%s and %s differ in length" % (a, b))
    # Record H1: marker (4 bytes), title (32), date (32), time (32).
    check(x[:36] == y[:36], "titles differ")
    check(x[100:] == y[100:], "%s and %s differ after H1" % (a, b))


def cmd_matrix(wfn, vxc, path, dmin, dmax, omin, omax, real):
    """<n|V_xc|m> = (1/N) sum_r conj(psi_n(r)) V(r) psi_m(r), eV, from the WFN bands and the
    potential of the VXC file on the grid."""
    w, v = bgw_read.read(wfn), bgw_read.read(vxc)
    ns, nk = w["nspin"], w["nk"]
    el = bgw_read.read_vxc_dat(path, ns)
    check(len(el) == nk, "%d k points in %s, expected %d" % (len(el), path, nk))
    nb = w["nbnd"]
    dmax, omax = min(dmax, nb), min(omax, nb)
    nd, no = max(dmax - dmin + 1, 0), max(omax - omin + 1, 0)
    npts = np.prod(w["fft_grid"])
    worst = 0.0
    for ik in range(min(nk, len(el))):
        e = el[ik]
        check(np.max(np.abs(e["k"] - w["kpoints"][:, ik])) < 2e-9, "k point %d coordinates" % (ik + 1))
        check(e["counts"] == (nd * ns, no * no * ns), "k point %d counts %s" % (ik + 1, e["counts"]))
        kg = w["kgvectors"][ik]
        for s in range(ns):
            vr = real_space(v, v["gvectors"], v["data"][:, s])
            psi = {}
            for n in set(range(dmin, dmax + 1)) | set(range(omin, omax + 1)):
                psi[n] = real_space(w, kg, w["bands"][ik][n - 1][:, s])
            want = lambda n, m: np.sum(np.conj(psi[n]) * vr * psi[m]) / npts * RYTOEV
            for n in range(dmin, dmax + 1):
                got = e["diag"].get((s + 1, n))
                ref = want(n, n)
                if real:
                    ref = ref.real
                worst = max(worst, abs(got - ref))
            for m in range(omin, omax + 1):
                for n in range(omin, omax + 1):
                    got = e["offdiag"].get((s + 1, n, m))
                    worst = max(worst, abs(got - want(n, m)))
    check(worst < 1e-8, "matrix elements off by %.3g eV" % worst)


def cmd_hybrid(wfn, vsc, vxc, vkb, path, dmin, dmax):
    """<n|V_xc + V_x|n> = e_n - <n|T|n> - <n|V_loc + V_H|n> - <n|V_NL|n> (eV) for the bands of a
    hybrid run: T = |k+G|^2 Ry, the local part VSC - VXC on the grid, V_NL = sum_ij <n|b_i>
    D_ij <b_j|n> from the VKB projectors of each atom. The exact exchange must be a sizeable
    part of the elements."""
    w, vs, vx, k = (bgw_read.read(x) for x in (wfn, vsc, vxc, vkb))
    ns, nk, nat = w["nspin"], w["nk"], k["nat"]
    el = bgw_read.read_vxc_dat(path, ns)
    check(len(el) == nk, "%d k points in %s, expected %d" % (len(el), path, nk))
    npts = np.prod(w["fft_grid"])
    nh = [k["nh"][t - 1] for t in k["ityp"]]
    first = np.concatenate(([0], np.cumsum(nh)))
    worst, fock, imag = 0.0, 0.0, 0.0
    for ik in range(min(nk, len(el))):
        kg = w["kgvectors"][ik]
        qc = w["bvec"] @ (w["kpoints"][:, ik][:, None] + kg.T)
        t = np.sum(qc**2, axis=0) * w["blat"] ** 2
        for s in range(ns):
            vloc = real_space(vs, vs["gvectors"], vs["data"][:, s]).real
            vsl = real_space(vx, vx["gvectors"], vx["data"][:, s]).real
            beta = k["projectors"][ik][s]
            for n in range(dmin, dmax + 1):
                c = w["bands"][ik][n - 1][:, s]
                psi2 = np.abs(real_space(w, kg, c)) ** 2
                p = beta.conj().T @ c
                vnl = 0.0
                for a in range(nat):
                    pa = p[first[a] : first[a + 1]]
                    d = k["dcoef"][: nh[a], : nh[a], a, s]
                    vnl += (pa.conj() @ d @ pa).real
                kinetic = np.sum(np.abs(c) ** 2 * t)
                local = np.sum(psi2 * (vloc - vsl)) / npts
                semilocal = np.sum(psi2 * vsl) / npts
                ref = (w["energies"][n - 1, ik, s] - kinetic - local - vnl) * RYTOEV
                got = el[ik]["diag"].get((s + 1, n))
                worst = max(worst, abs(got.real - ref))
                imag = max(imag, abs(got.imag))
                fock = max(fock, abs(ref - semilocal * RYTOEV))
    print("worst %.3g eV, largest exchange part %.3g eV, imaginary %.3g eV" % (worst, fock, imag))
    check(worst < 2e-5, "diagonal elements off the band energies by %.3g eV" % worst)
    check(fock > 0.5, "the exact exchange is only %.3g eV of the elements" % fock)
    check(imag < 1e-6, "imaginary parts up to %.3g eV" % imag)


def cmd_agree(a, b, ns):
    x, y = bgw_read.read_vxc_dat(a, ns), bgw_read.read_vxc_dat(b, ns)
    check(len(x) == len(y) and len(x) > 0, "k point counts differ")
    worst = 0.0
    for p, q in zip(x, y):
        check(p["diag"].keys() == q["diag"].keys(), "diagonal entries differ")
        check(p["offdiag"].keys() == q["offdiag"].keys(), "off-diagonal entries differ")
        for key in p["diag"]:
            worst = max(worst, abs(p["diag"][key].real - q["diag"].get(key, np.inf).real))
        for key in p["offdiag"]:
            worst = max(worst, abs(p["offdiag"][key] - q["offdiag"].get(key, np.inf)))
    check(worst < 1e-8, "the two files differ by %.3g eV" % worst)


def gth_projector(l, i, a, q):
    """(4 pi) int r^2 p_i^l(r) j_l(q r) dr of the GTH projector of radius a, closed form."""
    g = np.exp(-0.5 * (q * a) ** 2) * np.sqrt(np.pi / 2)
    if (l, i) == (0, 1):
        norm, integral = np.sqrt(2) / (a**1.5 * np.sqrt(gamma(1.5))), a**3 * g
    elif (l, i) == (0, 2):
        norm = np.sqrt(2) / (a**3.5 * np.sqrt(gamma(3.5)))
        integral = a**5 * (3 - (q * a) ** 2) * g
    elif (l, i) == (1, 1):
        norm, integral = np.sqrt(2) / (a**2.5 * np.sqrt(gamma(2.5))), a**5 * q * g
    else:
        raise ValueError("no closed form here for l=%d i=%d" % (l, i))
    return 4 * np.pi * norm * integral


def cmd_vkb(vkb, wfn, rs, rp, h11s, h22s, h11p):
    """Every column of VKB against (-i)^l Y_lm(q+G) beta(|q+G|) exp(-i (q+G).tau) / sqrt(Omega)
    for silicon's s1, s2 and p projectors (real harmonics z, -x, -y), weighted by their
    coefficients."""
    k, w = bgw_read.read(vkb), bgw_read.read(wfn)
    ns, nk, nat = k["nspin"], k["nk"], k["nat"]
    check(k["title"].strip() == "VKB-Complex", "title " + k["title"])
    check(k["nkb"] == 5 * nat and k["nhm"] == 5, "nkb %d nhm %d" % (k["nkb"], k["nhm"]))
    check(list(k["nh"]) == [5] and list(k["ityp"]) == [1] * nat, "species tables")
    # The operator sum_ij |beta_i> D_ij <beta_j| is what the file fixes; how a factor is shared
    # between beta and D is the reader's convention: compare beta_i sqrt(D_ii) with the GTH
    # projectors times sqrt(2 h_ii) (h in Hartree), D diagonal and positive here.
    href = np.array([2 * h11s, 2 * h22s, 2 * h11p, 2 * h11p, 2 * h11p])
    dd = np.array([np.diag(k["dcoef"][:, :, a, s]) for s in range(ns) for a in range(nat)])
    offd = max(
        np.max(np.abs(k["dcoef"][:, :, a, s] - np.diag(np.diag(k["dcoef"][:, :, a, s]))))
        for s in range(ns)
        for a in range(nat)
    )
    check(offd == 0 and np.all(dd > 0), "D is not diagonal and positive")
    check(np.max(np.abs(dd - dd[0])) == 0, "D differs between atoms or spins")
    scale = np.tile(np.sqrt(dd[0]), nat)
    href = np.tile(np.sqrt(href), nat)
    check(np.array_equal(k["ngk"], w["ngk"]), "plane-wave counts differ from WFN")
    check(np.max(np.abs(k["kpoints"] - w["kpoints"])) < 1e-12, "k points differ from WFN")
    bvec, blat, omega = k["bvec"], k["blat"], k["celvol"]
    worst = 0.0
    for ik in range(nk):
        kg = k["kgvectors"][ik]
        check(np.array_equal(kg, w["kgvectors"][ik]), "k point %d: G list differs" % (ik + 1))
        qc = bvec @ (k["kpoints"][:, ik][:, None] + kg.T)  # 2 pi / alat
        qq = np.linalg.norm(qc, axis=0)
        qb = qq * blat
        with np.errstate(invalid="ignore", divide="ignore"):
            u = np.where(qq > 1e-12, qc / np.where(qq > 1e-12, qq, 1), 0.0)
        y0 = np.full(qq.shape, 1 / np.sqrt(4 * np.pi))
        c1 = np.sqrt(3 / (4 * np.pi))
        ylm1 = [c1 * u[2], -c1 * u[0], -c1 * u[1]]
        cols = []
        for tau in k["apos"].T:
            phase = np.exp(-2j * np.pi * (qc.T @ tau))
            cols.append(gth_projector(0, 1, rs, qb) * y0 * phase)
            cols.append(gth_projector(0, 2, rs, qb) * y0 * phase)
            for y in ylm1:
                cols.append(-1j * gth_projector(1, 1, rp, qb) * y * phase)
        ref = np.array(cols).T / np.sqrt(omega)
        for s in range(ns):
            got = k["projectors"][ik][s]
            worst = max(worst, np.max(np.abs(got * scale - ref * href)))
    check(worst < 1e-6, "projectors off by %.3g" % worst)


def records(path):
    """Every record of a sequential unformatted file as raw bytes."""
    f = FortranFile(path, "r", header_dtype=np.uint32)
    out = []
    while True:
        try:
            out.append(f.read_record(np.uint8))
        except Exception:
            break
    f.close()
    return out


def cmd_mutate(src, dst, how):
    h = bgw_read.read(src)
    rec = records(src)
    rng = np.random.default_rng(7)
    dtype = np.float64 if h["flavour"] == "Real" else np.complex128
    ns, ng = h["nspin"], h["ng"]
    # H1..H8, then (WFN) W1..W7, then the G block: count, n, triples.
    first = 8 + (7 if h["kind"] == "WFN" else 0)
    gl = first + 2
    perm = rng.permutation(ng)
    if how == "permute":
        g = rec[gl].view(np.int32).reshape(ng, 3)
        rec[gl] = g[perm].reshape(-1).view(np.uint8)
    if h["kind"] == "RHO" and how == "permute":
        d = rec[gl + 3].view(dtype).reshape(ns, ng)
        rec[gl + 3] = np.ascontiguousarray(d[:, perm]).reshape(-1).view(np.uint8)
    if h["kind"] == "WFN":
        if how == "kpoint":
            k = rec[10].view(np.float64).copy()
            k[3] += 0.01
            rec[10] = k.view(np.uint8)
        r = gl + 1
        for ik in range(h["nk"]):
            npw = int(h["ngk"][ik])
            p = rng.permutation(npw) if how == "permute" else np.arange(npw)
            g = rec[r + 2].view(np.int32).reshape(npw, 3).copy()
            if how == "miller" and ik == 0:
                g[npw // 2] = (99, 99, 99)
            rec[r + 2] = np.ascontiguousarray(g[p]).reshape(-1).view(np.uint8)
            r += 3
            for _ in range(h["nbnd"]):
                c = rec[r + 2].view(dtype).reshape(ns, npw)
                rec[r + 2] = np.ascontiguousarray(c[:, p]).reshape(-1).view(np.uint8)
                r += 3
    # One value that is no finite number: the first band energy (record W6), the first
    # coefficient of band 1 at the first k point, the first density coefficient.
    if how == "nan_energy":
        e = rec[first - 2].view(np.float64).copy()
        e[0] = np.nan
        rec[first - 2] = e.view(np.uint8)
    if how == "nan_coef":
        c = rec[gl + 1 + 3 + 2].view(dtype).copy()
        c[0] = np.nan
        rec[gl + 1 + 3 + 2] = c.view(np.uint8)
    if how == "nan_rho":
        d = rec[gl + 3].view(dtype).copy()
        d[0] = np.nan
        rec[gl + 3] = d.view(np.uint8)
    if how == "nan_cell":
        # H4: the cell volume first, then alat, the lattice vectors and the metric.
        c = rec[3].view(np.float64).copy()
        c[0] = np.nan
        rec[3] = c.view(np.uint8)
    f = FortranFile(dst, "w", header_dtype=np.uint32)
    for x in rec:
        f.write_record(x)
    f.close()


def cmd_bands(a, b, nb):
    x, y = bgw_read.read(a), bgw_read.read(b)
    check(y["nbnd"] == nb, "%s holds %d bands, not %d" % (b, y["nbnd"], nb))
    check(np.array_equal(x["ngk"], y["ngk"]), "plane-wave counts differ")
    e = np.max(np.abs(x["energies"][:nb] - y["energies"]))
    o = np.max(np.abs(x["occupations"][:nb] - y["occupations"]))
    check(e < 1e-12 and o < 1e-12, "energies or occupations differ (%.3g, %.3g)" % (e, o))
    worst = 0.0
    for ik in range(x["nk"]):
        check(np.array_equal(x["kgvectors"][ik], y["kgvectors"][ik]), "k point %d: G list" % (ik + 1))
        for ib in range(nb):
            worst = max(worst, np.max(np.abs(x["bands"][ik][ib] - y["bands"][ik][ib])))
    check(worst < 1e-12, "coefficients differ by %.3g" % worst)


def cmd_rho(a, b):
    x, y = bgw_read.read(a), bgw_read.read(b)
    check(np.array_equal(x["gvectors"], y["gvectors"]), "G lists differ")
    d = np.max(np.abs(x["data"] - y["data"]))
    check(d < 1e-10, "densities differ by %.3g" % d)


def main():
    cmd = sys.argv[1]
    if cmd == "mutate":
        cmd_mutate(sys.argv[2], sys.argv[3], sys.argv[4])
    elif cmd == "bands":
        cmd_bands(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif cmd == "rho":
        cmd_rho(sys.argv[2], sys.argv[3])
    elif cmd == "matrix":
        a = sys.argv
        cmd_matrix(a[2], a[3], a[4], *(int(x) for x in a[5:9]), len(a) > 9 and a[9] == "real")
    elif cmd == "hybrid":
        cmd_hybrid(*sys.argv[2:7], int(sys.argv[7]), int(sys.argv[8]))
    elif cmd == "agree":
        cmd_agree(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif cmd == "vkb":
        cmd_vkb(sys.argv[2], sys.argv[3], *(float(x) for x in sys.argv[4:9]))
    elif cmd == "files":
        cmd_files(sys.argv[2], float(sys.argv[3]))
    elif cmd == "density":
        bands = (int(sys.argv[4]), int(sys.argv[5])) if len(sys.argv) > 5 else None
        cmd_density(sys.argv[2], sys.argv[3], bands)
    elif cmd == "spin":
        cmd_spin(sys.argv[2], sys.argv[3])
    elif cmd == "vxc":
        cmd_vxc(sys.argv[2], sys.argv[3], sys.argv[4])
    elif cmd == "options":
        n = [int(x) for x in sys.argv[3:6]]
        d = [float(x) for x in sys.argv[6:9]]
        cmd_options(sys.argv[2], *n, *d, int(sys.argv[9]), int(sys.argv[10]))
    elif cmd == "occupied":
        cmd_occupied(sys.argv[2], sys.argv[3])
    elif cmd == "same":
        cmd_same(sys.argv[2], sys.argv[3])
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()

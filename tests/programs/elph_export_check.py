#!/usr/bin/env python3
"""Checks of the electron-phonon export file elph_dir/s.dbph_<iq> (electron_phonon = 'yambo').

The file is read by its own record reader (4-byte length markers around every record, native
byte order, 4-byte integers, 8-byte reals, 16-byte complex), not by the writer's run-time.

  elph_export_check.py check FILE PHSAVE SAVE DYN
      the record structure: 3 + 5K records at q = 0 and 3 + 4K at q != 0 with the lengths of
      the layout (12; 8 (4 + 3K); 8 n3; per k 16 nbnd^2 n3, 16 n3 nat 3, at q = 0 16 nbnd^2 nat
      3, 8 nbnd, 8 nbnd), and the contents against independent data:
        K and the k points: those of the saved elements (PHSAVE, elph_check.py's reader) and of
          the data directory SAVE (<prefix>.save of the run's bands; at q != 0 the points k of
          its alternating k, k+q list); alat that of SAVE; xq that of the text file DYN;
        the band energies at k and k+q: those of SAVE;
        w2: the frequencies printed in DYN (cm-1, to their print precision); the mode vectors:
          the same for every k point, mass-orthonormal (sum_mu M_mu conj(e_nu) e_nu' = delta,
          masses of DYN), and the normalized displacements printed in DYN;
        the displacement elements (q = 0): sum_nu' g(nu') conj(u(mu, nu')) of the saved
          elements g and patterns u; the mode elements: those Cartesian elements times the
          mode vectors (1e-10 of the largest).
  elph_export_check.py hf FILE SAVE0 H ATOM DIR SAVE_PLUS SAVE_MINUS
      q = 0: the Cartesian elements of atom ATOM along DIR, both from the displacement records
      and recovered from the mode records through the inverse of the mode vectors, pass
      elph_check.py's Hellmann-Feynman test against the displaced ground states.
  elph_export_check.py same FILE_A FILE_B TOL [elements=ETOL] [bands=FORM_TOL]
      two exports of one q (other layouts or routes): the same structure, K, k points, alat,
      xq, w2 and band energies (TOL), the same projector on every group of degenerate modes (TOL
      of the largest), the same Cartesian elements (recovered from the mode records, and the
      displacement records at q = 0) to ETOL (default TOL) of the largest; with bands=: the
      bands come from separate band runs, so their phases and the bases of degenerate groups
      differ: the Hermitian forms sum over D x D' of conj(g_mu) g_mu' of every pair of
      degenerate groups (D at k+q, D' at k; groups reaching the last band, which is not
      converged as a band, left out) are compared to FORM_TOL of the largest.
"""
import os
import re
import struct
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import elph_check  # noqa: E402

RY_TO_CMM1 = 109737.31570111268


def records(name):
    """The records of a sequential unformatted file (subrecords joined)."""
    data = open(name, "rb").read()
    out, pos, pieces = [], 0, []
    while pos < len(data):
        if pos + 4 > len(data):
            raise SystemExit("%s: truncated record marker at byte %d" % (name, pos))
        (lead,) = struct.unpack("=i", data[pos:pos + 4])
        n = abs(lead)
        if pos + 8 + n > len(data):
            raise SystemExit("%s: record at byte %d runs past the end" % (name, pos))
        (trail,) = struct.unpack("=i", data[pos + 4 + n:pos + 8 + n])
        if abs(trail) != n:
            raise SystemExit("%s: record markers %d and %d differ" % (name, lead, trail))
        pieces.append(data[pos + 4:pos + 4 + n])
        pos += 8 + n
        if lead >= 0:
            out.append(b"".join(pieces))
            pieces = []
    if pieces:
        raise SystemExit("%s: the last record is not finished" % name)
    return out


def read_export(name):
    recs = records(name)
    if len(recs) < 3 or len(recs[0]) != 12:
        raise SystemExit("%s: no header record of three integers" % name)
    n3, nk, nb = struct.unpack("=3i", recs[0])
    nat = n3 // 3
    if n3 != 3 * nat or nk < 1 or nb < 1:
        raise SystemExit("%s: header %d %d %d" % (name, n3, nk, nb))
    head = np.frombuffer(recs[1], dtype="=f8")
    if head.size != 4 + 3 * nk:
        raise SystemExit("%s: record 2 holds %d reals, not %d" % (name, head.size, 4 + 3 * nk))
    alat, xq, xk = head[0], head[1:4], head[4:].reshape(nk, 3)
    gamma = bool(np.all(np.abs(xq) < 1e-12))
    per_k = 5 if gamma else 4
    if len(recs) != 3 + per_k * nk:
        raise SystemExit("%s: %d records, not 3 + %d K = %d (K = %d)"
                         % (name, len(recs), per_k, 3 + per_k * nk, nk))
    lengths = [16 * nb * nb * n3, 16 * n3 * nat * 3] + ([16 * nb * nb * nat * 3] if gamma else []) \
        + [8 * nb, 8 * nb]
    if len(recs[2]) != 8 * n3:
        raise SystemExit("%s: record 3 has %d bytes, not %d" % (name, len(recs[2]), 8 * n3))
    for ik in range(nk):
        for j, want in enumerate(lengths):
            got = len(recs[3 + per_k * ik + j])
            if got != want:
                raise SystemExit("%s: k point %d record %d has %d bytes, not %d"
                                 % (name, ik + 1, j + 1, got, want))
    c = lambda b, shape: np.frombuffer(b, dtype="=c16").reshape(shape, order="F")
    f = {"n3": n3, "nat": nat, "nk": nk, "nb": nb, "alat": alat, "xq": xq, "xk": xk,
         "gamma": gamma, "w2": np.frombuffer(recs[2], dtype="=f8"), "nrec": len(recs)}
    mode, vec, disp, ek, ekq = [], [], [], [], []
    for ik in range(nk):
        r = recs[3 + per_k * ik:3 + per_k * (ik + 1)]
        mode.append(c(r[0], (nb, nb, n3)))
        # e[nu, mu] = E(nu, a, d), mu = 3 (a - 1) + d
        vec.append(c(r[1], (n3, nat, 3)).reshape(n3, n3))
        if gamma:
            disp.append(c(r[2], (nb, nb, nat, 3)).reshape(nb, nb, n3))
        ek.append(np.frombuffer(r[-2], dtype="=f8"))
        ekq.append(np.frombuffer(r[-1], dtype="=f8"))
    f.update(mode=np.array(mode), vec=np.array(vec), disp=np.array(disp) if gamma else None,
             ek=np.array(ek), ekq=np.array(ekq))
    # The Cartesian elements recovered from the mode records: mode = cart . e^T.
    f["cart"] = np.array([m @ np.linalg.inv(v.T) for m, v in zip(f["mode"], f["vec"])])
    return f


def read_dyn(name, nat):
    """Masses per Cartesian index (Ry units), q, frequencies (cm-1), normalized displacements."""
    lines = open(name).read().splitlines()
    ntyp = int(lines[2].split()[0])
    ibrav = int(lines[2].split()[2])
    first = 3 + (4 if ibrav == 0 else 0)
    mass_of = {}
    for l in lines[first:first + ntyp]:
        t = l.split("'")
        mass_of[int(t[0])] = float(t[2])
    masses = []
    for l in lines[first + ntyp:first + ntyp + nat]:
        masses += [mass_of[int(l.split()[1])]] * 3
    xq = None
    for l in lines:
        if l.strip().startswith("q = ("):
            xq = np.array([float(x) for x in l.split("(")[1].split(")")[0].split()])
            break
    freqs, vecs = [], []
    for i, l in enumerate(lines):
        if l.strip().startswith("freq ("):
            freqs.append(float(l.split("=")[2].split("[")[0]))
            v = []
            for a in range(nat):
                x = [float(t) for t in lines[i + 1 + a].replace("(", " ").replace(")", " ").split()]
                v += [x[0] + 1j * x[1], x[2] + 1j * x[3], x[4] + 1j * x[5]]
            vecs.append(v)
    return np.array(masses), xq, np.array(freqs), np.array(vecs)


def check(args):
    name, phsave, save, dyn = args
    f = read_export(name)
    failures = 0

    def fail(msg):
        nonlocal failures
        print("FAIL " + msg)
        failures += 1

    xk_e, g, u = elph_check.read_phsave(phsave)
    xks, ets, text = read_save_dir(save)
    nk, nb, n3 = f["nk"], f["nb"], f["n3"]
    if nk != len(xk_e):
        fail("K = %d, the saved elements have %d k points" % (nk, len(xk_e)))
        return failures
    if not np.allclose(f["xk"], xk_e, atol=1e-8):
        fail("k points differ from those of the saved elements")
    ikk = np.arange(nk) if f["gamma"] else 2 * np.arange(nk)
    ikq = ikk if f["gamma"] else ikk + 1
    if len(xks) != (nk if f["gamma"] else 2 * nk):
        fail("the band directory has %d points for K = %d" % (len(xks), nk))
        return failures
    if not np.allclose(f["xk"], xks[ikk], atol=1e-8):
        fail("k points differ from those of the band directory")
    alat = float(elph_check.block(text, "LATTICE_PARAMETER"))
    if abs(f["alat"] - alat) > 1e-9 * alat:
        fail("alat %.12f, the data file has %.12f" % (f["alat"], alat))
    if nb != ets.shape[1]:
        fail("nbnd %d, the band directory has %d" % (nb, ets.shape[1]))
        return failures
    de = max(np.max(np.abs(f["ek"] - ets[ikk])), np.max(np.abs(f["ekq"] - ets[ikq])))
    if de > 1e-9:
        fail("band energies differ from the band directory by %.2e Ry" % de)
    if not f["gamma"] and np.max(np.abs(f["ek"] - f["ekq"])) < 1e-6:
        fail("the energies at k and k+q coincide: the k+q entries are not those of k+q")

    masses, xq, freqs, printed = read_dyn(dyn, f["nat"])
    if not np.allclose(f["xq"], xq, atol=1e-8):
        fail("xq %s, the dynamical-matrix file has %s" % (f["xq"], xq))
    w = np.sign(f["w2"]) * np.sqrt(np.abs(f["w2"])) * RY_TO_CMM1
    if len(freqs) != n3 or np.max(np.abs(w - freqs) - 1e-6 - 1e-9 * np.abs(freqs)) > 0:
        fail("frequencies %s against the printed %s" % (w, freqs))
    e = f["vec"][0]
    for ik in range(1, nk):
        if not np.array_equal(f["vec"][ik], e):
            fail("the mode vectors of k point %d differ from those of k point 1" % (ik + 1))
            break
    ortho = np.conj(e) @ np.diag(masses) @ e.T
    if np.max(np.abs(ortho - np.eye(n3))) > 1e-8:
        fail("mode vectors not mass-orthonormal: %.2e" % np.max(np.abs(ortho - np.eye(n3))))
    norm = e / np.linalg.norm(e, axis=1)[:, None]
    if np.max(np.abs(norm - printed)) > 2e-6:
        fail("mode vectors differ from the printed displacements by %.2e"
             % np.max(np.abs(norm - printed)))

    cart = np.einsum("kijn,mn->kijm", g, np.conj(u))
    scale = np.max(np.abs(cart))
    if scale < 1e-6:
        fail("the saved elements vanish")
    if f["gamma"]:
        err = np.max(np.abs(f["disp"] - cart))
        if err > 1e-10 * scale:
            fail("displacement elements differ from the saved elements by %.2e" % err)
    mode = np.einsum("kijm,nm->kijn", cart, e)
    err = np.max(np.abs(f["mode"] - mode))
    if err > 1e-10 * max(np.max(np.abs(mode)), 1e-30):
        fail("mode elements differ from the saved elements by %.2e" % err)
    print("%s: %d records, K = %d, nbnd = %d, %d modes; largest element %.4e"
          % (name, f["nrec"], nk, nb, n3, scale))
    return failures


def read_save_dir(save):
    """k points, band energies (Ry) and data-file text of a <prefix>.save directory."""
    text = open(os.path.join(save, "data-file.xml")).read()
    ks = re.findall(r'<K-POINT\.(\d+) XYZ="([^"]+)"', elph_check.block(text, "BRILLOUIN_ZONE"))
    xk = np.array([elph_check.numbers(x) for _, x in sorted(ks, key=lambda t: int(t[0]))])
    return xk, elph_check.bands(save), text


def hf(args):
    name, rest = args[0], args[1:]
    f = read_export(name)
    if not f["gamma"]:
        raise SystemExit("hf needs q = 0")
    failures = 0
    ident = np.eye(f["n3"], dtype=complex)
    for what, cart in (("displacement records", f["disp"]), ("mode records", f["cart"])):
        print(what + ":")
        elph_check.read_phsave = lambda _p, c=cart: (f["xk"], c, ident)
        failures += elph_check.hf([""] + rest)
    return failures


def groups(values, tol):
    out, start = [], 0
    for n in range(1, len(values) + 1):
        if n == len(values) or values[n] - values[n - 1] > tol:
            out.append(list(range(start, n)))
            start = n
    return out


def same(args):
    a, b = read_export(args[0]), read_export(args[1])
    tol = float(args[2])
    opts = dict(o.split("=", 1) for o in args[3:])
    gauge = "bands" in opts
    form_tol = float(opts.get("bands", tol))
    element_tol = float(opts.get("elements", tol))
    failures = 0

    def fail(msg):
        nonlocal failures
        print("FAIL " + msg)
        failures += 1

    for key in ("n3", "nk", "nb", "nrec", "gamma"):
        if a[key] != b[key]:
            fail("%s: %s against %s" % (key, a[key], b[key]))
            return failures
    for key in ("alat", "xq", "xk", "w2", "ek", "ekq"):
        d = np.max(np.abs(np.asarray(a[key]) - np.asarray(b[key])))
        if d > tol:
            fail("%s differs by %.2e" % (key, d))
    # Degenerate modes may come out in other bases: compare the projectors of their groups.
    ea, eb = a["vec"][0], b["vec"][0]
    for grp in groups(a["w2"], 1e-8 * max(1.0, np.max(np.abs(a["w2"])))):
        pa = ea[grp].T @ np.conj(ea[grp])
        pb = eb[grp].T @ np.conj(eb[grp])
        d = np.max(np.abs(pa - pb))
        d /= max(np.max(np.abs(pa)), 1e-300)
        if d > tol:
            fail("modes %s: the projectors differ by %.2e of the largest" % ([g + 1 for g in grp], d))
    keys = ["cart"] + (["disp"] if a["gamma"] else [])
    for key in keys:
        ca, cb = a[key], b[key]
        scale = np.max(np.abs(ca))
        if not gauge:
            d = np.max(np.abs(ca - cb))
            if d > element_tol * scale:
                fail("%s elements differ by %.2e of the largest" % (key, d / scale))
            print("%s elements agree to %.2e of the largest" % (key, d / scale))
            continue
        worst, top = 0.0, a["nb"] - 1
        for ik in range(a["nk"]):
            for gq in [g for g in groups(a["ekq"][ik], 1e-5) if g[-1] < top]:
                for gk in [g for g in groups(a["ek"][ik], 1e-5) if g[-1] < top]:
                    fa = np.einsum("ijm,ijn->mn", np.conj(ca[ik][np.ix_(gq, gk)]),
                                   ca[ik][np.ix_(gq, gk)])
                    fb = np.einsum("ijm,ijn->mn", np.conj(cb[ik][np.ix_(gq, gk)]),
                                   cb[ik][np.ix_(gq, gk)])
                    worst = max(worst, np.max(np.abs(fa - fb)))
        if worst > form_tol * scale * scale:
            fail("%s: sums over degenerate groups differ by %.2e of the largest"
                 % (key, worst / scale ** 2))
        print("%s: sums over degenerate groups agree to %.2e of the largest" % (key, worst / scale ** 2))
    if failures == 0:
        print("%s and %s: %d records agree (%s)" % (args[0], args[1], a["nrec"],
                                                     "gauge-free" if gauge else "element by element"))
    return failures


if __name__ == "__main__":
    mode, rest = sys.argv[1], sys.argv[2:]
    fn = {"check": check, "hf": hf, "same": same}[mode]
    sys.exit(1 if fn(rest) else 0)

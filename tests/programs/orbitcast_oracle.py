#!/usr/bin/env python3
"""Independent checks of orbitcast's files: the structured projection file read with
xml.etree, the projected densities of states against sums of their own columns and against a
total density of states computed here from the eigenvalues, and the printed Lowdin charges
against the projections of the file.

Usage: orbitcast_oracle.py CHECK ARGS...
  xml FILE NSPIN                      element order and shapes, sum_i |p|^2 <= 1 per band
  pdos BASE XMLFILE DEGAUSS_RY DELTAE_EV  sum rules of BASE.pdos_* against the xml eigenvalues
  charges REPORT XMLFILE NOCC         printed charges against sum over occupied bands of |p|^2
  text FILE XMLFILE SPIN              the text file's weights against the structured file
  atom REPORT XMLFILE BASE            the isolated atom projects on its own orbitals
  complete XMLFILE                    all bands of the basis: the orbitals are orthonormal
  close XML1 XML2 TOL                 projections and eigenvalues equal within TOL
  same-projections XML1 XML2 TOL      per-band sum_i |p|^2 of two files agree within TOL
Prints "ok" or the failures; exits 1 on failure.
"""
import glob
import math
import re
import sys
import xml.etree.ElementTree as ET

import numpy as np

RYTOEV = 13.605691930242388
failures = []


def fail(msg):
    failures.append(msg)


def values(el):
    text = el.text.strip()
    kind = el.get("type")
    if kind == "complex":
        nums = [float(x) for x in re.split(r"[,\s]+", text) if x]
        return np.array(nums[0::2]) + 1j * np.array(nums[1::2])
    if kind == "logical":
        return np.array([t == "T" for t in text.split()])
    return np.array([float(x) for x in text.split()])


def read_xml(path):
    root = ET.parse(path).getroot()
    d = {}
    h = root.find("HEADER")
    for name in ["NUMBER_OF_BANDS", "NUMBER_OF_K-POINTS", "NUMBER_OF_SPIN_COMPONENTS",
                 "NUMBER_OF_ATOMIC_WFC"]:
        d[name] = int(values(h.find(name))[0])
    d["nelec"] = values(h.find("NUMBER_OF_ELECTRONS"))[0]
    nb, nk, ns, nw = (d["NUMBER_OF_BANDS"], d["NUMBER_OF_K-POINTS"],
                      d["NUMBER_OF_SPIN_COMPONENTS"], d["NUMBER_OF_ATOMIC_WFC"])
    d["wk"] = values(root.find("WEIGHT_OF_K-POINTS"))
    nsp = 2 if ns == 2 else 1
    eig = np.zeros((nsp, nk, nb))
    proj = np.zeros((nsp, nk, nw, nb), dtype=complex)
    for k in range(nk):
        ek = root.find("EIGENVALUES").find("K-POINT.%d" % (k + 1))
        pk = root.find("PROJECTIONS").find("K-POINT.%d" % (k + 1))
        for s in range(nsp):
            eig[s, k] = values(ek.find("EIG.%d" % (s + 1) if nsp == 2 else "EIG"))
            ps = pk.find("SPIN.%d" % (s + 1)) if nsp == 2 else pk
            for i in range(nw):
                proj[s, k, i] = values(ps.find("ATMWFC.%d" % (i + 1)))
    d["eig"], d["proj"], d["root"] = eig, proj, root
    return d


def check_xml(path, nspin):
    d = read_xml(path)
    root = d["root"]
    order = [c.tag for c in root]
    want = ["HEADER", "K-POINTS", "WEIGHT_OF_K-POINTS", "EIGENVALUES", "PROJECTIONS"]
    if order[:5] != want:
        fail("top-level order %s" % order)
    header = [c.tag for c in root.find("HEADER")]
    want_h = ["NUMBER_OF_BANDS", "NUMBER_OF_K-POINTS", "NUMBER_OF_SPIN_COMPONENTS",
              "NON-COLINEAR_CALCULATION", "NUMBER_OF_ATOMIC_WFC", "NUMBER_OF_ELECTRONS",
              "UNITS_FOR_K-POINTS", "UNITS_FOR_ENERGY", "FERMI_ENERGY"]
    if header != want_h:
        fail("header order %s" % header)
    if root.find("HEADER").find("UNITS_FOR_K-POINTS").get("UNITS") != " 2 pi / a":
        fail("k-point units")
    if d["NUMBER_OF_SPIN_COMPONENTS"] != nspin:
        fail("spin components %d" % d["NUMBER_OF_SPIN_COMPONENTS"])
    nk = d["NUMBER_OF_K-POINTS"]
    if int(root.find("K-POINTS").get("size")) != 3 * nk or len(d["wk"]) != nk:
        fail("k-point shapes")
    if len(root.find("EIGENVALUES")) != nk or len(root.find("PROJECTIONS")) != nk:
        fail("per-k element counts")
    total = (np.abs(d["proj"]) ** 2).sum(axis=2)
    if total.max() > 1 + 1e-10:
        fail("sum over orbitals of |p|^2 = %.12f > 1" % total.max())
    if total.min() < 0:
        fail("negative weight")


def half_ulp(v):
    """Half a unit of the last printed digit of values written as 0.ddd E+xx."""
    a = np.abs(np.asarray(v, dtype=float))
    out = np.zeros_like(a)
    nz = a > 0
    out[nz] = 0.5 * 10.0 ** (np.floor(np.log10(a[nz])) + 1 - 3)
    return out * 1.0001


def read_table(path):
    rows = [l.split() for l in open(path) if not l.startswith("#") and l.strip()]
    return np.array([[float(x) for x in r] for r in rows])


def check_pdos(base, xmlpath, degauss, deltae_ev):
    d = read_xml(xmlpath)
    nsp = d["eig"].shape[0]
    tot = read_table(base + ".pdos_tot")
    e_ev = tot[:, 0]
    # The default grid: from the lowest band minus 3 broadenings, steps of deltae.
    de = deltae_ev / RYTOEV
    e_ry = d["eig"].min() - 3 * degauss + de * np.arange(len(e_ev))
    if np.abs(e_ry * RYTOEV - e_ev).max() > 5.01e-4:
        fail("energy grid off the lowest band minus 3 broadenings")
    if d["eig"].max() + 3 * degauss - e_ry[-1] > de or e_ry[-1] > d["eig"].max() + 3 * degauss + de:
        fail("energy grid does not end at the highest band plus 3 broadenings")
    dos = tot[:, 1:1 + nsp]
    pdos = tot[:, 1 + nsp:1 + 2 * nsp]
    for s in range(nsp):
        # Total density of states from the eigenvalues, the same Gaussian broadening.
        x = (e_ry[:, None, None] - d["eig"][s][None, :, :]) / degauss
        ref = (d["wk"][None, :, None] * np.exp(-x * x) / math.sqrt(math.pi)).sum(axis=(1, 2))
        ref /= degauss * RYTOEV
        # Bands beyond the 5-broadening window add at most exp(-25) each.
        err = np.abs(dos[:, s] - ref) - (half_ulp(ref) + 1e-9)
        if err.max() > 0:
            fail("dos column %d off the eigenvalue DOS by %.3e" % (s + 1, err.max()))
        integral = dos[:, s].sum() * deltae_ev
        want = d["wk"].sum() * d["eig"].shape[2]
        if abs(integral - want) > 1e-3 * want:
            fail("integral of dos %.6f, want %.6f" % (integral, want))
        if (pdos[:, s] - dos[:, s] - half_ulp(pdos[:, s]) - half_ulp(dos[:, s])).max() > 0:
            fail("pdos above dos")
    groups = sorted(glob.glob(glob.escape(base) + ".pdos_atm#*"))
    if not groups:
        fail("no group files")
    ldos_sum = np.zeros_like(pdos)
    abs_sum = half_ulp(pdos)
    for g in groups:
        t = read_table(g)
        if t.shape[0] != tot.shape[0] or np.abs(t[:, 0] - e_ev).max() > 0:
            fail("energy grid of %s" % g)
            continue
        ldos = t[:, 1:1 + nsp]
        ldos_sum += ldos
        abs_sum += half_ulp(ldos)
        ms = t[:, 1 + nsp:]
        nm = ms.shape[1] // nsp
        for s in range(nsp):
            msum = ms[:, s::nsp].sum(axis=1)
            tol = half_ulp(ldos[:, s]) + half_ulp(ms[:, s::nsp]).sum(axis=1) + 1e-15
            if (np.abs(msum - ldos[:, s]) - tol).max() > 0:
                fail("m columns of %s do not add up to ldos" % g)
        if nm not in (1, 3, 5, 7):
            fail("%s has %d m columns" % (g, nm))
    tol = abs_sum + 1e-15
    if (np.abs(ldos_sum - pdos) - tol).max() > 0:
        fail("pdos column is not the sum of the group files")


def printed_charges(report):
    text = open(report).read()
    totals = {}
    for m in re.finditer(r"Atom #\s*(\d+): total charge =\s*([-\d.]+)", text):
        totals[int(m.group(1))] = float(m.group(2))
    spill = float(re.search(r"Spilling Parameter:\s*([-\d.]+)", text).group(1))
    return totals, spill


def check_charges(report, xmlpath, nocc):
    d = read_xml(xmlpath)
    totals, spill = printed_charges(report)
    nat = len(totals)
    printed = sum(totals.values())
    if abs(printed - d["nelec"] * (1 - spill)) > 5e-5 * (nat + d["nelec"]):
        fail("charges %.4f against nelec (1 - spilling) %.4f" %
             (printed, d["nelec"] * (1 - spill)))
    # Insulator: the nocc lowest bands (0: not checked) of every k point hold the k weight (per spin).
    w = np.abs(d["proj"]) ** 2
    occ = sum(d["wk"][k] * w[s, k, :, :nocc].sum() for s in range(w.shape[0])
              for k in range(w.shape[1]))
    if nocc > 0 and abs(occ - printed) > 1e-3:
        fail("charges %.4f against the projections of the file %.6f" % (printed, occ))
    if not 0 <= spill < 0.5:
        fail("spilling %.4f" % spill)


def check_text(path, xmlpath, spin):
    """The text file's |proj| summed over orbitals equals sum_i |p|^2 of the structured file
    for every band (the symmetrization only permutes atoms and rotates m)."""
    d = read_xml(xmlpath)
    lines = open(path).read().split("\n")
    ibrav = int(lines[2].split()[0])
    ntyp, nat = int(lines[1].split()[7]), int(lines[1].split()[6])
    pos = 3 + (3 if ibrav == 0 else 0) + 1 + ntyp + nat
    nw, nk, nb = (int(x) for x in lines[pos].split())
    pos += 2
    s = spin - 1
    if (nw, nk, nb) != (d["NUMBER_OF_ATOMIC_WFC"], d["NUMBER_OF_K-POINTS"], d["NUMBER_OF_BANDS"]):
        fail("text header counts %s" % ((nw, nk, nb),))
        return
    total = np.zeros((nk, nb))
    k0 = s * nk
    for i in range(nw):
        label = lines[pos].split()
        if int(label[0]) != i + 1:
            fail("orbital line %s" % lines[pos])
        pos += 1
        for k in range(nk):
            for n in range(nb):
                ik, ib, v = lines[pos].split()
                if int(ik) != k0 + k + 1 or int(ib) != n + 1:
                    fail("k/band indices %s" % lines[pos])
                    return
                total[k, n] += float(v)
                pos += 1
    want = (np.abs(d["proj"][s]) ** 2).sum(axis=1)
    if np.abs(total - want).max() > 1e-9:
        fail("text weights against the structured file: %.3e" % np.abs(total - want).max())


def check_close(x1, x2, tol):
    a, b = read_xml(x1), read_xml(x2)
    if a["proj"].shape != b["proj"].shape or np.abs(a["proj"] - b["proj"]).max() > tol:
        fail("projections differ")
    if np.abs(a["eig"] - b["eig"]).max() > tol:
        fail("eigenvalues differ")


def check_complete(xmlpath):
    """With every band of the basis (nbnd = plane waves) the projections give the Gram matrix
    of the orthonormalized orbitals, sum_n p_in conj(p_jn) = <phi~_i|phi~_j> = delta_ij; the
    overlaps of the file must be complex for this to test the orthonormalization."""
    d = read_xml(xmlpath)
    nw = d["NUMBER_OF_ATOMIC_WFC"]
    ovl = d["root"].find("OVERLAPS")
    if ovl is None:
        fail("no OVERLAPS")
        return
    for k in range(d["NUMBER_OF_K-POINTS"]):
        p = d["proj"][0, k]
        gram = p @ p.conj().T
        dev = np.abs(gram - np.eye(nw)).max()
        if dev > 1e-10:
            fail("k %d: <phi~_i|phi~_j> off the identity by %.3e" % (k + 1, dev))
        el = ovl.find("K-POINT.%d" % (k + 1)).find("OVERLAP.1")
        o = values(el).reshape(nw, nw, order="F")
        if int(el.get("size")) != nw * nw or np.abs(o - o.conj().T).max() > 1e-12:
            fail("overlap of k %d not a Hermitian %d x %d matrix" % (k + 1, nw, nw))
        if np.abs(o.imag).max() < 1e-3:
            fail("overlap of k %d is real: the test would not see a transposed O^-1/2" % (k + 1))


def check_atom(report, xmlpath, base):
    """The isolated atom with its own orbitals: band 1 (3s) projects >= 0.99 on the s orbital,
    bands 2-4 (3p) on the p orbitals; the spilling is below 0.01; the PDOS integrated over
    the four bands is the DOS less the spilling."""
    d = read_xml(xmlpath)
    w = np.abs(d["proj"][0, 0]) ** 2  # (orbitals, bands), unsymmetrized
    if w[0, 0] < 0.99:
        fail("3s state projects %.4f on the 3s orbital" % w[0, 0])
    for n in (1, 2, 3):
        if w[1:4, n].sum() < 0.99:
            fail("3p state %d projects %.4f on the 3p orbitals" % (n + 1, w[1:4, n].sum()))
    _, spill = printed_charges(report)
    if not 0 <= spill < 0.01:
        fail("spilling %.4f" % spill)
    tot = read_table(base + ".pdos_tot")
    gap = 0.5 * (d["eig"][0, 0, 3] + d["eig"][0, 0, 4]) * RYTOEV
    below = tot[:, 0] < gap
    dos, pdos = tot[below, 1].sum(), tot[below, 2].sum()
    if abs(pdos / dos - (1 - spill)) > 1e-3:
        fail("integrated pdos / dos = %.5f, 1 - spilling = %.5f" % (pdos / dos, 1 - spill))


def check_same(x1, x2, tol):
    a, b = read_xml(x1), read_xml(x2)
    wa = (np.abs(a["proj"]) ** 2).sum(axis=2)
    wb = (np.abs(b["proj"]) ** 2).sum(axis=2)
    if wa.shape != wb.shape or np.abs(wa - wb).max() > tol:
        fail("per-band weights differ by %.3e" % np.abs(wa - wb).max())


def main():
    check = sys.argv[1]
    if check == "xml":
        check_xml(sys.argv[2], int(sys.argv[3]))
    elif check == "pdos":
        check_pdos(sys.argv[2], sys.argv[3], float(sys.argv[4]), float(sys.argv[5]))
    elif check == "charges":
        check_charges(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif check == "text":
        check_text(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif check == "atom":
        check_atom(sys.argv[2], sys.argv[3], sys.argv[4])
    elif check == "complete":
        check_complete(sys.argv[2])
    elif check == "close":
        check_close(sys.argv[2], sys.argv[3], float(sys.argv[4]))
    elif check == "same-projections":
        check_same(sys.argv[2], sys.argv[3], float(sys.argv[4]))
    else:
        fail("unknown check " + check)
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Checks of orbitcast's distributed projection and of its boxes (check_orbitcast_grid.sh).

  xml A B TOL       two atomic_proj.xml files: eigenvalues and projections agree to TOL; A
                    (the serial projection with lwrite_overlaps) holds OVERLAPS, B (the grid,
                    which ignores lwrite_overlaps) none.
  text A B          two text files hold the same words, numbers equal to one unit of the last
                    printed digit (the files print rounded values of numbers equal to 1e-8).
  report A B        the "psi = " and "|psi|^2" lines of two reports, as text, and their Lowdin
                    charges (totals and l-resolved values) as numbers.
  boxes REPORT SAVE PROJ LDOS BOXES...
                    each box "i1,i2,i3,j1,j2,j3" (folded first and last grid index per
                    direction): its printed volume and charge equal the count of its grid
                    points and the saved density summed over them (numpy); the weights of the
                    text file of every band sum to 1 over the boxes when they tile the cell;
                    the .ldos_boxes columns: totldos = sum of the box columns, and = tot when
                    the boxes tile the cell.
  xsf FILE BOX NR   the data grid of FILE read by ASE (else by the parser below) is the
                    periodic closure of the indicator of BOX on the NR grid.
"""
import os
import re
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_gleaner import read_saved_density  # noqa: E402

NUM = re.compile(r"^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$")


def fail(msg):
    print(msg)
    sys.exit(1)


def values(el):
    return np.array([float(x) for x in el.text.replace(",", " ").split()])


def read_xml(path):
    import xml.etree.ElementTree as ET
    root = ET.parse(path).getroot()
    out = {"eig": [], "proj": [], "ovps": []}
    for sec, key in (("EIGENVALUES", "eig"), ("PROJECTIONS", "proj"), ("OVERLAPS", "ovps")):
        el = root.find(sec)
        if el is None:
            continue
        for e in el.iter():
            if e is not el and e.text and e.text.strip():
                v = values(e)
                if key != "eig" and v.size % 2 == 0:
                    v = v[0::2] + 1j * v[1::2]
                out[key].append((e.tag, v))
    return out


def check_xml(a, b, tol):
    x, y = read_xml(a), read_xml(b)
    for key in ("eig", "proj"):
        if len(x[key]) != len(y[key]):
            fail("%s: %d against %d elements" % (key, len(x[key]), len(y[key])))
        for (ta, va), (tb, vb) in zip(x[key], y[key]):
            if ta != tb or va.shape != vb.shape:
                fail("%s: element %s/%s differs in shape" % (key, ta, tb))
            d = np.abs(va - vb).max() if va.size else 0.0
            if d > tol:
                fail("%s %s differ by %.3e" % (key, ta, d))
    if not x["proj"]:
        fail("no projections in %s" % a)
    if not x["ovps"]:
        fail("no OVERLAPS in %s" % a)
    if y["ovps"]:
        fail("OVERLAPS in %s" % b)
    print("ok")


def unit_of_last_digit(word):
    mant = word.lower().split("e")[0]
    dec = len(mant.split(".")[1]) if "." in mant else 0
    exp = int(word.lower().split("e")[1]) if "e" in word.lower() else 0
    return 10.0 ** (exp - dec)


def compare_words(la, lb, where):
    if len(la) != len(lb):
        fail("%s: %d against %d words" % (where, len(la), len(lb)))
    for wa, wb in zip(la, lb):
        if wa == wb:
            continue
        if NUM.match(wa) and NUM.match(wb):
            if abs(float(wa) - float(wb)) <= 1.01 * unit_of_last_digit(wa):
                continue
        fail("%s: %r against %r" % (where, wa, wb))


def check_text(a, b):
    compare_words(open(a).read().split(), open(b).read().split(), "%s/%s" % (a, b))
    print("ok")


def report_lines(path):
    keep = []
    for line in open(path):
        if ("psi = " in line or "|psi|^2" in line or "Spilling" in line
                or line.strip().startswith("+")):
            keep.append(line.replace("*[#", " *[# ").replace("]+", " ]+ "))
    return keep


def charge_entries(path):
    """The Lowdin charges of a report by atom and line label (total, spin up, spin down,
    polarization): the total and the l-resolved values, whatever the lines they are printed on
    (the serial projection prints one line per l, the distributed one a line per atom)."""
    entries, atom = {}, None
    for line in open(path):
        m = re.search(r"Atom #\s*(\d+): total charge =\s*([-\d.]+)", line)
        if m:
            atom, label, total = m.group(1), "total", m.group(2)
        else:
            m = re.search(r"(spin up|spin down|polarization)\s*=\s*([-\d.]+)", line)
            if not m or atom is None:
                continue
            label, total = m.group(1), m.group(2)
        e = entries.setdefault((atom, label), {"charge": total})
        for letter, value in re.findall(r", ([spdf]) =\s*([-\d.]+)", line):
            e.setdefault(letter, value)
    return entries


def check_report(a, b):
    ra, rb = report_lines(a), report_lines(b)
    if not ra or len(ra) != len(rb):
        fail("reports: %d against %d lines" % (len(ra), len(rb)))
    for k, (x, y) in enumerate(zip(ra, rb)):
        compare_words(x.replace(",", " , ").replace("=", " = ").split(),
                      y.replace(",", " , ").replace("=", " = ").split(), "line %d" % (k + 1))
    ca, cb = charge_entries(a), charge_entries(b)
    if not ca or sorted(ca) != sorted(cb):
        fail("Lowdin charges: %s against %s" % (sorted(ca), sorted(cb)))
    for key in ca:
        if sorted(ca[key]) != sorted(cb[key]):
            fail("Lowdin charges of %s: %s against %s" % (key, sorted(ca[key]), sorted(cb[key])))
        for name in ca[key]:
            compare_words([ca[key][name]], [cb[key][name]], "charge %s %s" % (key, name))
    print("ok")


def box_mask(nr, box):
    first, last = box[:3], box[3:]
    m = []
    for d in range(3):
        r = np.arange(1, nr[d] + 1)
        if first[d] <= last[d]:
            m.append((r >= first[d]) & (r <= last[d]))
        else:
            m.append((r >= first[d]) | (r <= last[d]))
    return m[0][:, None, None] & m[1][None, :, None] & m[2][None, None, :]


def check_boxes(report, save, projfile, ldos, box_list):
    rho = read_saved_density(save)
    nr = rho.shape
    text = open(report).read()
    omega = None
    rows = re.findall(r"Box #\s*(\d+) : vol\s+(\S+) % =\s+(\S+) \(a\.u\.\)\^3;\s+(\S+) elec", text)
    if len(rows) != len(box_list):
        fail("%d box lines for %d boxes" % (len(rows), len(box_list)))
    masks = [box_mask(nr, s) for s in box_list]
    for (b, pct, vol, q), mask in zip(rows, masks):
        frac = mask.sum() / rho.size
        if abs(float(pct) - 100.0 * frac) > 0.5 * unit_of_last_digit(pct) + 1e-9:
            fail("box %s: volume %s %% against %.6f" % (b, pct, 100 * frac))
        omega = float(vol) / frac
        charge = rho[mask].sum() * omega / rho.size
        if abs(float(q) - charge) > 0.5 * unit_of_last_digit(q) + 1e-9:
            fail("box %s: charge %s against %.8f from the saved density" % (b, q, charge))
    tiles = np.array_equal(sum(m.astype(int) for m in masks), np.ones(nr, dtype=int))
    # Weights of the text file: after the header, per box a line "b nbox" then ik n e w.
    lines = open(projfile).read().splitlines()
    start = [i for i, l in enumerate(lines) if l.split() == ["1", str(len(box_list))]]
    if not start:
        fail("no box records in %s" % projfile)
    w = {}
    box = 0
    for line in lines[start[-1]:]:
        f = line.split()
        if len(f) == 2:
            box = int(f[0])
        elif len(f) == 4:
            w.setdefault((int(f[0]), int(f[1])), {})[box] = float(f[3])
    for key, per in w.items():
        if len(per) != len(box_list) or min(per.values()) < -1e-12:
            fail("band %s: weights %s" % (key, per))
        if tiles and abs(sum(per.values()) - 1.0) > 2e-6:
            fail("band %s: weights sum to %.8f" % (key, sum(per.values())))
        if len(box_list) == 1 and tiles and abs(per[1] - 1.0) > 5e-7:
            fail("band %s: weight %.8f in the whole cell" % (key, per[1]))
    # Each printed value is rounded to half a unit of its last digit: the sums may differ by
    # the rounding of the values they are made of.
    lines = open(ldos).read().splitlines()
    nsp = 2 if "tot_up(E)" in lines[0] else 1
    words = [l.split() for l in lines if not l.startswith("#")]
    data = np.array([[float(w) for w in r] for r in words])
    half = np.array([[0.5 * unit_of_last_digit(w) for w in r] for r in words])
    if data.shape[1] != 1 + nsp * (2 + len(box_list)):
        fail("ldos: %d columns for %d boxes and %d spins" % (data.shape[1], len(box_list), nsp))
    for s in range(nsp):
        tot, totl = data[:, 1 + s], data[:, 1 + nsp + s]
        cols = data[:, 1 + 2 * nsp + s::nsp]
        hcols = half[:, 1 + 2 * nsp + s::nsp]
        if np.any(np.abs(cols.sum(axis=1) - totl) > hcols.sum(axis=1) + half[:, 1 + nsp + s]
                  + 1e-12):
            fail("ldos: box columns do not sum to totldos (spin %d)" % (s + 1))
        if tiles and np.any(np.abs(totl - tot) > half[:, 1 + s] + half[:, 1 + nsp + s] + 1e-12):
            fail("ldos: totldos differs from tot for boxes filling the cell (spin %d)" % (s + 1))
    print("ok %d boxes, %d bands" % (len(box_list), len(w)))


def read_xsf_data(path):
    try:
        from ase.io.xsf import read_xsf
        with open(path) as f:
            data, _ = read_xsf(f, read_data=True)
        return np.asarray(data)
    except ImportError:
        words = open(path).read().split()
        i = words.index("BEGIN_DATAGRID_3D_UNKNOWN")
        n = [int(x) for x in words[i + 1:i + 4]]
        v = np.array([float(x) for x in words[i + 16:i + 16 + n[0] * n[1] * n[2]]])
        return v.reshape(n, order="F")


def check_xsf(path, box, nr):
    data = read_xsf_data(path)
    mask = box_mask(nr, box).astype(float)
    closed = np.pad(mask, [(0, 1)] * 3, mode="wrap")
    if data.shape == tuple(n for n in nr):
        closed = mask
    if data.shape != closed.shape or np.abs(data - closed).max() > 1e-6:
        fail("%s: grid %s does not hold the box indicator %s" % (path, data.shape, closed.shape))
    print("ok")


def main():
    a = sys.argv
    if a[1] == "xml":
        check_xml(a[2], a[3], float(a[4]))
    elif a[1] == "text":
        check_text(a[2], a[3])
    elif a[1] == "report":
        check_report(a[2], a[3])
    elif a[1] == "boxes":
        box_list = [[int(x) for x in s.split(",")] for s in a[6:]]
        check_boxes(a[2], a[3], a[4], a[5], box_list)
    elif a[1] == "xsf":
        check_xsf(a[2], [int(x) for x in a[3].split(",")], [int(x) for x in a[4].split(",")])
    else:
        fail("unknown check " + a[1])


if __name__ == "__main__":
    main()

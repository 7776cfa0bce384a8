#!/usr/bin/env python3
"""routeblend on generated path files, judged by scipy.

Positions: scipy's natural CubicSpline through the old images on the normalised chord length;
energies: scipy's CubicHermiteSpline of the old energies with the gradients projected on the
bisecting tangent (zero at the end images), at the new path coordinates. The written file is
read back by the path program's rules (counters, the number of images, the energies header).
Refusals end with a non-zero status, their message, and no new file.

Usage: check_routeblend.py ROUTEBLEND
"""
import os
import subprocess
import sys
import tempfile

import numpy as np
from scipy.interpolate import CubicHermiteSpline, CubicSpline

routeblend = os.path.abspath(sys.argv[1])
failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL [routeblend]:", msg)


def write_path(name, pos, grad, energy, flags, header_lines=None):
    """A path file as the path program writes it: pos, grad (images, atoms, 3)."""
    n_img, nat, _ = pos.shape
    lines = ["RESTART INFORMATION", "%8d" % 7, "%8d" % 100, "%8d" % 0]
    lines += header_lines if header_lines is not None else ["NUMBER OF IMAGES", "%4d" % n_img]
    lines.append("ENERGIES, POSITIONS AND GRADIENTS")
    for i in range(n_img):
        lines.append("Image: %4d" % (i + 1))
        lines.append("  %18.10f" % energy[i])
        for a in range(nat):
            row = "".join("  %18.12f" % x for x in pos[i, a]) + "".join(
                "  %18.12f" % x for x in grad[i, a])
            if i == 0:
                row += "".join("  %1d" % f for f in flags[a])
            lines.append(row)
    with open(name, "w") as f:
        f.write("\n".join(lines) + "\n")


def read_path(name, nat, n_img=None):
    """The path program's reading: counters, the number of images, header, images. With n_img
    given, the file holds the line "F" in place of the number of images."""
    with open(name) as f:
        lines = f.read().split("\n")
    assert "RESTART INFORMATION" in lines[0], "no RESTART INFORMATION"
    counters = [int(lines[k]) for k in (1, 2, 3)]
    k = 4
    if n_img is None:
        assert "NUMBER OF IMAGES" in lines[k], "no NUMBER OF IMAGES record: " + lines[k]
        n_img = int(lines[k + 1])
        k += 2
    else:
        assert lines[k] == "   F", "no line F: %r" % lines[k]
        k += 1
    assert "ENERGIES, POSITIONS AND GRADIENTS" in lines[k], "no energies header"
    k += 1
    pos = np.zeros((n_img, nat, 3))
    grad = np.zeros((n_img, nat, 3))
    energy = np.zeros(n_img)
    flags = np.zeros((nat, 3), dtype=int)
    for i in range(n_img):
        assert lines[k].startswith("Image: "), lines[k]
        energy[i] = float(lines[k + 1])
        k += 2
        for a in range(nat):
            v = lines[k].split()
            pos[i, a] = [float(x) for x in v[0:3]]
            grad[i, a] = [float(x) for x in v[3:6]]
            if i == 0:
                flags[a] = [int(x) for x in v[6:9]]
                assert len(lines[k]) == 129, "image-1 atom line of %d columns" % len(lines[k])
            else:
                assert len(lines[k]) == 120, "atom line of %d columns" % len(lines[k])
            k += 1
    return dict(counters=counters, pos=pos, grad=grad, energy=energy, flags=flags,
                tail=[l for l in lines[k:] if l.strip()])


def run(stdin_text):
    p = subprocess.run([routeblend], input=stdin_text, capture_output=True, text=True)
    return p.returncode, p.stdout + p.stderr


def request(nat, no, nn, first, last, old, new, card="CELL_PARAMETERS alat",
            lattice="1 0 0\n0 1 0\n0 0 1\n"):
    return "%d\n%d\n%d\n%d\n%d\n%s\n%s\n10.0\n%s\n%s" % (nat, no, nn, first, last, old, new,
                                                         card, lattice)


def oracle(pos, grad, energy, flags, nn, first, last):
    """New positions, energies and the new path coordinates, from scipy."""
    n_img = pos.shape[0]
    x = pos.reshape(n_img, -1)
    g = grad.reshape(n_img, -1) * flags.reshape(-1)[None, :]
    seg = np.linalg.norm(np.diff(x, axis=0), axis=1)
    mesh = np.concatenate([[0.0], np.cumsum(seg)])
    slope = np.zeros(n_img)
    for i in range(1, n_img - 1):
        t = (x[i + 1] - x[i]) / seg[i] + (x[i] - x[i - 1]) / seg[i - 1]
        slope[i] = g[i] @ (t / np.linalg.norm(t))
    s = np.linspace(mesh[first - 1], mesh[last - 1], nn)
    e = CubicHermiteSpline(mesh, energy, slope)(s)
    spline = CubicSpline(mesh / mesh[-1], x, axis=0, bc_type="natural")
    return spline(s / mesh[-1]).reshape(nn, -1, 3), e, s, g.reshape(pos.shape)


def compare(what, a, b, tol):
    err = np.max(np.abs(np.asarray(a) - np.asarray(b)))
    if not err <= tol:
        fail("%s: largest difference %.3e above %.1e" % (what, err, tol))
    return err


rng = np.random.default_rng(164)
work = tempfile.mkdtemp(prefix="routeblend_")
os.chdir(work)
nat = 2
flags = np.array([[1, 1, 1], [1, 0, 1]])

# 1. An arc at equal angles (equal chords): Nn = No, first = 1, last = No gives the old path.
no = 7
ang = np.linspace(0.0, 1.2, no)
pos = np.zeros((no, nat, 3))
pos[:, 0, 0] = 3.0 * np.cos(ang)
pos[:, 0, 1] = 3.0 * np.sin(ang)
pos[:, 1] = pos[:, 0] * 0.5 + np.array([1.0, -2.0, 0.5])
pos[:, 1, 2] += 0.0
grad = rng.normal(size=(no, nat, 3)) * 0.05
energy = rng.normal(size=no) * 0.01
write_path("arc.path", pos, grad, energy, flags)
status, out = run(request(nat, no, no, 1, no, "arc.path", "same.path"))
if status != 0:
    fail("identity: status %d: %s" % (status, out))
else:
    if out.strip():
        fail("identity: printed %r on success" % out)
    new = read_path("same.path", nat)
    compare("identity positions", new["pos"], pos, 1e-10)
    compare("identity energies", new["energy"], energy, 1e-10)
    if new["counters"] != [0, 0, 0]:
        fail("counters %s, expected zeros" % new["counters"])
    if new["tail"] != ["END"]:
        fail("the file ends with %s, expected END" % new["tail"])
    if not (new["flags"] == flags).all():
        fail("flags %s, expected %s" % (new["flags"].tolist(), flags.tolist()))

# 2. A straight, evenly spaced path doubled: midpoints, Hermite energies of scipy.
no, nn = 5, 9
pos = np.zeros((no, nat, 3))
direction = np.array([[0.3, -0.2, 0.1], [0.0, 0.5, 0.0]])
start = np.array([[1.0, 2.0, 3.0], [-1.0, 0.0, 2.0]])
for i in range(no):
    pos[i] = start + i * direction
grad = rng.normal(size=(no, nat, 3)) * 0.05
energy = np.array([0.0, 0.012, 0.020, 0.009, -0.004])
write_path("straight.path", pos, grad, energy, flags)
status, out = run(request(nat, no, nn, 1, no, "straight.path", "double.path"))
if status != 0:
    fail("doubling: status %d: %s" % (status, out))
else:
    new = read_path("double.path", nat)
    mid = np.zeros((nn, nat, 3))
    mid[0::2] = pos
    mid[1::2] = 0.5 * (pos[:-1] + pos[1:])
    compare("doubling: new images at the old ones and midway", new["pos"], mid, 1e-10)
    p_ref, e_ref, s_ref, g_fixed = oracle(pos, grad, energy, flags, nn, 1, no)
    compare("doubling: energies against CubicHermiteSpline", new["energy"], e_ref, 1e-10)
    # The fixed y of atom 2 has no gradient in any old image: the projection without it differs.
    _, e_raw, _, _ = oracle(pos, grad, energy, np.ones_like(flags), nn, 1, no)
    if np.max(np.abs(e_raw - e_ref)) < 1e-6:
        fail("the fixed coordinate does not change the reference: a weak case")
    compare("doubling: end gradients of old images 1 and No",
            new["grad"][[0, -1]], g_fixed[[0, -1]], 1e-11)
    compare("doubling: intermediate images carry zero gradients", new["grad"][1:-1], 0.0, 0.0)
    # The file the tool wrote is a path file the tool reads: 9 onto 9 gives it back.
    status, out = run(request(nat, nn, nn, 1, nn, "double.path", "again.path"))
    if status != 0:
        fail("re-reading its own file: status %d: %s" % (status, out))
    else:
        again = read_path("again.path", nat)
        compare("its own file re-meshed onto as many images", again["pos"], new["pos"], 1e-10)

# 3. A curved path, uneven spacing, the interior only (first = 2, last = No - 1).
no, nn = 8, 6
t = np.sort(rng.uniform(0.0, 1.0, no))
t[0], t[-1] = 0.0, 1.0
pos = np.zeros((no, nat, 3))
pos[:, 0, 0] = 2.0 * t
pos[:, 0, 1] = np.sin(3.0 * t)
pos[:, 0, 2] = 0.3 * t * t
pos[:, 1, 0] = 1.0 - t
pos[:, 1, 1] = np.cos(2.0 * t)
pos[:, 1, 2] = 0.5
grad = rng.normal(size=(no, nat, 3)) * 0.05
energy = 0.02 * np.sin(np.pi * t) + rng.normal(size=no) * 1e-3
write_path("curved.path", pos, grad, energy, flags)
first, last = 2, no - 1
status, out = run(request(nat, no, nn, first, last, "curved.path", "inner.path"))
if status != 0:
    fail("interior: status %d: %s" % (status, out))
else:
    new = read_path("inner.path", nat)
    p_ref, e_ref, s_ref, g_fixed = oracle(pos, grad, energy, flags, nn, first, last)
    compare("interior: positions against the natural CubicSpline", new["pos"], p_ref, 1e-10)
    compare("interior: energies against CubicHermiteSpline", new["energy"], e_ref, 1e-10)
    compare("interior: the ends on old images first and last", new["pos"][[0, -1]],
            pos[[first - 1, last - 1]], 1e-10)
    compare("interior: end energies", new["energy"][[0, -1]], energy[[first - 1, last - 1]],
            1e-10)
    compare("interior: end gradients of old images first and last", new["grad"][[0, -1]],
            g_fixed[[first - 1, last - 1]], 1e-11)
    compare("interior: intermediate images carry zero gradients", new["grad"][1:-1], 0.0, 0.0)
    if not (new["flags"] == flags).all():
        fail("interior: flags %s, expected %s" % (new["flags"].tolist(), flags.tolist()))

# 3b. first = last: copies of that old image, its energy, its gradient at both ends.
status, out = run(request(nat, no, 4, 3, 3, "curved.path", "one.path"))
if status != 0:
    fail("first = last: status %d: %s" % (status, out))
else:
    new = read_path("one.path", nat)
    _, _, _, g_fixed = oracle(pos, grad, energy, flags, 4, 3, 3)
    compare("first = last: copies of old image 3", new["pos"], np.repeat(pos[2:3], 4, axis=0),
            1e-10)
    compare("first = last: its energy", new["energy"], np.full(4, energy[2]), 1e-10)
    compare("first = last: its gradient at both ends", new["grad"][[0, -1]], g_fixed[[2, 2]],
            1e-11)

# 3c. More new images than four digits hold: the line "F" in place of the count, the labels
# turn to asterisks; the tool reads its own file back.
many = 10000
status, out = run(request(nat, no, many, 1, no, "curved.path", "many.path"))
if status != 0:
    fail("%d new images: status %d: %s" % (many, status, out))
else:
    new = read_path("many.path", nat, many)
    p_ref, e_ref, _, _ = oracle(pos, grad, energy, flags, many, 1, no)
    compare("%d new images: positions" % many, new["pos"], p_ref, 1e-10)
    compare("%d new images: energies" % many, new["energy"], e_ref, 1e-10)
    with open("many.path") as f:
        text = f.read()
    if "Image: 9999\n" not in text or "Image: ****\n" not in text:
        fail("%d new images: labels not as (\"Image: \",I4) gives them" % many)
    status, out = run(request(nat, many, 2, 1, many, "many.path", "ends.path"))
    if status != 0:
        fail("re-reading %d images: status %d: %s" % (many, status, out))
    else:
        compare("re-reading %d images: the ends" % many, read_path("ends.path", nat)["pos"],
                pos[[0, -1]], 1e-10)

# 4. An old file without the number of images (the old header of the tool) is read too.
write_path("bare.path", pos, grad, energy, flags, header_lines=["F"])
status, out = run(request(nat, no, nn, first, last, "bare.path", "bare_new.path"))
if status != 0:
    fail("a file without NUMBER OF IMAGES: status %d: %s" % (status, out))
else:
    compare("a file without NUMBER OF IMAGES", read_path("bare_new.path", nat)["pos"],
            read_path("inner.path", nat)["pos"], 0.0)

# 5. Refusals: a message, a non-zero status and no new file.
dup = pos.copy()
dup[3] = dup[2]
write_path("coincident.path", dup, grad, energy, flags)
write_path("short.path", pos[:3], grad[:3], energy[:3], flags)
refusals = [
    ("one new image", request(nat, no, 1, 1, no, "curved.path", "x.path"), "at least two"),
    ("no new image", request(nat, no, 0, 1, no, "curved.path", "x.path"), "at least two"),
    ("one old image", request(nat, 1, 5, 1, 1, "curved.path", "x.path"), "at least two"),
    ("first after last", request(nat, no, 5, 4, 3, "curved.path", "x.path"), "first and last"),
    ("first equal to last at the last old image", request(nat, no, 5, no, no, "curved.path",
                                                          "x.path"), "first and last"),
    ("last past the old path", request(nat, no, 5, 1, no + 1, "curved.path", "x.path"),
     "first and last"),
    ("coincident old images", request(nat, no, 5, 1, no, "coincident.path", "x.path"),
     "old images 3 and 4 coincide"),
    ("fewer images than declared", request(nat, no, 5, 1, no, "short.path", "x.path"),
     "image 4"),
    ("fewer atoms than the file holds", request(1, no, 5, 1, no, "curved.path", "x.path"),
     "cannot read the energy of image 2"),
    ("more atoms than the file holds", request(3, no, 5, 1, no, "curved.path", "x.path"),
     "cannot read"),
    ("missing old file", request(nat, no, 5, 1, no, "nowhere.path", "x.path"),
     "cannot open nowhere.path"),
    ("no card", "%d\n%d\n5\n1\n%d\ncurved.path\nx.path\n10.0\n" % (nat, no, no),
     " read_input: the card CELL_PARAMETERS not found"),
    ("another card", request(nat, no, 5, 1, no, "curved.path", "x.path", card="K_POINTS"),
     " read_input: K_POINTS             is not a valid card"),
    ("no lattice", request(nat, no, 5, 1, no, "curved.path", "x.path", lattice="1 0 0\n"),
     " read_input: lattice vectors not found"),
    ("bad lattice", request(nat, no, 5, 1, no, "curved.path", "x.path",
                            lattice="1 0 0\n0 x 0\n0 0 1\n"),
     " read_input:  an error occured reading laccice vectors"),
    ("not a path file", request(nat, no, 5, 1, no, "curved.path", "x.path").replace(
        "curved.path", "notpath.txt"), "an error occured reading"),
]

# Counts the file cannot hold, a new path its fields cannot hold; values taken as they stand: not
# finite, a fixing flag of one digit other than 0 and 1.
def variant(name, change):
    p, g, e, fl = pos.copy(), grad.copy(), energy.copy(), flags.copy()
    change(p, g, e, fl)
    write_path(name, p, g, e, fl)


variant("nan_energy.path", lambda p, g, e, fl: e.__setitem__(2, np.nan))
variant("nan_position.path", lambda p, g, e, fl: p.__setitem__((4, 1, 0), np.nan))
variant("inf_gradient.path", lambda p, g, e, fl: g.__setitem__((0, 0, 2), np.inf))
variant("far.path", lambda p, g, e, fl: p.__setitem__((no - 1, 0, 1), 3.0e5))
with open("curved.path") as f:
    curved = f.read().split("\n")
for name, flag in (("flag7.path", "7"), ("flagm3.path", "-3")):
    lines = list(curved)
    k = lines.index("ENERGIES, POSITIONS AND GRADIENTS") + 3  # atom 1 of image 1
    lines[k] = lines[k][:-1] + flag
    with open(name, "w") as f:
        f.write("\n".join(lines))
refusals += [
    ("800000000 atoms", request(800000000, no, 5, 1, no, "curved.path", "x.path"),
     "the number of atoms (line 1) is too large: 800000000"),
    ("700000000 atoms", request(700000000, no, 5, 1, no, "curved.path", "x.path"),
     "cannot hold 8 images of 700000000 atoms"),
    ("2000000000 old images", request(nat, 2000000000, 5, 1, 2, "curved.path", "x.path"),
     "cannot hold 2000000000 images of 2 atoms"),
    ("fixing flag -3 (no one-digit field)", request(nat, no, 5, 1, no, "flagm3.path", "x.path"),
     "does not fit its field in x.path"),
    ("a position beyond the field", request(nat, no, 5, 1, no, "far.path", "x.path"),
     "does not fit its field in x.path"),
]
with open("notpath.txt", "w") as f:
    f.write("x\n1\n2\n3\nno header here\n")
for what, name in (("a NaN energy", "nan_energy.path"), ("a NaN position", "nan_position.path"),
                   ("an infinite gradient", "inf_gradient.path"), ("fixing flag 7", "flag7.path")):
    if os.path.exists("x.path"):
        os.remove("x.path")
    status, out = run(request(nat, no, 5, 1, no, name, "x.path"))
    if status != 0 or not os.path.exists("x.path"):
        fail("%s: not taken (status %d) %r" % (what, status, out))
for what, text, message in refusals:
    if os.path.exists("x.path"):
        os.remove("x.path")
    status, out = run(text)
    if status == 0:
        fail("%s: status 0" % what)
    if message not in out:
        fail("%s: no %r in %r" % (what, message, out))
    if os.path.exists("x.path"):
        fail("%s: a new file was written" % what)

if failures:
    print("%d failed check(s) [routeblend]" % len(failures))
    sys.exit(1)
print("PASS [routeblend]")

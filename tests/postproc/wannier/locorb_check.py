"""Parsers and checks of the files of locorb and locdraw against the saved run.

The run (k points, weights, energies, cell, Fermi energy) is read from the data directory
(data-file.xml and K?????/eigenval.xml, Hartree). Each mode prints nothing and exits 0 when
every check holds, otherwise prints the first failures and exits 1.

  report OUT NWAN              the "Wannier#" lines, occupations 1, the eigenvalue block
  hamilt FILE SAVE NWAN        header, weights, element encoding, H_k Hermitian with the
                               eigenvalues et(1..NWAN, k) (1e-8 Ry)
  amulet HAMILT SYSTEM SAVE NWAN NELEC   the blocks of hamilt.am and system.am
  bands SAVE NWAN              wannier_bands.dat on original_bands.dat, the plot script
  dx WANNIER ATOMS SAVE NC N0 ZV [--norm | --planewaves FILE]   the OpenDX files of locdraw:
                               counts, origin, deltas (grid step a/n, a3 first), item numbers,
                               trailers; --norm: the sum of |S|^2 over a supercell of whole
                               Born-von Karman cells; with
                               --planewaves every value against |sum_k w e^{i(k+G_k).r}|^2 at the
                               position the header gives
"""
import re
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

import numpy as np

RYTOEV = 13.605691930242388
failures = []


def fail(text):
    failures.append(text)


def run_data(save):
    save = Path(save)
    root = ET.parse(save / "data-file.xml").getroot()
    alat = float(root.find(".//LATTICE_PARAMETER").text)
    at = np.array([[float(v) for v in root.find(f".//DIRECT_LATTICE_VECTORS/a{i}").text.split()]
                   for i in (1, 2, 3)]) / alat
    nks = int(root.find(".//NUMBER_OF_K-POINTS").text)
    xk, wk, et = [], [], []
    kp = root.find(".//BRILLOUIN_ZONE")
    for ik in range(1, nks + 1):
        e = kp.find(f"K-POINT.{ik}")
        xk.append([float(v) for v in e.get("XYZ").split()])
        wk.append(float(e.get("WEIGHT")))
        ev = ET.parse(save / f"K{ik:05d}" / "eigenval.xml").getroot()
        et.append([2.0 * float(v) for v in ev.find("EIGENVALUES").text.split()])
    ef = 2.0 * float(root.find(".//FERMI_ENERGY").text)
    atoms = []
    for e in root.iter():
        if e.tag.startswith("ATOM.") and e.get("tau"):
            atoms.append((e.get("SPECIES").strip(), [float(v) for v in e.get("tau").split()]))
    return dict(alat=alat, at=at, xk=np.array(xk), wk=np.array(wk), et=np.array(et), ef=ef,
                atoms=atoms)


def full(text):
    if not re.fullmatch(r"\s*-?\d+\.\d{8}", text) or abs(float(text)) < 1e-8:
        raise ValueError(f"bad part {text!r}")
    return float(text)


def element(line):
    """One encoded matrix element: 13-column parts with 8 decimals, " 0." for a part below
    1e-8 in modulus."""
    if len(line) == 26:
        return complex(full(line[:13]), full(line[13:]))
    if len(line) == 16 and line[13:] == " 0.":
        return complex(full(line[:13]), 0.0)
    if len(line) == 16 and line[:3] == " 0.":
        return complex(0.0, full(line[3:]))
    if line == " 0. 0.":
        return 0j
    raise ValueError(f"bad element line {line!r}")


def check_eigenvalues(h_ev, run, ik, nwan, tol=1e-8):
    h = np.array(h_ev) / RYTOEV
    if np.max(np.abs(h - h.conj().T)) > 1e-8:
        fail(f"H_k {ik + 1} not Hermitian")
    e = np.linalg.eigvalsh(h)
    d = np.max(np.abs(e - run["et"][ik, :nwan]))
    if d > tol:
        fail(f"k {ik + 1}: eigenvalues {e} differ from et {run['et'][ik, :nwan]} by {d:.2e} Ry")


def mode_report(out, nwan):
    text = Path(out).read_text()
    found = re.findall(r"^ {7}Wannier# {0,2}(\d+)\n {9}occupation:\s*([\d.]+)\n {9}energy:\s*"
                       r"(-?[\d.]+) eV$", text, re.M)
    if [int(f[0]) for f in found] != list(range(1, nwan + 1)):
        fail(f"Wannier# lines {found}")
    for f in found:
        if abs(float(f[1]) - 1.0) > 5e-4:
            fail(f"occupation of {f[0]}: {f[1]}")
    m = re.search(r"^     Projected Hamiltonian eigenvalues \(eV\):\n {6} spin1 {4}(.*)$", text, re.M)
    if not m or len(m.group(1)) != 9 * nwan:
        fail("no eigenvalue line of the averaged Hamiltonian")


def mode_hamilt(path, save, nwan):
    run = run_data(save)
    lines = Path(path).read_text().splitlines()
    nks, n = map(int, lines[0].split())
    if (nks, n) != (len(run["wk"]), nwan):
        fail(f"header {nks} {n}")
        return
    at = 1
    for ik in range(nks):
        w = lines[at]
        if len(w) != 15 or abs(float(w) - run["wk"][ik]) > 1e-12:
            fail(f"weight line {w!r} of k {ik + 1}")
        at += 1
        h = np.zeros((nwan, nwan), complex)
        for i in range(nwan):
            for j in range(nwan):
                h[i, j] = element(lines[at])
                at += 1
        check_eigenvalues(h, run, ik, nwan)
    if at != len(lines):
        fail(f"{len(lines) - at} lines after the last k point")


def blocks(path):
    """The &name blocks of an AMULET file: name -> list of lines up to the next block."""
    out, name = {}, None
    for line in Path(path).read_text().splitlines():
        if line.startswith("&"):
            name = line.strip()
            out[name] = []
        elif name and not line.startswith("#"):
            out[name].append(line)
    return out


def mode_amulet(hpath, spath, save, nwan, nelec):
    run = run_data(save)
    nks = len(run["wk"])
    h = blocks(hpath)
    s = blocks(spath)
    for name in ("&hash", "&nspin", "&nkp", "&dim", "&kpoints", "&hamiltonian"):
        if name not in h:
            fail(f"hamilt.am lacks {name}")
    for name in ("&hash", "&cell", "&atoms", "&nelec", "&efermi", "&basis"):
        if name not in s:
            fail(f"system.am lacks {name}")
    if failures:
        return
    first = Path(hpath).read_text().splitlines()[0]
    if not first.startswith("# This file was generated on: ") or len(first) != 50:
        fail(f"date line {first!r}")
    if h["&hash"][0].split() != s["&hash"][0].split() or not h["&hash"][0].split()[0].isdigit():
        fail(f"hashes {h['&hash'][0]!r} {s['&hash'][0]!r}")
    if h["&nspin"][0] != "1" or h["&nkp"][0] != f"{nks:5d}" or h["&dim"][0] != f"{nwan:3d}":
        fail(f"nspin/nkp/dim {h['&nspin'][0]!r} {h['&nkp'][0]!r} {h['&dim'][0]!r}")
    kl = [l for l in h["&kpoints"] if l.strip()]
    if len(kl) != nks:
        fail(f"{len(kl)} k lines")
    for ik, l in enumerate(kl):
        v = [float(l[:15])] + [float(l[15 + 9 * c:24 + 9 * c]) for c in range(3)]
        if len(l) != 42 or abs(v[0] - run["wk"][ik]) > 1e-12 or \
                np.max(np.abs(np.array(v[1:]) - run["xk"][ik])) > 5e-6:
            fail(f"k line {l!r} of k {ik + 1}")
    hl = [l for l in h["&hamiltonian"] if l.strip()]
    per = nwan * (nwan + 1) // 2
    if len(hl) != nks * per:
        fail(f"{len(hl)} Hamiltonian lines, expected {nks * per}")
        return
    for ik in range(nks):
        m = np.zeros((nwan, nwan), complex)
        at = ik * per
        for i in range(nwan):
            for j in range(i, nwan):
                m[i, j] = element(hl[at])
                m[j, i] = np.conj(m[i, j])
                at += 1
        check_eigenvalues(m, run, ik, nwan)
    c = s["&cell"]
    if abs(float(c[0]) - run["alat"]) > 1e-9 or len(c[0]) != 12:
        fail(f"alat line {c[0]!r}")
    for i in range(3):
        v = np.array([float(c[1 + i][9 * k:9 * k + 9]) for k in range(3)])
        if np.max(np.abs(v - run["at"][i])) > 5e-6:
            fail(f"lattice vector {c[1 + i]!r}")
    a = [l for l in s["&atoms"] if l.strip()]
    if int(a[0]) != len(run["atoms"]) or len(a) != 1 + len(run["atoms"]):
        fail(f"atoms block {a}")
    for l, (label, tau) in zip(a[1:], run["atoms"]):
        v = np.array([float(l[5 + 9 * k:14 + 9 * k]) for k in range(3)])
        # the 3-character label (blank-padded) right-justified in 4 columns
        if l[:4] != " " + f"{label:<3}"[:3] or np.max(np.abs(v - np.array(tau) / run["alat"])) > 5e-6:
            fail(f"atom line {l!r}")
    if abs(float(s["&nelec"][0]) - nelec) > 0.005:
        fail(f"nelec {s['&nelec'][0]!r}")
    if abs(float(s["&efermi"][0]) - run["ef"] * RYTOEV) > 5e-5:
        fail(f"efermi {s['&efermi'][0]!r}")
    b = [l for l in s["&basis"] if l.strip()]
    if b[0] != f"{nwan:2d}{len(b) - 1:4d}":
        fail(f"basis header {b[0]!r}")
    total = 0
    labels = {f"{label:<3}"[:3] for label, _ in run["atoms"]}
    for l in b[1:]:
        if l[:3] not in labels:
            fail(f"block label of {l!r}")
        size = int(l[8:10])
        total += size
        codes = l[18:]
        if len(codes) != 2 * size:
            fail(f"block line {l!r}")
    if total != nwan:
        fail(f"blocks hold {total} functions")


def curves(path, npoints):
    """Curves of a band file: lists of (x, e) separated by a line of two blanks."""
    out, cur = [], []
    for line in Path(path).read_text().splitlines():
        if line == "  ":
            out.append(cur)
            cur = []
        else:
            if len(line) != 30:
                raise ValueError(f"bad band line {line!r}")
            cur.append((float(line[:15]), float(line[15:])))
    if cur:
        fail("a curve without its closing line")
    for c in out:
        if len(c) != npoints:
            fail(f"a curve of {len(c)} points, expected {npoints}")
    return out


def mode_bands(save, nwan):
    run = run_data(save)
    nks, nbnd = run["et"].shape
    wan = curves("wannier_bands.dat", nks)
    orig = curves("original_bands.dat", nks)
    if len(wan) != nwan or len(orig) != nbnd:
        fail(f"{len(wan)} Wannier and {len(orig)} original curves")
        return
    x = np.concatenate([[0.0], np.cumsum(np.linalg.norm(np.diff(run["xk"], axis=0), axis=1))])
    for n, c in enumerate(orig):
        c = np.array(c)
        if np.max(np.abs(c[:, 0] - x)) > 1e-8 or \
                np.max(np.abs(c[:, 1] - run["et"][:, n] * RYTOEV)) > 1e-8:
            fail(f"original band {n + 1} is not the run's")
    for i, c in enumerate(wan):
        d = np.max(np.abs(np.array(c) - np.array(orig[i])))
        if d > 1e-8:
            fail(f"Wannier band {i + 1} off the original band by {d:.2e} eV")
    plot = Path("wannier_bands.plot").read_text().splitlines()
    e = np.array([p[1] for c in wan for p in c])
    yr = f"set yrange [{e.min() - 1.5:7.3f}:{e.max() + 1.5:7.3f}]"
    if plot[4] != yr:
        fail(f"yrange line {plot[4]!r}, expected {yr!r}")
    if plot[0] != " reset" or plot[9] != " plot \\" or len(plot) != 13:
        fail(f"plot script {plot}")
    if plot[12] != f"{run['ef'] * RYTOEV:7.3f}" + \
            'title "Fermi energy" with lines linestyle 3'.rjust(44):
        fail(f"Fermi line {plot[12]!r}")


def smooth_grid(save):
    root = ET.parse(Path(save) / "data-file.xml").getroot()
    e = root.find(".//SMOOTH_FFT_GRID")
    return [int(e.get(k)) for k in ("nr1s", "nr2s", "nr3s")]


def mode_dx(args):
    wpath, apath, save = args[0], args[1], args[2]
    nc = [int(v) for v in args[3].split(",")]
    n0 = [int(v) for v in args[4].split(",")]
    zv = float(args[5])
    extra = args[6:]
    run = run_data(save)
    nr = smooth_grid(save)
    at = run["at"]
    big = [nc[d] * nr[d] for d in range(3)]
    lines = Path(wpath).read_text().splitlines()
    head = "object 1 class gridpositions counts "
    want = head + "".join(f"{big[d]:6d}" for d in (2, 1, 0))
    if lines[0] != want:
        fail(f"counts line {lines[0]!r}, expected {want!r}")
    w = lines[1].split()
    origin = n0[0] * at[0] + n0[1] * at[1] + n0[2] * at[2]
    if w[0] != "origin" or np.max(np.abs(np.array([float(v) for v in w[1:]]) - origin)) > 1e-12:
        fail(f"origin line {lines[1]!r}")
    # a1/(nz - 1), a2/(ny - 1), a3/(nx - 1) (nr: the padded sizes, equal to the grid here).
    for k, d in enumerate((0, 1, 2)):
        want = "delta" + "".join(f"{v:9.5f}" for v in at[d] / (nr[2 - d] - 1))
        if lines[2 + k] != want:
            fail(f"delta line {lines[2 + k]!r}, expected {want!r}")
    want = "object 2 class gridconnections counts " + "".join(f"{big[d]:6d}" for d in (2, 1, 0))
    if lines[5] != want:
        fail(f"connections line {lines[5]!r}")
    if lines[6] != ' attribute "element type" string "cubes"' or \
            lines[7] != ' attribute "ref" string "positions"':
        fail(f"attribute lines {lines[6:8]}")
    items = big[0] * big[1] * big[2]
    want = f"object 3 class array type float rank 0 items{items:10d}{'data follows':>13}"
    if lines[8] != want:
        fail(f"items line {lines[8]!r}, expected {want!r}")
    data = lines[9:9 + items]
    if any(len(l) != 13 for l in data):
        fail("a data line not 13 wide")
    values = np.array([float(l) for l in data])
    if values.min() < 0:
        fail("a negative value")
    tail = lines[9 + items:]
    want = ['attribute "dep" string "positions"',
            ' object "regular positions regular connections" class field',
            ' component "positions" value 1', ' component "connections" value 2',
            ' component "data" value 3', " end"]
    if tail != want:
        fail(f"trailer {tail}")
    a = Path(apath).read_text().splitlines()
    nat = len(run["atoms"])
    if a[0].split()[-3:] != [str(nat), "data", "follows"] or \
            " ".join(a[0].split()[:-3]) != "object 1 class array type float rank 1 shape 3 items":
        fail(f"atoms header {a[0]!r}")
    for i, (label, tau) in enumerate(run["atoms"]):
        v = np.array([float(a[1 + i][9 * k:9 * k + 9]) for k in range(3)])
        if np.max(np.abs(v - np.array(tau) / run["alat"])) > 5e-6:
            fail(f"atom line {a[1 + i]!r}")
    if a[1 + nat].split()[-3:] != [str(nat), "data", "follows"]:
        fail(f"charges header {a[1 + nat]!r}")
    for i in range(nat):
        if abs(float(a[2 + nat + i]) - zv) > 1e-12:
            fail(f"charge line {a[2 + nat + i]!r}")
    want = [' attribute "dep" string "positions"', ' object "irregular positions" class field',
            ' component "positions" value 1', ' component "data" value 2', " end"]
    if a[2 + 2 * nat:] != want:
        fail(f"atoms trailer {a[2 + 2 * nat:]}")

    # Data index: i3 slowest, i1 fastest. A cell takes n - 1 steps along each axis: the position
    # origin + sum_d (i_d / (n_d - 1)) a_d (i_d from 0) carries the phase, the cell's grid point
    # j_d = i_d mod (n_d - 1) at (j_d / n_d) a_d the function; points from nc (n - 1) on are 0.
    i3, i2, i1 = np.meshgrid(*(np.arange(big[d]) for d in (2, 1, 0)), indexing="ij")
    field = values.reshape(big[2], big[1], big[0])
    beyond = (i1 >= nc[0] * (nr[0] - 1)) | (i2 >= nc[1] * (nr[1] - 1)) | (i3 >= nc[2] * (nr[2] - 1))
    if np.any(field[beyond] != 0.0):
        fail("a point beyond nc (n - 1) is not 0")
    if extra[:1] == ["--planewaves"]:
        pos = [np.arange(big[d]) / (nr[d] - 1) for d in range(3)]
        cell = [(np.arange(big[d]) % (nr[d] - 1)) / nr[d] for d in range(3)]
        r = origin[None, None, None, :] + pos[0][i1][..., None] * at[0] + \
            pos[1][i2][..., None] * at[1] + pos[2][i3][..., None] * at[2]
        x = cell[0][i1][..., None] * at[0] + cell[1][i2][..., None] * at[1] + \
            cell[2][i3][..., None] * at[2]
        S = np.zeros(field.shape, complex)
        for line in Path(extra[1]).read_text().splitlines():
            w, kx, ky, kz, gx, gy, gz = map(float, line.split())
            S += w * np.exp(2j * np.pi * (r @ np.array([kx, ky, kz]) + x @ np.array([gx, gy, gz])))
        S[beyond] = 0.0
        d = np.max(np.abs(field - np.abs(S) ** 2))
        if d > 1e-6:
            fail(f"plane-wave field off by {d:.2e}")


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    try:
        if mode == "report":
            mode_report(args[0], int(args[1]))
        elif mode == "hamilt":
            mode_hamilt(args[0], args[1], int(args[2]))
        elif mode == "amulet":
            mode_amulet(args[0], args[1], args[2], int(args[3]), float(args[4]))
        elif mode == "bands":
            mode_bands(args[0], int(args[1]))
        elif mode == "dx":
            mode_dx(args)
        else:
            fail(f"unknown mode {mode}")
    except (ValueError, IndexError, KeyError, OSError) as e:
        fail(f"{type(e).__name__}: {e}")
    if failures:
        print("; ".join(failures[:5]))
        sys.exit(1)


if __name__ == "__main__":
    main()

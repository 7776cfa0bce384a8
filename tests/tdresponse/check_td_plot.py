#!/usr/bin/env python3
"""The plot files of the summed response density through td_probe (mode plot), judged by numpy
and ase, on the h2o save of make_saves.sh (3 atoms, 10-bohr cubic cell). The probe sets the
density to known fields of the grid point: a = sin(2 pi x) + cos(4 pi y) sin(2 pi z)/2 + z and
b = cos(2 pi (x + y)) - 0.3 x y with x = i/nr1, y = j/nr2, z = k/nr3.

Cases:
- files: plot_type 5 without resonance: prefix-summed-rho-pol1.xyzd, .xsf, .cube and nothing
  else. xyzd: 4 + nat + nr1 nr2 nr3 lines; its points step by the sum of the components of
  a_n over nr_n - 1 from 0 (Angstrom: the edge inclusive in the cubic cell) and
  hold a (5 significant digits); its atoms are the cell's folded into it (an atom at crystal
  coordinate 0 at 1, others kept), in bohr. Cube (ase.io.cube.read_cube_data): the values of
  the xyzd file (1e-10), the atoms' numbers and the cell's grid steps. XSF (ase.io.read): the
  atoms and cell; its data grid of (nr + 1)^3 values, six to a line, repeats the first plane,
  row and column at the far ends.
- resonance: the complex density: "absorbtive" files hold b (the imaginary part), "dispersive"
  files a; plot_type 2 writes only the XSF files, plot_type 4 nothing.
- layouts: -n 1, -n 3 and -n 4 -nb 2 write byte-identical files.
- writers: the two writers no program calls. pxyd: the heading and nr1 nr2 lines of the xyzd
  file's points (x outer) with the z sums of a (5 significant digits), "|rho|=" the sum of a (8
  digits); on one process in each of two band groups the same bytes; with the grid over 3
  processes refused (status 1, no file). compat1, called twice: the line sums of a along x, y, z
  (1e-10 of the largest), the second block appended after the first; on -n 3 the sums of the
  points the I/O process holds (its first z planes).
- names: a prefix making a 80-character name is written; one character more is cut at 80.

Usage: check_td_plot.py MPIEXEC PROBE SAVES CASE
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

mpiexec, probe, saves, case = sys.argv[1:5]
failures = []
BOHR = 0.52917720859


def check(name, deviation, tolerance):
    ok = bool(np.isfinite(deviation)) and deviation <= tolerance
    print(f"{'ok' if ok else 'FAIL'} {name}: {deviation:.3e} (tolerance {tolerance:.1e})")
    if not ok:
        failures.append(name)


def expect(name, condition):
    print(f"{'ok' if condition else 'FAIL'} {name}")
    if not condition:
        failures.append(name)


def run(work, tag, np_, env=None, extra=()):
    here = os.path.join(work, tag)
    os.makedirs(here)
    shutil.copytree(os.path.join(saves, "h2o", "out"), os.path.join(here, "out"))
    with open(os.path.join(here, "p.in"), "w") as f:
        f.write("&lr_input\n  prefix = 'h2o', outdir = './out/'\n/\n&lr_control\n/\n")
    e = dict(os.environ)
    e.update(env or {})
    with open(os.path.join(here, "report"), "w") as out:
        status = subprocess.run([mpiexec, "-n", str(np_), probe, "plot", "-i", "p.in", *extra],
                                cwd=here, env=e, stdout=out, stderr=subprocess.STDOUT,
                                timeout=120).returncode
    return here, status, open(os.path.join(here, "report")).read()


def fields(n1, n2, n3):
    i, j, k = np.meshgrid(np.arange(n1), np.arange(n2), np.arange(n3), indexing="ij")
    x, y, z = i / n1, j / n2, k / n3
    a = np.sin(2 * np.pi * x) + 0.5 * np.cos(4 * np.pi * y) * np.sin(2 * np.pi * z) + z
    b = np.cos(2 * np.pi * (x + y)) - 0.3 * x * y
    return a, b


def grid(report):
    return [int(float(line.split()[2])) for line in report.splitlines()
            if line.startswith("VALUE nr")]


def read_xyzd(path, n1, n2, n3):
    lines = open(path).read().splitlines()
    head = [l for l in lines if l.startswith("#")]
    data = np.array([[float(v) for v in l.split()] for l in lines if not l.startswith("#")])
    # Plane by plane, y rows, x fastest: back to [i, j, k].
    values = data[:, 3].reshape(n3, n2, n1).transpose(2, 1, 0)
    coords = data[:, :3].reshape(n3, n2, n1, 3).transpose(2, 1, 0, 3)
    return lines, head, values, coords


def relative(got, want):
    # Relative to each value, but not below 1e-9 of the array's largest: where the field cancels to
    # rounding the program's and numpy's sines differ in the last bits of a near-zero value.
    floor = 1e-9 * float(np.max(np.abs(want)))
    return float(np.max(np.abs(got - want) / np.maximum(np.abs(want), max(floor, 1e-300))))


def judge_values(tag, got, want):
    # Five significant digits in exponent form (0.dddddE+nn): half a unit of the fifth digit of a
    # mantissa of at least 0.1.
    check(f"{tag}: values", relative(got, want), 5.01e-5)


def xsf_grid(path):
    text = open(path).read().splitlines()
    start = text.index("DATAGRID_3D_UNKNOWN")
    dims = [int(v) for v in text[start + 1].split()]
    end = text.index("END_DATAGRID_3D")
    rows = text[start + 6:end]
    counts = [len(r.split()) for r in rows]
    vals = np.array([float(v) for r in rows for v in r.split()])
    return dims, counts, vals.reshape(dims[2], dims[1], dims[0]).transpose(2, 1, 0)


def files_case(work):
    import ase.io
    from ase.io.cube import read_cube_data
    here, status, report = run(work, "np1", 1)
    expect("files: status 0", status == 0)
    n1, n2, n3 = grid(report)
    a, _ = fields(n1, n2, n3)
    names = sorted(os.path.basename(p) for p in glob.glob(os.path.join(here, "h2o-*")))
    expect("files: exactly the three summed-rho files",
           names == ["h2o-summed-rho-pol1.cube", "h2o-summed-rho-pol1.xsf",
                     "h2o-summed-rho-pol1.xyzd"])
    for m in ("Writing xyzd file for response charge density",
              "Writing xsf file for response charge density",
              "Writing Cube file for response charge density"):
        expect(f"files: '{m}'", m in report)
    lines, head, values, coords = read_xyzd(os.path.join(here, "h2o-summed-rho-pol1.xyzd"),
                                            n1, n2, n3)
    atoms = ase.io.read(os.path.join(here, "h2o-summed-rho-pol1.xsf"))
    nat = len(atoms)
    expect("xsf: 3 atoms O H H", atoms.get_chemical_symbols() == ["O", "H", "H"])
    cell = np.array(atoms.get_cell())  # rows a1, a2, a3 in Angstrom
    check("xsf: the 10-bohr cubic cell", np.abs(cell - 10 * BOHR * np.eye(3)).max(), 1e-8)
    want_pos = np.array([[0, 0, 0], [1.43, 1.11, 0], [-1.43, 1.11, 0]]) * BOHR
    check("xsf: the atoms' positions (Angstrom)", np.abs(atoms.positions - want_pos).max(), 1e-8)
    expect("xyzd: 4 + nat + nr1 nr2 nr3 lines", len(lines) == 4 + nat + n1 * n2 * n3)
    judge_values("xyzd", values, a)
    steps = cell.sum(axis=1) / (np.array([n1, n2, n3]) - 1)
    idx = np.stack(np.meshgrid(np.arange(n1), np.arange(n2), np.arange(n3), indexing="ij"), -1)
    check("xyzd: points i (a_n1 + a_n2 + a_n3) / (nr_n - 1)", np.abs(coords - idx * steps).max(),
          1e-8)
    # The atoms folded into the cell: crystal c -> c - round_half_away(c - 1/2), in bohr.
    c = np.linalg.solve(cell.T, atoms.positions.T).T
    shift = c - 0.5
    c = c - np.sign(shift) * np.floor(np.abs(shift) + 0.5)
    folded = c @ cell / BOHR
    header = np.array([[float(v) for v in h.split()[2:5]] for h in head[4:]])
    check("xyzd: folded atoms (bohr)", np.abs(header - folded).max(), 2e-6)
    check("xyzd: the origin atom at the far corner", np.abs(header[0] - 10.0).max(), 1e-6)
    zs = [int(h.split()[1]) for h in head[4:]]
    expect("xyzd: atomic numbers 8 1 1", zs == [8, 1, 1])
    data, catoms = read_cube_data(os.path.join(here, "h2o-summed-rho-pol1.cube"))
    expect("cube: shape nr1 nr2 nr3", data.shape == (n1, n2, n3))
    check("cube = xyzd values", np.abs(data - values).max(), 1e-10)
    expect("cube: atomic numbers", list(catoms.numbers) == [8, 1, 1])
    check("cube: cell", np.abs(np.array(catoms.get_cell()) - cell).max(), 1e-5)
    dims, counts, xg = xsf_grid(os.path.join(here, "h2o-summed-rho-pol1.xsf"))
    expect("xsf: grid nr + 1", dims == [n1 + 1, n2 + 1, n3 + 1])
    total = (n1 + 1) * (n2 + 1) * (n3 + 1)
    expect("xsf: six values a line, the count running on",
           counts == [6] * (total // 6) + ([total % 6] if total % 6 else []))
    periodic = np.pad(values, ((0, 1), (0, 1), (0, 1)), mode="wrap")
    check("xsf: periodic grid = xyzd values", np.abs(xg - periodic).max(), 1e-10)


def resonance_case(work):
    here, status, report = run(work, "res", 1, {"TD_RESONANCE": "1"})
    expect("resonance: status 0", status == 0)
    n1, n2, n3 = grid(report)
    a, b = fields(n1, n2, n3)
    names = sorted(os.path.basename(p) for p in glob.glob(os.path.join(here, "h2o-*")))
    want = sorted(f"h2o-{i}-pol1.{e}" for i in ("absorbtive", "dispersive")
                  for e in ("xyzd", "xsf", "cube"))
    expect("resonance: six files", names == want)
    for ident, field in (("absorbtive", b), ("dispersive", a)):
        _, _, values, _ = read_xyzd(os.path.join(here, f"h2o-{ident}-pol1.xyzd"), n1, n2, n3)
        judge_values(f"resonance {ident} xyzd", values, field)
        _, _, xg = xsf_grid(os.path.join(here, f"h2o-{ident}-pol1.xsf"))
        judge_values(f"resonance {ident} xsf", xg[:n1, :n2, :n3], field)
    here, status, _ = run(work, "xsf", 1, {"TD_RESONANCE": "1", "TD_PLOT_TYPE": "2"})
    names = sorted(os.path.basename(p) for p in glob.glob(os.path.join(here, "h2o-*")))
    expect("plot_type 2: the two XSF files", status == 0 and names ==
           ["h2o-absorbtive-pol1.xsf", "h2o-dispersive-pol1.xsf"])
    here, status, _ = run(work, "none", 1, {"TD_PLOT_TYPE": "4"})
    expect("plot_type 4: no file", status == 0 and not glob.glob(os.path.join(here, "h2o-*")))


def layouts_case(work):
    runs = [run(work, "np1", 1), run(work, "np3", 3), run(work, "nb2", 4, extra=("-nb", "2"))]
    for here, status, _ in runs:
        expect(f"{os.path.basename(here)}: status 0", status == 0)
    for ext in ("xyzd", "xsf", "cube"):
        ref = open(os.path.join(runs[0][0], f"h2o-summed-rho-pol1.{ext}"), "rb").read()
        for here, _, _ in runs[1:]:
            path = os.path.join(here, f"h2o-summed-rho-pol1.{ext}")
            same = os.path.exists(path) and open(path, "rb").read() == ref
            expect(f"{os.path.basename(here)}: {ext} byte-identical to one process", same)


def names_case(work):
    # prefix + "-summed-rho-pol1.xyzd" (21 characters): 80 characters with a prefix of 59.
    fits = "p" * 59
    here, status, _ = run(work, "fits", 1, {"TD_PREFIX": fits, "TD_PLOT_TYPE": "1"})
    expect("an 80-character name is written",
           status == 0 and os.path.exists(os.path.join(here, fits + "-summed-rho-pol1.xyzd")))
    here, status, report = run(work, "long", 1, {"TD_PREFIX": fits + "q", "TD_PLOT_TYPE": "1"})
    written = [os.path.basename(p) for p in glob.glob(os.path.join(here, fits + "*"))]
    expect(f"an 81-character name is cut at 80 characters ({written})",
           status == 0 and written == [(fits + "q-summed-rho-pol1.xyzd")[:80]])


def writers_case(work):
    # The z-summed file: one process, then one process in each of two band groups.
    here, status, report = run(work, "pxyd", 1, {"TD_WRITER": "pxyd"})
    expect("pxyd: status 0", status == 0)
    n1, n2, n3 = grid(report)
    a, _ = fields(n1, n2, n3)
    path = os.path.join(here, "h2o-summed-rho-pol1.pxyd")
    lines = open(path).read().splitlines() if os.path.exists(path) else []
    expect("pxyd: the only file written",
           [os.path.basename(p) for p in glob.glob(os.path.join(here, "h2o-*"))] ==
           ["h2o-summed-rho-pol1.pxyd"])
    expect("pxyd: 'Writing z plane averaged pxyd file for response charge density'",
           "Writing z plane averaged pxyd file for response charge density" in report)
    total = [float(l.split("=")[1].replace("D", "E")) for l in report.splitlines()
             if "|rho|=" in l]
    check("pxyd: |rho|= the sum of the density (8 digits)",
          abs(total[0] - a.sum()) / np.abs(a).sum() if total else np.inf, 1e-7)
    expect("pxyd: the heading and nr1 nr2 lines",
           len(lines) == 1 + n1 * n2 and lines[0] == " # x         y          z        density")
    if len(lines) == 1 + n1 * n2:
        data = np.array([[float(v) for v in l.split()] for l in lines[1:]])
        zsum = data[:, 2].reshape(n1, n2)
        # Sums of nr3 values of magnitude about 1 with 5 significant digits.
        floor = 1e-9 * np.abs(a.sum(axis=2)).max()
        check("pxyd: the z sums of a", float(np.max(np.abs(zsum - a.sum(axis=2)) /
              np.maximum(np.abs(a.sum(axis=2)), floor))), 5.01e-5)
        step = 10 * BOHR / (np.array([n1, n2]) - 1)
        i, j = np.meshgrid(np.arange(n1), np.arange(n2), indexing="ij")
        check("pxyd: the points (i a1 / (nr1 - 1), j a2 / (nr2 - 1)), x outer",
              max(np.abs(data[:, 0].reshape(n1, n2) - i * step[0]).max(),
                  np.abs(data[:, 1].reshape(n1, n2) - j * step[1]).max()), 1e-8)
    nb2, status, _ = run(work, "pxyd_nb2", 2, {"TD_WRITER": "pxyd"}, ("-nb", "2"))
    p2 = os.path.join(nb2, "h2o-summed-rho-pol1.pxyd")
    expect("pxyd on 2 band groups of one process: the file of one process",
           status == 0 and os.path.exists(p2) and os.path.exists(path) and
           open(p2, "rb").read() == open(path, "rb").read())
    split, status, report = run(work, "pxyd_n3", 3, {"TD_WRITER": "pxyd"})
    expect("pxyd with the grid over 3 processes: refused (status 1), no file",
           status == 1 and "needs the whole dense grid" in report and
           not glob.glob(os.path.join(split, "h2o-*")))

    # The line sums, written twice (appended), on 1 and on 3 processes.
    for tag, np_ in (("compat1", 1), ("compat1_n3", 3)):
        here, status, report = run(work, tag, np_, {"TD_WRITER": "compat1"})
        expect(f"{tag}: status 0", status == 0)
        want = {"x": a.sum(axis=(1, 2)), "y": a.sum(axis=(0, 2)), "z": a.sum(axis=(0, 1))}
        scale = max(np.abs(w).max() for w in want.values())
        got = {}
        for axis, n in (("x", n1), ("y", n2), ("z", n3)):
            path = os.path.join(here, f"h2o-summed-density-pol1_{axis}")
            v = np.loadtxt(path) if os.path.exists(path) else np.array([])
            got[axis] = v
            expect(f"{tag} {axis}: two blocks of {n} lines (appended)", v.shape == (2 * n,))
            if v.shape == (2 * n,):
                expect(f"{tag} {axis}: the second block repeats the first",
                       np.array_equal(v[:n], v[n:]))
            if v.shape == (2 * n,) and tag == "compat1":
                check(f"{tag} {axis}: numpy's line sums of a",
                      np.abs(v[:n] - want[axis]).max() / scale, 1e-10)
        if tag == "compat1_n3":
            # Only the I/O process adds, the points it holds: its first z planes of the grid.
            wz = want["z"]
            gz = got["z"][:n3] if got["z"].shape == (2 * n3,) else np.zeros(n3)
            held = next((k for k in range(1, n3) if np.all(gz[k:] == 0.0)), n3)
            expect(f"compat1_n3: the I/O process holds a part of the planes ({held} of {n3})",
                   0 < held < n3)
            check("compat1_n3 z: the sums of the I/O process's planes, zero beyond",
                  np.abs(gz[:held] - wz[:held]).max() / scale, 1e-10)
            part = {"x": a[:, :, :held].sum(axis=(1, 2)), "y": a[:, :, :held].sum(axis=(0, 2))}
            for axis, n in (("x", n1), ("y", n2)):
                v = got[axis]
                check(f"compat1_n3 {axis}: the line sums over the I/O process's planes",
                      np.abs(v[:n] - part[axis]).max() / scale if v.shape == (2 * n,) else np.inf,
                      1e-10)


work = tempfile.mkdtemp(prefix="td_plot.")
try:
    {"files": files_case, "resonance": resonance_case, "layouts": layouts_case,
     "names": names_case, "writers": writers_case}[case](work)
finally:
    if not failures:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print("work left in", work)
if failures:
    sys.exit(f"{len(failures)} failed: " + "; ".join(failures))
print(f"td_plot {case}: all checks passed")

"""dispdraw as a user runs it, on band, ".rap" and ".proj" files written here from their layouts.

  check_dispdraw.py <dispdraw> <case>

Cases:
  plain    the dialogue of a plain band file: the data file (bands in range, alternating
           direction, the path coordinate), gnuplot and gracebat read it, gs renders the page,
           the high-symmetry points of the path's turns and Gamma, dots and vertical lines, and
           every spline of the page against scipy's CubicSpline with the same end conditions.
  rap      one data file per line and representation, bands of a representation joined, the band
           ends shared out by nearest energy, an empty file removed.
  proj     with ".rap" and ".proj": the weight column is the sum over the chosen orbitals only
           (an index listed twice counts once, one beyond the orbitals selects nothing).
  errors   too many representations stop before any file is written; unreadable header; a
           ".rap" file whose k points differ is dropped; ".proj" files of other dimensions are
           not used, truncated ones stop; bad answers stop with status 1.
"""
import atexit
import glob
import math
import os
import shutil
import sys
import tempfile

import numpy as np
from scipy.interpolate import CubicSpline

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from plot_checks import dark_pixels, expect, fail, ps_numbers_before, run  # noqa: E402

PROGRAM, CASE = os.path.abspath(sys.argv[1]), sys.argv[2]

# The path: L -> Gamma (6 steps), Gamma -> X (8 steps), X -> W (2 steps), units 2 pi / a.
L, G, X, W = (np.array(v, float) for v in ([0.5, 0.5, 0.5], [0, 0, 0], [0, 1, 0], [0.5, 1, 0]))


def segment(a, b, steps, include_first):
    start = 0 if include_first else 1
    return [a + (b - a) * i / steps for i in range(start, steps + 1)]


KPTS = segment(L, G, 6, True) + segment(G, X, 8, False) + segment(X, W, 2, False)
NKS = len(KPTS)
CENTRES = [-14.0, -6.0, -2.0, 2.0, 6.0, 16.0]  # bands 1 and 6 lie outside -10 .. 10


def energy(b, k):
    q = np.linalg.norm(k)
    return CENTRES[b] + 1.5 * math.cos(math.pi * q * (b + 1) / 2) + 0.7 * k[0] - 0.3 * k[2] ** 2


def f83(v):
    return float("%8.3f" % v)


def write_bands(name, kpts, nbnd, efunc):
    with open(name, "w") as f:
        f.write(" &plot nbnd=%4d, nks=%6d /\n" % (nbnd, len(kpts)))
        for k in kpts:
            f.write(" " * 10 + "".join("%10.6f" % c for c in k) + "\n")
            es = [efunc(b, k) for b in range(nbnd)]
            for i in range(0, nbnd, 10):
                f.write("".join("%8.3f" % v for v in es[i:i + 10]) + "\n")
    return np.array([[f83(efunc(b, k)) for k in kpts] for b in range(nbnd)])


def write_rap(name, kpts, flags, rap):
    nbnd = rap.shape[0]
    with open(name, "w") as f:
        f.write(" &plot_rap nbnd_rap=%4d, nks_rap=%4d /\n" % (nbnd, len(kpts)))
        for n, k in enumerate(kpts):
            f.write(" " * 10 + "".join("%10.6f" % c for c in k) + "%5s\n" % ("T" if flags[n] else "F"))
            for i in range(0, nbnd, 10):
                f.write("".join("%8d" % v for v in rap[i:i + 10, n]) + "\n")


def write_proj(name, proj):
    natomwfc, nks, nbnd = proj.shape
    with open(name, "w") as f:
        f.write(" projections of a test\n")
        f.write("%8d%8d%8d%8d%8d%8d%8d%8d\n" % (0, 0, 0, 0, 0, 0, 2, 1))
        f.write("%6d" % 2 + "".join("%12.8f" % v for v in (10.2, 0, 0, 0, 0, 0)) + "\n")
        f.write("   30.0000   120.0000    4.0000\n")
        f.write("   1  Si  4.00\n")
        f.write("   1   0.0000   0.0000   0.0000  1\n")
        f.write("   2   0.2500   0.2500   0.2500  1\n")
        f.write("%8d%8d%8d\n" % (natomwfc, nks, nbnd))
        f.write("       F       F\n")
        for w in range(natomwfc):
            f.write("%5d%5d  Si  %s\n" % (w + 1, 1 + w // 4, "3S" if w % 4 == 0 else "3P"))
            for ik in range(nks):
                for ib in range(nbnd):
                    f.write("%8d%8d%20.10f\n" % (ik + 1, ib + 1, proj[w, ik, ib]))


def path_kx(kpts):
    kx = [0.0]
    step_ref = np.linalg.norm(kpts[1] - kpts[0])
    for n in range(1, len(kpts)):
        s = np.linalg.norm(kpts[n] - kpts[n - 1])
        if s > 5 * step_ref:
            kx.append(kx[-1])
        else:
            kx.append(kx[-1] + s)
            if s > 1e-5:
                step_ref = s
    return np.array(kx)


def read_columns(name):
    rows = [line.split() for line in open(name) if line.strip()]
    return np.array([[float(v) for v in r] for r in rows])


KX = path_kx(KPTS)
HIGH = [0, 6, 14, 16]  # L, Gamma, X (the turn), W (the end)


def case_plain(work):
    e = write_bands("bands.out", KPTS, 6, energy)
    rc, out, err = run(PROGRAM, "bands.out\n-10 10\nb.dat\nb.ps\n0\n1 0\n")
    expect(rc == 0, "status %d: %s %s" % (rc, out, err))
    for text in ("Reading    6 bands at     17 k-points", "Range:", "eV  Emin, Emax > ",
                 "output file (xmgr) > ", "output file (ps) > ", "Efermi > ",
                 "deltaE, reference E (for tics) ", "bands in xmgr format written to file b.dat",
                 "bands in PostScript format written to file b.ps"):
        expect(text in out, "missing %r in:\n%s" % (text, out))
    # The window shown is that of all energies.
    line = [x for x in out.split("\n") if "Range:" in x][0]
    shown = line.split("Range:")[1].split("eV")[0]
    expect(shown == "%10.4f%10.4f" % (e.min(), e.max()), "range shown: %r" % shown)
    # The high-symmetry points: the path's ends, Gamma and the turn at X.
    hs = [x for x in out.split("\n") if "high-symmetry point: " in x]
    want = ["high-symmetry point: %7.4f%7.4f%7.4f   x coordinate   0.0000" % tuple(KPTS[0])]
    want += ["high-symmetry point: %7.4f%7.4f%7.4f   x coordinate%9.4f" % (*KPTS[n], KX[n])
             for n in HIGH[1:]]
    expect([x.split("high-symmetry point: ")[1] for x in hs] ==
           [w.split("high-symmetry point: ")[1] for w in want],
           "high-symmetry lines:\n%s\nwanted:\n%s" % ("\n".join(hs), "\n".join(want)))

    # The data file: bands 2 .. 5 (in range), even bands from the last point back.
    d = read_columns("b.dat")
    expect(d.shape == (4 * NKS, 2), "b.dat shape %s" % (d.shape,))
    for i, b in enumerate(range(1, 5)):
        order = range(NKS - 1, -1, -1) if (b + 1) % 2 == 0 else range(NKS)
        block = d[i * NKS:(i + 1) * NKS]
        expect(np.allclose(block[:, 0], KX[list(order)], atol=1.5e-4), "kx of band %d" % (b + 1))
        expect(np.allclose(block[:, 1], e[b, list(order)], atol=1e-9), "e of band %d" % (b + 1))

    r = run("gnuplot", "", ["-e", "set term dumb; plot 'b.dat' w l"])
    expect(r[0] == 0 and "rror" not in r[2] and "arning" not in r[2], "gnuplot: " + r[2])
    r = run("gracebat", "", ["-hardcopy", "-hdevice", "PostScript", "-printfile", "g.ps", "b.dat"])
    expect(r[0] == 0 and os.path.getsize("g.ps") > 0, "gracebat: %s %s" % r[1:])
    expect(dark_pixels("b.ps", work) > 1000, "the band page is blank")

    lines = open("b.ps").read().split("\n")
    expect(lines[0] == "%! PS-Adobe-1.0" and lines[1] == " /localdict 100 dict def", "header")
    expect("  56.906   56.906  translate" in lines, "origin line")
    expect(" showpage" in lines and "%%Page" in lines, "trailer")
    # Vertical lines at the high-symmetry points, one dot per band in range and k point.
    riga = ps_numbers_before(lines, " riga")
    expect([round(v[0], 2) for v in riga] == [round(KX[n] * 426.795 / KX[-1], 2) for n in HIGH],
           "vertical lines %s" % riga)
    dots = ps_numbers_before(lines, " dot")
    expect(len(dots) == 4 * NKS, "%d dots" % len(dots))
    ymap = lambda v: (v + 10.0) * 284.53 / 20.0  # noqa: E731
    expect(all(abs(dots[n * 4 + i][1] - ymap(e[i + 1, n])) < 1.5e-3 for n in range(NKS)
               for i in range(4)), "dot heights")
    # Ticks every 1 eV from -10 to 10, labelled relative to the reference 0.
    ticks = ps_numbers_before(lines, " moveto -5 0 rlineto stroke")
    expect(len(ticks) == 21 and abs(ticks[0][1]) < 1e-9 and abs(ticks[-1][1] - 284.53) < 1e-9,
           "ticks %s" % ticks)
    expect(any("[2 4] 0 setdash newpath    0.000  142.265  moveto" in x for x in lines),
           "Fermi line at 0 eV")

    # The splines: per band in range, per line of more than 3 points, the points from the last.
    curves, buf = [], []
    for x in lines:
        if x.endswith(" banda"):
            m = int(x.split()[0])
            expect(len(buf) == 2 * (m + 1), "banda with %d numbers for %d" % (len(buf), m))
            curves.append(np.array(buf).reshape(-1, 2)[::-1])
            buf = []
        elif x.strip() and all(c in "0123456789.- " for c in x):
            buf += [float(v) for v in x.split()]
        else:
            buf = []
    lines_of_path = [(0, 6), (6, 14)]  # X -> W has 3 points: no curve
    expect(len(curves) == 4 * len(lines_of_path), "%d curves" % len(curves))
    worst = 0.0
    c = 0
    for b in range(1, 5):
        for first, last in lines_of_path:
            x, y = KX[first:last + 1], e[b, first:last + 1]
            spl = CubicSpline(x, y, bc_type=((1, (y[1] - y[0]) / (x[1] - x[0])), (1, 0.0)))
            m = 2 * len(x) - 1
            xf = np.linspace(x[0], x[-1], m)
            want = np.column_stack((xf * 426.795 / KX[-1], ymap(spl(xf))))
            worst = max(worst, np.abs(curves[c] - want).max())
            c += 1
    expect(worst < 1.5e-3, "spline points differ from scipy by %g" % worst)


# Representations: 4 bands; line 1 (L-Gamma) interior reps (1, 2, 1, 3); line 2 (Gamma-X)
# reps (1, 1, 2, 2) except one point where band 3 is rep 1 (rep 2 then lacks a band there: its
# file is removed); line 3 (X-W) interior reps all 0 (the plain per-line file).
def rap_table(bad_point=None):
    rap = np.zeros((4, NKS), int)
    for n in range(1, 6):
        rap[:, n] = (1, 2, 1, 3)
    for n in range(7, 14):
        rap[:, n] = (1, 1, 2, 2)
    rap[2, 10] = 1
    rap[3, 10] = 1
    if bad_point is not None:
        rap[0, bad_point] = 13
    return rap


def rap_energy(b, k):
    return (-5.0, -1.0, 1.5, 4.0)[b] + 0.8 * math.cos(math.pi * np.linalg.norm(k) * (b + 1) / 3)


def expected_rap_files(e, rap, emin, emax, sumproj=None):
    """The files of each line and representation, from the rules of the layout."""
    lines = [(0, 6), (6, 14), (14, 16)]
    files = {}
    for l, (nf, nl) in enumerate(lines, start=1):
        nrap = max([0] + [int(rap[ib, n]) for n in range(nf + 1, nl) for ib in range(4)])
        if nrap == 0:
            rows = []
            for ib in range(4):
                if not any(emin <= v <= emax for v in e[ib]):
                    continue
                ns = list(range(nf, nl + 1))
                if (ib + 1) % 2 == 0:
                    ns.reverse()
                rows += [[KX[n], e[ib, n]] + ([sumproj[ib, n]] if sumproj is not None else [])
                         for n in ns]
            files["%d" % l] = rows
            continue
        todo = {1: [True] * 4, 2: [True] * 4}
        for irap in range(1, nrap + 1):
            e_rap, p_rap = {}, {}
            for n in range(nf + 1, nl):
                sel = [ib for ib in range(4) if rap[ib, n] == irap]
                e_rap[n] = [e[ib, n] for ib in sel]
                p_rap[n] = [sumproj[ib, n] for ib in sel] if sumproj is not None else []
            for nend, ninner, col in ((nf, nf + 1, 1), (nl, nl - 1, 2)):
                e_rap[nend], p_rap[nend] = [], []
                for ej in e_rap[ninner]:
                    cand = [ib for ib in range(4) if todo[col][ib]]
                    ib = min(cand, key=lambda i: (abs(e[i, nend] - ej), i))
                    e_rap[nend].append(e[ib, nend])
                    p_rap[nend].append(sumproj[ib, nend] if sumproj is not None else 0)
                    todo[col][ib] = False
            m = min(len(e_rap[n]) for n in range(nf + 1, nl))
            name = "%d.%d" % (l, irap)
            if m == 0:
                files[name] = None
                continue
            rows = []
            for j in range(m):
                if not any(emin <= e_rap[n][j] <= emax for n in range(nf, nl + 1)):
                    continue
                ns = list(range(nf, nl + 1))
                if (j + 1) % 2 == 0:
                    ns.reverse()
                rows += [[KX[n], e_rap[n][j]] + ([p_rap[n][j]] if sumproj is not None else [])
                         for n in ns]
            files[name] = rows
    return files


def check_rap_files(files, base):
    for name, rows in files.items():
        path = base + "." + name
        if rows is None:
            expect(not os.path.exists(path), path + " should have been removed")
            continue
        expect(os.path.exists(path), path + " missing")
        if not rows:  # m > 0 but every band of the representation outside the window
            expect(open(path).read() == "", path + " should be empty")
            continue
        got, want = read_columns(path), np.array(rows)
        expect(got.shape == want.shape, "%s: shape %s, wanted %s" % (path, got.shape, want.shape))
        expect(np.allclose(got, want, atol=1.5e-4), "%s:\n%s\nwanted\n%s" % (path, got, want))
    written = sorted(os.path.basename(p) for p in glob.glob(base + ".*"))
    wanted = sorted(base + "." + n for n, r in files.items() if r is not None)
    expect(written == wanted, "files %s, wanted %s" % (written, wanted))
    expect(not os.path.exists(base), "the plain file must not be written with representations")


def case_rap(work):
    e = write_bands("si.bands", KPTS, 4, rap_energy)
    rap = rap_table()
    write_rap("si.bands.rap", KPTS, [False] * NKS, rap)
    rc, out, err = run(PROGRAM, "-4.5 3.0\nbands.dat\nr.ps\n0.5\n1 0.5\n", ["si.bands"])
    expect(rc == 0, "status %d: %s %s" % (rc, out, err))
    expect("bands in xmgr format written to file bands.dat" in out, out)
    check_rap_files(expected_rap_files(e, rap, -4.5, 3.0), "bands.dat")
    expect(dark_pixels("r.ps", work) > 1000, "the page is blank")
    # All-false flags from the file: the geometric high-symmetry points alone.
    expect(out.count("high-symmetry point: ") == len(HIGH), out)


def case_proj(work):
    e = write_bands("si.bands", KPTS, 4, rap_energy)
    rap = rap_table()
    write_rap("si.bands.rap", KPTS, [False] * NKS, rap)
    rng = np.random.default_rng(7)
    natomwfc = 8
    proj = rng.uniform(0.0, 0.25, (natomwfc, NKS, 4)).round(10)
    write_proj("si.bands.proj", proj)
    rc, out, err = run(PROGRAM, "2 5 5 3 40\n-10 10\nbands.dat\n\n", ["si.bands"])
    expect(rc == 0, "status %d: %s %s" % (rc, out, err))
    expect("List of atomic wavefunctions: " in out and "stopping ..." in out, out)
    sumproj = (proj[1] + proj[4] + proj[2]).T  # orbitals 2, 5, 3; 40 selects nothing
    files = expected_rap_files(e, rap, -10, 10, sumproj)
    check_rap_files(files, "bands.dat")
    # The weights must differ from those of all orbitals, or the check proves nothing.
    expect(not np.allclose(sumproj, proj.sum(axis=0).T), "fixture")


def case_errors(work):
    write_bands("si.bands", KPTS, 4, rap_energy)
    # More than 12 representations on line 2: nothing written at all.
    write_rap("si.bands.rap", KPTS, [False] * NKS, rap_table(bad_point=9))
    rc, out, err = run(PROGRAM, "-10 10\nbands.dat\nr.ps\n0\n1 0\n", ["si.bands"])
    expect(rc == 1 and "Too many representations" in out, "status %d: %s" % (rc, out))
    expect(glob.glob("bands.dat*") == [], "files written: %s" % glob.glob("bands.dat*"))
    # A k point of the ".rap" file that differs: representations dropped, one plain file.
    kr = [k.copy() for k in KPTS]
    kr[8] = kr[8] + np.array([0.0, 0.001, 0.0])
    write_rap("si.bands.rap", kr, [False] * NKS, rap_table())
    rc, out, err = run(PROGRAM, "-10 10\nplain.dat\n\n", ["si.bands"])
    expect(rc == 0 and "Incompatible k points in rap file" in out, "%d %s %s" % (rc, out, err))
    expect(os.path.exists("plain.dat") and glob.glob("plain.dat.*") == [], "plain file")
    # A header of other dimensions: not used, said so.
    with open("si.bands.rap", "w") as f:
        f.write(" &plot_rap nbnd_rap=   3, nks_rap=  17 /\n")
    rc, out, err = run(PROGRAM, "-10 10\nplain2.dat\n\n", ["si.bands"])
    expect(rc == 0 and "file with representations not compatible with bands" in out, out)
    os.remove("si.bands.rap")
    # Failures end with status 1 and a STOP message.
    table = [
        ("header", " &plot nbnd=   0, nks=    17 /\n", "", "STOP Error reading file header", ""),
        ("short", " &plot nbnd=   4, nks=    18 /\n", "", "", "Error reading k-point #   18"),
        ("window", None, "-10 x\n", "STOP Error reading the energy window", ""),
        ("emin=emax", None, "5 5\n", "STOP Emin must be below Emax", ""),
        ("efermi", None, "-10 10\n\nf.ps\nabc\n", "STOP Error reading the Fermi energy", ""),
        ("deltaE", None, "-10 10\n\nf.ps\n0\n0 0\n", "STOP deltaE must not be zero", ""),
    ]
    body = open("si.bands").read().split("\n", 1)[1]
    for name, header, answers, stop, said in table:
        if header is not None:
            with open("bad.bands", "w") as f:
                f.write(header + body)
            fname = "bad.bands"
        else:
            fname = "si.bands"
        rc, out, err = run(PROGRAM, answers, [fname])
        expect(rc == 1, "%s: status %d\n%s\n%s" % (name, rc, out, err))
        expect(stop in err and said in out, "%s: out %r err %r" % (name, out, err))
    # A reversed energy window holds no band: the run goes on.
    rc, out, err = run(PROGRAM, "5 -5\nrev.dat\n\n", ["si.bands"])
    expect(rc == 0, "reversed window: status %d %s" % (rc, err))
    # A negative deltaE: a figure without ticks.
    rc, out, err = run(PROGRAM, "-10 10\n\nneg.ps\n0\n-2 0\n", ["si.bands"])
    expect(rc == 0 and os.path.exists("neg.ps") and
           "moveto -5 0 rlineto stroke" not in open("neg.ps").read(), "negative deltaE: %d %s" % (rc, err))
    # Projection files: other dimensions are not used; a truncated one or a bad orbital list
    # stops.
    rng = np.random.default_rng(3)
    write_proj("si.bands.proj", rng.uniform(0, 0.2, (3, NKS - 1, 4)))
    rc, out, err = run(PROGRAM, "-10 10\n\n\n", ["si.bands"])
    expect(rc == 0 and "file with projections not compatible with bands" in out and
           "List of atomic wavefunctions" not in out, "%d %s %s" % (rc, out, err))
    write_proj("si.bands.proj", rng.uniform(0, 0.2, (3, NKS, 4)))
    rc, out, err = run(PROGRAM, "1 x\n-10 10\n\n\n", ["si.bands"])
    expect(rc == 1 and "STOP Error reading the list of atomic wavefunctions: x" in err, err)
    text = open("si.bands.proj").read()
    with open("si.bands.proj", "w") as f:
        f.write(text[:len(text) * 2 // 3])
    rc, out, err = run(PROGRAM, "1 2\n-10 10\n\n\n", ["si.bands"])
    # The message on standard output (after the prompt it answers), nothing on standard error.
    expect(rc == 1 and out.endswith("Error reading projections\n") and err == "",
           "%d %s %s" % (rc, out, err))
    os.remove("si.bands.proj")
    # End of input at the figure question: the data file written, a quiet end.
    rc, out, err = run(PROGRAM, "-10 10\nlast.dat\n", ["si.bands"])
    expect(rc == 0 and os.path.exists("last.dat") and err == "", "%d %s %s" % (rc, out, err))
    # The band file name asked for when not given.
    rc, out, err = run(PROGRAM, "nosuch\nsi.bands\n-10 10\n\n\n")
    expect(rc == 0 and "nosuch: file not found" in out and "skipping ..." in out, out)


work = tempfile.mkdtemp(prefix="dispdraw_%s_" % CASE)
if not os.environ.get("SORVANE_KEEP_WORK"):
    atexit.register(shutil.rmtree, work, True)
os.chdir(work)
{"plain": case_plain, "rap": case_rap, "proj": case_proj, "errors": case_errors}[CASE](work)
print("ok:", CASE)

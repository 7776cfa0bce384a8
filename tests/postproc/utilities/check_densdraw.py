"""densdraw as a user runs it, on plot_2d files written here from their layout.

  check_densdraw.py <densdraw> <case>

Cases:
  page      exp(-r^2) on a square plane: the bounding box holds all that gs paints (the legend
            and the title too, also for a long title and a legend of 19 bands and asterisks) and
            no more than a few points besides, every contour segment on its level,
            the grey fills and legend, the atoms near the plane and their periodic images, gs
            renders the page; a file name holding PostScript delimiters is escaped in the title.
  dialogue  the table of answers: 20 levels, bounds outside the data (asked again; end of input
            there stops), the logarithmic question (y, n, empty; not asked for data <= 0), one
            level, no level, an unlikely atom count.
"""
import atexit
import math
import os
import re
import shutil
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from plot_checks import dark_pixels, expect, grey_page, run  # noqa: E402

PROGRAM, CASE = os.path.abspath(sys.argv[1]), sys.argv[2]
ALAT = 10.2
N = 80  # grid intervals per side
SIDE = 4.0  # the plane spans [-2, 2] x [-2, 2] around the origin (lattice-parameter units)
CM = 28.453


def e124(v):
    """A value as Fortran's e12.4 writes it."""
    if v == 0:
        return "  0.0000E+00"
    e = math.floor(math.log10(abs(v))) + 1
    m = round(v / 10 ** e, 4)
    if abs(m) >= 1:
        m, e = m / 10, e + 1
    return "%12s" % ("%.4fE%s%02d" % (m, "+" if e >= 0 else "-", abs(e)))


def gauss(x, y):
    return np.exp(-((x - SIDE / 2) ** 2 + (y - SIDE / 2) ** 2))


def write_plot(name, values=None, nat=None, side_y=SIDE):
    xs, ys = np.linspace(0, SIDE, N + 1), np.linspace(0, side_y, N + 1)
    f = gauss(xs[:, None], ys[None, :]) if values is None else values
    lines = ["%4d%4d" % (N, N)]
    for coords in (xs, ys):
        lines += ["".join("%8.4f" % v for v in coords[i:i + 8]) for i in range(0, len(coords), 8)]
    flat = f.flatten(order="F")  # first index fastest
    lines += ["".join(e124(v) for v in flat[i:i + 6]) for i in range(0, len(flat), 6)]
    lines += ["%8.4f%8.4f%8.4f" % v for v in ((-2, -2, 0), (SIDE, 0, 0), (0, SIDE, 0))]
    atoms = [(0.0, 0.0, 0.0, 1), (0.0, 1.0, 0.9 / ALAT, 2)]
    lines.append("%4d" % (len(atoms) if nat is None else nat))
    lines += ["%8.4f%8.4f%8.4f%3d" % a for a in atoms]
    lines.append("%10.6f" % ALAT)
    lines += ["%12.6f%12.6f%12.6f" % v for v in ((1.5, 0, 0), (0, 5, 0), (0, 0, 5))]
    with open(name, "w") as fh:
        fh.write("\n".join(lines) + "\n")


def case_page(work):
    write_plot("gauss.2d")
    rc, out, err = run(PROGRAM, "gauss.ps\nn\n0.1 0.9 5\n", ["gauss.2d"])
    expect(rc == 0, "status %d\n%s\n%s" % (rc, out, err))
    for text in ("r0   :  -2.0000 -2.0000  0.0000", "tau1 :   4.0000  0.0000  0.0000",
                 "read   2 atomic positions", "output file > ", "Read  81 * 81  grid",
                 "Logarithmic scale (y/n)? > ", "Bounds:     0.00033",
                 "min, max, # of levels > "):
        expect(text in out, "missing %r in:\n%s" % (text, out))
    page = open("gauss.ps").read().split("\n")
    # The declared box is the plot area alone (4 cm, 3 cm, 15/sqrt(2) cm a side): the legend to
    # its right and the title above lie outside it, whatever the title's length.
    def declared_box(ps):
        bbox = [x for x in open(ps).read().split("\n") if x.startswith("%%BoundingBox:")]
        expect(bbox == ["%%BoundingBox: 113.8  85.4 415.6 387.1"], "%s: bounding box lines %s" % (ps, bbox))
    declared_box("gauss.ps")
    long_name = "W" * 40 + ".2d"
    shutil.copy("gauss.2d", long_name)
    rc, out, err = run(PROGRAM, "long.ps\nn\n-12.5 10 19\n", [long_name])
    expect(rc == 0, "long title: status %d %s" % (rc, err))
    declared_box("long.ps")
    expect("/title {(gauss.2d)} def" in page, "title")
    levels = [0.1, 0.3, 0.5, 0.7, 0.9]
    # The greys of the bands and the legend.
    for i in range(6):
        expect("/s%d {%4.2f setgray newpath moveto lineto lineto lineto fill} def" %
               (i, 1 - 0.7 * i / 5) in page, "grey of band %d" % i)
    legend = [x for x in page if x.endswith(") show")]
    want = ["(z<0.10000) show"] + ["(%7.5f<z<%7.5f) show" % (levels[i], levels[i + 1])
                                   for i in range(4)] + ["(z>0.90000) show"]
    expect(legend == want, "legend %s" % legend)

    # Every contour segment lies on one level (hatching segments excluded).
    xdim = 15 / math.sqrt(2)
    start = page.index("% End of Color Code")
    end = page.index("1 setlinewidth 0 setgray newpath")
    seg = [x for x in page[start:end] if x.endswith(" p")]
    expect(len(seg) > 200, "%d segments" % len(seg))
    found = set()
    for x in seg:
        v = [float(t) for t in re.findall(r"-?\d+\.\d", x)]
        ks = []
        for px, py in ((v[0], v[1]), (v[2], v[3])):
            f = gauss(px / CM / xdim * SIDE, py / CM / xdim * SIDE)
            k = min(range(5), key=lambda i: abs(f - levels[i]))
            expect(abs(f - levels[k]) < 0.01 * levels[k], "%s: f = %g" % (x, f))
            ks.append(k)
        expect(ks[0] == ks[1], "segment across levels: " + x)
        found.add(ks[0])
    expect(found == set(range(5)), "levels drawn %s" % found)
    # Cells are filled with their bands: the darkest grey reaches the centre, white the corners.
    fills = [x for x in page[start:end] if re.search(r" [st]\d $", x)]
    expect(any(x.endswith(" s5 ") or x.endswith(" t5 ") for x in fills), "no top band")
    # A fill of band b paints only where the values are at least z(b): every corner of it.
    for x in fills:
        band = int(x[-2])
        v = [float(t) for t in re.findall(r"-?\d+\.\d", x[:-4])]
        for px, py in zip(v[0::2], v[1::2]):
            f = gauss(px / CM / xdim * SIDE, py / CM / xdim * SIDE)
            expect(band == 0 or f > levels[band - 1] * 0.99, "%s: f = %g" % (x, f))
    expect(any(x.endswith(" s0 ") for x in fills), "no bottom band")

    # Atoms: the one in the plane and its images along a1 (black), the one 0.9 bohr off (0.90).
    discs = [x for x in page if "0 360 arc gsave" in x]
    got = sorted((float(x[0:6]), float(x[6:12]), float(x[12:18]), x.split("gsave ")[1][:4])
                 for x in discs)
    scale = xdim * CM / SIDE
    want = sorted(("%6.1f" % ((2 + dx) * scale), "%6.1f" % ((2 + y) * scale),
                   "%6.1f" % (scale / ALAT), g) for dx in (-1.5, 0, 1.5)
                  for y, g in ((0.0, "0.00"), (1.0, "0.90")))
    want = [(float(a), float(b), float(c), g) for a, b, c, g in want]
    expect(got == want, "discs\n%s\nwanted\n%s" % (got, want))
    expect(page[-5:] == ["grestore", "grestore", "%%Trailer", "showpage", ""], "page end")
    expect(dark_pixels("gauss.ps", work) > 2000, "the page is blank")
    # The rendered greys, halfway between levels below the centre (away from atoms and lines):
    # band k is painted 1 - 0.7 k / 5.
    width, height, pixels = grey_page("gauss.ps", work, 72)
    for r, band in ((0.15, 5), (0.46, 4), (0.72, 3), (0.965, 2), (1.3, 1), (1.8, 0)):
        expect(abs(band - sum(math.exp(-r * r) > z for z in levels)) == 0, "fixture")
        px = 4 * CM + 0.5 * xdim * CM
        py = 3 * CM + (2 - r) / SIDE * xdim * CM
        grey = pixels[(height - 1 - int(py)) * width + int(px)]
        want = 255 * (1 - 0.7 * band / 5)
        expect(abs(grey - want) < 8, "grey at r = %g: %d, wanted %d" % (r, grey, want))

    # A name holding PostScript delimiters goes into the title escaped.
    shutil.copy("gauss.2d", r"a) show (b\c")
    rc, out, err = run(PROGRAM, "esc.ps\nn\n0.1 0.9 3\n", [r"a) show (b\c"])
    expect(rc == 0, "status %d %s" % (rc, err))
    title = [x for x in open("esc.ps").read().split("\n") if x.startswith("/title")]
    expect(title == ["/title {(" + r"a\) show \(b\\c" + ")} def"], "title %s" % title)
    expect(dark_pixels("esc.ps", work) > 2000, "the escaped page does not render")


def levels_of(page):
    """The levels of the legend texts."""
    vals = []
    for x in page.split("\n"):
        m = re.match(r"^\((?:z<|z>)?([0-9.*]+)(?:<z<([0-9.*]+))?\) show$", x)
        if m:
            vals += [m.group(1)] + ([m.group(2)] if m.group(2) else [])
    out = []
    for v in vals:
        if v not in out:
            out.append(v)
    return out


def case_dialogue(work):
    write_plot("gauss.2d")
    table = [
        # name, answers, status, in stdout, in stderr, legend levels
        ("20 levels", "o.ps\nn\n0.1 0.9 20\n", 1, "", "STOP   nc too big or wrong", None),
        ("linear", "o.ps\nn\n0.1 1.0 3\n", 0, "", "", ["0.10000", "0.55000", "1.00000"]),
        ("N", "o.ps\nNo\n0.1 1.0 3\n", 0, "", "", ["0.10000", "0.55000", "1.00000"]),
        ("log", "o.ps\ny\n0.1 1.0 3\n", 0, "", "", ["0.10000", "0.31623", "1.00000"]),
        ("log empty", "o.ps\n\n0.1 1.0 3\n", 0, "", "", ["0.10000", "0.31623", "1.00000"]),
        ("out of bounds", "o.ps\nn\n2 3 4\n0.2 0.8 4\n", 0, "Out of Bounds! try again", "",
         ["0.20000", "0.40000", "0.60000", "0.80000"]),
        ("max below min", "o.ps\nn\n0.8 0.2 4\n0.2 0.8 2\n", 0, "Out of Bounds! try again", "",
         ["0.20000", "0.80000"]),
        ("end of input", "o.ps\nn\n5 6 3\n", 1, "Out of Bounds! try again", "STOP End of input",
         None),
        ("log minimum", "o.ps\ny\n-1 0.5 3\n0.01 0.5 2\n", 0,
         "The minimum must be positive on a logarithmic scale! try again", "",
         ["0.01000", "0.50000"]),
        ("one level", "o.ps\nn\n0.5 0.9 1\n", 0, "", "", ["0.50000"]),
        ("no level", "o.ps\nn\n0.5 0.9 0\n", 0, "Too few levels! assuming 1 level", "",
         ["0.50000"]),
        ("bad number", "o.ps\nn\n0.5 x 2\n", 1, "", "STOP Error reading", None),
    ]
    for name, answers, status, said, stop, levels in table:
        if os.path.exists("o.ps"):
            os.remove("o.ps")
        rc, out, err = run(PROGRAM, answers, ["gauss.2d"], timeout=20)
        expect(rc == status, "%s: status %d\n%s\n%s" % (name, rc, out, err))
        expect(said in out and stop in err, "%s: out %r err %r" % (name, out, err))
        if name == "out of bounds":
            expect(out.count("Bounds: ") == 2, name + ": asked once again")
        if levels is not None:
            page = open("o.ps").read()
            expect("NaN" not in page and "*" not in page.split("%%EndPreamble")[1],
                   name + ": bad numbers on the page")
            expect(levels_of(page) == levels, "%s: levels %s" % (name, levels_of(page)))
            expect(page.endswith("showpage\n"), name + ": page end")
        if name == "20 levels":
            expect(os.path.getsize("o.ps") == 0, "20 levels: the page must stay empty")

    # Data with a value of 0: no logarithmic question, linear levels.
    xs = np.linspace(0, SIDE, N + 1)
    vals = gauss(xs[:, None], xs[None, :])
    vals[0, 0] = 0.0
    write_plot("zero.2d", values=vals)
    rc, out, err = run(PROGRAM, "z.ps\n0.1 1.0 3\n", ["zero.2d"])
    expect(rc == 0 and "Logarithmic" not in out, "zero data: %d %s %s" % (rc, out, err))
    expect(levels_of(open("z.ps").read()) == ["0.10000", "0.55000", "1.00000"], "zero data")
    # An unlikely atom count stops with status 1.
    write_plot("bad.2d", nat=-1)
    rc, out, err = run(PROGRAM, "b.ps\n", ["bad.2d"])
    expect(rc == 1 and "Error: unlikely number of atoms   -1" in out, "%d %s" % (rc, out))
    # A plane five times wider than high makes a page too small to draw.
    write_plot("narrow.2d", side_y=SIDE / 5)
    rc, out, err = run(PROGRAM, "n.ps\nn\n0.1 0.9 3\n", ["narrow.2d"])
    expect(rc == 1 and "STOP  really too small!" in err, "%d %s" % (rc, err))
    # A truncated file is an error, not a page.
    text = open("gauss.2d").read()
    with open("short.2d", "w") as fh:
        fh.write(text[:len(text) // 2])
    rc, out, err = run(PROGRAM, "s.ps\n", ["short.2d"])
    expect(rc == 1 and "STOP Error reading plot file short.2d" in err, "%d %s" % (rc, err))


work = tempfile.mkdtemp(prefix="densdraw_%s_" % CASE)
if not os.environ.get("SORVANE_KEEP_WORK"):
    atexit.register(shutil.rmtree, work, True)
os.chdir(work)
{"page": case_page, "dialogue": case_dialogue}[CASE](work)
print("ok:", CASE)

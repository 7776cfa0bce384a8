"""Helpers of the plotting-tool checks: running a program on a dialogue, and rendering a page."""
import os
import subprocess
import sys


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def expect(cond, msg):
    if not cond:
        fail(msg)


def run(program, answers, args=(), timeout=60):
    """Runs the program in the working directory with the answers on standard input."""
    p = subprocess.run([program, *args], input=answers, capture_output=True, text=True,
                       timeout=timeout)
    return p.returncode, p.stdout, p.stderr


def dark_pixels(ps, work):
    """Renders the PostScript page with ghostscript (png, as a user would, and a grey map) and
    returns the number of pixels that are not white."""
    png = os.path.join(work, "page.png")
    r = subprocess.run(["gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", "-o", png,
                        ps], capture_output=True, text=True)
    expect(r.returncode == 0, "gs png16m failed on %s: %s" % (ps, r.stdout + r.stderr))
    expect(os.path.getsize(png) > 0, "gs wrote an empty png")
    width, height, pixels = grey_page(ps, work, 36)
    return sum(1 for b in pixels if b < 200)


def grey_page(ps, work, dpi):
    """The page rendered in grey: width, height and the rows of pixels from the top."""
    pgm = os.path.join(work, "page.pgm")
    r = subprocess.run(["gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-q", "-r%d" % dpi,
                        "-sDEVICE=pgmraw", "-o", pgm, ps], capture_output=True, text=True)
    expect(r.returncode == 0, "gs pgmraw failed: " + r.stdout + r.stderr)
    data = open(pgm, "rb").read()
    # P5 header: magic, width, height, maxval, each followed by white space.
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":  # a comment runs to the end of its line
            pos = data.index(b"\n", pos)
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    return int(fields[1]), int(fields[2]), data[pos + 1:]


def ps_numbers_before(lines, suffix):
    """The numbers of every page line ending in the given command."""
    out = []
    for line in lines:
        if line.rstrip().endswith(suffix):
            out.append([float(v) for v in line.rstrip()[:-len(suffix)].split()])
    return out


def ink_box(ps):
    """The box of everything the page paints, as ghostscript's bbox device measures it."""
    r = subprocess.run(["gs", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-q", "-sDEVICE=bbox", ps],
                       capture_output=True, text=True)
    expect(r.returncode == 0, "gs bbox failed on %s: %s" % (ps, r.stdout + r.stderr))
    for line in r.stderr.split("\n"):
        if line.startswith("%%HiResBoundingBox:"):
            return [float(v) for v in line.split()[1:]]
    fail("gs bbox printed no box for %s: %s" % (ps, r.stderr))

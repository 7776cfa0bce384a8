#!/usr/bin/env python3
"""Whole-program tests of harmfree (run without a launcher: it starts no MPI), each case in a
fresh directory, on density-of-states files written here:
  einstein: a narrow Gaussian peak at omega0 = 300 cm^-1 holding 3N = 6 modes, answered with
    printf 'dos.txt\\n\\n300\\n-1\\n': "harmfree.out" holds F(300 K) =
    3N [h omega0 / 2 + kT ln(1 - exp(-h omega0 / kT))] to 1e-4 relative; further temperatures
    likewise, and F(0) equals the zero-point energy 3N h omega0 / 2 and the one printed.
  silicon: a silicon-like density of states (a diamond spring model with first- and
    second-neighbour springs on a 24^3 grid, highest frequency 520 cm^-1) in the layout of
    phondisp's file ("(ES12.4,ES12.4)", starting at 0 cm^-1): every
    F(T) of "harmfree.out" equals this test's own sum of the harmonic free energy over the same
    file to 1e-6 relative; an old "harmfree.out" is replaced; a named output file is used.
  prompts: the prompts end without a line end and reach the reader before any answer is given.
  edges: one point (de = 0: ZPE = F = 0); a NaN temperature gives F = ZPE; more than 10000
    lines ("File read only up to line #").
  errors: a missing file, a frequency below -1 cm^-1 and a non-uniform grid (frequencies in
    [-1, 0) count as 0 there: -0.5, 0.5, 1.5 is not uniform) stop with a message
    and status 1; an unreadable value stops at once without a message (status 1); the records
    are read list-directed (a line with one number takes the next line's first); an unreadable
    temperature ends the loop (status 0, the answered temperatures kept).
Constants of physics: CODATA 2006.
Usage: check_harmfree.py CASE HARMFREE
"""
import math
import os
import select
import shutil
import subprocess
import sys
import tempfile

import numpy as np

failures = []

# The program's own short constants: cm^-1 per Ry of the zero-point energy (8065.5 cm^-1 per eV
# times 13.6058 eV per Ry), the second radiation constant hc/k_B (cm K) and k_B (Ry per K).
RY_CM1 = 8065.5 * 13.6058
C2 = 1.4388403602807343
K_RY = 6.3333284334622e-06


def fail(msg):
    failures.append(msg)
    print("FAIL:", msg)


def run(prog, text):
    p = subprocess.run([prog], input=text, capture_output=True, text=True, timeout=120)
    return p.returncode, p.stdout + p.stderr


def read_out(name):
    return [tuple(float(v) for v in l.split()) for l in open(name) if l.strip()]


def write_dos(name, e, g, fmt="%12.4E%12.4E\n"):
    with open(name, "w") as f:
        for a, b in zip(e, g):
            f.write(fmt % (a, b))


def free_energy_sum(e, g, t):
    """The harmonic free energy (Ry) summed over a uniform grid; e in [-1, 0) counts as 0."""
    de = e[-1] - e[-2] if len(e) > 1 else 0.0
    ep = np.maximum(e, 0.0)
    f = de * np.sum(g * ep) / 2 / RY_CM1
    if t > 0:
        m = ep > 0
        x = C2 * ep[m] / t
        f += de * np.sum(g[m] * K_RY * t * np.log(-np.expm1(-x)))
    return f


def einstein(omega0, n3, t):
    hw = omega0 / RY_CM1
    if t == 0:
        return n3 * hw / 2
    kt = K_RY * t
    return n3 * (hw / 2 + kt * math.log(1 - math.exp(-C2 * omega0 / t)))


def silicon_like_dos():
    """Frequencies of a diamond spring model on a 24^3 grid, binned at 1 cm^-1 from 0."""
    a = 1.0
    nn = np.array([[1, 1, 1], [1, -1, -1], [-1, 1, -1], [-1, -1, 1]]) * a / 4
    nnn = np.array([[s1, s2, 0] for s1 in (1, -1) for s2 in (1, -1)]
                   + [[s1, 0, s2] for s1 in (1, -1) for s2 in (1, -1)]
                   + [[0, s1, s2] for s1 in (1, -1) for s2 in (1, -1)]) * a / 2
    k1, k2 = 1.0, 0.12
    b = np.array([[-1, -1, 1], [1, 1, 1], [-1, 1, -1]]) * 2 * np.pi / a  # fcc reciprocal
    n = 24
    m = np.arange(n) / n
    grid = np.stack(np.meshgrid(m, m, m, indexing="ij"), -1).reshape(-1, 3)
    qs = grid @ b
    dyn = np.zeros((len(qs), 6, 6), complex)
    for d in nn:
        u = d / np.linalg.norm(d)
        p = k1 * np.outer(u, u)
        ph = np.exp(1j * qs @ d)[:, None, None]
        dyn[:, 0:3, 0:3] += p
        dyn[:, 3:6, 3:6] += p
        dyn[:, 0:3, 3:6] -= p * ph
        dyn[:, 3:6, 0:3] -= p * np.conj(ph)
    for d in nnn:
        u = d / np.linalg.norm(d)
        p = k2 * np.outer(u, u)
        c = (1 - np.exp(1j * qs @ d))[:, None, None]
        dyn[:, 0:3, 0:3] += p * c
        dyn[:, 3:6, 3:6] += p * c
    w2 = np.linalg.eigvalsh(dyn).ravel()
    w = np.sqrt(np.maximum(w2, 0.0))
    w *= 520.0 / w.max()
    emin, de = 0.0, 1.0
    nbin = int((w.max() - emin) / de) + 3
    e = emin + de * np.arange(nbin)
    counts = np.bincount(np.floor((w - emin) / de + 0.5).astype(int), minlength=nbin)[:nbin]
    g = counts / len(qs) / de
    return e, g


def parse_file(name):
    d = np.loadtxt(name)
    return d[:, 0], d[:, 1]


def expect_stop(tag, rc, out, text, code=None):
    if rc != 1:
        fail("%s: status %d, not 1" % (tag, rc))
    if text not in out:
        fail("%s: no message %r in\n%s" % (tag, text, out))
    if code is not None and "Error in routine harmfree (%d):" % code not in out:
        fail("%s: no error frame with code %d" % (tag, code))


def main(argv):
    case, prog = argv[1], os.path.abspath(argv[2])
    work = tempfile.mkdtemp(prefix="harmfree_%s_" % case, dir=os.getcwd())
    os.chdir(work)
    try:
        if case == "einstein":
            omega0, sigma, n3 = 300.0, 0.5, 6.0
            e = np.arange(0, 600.0001, 0.1)
            g = n3 * np.exp(-(e - omega0) ** 2 / (2 * sigma ** 2)) / math.sqrt(2 * math.pi) / sigma
            write_dos("dos.txt", e, g, "%.10E %.10E\n")
            rc, out = run(prog, "dos.txt\n\n300\n-1\n")
            if rc != 0:
                fail("einstein: status %d\n%s" % (rc, out))
                return
            if " output to file harmfree.out" not in out or "Incorrect T < 0, stopping" not in out:
                fail("einstein: the default output file or the stop at T < 0 not announced")
            recs = read_out("harmfree.out")
            if len(recs) != 1 or recs[0][0] != 300.0:
                fail("einstein: harmfree.out holds %s" % recs)
            else:
                ref = einstein(omega0, n3, 300.0)
                if abs(recs[0][1] - ref) > 1e-4 * abs(ref):
                    fail("einstein: F(300) = %.10g, expected %.10g" % (recs[0][1], ref))
            rc, out = run(prog, "dos.txt\n\n0\n20\n100\n300\n1000\n")
            recs = read_out("harmfree.out")
            if rc != 0 or len(recs) != 5:
                fail("einstein: temperatures to the end of input: status %d, %d records" % (rc, len(recs)))
                return
            for t, f in recs:
                ref = einstein(omega0, n3, t)
                if abs(f - ref) > 1e-4 * abs(ref):
                    fail("einstein: F(%g) = %.10g, expected %.10g" % (t, f, ref))
            zpe_line = [l for l in out.splitlines() if l.startswith("Check: 3*Nat =")]
            if not zpe_line:
                fail("einstein: no check line")
            else:
                l = zpe_line[0]
                if abs(float(l[15:23]) - n3) > 1e-4:
                    fail("einstein: 3*Nat printed as %s" % l[15:23])
                zpe = float(l.split("=")[-1])
                if abs(recs[0][1] - zpe) > 1e-8 or abs(recs[0][1] - einstein(omega0, n3, 0)) > 1e-4 * zpe:
                    fail("einstein: F(0) %.10g is not the zero-point energy %.10g" % (recs[0][1], zpe))
        elif case == "silicon":
            e, g = silicon_like_dos()
            write_dos("si.dos", e, g)
            e, g = parse_file("si.dos")  # the values as the file holds them
            with open("harmfree.out", "w") as f:
                f.write("old contents\nmore\n")
            temps = [0, 10, 77, 300, 800, 1500]
            rc, out = run(prog, "si.dos\n\n" + "\n".join(map(str, temps)) + "\n-5\n")
            if rc != 0:
                fail("silicon: status %d\n%s" % (rc, out))
                return
            recs = read_out("harmfree.out")
            if [r[0] for r in recs] != temps:
                fail("silicon: harmfree.out temperatures %s" % [r[0] for r in recs])
                return
            for t, f in recs:
                ref = free_energy_sum(e, g, t)
                if abs(f - ref) > 1e-6 * abs(ref):
                    fail("silicon: F(%g) = %.12g, the sum gives %.12g" % (t, f, ref))
            if "Read %5d lines; Delta e (cm^-1) =  1.000000" % len(e) not in out:
                fail("silicon: read line %r" % [l for l in out.splitlines() if "Read" in l])
            # A named output file.
            rc, out = run(prog, "si.dos\nfree.dat\n300\n")
            recs = read_out("free.dat") if os.path.exists("free.dat") else []
            if rc != 0 or len(recs) != 1 or "output to file" in out:
                fail("silicon: named output file: status %d, %s" % (rc, recs))
        elif case == "prompts":
            write_dos("d.txt", [0.0, 1.0, 2.0], [0.0, 1.0, 2.0])
            p = subprocess.Popen([prog], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            got = b""
            expected = [(b"File containing the dos >>> ", b"d.txt\n"),
                        (b"Output file for the Free energy >>> ", b"\n"),
                        (b"Temperature (K) >>> ", b"300\n"),
                        (b"Temperature (K) >>> ", None)]
            ok = True
            for prompt, answer in expected:
                while not got.endswith(prompt):
                    r, _, _ = select.select([p.stdout], [], [], 20)
                    if not r:
                        fail("prompts: %r did not arrive before the answer (got %r)" % (prompt, got))
                        ok = False
                        break
                    chunk = os.read(p.stdout.fileno(), 4096)
                    if not chunk:
                        fail("prompts: output ended before %r" % prompt)
                        ok = False
                        break
                    got += chunk
                if not ok:
                    break
                if answer is not None:
                    p.stdin.write(answer)
                    p.stdin.flush()
            p.stdin.close()
            p.wait(timeout=30)
            if ok and p.returncode != 0:
                fail("prompts: status %d" % p.returncode)
        elif case == "edges":
            write_dos("one.dos", [100.0], [3.0])
            rc, out = run(prog, "one.dos\n\n0\n300\n")
            recs = read_out("harmfree.out")
            if rc != 0 or [r[1] for r in recs] != [0.0, 0.0] or "Delta e (cm^-1) =  0.000000" not in out:
                fail("edges: one point: status %d, %s\n%s" % (rc, recs, out))
            n = 10050
            write_dos("long.dos", 0.01 * np.arange(n), np.full(n, 1e-3))
            rc, out = run(prog, "long.dos\n\n300\n")
            if rc != 0 or "File read only up to line # 10000" not in out or "Read 10000 lines" not in out:
                fail("edges: long file\n" + out)
            e = 0.01 * np.arange(10000)
            ref = free_energy_sum(e, np.full(10000, 1e-3), 300.0)
            recs = read_out("harmfree.out")
            if not recs or abs(recs[0][1] - ref) > 1e-6 * abs(ref):
                fail("edges: long file: F %s, the first 10000 lines give %.10g" % (recs, ref))
            # A temperature that is no number above 0 (NaN) gives the zero-point energy.
            write_dos("three.dos", [0.0, 1.0, 2.0], [0.0, 1.0, 2.0])
            rc, out = run(prog, "three.dos\n\n0\nNaN\n")
            recs = read_out("harmfree.out")
            if rc != 0 or len(recs) != 2 or not math.isnan(recs[1][0]) or recs[1][1] != recs[0][1]:
                fail("edges: T = NaN: status %d, %s" % (rc, recs))
            write_dos("exact.dos", 0.01 * np.arange(10000), np.full(10000, 1e-3))
            rc, out = run(prog, "exact.dos\n\n")
            if rc != 0 or "File read only" in out:
                fail("edges: 10000 lines exactly\n" + out)
        elif case == "errors":
            rc, out = run(prog, "missing.dos\n\n300\n")
            expect_stop("missing file", rc, out, "cannot open the dos file missing.dos", 1)
            with open("bad.dos", "w") as f:
                f.write("0.0 0.0\n1.0 0.5\n2.0 0.7\n\n3.0 abc\n4.0 0.1\n")
            rc, out = run(prog, "bad.dos\n\n300\n")
            # A read error stops at once without a message (status 1), nothing computed.
            if rc != 1 or "Read " in out or "Error" in out:
                fail("bad line: status %d\n%s" % (rc, out))
            if os.path.exists("harmfree.out"):
                fail("bad line: an output file was written")
            # List-directed: a record with one number takes the next record's first value.
            with open("short.dos", "w") as f:
                f.write("0.0 0.0\n1.0\n2.0 0.7\n")
            rc, out = run(prog, "short.dos\n\n300\n")
            if rc != 0 or "Read     2 lines; Delta e (cm^-1) =  1.000000" not in out or \
                    "Check: 3*Nat =   2.0000" not in out:
                fail("one number: status %d\n%s" % (rc, out))
            write_dos("neg.dos", [-2.0, -1.0, 0.0, 1.0], [0.0, 0.0, 1.0, 1.0])
            rc, out = run(prog, "neg.dos\n\n300\n")
            expect_stop("omega < -1", rc, out, "wrong grid: omega < 0")
            write_dos("uneven.dos", [0.0, 1.0, 2.0, 3.5], [0.0, 1.0, 1.0, 1.0])
            rc, out = run(prog, "uneven.dos\n\n300\n")
            expect_stop("uneven", rc, out, "wrong grid: not uniform")
            # Noise in [-1, 0) counts as 0, in the spacing too.
            write_dos("shifted.dos", [-0.5, 0.5, 1.5, 2.5], [1.0, 1.0, 1.0, 1.0])
            rc, out = run(prog, "shifted.dos\n\n300\n")
            expect_stop("shifted", rc, out, "wrong grid: not uniform")
            write_dos("noise.dos", [-0.01, 1.0, 2.0, 3.0], [1.0, 1.0, 1.0, 1.0])
            rc, out = run(prog, "noise.dos\n\n0\n")
            recs = read_out("harmfree.out") if rc == 0 else []
            ref = 0.5 * (1.0 + 2.0 + 3.0) / RY_CM1
            if rc != 0 or abs(recs[0][1] - ref) > 1e-6 * ref:
                fail("noise below zero: status %d, %s (expected ZPE %.10g)\n%s" % (rc, recs, ref, out))
            # An unreadable temperature ends the loop like the end of the input.
            rc, out = run(prog, "noise.dos\n\n300\nwarm\n400\n")
            if rc != 0 or len(read_out("harmfree.out")) != 1:
                fail("bad temperature: status %d, %s\n%s" % (rc, read_out("harmfree.out"), out))
        else:
            fail("unknown case " + case)
    finally:
        os.chdir("/")
        if not failures:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("work directory kept:", work)


if __name__ == "__main__":
    main(sys.argv)
    sys.exit(1 if failures else 0)

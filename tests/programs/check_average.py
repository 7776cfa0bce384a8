#!/usr/bin/env python3
"""Whole-program tests of average, on plot files written here (the layout of the suite's plot
file), each case in a fresh directory:
  analytic: cos of reciprocal vectors of an fcc cell: the planar average along a3 is the exact
    average at every output point, the fine line interpolates it, and the planar average times
    the cross section integrates to the cell's electron count.
  constant: a constant field stays constant (planar and macroscopic averages).
  cancel: one file read twice with weights +1 and -1 gives 0; seven files are accepted.
  slab: a layered slab in vacuum: with the window set to the layer spacing the macroscopic
    average is flat in the middle layers; a step function's macroscopic average is the ramp of
    the window's width.
  ibrav0: the same cell given by its vectors gives the same table.
  errors: the refusals of bad input lines and of incompatible files.
  si-bulk: the density of a tarvel run of diamond silicon (written as a plot file by
    density_plot_probe): the planar average times the cross section integrates to nelec (1e-6).
  si-slab: an 8-layer Si(001) slab: the macroscopic average with the window set to the layer
    spacing (a/4 and a hair more: nmacro is truncated) is flat (1e-3 relative) between the middle layers, and its density
    integrates to nelec.
Usage: check_average.py CASE MPIEXEC AVERAGE [TARVEL DENSITY_PROBE SI_GTH_DIR]
"""
import math
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL:", msg)


def fcc_vectors(a):
    return np.array([[-0.5, 0.0, 0.5], [0.0, 0.5, 0.5], [-0.5, 0.5, 0.0]]) * a  # rows, bohr


def write_plot(name, nr, field, ibrav, celldm, at_alat=None, atoms=None, cut=(40.0, 4.0, 10.0),
               nrx=None):
    """field: array (nr1, nr2, nr3); atoms: list of (species, x, y, z) in alat units."""
    nr1, nr2, nr3 = nr
    nrx = nrx or nr
    atoms = atoms or [(1, 0.0, 0.0, 0.0)]
    data = np.zeros((nrx[0], nrx[1], nr3))
    data[:nr1, :nr2, :] = field
    with open(name, "w") as f:
        f.write("%-75s\n" % "test field")
        f.write("".join("%8d" % v for v in (nrx[0], nrx[1], nrx[2], nr1, nr2, nr3, len(atoms), 1)) + "\n")
        f.write("%6d  " % ibrav + "".join("%16.8f" % c for c in celldm) + "\n")
        if ibrav == 0:
            for v in at_alat:
                f.write(" %.15f %.15f %.15f\n" % tuple(v))
        f.write("%20.10f%20.10f%20.10f%6d\n" % (cut[0], cut[1], cut[2], 0))
        f.write("%4d   %-2s   %5.2f\n" % (1, "Si", 4.0))
        for i, (t, x, y, z) in enumerate(atoms):
            f.write("%4d   %15.9f%15.9f%15.9f   %2d\n" % (i + 1, x, y, z, t))
        flat = data.flatten(order="F")
        for i in range(0, len(flat), 5):
            f.write("".join(" %16.9E" % v for v in flat[i:i + 5]) + "\n")


def run(mpiexec, prog, lines, np_=1):
    inp = "\n".join(str(l) for l in lines) + "\n"
    p = subprocess.run([mpiexec, "-n", str(np_), prog], input=inp, capture_output=True, text=True,
                       timeout=120)
    return p.returncode, p.stdout


def table(out):
    rows = []
    for line in out.splitlines():
        if len(line) == 45:
            try:
                rows.append([float(line[0:15]), float(line[15:30]), float(line[30:45])])
            except ValueError:
                pass
    return np.array(rows)


def expect_error(mpiexec, prog, lines, routine, message, what, code="1"):
    """code: the error code expected, or "" for any (an I/O status)."""
    rc, out = run(mpiexec, prog, lines)
    if rc == 0:
        fail("%s: ended with status 0" % what)
    if ("Error in routine %s (%s" % (routine.rstrip(), code)) not in out:
        fail("%s: no error frame of routine %s" % (what, routine))
    if ("\n     " + message.rstrip() + "\n") not in out:
        fail("%s: no message %r" % (what, message))


def grid_coords(nr):
    x = [np.arange(n) / n for n in nr]
    return np.meshgrid(*x, indexing="ij")


def main(argv):
    case, mpiexec, prog = argv[1], argv[2], os.path.abspath(argv[3])
    extra = [os.path.abspath(v) for v in argv[4:7]]
    work = tempfile.mkdtemp(prefix="average_%s_" % case)
    os.chdir(work)
    try:
        if case == "analytic":
            a = 10.20
            nr = (20, 20, 24)
            x1, x2, x3 = grid_coords(nr)
            omega = abs(np.linalg.det(fcc_vectors(a)))
            # exp(i 2 pi G.r) with G = m1 b1 + m2 b2 + m3 b3 is exp(i 2 pi (m1 x1 + m2 x2 + m3 x3)).
            c0 = 8.0 / omega
            field = c0 * (1 + 0.4 * np.cos(2 * np.pi * x3) + 0.2 * np.sin(2 * np.pi * 3 * x3)
                          + 0.3 * np.cos(2 * np.pi * (x1 + x3)) + 0.25 * np.cos(2 * np.pi * (2 * x2 - x1))
                          + 0.1 * np.cos(2 * np.pi * 12 * x3))
            write_plot("rho.pp", nr, field, 2, [a, 0, 0, 0, 0, 0])
            npt = 120
            rc, out = run(mpiexec, prog, [1, "rho.pp", 1.0, npt, 3, 1.0])
            t = table(out)
            if rc != 0 or t.shape != (npt, 3):
                fail("analytic run: status %d, %s rows" % (rc, t.shape))
                return
            ell = a * math.sqrt(0.5)  # |a3|
            xs = np.arange(npt) * ell / npt
            if np.max(np.abs(t[:, 0] - xs)) > 1e-8:
                fail("x column is not (i-1) l / npt")
            s = xs / ell
            exact = c0 * (1 + 0.4 * np.cos(2 * np.pi * s) + 0.2 * np.sin(2 * np.pi * 3 * s)
                          + 0.1 * np.cos(2 * np.pi * 12 * s))
            # The table has 9 decimals, the plot file 10 significant digits.
            tol = 1e-9 + 1e-9 * c0
            err = np.max(np.abs(t[:, 1] - exact))
            if err > tol:
                fail("planar average off the exact one by %g" % err)
            nel = np.sum(t[:, 1]) * ell / npt * omega / ell
            if abs(nel - 8.0) > 1e-6:
                fail("planar average times cross section integrates to %.10f, not 8" % nel)
            # Window of 1 bohr: nmacro = trunc(npt / l) points, checked against a direct sum.
            nmacro = int(npt * (1.0 / ell))
            half = nmacro // 2
            m = np.zeros(npt)
            for j in range(-half, half + 1):
                w = 0.5 if 2 * abs(j) == nmacro else 1.0
                m += w * np.roll(exact, -j)
            m /= nmacro
            if np.max(np.abs(t[:, 2] - m)) > tol:
                fail("macroscopic average off the window sum")
            # npt = nfft: the grid planes themselves (the Nyquist term folded back whole).
            rc, out = run(mpiexec, prog, [1, "rho.pp", 1.0, 24, 3, 1.0])
            t = table(out)
            planes = field.mean(axis=(0, 1))
            if rc != 0 or t.shape != (24, 3) or np.max(np.abs(t[:, 1] - planes)) > tol:
                fail("npt = nfft does not give the plane means")
            # idir = 1: average over planes of constant x1.
            rc, out = run(mpiexec, prog, [1, "rho.pp", 1.0, 40, 1, 3.0])
            t = table(out)
            planes = field.mean(axis=(1, 2))
            if rc != 0 or t.shape != (40, 3) or np.max(np.abs(t[::2, 1] - planes)) > tol:
                fail("idir = 1 does not give the plane means of x1")
        elif case == "constant":
            nr = (12, 10, 15)
            write_plot("c.pp", nr, np.full(nr, 0.37), 1, [10.0, 0, 0, 0, 0, 0], nrx=(13, 10, 15))
            rc, out = run(mpiexec, prog, [1, "c.pp", 1.0, 5000, 3, 2.5], np_=2)
            t = table(out)
            if rc != 0 or t.shape != (5000, 3):
                fail("constant run (npt 5000, 2 processes): status %d, %s rows" % (rc, t.shape))
                return
            if np.max(np.abs(t[:, 1:] - 0.37)) > 1e-9:
                fail("a constant field does not stay constant")
        elif case == "cancel":
            nr = (8, 8, 18)
            x1, x2, x3 = grid_coords(nr)
            write_plot("f.pp", nr, 0.3 + np.sin(2 * np.pi * (x1 + 2 * x3)) + x3 * x2, 6,
                       [8.0, 0, 2.5, 0, 0, 0])
            rc, out = run(mpiexec, prog, [2, "f.pp", 1.0, "f.pp", -1.0, 36, 3, 1.0])
            t = table(out)
            if rc != 0 or t.shape != (36, 3) or np.max(np.abs(t[:, 1:])) > 1e-12:
                fail("weights +1 and -1 on one file do not cancel")
            lines = [7]
            for w in (1.0, 2.0, -0.5, 0.25, -0.75, -1.0, -1.0):
                lines += ["f.pp", w]
            rc, out = run(mpiexec, prog, lines + [36, 3, 1.0])
            t = table(out)
            if rc != 0 or t.shape != (36, 3) or np.max(np.abs(t[:, 1:])) > 1e-9:
                fail("seven files with weights summing to 0 do not give 0")
        elif case == "slab":
            # Tetragonal cell, 8 layers 0.05 c apart in the middle 40 %, vacuum around.
            c_over_a, a = 6.0, 7.0
            nr3 = 480
            nr = (6, 6, nr3)
            z = np.arange(nr3) / nr3
            spacing = 0.05
            profile = np.zeros(nr3)
            for k in range(8):
                profile += np.exp(-((z - 0.325 - k * spacing) / 0.012) ** 2)
            field = np.broadcast_to(profile, nr).copy()
            write_plot("slab.pp", nr, field, 6, [a, 0, c_over_a, 0, 0, 0])
            ell = a * c_over_a
            rc, out = run(mpiexec, prog, [1, "slab.pp", 1.0, 960, 3, spacing * ell])
            t = table(out)
            if rc != 0 or t.shape != (960, 3):
                fail("slab run: status %d, %s rows" % (rc, t.shape))
                return
            s = t[:, 0] / ell
            middle = (s > 0.325 + 2 * spacing) & (s < 0.325 + 5 * spacing)
            mm = t[middle, 2]
            spread = (mm.max() - mm.min()) / mm.mean()
            if spread > 1e-3:
                fail("macroscopic average in the middle layers varies by %g (relative)" % spread)
            vac = (s < 0.2) | (s > 0.8)
            if np.max(np.abs(t[vac, 2])) > 1e-3 * mm.mean():
                fail("macroscopic average in the vacuum is not 0")
            # A step: 1 on the lower half of the cell; window 0.1 c gives a linear ramp.
            step = np.broadcast_to((z < 0.5).astype(float), nr).copy()
            write_plot("step.pp", nr, step, 6, [a, 0, c_over_a, 0, 0, 0])
            rc, out = run(mpiexec, prog, [1, "step.pp", 1.0, 480, 3, 0.1 * ell])
            t = table(out)
            s = t[:, 0] / ell
            inside = (s > 0.1) & (s < 0.4)
            outside = (s > 0.6) & (s < 0.9)
            if np.max(np.abs(t[inside, 2] - 1.0)) > 1e-3 or np.max(np.abs(t[outside, 2])) > 1e-3:
                fail("the step's macroscopic average is not flat away from the step")
            ramp = (np.abs(s - 0.5) < 0.035)
            lin = 0.5 - (s[ramp] - 0.5 + 0.5 / nr3) / 0.1
            if np.max(np.abs(t[ramp, 2] - lin)) > 2e-2:
                fail("the step's macroscopic average is not the ramp of the window width")
        elif case == "ibrav0":
            a = 9.0
            nr = (9, 10, 30)
            x1, x2, x3 = grid_coords(nr)
            field = 1.0 + 0.5 * np.cos(2 * np.pi * x3) + 0.1 * np.cos(2 * np.pi * (x1 + x2))
            write_plot("b.pp", nr, field, 6, [a, 0, 2.0, 0, 0, 0])
            write_plot("z.pp", nr, field, 0, [a, 0, 0, 0, 0, 0],
                       at_alat=[[1, 0, 0], [0, 1, 0], [0, 0, 2.0]])
            r1, o1 = run(mpiexec, prog, [1, "b.pp", 1.0, 90, 3, 2.0])
            r2, o2 = run(mpiexec, prog, [1, "z.pp", 1.0, 90, 3, 2.0])
            t1, t2 = table(o1), table(o2)
            if r1 or r2 or t1.shape != (90, 3) or t1.shape != t2.shape or np.max(np.abs(t1 - t2)) > 1e-12:
                fail("ibrav 0 and ibrav 6 forms of one cell differ")
            if abs(t1[-1, 0] - 89 * 2 * a / 90) > 1e-8:
                fail("the ibrav 0 axis length is not |a3| alat")
        elif case == "errors":
            nr = (6, 6, 12)
            write_plot("g.pp", nr, np.ones(nr), 1, [8.0, 0, 0, 0, 0, 0])
            write_plot("h.pp", (6, 6, 10), np.ones((6, 6, 10)), 1, [8.0, 0, 0, 0, 0, 0])
            write_plot("atoms2.pp", nr, np.ones(nr), 1, [8.0, 0, 0, 0, 0, 0],
                       atoms=[(1, 0, 0, 0), (1, 0.5, 0.5, 0.5)])
            write_plot("cut.pp", nr, np.ones(nr), 1, [8.0, 0, 0, 0, 0, 0], cut=(40.0, 4.0, 10.0000000001))
            write_plot("cell.pp", nr, np.ones(nr), 1, [8.00000005, 0, 0, 0, 0, 0])
            expect_error(mpiexec, prog, [0], "average ", "nfile is wrong ", "nfile 0")
            expect_error(mpiexec, prog, [8], "average ", "nfile is wrong ", "nfile 8")
            expect_error(mpiexec, prog, [1, "g.pp", 1.0, 5001, 3, 1.0], "average", " wrong npt", "npt 5001")
            expect_error(mpiexec, prog, [1, "g.pp", 1.0, -1, 3, 1.0], "average", " wrong npt", "npt -1")
            expect_error(mpiexec, prog, [1, "g.pp", 1.0, 24, 4, 1.0], "average", "idir is wrong", "idir 4")
            expect_error(mpiexec, prog, [1, "g.pp", 1.0, 10, 3, 1.0], "average", "npt smaller than nfft", "npt < nfft")
            expect_error(mpiexec, prog, [1, "g.pp", 1.0, 24, 3, 0.1], "average ", "nmacro is too small ", "narrow window")
            expect_error(mpiexec, prog, [2, "g.pp", 1.0, "h.pp", 1.0, 24, 3, 1.0], "average",
                         "incompatible nr1 or nr2 or nr3", "two grids")
            expect_error(mpiexec, prog, [2, "g.pp", 1.0, "atoms2.pp", 1.0, 24, 3, 1.0], "average",
                         "wrong file order? ", "more atoms in a later file")
            expect_error(mpiexec, prog, [2, "g.pp", 1.0, "cut.pp", 1.0, 24, 3, 1.0], "average",
                         "incompatible gcutm or dual or ecut", "cut-off in the last digit")
            expect_error(mpiexec, prog, [1, "g.pp", "x", 24, 3, 1.0], "average", "readin input", "bad weight", "")
            expect_error(mpiexec, prog, [1, "g.pp", 1.0, 24], "average", "readin input", "end of input", "")
            rc, out = run(mpiexec, prog, [2, "g.pp", 1.0, "cell.pp", 1.0, 24, 3, 1.0])
            if rc != 0 or table(out).shape != (24, 3):
                fail("celldm within 1e-7 refused")
            rc, out = run(mpiexec, prog, [2, "atoms2.pp", 1.0, "g.pp", 1.0, 24, 3, 1.0])
            if rc != 0 or np.max(np.abs(table(out)[:, 1:] - 2.0)) > 1e-9:
                fail("a later file with fewer atoms refused or misread")
        elif case in ("si-bulk", "si-slab"):
            tarvel, probe, gth = extra
            shutil.copy(os.path.join(gth, "Si.gth"), "Si.gth")
            if case == "si-bulk":
                system = """  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, ecutwfc = 14.0"""
                atoms = "  Si 0.00 0.00 0.00\n  Si 0.25 0.25 0.25\n"
                kpts, occ, nelec = "4 4 4 1 1 1", "", 8.0
            else:
                a = 10.20
                a_s = a / math.sqrt(2)
                step = math.sqrt(2) / 4  # a/4 in units of a_s
                system = ("  ibrav = 6, celldm(1) = %.10f, celldm(3) = %.10f, nat = 8, ntyp = 1, "
                          "ecutwfc = 12.0" % (a_s, 12 * step))
                inplane = [(0.0, 0.0), (0.5, 0.0), (0.5, 0.5), (0.0, 0.5)]
                atoms = "".join("  Si %.10f %.10f %.10f\n" % (inplane[n % 4] + (n * step,))
                                for n in range(8))
                kpts = "4 4 1 0 0 0"
                occ = "  occupations = 'smearing', smearing = 'gaussian', degauss = 0.02"
                nelec = 32.0
            with open("si.in", "w") as f:
                f.write("""&CONTROL
  calculation = 'scf', prefix = 'si', outdir = './out/', pseudo_dir = './'
/
&SYSTEM
%s
  input_dft = 'PZ'
%s
/
&ELECTRONS
  conv_thr = 1.0d-9, mixing_beta = 0.3
/
ATOMIC_SPECIES
  Si 28.0855 Si.gth
ATOMIC_POSITIONS alat
%sK_POINTS automatic
  %s
""" % (system, occ, atoms, kpts))
            p = subprocess.run([mpiexec, "-n", "2", tarvel, "-i", "si.in"], capture_output=True,
                               text=True, timeout=600)
            if p.returncode != 0:
                fail("tarvel ended with status %d" % p.returncode)
                return
            env = dict(os.environ, DENSITY_OUTDIR="./out/", DENSITY_PREFIX="si",
                       DENSITY_FILE="rho.pp")
            p = subprocess.run([mpiexec, "-n", "1", probe], capture_output=True, text=True,
                               env=env, timeout=300)
            if p.returncode != 0 or not os.path.exists("rho.pp"):
                fail("the density was not written: " + p.stdout[-400:])
                return
            hdr = open("rho.pp").read().split("\n")
            nr3 = int(hdr[1].split()[5])
            if case == "si-bulk":
                ell = 10.20 * math.sqrt(0.5)
                omega = 10.20 ** 3 / 4
                npt = 4 * nr3
                lines = [1, "rho.pp", 1.0, npt, 3, 1.0]
            else:
                ell = a_s * 12 * step
                omega = a_s * a_s * ell
                npt = 12 * 100
                # The window is the layer spacing: typed as a/4 it comes out as 99.9999999 steps
                # of the cell read from the header (8 decimals), which truncates to 99; a hair
                # more gives the 100 steps of one spacing.
                lines = [1, "rho.pp", 1.0, npt, 3, a / 4 * (1 + 1e-7)]
            rc, out = run(mpiexec, prog, lines)
            t = table(out)
            if rc != 0 or t.shape != (npt, 3):
                fail("average on the density: status %d, %s rows" % (rc, t.shape))
                return
            n = np.sum(t[:, 1]) * ell / npt * omega / ell
            if abs(n - nelec) > 1e-6:
                fail("planar average times cross section integrates to %.9f, not %g" % (n, nelec))
            if case == "si-slab":
                z = t[:, 0]
                # The two middle layers are layers 4 and 5, at 3 and 4 layer spacings.
                mid = (z >= 3 * a / 4) & (z <= 4 * a / 4)
                m = t[mid, 2]
                spread = (m.max() - m.min()) / m.mean()
                if spread > 1e-3:
                    fail("macroscopic average between the middle layers varies by %g" % spread)
        else:
            fail("unknown case " + case)
    finally:
        os.chdir("/")
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv)
    sys.exit(1 if failures else 0)

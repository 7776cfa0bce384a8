#!/usr/bin/env python3
"""Whole-program tests of gleaner on saved tarvel runs, each case in a fresh directory. The
plot files, the saved density (charge-density.dat of the data directory), the cube files (the
reader of tests/support/plot_formats.py) and the XSF files (ASE) are read here independently of
the program; the reference fields are computed with numpy.
  density: silicon (the shipped example's input, saving its data directory): plot_num 0 then
    iflag 3, output_format 6: the report lines, a plot file equal to the saved density, a cube
    file equal to it at the grid points whose integral is 8.0000 (1e-4); the same on 2
    processes and on 2 pools (1e-10); spin_component 1 gives half the density; the XSF grid
    (output_format 5) equals it too and repeats the first plane at the cell's far face.
  potentials: plot 11 - plot 2 equals the Hartree potential 8 pi rho(G)/G^2 (Ry) of plot 0 by
    numpy FFT (1e-6 Ry); plots 14, 15, 16 equal -i g_a rho(G)/g^2 (g in 2 pi/alat) transformed
    back, epsilon = 3 shifts plot 14 by (3 - 1)/4 pi everywhere; plot 9 integrates to 0 (1e-3);
    plot 6 of an unpolarized run and plot 12 without a field are zeros ("e_field is not
    calculated"); with a sawtooth field, plot 12 is the change the field makes to plot 2, flat
    on the planes and linear along the field; plot 17 equals plot 0 on a run without PAW species; plot 1 - plot 11 is the
    Perdew-Zunger LDA potential of plot 0 (computed here, 1e-6 Ry).
  plotstage: plot_num -1 (no extraction): three files with weights 0.5, -1.5, 2 give their sum
    by hand (XSF); a file with weights 1 and -1 gives zeros; a line (iflag 1) and a spherical
    average (iflag 0, with its running charge) equal numpy's sums of the plane-wave series of
    the file at the same points; a plane (iflag 2, output_format 7) through grid points
    equals the grid values; a blank filplot writes nothing; a second file of another cell is
    refused with ibrav 2 (the cell parameter) and taken with ibrav 0 (not compared); no &plot,
    a &plot with a misspelt variable or an eighth file end after the notice with status 0.
  paw: silicon with the PAW dataset (grid of 400 Ry): plot 21 - plot 17 equals, point by
    point, the dataset's all-electron core density (spline of the file's radial table) at the
    distance to the nearest image of each atom inside its augmentation sphere and 0 outside
    (1e-6 relative), that is the core charge on the grid; plot 17 equals plot 0 outside the
    spheres and integrates to the valence count (8) within the sampling error of the grid
    (2e-2); an O2 molecule with an atom on the cell corner: the core around it is complete
    across the faces.
  magnetic: the O2 triplet (PAW): plot 6 integrates to tarvel's total magnetization (1e-4),
    plot 0 with spin_component 1 and 2 are the channels and add up to plot 0, 3 is refused; a
    noncollinear run of the same molecule: plot 0 and plot 17 are the charge (equal to the
    collinear ones, 1e-4), plot 13 with spin_component 3 integrates to the magnetization; the lowest
    state's plot 7 integrates to 1 and its z magnetization is plus or minus that density, with
    the augmentation, its x magnetization zero.
  states: silicon at 12 Ry with 8 bands: plot 7 of every band at every k point integrates to 1
    (1e-6); plot 10 up to the Fermi energy equals plot 0 (1e-8); a window without eigenvalues
    gives zeros; a window from an eigenvalue (the triply degenerate band 5 at Gamma, read from
    the saved eigenvalues) holds the three states and one a step above it two; 2 pools on 2
    processes give the serial plot files (1e-10), the sign option also on one pool of 2; the STM image: "Gap energy" equals the gap of
    the saved eigenvalues (0.01 eV), its integral is the weight of the window's states, the title carries the bias and the
    number of states, a bias of -2 Ry
    (every valence band) gives plot 0, also on a Gamma-only run (with plot 10); 5 bands stop with "not enough bands"; lsign: the modulus
    is plot 7, a p-like Gamma state has both signs; ultrasoft silicon: plot 7 integrates to 1
    with the augmentation, plot 10 up to E_F equals plot 0; the ELF's ultrasoft notice on
    every call.
  metal: aluminium with Gaussian smearing: plot 3 integrates to sum_k w_k exp(-x^2)/sqrt(pi)/sigma
    of the saved eigenvalues and Fermi energy, plot 4 to -sum_k w_k w1(x) with the Gaussian
    w1(x) = -exp(-x^2)/(2 sqrt(pi)) (1e-6); plot 4 goes on without a message for Gaussian,
    Methfessel-Paxton and Fermi-Dirac smearing and stops for cold smearing ("beware: not using
    Fermi-Dirac function", code 1); plot 3 of an insulator stops with "gaussian broadening
    needed".
  indicators: H2 in a box (one orbital): the ELF is 1 within 1e-3 wherever rho > 1e-3, also
    for a Gamma-only run; lsign: the bonding orbital keeps one sign, positive on a complex Gamma
    run (the phase fixed where it is largest); plot 19 equals 16.16204596739955/rho^(4/3) where
    rho > 0.05 and 0.1616204596739955 |grad rho|/rho^(4/3) of numpy's gradient of plot 0
    elsewhere (rho > 1e-4); plot 20 at the bond midpoint is -rho and is +-rho everywhere.
  spin: a noncollinear hydrogen atom polarised along z: plot 7 with spin_component 3 of the
    occupied (up) state equals its plain plot 7, components 1 and 2 are zero, the lowest down
    state gives minus its density; plots 3, 8, 19 stop for noncollinear runs. The same atom with
    two channels: plot 10 up to E_F of channel 1, 2 equals plot 0 of that channel and the two
    add up to plot 10; the down state (second k point) holds one electron whatever the
    spin_component.
  errors: the refusals of bad input, with their messages and codes; spin_component 3 of an
    unpolarized run is half its density.
  example: the commands of the top-level README on examples/si-scf (si.save.in, then
    si.pp_rho.in): a cube file of the saved density integrating to 8.0000.
Usage: check_gleaner.py CASE MPIEXEC GLEANER TARVEL EXAMPLE_DIR PSEUDO_DIR SUPPORT_DIR
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import numpy as np

failures = []
RY_E2 = 2.0  # e^2 in Rydberg units


def fail(msg):
    failures.append(msg)
    print("FAIL:", msg)


def check(cond, msg):
    if not cond:
        fail(msg)


# ---------------------------------------------------------------- independent readers


def read_plot(path):
    """The plot file: title; 8 integers; ibrav and celldm; 3 lattice lines when ibrav is 0;
    cutoffs and plot_num; species lines (label in columns 8-9, charge in 13-17); atom lines;
    the values of the padded grid, first index fastest."""
    with open(path) as f:
        lines = f.read().split("\n")
    nr1x, nr2x, nr3x, nr1, nr2, nr3, nat, ntyp = [int(t) for t in lines[1].split()]
    t = lines[2].split()
    ibrav, celldm = int(t[0]), [float(v) for v in t[1:7]]
    pos, at = 3, None
    if ibrav == 0:
        at = np.array([[float(v) for v in lines[3 + k].split()] for k in range(3)])  # rows
        pos = 6
    t = lines[pos].split()
    gcutm, dual, ecut, pnum = float(t[0]), float(t[1]), float(t[2]), int(t[3])
    pos += 1
    species = [(lines[pos + k][7:9], float(lines[pos + k][12:17])) for k in range(ntyp)]
    pos += ntyp
    atoms = []
    for k in range(nat):
        t = lines[pos + k].split()
        atoms.append((np.array([float(v) for v in t[1:4]]), int(t[4])))
    pos += nat
    vals = np.array(" ".join(lines[pos:]).split(), dtype=float)
    if vals.size != nr1x * nr2x * nr3:
        raise ValueError("%s: %d values, not %d" % (path, vals.size, nr1x * nr2x * nr3))
    data = vals.reshape((nr1x, nr2x, nr3), order="F")[:nr1, :nr2, :]
    return dict(title=lines[0], nr=(nr1, nr2, nr3), ibrav=ibrav, celldm=celldm, at=at,
                gcutm=gcutm, dual=dual, ecut=ecut, plot_num=pnum, species=species,
                atoms=atoms, data=data, lines=lines)


def read_saved_density(save_dir):
    """charge-density.dat: records framed by 4-byte lengths; a text record
    '<z.k type="real" size="n1*n2" ...>' is followed by a record of a 4-byte prefix and the n1*n2
    values of plane k (first index fastest); <INFO nr1= nr2= nr3=/> gives the grid."""
    b = open(os.path.join(save_dir, "charge-density.dat"), "rb").read()
    recs, pos = [], 0
    while pos < len(b):
        n = struct.unpack("<i", b[pos:pos + 4])[0]
        recs.append(b[pos + 4:pos + 4 + n])
        pos += 8 + n
    nr, planes = None, {}
    for i, r in enumerate(recs):
        text = r[4:].decode("latin-1", "replace")
        if "<INFO" in text and "nr1=" in text:
            nr = [int(text.split('nr%d="' % k)[1].split('"')[0]) for k in (1, 2, 3)]
        if text.strip().startswith("<z.") and 'type="real"' in text:
            k = int(text.strip()[3:].split()[0])
            size = int(text.split('size="')[1].split('"')[0])
            planes[k] = np.frombuffer(recs[i + 1][4:4 + 8 * size], dtype="<f8")
    rho = np.zeros(nr)
    for k in range(nr[2]):
        rho[:, :, k] = planes[k + 1].reshape((nr[0], nr[1]), order="F")
    return rho


def read_xsf_grid(path):
    from ase.io.xsf import read_xsf
    with open(path) as f:
        data, _ = read_xsf(f, read_data=True)
    return np.asarray(data)


# ---------------------------------------------------------------- cells and fields


def lattice(pf):
    """Rows: lattice vectors in bohr."""
    a = pf["celldm"][0]
    if pf["ibrav"] == 0:
        return pf["at"] * a
    if pf["ibrav"] == 2:
        return np.array([[-0.5, 0.0, 0.5], [0.0, 0.5, 0.5], [-0.5, 0.5, 0.0]]) * a
    if pf["ibrav"] == 1:
        return np.eye(3) * a
    raise ValueError("ibrav %d" % pf["ibrav"])


def reciprocal(A):
    """Rows: reciprocal vectors b_i with a_i.b_j = 2 pi delta_ij (1/bohr)."""
    return 2.0 * np.pi * np.linalg.inv(A).T


def gvectors(pf):
    """G (n1, n2, n3, 3) in 1/bohr of numpy's FFT order, and the sphere of the file's cutoff."""
    A = lattice(pf)
    B = reciprocal(A)
    m = [np.fft.fftfreq(n, 1.0 / n) for n in pf["nr"]]
    M = np.stack(np.meshgrid(*m, indexing="ij"), axis=-1)
    G = M @ B
    tpiba = 2.0 * np.pi / pf["celldm"][0]
    G2 = (G ** 2).sum(-1)
    return G, G2, G2 <= pf["gcutm"] * tpiba ** 2 * (1 + 1e-10)


def volume(pf):
    return abs(np.linalg.det(lattice(pf)))


def integral(pf, data=None):
    d = pf["data"] if data is None else data
    return d.sum() * volume(pf) / d.size


def series_at(pf, points):
    """The plane-wave series of the file's field (inside its cutoff sphere) at Cartesian points
    (bohr)."""
    G, _, inside = gvectors(pf)
    c = np.fft.fftn(pf["data"]) / pf["data"].size
    Gs, cs = G[inside], c[inside]
    return np.real(np.exp(1j * points @ Gs.T) @ cs)


def grid_points(pf):
    A = lattice(pf)
    f = [np.arange(n) / n for n in pf["nr"]]
    F = np.stack(np.meshgrid(*f, indexing="ij"), axis=-1)
    return F @ A


def pz_lda_potential(rho):
    """Slater exchange and Perdew-Zunger correlation, unpolarized, in Ry."""
    rho = np.maximum(rho, 1e-30)
    rs = (3.0 / (4.0 * np.pi * rho)) ** (1.0 / 3.0)
    vx = -((3.0 / np.pi) * rho) ** (1.0 / 3.0)  # Ha
    g, b1, b2 = -0.1423, 1.0529, 0.3334
    a, b, c, d = 0.0311, -0.048, 0.0020, -0.0116
    sq = np.sqrt(rs)
    den = 1.0 + b1 * sq + b2 * rs
    ec_hi = g / den
    vc_hi = ec_hi * (1.0 + 7.0 / 6.0 * b1 * sq + 4.0 / 3.0 * b2 * rs) / den
    lr = np.log(np.where(rs < 1.0, rs, 1.0))
    vc_lo = a * lr + (b - a / 3.0) + 2.0 / 3.0 * c * rs * lr + (2.0 * d - c) / 3.0 * rs
    vc = np.where(rs >= 1.0, vc_hi, vc_lo)
    return 2.0 * (vx + vc)


# ---------------------------------------------------------------- running the programs


class Runner:
    def __init__(self, mpiexec, gleaner, tarvel):
        self.mpiexec, self.gleaner, self.tarvel = mpiexec, gleaner, tarvel

    def tarvel_run(self, name, text, np_=2):
        with open(name + ".in", "w") as f:
            f.write(text)
        p = subprocess.run([self.mpiexec, "-n", str(np_), self.tarvel, "-i", name + ".in"],
                           capture_output=True, text=True, timeout=600)
        with open(name + ".out", "w") as f:
            f.write(p.stdout)
        if p.returncode != 0 or "convergence has been achieved" not in p.stdout:
            fail("tarvel %s: status %d" % (name, p.returncode))
            raise SystemExit(1)
        return p.stdout

    def run(self, name, text, np_=1, extra=()):
        with open(name + ".in", "w") as f:
            f.write(text)
        p = subprocess.run([self.mpiexec, "-n", str(np_), self.gleaner, "-i", name + ".in"]
                           + list(extra), capture_output=True, text=True, timeout=300)
        with open(name + ".out", "w") as f:
            f.write(p.stdout)
        return p.returncode, p.stdout

    def ok(self, name, text, np_=1, extra=()):
        rc, out = self.run(name, text, np_, extra)
        if rc != 0:
            msg = out[out.find("Error in routine"):][:200] if "Error in routine" in out else ""
            fail("gleaner %s: status %d %s" % (name, rc, msg))
        return out

    def extract(self, name, prefix, plot_num, extra_lines="", np_=1, plot=""):
        text = ("&inputpp\n  prefix = '%s', outdir = './out', filplot = '%s', plot_num = %d\n"
                "  %s\n/\n%s" % (prefix, name, plot_num, extra_lines, plot))
        self.ok(name, text, np_)
        return read_plot(name)

    def error(self, name, text, routine, message, code, np_=1):
        rc, out = self.run(name, text, np_)
        check(rc != 0, "%s: ended with status 0" % name)
        check("Error in routine %s (%d)" % (routine.rstrip(), code) in out
              or "Error in routine %s (%d)" % (routine, code) in out,
              "%s: no error frame '%s (%d)'" % (name, routine, code))
        check("\n     " + message.rstrip() + "\n" in out, "%s: no message %r" % (name, message))


SI_SCF = """&CONTROL
  calculation = 'scf', prefix = '{prefix}', outdir = './out', pseudo_dir = './',
  wf_collect = .true.
/
&SYSTEM
  {cell}, nat = 2, ntyp = 1, ecutwfc = {ecut}, input_dft = 'PZ' {system}
/
&ELECTRONS
  conv_thr = 1.0d-11, mixing_beta = 0.7
/
ATOMIC_SPECIES
  Si  28.0855  {pseudo}
{cellcard}ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS automatic
  {kpts}
"""


def si_input(prefix, ecut="30.0", cell="ibrav = 2, celldm(1) = 10.20", cellcard="",
             pseudo="Si.gth", system="", kpts="4 4 4 1 1 1"):
    return SI_SCF.format(prefix=prefix, ecut=ecut, cell=cell, cellcard=cellcard, pseudo=pseudo,
                         system=system, kpts=kpts)


def o2_input(prefix, system, first=(0.0, 0.0, 0.0)):
    return """&CONTROL
  calculation = 'scf', prefix = '%s', outdir = './out', pseudo_dir = './', wf_collect = .true.
/
&SYSTEM
  ibrav = 1, celldm(1) = 8.0, nat = 2, ntyp = 1, nbnd = 8, ecutwfc = 30.0, ecutrho = 120.0
  occupations = 'smearing', smearing = 'gaussian', degauss = 0.02
  %s
/
&ELECTRONS
  conv_thr = 1.0d-10, mixing_beta = 0.3
/
ATOMIC_SPECIES
  O  15.999  O_paw_pz.UPF
ATOMIC_POSITIONS bohr
  O  %.4f %.4f %.4f
  O  %.4f %.4f %.4f
K_POINTS automatic
  1 1 1 0 0 0
""" % (prefix, system, first[0], first[1], first[2], first[0] + 0.1, first[1] - 0.05,
       first[2] + 2.3)


def close(a, b, tol, what, rel=0.0):
    a, b = np.asarray(a, dtype=float), np.asarray(b, dtype=float)
    if a.shape != b.shape:
        fail("%s: shapes %s and %s" % (what, a.shape, b.shape))
        return
    if a.size == 0:
        return
    err = np.abs(a - b) - rel * np.abs(b)
    worst = float(err.max()) if err.size else 0.0
    print("%s: largest difference %.3e (tolerance %.1e%s)" %
          (what, float(np.abs(a - b).max()), tol, ", relative %.0e" % rel if rel else ""))
    check(worst <= tol, "%s: difference %.3e above %.1e" % (what, worst, tol))


# ---------------------------------------------------------------- cases


def case_density(r, support):
    sys.path.insert(0, support)
    import plot_formats
    r.tarvel_run("si", si_input("si"))
    rho = read_saved_density("out/si.save")
    out = r.ok("cube", "&inputpp\n  prefix = 'si', outdir = './out', filplot = 'si.rho',"
               " plot_num = 0\n/\n&plot\n  iflag = 3, output_format = 6, fileout = 'si.cube'\n/\n")
    check("Calling punch_plot, plot_num =   0" in out, "no 'Calling punch_plot' line")
    check("Plot Type: 3D                     Output format: Gaussian cube" in out,
          "no 'Plot Type' line")
    pf = read_plot("si.rho")
    check(pf["plot_num"] == 0 and pf["title"].strip() == "", "plot file header")
    close(pf["data"], rho, 1e-9, "plot file against the saved density", rel=1e-9)
    cube = plot_formats.read_cube("si.cube")
    vals = cube["values"]
    close(vals, rho, 1e-12, "cube values against the saved density", rel=5.01e-5)
    total = vals.sum() * abs(np.linalg.det(cube["steps"]))
    print("cube integral %.6f" % total)
    check(abs(total - 8.0) < 1e-4, "cube integral %.6f, not 8" % total)
    check(np.allclose(cube["steps"] * np.array(cube["counts"])[:, None], lattice(pf), atol=1e-5),
          "cube steps are not the cell vectors over the counts")
    for tag, np_, extra in (("np2", 2, ()), ("pools", 2, ("-nk", "2"))):
        text = ("&inputpp\n  prefix = 'si', outdir = './out', filplot = 'si.%s', plot_num = 0\n/\n"
                "&plot\n  iflag = 3, output_format = 6, fileout = 'si.%s.cube'\n/\n" % (tag, tag))
        r.ok("rho_" + tag, text, np_, extra)
        close(read_plot("si." + tag)["data"], pf["data"], 1e-10, "plot file on " + tag)
        close(plot_formats.read_cube("si.%s.cube" % tag)["values"], vals, 1e-10,
              "cube file on " + tag)
    half = r.extract("half", "si", 0, "spin_component = 1")
    close(half["data"], 0.5 * pf["data"], 1e-12, "spin_component 1 of an unpolarized run",
          rel=1e-9)
    r.ok("xsf", "&inputpp\n/\n&plot\n  filepp(1) = 'si.rho', iflag = 3, output_format = 5,"
         " fileout = 'si.xsf'\n/\n")
    g = read_xsf_grid("si.xsf")
    n = pf["nr"]
    if g.shape == tuple(v + 1 for v in n):
        close(g[:-1, :-1, :-1], rho, 1e-12, "XSF grid against the saved density", rel=5.01e-5)
        close(g[-1, :-1, :-1], g[0, :-1, :-1], 0.0, "XSF far face repeats the first plane")
    elif g.shape == tuple(n):
        close(g, rho, 1e-12, "XSF grid against the saved density", rel=5.01e-5)
    else:
        fail("XSF grid of shape %s for the grid %s" % (g.shape, n))


SLAB_ESM = """&CONTROL
  calculation = 'scf', prefix = 'slab', outdir = './out', pseudo_dir = './'
/
&SYSTEM
  ibrav = 0, celldm(1) = 8.0, ecutwfc = 12.0, nat = 2, ntyp = 1, input_dft = 'PZ', nbnd = 10
  occupations = 'smearing', smearing = 'gaussian', degauss = 0.05
  assume_isolated = 'esm', esm_bc = 'bc2'
/
&ELECTRONS
  conv_thr = 1.0d-11, mixing_beta = 0.4
/
CELL_PARAMETERS alat
 1.0 0.0 0.0
 0.0 1.0 0.0
 0.0 0.0 3.0
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS bohr
  Si  0.1 0.0 2.3
  Si  0.0 0.0 -2.3
K_POINTS gamma
"""


def case_saved_options(r):
    """Saves of a slab under the screening medium and of a hybrid-functional run load: the
    density gleaner plots is the one tarvel saved."""
    r.tarvel_run("slab", SLAB_ESM)
    r.tarvel_run("pbe0", si_input("pbe0", ecut="12.0", kpts="2 2 2 0 0 0",
                                  system=", nqx1 = 1, nqx2 = 1, nqx3 = 1")
                 .replace("input_dft = 'PZ'", "input_dft = 'PBE0'"))
    for prefix, electrons in (("slab", 8.0), ("pbe0", 8.0)):
        rho = read_saved_density("out/%s.save" % prefix)
        pf = r.extract(prefix + ".rho", prefix, 0)
        close(pf["data"], rho, 1e-9, "%s: plot 0 against the saved density" % prefix, rel=1e-9)
        total = integral(pf)
        print("%s: density integral %.8f" % (prefix, total))
        check(abs(total - electrons) < 1e-6, "%s: density integral %.8f" % (prefix, total))


def case_example(r, example, support):
    """The commands of the top-level README on the shipped example's inputs."""
    sys.path.insert(0, support)
    import plot_formats
    for f in os.listdir(example):
        shutil.copy(os.path.join(example, f), ".")
    p = subprocess.run([r.mpiexec, "-n", "2", r.tarvel, "-i", "si.save.in"], capture_output=True,
                       text=True, timeout=600)
    check(p.returncode == 0 and os.path.isdir("out/si.save"), "tarvel -i si.save.in")
    p = subprocess.run([r.mpiexec, "-n", "2", r.gleaner, "-i", "si.pp_rho.in"],
                       capture_output=True, text=True, timeout=300)
    check(p.returncode == 0, "gleaner -i si.pp_rho.in: status %d" % p.returncode)
    cube = plot_formats.read_cube("si.rho.cube")
    total = cube["values"].sum() * abs(np.linalg.det(cube["steps"]))
    print("example cube integral %.6f" % total)
    check(abs(total - 8.0) < 1e-4, "example cube integral %.6f" % total)
    close(cube["values"], read_saved_density("out/si.save"), 1e-12,
          "example cube against the saved density", rel=5.01e-5)


def case_potentials(r):
    r.tarvel_run("si", si_input("si", ecut="20.0", kpts="2 2 2 0 0 0"))
    p0 = r.extract("p0", "si", 0)
    check(abs(integral(p0) - 8.0) < 1e-8, "plot 0 integrates to %.10f" % integral(p0))
    p2 = r.extract("p2", "si", 2)
    p11 = r.extract("p11", "si", 11)
    p1 = r.extract("p1", "si", 1)
    G, G2, inside = gvectors(p0)
    rhoG = np.fft.fftn(p0["data"]) / p0["data"].size
    vG = np.zeros_like(rhoG)
    nz = inside & (G2 > 1e-12)
    vG[nz] = 4.0 * np.pi * RY_E2 * rhoG[nz] / G2[nz]
    vh = np.real(np.fft.ifftn(vG) * rhoG.size)
    close(p11["data"] - p2["data"], vh, 1e-6, "plot 11 - plot 2 against 8 pi rho(G)/G^2")
    close(p1["data"] - p11["data"], pz_lda_potential(p0["data"]), 1e-6,
          "plot 1 - plot 11 against the PZ LDA potential")
    for ipol in (1, 2, 3):
        pp = r.extract("p%d" % (13 + ipol), "si", 13 + ipol)
        # The G vectors of the run carry -i g rho / g^2 (G = 0: (epsilon - 1)/4pi = 0); the other
        # grid positions keep the density's transform.
        PG = rhoG.copy()
        PG[inside & (G2 <= 1e-12)] = 0.0
        # G in units of 2 pi / alat: -i g rho / g^2 = tpiba (-i G rho / G^2).
        tpiba = 2.0 * np.pi / p0["celldm"][0]
        PG[nz] = -1j * tpiba * G[..., ipol - 1][nz] * rhoG[nz] / G2[nz]
        ref = np.real(np.fft.ifftn(PG) * rhoG.size)
        close(pp["data"], ref, 1e-8, "plot %d against -i g_%d rho(G)/g^2, g in 2 pi/alat"
              % (13 + ipol, ipol))
        check(np.abs(ref).max() > 1e-3, "polarization reference is zero")
    pe = r.extract("p14e", "si", 14, "epsilon = 3.0")
    p14 = read_plot("p14")
    close(pe["data"] - p14["data"], np.full(p14["data"].shape, 2.0 / (4.0 * np.pi)), 1e-9,
          "epsilon 3 shifts plot 14 by 2/4pi")
    p9 = r.extract("p9", "si", 9)
    print("plot 9 integral %.3e" % integral(p9))
    check(abs(integral(p9)) < 1e-3, "plot 9 integrates to %.3e" % integral(p9))
    check(np.abs(p9["data"]).max() > 1e-3, "plot 9 is zero")
    p6 = r.extract("p6", "si", 6)
    check(np.all(p6["data"] == 0.0), "plot 6 of an unpolarized run is not zero")
    p12 = r.extract("p12", "si", 12)
    check(np.all(p12["data"] == 0.0), "plot 12 without a field is not zero")
    check("e_field is not calculated" in open("p12.out").read(), "no 'e_field' notice")
    p17 = r.extract("p17", "si", 17)
    close(p17["data"], p0["data"], 0.0, "plot 17 on a run without PAW species")
    # A sawtooth field along a3: plot 12 is the change of the local potential the field makes
    # (plot 2 with and without it), constant on the planes of a1 and a2, linear in the crystal
    # coordinate along a3 outside the region [emaxpos, emaxpos + eopreg] where it turns.
    r.tarvel_run("sif", si_input("sif", ecut="20.0", kpts="2 2 2 0 0 0",
                                 system=", edir = 3, eamp = 0.01, emaxpos = 0.8, eopreg = 0.1")
                 .replace("calculation = 'scf'", "calculation = 'scf', tefield = .true."))
    f2, f12 = r.extract("f2", "sif", 2), r.extract("f12", "sif", 12)
    close(f12["data"], f2["data"] - p2["data"], 5e-8, "plot 12 against the field's change of"
          " plot 2")
    saw = f12["data"]
    close(saw, np.broadcast_to(saw[:1, :1, :], saw.shape), 1e-12, "plot 12 constant on planes")
    n3 = saw.shape[2]
    x = np.arange(n3) / n3
    lin = (x > 0.02) & (x < 0.78)
    d2 = saw[0, 0, 2:] - 2 * saw[0, 0, 1:-1] + saw[0, 0, :-2]
    close(d2[lin[1:-1]], np.zeros(int(lin[1:-1].sum())), 1e-8, "plot 12 linear along a3")
    check(np.abs(saw).max() > 1e-3, "plot 12 of a field run is zero")


def case_plotstage(r):
    r.tarvel_run("si", si_input("si", ecut="20.0", kpts="2 2 2 0 0 0"))
    for n in (0, 2, 11):
        r.extract("p%d" % n, "si", n)
    p0, p2, p11 = read_plot("p0"), read_plot("p2"), read_plot("p11")
    out = r.ok("sum", "&inputpp\n/\n&plot\n  nfile = 3, filepp(1) = 'p0', weight(1) = 0.5,\n"
               "  filepp(2) = 'p2', weight(2) = -1.5, filepp(3) = 'p11', weight(3) = 2.0,\n"
               "  iflag = 3, output_format = 5, fileout = 'sum.xsf'\n/\n")
    check("Calling punch_plot" not in out, "plot_num -1 extracted something")
    ref = 0.5 * p0["data"] - 1.5 * p2["data"] + 2.0 * p11["data"]
    g = read_xsf_grid("sum.xsf")
    g = g[:-1, :-1, :-1] if g.shape != ref.shape else g
    close(g, ref, 1e-9, "weighted sum of three files (XSF)", rel=5.01e-5)
    r.ok("cancel", "&inputpp\n/\n&plot\n  nfile = 2, filepp(1) = 'p11', weight(1) = 1.0,"
         " filepp(2) = 'p11', weight(2) = -1.0,\n  iflag = 3, output_format = 5,"
         " fileout = 'cancel.xsf'\n/\n")
    check(np.all(read_xsf_grid("cancel.xsf") == 0.0), "weights 1 and -1 do not give zeros")

    alat = p0["celldm"][0]
    # A line through the cell (iflag 1): the series at the same points.
    x0, e1, nx = np.array([0.1, 0.05, 0.0]), np.array([0.5, 0.5, 0.25]), 17
    r.ok("line", "&inputpp\n/\n&plot\n  filepp(1) = 'p0', iflag = 1, output_format = 0,"
         " x0 = %g, %g, %g, e1 = %g, %g, %g, nx = %d, fileout = 'line.dat'\n/\n"
         % (tuple(x0) + tuple(e1) + (nx,)))
    t = np.loadtxt("line.dat")
    s = np.arange(nx) / (nx - 1)
    pts = (x0[None, :] + s[:, None] * e1[None, :]) * alat
    close(t[:, 1], series_at(p0, pts), 1e-8, "line plot against the plane-wave series")
    close(t[:, 0], s * np.linalg.norm(e1), 1e-9, "line plot abscissae (alat)")
    # The same line right after an extraction (the loaded run's G vectors).
    r.ok("exline", "&inputpp\n  prefix = 'si', outdir = './out', filplot = 'p0x', plot_num = 0\n"
         "/\n&plot\n  iflag = 1, output_format = 0, x0 = %g, %g, %g, e1 = %g, %g, %g, nx = %d,"
         " fileout = 'exline.dat'\n/\n" % (tuple(x0) + tuple(e1) + (nx,)), np_=2)
    close(np.loadtxt("exline.dat"), t, 1e-9, "line plot after the extraction, 2 processes")
    # Spherical average about an atom (iflag 0): 4 pi <rho> and the running charge.
    nx = 21
    r.ok("sph", "&inputpp\n/\n&plot\n  filepp(1) = 'p0', iflag = 0, output_format = 0,"
         " x0 = 0.25, 0.25, 0.25, e1 = 0.3, 0, 0, nx = %d, fileout = 'sph.dat'\n/\n" % nx)
    t = np.loadtxt("sph.dat")
    G, G2, inside = gvectors(p0)
    c = np.fft.fftn(p0["data"]) / p0["data"].size
    Gs, cs, gn = G[inside], c[inside], np.sqrt(G2[inside])
    phase = cs * np.exp(1j * Gs @ (np.array([0.25, 0.25, 0.25]) * alat))
    rad = np.arange(nx) / (nx - 1) * 0.3 * alat
    avg = np.array([np.real(np.sum(phase * np.sinc(gn * x / np.pi))) for x in rad])
    close(t[:, 1], 4.0 * np.pi * avg, 1e-8, "spherical average against the series")
    # Running charge: 4 pi int_0^R r^2 <rho> dr by the rectangle rule on the radii written
    # (converging to the exact shell integral as the step shrinks).
    dr = rad[1] - rad[0]
    close(t[:, 2], np.cumsum(dr * rad ** 2 * 4.0 * np.pi * avg), 1e-8,
          "running charge of the spherical average")

    def charge(R):
        q = np.where(gn > 1e-12, (np.sin(gn * R) - gn * R * np.cos(gn * R)) /
                     np.where(gn > 1e-12, gn, 1.0) ** 3, R ** 3 / 3.0)
        return 4.0 * np.pi * np.real(np.sum(phase * q))
    print("charge within %.3f bohr: %.5f written, %.5f exact" % (rad[-1], t[-1, 2],
                                                              charge(rad[-1])))
    check(abs(t[-1, 2] - charge(rad[-1])) < 0.1 * charge(rad[-1]), "running charge far from"
          " the exact shell integral")
    # A plane (iflag 2, x,y,f layout) spanned by x and y from the origin.
    r.ok("plane", "&inputpp\n/\n&plot\n  filepp(1) = 'p0', iflag = 2, output_format = 7,"
         " e1 = 0.8, 0, 0, e2 = 0, 0.6, 0, nx = 5, ny = 4, fileout = 'plane.dat'\n/\n")
    rows = [list(map(float, l.split())) for l in open("plane.dat") if l.strip()]
    rows = np.array(rows)
    pts = np.zeros((len(rows), 3))
    # The x,y,f layout gives the plane coordinates (bohr) of each point.
    pts[:, 0], pts[:, 1] = rows[:, 0], rows[:, 1]
    check(len(rows) == 20 and abs(rows[:, 0].max() - 0.8 * alat) < 1e-6, "plane points")
    close(rows[:, 2], series_at(p0, pts), 1e-12, "plane (x,y,f) against the series", rel=1e-7)
    # Nothing written for a blank filplot, the plot stage still runs.
    out = r.ok("blank", "&inputpp\n  prefix = 'si', outdir = './out', filplot = ' ',"
               " plot_num = 0\n/\n")
    check("Calling punch_plot" not in out, "blank filplot: punch_plot ran")
    check(not os.path.exists("tmp.pp"), "blank filplot wrote tmp.pp")
    out = r.ok("noplot", "&inputpp\n  prefix = 'si', outdir = './out', filplot = 'p0b',"
               " plot_num = 0\n/\n")
    check("namelist plot not found or invalid, exiting" in out, "no notice without &plot")
    check(os.path.exists("p0b"), "no plot file without &plot")
    rc, out = r.run("misspelt", "&inputpp\n/\n&plot\n  filepp(1) = 'p0', iflg = 3,"
                    " output_format = 6\n/\n")
    check(rc == 0, "a misspelt &plot did not end normally")
    check("namelist plot not found or invalid, exiting" in out, "misspelt &plot: no message")
    rc, out = r.run("noformat", "&inputpp\n/\n&plot\n  filepp(1) = 'p0', iflag = 3\n/\n")
    check(rc == 0 and "output format not set, exiting" in out, "no output_format")
    # Another cell: ibrav 2 with another cell parameter is refused; with ibrav 0 the cell is not
    # compared.
    lines = list(p0["lines"])
    lines[2] = lines[2][:8] + "%16.8f" % (p0["celldm"][0] + 0.01) + lines[2][24:]
    open("other", "w").write("\n".join(lines))
    r.error("cell2", "&inputpp\n/\n&plot\n  nfile = 2, filepp(1) = 'p0', filepp(2) = 'other',"
            " weight(2) = 1.0, iflag = 3, output_format = 6\n/\n", "chdens",
            "incompatible celldm", 1)
    cellcard = ("CELL_PARAMETERS alat\n  -0.5 0.0 0.5\n  0.0 0.5 0.5\n  -0.5 0.5 0.0\n")
    r.tarvel_run("si0", si_input("si0", ecut="20.0", kpts="2 2 2 0 0 0",
                                 cell="ibrav = 0, celldm(1) = 10.20", cellcard=cellcard))
    q = r.extract("q0", "si0", 0)
    check(q["ibrav"] == 0 and q["at"] is not None, "ibrav 0 plot file without its vectors")
    lines = list(q["lines"])
    lines[3] = " -0.51 0.0 0.49"
    open("other0", "w").write("\n".join(lines))
    out = r.ok("cell0", "&inputpp\n/\n&plot\n  nfile = 2, filepp(1) = 'q0', filepp(2) = 'other0',"
               " weight(2) = 1.0, iflag = 3, output_format = 6\n/\n")
    check("incompatible" not in out, "ibrav 0: the cell was compared")
    # Eleven species: the structure of the file is held whole.
    lines = list(p0["lines"])
    head = lines[1].split()
    lines[1] = "".join("%8d" % int(v) for v in head[:7]) + "%8d" % 11
    at = 4  # the species line follows the cutoff line (ibrav 2)
    labels = ["H", "He", "Li", "Be", "B", "C", "N", "O", "F", "Ne", "Na"]
    lines[at:at + 1] = ["%4d   %-2s   %5.2f" % (k + 1, labels[k], 4.0) for k in range(11)]
    pos = at + 11
    lines[pos + 1] = lines[pos + 1][:-2] + "11"
    open("many", "w").write("\n".join(lines))
    out = r.ok("many", "&inputpp\n/\n&plot\n  filepp(1) = 'many', iflag = 3,"
               " output_format = 5, fileout = 'many.xsf'\n/\n")
    close(read_xsf_grid("many.xsf")[:-1, :-1, :-1], p0["data"], 1e-12,
          "a file of 11 species (XSF)", rel=5.01e-5)
    check("\nNa " in open("many.xsf").read(), "the species of atom 2 are not those of the file")
    r.ok("same0", "&inputpp\n/\n&plot\n  nfile = 2, filepp(1) = 'q0', filepp(2) = 'q0',"
         " weight(2) = 1.0, iflag = 3, output_format = 6, fileout = 'q.cube'\n/\n")


def core_on_grid(pf, upf_path, nspin_split=1):
    """The all-electron core density of the dataset (PP_AE_NLCC, on PP_R) at every grid point
    within r(kkbeta) of the nearest image of an atom, by a cubic spline of the radial table."""
    from scipy.interpolate import CubicSpline
    import re
    text = open(upf_path).read()

    def block(tag):
        m = re.search(r"<%s[^>]*>(.*?)</%s>" % (tag, tag), text, re.S)
        return np.array(m.group(1).split(), dtype=float)
    r = block("PP_R")
    core = block("PP_AE_NLCC")
    kkbeta = max(int(v) for v in re.findall(r'cutoff_radius_index="\s*(\d+)"', text))
    m = re.search(r'<PP_AUGMENTATION[^>]*\bcutoff_r_index="\s*(\d+)"', text)
    if m:
        kkbeta = max(kkbeta, int(m.group(1)))
    spl = CubicSpline(r[:len(core)], core)
    A = lattice(pf)
    alat = pf["celldm"][0]
    pts = grid_points(pf).reshape(-1, 3)
    Ainv = np.linalg.inv(A)
    out = np.zeros(len(pts))
    inner = np.zeros(len(pts), dtype=bool)
    for tau, _ in pf["atoms"]:
        d = pts - tau * alat
        f = d @ Ainv
        f -= np.round(f)
        d = f @ A
        dist = np.sqrt((d ** 2).sum(1))
        sel = dist ** 2 <= r[kkbeta - 1] ** 2
        out[sel] += spl(dist[sel])
        inner |= dist < r[0]
    shell = 4.0 * np.pi * np.trapz(r[:kkbeta] ** 2 * core[:kkbeta], r[:kkbeta])
    return (out.reshape(pf["nr"], order="C"), inner.reshape(pf["nr"], order="C"), r[kkbeta - 1],
            shell)


def compare_core(p21, p17, core, inner, what):
    """Point by point; a grid point on a nucleus lies below the first radial point, where the
    two splines extrapolate differently (1e-3 relative there)."""
    d = p21["data"] - p17["data"]
    close(d[~inner], core[~inner], 1e-9, what, rel=1e-6)
    close(d[inner], core[inner], 0.0, what + " (on the nuclei)", rel=1e-3)


def case_paw(r, pseudo):
    shutil.copy(os.path.join(pseudo, "Si_paw_pz.UPF"), ".")
    shutil.copy(os.path.join(pseudo, "O_paw_pz.UPF"), ".")
    r.tarvel_run("sipaw", si_input("sipaw", ecut="25.0", pseudo="Si_paw_pz.UPF",
                                   system=", ecutrho = 400.0", kpts="2 2 2 0 0 0"))
    p0 = r.extract("p0", "sipaw", 0)
    p17 = r.extract("p17", "sipaw", 17)
    p21 = r.extract("p21", "sipaw", 21)
    check("Reconstructing all-electron valence charge." in open("p17.out").read(),
          "no 'Reconstructing' line")
    p21b = r.extract("p21b", "sipaw", 21, np_=2)
    close(p21b["data"], p21["data"], 1e-10, "plot 21 on 2 processes", rel=1e-9)
    core, inner, rc, shell = core_on_grid(p21, "Si_paw_pz.UPF")
    print("Si core charge inside r = %.4f bohr: %.6f per atom (continuous integral); on the grid"
          " %.4f for the cell" % (rc, shell, integral(p21, core)))
    compare_core(p21, p17, core, inner, "plot 21 - plot 17 against the core density")
    close(integral(p21) - integral(p17), integral(p21, core), 1e-4 * integral(p21, core),
          "core charge on the grid")
    far = core == 0.0
    close(p17["data"][far], p0["data"][far], 1e-12, "plot 17 = plot 0 outside the spheres")
    check(np.abs(p17["data"] - p0["data"]).max() > 1e-2, "plot 17 has no one-centre part")
    print("plot 17 integral %.6f" % integral(p17))
    check(abs(integral(p17) - 8.0) < 2e-2, "plot 17 integrates to %.6f" % integral(p17))
    # O2 with an atom on the cell corner: its sphere is completed across the faces.
    r.tarvel_run("o2", o2_input("o2", "nspin = 1"))
    q17 = r.extract("q17", "o2", 17)
    q21 = r.extract("q21", "o2", 21)
    core, inner, rc, shell = core_on_grid(q21, "O_paw_pz.UPF")
    print("O core charge inside r = %.4f bohr: %.6f per atom" % (rc, shell))
    compare_core(q21, q17, core, inner, "O2: plot 21 - plot 17 against the core")
    n1, n2, n3 = q21["nr"]
    check(core[n1 - 1, 0, 0] > 0 and core[0, n2 - 1, 0] > 0 and core[0, 0, n3 - 1] > 0,
          "O2: no core on the far faces (the test's own reference)")


def magnetization(out, key):
    for line in out.splitlines()[::-1]:
        if key in line and "=" in line:
            return float(line.split("=")[1].split()[0])
    return None


def case_magnetic(r, pseudo):
    shutil.copy(os.path.join(pseudo, "O_paw_pz.UPF"), ".")
    out = r.tarvel_run("col", o2_input("col", "nspin = 2, starting_magnetization(1) = 0.5",
                                       first=(0.0, 0.0, 2.0)), np_=2)
    mtot = magnetization(out, "total magnetization")
    p6 = r.extract("p6", "col", 6)
    print("plot 6 integral %.6f, tarvel's total magnetization %s" % (integral(p6), mtot))
    check(mtot is not None and abs(integral(p6) - mtot) < 1e-4, "plot 6 against the run's"
          " total magnetization")
    check(abs(integral(p6)) > 1.0, "O2 triplet without magnetization")
    p0 = r.extract("p0", "col", 0)
    up = r.extract("up", "col", 0, "spin_component = 1")
    dn = r.extract("dn", "col", 0, "spin_component = 2")
    close(up["data"] + dn["data"], p0["data"], 1e-10, "channels add up to plot 0", rel=1e-8)
    close(up["data"] - dn["data"], p6["data"], 1e-10, "channels differ by plot 6", rel=1e-8)
    v1 = r.extract("v1", "col", 1)
    v1u = r.extract("v1u", "col", 1, "spin_component = 1")
    v1d = r.extract("v1d", "col", 1, "spin_component = 2")
    close(v1["data"], 0.5 * (v1u["data"] + v1d["data"]), 1e-10, "plot 1: the channels' mean",
          rel=1e-8)
    check(np.abs(v1u["data"] - v1d["data"]).max() > 1e-2, "plot 1: equal channels")
    v11, v2 = r.extract("v11", "col", 11), r.extract("v2", "col", 2)
    G, G2, inside = gvectors(p0)
    rhoG = np.fft.fftn(p0["data"]) / p0["data"].size
    nz = inside & (G2 > 1e-12)
    vG = np.zeros_like(rhoG)
    vG[nz] = 4.0 * np.pi * RY_E2 * rhoG[nz] / G2[nz]
    close(v11["data"] - v2["data"], np.real(np.fft.ifftn(vG) * rhoG.size), 1e-6,
          "two channels: plot 11 - plot 2 against the Hartree potential of plot 0")
    r.error("col3", "&inputpp\n  prefix = 'col', outdir = './out', filplot = 'col3.pp',"
            " plot_num = 0, spin_component = 3\n/\n", "postproc", "wrong spin_component", 3)
    c17 = r.extract("c17", "col", 17)
    c21 = r.extract("c21", "col", 21)
    core, inner, _, _ = core_on_grid(c21, "O_paw_pz.UPF")
    compare_core(c21, c17, core, inner, "two channels: plot 21 - plot 17 against the core")
    u17 = r.extract("u17", "col", 17, "spin_component = 1")
    u21 = r.extract("u21", "col", 21, "spin_component = 1")
    compare_core(u21, u17, 0.5 * core, inner, "channel 1: plot 21 - plot 17, half the core")
    out = r.tarvel_run("nc", o2_input("nc", "noncolin = .true., starting_magnetization(1) = 0.5,"
                                      " nbnd = 20", first=(0.0, 0.0, 2.0)), np_=2)
    n0 = r.extract("n0", "nc", 0, "spin_component = 2")
    close(n0["data"], p0["data"], 1e-4, "noncollinear plot 0 is the charge")
    n17 = r.extract("n17", "nc", 17, "spin_component = 1")
    close(n17["data"], c17["data"], 1e-4, "noncollinear plot 17 is the charge")
    b0 = r.extract("b0", "nc", 18)
    bc = [r.extract("b%d" % k, "nc", 18, "spin_component = %d" % k)["data"] for k in (1, 2, 3)]
    close(b0["data"], np.sqrt(bc[0] ** 2 + bc[1] ** 2 + bc[2] ** 2), 1e-10,
          "plot 18: the modulus of its components", rel=1e-8)
    check(np.abs(b0["data"]).max() > 1e-3, "plot 18 is zero")
    # One state of the noncollinear PAW run: polarized along z, with the augmentation its
    # density holds one electron and its z magnetization is plus or minus that density.
    s0 = r.extract("s0", "nc", 7, "kpoint = 1, kband = 1")
    s3 = r.extract("s3", "nc", 7, "kpoint = 1, kband = 1, spin_component = 3")
    s1 = r.extract("s1", "nc", 7, "kpoint = 1, kband = 1, spin_component = 1")
    check(abs(integral(s0) - 1.0) < 1e-6, "noncollinear PAW plot 7 does not integrate to 1")
    sign = 1.0 if integral(s3) > 0 else -1.0
    close(sign * s3["data"], s0["data"], 1e-6, "noncollinear PAW state: z magnetization and density")
    # x: as small as the down part the z component leaves, |m_x| <= sqrt(rho^2 - m_z^2) (the
    # eigensolver separates the channels to a mixing of about 1e-4).
    bound = np.sqrt(np.maximum(s0["data"] ** 2 - s3["data"] ** 2, 0.0))
    excess = float((np.abs(s1["data"]) - bound).max())
    print("noncollinear PAW state: largest |m_x| %.3e, largest excess over the bound %.3e"
          % (np.abs(s1["data"]).max(), excess))
    check(excess < 1e-6, "noncollinear PAW state: x magnetization above its bound")
    n13 = r.extract("n13", "nc", 13, "spin_component = 3")
    print("plot 13 (z) integral %.6f" % integral(n13))
    check(abs(abs(integral(n13)) - abs(mtot)) < 1e-3, "plot 13 z against the magnetization")


RYTOEV = 13.605691930242388


def saved_bands(save_dir):
    """The saved eigenvalues (Ry), k weights and Fermi energy (Ry): data-file.xml names the
    weight and the eigenvalue file of every k point; energies there are in Hartree."""
    import xml.etree.ElementTree as ET
    root = ET.parse(os.path.join(save_dir, "data-file.xml")).getroot()
    ef = 2.0 * float(root.find("BAND_STRUCTURE_INFO/FERMI_ENERGY").text)
    eig, wk = [], []
    for kp in root.find("EIGENVALUES"):
        wk.append(float(kp.find("WEIGHT").text))
        link = kp.find("DATAFILE").get("strata_link")
        e = ET.parse(os.path.join(save_dir, link)).getroot().find("EIGENVALUES").text
        eig.append([2.0 * float(v) for v in e.split()])
    return np.array(eig), np.array(wk), ef


def ev_text(e_ry):
    """A decimal text of an energy in eV that the program's division by RYTOEV turns back into
    exactly e_ry, or None: the quotients of doubles by RYTOEV do not reach every double."""
    x = e_ry * RYTOEV
    for _ in range(64):
        q = x / RYTOEV
        if q == e_ry:
            return repr(x)
        x = math.nextafter(x, math.inf if q < e_ry else -math.inf)
    return None


def ev_text_above(e_ry):
    """The smallest eV text whose division by RYTOEV lies above e_ry."""
    x = e_ry * RYTOEV
    while x / RYTOEV > e_ry:
        x = math.nextafter(x, -math.inf)
    while x / RYTOEV <= e_ry:
        x = math.nextafter(x, math.inf)
    return repr(x)


def case_states(r, pseudo):
    r.tarvel_run("si", si_input("si", ecut="12.0", kpts="2 2 2 0 0 0", system=", nbnd = 8"))
    eig, wk, ef = saved_bands("out/si.save")
    nk, nb = eig.shape
    worst = 0.0
    for k in range(1, nk + 1):
        for b in range(1, nb + 1):
            p = r.extract("k%db%d" % (k, b), "si", 7, "kpoint = %d, kband = %d" % (k, b))
            worst = max(worst, abs(integral(p) - 1.0))
    print("plot 7: largest |integral - 1| over %d states %.3e" % (nk * nb, worst))
    check(worst < 1e-6, "plot 7 does not integrate to 1")
    p0 = r.extract("p0", "si", 0)
    p10 = r.extract("p10", "si", 10)
    close(p10["data"], p0["data"], 1e-8, "plot 10 up to the Fermi energy against plot 0")
    empty = r.extract("empty", "si", 10, "emin = -100.0, emax = -90.0")
    check(np.all(empty["data"] == 0.0), "a window without eigenvalues is not zero")
    # The program converts the window's edges (eV) by a division by RYTOEV and holds a state
    # when emin <= e <= emax; the weights it must find follow from the saved eigenvalues.
    e5, e7 = eig[0, 4], eig[0, 6]
    top = repr((e7 + 1e-8) * RYTOEV)

    def weight_in(emin_text):
        lo, hi = float(emin_text) / RYTOEV, float(top) / RYTOEV
        return float(np.sum(wk[:, None] * ((eig >= lo) & (eig <= hi))))

    below = repr((e5 - 1e-6) * RYTOEV)
    held = r.extract("held", "si", 10, "emin = %s, emax = %s" % (below, top))
    check(abs(weight_in(below) - 3 * wk[0]) < 1e-12, "set-up: the window is not the Gamma triplet")
    check(abs(integral(held) - 3 * wk[0]) < 1e-6, "the window of the Gamma triplet misses it")
    # A lower edge equal to an eigenvalue holds it: a Gamma band whose eV text comes back exact.
    edge = next(((b, t) for b in (4, 5, 6, 3, 2, 1, 0) for t in [ev_text(eig[0, b])] if t), None)
    check(edge is not None, "set-up: no Gamma band with an exact eV text")
    if edge is not None:
        b, at = edge
        above_text = ev_text_above(eig[0, b])
        on = r.extract("on", "si", 10, "emin = %s, emax = %s" % (at, top))
        above = r.extract("above", "si", 10, "emin = %s, emax = %s" % (above_text, top))
        print("window from band %d at Gamma: %.10f (expected %.10f), one step above: %.10f"
              " (expected %.10f)" % (b + 1, integral(on), weight_in(at), integral(above),
                                     weight_in(above_text)))
        check(weight_in(at) - weight_in(above_text) > 0.5 * wk[0],
              "set-up: the step above the edge keeps the edge state")
        check(abs(integral(on) - weight_in(at)) < 1e-6, "the window from an eigenvalue misses it")
        check(abs(integral(above) - weight_in(above_text)) < 1e-6,
              "the window above an eigenvalue holds it")
    d = [r.extract("g%d" % b, "si", 7, "kpoint = 1, kband = %d" % b)["data"] for b in (5, 6, 7)]
    # The window is symmetrized and the three states are not: their sum is symmetric as far as
    # the eigensolver resolved the degenerate subspace.
    close(held["data"], wk[0] * (d[0] + d[1] + d[2]), 1e-6,
          "window of the Gamma triplet against its plot 7 states")
    p7 = r.extract("s2", "si", 7, "kpoint = 1, kband = 2")["data"]
    sg = r.extract("s2sign", "si", 7, "kpoint = 1, kband = 2, lsign = .true.")["data"]
    close(np.abs(sg), p7, 1e-12, "|plot 7 with lsign| is plot 7")
    check(sg.min() < -1e-3 and sg.max() > 1e-3, "a p-like state without a node")
    # 2 pools of one process; the sign also on one pool of 2 processes (the phase search).
    for name, extra, args in (("k3b2", "kpoint = 3, kband = 2", ("-nk", "2")),
                              ("p10", "", ("-nk", "2")),
                              ("s2sign", "kpoint = 1, kband = 2, lsign = .true.", ("-nk", "2")),
                              ("s2sign", "kpoint = 1, kband = 2, lsign = .true.", ())):
        serial = read_plot(name)
        par = "par%d_%s" % (len(args), name)
        text = ("&inputpp\n  prefix = 'si', outdir = './out', filplot = '%s', plot_num = %d\n"
                "  %s\n/\n" % (par, 7 if extra else 10, extra))
        r.ok(par, text, np_=2, extra=args)
        close(read_plot(par)["data"], serial["data"], 1e-10,
              "%s: 2 processes %s against 1 process" % (name, " ".join(args)))
    out = r.ok("stm", "&inputpp\n  prefix = 'si', outdir = './out', filplot = 'stm',"
               " plot_num = 5, sample_bias = 0.5\n/\n")
    gap = (eig[:, 4].min() - eig[:, 3].max()) * RYTOEV
    line = [ln for ln in out.splitlines() if "Gap energy:" in ln]
    printed = float(line[0].split(":")[1].split()[0]) if line else None
    print("STM gap printed %s eV, from the saved eigenvalues %.4f eV" % (printed, gap))
    check(printed is not None and abs(printed - gap) < 0.01, "STM gap against the eigenvalues")
    stm = read_plot("stm")
    check(stm["title"].startswith(" Bias in eV =     6.8028 # states"), "STM title %r"
          % stm["title"])
    # Mid-gap Fermi energy, a window of 0.5 Ry above it: the states' weights inside it.
    mid = 0.5 * (eig[:, 4].min() + eig[:, 3].max())
    inside = (eig >= mid) & (eig <= mid + 0.5)
    expect = float((wk[:, None] * inside).sum())
    print("STM image integral %.8f, weights of the window's states %.8f" % (integral(stm), expect))
    check(stm["plot_num"] == 5 and abs(integral(stm) - expect) < 1e-6 and expect > 0.5,
          "STM image of the conduction window against the eigenvalues")
    check(stm["title"].endswith("# states%4d" % int(inside.sum()) + " " * 38),
          "STM title: the number of states")
    elf = r.extract("elf", "si", 8)["data"]
    print("silicon ELF between %.4f and %.4f" % (elf.min(), elf.max()))
    check(elf.min() >= 0.0 and elf.max() <= 1.0 and elf.min() < 0.3 and elf.max() > 0.8,
          "silicon ELF outside [0, 1] or without bonds and voids")
    occ = r.extract("occ", "si", 5, "sample_bias = -2.0")
    close(occ["data"], p0["data"], 1e-8, "STM of every valence band against plot 0")
    # A Gamma-only run: real states, two at a time in the STM image.
    r.tarvel_run("gam", si_input("gam", ecut="12.0", system=", nbnd = 8").replace(
        "K_POINTS automatic\n  4 4 4 1 1 1", "K_POINTS gamma"))
    g0 = r.extract("g0", "gam", 0)
    close(r.extract("g10", "gam", 10)["data"], g0["data"], 1e-8, "Gamma-only: plot 10 against plot 0")
    close(r.extract("gocc", "gam", 5, "sample_bias = -2.0")["data"], g0["data"], 1e-8,
          "Gamma-only: STM of every valence band against plot 0")
    check(abs(integral(r.extract("g7", "gam", 7, "kpoint = 1, kband = 3")) - 1.0) < 1e-6,
          "Gamma-only: plot 7 does not integrate to 1")
    # Ultrasoft: the augmented density of a state holds one electron, the occupied window the
    # saved density.
    shutil.copy(os.path.join(pseudo, "Si_us_pz.UPF"), ".")
    r.tarvel_run("us", si_input("us", ecut="16.0", kpts="2 2 2 0 0 0", pseudo="Si_us_pz.UPF",
                                system=", ecutrho = 96.0"))
    worst = 0.0
    for k, b in ((1, 1), (2, 3), (3, 4)):
        worst = max(worst, abs(integral(r.extract("us%d%d" % (k, b), "us", 7, "kpoint = %d,"
                                                  " kband = %d" % (k, b))) - 1.0))
    print("ultrasoft plot 7: largest |integral - 1| %.3e" % worst)
    check(worst < 1e-6, "ultrasoft plot 7 does not integrate to 1")
    close(r.extract("us10", "us", 10)["data"], r.extract("us0", "us", 0)["data"], 1e-8,
          "ultrasoft plot 10 up to the Fermi energy against plot 0")
    # The ELF notice about augmentation on every call, whatever the pseudopotentials.
    r.extract("uselF", "us", 8)
    check("elf + US not fully implemented" in open("uselF.out").read(), "ultrasoft ELF: no notice")
    check("elf + US not fully implemented" in open("elf.out").read(),
          "norm-conserving ELF: no notice")
    r.tarvel_run("five", si_input("five", ecut="12.0", kpts="2 2 2 0 0 0", system=", nbnd = 5"))
    r.error("stm5", "&inputpp\n  prefix = 'five', outdir = './out', plot_num = 5\n/\n", "stm",
            "not enough bands", 1)


AL_SCF = """&CONTROL
  calculation = 'scf', prefix = '{prefix}', outdir = './out', pseudo_dir = './',
  wf_collect = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 7.5, nat = 1, ntyp = 1, ecutwfc = 12.0
  occupations = 'smearing', smearing = '{smearing}', degauss = 0.05
/
&ELECTRONS
  conv_thr = 1.0d-10
/
ATOMIC_SPECIES
  Al  26.98  Al_nc_pz.UPF
ATOMIC_POSITIONS alat
  Al  0.00  0.00  0.00
K_POINTS automatic
  4 4 4 1 1 1
"""


def case_metal(r, pseudo):
    shutil.copy(os.path.join(pseudo, "Al_nc_pz.UPF"), ".")
    r.tarvel_run("al", AL_SCF.format(prefix="al", smearing="gaussian"))
    eig, wk, ef = saved_bands("out/al.save")
    sigma = 0.05
    x = (ef - eig) / sigma
    dos = float((wk[:, None] * np.exp(-x * x) / math.sqrt(math.pi) / sigma).sum())
    ent = float(-(wk[:, None] * (-np.exp(-x * x) / (2.0 * math.sqrt(math.pi)))).sum())
    p3 = r.extract("p3", "al", 3)
    print("plot 3 integral %.8f, broadened DOS at E_F from the eigenvalues %.8f"
          % (integral(p3), dos))
    check(abs(integral(p3) - dos) < 1e-6, "plot 3 against the broadened DOS at E_F")
    p4 = r.extract("p4", "al", 4)
    print("plot 4 integral %.8f, entropy term from the eigenvalues %.8f" % (integral(p4), ent))
    check(abs(integral(p4) - ent) < 1e-6, "plot 4 against the entropy term of the eigenvalues")
    notice = "beware: not using Fermi-Dirac function"
    check(notice not in open("p4.out").read(), "plot 4, Gaussian: a Fermi-Dirac message")
    for prefix, smearing in (("mp", "methfessel-paxton"), ("fd", "fermi-dirac")):
        r.tarvel_run(prefix, AL_SCF.format(prefix=prefix, smearing=smearing))
        r.extract(prefix + "4", prefix, 4)
        check(notice not in open(prefix + "4.out").read(),
              "plot 4, %s smearing: a Fermi-Dirac message" % smearing)
    r.tarvel_run("mv", AL_SCF.format(prefix="mv", smearing="cold"))
    rc, out = r.run("mv4", "&inputpp\n  prefix = 'mv', outdir = './out', filplot = 'mv4', "
                    "plot_num = 4\n/\n")
    check(rc != 0 and "Error in routine local_dos (1)" in out and notice in out,
          "plot 4, cold smearing: no stop with the Fermi-Dirac message")
    r.tarvel_run("si", si_input("si", ecut="12.0", kpts="2 2 2 0 0 0"))
    r.error("ins3", "&inputpp\n  prefix = 'si', outdir = './out', plot_num = 3\n/\n",
            "local_dos", "gaussian broadening needed", 1)


def h2_input(prefix, kpoints="K_POINTS automatic\n  1 1 1 0 0 0\n"):
    return """&CONTROL
  calculation = 'scf', prefix = '%s', outdir = './out', pseudo_dir = './',
  wf_collect = .true.
/
&SYSTEM
  ibrav = 1, celldm(1) = 8.0, nat = 2, ntyp = 1, ecutwfc = 20.0, nbnd = 1
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  H  1.008  H_nc_pz.UPF
ATOMIC_POSITIONS bohr
  H  4.0  4.0  3.3
  H  4.0  4.0  4.7
%s""" % (prefix, kpoints)


def case_indicators(r, pseudo):
    shutil.copy(os.path.join(pseudo, "H_nc_pz.UPF"), ".")
    for prefix, kp in (("h2g", "K_POINTS gamma\n"), ("h2", "K_POINTS automatic\n  1 1 1 0 0 0\n")):
        r.tarvel_run(prefix, h2_input(prefix, kp))
        p0 = r.extract(prefix + "p0", prefix, 0)
        elf = r.extract(prefix + "elf", prefix, 8)
        m = p0["data"] > 1e-3
        close(elf["data"][m], np.ones(int(m.sum())), 1e-3, "%s: ELF of one orbital" % prefix)
        check(m.sum() > 100, "H2: too few points with density")
        # The bonding orbital has one sign; a complex Gamma state gets the phase that makes it
        # positive where it is largest.
        st = r.extract(prefix + "s7", prefix, 7, "kpoint = 1, kband = 1")["data"]
        sg = r.extract(prefix + "sg", prefix, 7, "kpoint = 1, kband = 1, lsign = .true.")["data"]
        close(np.abs(sg), st, 1e-12, "%s: |plot 7 with lsign| is plot 7" % prefix)
        big = st > 1e-6
        if prefix == "h2":
            close(sg[big], st[big], 1e-12, "h2: the phase-fixed bonding orbital is positive")
        else:
            check(np.all(sg[big] > 0) or np.all(sg[big] < 0), "h2g: bonding orbital changes sign")
    rho = p0["data"]
    rdg = r.extract("rdg", "h2", 19)["data"]
    G, G2, inside = gvectors(p0)
    rg = np.fft.fftn(rho) * inside
    grad = [np.real(np.fft.ifftn(1j * G[..., a] * rg)) for a in range(3)]
    gm = np.sqrt(grad[0] ** 2 + grad[1] ** 2 + grad[2] ** 2)
    cap = rho > 0.05
    close(rdg[cap], 16.16204596739955 / rho[cap] ** (4.0 / 3.0), 0.0, "plot 19 where rho > 0.05",
          rel=1e-8)
    low = (rho > 1e-4) & ~cap
    close(rdg[low], 0.1616204596739955 * gm[low] / rho[low] ** (4.0 / 3.0), 1e-10,
          "plot 19 against numpy's gradient", rel=1e-6)
    sl = r.extract("sl", "h2", 20)["data"]
    close(np.abs(sl), np.abs(rho), 1e-12, "plot 20 is +-rho")
    n = rho.shape
    A = lattice(p0)
    mid = np.linalg.solve(A.T, np.array([4.0, 4.0, 4.0]))
    idx = tuple(int(round(mid[a] * n[a])) % n[a] for a in range(3))
    print("plot 20 at the bond midpoint %.8f, rho %.8f" % (sl[idx], rho[idx]))
    check(abs(sl[idx] + rho[idx]) < 1e-12 and rho[idx] > 0.1, "plot 20 at the bond midpoint")


def case_spin(r, pseudo):
    shutil.copy(os.path.join(pseudo, "H_nc_pz.UPF"), ".")
    r.tarvel_run("h", """&CONTROL
  calculation = 'scf', prefix = 'h', outdir = './out', pseudo_dir = './',
  wf_collect = .true.
/
&SYSTEM
  ibrav = 1, celldm(1) = 8.0, nat = 1, ntyp = 1, ecutwfc = 16.0, nbnd = 4
  noncolin = .true., starting_magnetization(1) = 1.0, angle1(1) = 0.0, angle2(1) = 0.0
  occupations = 'smearing', smearing = 'gaussian', degauss = 0.01
/
&ELECTRONS
  conv_thr = 1.0d-10, mixing_beta = 0.3
/
ATOMIC_SPECIES
  H  1.008  H_nc_pz.UPF
ATOMIC_POSITIONS bohr
  H  4.0  4.0  4.0
K_POINTS automatic
  1 1 1 0 0 0
""")
    state = "kpoint = 1, kband = %d"
    q = r.extract("q1", "h", 7, state % 1)
    c = [r.extract("m1%d" % k, "h", 7, state % 1 + ", spin_component = %d" % k)["data"]
         for k in (1, 2, 3)]
    check(abs(integral(q) - 1.0) < 1e-6, "noncollinear plot 7 does not integrate to 1")
    close(c[2], q["data"], 1e-8, "up state: the z magnetization equals its density")
    # Zero as far as the eigensolver separated the spin channels (the density peaks at 0.3).
    close(c[0], np.zeros_like(c[0]), 1e-8, "up state: x magnetization")
    close(c[1], np.zeros_like(c[1]), 1e-8, "up state: y magnetization")
    check(np.abs(q["data"]).max() > 0.1, "the up state has no density")
    q2 = r.extract("q2", "h", 7, state % 2)
    z2 = r.extract("m23", "h", 7, state % 2 + ", spin_component = 3")
    close(z2["data"], -q2["data"], 1e-8, "down state: the z magnetization is minus its density")
    # Two channels: the atom's up state is the first k point, its down copy the second.
    r.tarvel_run("hs", open("h.in").read().replace("prefix = 'h'", "prefix = 'hs'").replace(
        "noncolin = .true.", "nspin = 2"))
    up0 = r.extract("hs0u", "hs", 0, "spin_component = 1")
    dn0 = r.extract("hs0d", "hs", 0, "spin_component = 2")
    w1 = r.extract("hs10u", "hs", 10, "spin_component = 1")
    w2 = r.extract("hs10d", "hs", 10, "spin_component = 2")
    w0 = r.extract("hs10", "hs", 10)
    close(w1["data"], up0["data"], 1e-8, "two channels: plot 10 of channel 1 up to E_F is the"
          " up density")
    close(w2["data"], dn0["data"], 1e-8, "two channels: plot 10 of channel 2 is the down density")
    close(w0["data"], w1["data"] + w2["data"], 1e-10, "two channels: plot 10 sums the channels")
    check(abs(integral(w1) - 1.0) < 1e-6 and abs(integral(w2)) < 1e-6,
          "two channels: one electron up, none down")
    d1 = r.extract("hs7", "hs", 7, "kpoint = 2, kband = 1")
    d2 = r.extract("hs7s", "hs", 7, "kpoint = 2, kband = 1, spin_component = 2")
    check(abs(integral(d1) - 1.0) < 1e-6, "two channels: the down state does not hold one electron")
    close(d2["data"], d1["data"], 0.0, "two channels: spin_component changes plot 7")
    base = "&inputpp\n  prefix = 'h', outdir = './out', plot_num = %d\n/\n"
    r.error("nc3", base % 3, "punch_plot", "not implemented yet", 1)
    r.error("nc8", base % 8, "punch_plot", "elf+noncolin not yet implemented", 1)
    r.error("nc19", base % 19, "punch_plot", "rdg+noncolin not yet implemented", 1)


def case_errors(r):
    r.tarvel_run("si", si_input("si", ecut="12.0", kpts="2 2 2 0 0 0"))
    base = "&inputpp\n  prefix = 'si', outdir = './out', filplot = 'e.pp', %s\n/\n"
    plot = "&plot\n  filepp(1) = 'p0', %s\n/\n"
    p0 = r.extract("p0", "si", 0)
    # A channel above the second on an unpolarized run: half the density, as channel 1.
    h3 = r.extract("sc0b", "si", 0, "spin_component = 3")
    close(h3["data"], 0.5 * p0["data"], 1e-12, "spin_component 3 of an unpolarized run",
          rel=1e-9)
    table = [
        ("pn22", base % "plot_num = 22", "postproc", "Wrong plot_num", 22),
        ("pnm2", base % "plot_num = -2", "postproc", "Wrong plot_num", 2),
        ("sc10", base % "plot_num = 10, spin_component = 3", "postproc", "wrong spin_component",
         2),
        ("sc7", base % "plot_num = 7, spin_component = 4", "postproc", "wrong spin_component", 1),
        ("sc0", base % "plot_num = 0, spin_component = -1", "postproc", "wrong spin_component", 3),
        ("k7", base % "plot_num = 7", "local_dos", "wrong band specified", 1),
        ("bad", "&inputpp\n  plotnum = 0\n/\n", "postproc", "reading inputpp namelist", 18),
        ("ldos", base % "plot_num = 3", "local_dos", "gaussian broadening needed", 1),
        ("band", base % "plot_num = 7, kpoint = 1, kband = 5", "local_dos",
         "wrong band specified", 1),
        ("kpt", base % "plot_num = 7, kpoint = 4, kband = 1", "local_dos",
         "wrong kpoint specified", 1),
        ("sign10", base % "plot_num = 10, lsign = .true.", "local_dos", "inconsistent flags", 1),
        ("signk", base % "plot_num = 7, kpoint = 2, kband = 1, lsign = .true.", "local_dos",
         "k must be zero", 1),
        ("mag13", base % "plot_num = 13", "punch_plot", "noncollinear spin required", 1),
        ("bxc", base % "plot_num = 18", "punch_plot", "B_xc available only when noncolin=.true.",
         1),
        ("nfile", "&inputpp\n/\n" + plot % "nfile = 0, iflag = 3, output_format = 6", "chdens ",
         "nfile is wrong ", 1),
        ("nfile8", "&inputpp\n/\n" + plot % "nfile = 8, iflag = 3, output_format = 6",
         "chdens ", "nfile is wrong ", 1),
        ("e1", "&inputpp\n/\n" + plot % "iflag = 1, output_format = 0, nx = 10", "chdens",
         "missing e1 vector", 1),
        ("e1e2", "&inputpp\n/\n" + plot % "iflag = 2, output_format = 0, nx = 4, ny = 4,"
         " e1 = 1, 0, 0, e2 = 1, 1, 0", "chdens", "e1 and e2 are not orthogonal", 1),
        ("interp", "&inputpp\n/\n" + plot % "iflag = 3, output_format = 6,"
         " interpolation = 'spline'", "chdens", "wrong interpolation: spline", 1),
        ("nxyz", "&inputpp\n/\n" + plot % "iflag = 3, output_format = 3", "chdens",
         "nx,ny,nz, required", 1),
        ("fmt56", "&inputpp\n/\n" + plot % "iflag = 2, output_format = 6, nx = 4, ny = 4,"
         " e1 = 1, 0, 0, e2 = 0, 1, 0", "chdens", "output_format=5/6, iflag<>3", 1),
        ("iflag5", "&inputpp\n/\n" + plot % "iflag = 5, output_format = 0", "chdens",
         "iflag not implemented", 1),
        ("missing", "&inputpp\n/\n&plot\n  filepp(1) = 'nofile.pp', iflag = 3,"
         " output_format = 6\n/\n", "plot_io", "opening file nofile.pp", 5),
    ]
    for name, text, routine, message, code in table:
        r.error(name, text, routine, message, code)
    # A Gamma-point run: the grid itself can be written, Fourier plots are refused.
    r.tarvel_run("gam", si_input("gam", ecut="12.0").replace("K_POINTS automatic\n  4 4 4 1 1 1",
                                                            "K_POINTS gamma"))
    r.ok("gcube", base.replace("'si'", "'gam'") % "plot_num = 0" +
         "&plot\n  iflag = 3, output_format = 6, fileout = 'g.cube'\n/\n")
    r.error("gline", base.replace("'si'", "'gam'") % "plot_num = 0" +
            "&plot\n  iflag = 1, output_format = 0, e1 = 1, 0, 0, nx = 5\n/\n", "chdens",
            "Not implemented, please read above", 1)
    check("BEWARE: plot requiring G-space interpolation not implemented for Gamma only!" in
          open("gline.out").read(), "no BEWARE line")
    # Wavefunctions left in the scratch files of a 2-process run, read by 1 process.
    r.tarvel_run("lay", si_input("lay", ecut="12.0", kpts="2 2 2 0 0 0").replace(
        "wf_collect = .true.", "disk_io = 'low'"), np_=2)
    r.error("layout", "&inputpp\n  prefix = 'lay', outdir = './out', plot_num = 3\n/\n",
            "postproc", "tarvel.x run with a different number of procs/pools. Use wf_collect=.true.",
            1)
    r.error("layout2", "&inputpp\n  prefix = 'lay', outdir = './out', plot_num = 3\n/\n",
            "local_dos", "gaussian broadening needed", 1, np_=2)
    rc, out = r.run("nfile8r", "&inputpp\n/\n&plot\n  nfile = 8, filepp(8) = 'p0',"
                    " iflag = 3, output_format = 6\n/\n")
    check(rc == 0 and "nfile is too large, exiting" in out, "an eighth file: no notice")


def main(argv):
    case = argv[1]
    mpiexec, gleaner, tarvel, example, pseudo, support = argv[2:8]
    gleaner, tarvel = os.path.abspath(gleaner), os.path.abspath(tarvel)
    example, pseudo, support = (os.path.abspath(v) for v in (example, pseudo, support))
    work = tempfile.mkdtemp(prefix="gleaner_%s." % case)
    keep = bool(os.environ.get("KEEP_WORK"))
    os.chdir(work)
    shutil.copy(os.path.join(example, "Si.gth"), ".")
    r = Runner(mpiexec, gleaner, tarvel)
    try:
        {"density": lambda: case_density(r, support),
         "example": lambda: case_example(r, example, support),
         "potentials": lambda: case_potentials(r),
         "plotstage": lambda: case_plotstage(r),
         "paw": lambda: case_paw(r, pseudo),
         "magnetic": lambda: case_magnetic(r, pseudo),
         "states": lambda: case_states(r, pseudo),
         "metal": lambda: case_metal(r, pseudo),
         "indicators": lambda: case_indicators(r, pseudo),
         "spin": lambda: case_spin(r, pseudo),
         "saved_options": lambda: case_saved_options(r),
         "errors": lambda: case_errors(r)}[case]()
    except SystemExit:
        pass
    finally:
        if keep:
            print("work:", work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv)
    sys.exit(1 if failures else 0)

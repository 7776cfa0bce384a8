#!/usr/bin/env python3
"""Wannier90 and postw90 on the files locilink writes for a noncollinear bcc iron run.

  win TARVEL_OUT NSCF_OUT FERMI_EV MESH OUT
      The .win file: the cell (a(i) lines and alat of TARVEL_OUT), the atom at the origin, the
      k points of NSCF_OUT (its crystal list, verbosity 'high'), spinor s, p and d projections
      (18 functions from 28 bands, frozen window up to 2 eV above the Fermi energy), and
      postw90's spin moment at the Fermi energy on a MESH^3 interpolation mesh.
  compare TARVEL_OUT WPOUT TOL
      The spin moment postw90 prints in WPOUT (the component along z, the quantisation axis;
      postw90 gives the moment of the electrons' spins with the opposite sign) equals in size
      the z magnetization of the last "total magnetization" line of TARVEL_OUT within
      TOL Bohr magnetons.
Exit 1 with the reason on standard output."""
import re
import sys


def fail(msg):
    print("spin_moment_check: " + msg)
    sys.exit(1)


def cell(text):
    alat = float(re.search(r"lattice parameter \(alat\)\s+=\s+([-\d.]+)", text).group(1))
    rows = re.findall(r"a\([123]\) = \(\s*([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\s*\)", text)[:3]
    if len(rows) != 3:
        fail("no lattice vectors")
    return [[float(x) * alat for x in r] for r in rows]


def kpoints(text):
    head = re.search(r"^\s+cryst\. coord\.\s*$", text, re.M)
    if not head:
        fail("no crystal k points (verbosity 'high')")
    part = text[head.end():]
    ks = re.findall(r"k\(\s*\d+\) = \(\s*([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)\), wk", part)
    if not ks:
        fail("no crystal k points (verbosity 'high')")
    return ks


def write_win(args):
    tarvel_out, nscf_out, fermi, mesh, out = args
    vectors = cell(open(tarvel_out).read())
    ks = kpoints(open(nscf_out).read())
    n = round(len(ks) ** (1 / 3))
    if n ** 3 != len(ks):
        fail(f"{len(ks)} k points are not a cubic mesh")
    ef = float(fermi)
    lines = ["num_wann = 18", "num_bands = 28", "spinors = true", "num_iter = 0",
             "dis_num_iter = 1000", "dis_conv_tol = 1.0e-12",
             f"dis_froz_max = {ef + 2.0:.6f}", f"mp_grid = {n} {n} {n}",
             "begin projections", "Fe: s;p;d", "end projections",
             "begin unit_cell_cart", "bohr"]
    lines += [" %.10f %.10f %.10f" % tuple(v) for v in vectors]
    lines += ["end unit_cell_cart", "begin atoms_frac", " Fe 0.0 0.0 0.0", "end atoms_frac",
              "begin kpoints"] + [" %s %s %s" % k for k in ks] + ["end kpoints",
              "spin_moment = true", f"fermi_energy = {ef:.6f}", f"kmesh = {mesh}"]
    open(out, "w").write("\n".join(lines) + "\n")


def compare(args):
    tarvel_out, wpout, tol = args[0], args[1], float(args[2])
    mags = re.findall(r"total magnetization\s+=\s+([-\d.]+)\s+([-\d.]+)\s+([-\d.]+)",
                      open(tarvel_out).read())
    if not mags:
        fail("no total magnetization in " + tarvel_out)
    m_run = float(mags[-1][2])
    text = open(wpout).read()
    block = text[text.rfind("Spin magnetic moment"):] if "Spin magnetic moment" in text else ""
    m = re.search(r"z component:\s*([-\d.]+)", block)
    if not m:
        fail("no spin moment in " + wpout)
    m_w = float(m.group(1))
    print(f"tarvel {m_run:.4f}, postw90 {m_w:.4f} Bohr magnetons")
    if abs(abs(m_w) - abs(m_run)) > tol:
        fail(f"postw90's moment {m_w} against tarvel's {m_run}")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "win" and len(sys.argv) == 7:
        write_win(sys.argv[2:])
    elif len(sys.argv) > 1 and sys.argv[1] == "compare" and len(sys.argv) == 5:
        compare(sys.argv[2:])
    else:
        fail(__doc__)

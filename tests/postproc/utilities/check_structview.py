"""structview: the XSF it writes, read back by ase.io.read, against cells and positions numpy
builds from the input.
  - every Bravais lattice 1-14 (and 0 with CELL_PARAMETERS), positions in alat, bohr, crystal
    and angstrom: PRIMVEC equals the lattice vectors from celldm (1e-8 angstrom), the atoms are
    where the input puts them; fcc and bcc CONVVEC is the cube;
  - a, b, c given instead of celldm (ibrav 0 becomes 14); a lower-case unit reads as alat;
  - a path input (VUZ) with 3 frames of two configurations 1 angstrom apart: an AXSF with
    " ANIMSTEPS " that ase reads as 3 frames at 0, 0.5 and 1 angstrom; identical configurations
    give finite positions;
  - errors end with status 1 and the message: no atoms, no lattice parameter, a variable the
    group does not hold, more atoms or configurations than the stores, no positions, ibrav 0
    without CELL_PARAMETERS.
argv: STRUCTVIEW"""
import io
import os
import subprocess
import sys

import numpy as np
import ase.io

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ibrav_cells import CELLDM, vectors  # noqa: E402

BOHR_A = 0.5291772108
failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL:", msg)


def run(exe, text):
    return subprocess.run([exe], input=text, capture_output=True, text=True)


def system(ibrav, celldm, nat=2, extra=""):
    dm = ", ".join(f"celldm({i + 1}) = {v!r}" for i, v in enumerate(celldm) if v != 0)
    return f"""&CONTROL
  calculation = 'scf', prefix = 'x'
/
 &SYSTEM
  ibrav = {ibrav}, {dm}, nat = {nat}
  {extra}
/
&ELECTRONS
/
"""


def read_xsf(text, index=-1):
    return ase.io.read(io.StringIO(text), format="xsf", index=index)


def main():
    exe = sys.argv[1]
    crystal = np.array([[0.0, 0.0, 0.0], [0.21, 0.37, 0.64]])
    for ibrav in list(range(1, 15)) + [0]:
        celldm = list(CELLDM[ibrav if ibrav else 14])
        celldm[0] = 7.3
        if ibrav == 0:
            lat_alat = vectors(14, CELLDM[14])
            card = "CELL_PARAMETERS alat\n" + "\n".join(" ".join(f"{x:.14f}" for x in v) for v in lat_alat) + "\n"
            head = system(0, [7.3, 0, 0, 0, 0, 0])
        else:
            lat_alat = vectors(ibrav, celldm) / 7.3
            card = ""
            head = system(ibrav, celldm)
        lat_a = lat_alat * 7.3 * BOHR_A
        cart_a = crystal @ lat_a
        for unit, pos in (("alat", cart_a / (7.3 * BOHR_A)), ("bohr", cart_a / BOHR_A),
                          ("crystal", crystal), ("angstrom", cart_a)):
            atoms = "\n".join(f"  Si  {p[0]:.14f} {p[1]:.14f} {p[2]:.14f}  0 0 1"
                              for i, p in enumerate(pos))
            text = head + "ATOMIC_SPECIES\n Si 28.0 Si.upf\n" + card + \
                f"ATOMIC_POSITIONS {unit.upper()}\n\n{atoms}\nK_POINTS gamma\n"
            r = run(exe, text)
            tag = f"ibrav {ibrav} {unit}"
            if r.returncode != 0:
                fail(f"{tag}: status {r.returncode}: {r.stdout}")
                continue
            a = read_xsf(r.stdout)
            if np.max(np.abs(np.array(a.cell) - lat_a)) > 1e-8:
                fail(f"{tag}: cell {np.array(a.cell)} against {lat_a}")
            if np.max(np.abs(a.positions - cart_a)) > 1e-8:
                fail(f"{tag}: positions {a.positions} against {cart_a}")
            if a.get_chemical_symbols() != ["Si", "Si"]:
                fail(f"{tag}: labels {a.get_chemical_symbols()}")
            conv = r.stdout.split("CONVVEC")[1].split("PRIMCOORD")[0].split()
            conv = np.array(conv, float).reshape(3, 3)
            if ibrav in (2, 3):
                ref = np.eye(3) * 7.3 * BOHR_A
            elif ibrav == 7:
                ref = np.diag([1, 1, celldm[2]]) * 7.3 * BOHR_A
            elif ibrav in (10, 11):
                ref = np.diag([1, celldm[1], celldm[2]]) * 7.3 * BOHR_A
            else:
                ref = lat_a
            if np.max(np.abs(conv - ref)) > 1e-8:
                fail(f"{tag}: CONVVEC {conv}")

    # a, b, c in angstrom, ibrav 0: becomes triclinic with the unit cosines.
    text = """&system
  ibrav = 0, a = 4.0, b = 4.0, c = 4.0, nat = 1
/
ATOMIC_POSITIONS crystal
H 0.5 0.5 0.5
"""
    r = run(exe, text)
    a = read_xsf(r.stdout)
    if r.returncode != 0 or np.max(np.abs(np.array(a.cell) - 4.0 * np.eye(3))) > 1e-8:
        fail(f"a,b,c: {r.stdout}")
    # The unit in lower case is alat; blanks before CELL_PARAMETERS are allowed.
    text = """&system
  ibrav = 0, celldm(1) = 2.0, nat = 1
/
    CELL_PARAMETERS
 1 0 0
 0 1 0 0 0 1
ATOMIC_POSITIONS {crystal}
H 0.5 0.0 0.0
"""
    r = run(exe, text)
    a = read_xsf(r.stdout)
    if r.returncode != 0 or abs(a.positions[0][0] - 0.5 * 2.0 * BOHR_A) > 1e-9 or \
            abs(a.cell[2][2] - 2.0 * BOHR_A) > 1e-9:
        fail(f"lower-case crystal: {r.stdout}")

    # A path: three frames along two configurations 1 angstrom apart.
    path = """&system
  ibrav = 1, celldm(1) = 10.0, nat = 1, calculation = 'VUZ', num_of_images = 3
/
BEGIN_POSITIONS
FIRST_IMAGE
ATOMIC_POSITIONS ANGSTROM
O 1.0 1.0 1.0
LAST_IMAGE
ATOMIC_POSITIONS ANGSTROM
O 2.0 1.0 1.0
END_POSITIONS
"""
    r = run(exe, path)
    if r.returncode != 0 or not r.stdout.startswith(" ANIMSTEPS     3\n") or " PRIMCOORD\n" in r.stdout:
        fail(f"path header: {r.stdout[:80]!r}")
    frames = read_xsf(r.stdout, ":")
    xs = [f.positions[0][0] for f in frames]
    if len(frames) != 3 or np.max(np.abs(np.array(xs) - [1.0, 1.5, 2.0])) > 1e-9:
        fail(f"path frames: {xs}")
    # Three configurations, the middle one equal to the first: all frames finite.
    same = path.replace("LAST_IMAGE\n", "INTERMEDIATE_IMAGE\nATOMIC_POSITIONS\nO 1.0 1.0 1.0\nLAST_IMAGE\n")
    r = run(exe, same.replace("num_of_images = 3", "num_of_images = 5"))
    frames = read_xsf(r.stdout, ":")
    xs = [f.positions[0][0] for f in frames]
    if r.returncode != 0 or len(frames) != 5 or not np.all(np.isfinite(xs)) or \
            np.max(np.abs(np.array(xs) - [1.0, 1.25, 1.5, 1.75, 2.0])) > 1e-9:
        fail(f"repeated configuration: {xs}")

    # Errors: status 1 and the message.
    def expect(text, message, tag):
        r = run(exe, text)
        if r.returncode != 1 or message not in r.stdout:
            fail(f"{tag}: status {r.returncode}, output {r.stdout[-200:]!r}")

    atom = "ATOMIC_POSITIONS alat\nH 0 0 0\n"
    expect("&system\n ibrav = 1, celldm(1) = 5.0\n/\n" + atom, "ERROR: while reading INPUT !!!", "nat 0")
    expect("&system\n ibrav = 1, nat = 1\n/\n" + atom, "ERROR while reading INPUT: celldm(1)==0.0d0 !!!", "alat 0")
    expect("&system\n ibrav = 1, celldm(1) = 5.0, nat = 1, ecutwfc = 20\n/\n" + atom, "ecutwfc", "unknown name")
    expect("&system\n ibrav = 1, celldm(1) = 5.0, nat = 10001\n/\n" + atom, "10000", "too many atoms")
    expect("&system\n ibrav = 1, celldm(1) = 5.0, nat = 1\n/\n", "no ATOMIC_POSITIONS", "no atoms")
    expect("&system\n ibrav = 0, celldm(1) = 5.0, nat = 1\n/\n" + atom, "no CELL_PARAMETERS", "no cell")
    expect("&system\n ibrav = 1, celldm(1) = 5.0, nat = 2\n/\n" + atom, "ends inside ATOMIC_POSITIONS", "short")
    many = "&system\n ibrav = 1, celldm(1) = 5.0, nat = 1, calculation = 'SMD', num_of_images = 2\n/\n" + \
        "ATOMIC_POSITIONS bohr\nH 0 0 0\n" + "".join(f"IMAGE\nATOMIC_POSITIONS\nH {i} 0 0\n" for i in range(60)) + \
        "LAST_IMAGE\nATOMIC_POSITIONS\nH 1 1 1\n"
    expect(many, "more than 50 configurations", "too many configurations")
    if failures:
        print(f"{len(failures)} failure(s)")
        sys.exit(1)
    print("all checks passed")


main()

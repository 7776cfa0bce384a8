"""meshgen against spglib.get_ir_reciprocal_mesh for a one-atom cell of every Bravais lattice
1-14, meshes n x n x n with n = 2..6, unshifted and shifted: the number of listed points and the
sorted weights agree, the weights add up to the mesh and the listed points lie on it. Also the
cubic 2x2x2 listings, "write all k", the symmetry warning and the capacity of the store.
argv: MESHGEN"""
import os
import subprocess
import sys
import tempfile

import numpy as np
import spglib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ibrav_cells import CELLDM, vectors  # noqa: E402

failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL:", msg)


def answers(ibrav, celldm, n, k, write_all="f", name="mesh_k"):
    a = [str(ibrav), name]
    if ibrav == 4 or ibrav > 5:
        a.append(repr(celldm[2]))
    if ibrav > 7:
        a.append(repr(celldm[1]))
    if ibrav == 5 or ibrav > 11:
        a.append(repr(celldm[3]))
    if ibrav == 14:
        a += [repr(celldm[4]), repr(celldm[5])]
    a += [" ".join(map(str, n)), " ".join(map(str, k)), write_all]
    return "\n".join(a) + "\n"


def run(exe, text, work):
    return subprocess.run([exe], input=text, capture_output=True, text=True, cwd=work)


def read_list(path):
    lines = open(path).read().splitlines()
    count = int(lines[0])
    pts = np.array([[float(x) for x in l.split()[1:5]] for l in lines[1:1 + count]])
    return count, pts


def main():
    exe = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        for ibrav in range(1, 15):
            celldm = CELLDM[ibrav]
            lat = vectors(ibrav, celldm)
            bg = np.linalg.inv(lat).T  # rows: reciprocal vectors (units 2 pi / a)
            cell = (lat, [[0.0, 0.0, 0.0]], [1])
            for n in range(2, 7):
                for shift in (0, 1):
                    r = run(exe, answers(ibrav, celldm, (n, n, n), (shift,) * 3), work)
                    tag = f"ibrav {ibrav} mesh {n} shift {shift}"
                    if r.returncode != 0:
                        fail(f"{tag}: status {r.returncode} {r.stdout[-300:]}")
                        continue
                    count, pts = read_list(os.path.join(work, "mesh_k"))
                    mapping, grid = spglib.get_ir_reciprocal_mesh([n] * 3, cell,
                                                                  is_shift=[shift] * 3)
                    ref = np.sort(np.bincount(mapping)[np.unique(mapping)])
                    got = np.sort(pts[:, 3])
                    if count != len(ref) or not np.array_equal(got, ref):
                        fail(f"{tag}: {count} points {got.tolist()} against spglib {len(ref)} "
                             f"{ref.tolist()}")
                    if abs(pts[:, 3].sum() - n ** 3) > 1e-9:
                        fail(f"{tag}: weights add up to {pts[:, 3].sum()}")
                    frac = pts[:, :3] @ lat.T * n - 0.5 * shift  # crystal coordinates times n
                    if np.max(np.abs(frac - np.round(frac))) > 1e-5:
                        fail(f"{tag}: a listed point is off the mesh")
        # Simple cubic 2x2x2: 4 points 1, 3, 3, 1; shifted: one point of weight 8; all points.
        run(exe, answers(1, CELLDM[1], (2, 2, 2), (0, 0, 0)), work)
        lines = open(os.path.join(work, "mesh_k")).read().splitlines()
        if lines[0] != "    4" or [l.split()[4] for l in lines[1:]] != ["1.00", "3.00", "3.00", "1.00"]:
            fail(f"sc 2x2x2: {lines}")
        run(exe, answers(1, CELLDM[1], (2, 2, 2), (1, 1, 1)), work)
        lines = open(os.path.join(work, "mesh_k")).read().splitlines()
        if lines != ["    1", "    1   0.2500000  0.2500000  0.2500000   8.00"]:
            fail(f"sc 2x2x2 shifted: {lines}")
        r = run(exe, answers(1, CELLDM[1], (2, 2, 2), (0, 0, 0), "y", "all"), work)
        lines = open(os.path.join(work, "all")).read().splitlines()
        folded = [l for l in lines[1:] if l.split()[4] == "0.00"]
        if lines[0] != "    8" or len(folded) != 4 or any(len(l) != 50 for l in folded):
            fail(f"write all: {lines}")
        if "# of k-points   ==     8  of     8" not in r.stdout:
            fail("write all: summary line")
        info = open(os.path.join(work, "info")).read()
        if " 48  symmetry operations" not in info or "k(  3)=(  0  1  0 ) --- weight=  0 |folds in point #  2" not in info:
            fail("info file")
        if not any(line.startswith("  Omega (in a^3 units) = ") for line in info.splitlines()):
            fail("info file: the Omega line does not start with two blanks")
        # The rotations, six to a group of three rows "(6(3i3,2x))": each matrix in 9 columns and
        # 2 blanks before the next; the 48 read back by their columns are the cubic point group.
        rows = info.splitlines()
        top = next(i for i, l in enumerate(rows) if "symmetry operations" in l)
        mats = []
        for g in range(8):
            block = rows[top + 2 + 4 * g: top + 5 + 4 * g]
            if any(len(l) != 6 * 9 + 5 * 2 for l in block):
                fail(f"info file: rotation rows of group {g + 1}: {block}")
                break
            for m in range(6):
                if any(l[11 * m + 9: 11 * m + 11] not in ("  ", "") for l in block):
                    fail(f"info file: no two blanks after matrix {m + 1} of group {g + 1}")
                mats.append(np.array([[int(l[11 * m + 3 * c: 11 * m + 3 * c + 3]) for c in range(3)]
                                      for l in block]))
        if len(mats) == 48:
            if any(abs(round(np.linalg.det(a))) != 1 or np.abs(a).sum() != 3 for a in mats) or \
                    len({a.tobytes() for a in mats}) != 48:
                fail("info file: the 48 rotations read back are not the cubic point group")
        # The origin keeps weight 1 on a mesh the rotations keep; on a simple cubic 1x2x1 mesh
        # the point (0, 1, 0) turned onto the first axis reduces to the origin: the warning.
        r = run(exe, answers(2, CELLDM[2], (3, 3, 3), (0, 0, 0)), work)
        if "!the considered mesh has not the correct symmetry!!" in r.stdout:
            fail("fcc 3x3x3: unexpected symmetry warning")
        r = run(exe, answers(1, CELLDM[1], (1, 2, 1), (0, 0, 0)), work)
        if "!the considered mesh has not the correct symmetry!!" not in r.stdout:
            fail("sc 1x2x1: no symmetry warning")
        r = run(exe, answers(1, CELLDM[1], (1, 2, 1), (1, 1, 1)), work)
        if "!the considered mesh" in r.stdout:
            fail("sc 1x2x1 shifted: a warning")
        # Capacity.
        r = run(exe, answers(1, CELLDM[1], (20, 20, 50), (0, 0, 0)), work)
        if r.returncode != 0:
            fail("20000 points refused")
        r = run(exe, answers(1, CELLDM[1], (20001, 1, 1), (0, 0, 0)), work)
        if r.returncode != 1 or "nptx too small for this mesh" not in r.stdout or " 20000" not in r.stdout:
            fail(f"20001 points: status {r.returncode}")
    if failures:
        print(f"{len(failures)} failure(s)")
        sys.exit(1)
    print("all checks passed")


main()

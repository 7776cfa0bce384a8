"""The spin table of the noncollinear projections against SU(2) built in numpy.

Every entry's name gives a rotation axis and angle (cart. axes: Cartesian; cryst. axes: the
hexagonal lattice a1 = x, a2 = (-1/2, sqrt3/2, 0), c along z); "inv. " and "inversion" add the
inversion, which does not act on spin. The table's matrix must be +-conj(exp(-i theta/2 n.sigma)),
the complex conjugate of the spin rotation that goes with the active rotation of the name (the
form in which the projections are rotated), unitary with determinant 1, and
the names the lattice search gives must denote exactly the Cartesian matrices it pairs them with.
"""
import re
import subprocess
import sys

import numpy as np

sigma = [np.array([[0, 1], [1, 0]], complex), np.array([[0, -1j], [1j, 0]]),
         np.array([[1, 0], [0, -1]], complex)]
a1, a2, a3 = np.array([1.0, 0, 0]), np.array([-0.5, np.sqrt(3) / 2, 0]), np.array([0, 0, 1.0])


def axis_angle(name):
    """(unit axis, angle in radians, improper) of an operation name."""
    name = name.rstrip()
    improper = False
    if name == "inversion":
        return np.array([0, 0, 1.0]), 0.0, True
    if name.startswith("inv. "):
        improper, name = True, name[5:]
    if name == "identity":
        return np.array([0, 0, 1.0]), 0.0, improper
    m = re.fullmatch(r"\s*(\d+) deg rotation - (cart|cryst)\. axis \[(-?\d),(-?\d),(-?\d)\]", name)
    if not m:
        raise ValueError("unparsed name: " + name)
    deg, kind = int(m.group(1)), m.group(2)
    c = np.array([int(m.group(i)) for i in (3, 4, 5)], float)
    n = c if kind == "cart" else c[0] * a1 + c[1] * a2 + c[2] * a3
    return n / np.linalg.norm(n), np.radians(deg), improper


def rotation(n, theta):
    """Active rotation by theta about n (Rodrigues)."""
    k = np.array([[0, -n[2], n[1]], [n[2], 0, -n[0]], [-n[1], n[0], 0]])
    return np.eye(3) + np.sin(theta) * k + (1 - np.cos(theta)) * k @ k


def su2(n, theta):
    """exp(-i theta/2 n.sigma), the spin part of the active rotation."""
    ns = sum(n[i] * sigma[i] for i in range(3))
    return np.cos(theta / 2) * np.eye(2) - 1j * np.sin(theta / 2) * ns


def main():
    out = subprocess.run([sys.argv[1]], capture_output=True, text=True, check=True).stdout
    bad, entries, ops = [], 0, 0
    for line in out.splitlines():
        if line.startswith("op|"):
            _, name, vals = line.split("|")
            s = np.array([float(v) for v in vals.split()]).reshape(3, 3)
            n, theta, improper = axis_angle(name)
            want = rotation(n, theta) * (-1 if improper else 1)
            if np.abs(s - want).max() > 1e-10:
                bad.append("lattice operation %r is not its name's rotation" % name)
            ops += 1
            continue
        name, vals = line.split("|")
        v = np.array([float(x) for x in vals.split()])
        u = (v[0::2] + 1j * v[1::2]).reshape(2, 2)
        n, theta, _ = axis_angle(name)
        ref = su2(n, theta).conj()
        dev = min(np.abs(u - ref).max(), np.abs(u + ref).max())
        # The table stores 1/sqrt(2) as 0.707106781186547.
        if dev > 1e-14:
            bad.append("%r: table %s, SU(2) +-%s (%.2e)" % (name.rstrip(), u.tolist(), ref.tolist(), dev))
        if abs(np.linalg.det(u) - 1) > 1e-14 or np.abs(u.conj().T @ u - np.eye(2)).max() > 1e-14:
            bad.append("%r is not in SU(2)" % name.rstrip())
        entries += 1
    if entries != 64 or ops != 72:
        bad.append("expected 64 entries and 72 lattice operations, got %d and %d" % (entries, ops))
    if bad:
        print("\n".join(bad))
        sys.exit(1)
    print("64 spin matrices are +-conj(exp(-i theta/2 n.sigma)) of their names; 72 names match")


main()

#!/usr/bin/env python3
"""Independent truths for vibragrad's dynamical matrix.

  fd MPIEXEC TARVEL INPUT H OUT: central differences of tarvel's forces. INPUT is a tarvel input
    whose ATOMIC_POSITIONS card (bohr) comes last but for K_POINTS gamma; every atom is moved by
    +-H bohr along x, y, z (tprnfor on) and D(3b+j, 3a+i) = -(F_bj(+) - F_bj(-)) / 2H is written
    to OUT, one row per line.
  compare DYNFILE FDFILE TOL: the matrix of vibragrad's text file against the differences, after
    removing from every column the mean over the atoms of each direction (tarvel's forces carry no
    net force: the grid's egg-box term is taken out the same way); fails above TOL.
  freqs DYNFILE: the frequencies (cm^-1) of the file's matrix with its masses, one per line.
  pattern_freqs DYNFILE ROWS: the frequencies of the matrix restricted to the Cartesian rows
    ROWS (1-based, comma-separated) with the masses of their atoms.
  maxdiff FILE1 FILE2: the largest difference of the two files' matrices.
"""
import re
import subprocess
import sys

import numpy as np

RY_TO_CMM1 = 109737.31570111268


def read_dyn(name):
    lines = open(name).read().splitlines()
    nsp, nat = int(lines[2].split()[0]), int(lines[2].split()[1])
    mass = {}
    for k in range(nsp):
        f = lines[3 + k].replace("'", " ").split()
        mass[int(f[0])] = float(f[-1])
    ityp = [int(lines[3 + nsp + a].split()[1]) for a in range(nat)]
    i = next(k for k, l in enumerate(lines) if "Dynamical  Matrix" in l) + 4
    d = np.zeros((3 * nat, 3 * nat))
    for _ in range(nat * nat):
        a, b = map(int, lines[i].split())
        nums = [float(x) for l in lines[i + 1:i + 7] for x in l.split()]
        i += 7
        for r in range(3):
            for c in range(3):
                d[3 * (a - 1) + r, 3 * (b - 1) + c] = nums[6 * r + 2 * c]
    masses = np.repeat([mass[t] for t in ityp], 3)
    return d, masses


def frequencies(d, masses):
    d = 0.5 * (d + d.T)
    s = 1.0 / np.sqrt(masses)
    w2 = np.linalg.eigvalsh(s[:, None] * d * s[None, :])
    return np.sign(w2) * np.sqrt(np.abs(w2)) * RY_TO_CMM1


def fd(mpiexec, tarvel, inp, h, out):
    text = open(inp).read()
    head, tail = text.split("ATOMIC_POSITIONS bohr")
    card = tail.strip().splitlines()
    atoms = [l.split() for l in card if l.strip() and not l.startswith("K_POINTS")]
    names = [a[0] for a in atoms]
    pos = np.array([[float(x) for x in a[1:4]] for a in atoms])
    nat = len(names)
    head = head.replace("wf_collect = .true.", "wf_collect = .true., tprnfor = .true.")
    head = re.sub(r"prefix = '([^']*)'", r"prefix = 'fd_\1'", head)

    def forces(p, tag):
        name = "fd_%s.in" % tag
        with open(name, "w") as f:
            f.write(head + "ATOMIC_POSITIONS bohr\n")
            for n, x in zip(names, p):
                f.write("  %s %.8f %.8f %.8f\n" % (n, *x))
            f.write("K_POINTS gamma\n")
        res = subprocess.run([mpiexec, "-n", "2", tarvel, "-i", name], capture_output=True, text=True)
        if res.returncode != 0:
            sys.exit("tarvel failed on %s: %s" % (name, res.stdout[-400:]))
        got = []
        for l in res.stdout.splitlines():
            m = re.match(r"\s+atom\s+\d+\s+type\s+\d+\s+force\s+=\s+(\S+)\s+(\S+)\s+(\S+)", l)
            if m and len(got) < nat:
                got.append([float(m.group(k)) for k in (1, 2, 3)])
        if len(got) != nat:
            sys.exit("no forces in the report of %s" % name)
        return np.array(got)

    d = np.zeros((3 * nat, 3 * nat))
    for a in range(nat):
        for i in range(3):
            fp = pos.copy()
            fp[a, i] += h
            fm = pos.copy()
            fm[a, i] -= h
            diff = -(forces(fp, "%d%dp" % (a, i)) - forces(fm, "%d%dm" % (a, i))) / (2 * h)
            d[:, 3 * a + i] = diff.reshape(-1)
    np.savetxt(out, d)


def demean(d):
    nat = d.shape[0] // 3
    out = d.copy()
    for i in range(3):
        rows = list(range(i, 3 * nat, 3))
        out[rows, :] -= d[rows, :].mean(axis=0)
    return out


def main():
    cmd = sys.argv[1]
    if cmd == "fd":
        fd(sys.argv[2], sys.argv[3], sys.argv[4], float(sys.argv[5]), sys.argv[6])
    elif cmd == "compare":
        d, _ = read_dyn(sys.argv[2])
        f = np.loadtxt(sys.argv[3])
        tol = float(sys.argv[4])
        err = np.abs(demean(d) - f).max()
        scale = np.abs(f).max()
        print("max |D - D_fd| = %.3e (largest element %.3f)" % (err, scale))
        if not err <= tol or scale < 0.1:
            sys.exit("dynamical matrix differs from the force differences by %.3e > %g" % (err, tol))
    elif cmd == "freqs":
        d, m = read_dyn(sys.argv[2])
        for w in frequencies(d, m):
            print("%.6f" % w)
    elif cmd == "pattern_freqs":
        d, m = read_dyn(sys.argv[2])
        rows = [int(x) - 1 for x in sys.argv[3].split(",")]
        for w in frequencies(d[np.ix_(rows, rows)], m[rows]):
            print("%.6f" % w)
    elif cmd == "maxdiff":
        a, _ = read_dyn(sys.argv[2])
        b, _ = read_dyn(sys.argv[3])
        print("%.3e" % np.abs(a - b).max())
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()

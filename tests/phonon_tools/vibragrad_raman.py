#!/usr/bin/env python3
"""Independent truths for vibragrad's Raman step.

  positions INPUT: the atoms of a tarvel input (ATOMIC_POSITIONS bohr), "name x y z" per line.
  displaced INPUT A K H OUT: INPUT with atom A (1-based) moved by H bohr along K (1..3), as OUT
    (its prefix gains the suffix of OUT's stem).
  dchi_fd FILE STEP OMEGA TOL PATTERN SUMTOL: the Raman block "Raman: D X_{alpha,beta}/D tau_{s,gamma}"
    of FILE (fildyn) against central differences of the dielectric tensors in the "restart_e"
    files of vibragrad runs at the displaced geometries, PATTERN % (atom, direction, "p" or "m")
    (displaced by +-STEP bohr):
    dchi(i, j, k, a) = (eps+ - eps-)(i, j) / 2 STEP * OMEGA / 4 pi * a0^2; also the block
    symmetric in i, j (TOL) and its sum over the atoms (translation) below SUMTOL times its
    largest value.
  block_vs_table FILE OUT: the fildyn block equals the "Raman tensor (A^2)" table of OUT (the
    printed digits).
  mode_tensor DYN OUT MODE TOL: the "Raman tensor for mode nu" table of OUT for MODE against the
    block of DYN projected on the mass-normalized eigenvector of DYN's matrix (numpy, masses of
    the file), times sqrt(amu): A^2/amu^1/2; the sign of the eigenvector is free.
  range_tensor OUT MODE: the tensor of MODE printed by the "dX_{alpha,beta}/dQ_nu" table, 9
    numbers row by row.
  route_tensor OUT MODE: the same from the "Raman tensor for mode nu" table.
  same_tensor T1 T2 TOL: two 9-number tensors equal up to a common sign within TOL.
  cross OUT DYN FIRST LAST TOL: the cross-section table of OUT: the frequencies equal the
    "omega(" lines, Raman = 45 Q^2 + 7 O of the printed tensors for FIRST..LAST and 0 elsewhere,
    IR = 2 |Z* z|^2 (au_debye / a0)^2 amu / 2 from the effective charges of DYN and the
    eigenvectors of its matrix (numpy) for the non-degenerate modes.
"""
import math
import re
import sys

import numpy as np

A0 = 0.52917720859
AMU_RY = 911.4442421322725
AU_DEBYE = 2.5417462289406796
RY_TO_CMM1 = 109737.31570111268


def floats(line):
    return [float(x) for x in line.replace("D", "E").split()]


def read_positions(inp):
    text = open(inp).read()
    tail = text.split("ATOMIC_POSITIONS bohr")[1]
    atoms = []
    for l in tail.strip().splitlines():
        if not l.strip() or l.startswith("K_POINTS"):
            break
        f = l.split()
        atoms.append((f[0], [float(x) for x in f[1:4]]))
    return atoms


def displaced(inp, a, k, h, out):
    text = open(inp).read()
    head, tail = text.split("ATOMIC_POSITIONS bohr")
    atoms = read_positions(inp)
    atoms[a - 1][1][k - 1] += h
    rest = tail[tail.index("K_POINTS"):]
    stem = out.rsplit(".", 1)[0]
    head = re.sub(r"prefix = '([^']*)'", lambda m: "prefix = '%s_%s'" % (m.group(1), stem), head)
    card = "".join("  %s %.10f %.10f %.10f\n" % (n, *p) for n, p in atoms)
    open(out, "w").write(head + "ATOMIC_POSITIONS bohr\n" + card + rest)


def read_restart_eps(name):
    """eps_static of a "restart_e" (its first nine numbers, column by column)."""
    nums = [float(x) for l in open(name).read().splitlines() for x in l.replace(",", " ").split()]
    return np.array(nums[:9]).reshape((3, 3), order="F")


def read_eps(out):
    lines = open(out).read().splitlines()
    i = max(k for k, l in enumerate(lines) if "dielectric constant" in l)
    return np.array([floats(lines[i + 1 + r])[:3] for r in range(3)])


def read_block(dyn):
    """The Raman block of a fildyn: dchi[i, j, k, a] (0-based)."""
    lines = open(dyn).read().splitlines()
    i = next(k for k, l in enumerate(lines) if "Raman: D X_{alpha,beta}/D tau_{s,gamma}" in l)
    rows = {}
    for k in range(i + 1, len(lines)):
        m = re.match(r"^atom #\s+(\d+)\s+pol\.\s+(\d+)$", lines[k].strip())
        if m:
            rows[(int(m.group(1)), int(m.group(2)))] = [floats(lines[k + 1 + r]) for r in range(3)]
    nat = max(a for a, _ in rows)
    d = np.zeros((3, 3, 3, nat))
    for (a, kk), t in rows.items():
        d[:, :, kk - 1, a - 1] = np.array(t)
    return d


def read_table(out):
    """The "Raman tensor (A^2)" table of cg_dchi: dchi[i, j, k, a]."""
    lines = open(out).read().splitlines()
    d = {}
    for k, l in enumerate(lines):
        m = re.match(r"^\s*D tau\(\s*(\d+)\)_(\d)\s+(.*)$", l)
        if m:
            r1 = floats(lines[k - 2].split("D X(i,j)")[1])
            r2 = floats(lines[k - 1].split("=")[1])
            r3 = floats(m.group(3))
            d[(int(m.group(1)), int(m.group(2)))] = np.array([r1, r2, r3])
    nat = max(a for a, _ in d)
    t = np.zeros((3, 3, 3, nat))
    for (a, kk), v in d.items():
        t[:, :, kk - 1, a - 1] = v
    return t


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
    z = None
    if any("Effective Charges E-U" in l for l in lines):
        i = next(k for k, l in enumerate(lines) if "Effective Charges E-U" in l)
        z = np.zeros((3, 3, nat))
        k = i
        for a in range(nat):
            k = next(j for j in range(k + 1, len(lines)) if lines[j].strip().startswith("atom #"))
            z[:, :, a] = np.array([floats(lines[k + 1 + r]) for r in range(3)])
    masses = np.repeat([mass[t] for t in ityp], 3)
    return d, masses, z


def modes(d, masses):
    """Squared frequencies and mass-normalized eigenvectors z (z^T M z = 1), ascending."""
    d = 0.5 * (d + d.T)
    s = 1.0 / np.sqrt(masses)
    w2, e = np.linalg.eigh(s[:, None] * d * s[None, :])
    return w2, s[:, None] * e


def printed_tensor(out, title, mode):
    lines = open(out).read().splitlines()
    i = max(k for k, l in enumerate(lines) if title in l)
    for k in range(i + 1, len(lines)):
        f = lines[k].split()
        if len(f) == 4 and f[0] == str(mode):
            return np.array([floats(" ".join(f[1:])), floats(lines[k + 1]), floats(lines[k + 2])])
    raise SystemExit("mode %d not in the table %r of %s" % (mode, title, out))


def fail(msg):
    print(msg)
    sys.exit(1)


def main():
    cmd = sys.argv[1]
    if cmd == "positions":
        for n, p in read_positions(sys.argv[2]):
            print(n, *p)
    elif cmd == "displaced":
        displaced(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]), sys.argv[6])
    elif cmd == "dchi_fd":
        dyn, step, omega, tol = sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
        outs, sum_tol = sys.argv[6], float(sys.argv[7])
        block = read_block(dyn)
        nat = block.shape[3]
        worst = 0.0
        for a in range(1, nat + 1):
            for k in range(1, 4):
                ep = read_restart_eps(outs % (a, k, "p"))
                em = read_restart_eps(outs % (a, k, "m"))
                truth = (ep - em) / (2 * step) * omega / (4 * math.pi) * A0 * A0
                dev = np.abs(block[:, :, k - 1, a - 1] - truth).max()
                worst = max(worst, dev)
                if dev > tol:
                    fail("dchi(:, :, %d, %d): %s against the differences %s" %
                         (k, a, block[:, :, k - 1, a - 1].tolist(), truth.tolist()))
        big = np.abs(block).max()
        asym = np.abs(block - block.transpose(1, 0, 2, 3)).max()
        asum = np.abs(block.sum(axis=3)).max()
        print("largest %.4g, against the differences %.3g, asymmetry %.3g, atom sum %.3g" %
              (big, worst, asym, asum))
        if big < 1e-2:
            fail("the block is too small to test: %g" % big)
        if asym > tol:
            fail("the block is not symmetric in i, j: %g" % asym)
        if asum > sum_tol * big:
            fail("the sum over the atoms is %g for a largest value %g" % (asum, big))
    elif cmd == "block_vs_table":
        b, t = read_block(sys.argv[2]), read_table(sys.argv[3])
        dev = np.abs(b - t).max()
        # E(14.6) keeps six digits of the mantissa 0.dddddd.
        dev = np.abs(b - t).max()
        if b.shape != t.shape or np.any(np.abs(b - t) > 6e-6 * np.abs(b) + 1e-300):
            fail("the file's block and the printed table differ by %g" % dev)
    elif cmd == "mode_tensor":
        dyn, out, mode, tol = sys.argv[2], sys.argv[3], int(sys.argv[4]), float(sys.argv[5])
        d, masses, _ = read_dyn(dyn)
        block = read_block(dyn)
        _, z = modes(d, masses)
        nat = block.shape[3]
        zt = z[:, mode - 1].reshape(nat, 3)
        truth = np.einsum("ijka,ak->ij", block, zt) * math.sqrt(AMU_RY)
        got = printed_tensor(out, "Raman tensor for mode nu", mode)
        dev = min(np.abs(got - truth).max(), np.abs(got + truth).max())
        print("mode %d: printed %s, numpy %s" % (mode, got.diagonal(), truth.diagonal()))
        if dev > tol:
            fail("mode %d: the printed tensor differs from the projection by %g" % (mode, dev))
    elif cmd in ("range_tensor", "route_tensor"):
        title = "dX_{alpha,beta}/dQ_nu" if cmd == "range_tensor" else "Raman tensor for mode nu"
        print(" ".join("%.10g" % x for x in printed_tensor(sys.argv[2], title, int(sys.argv[3])).ravel()))
    elif cmd == "same_tensor":
        t1 = np.array([float(x) for x in sys.argv[2].split()])
        t2 = np.array([float(x) for x in sys.argv[3].split()])
        tol = float(sys.argv[4])
        dev = min(np.abs(t1 - t2).max(), np.abs(t1 + t2).max())
        print("tensors differ by %.3g" % dev)
        if len(t1) != 9 or len(t2) != 9 or dev > tol:
            fail("tensors %s and %s differ by %g" % (t1.tolist(), t2.tolist(), dev))
    elif cmd == "cross":
        out, dyn, first, last, tol = sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6])
        lines = open(out).read().splitlines()
        i = max(k for k, l in enumerate(lines) if l.startswith("#  mode   [cm-1]"))
        table = []
        for l in lines[i + 1:]:
            f = l.split()
            if len(f) != 5:
                break
            table.append([float(x) for x in f])
        omegas = {}
        for l in lines:
            m = re.match(r"^\s*omega\(\s*(\d+)\)\s*=\s*(\S+)\s*\[THz\]\s*=\s*(\S+)\s*\[cm-1\]", l)
            if m:
                omegas[int(m.group(1))] = float(m.group(3))
        d, masses, zs = read_dyn(dyn)
        n3 = d.shape[0]
        if len(table) != n3:
            fail("%d rows in the cross-section table, %d modes" % (len(table), n3))
        w2, z = modes(d, masses)
        cm = np.sign(w2) * np.sqrt(np.abs(w2)) * RY_TO_CMM1
        irf = 10514.017234205958  # (D/A)^2/amu per e^2/Ry-mass, halved
        for nu, cmm1, thz, ir, raman in table:
            nu = int(nu)
            if nu in omegas and abs(cmm1 - omegas[nu]) > 0.01:
                fail("mode %d: %g cm^-1 against the omega line %g" % (nu, cmm1, omegas[nu]))
            if abs(thz * RY_TO_CMM1 / 3289.8419608358563 - cmm1) > 0.05:
                fail("mode %d: THz and cm^-1 disagree" % nu)
            if first <= nu <= last:
                t = printed_tensor(out, "dX_{alpha,beta}/dQ_nu", nu)
                q = np.trace(t) / 3
                o = ((t[0, 0] - t[1, 1]) ** 2 + (t[0, 0] - t[2, 2]) ** 2 + (t[1, 1] - t[2, 2]) ** 2 +
                     6 * (t[0, 1] ** 2 + t[0, 2] ** 2 + t[1, 2] ** 2)) / 2
                truth = 45 * q * q + 7 * o
                if abs(raman - truth) > 1e-4 + 1e-4 * abs(truth):
                    fail("mode %d: Raman %g against 45 Q^2 + 7 O = %g" % (nu, raman, truth))
            elif raman != 0.0:
                fail("mode %d outside the range: Raman %g" % (nu, raman))
            # Non-degenerate modes away from zero: their eigenvector is fixed up to its sign.
            printed = [row[1] for row in table]
            gap = min([abs(cmm1 - printed[m]) for m in range(n3) if m != nu - 1])
            if zs is not None and gap > 100.0 and abs(cmm1) > 100.0:
                v = np.einsum("ika,ak->i", zs, z[:, nu - 1].reshape(-1, 3))
                truth = 2 * np.dot(v, v) * irf
                if abs(ir - truth) > tol * max(1.0, truth):
                    fail("mode %d: IR %g against %g from the file's charges" % (nu, ir, truth))
                print("mode %d: IR %g (numpy %g), Raman %g" % (nu, ir, truth, raman))
    else:
        fail("unknown command " + cmd)


if __name__ == "__main__":
    main()

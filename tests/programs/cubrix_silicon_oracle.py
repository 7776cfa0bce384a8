#!/usr/bin/env python3
"""Independent references for cubrix's third-derivative tensor (check_cubrix_silicon.sh).

The tensor file holds, for each vector q of the star, T(a alpha, b beta, c gamma) in Ry/bohr^3,
Cartesian axes, no mass factors: the first index the displacement of atom a (every cell alike,
q = 0), the second and third the displacements of wavevector q and -q. Contracted with a q = 0
pattern e (displacement lambda * e of the atoms), it is the derivative dPhi(q)/dlambda of the
dynamical matrix that vibrax writes (Ry/bohr^2, no mass factors).

  cubrix_silicon_oracle.py fd TENSOR PLUS MINUS DELTA QX QY QZ E1 ... E6
      The central difference (Phi_+(q) - Phi_-(q)) / (2 DELTA) of the dynamical matrices of the
      two structures displaced by +-DELTA * e (vibrax's files PLUS and MINUS, the block of q)
      against sum over (a alpha) of e(a alpha) T(a alpha, ., .) of the tensor's block of q.
      Prints "fd_max" (largest element of the difference), "t_max" (of the contraction),
      "fd_err" (largest deviation over fd_max) and "fd_conj_err" (the same against the
      conjugated contraction, for the report).
  cubrix_silicon_oracle.py gamma TENSOR [KIND]
      The Gamma tensor of diamond silicon (two atoms, opposite sublattices s_1 = +1, s_2 = -1):
      "perm_err" the largest deviation under the six permutations of the three indices over the
      largest element; "c_xyz" = T(1x, 1y, 1z); "zero_err" the largest element whose directions
      are not a permutation of x, y, z, over |c_xyz|; "one_err" the largest deviation from the one
      component form T = s_a s_b s_c |eps_{alpha beta gamma}| c_xyz (the crystal group plus
      translation invariance) over |c_xyz|; "asr_err" the largest sum over the atoms of the first
      index over |c_xyz|; "imag" the largest imaginary part over |c_xyz|. KIND "aux" reads a
      "d3mat.*" file (as "same" does).
  cubrix_silicon_oracle.py same A B [KIND]
      The tensors of two files (KIND "tensor", the default, or "aux" for the "d3mat.*" files):
      "same_abs" the largest deviation over all blocks, "same_rel" that over the largest element
      of A, "blocks" the number of blocks compared.
  cubrix_silicon_oracle.py terms PLUS MINUS DELTA QX QY QZ E1 ... E6 AUX_DIR
      For a failing comparison: each partial tensor of a wraux run ("d3mat.1" d3vrho, ".4" the
      rest: drhod2v and the Ewald term, ".5" dpsidvdpsi, ".6" dpsidpsidv, ".7" the valence term,
      ".8" d3dyn_cc, ".9" d3_exc, ".ns" their sum before the symmetrization) contracted with e:
      the largest element and the elements of the finite difference's largest entry.
  cubrix_silicon_oracle.py recv IN OUT LABEL PATTERNS_Q PATTERNS_0 [AUX ...]
      A restart file "recv_d3" made from another: the tensor of IN (pattern basis) plus the
      partial tensors of the "d3mat.*" files AUX (Cartesian, taken back to the pattern basis
      with the patterns of q and of q = 0 of vibrax's ".pat" files), written with LABEL to OUT
      (one unformatted record with 4-byte markers: the label, then the tensor). Prints
      "in_label".
"""
import re
import struct
import sys

import numpy as np


def read_tensor(path):
    """The blocks (q, T) of a tensor file; T[3(a-1)+alpha, 3(b-1)+beta, 3(c-1)+gamma] 0-based,
    rows not listed stay NaN."""
    lines = open(path).read().split("\n")
    nat = int(lines[2].split()[1])
    n = 3 * nat
    blocks = []
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.strip().startswith("q = ("):
            q = np.array([float(x) for x in line.split("(")[1].split(")")[0].split()])
            blocks.append((q, np.full((n, n, n), np.nan, complex)))
            i += 1
            continue
        if "modo:" in line and blocks:
            m = int(line.split()[-1]) - 1
            t = blocks[-1][1]
            i += 1
            for _ in range(nat * nat):
                while not lines[i].strip():
                    i += 1
                b, c = map(int, lines[i].split())
                i += 1
                for beta in range(3):
                    v = [float(x) for x in (lines[i] + " " + lines[i + 1]).split()]
                    i += 2
                    for gamma in range(3):
                        t[m, 3 * (b - 1) + beta, 3 * (c - 1) + gamma] = v[2 * gamma] + 1j * v[2 * gamma + 1]
            continue
        i += 1
    if not blocks:
        sys.exit(f"{path}: no tensor block")
    return blocks


def read_aux(path):
    """A "d3mat.*" file: every first index, one block (no q line)."""
    lines = open(path).read().split("\n")
    rows = {}
    i = 0
    nat = None
    while i < len(lines):
        if "modo:" in lines[i]:
            m = int(lines[i].split()[-1]) - 1
            i += 1
            entries = {}
            while i < len(lines) and "modo:" not in lines[i]:
                parts = lines[i].split()
                if len(parts) == 2 and "." not in lines[i]:
                    b, c = int(parts[0]), int(parts[1])
                    v = [float(x) for x in " ".join(lines[i + 1:i + 7]).split()]
                    entries[(b, c)] = v
                    i += 7
                else:
                    i += 1
            rows[m] = entries
            continue
        i += 1
    nat = max(b for e in rows.values() for (b, _) in e)
    n = 3 * nat
    t = np.full((n, n, n), np.nan, complex)
    for m, entries in rows.items():
        for (b, c), v in entries.items():
            for beta in range(3):
                for gamma in range(3):
                    k = 6 * beta + 2 * gamma
                    t[m, 3 * (b - 1) + beta, 3 * (c - 1) + gamma] = v[k] + 1j * v[k + 1]
    return [(np.zeros(3), t)]


def read_dyn(path):
    """The blocks (q, Phi) of a text dynamical-matrix file."""
    lines = open(path).read().split("\n")
    nat = int(lines[2].split()[1])
    blocks = []
    for k, line in enumerate(lines):
        if "Dynamical  Matrix" not in line:
            continue
        q = np.array([float(x) for x in lines[k + 2].split()[3:6]])
        phi = np.zeros((3 * nat, 3 * nat), complex)
        j = k + 4
        for _ in range(nat * nat):
            na, nb = map(int, lines[j].split())
            j += 1
            for a in range(3):
                v = list(map(float, lines[j].split()))
                j += 1
                for b in range(3):
                    phi[3 * (na - 1) + a, 3 * (nb - 1) + b] = v[2 * b] + 1j * v[2 * b + 1]
        blocks.append((q, phi))
    return blocks


def block_at(blocks, q, path):
    for qq, m in blocks:
        if np.allclose(qq, q, atol=1e-6):
            return m
    sys.exit(f"{path}: no block for q = {q}")


def fd(args):
    tensor, plus, minus = args[0], args[1], args[2]
    delta = float(args[3])
    q = np.array([float(x) for x in args[4:7]])
    e = np.array([float(x) for x in args[7:13]])
    t = block_at(read_tensor(tensor), q, tensor)
    rows = np.nonzero(np.abs(e) > 0)[0]
    if np.isnan(t[rows]).any():
        sys.exit(f"{tensor}: the rows of the pattern are not all in the file")
    contraction = np.einsum("a,abc->bc", e[rows], t[rows])
    diff = (block_at(read_dyn(plus), q, plus) - block_at(read_dyn(minus), q, minus)) / (2 * delta)
    fd_max = np.abs(diff).max()
    print(f"fd_max {fd_max:.8e}")
    print(f"t_max {np.abs(contraction).max():.8e}")
    print(f"fd_err {np.abs(contraction - diff).max() / fd_max:.6e}")
    print(f"fd_conj_err {np.abs(contraction.conj() - diff).max() / fd_max:.6e}")
    np.set_printoptions(precision=6, suppress=True, linewidth=150)
    print("fd_matrix\n", diff.real, "\n", diff.imag)
    print("t_matrix\n", contraction.real, "\n", contraction.imag)


def gamma(args):
    reader = read_aux if len(args) > 1 and args[1] == "aux" else read_tensor
    t = block_at(reader(args[0]), np.zeros(3), args[0])
    if np.isnan(t).any():
        sys.exit(f"{args[0]}: not every row is in the file")
    tmax = np.abs(t).max()
    perm = 0.0
    for p in [(0, 2, 1), (1, 0, 2), (1, 2, 0), (2, 0, 1), (2, 1, 0)]:
        perm = max(perm, np.abs(t - t.transpose(p)).max())
    print(f"perm_err {perm / tmax:.6e}")
    c = t[0, 1, 2]
    print(f"c_xyz {c.real:.10e}")
    sign = np.array([1, 1, 1, -1, -1, -1])
    model = np.zeros_like(t)
    zero = 0.0
    for i in range(6):
        for j in range(6):
            for k in range(6):
                if sorted((i % 3, j % 3, k % 3)) == [0, 1, 2]:
                    model[i, j, k] = sign[i] * sign[j] * sign[k] * c.real
                else:
                    zero = max(zero, abs(t[i, j, k]))
    print(f"zero_err {zero / abs(c):.6e}")
    print(f"one_err {np.abs(t - model).max() / abs(c):.6e}")
    asr = np.abs(t[0:3] + t[3:6]).max()
    print(f"asr_err {asr / abs(c):.6e}")
    print(f"imag {np.abs(t.imag).max() / abs(c):.6e}")


def same(args):
    kind = args[2] if len(args) > 2 else "tensor"
    reader = read_aux if kind == "aux" else read_tensor
    a, b = reader(args[0]), reader(args[1])
    if len(a) != len(b):
        sys.exit(f"{len(a)} blocks against {len(b)}")
    dev, big = 0.0, 0.0
    for (qa, ta), (qb, tb) in zip(a, b):
        if not np.allclose(qa, qb, atol=1e-9):
            sys.exit(f"q {qa} against {qb}")
        if (np.isnan(ta) != np.isnan(tb)).any():
            sys.exit("other rows listed")
        ok = ~np.isnan(ta)
        dev = max(dev, np.abs(ta[ok] - tb[ok]).max())
        big = max(big, np.abs(ta[ok]).max())
    print(f"same_abs {dev:.6e}")
    print(f"same_rel {dev / big:.6e}")
    print(f"blocks {len(a)}")


def terms(args):
    import os
    plus, minus, delta = args[0], args[1], float(args[2])
    q = np.array([float(x) for x in args[3:6]])
    e = np.array([float(x) for x in args[6:12]])
    aux_dir = args[12]
    diff = (block_at(read_dyn(plus), q, plus) - block_at(read_dyn(minus), q, minus)) / (2 * delta)
    idx = np.unravel_index(np.argmax(np.abs(diff)), diff.shape)
    print(f"fd {idx} {diff[idx]:.6e}")
    for name in ["1", "4", "5", "6", "7", "8", "9", "ns"]:
        path = os.path.join(aux_dir, "d3mat." + name)
        if not os.path.exists(path):
            continue
        c = np.einsum("a,abc->bc", e, read_aux(path)[0][1])
        print(f"d3mat.{name} max {np.abs(c).max():.6e} at_fd_max {c[idx]:.6e}")


def read_patterns(path):
    """The patterns u (columns the modes) of a ".pat" file; they must be unitary."""
    text = open(path).read()
    values = [complex(float(a), float(b))
              for a, b in re.findall(r"\(\s*([-+0-9.Ee]+)\s*,\s*([-+0-9.Ee]+)\s*\)", text)]
    n = int(round(np.sqrt(len(values))))
    if n * n != len(values):
        sys.exit(f"{path}: {len(values)} pattern values")
    u = np.array(values).reshape((n, n), order="F")
    if np.abs(u.conj().T @ u - np.eye(n)).max() > 1e-10:
        sys.exit(f"{path}: the patterns are not orthonormal")
    return u


def recv(args):
    src, dst, label, pat_q, pat_0 = args[0], args[1], int(args[2]), args[3], args[4]
    raw = open(src, "rb").read()
    (length,) = struct.unpack("<i", raw[:4])
    (in_label,) = struct.unpack("<i", raw[4:8])
    u, u0 = read_patterns(pat_q), read_patterns(pat_0)
    n = u.shape[0]
    if length != 4 + 16 * n ** 3 or len(raw) != length + 8:
        sys.exit(f"{src}: a record of {length} bytes, not the label and a {n}^3 tensor")
    t = np.frombuffer(raw[8:8 + 16 * n ** 3], dtype="<c16").reshape((n, n, n), order="F").copy()
    for aux in args[5:]:
        w = read_aux(aux)[0][1]
        # W(i,j,k) = sum conj(u0(i,a)) u(j,b) conj(u(k,c)) T(a,b,c), u and u0 unitary
        t += np.einsum("ia,jb,kc,ijk->abc", u0, u.conj(), u, w)
    body = struct.pack("<i", label) + t.reshape(-1, order="F").astype("<c16").tobytes()
    with open(dst, "wb") as f:
        f.write(struct.pack("<i", len(body)) + body + struct.pack("<i", len(body)))
    print(f"in_label {in_label}")


if __name__ == "__main__":
    {"fd": fd, "gamma": gamma, "same": same, "recv": recv, "terms": terms}[sys.argv[1]](sys.argv[2:])

#!/usr/bin/env python3
"""Independent references for the frequencies of vibrax (check_vibrax_phys.sh).

  vibrax_phys_oracle.py translation DYNFILE PLUS_OUT MINUS_OUT DELTA
      The acoustic sum rule against translation invariance. PLUS_OUT and MINUS_OUT are tarvel
      runs (verbosity 'high', nosym) of the crystal moved rigidly by +-DELTA bohr along x. The
      printed terms of each force (non-local, ionic, local, core, SCF correction) are added
      without removing the net force; -(F_a(+) - F_a(-)) / 2 DELTA is then the sum over b of the
      force constants C(a x, b x), which the plane-wave energy leaves non-zero only through the
      exchange-correlation energy taken on the grid. Prints per atom "sum_<a>" (the file's
      matrix) and "ref_<a>", the relative deviation "sum_err", the ionic term's sum "ion_sum"
      (zero by translation invariance), the acoustic frequency the reference predicts for two
      equal masses, omega = sqrt(sum over a of ref_a / (2 M)), as "ac_ref", the file's acoustic
      frequencies "ac_file", their largest modulus "ac_max" and relative deviation "ac_err".
  vibrax_phys_oracle.py xfrozen DYNFILE DELTA RUN_1x+ RUN_1x- ... RUN_2z+ RUN_2z-
      q = X against the 8-atom cubic cell: twelve runs move the four copies of atom a (cubic atoms
      1-4 for a = 1, 5-8 for a = 2) along one axis by +-DELTA with the signs cos(X.R) (copies 1,
      2 and 5, 6 +, the others -). -(F(+) - F(-)) / 2 DELTA on cubic atoms 1 and 5 is one column
      of the X-phased force constants; their mass-scaled eigenvalues are the frequencies of X.
      Prints "frozen" and "dfpt" (the six frequencies, ascending), "rel" (largest relative
      deviation) and "pairs" (largest split of the three pairs of the frozen phonon).
  vibrax_phys_oracle.py xfold DYNFILE_X DYNFILE_CUBIC
      q = X of the two-atom cell against q = 0 of the 8-atom cubic cell (atoms 1-4 the copies of
      atom 1 at (0,0,0), (0,1/2,1/2), (1/2,0,1/2), (1/2,1/2,0) alat, 5-8 those of atom 2): the
      rows of cubic atoms 1 and 5 summed over the copies with the phases exp(i X.R) give the
      matrix at X. Prints "fold" (largest deviation over the largest element of the X matrix),
      "dfpt_x" and "dfpt_cubic" (the six frequencies) and "rel" (largest relative deviation).
  vibrax_phys_oracle.py kfold
      The shifted 4x4x4 grid of the fcc cell completed by the 48 operations of O_h (the k points a
      symmetric run samples: 256 points) folded into the zone of the cubic cell: a K_POINTS
      tpiba card of 64 points of equal weight.
  vibrax_phys_oracle.py same DYNFILE_A DYNFILE_B
      The matrix of each q of file B against the matrix of the same q in file A: prints
      "same <largest deviation over the largest element>" and "found <number of q of B in A>".
  vibrax_phys_oracle.py freqs OUT_A OUT_B
      Prints "freq_diff", the largest difference of the printed frequencies (cm-1).
"""
import itertools
import re
import sys

import numpy as np

RY_TO_CMM1 = 109737.31570111268


def dynfile(path):
    """The masses of the header and the list of (q, matrix) blocks of a text dynamical-matrix file."""
    lines = open(path).read().split("\n")
    ntyp, nat = int(lines[2].split()[0]), int(lines[2].split()[1])
    i = 3
    if int(lines[2].split()[2]) == 0:
        i += 4  # "Basis vectors" and the three vectors
    mass = {}
    for _ in range(ntyp):
        parts = lines[i].split()
        mass[int(parts[0])] = float(parts[-1])
        i += 1
    amass = []
    for _ in range(nat):
        amass.append(mass[int(lines[i].split()[1])])
        i += 1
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
    return np.array(amass), blocks


def frequencies(phi, amass):
    m = np.repeat(1.0 / np.sqrt(amass), 3)
    d = phi * np.outer(m, m)
    ev = np.linalg.eigvalsh((d + d.conj().T) / 2)
    return np.sign(ev) * np.sqrt(np.abs(ev)) * RY_TO_CMM1


def force_terms(path, nat):
    text = open(path).read()
    terms = {}
    for name, key in [("nl", "The non-local contrib."), ("ion", "The ionic contribution"),
                      ("loc", "The local contribution"),
                      ("cc", "The core correction contribution"),
                      ("scf", "The SCF correction term")]:
        block = text[text.rindex(key):].split("\n")[1:1 + nat]
        terms[name] = np.array([[float(x) for x in line.split()[-3:]] for line in block])
    return terms


def printed_forces(path, nat):
    text = open(path).read()
    block = text[text.rindex("Forces acting on atoms"):]
    f = re.findall(r"atom\s+\d+\s+type\s+\d+\s+force =\s+(\S+)\s+(\S+)\s+(\S+)", block)[:nat]
    return np.array([[float(x) for x in a] for a in f])


def main():
    mode = sys.argv[1]
    if mode == "translation":
        path, plus, minus, delta = sys.argv[2], sys.argv[3], sys.argv[4], float(sys.argv[5])
        amass, blocks = dynfile(path)
        phi = blocks[0][1].real
        nat = len(amass)
        tp, tm = force_terms(plus, nat), force_terms(minus, nat)
        raw = lambda t: sum(t[k] for k in t)
        ref = -(raw(tp) - raw(tm))[:, 0] / (2 * delta)
        ion = -(tp["ion"] - tm["ion"])[:, 0] / (2 * delta)
        sums = [sum(phi[3 * a, 3 * b] for b in range(nat)) for a in range(nat)]
        for a in range(nat):
            print("sum_%d %.6e" % (a + 1, sums[a]))
            print("ref_%d %.6e" % (a + 1, ref[a]))
        print("sum_err %.6e" % (max(abs(s - r) for s, r in zip(sums, ref)) / np.abs(ref).max()))
        print("ion_sum %.6e" % np.abs(ion).max())
        ac_ref = np.sqrt(max(ref.sum(), 0.0) / (2 * amass[0])) * RY_TO_CMM1
        print("ac_ref %.6f" % ac_ref)
        w = frequencies(blocks[0][1], amass)
        print("ac_file", *("%.6f" % x for x in w[:3]))
        print("ac_max %.6f" % np.abs(w[:3]).max())
        print("ac_err %.6e" % (np.abs(w[:3] - ac_ref).max() / ac_ref))
    elif mode == "xfrozen":
        path, delta, runs = sys.argv[2], float(sys.argv[3]), sys.argv[4:]
        amass, blocks = dynfile(path)
        assert len(runs) == 12, runs
        c = np.zeros((6, 6))
        for col in range(6):
            f = -(printed_forces(runs[2 * col], 8) - printed_forces(runs[2 * col + 1], 8)) / (2 * delta)
            c[:, col] = np.concatenate([f[0], f[4]])
        print("asym %.6e" % (np.abs(c - c.T).max() / np.abs(c).max()))
        frozen = frequencies((c + c.T) / 2, amass)
        dfpt = frequencies(blocks[0][1], amass)
        print("frozen", *("%.4f" % x for x in frozen))
        print("dfpt", *("%.4f" % x for x in dfpt))
        print("rel %.6e" % (np.abs(frozen - dfpt) / np.abs(dfpt)).max())
        print("pairs %.6e" % max(abs(frozen[2 * i] - frozen[2 * i + 1]) for i in range(3)))
    elif mode == "xfold":
        amass, blocks = dynfile(sys.argv[2])
        _, cubic = dynfile(sys.argv[3])
        px, c = blocks[0][1], cubic[0][1]
        assert px.shape == (6, 6) and c.shape == (24, 24)
        # exp(i X.R) of the cubic sites (0,0,0), (0,1/2,1/2), (1/2,0,1/2), (1/2,1/2,0) alat.
        phase = [1, 1, -1, -1]
        x = np.zeros((6, 6), complex)
        for a in range(2):
            for b in range(2):
                for j in range(4):
                    x[3 * a:3 * a + 3, 3 * b:3 * b + 3] += \
                        phase[j] * c[12 * a:12 * a + 3, 3 * (4 * b + j):3 * (4 * b + j) + 3]
        print("fold %.6e" % (np.abs(px - x).max() / np.abs(px).max()))
        wx, wc = frequencies(px, amass), frequencies(x, amass)
        print("dfpt_x", *("%.4f" % w for w in wx))
        print("dfpt_cubic", *("%.4f" % w for w in wc))
        print("rel %.6e" % (np.abs(wx - wc) / np.abs(wc)).max())
    elif mode == "kfold":
        b = np.array([[-1, -1, 1], [1, 1, 1], [-1, 1, -1]], float)
        binv = np.linalg.inv(b)
        ops = []
        for perm in itertools.permutations(range(3)):
            for signs in itertools.product((1, -1), repeat=3):
                r = np.zeros((3, 3))
                for i in range(3):
                    r[i, perm[i]] = signs[i]
                ops.append(r)
        star = set()
        for n in itertools.product(range(4), repeat=3):
            k = sum((n[i] + 0.5) * b[i] for i in range(3)) / 4
            for r in ops:
                c = (r @ k) @ binv  # crystal coordinates of the primitive zone
                star.add(tuple(np.round(c - np.floor(c + 1e-9), 8)))
        folded = set()
        for c in star:
            k = np.array(c) @ b
            folded.add(tuple(np.round(k - np.floor(k + 1e-9), 8)))
        print("K_POINTS tpiba")
        print(len(folded))
        for k in sorted(folded):
            print("  %.9f %.9f %.9f 1.0" % k)
    elif mode == "same":
        _, a = dynfile(sys.argv[2])
        _, b = dynfile(sys.argv[3])
        worst, found = 0.0, 0
        for q, phi in b:
            match = [p for qa, p in a if np.abs(qa - q).max() < 1e-8]
            if not match:
                continue
            found += 1
            worst = max(worst, np.abs(match[0] - phi).max() / np.abs(phi).max())
        print("same %.6e" % worst)
        print("found %d" % found)
    elif mode == "freqs":
        pat = r"^     freq \(\s*\d+\) =.*\] =\s*(\S+) \[cm-1\]$"
        wa = [float(x) for x in re.findall(pat, open(sys.argv[2]).read(), re.M)]
        wb = [float(x) for x in re.findall(pat, open(sys.argv[3]).read(), re.M)]
        if len(wa) != len(wb) or not wa:
            raise SystemExit("frequency counts differ: %d and %d" % (len(wa), len(wb)))
        print("freq_diff %.6e" % max(abs(x - y) for x, y in zip(wa, wb)))
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main()

"""Judges the files of the head program (".head", ".e_head") for check_head.sh, with numpy.

  head.py static HEAD EPS TOL        head(0) on the diagonal equals EPS - 1 (vibrax's eps_inf of
                                     the same run without local fields) within TOL
  head.py curve HEAD EHEAD           head(iw) positive and decreasing; w^2 head and w^2 |wing|
                                     level off (the 1/w term of the
                                     density response vanishes) over the last three frequencies (5%); wing(G=0) = 0
  head.py same A B KIND TOL          two files of KIND (head, e_head) hold the same values
  head.py records EHEAD NFREQ        4 + 3 NFREQ records, the header counts and lengths
  head.py grid5 HEAD EHEAD N M I OMEGA  both files record the enlarged count and the frequencies of
                                     the uniform grid refined near 0, computed here
  head.py printed HEAD REPORT        the diagonal of every printed Cartesian tensor is the file's
  head.py symmetry EHEAD ALAT ECUTRHO  the wings of the molecule in its simple cubic cell, in the
                                     G order of the run (lexicographic scan, stable sort by |G|^2,
                                     built here): W_a(R G) = sum_b R_ab W_b(G) for the C2 turn
                                     about z and the C3 turn about [111] of the molecule, and
                                     W(-G) = conj W(G)
  head.py wing WING EHEAD            quasiprep's ".wing" of these wings: the same grid
  head.py drho EHEAD DRHO NR ALAT ECUTRHO  the static wings against vibrax's response density to the
                                     field without local fields (DRHO: its direct-access file of
                                     three records of the NR^3 grid, x fastest), in Fourier
                                     components from numpy: wing_a(G, 0) = 8 pi drho_a(G) for
                                     every G != 0, 1e-4 of the wing's norm. At w = 0 the head's
                                     response vector is vibrax's first-order band (both solve
                                     (H - e) x = -P_c dpsi/dk), so its wing 4 wk 4 pi/Omega
                                     FT[sum psi x*] is 8 pi times vibrax's (2 wk/Omega) sum
                                     psi* x, a real density
"""
import os
import re
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import unformatted as uf  # noqa: E402


def read_head(path):
    r = uf.records(path)
    if len(r) != 6:
        sys.exit(f"{path}: {len(r)} records, 6 expected")
    n = int(uf.ints(r[0])[0])
    omega = float(uf.reals(r[1])[0])
    freq = uf.reals(r[2])
    diag = np.array([uf.reals(r[3 + i]) for i in range(3)])
    if len(freq) != n + 1 or diag.shape != (3, n + 1):
        sys.exit(f"{path}: the records do not hold n_gauss + 1 = {n + 1} values")
    return n, omega, freq, diag


def read_e_head(path):
    r = uf.records(path)
    n = int(uf.ints(r[0])[0])
    omega = float(uf.reals(r[1])[0])
    freq = uf.reals(r[2])
    ng = int(uf.ints(r[3])[0])
    if len(r) != 4 + 3 * (n + 1):
        sys.exit(f"{path}: {len(r)} records, {4 + 3 * (n + 1)} expected")
    wings = np.array([np.frombuffer(x, "<c16") for x in r[4:]])
    if wings.shape != (3 * (n + 1), ng):
        sys.exit(f"{path}: wing records of {wings.shape[1]} values, {ng} expected")
    return n, omega, freq, ng, wings.reshape(n + 1, 3, ng)


def cube_list(alat, ecut):
    """The G vectors (Miller indices) of the simple cubic cell within ecut in the run's order:
    the lexicographic scan, stably sorted by |G|^2."""
    lim = ecut / (2 * np.pi / alat) ** 2
    m = int(np.sqrt(lim)) + 1
    rng = range(-m, m + 1)
    lst = [(i, j, k) for i in rng for j in rng for k in rng if i * i + j * j + k * k <= lim]
    lst.sort(key=lambda t: t[0] ** 2 + t[1] ** 2 + t[2] ** 2)
    return lst


def fail(msg):
    print(msg)
    sys.exit(1)


def main():
    what = sys.argv[1]
    if what == "static":
        _, _, freq, diag = read_head(sys.argv[2])
        eps, tol = float(sys.argv[3]), float(sys.argv[4])
        if freq[0] != 0.0:
            fail(f"the first frequency is {freq[0]}")
        d = np.abs(diag[:, 0] - (eps - 1.0))
        if d.max() > tol:
            fail(f"head(0) {diag[:, 0]} against eps_inf - 1 = {eps - 1.0}: off by {d.max():.2e}")
        # no "+1": the head of the file is eps - 1, well below 1 for the molecule in its box
        if np.any(np.abs(diag[:, 0] - eps) < 0.5):
            fail("head(0) carries the +1 of epsilon")
    elif what == "curve":
        _, _, freq, diag = read_head(sys.argv[2])
        _, _, freq_e, _, wings = read_e_head(sys.argv[3])
        if not np.array_equal(freq, freq_e):
            fail("the two files hold other frequencies")
        if np.any(diag <= 0):
            fail(f"head not positive: {diag.min()}")
        if np.any(np.diff(diag, axis=1) >= 0):
            fail("head not decreasing")
        tail = freq[-3:] ** 2 * diag[:, -3:]
        spread = (tail.max(axis=1) - tail.min(axis=1)) / tail.max(axis=1)
        if spread.max() > 0.05:
            fail(f"w^2 head does not level off: {tail}")
        if np.any(wings[:, :, 0] != 0):
            fail("the wing at G = 0 is not 0")
        norms = np.linalg.norm(wings, axis=2)
        if np.any(norms[1:] <= 0):
            fail("a zero wing")
        t = freq[-3:] ** 2 * norms[-3:].T
        spread = (t.max(axis=1) - t.min(axis=1)) / t.max(axis=1)
        if spread.max() > 0.05:
            fail(f"w^2 |wing| does not level off: {t}")
    elif what == "same":
        a, b, kind, tol = sys.argv[2], sys.argv[3], sys.argv[4], float(sys.argv[5])
        if kind == "head":
            x, y = read_head(a), read_head(b)
            pairs = [(x[2], y[2]), (x[3], y[3])]
        else:
            x, y = read_e_head(a), read_e_head(b)
            if x[3] != y[3]:
                fail(f"G counts {x[3]} and {y[3]}")
            pairs = [(x[2], y[2]), (x[4], y[4])]
        if x[0] != y[0] or x[1] != y[1]:
            fail("other grids")
        for p, q in pairs:
            if p.shape != q.shape:
                fail("other shapes")
            scale = max(1.0, np.abs(q).max())
            if np.abs(p - q).max() > tol * scale:
                fail(f"{a} and {b} differ by {np.abs(p - q).max():.2e}")
    elif what == "records":
        r = uf.records(sys.argv[2])
        nfreq = int(sys.argv[3])
        if len(r) != 4 + 3 * nfreq:
            fail(f"{len(r)} records, {4 + 3 * nfreq} expected")
        if int(uf.ints(r[0])[0]) != nfreq - 1 or len(uf.reals(r[2])) != nfreq:
            fail("the header does not count the frequencies")
        ng = int(uf.ints(r[3])[0])
        if any(len(x) != 16 * ng for x in r[4:]):
            fail("a wing record of another length")
    elif what == "grid5":
        n, m, i, om = (int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]), float(sys.argv[7]))
        d, h = om / n, om / (2 * n * m)
        # the positive points in ascending order: the fine points near 0 and around the first i
        # coarse points, the coarse points themselves
        pts = [(k - 0.5) * h for k in range(1, (2 * i + 1) * m + 1)] + [j * d for j in range(1, n + 1)]
        want = np.array([0.0] + sorted(pts))
        for path, reader in ((sys.argv[2], read_head), (sys.argv[3], read_e_head)):
            got = reader(path)
            if got[0] != n + m * (2 * i + 1):
                fail(f"{path}: n_gauss {got[0]}, {n + m * (2 * i + 1)} expected")
            if len(got[2]) != len(want) or np.abs(got[2] - want).max() > 1e-12:
                fail(f"{path}: frequencies {got[2]} against {want}")
    elif what == "printed":
        _, _, freq, diag = read_head(sys.argv[2])
        text = open(sys.argv[3]).read()
        blocks = re.findall(r"Dielectric constant in cartesian axis \n\n((?:.*\n){3})", text)
        if len(blocks) != len(freq):
            fail(f"{len(blocks)} printed tensors, {len(freq)} frequencies")
        for t, b in enumerate(blocks):
            rows = [[float(v) for v in line.strip().strip("()").split()] for line in b.splitlines()]
            got = np.array([rows[k][k] for k in range(3)])
            if np.abs(got - diag[:, t]).max() > 2e-9 * max(1.0, np.abs(diag[:, t]).max()):
                fail(f"frequency {t + 1}: printed {got}, file {diag[:, t]}")
    elif what == "symmetry":
        n, _, _, ng, wings = read_e_head(sys.argv[2])
        lst = cube_list(float(sys.argv[3]), float(sys.argv[4]))
        if len(lst) != ng:
            fail(f"{ng} G vectors in the file, {len(lst)} within the cut-off")
        where = {t: p for p, t in enumerate(lst)}
        g = np.array(lst)
        c2z = np.diag([-1, -1, 1])
        c3 = np.array([[0, 0, 1], [1, 0, 0], [0, 1, 0]])
        scale = np.abs(wings).max()
        for name, r in (("C2z", c2z), ("C3", c3)):
            q = np.array([where[tuple(x)] for x in g @ r.T])
            # W'(G) = R W(R^-1 G): the field direction and G turned together
            for t in range(n + 1):
                turned = r @ wings[t][:, :]
                d = np.abs(wings[t][:, q] - turned).max()
                if d > 1e-9 * scale:
                    fail(f"{name}: the wings of frequency {t + 1} are not symmetric ({d:.2e})")
        minus = np.array([where[tuple(-x)] for x in g])
        d = np.abs(wings[:, :, minus] - np.conj(wings)).max()
        if d > 1e-9 * scale:
            fail(f"W(-G) differs from conj W(G) by {d:.2e}")
    elif what == "drho":
        _, _, freq, ng, wings = read_e_head(sys.argv[2])
        nr = int(sys.argv[4])
        g = np.array(cube_list(float(sys.argv[5]), float(sys.argv[6])))
        if len(g) != ng or freq[0] != 0.0:
            fail("another G list or no static frequency")
        d = np.fromfile(sys.argv[3], dtype="<c16")
        if d.size != 3 * nr ** 3:
            fail(f"{sys.argv[3]}: {d.size} values, {3 * nr ** 3} expected")
        d = np.transpose(d.reshape(3, nr, nr, nr), (0, 3, 2, 1))  # [direction, i1, i2, i3]
        for a in range(3):
            f = np.fft.fftn(d[a]) / nr ** 3
            want = 8 * np.pi * f[g[1:, 0] % nr, g[1:, 1] % nr, g[1:, 2] % nr]
            got = wings[0, a, 1:]
            err = np.linalg.norm(got - want) / np.linalg.norm(got)
            if not err < 1e-4:
                fail(f"direction {a + 1}: the static wing differs from 8 pi drho by {err:.2e}")
    elif what == "wing":
        r = uf.records(sys.argv[2])
        n, omega, freq, _, _ = read_e_head(sys.argv[3])
        if int(uf.ints(r[0])[0]) != n or float(uf.reals(r[1])[0]) != omega:
            fail(f"{sys.argv[2]}: another grid than the head program's")
    else:
        fail(f"unknown check {what}")


main()

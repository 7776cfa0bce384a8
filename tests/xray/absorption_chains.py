#!/usr/bin/env python3
"""Independent checks of the Lanczos chains absorbix saves.

The absorption save file (version 2) is read here on its own: per run the flags (kind
"unfinished" only), xnorm, ncalcv and the blocks a and b. A spectrum is rebuilt from the chains
as STEP 2 builds it before its photon factor: the sum over k points of 2/nk xnorm^2 times the
continued fraction of ncalcv - 1 levels (innermost level +i gamma, the others -i gamma).

Commands (exit status 1 and a message when a check fails):
  dense DUMP SAV GAMMA      the dense H and starting vector of absorbix_dense_probe against the chain
                            of the save file: xnorm^2 = sum |<n|psi>|^2 (1e-10 relative) and the
                            continued fraction against the Lorentzians of the eigenstates (1e-6
                            of the peak)
  same SAV1 SAV2 TOL [SCALE [GAMMA]]  the spectra of two save files (runs summed; the second
                            times SCALE; broadening GAMMA Ry, 0.02 by default) agree within TOL
                            of the peak on -1 .. 3 Ry
  chains SAV1 SAV2 TOL      coefficients, norms and step counts of two files agree within TOL
  hub DUMP                  the Hubbard projectors of absorbix_dense_probe are orthonormal (1e-10; the
                            overlap of the norm-conserving run is 1)
  kind SAV                  prints the save-file kind
"""
import sys

import numpy as np


def read_sav(path):
    lines = open(path).read().split("\n")
    kind = lines[1].split("=", 1)[1].strip()
    toks = " ".join(lines[6:]).replace("D", "E").split()
    pos = 0

    def take(n):
        nonlocal pos
        v = toks[pos:pos + n]
        pos += n
        return v
    take(2)  # lsda, nspin
    xm, nk, nitermax = (int(x) for x in take(3))
    ncmax = int(take(1)[0])
    take(2)  # core-level energy, ef
    take(6)  # xkvec, xepsilon
    runs = int(lines[3].split("=", 1)[1])
    data = []
    for _ in range(runs):
        if kind == "unfinished":
            take(nk)
        xnorm = np.array(take(nk), float)
        ncalcv = np.array(take(nk), int)
        a = np.array(take(ncmax * nk), float).reshape(nk, ncmax)
        b = np.array(take(ncmax * nk), float).reshape(nk, ncmax)
        data.append((xnorm, ncalcv, a, b))
    return kind, nk, data


def cf(a, b, e, gamma, m):
    res = complex(a[m - 1] - e, gamma)
    for k in range(m - 2, -1, -1):
        res = complex(a[k] - e, -gamma) - b[k] ** 2 / res
    return (1.0 / res).imag


def spectrum(path, energies, gamma):
    kind, nk, data = read_sav(path)
    s = np.zeros(len(energies))
    for xnorm, ncalcv, a, b in data:
        for k in range(nk):
            if ncalcv[k] < 2:
                continue
            s += (2.0 / nk) * xnorm[k] ** 2 * np.array(
                [cf(a[k], b[k], e, gamma, ncalcv[k] - 1) for e in energies])
    return s


def check(ok, message):
    if not ok:
        print(message)
        sys.exit(1)


def main():
    cmd = sys.argv[1]
    if cmd == "kind":
        print(read_sav(sys.argv[2])[0])
    elif cmd == "dense":
        dump, sav, gamma = sys.argv[2], sys.argv[3], float(sys.argv[4])
        d = open(dump).read().split("\n")
        n = int(d[0])
        v = np.array([[float(x) for x in l.split()] for l in d[1:1 + n + n * n]])
        psi = v[:n, 0] + 1j * v[:n, 1]
        h = (v[n:, 0] + 1j * v[n:, 1]).reshape(n, n).T
        check(np.abs(h - h.conj().T).max() < 1e-10 * np.abs(h).max(), "H is not Hermitian")
        eps, u = np.linalg.eigh(h)
        w = np.abs(u.conj().T @ psi) ** 2
        kind, nk, data = read_sav(sav)
        xnorm, ncalcv, a, b = data[0]
        check(abs(xnorm[0] ** 2 - w.sum()) <= 1e-10 * w.sum(),
              "xnorm^2 %r against sum |<n|psi>|^2 %r" % (xnorm[0] ** 2, w.sum()))
        lo, hi = eps.min() - 1.0, eps.max() + 1.0
        es = np.linspace(lo, hi, 400)
        want = np.array([np.sum(w * gamma / ((eps - e) ** 2 + gamma ** 2)) for e in es])
        got = np.array([xnorm[0] ** 2 * cf(a[0], b[0], e, gamma, ncalcv[0] - 1) for e in es])
        err = np.abs(got - want).max() / want.max()
        print("dense: %d plane waves, chain of %d, deviation %.3e of the peak" % (n, ncalcv[0], err))
        check(err < 1e-6, "continued fraction against the Lorentzians: %.3e of the peak" % err)
    elif cmd == "hub":
        d = open(sys.argv[2]).read().split("\n")
        m, n = (int(x) for x in d[0].split())
        v = np.array([[float(x) for x in l.split()] for l in d[1:1 + m * n]])
        u = (v[:, 0] + 1j * v[:, 1]).reshape(m, n).T
        err = np.abs(u.conj().T @ u - np.eye(m)).max()
        print("hub: %d projectors, deviation from orthonormality %.3e" % (m, err))
        check(m > 0 and err < 1e-10, "Hubbard projectors not orthonormal: %.3e" % err)
    elif cmd == "same":
        f1, f2, tol = sys.argv[2], sys.argv[3], float(sys.argv[4])
        scale = float(sys.argv[5]) if len(sys.argv) > 5 else 1.0
        gamma = float(sys.argv[6]) if len(sys.argv) > 6 else 0.02
        es = np.linspace(-1.0, 3.0, 300)  # Ry, on the Hamiltonian's scale
        s1, s2 = spectrum(f1, es, gamma), scale * spectrum(f2, es, gamma)
        err = np.abs(s1 - s2).max() / np.abs(s1).max()
        print("same: deviation %.3e of the peak" % err)
        check(err <= tol, "%s and %s differ by %.3e of the peak" % (f1, f2, err))
    elif cmd == "chains":
        f1, f2, tol = sys.argv[2], sys.argv[3], float(sys.argv[4])
        k1, n1, d1 = read_sav(f1)
        k2, n2, d2 = read_sav(f2)
        check((k1, n1, len(d1)) == (k2, n2, len(d2)), "kinds, k points or runs differ")
        for (x1, c1, a1, b1), (x2, c2, a2, b2) in zip(d1, d2):
            check((c1 == c2).all(), "step counts differ: %s %s" % (c1, c2))
            for p, q in ((x1, x2), (a1, a2), (b1, b2)):
                check(np.abs(p - q).max() <= tol * max(1.0, np.abs(p).max()), "coefficients differ")
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()

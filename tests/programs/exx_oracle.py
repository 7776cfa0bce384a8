#!/usr/bin/env python3
"""The exact-exchange energy of a saved run, computed here from its plane-wave coefficients
alone (the dump of wfc_dump_probe; norm-conserving species, insulating occupations).

  exx_oracle.py DUMP OUTPUT KERNEL NQ1 NQ2 NQ3 ECUTWFC ALPHA NOCC...

KERNEL is "gb" (the bare Coulomb kernel with the Gygi-Baldereschi divergence term and the
extrapolation to q = 0 of a grid twice as fine, x_gamma_extrapolation) or "spherical" (the
kernel cut on the sphere of radius 0.49 of the shortest vector of the supercell NQ1 a1, NQ2 a2,
NQ3 a3). The k points of the run must form the whole grid (nosym, noinv) when NQ > 1; their
weights wk are read from OUTPUT; NOCC is the number of occupied bands of every k point (one
number for all, or one per k point in the order of the run). ECUTWFC (Ry) sets the exchange
cut-off ecutfock = 4 ECUTWFC and the dense G sphere of the divergence term.

Prints "fock F" (half of -ALPHA sum_k wk sum_j sum_q 1/nq sum_i Omega sum_G fac |rho_ij(G)|^2,
the "+ Fock energy" of the run) and "hartree H": the Hartree energy (Omega/2) sum_G fac |n(G)|^2
of the density n = |phi|^2 of the first occupied band of the first k point with the same kernel
(the energy that the exchange of a single electron must cancel).
"""
import re
import sys

import numpy as np

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from locilink_oracle import Dump  # noqa: E402

E2 = 2.0


def complete_gamma(d):
    """Half spheres of Gamma-only runs made whole with c(-G) = conj(c(G)), every k point."""
    for ik in range(d.nks):
        if d.xk[ik].any() or d.npol != 1:
            continue
        have = {tuple(m) for m in d.mill[ik]}
        if all(tuple(-m) in have for m in d.mill[ik]):
            continue
        keep = [i for i, m in enumerate(d.mill[ik]) if m.any()]
        d.mill[ik] = np.vstack([d.mill[ik], -d.mill[ik][keep]])
        d.c[ik] = np.vstack([d.c[ik], d.c[ik][keep].conj()])


def k_weights(path, nks):
    w = re.findall(r"k\(\s*\d+\) = \(.*\), wk =\s+(\S+)", open(path).read())
    return np.array([float(x) for x in w[:nks]])


class Kernel:
    def __init__(self, kind, d, nq, ecutwfc):
        self.kind, self.d, self.nq = kind, d, np.array(nq)
        self.tpiba = 2 * np.pi / d.alat
        supercell = d.at * self.nq[None, :] * d.alat
        self.rcut = 0.5 * np.linalg.norm(supercell, axis=0).min() * (1 - 1 / 50)
        self.div = self.divergence(ecutwfc) if kind == "gb" else 0.0

    def on_double_grid(self, q):
        """q (..., 3) in 2 pi/alat."""
        x = 0.5 * (q @ self.d.at) * self.nq
        return (np.abs(x - np.round(x)) < 1e-6).all(-1)

    def divergence(self, ecutwfc):
        d = self.d
        gw = ecutwfc / self.tpiba ** 2
        alpha = 10.0 / gw
        m = int(np.ceil(np.sqrt(4 * gw) * np.linalg.norm(d.at, axis=0).max())) + 1
        r = np.arange(-m, m + 1)
        mill = np.stack(np.meshgrid(r, r, r, indexing="ij"), -1).reshape(-1, 3)
        g = mill @ d.bg.T
        g = g[(g ** 2).sum(1) <= 4 * gw]
        div = 0.0
        for i1 in range(self.nq[0]):
            for i2 in range(self.nq[1]):
                for i3 in range(self.nq[2]):
                    q0 = d.bg @ (np.array([i1, i2, i3]) / self.nq)
                    q = q0 + g
                    qq = (q ** 2).sum(1)
                    use = (qq > 1e-8) & ~self.on_double_grid(q)
                    div += (np.exp(-alpha * qq[use]) / qq[use]).sum() * 8 / 7
        div *= E2 * 4 * np.pi / self.tpiba ** 2 / self.nq.prod()
        alpha_q = alpha / self.tpiba ** 2
        div -= E2 * d.omega / np.sqrt(alpha_q * np.pi)
        return div * self.nq.prod()

    def __call__(self, q):
        """The kernel at q (..., 3) in 2 pi/alat."""
        qq = (q ** 2).sum(-1) * self.tpiba ** 2
        if self.kind == "spherical":
            small = qq < 1e-6
            safe = np.where(small, 1.0, qq)
            return np.where(small, 4 * np.pi * self.rcut ** 2,
                            E2 * 4 * np.pi / safe * (1 - np.cos(self.rcut * np.sqrt(safe))))
        zero = qq <= 1e-8
        safe = np.where(zero, 1.0, qq)
        factor = np.where(self.on_double_grid(q), 0.0, 8 / 7)
        return np.where(zero, -self.div, E2 * 4 * np.pi / safe * factor)


class Orbitals:
    """The bands of every k point on one real-space box large enough for exact products."""

    def __init__(self, d):
        self.d = d
        reach = max(np.abs(m).max() for m in d.mill)
        self.n = 4 * reach + 3
        self.freq = np.fft.fftfreq(self.n, 1.0 / self.n).astype(int)

    def real_space(self, ik, nocc):
        out = []
        for b in range(nocc):
            box = np.zeros((self.n,) * 3, complex)
            m = self.d.mill[ik]
            box[m[:, 0], m[:, 1], m[:, 2]] = self.d.c[ik][:, b]
            out.append(np.fft.ifftn(box) * self.n ** 3)
        return out

    def pair(self, a, b):
        """rho(G) = (1/Omega) sum_G' conj(a(G')) b(G' + G) on the box, and its Miller indices."""
        rho = np.fft.fftn(a.conj() * b) / self.n ** 3 / self.d.omega
        f = self.freq
        mill = np.stack(np.meshgrid(f, f, f, indexing="ij"), -1)
        return rho, mill


def main():
    dump, output, kind = sys.argv[1:4]
    nq = [int(x) for x in sys.argv[4:7]]
    ecutwfc, alpha = float(sys.argv[7]), float(sys.argv[8])
    d = Dump(dump)
    complete_gamma(d)
    nocc = [int(x) for x in sys.argv[9:]]
    if len(nocc) == 1:
        nocc *= d.nks
    wk = k_weights(output, d.nks)
    kernel = Kernel(kind, d, nq, ecutwfc)
    orb = Orbitals(d)
    phi = [orb.real_space(ik, nocc[ik]) for ik in range(d.nks)]
    tpiba2 = (2 * np.pi / d.alat) ** 2
    gw = ecutwfc / tpiba2
    nqt = int(np.prod(nq))
    # The q grid, and for every k + q the k point of the run equal to it up to a G vector.
    qgrid = [d.bg @ (np.array([i, j, k]) / np.array(nq))
             for i in range(nq[0]) for j in range(nq[1]) for k in range(nq[2])]
    longest = max(np.linalg.norm(q) for q in qgrid)
    gcut = 4 * gw if (nqt == 1 and not d.xk.any()) else max(4 * gw, (np.sqrt(gw) + longest) ** 2)
    energy = 0.0
    for ik in range(d.nks):
        for q in qgrid:
            xkq = d.xk[ik] + q
            match = [jk for jk in range(d.nks)
                     if np.allclose((xkq - d.xk[jk]) @ d.at, np.round((xkq - d.xk[jk]) @ d.at),
                                    atol=1e-6)]
            # With lsda the partner has the same spin: the k points of one spin come first.
            half = d.nks // 2 if len(match) == 2 else d.nks
            jk = [j for j in match if (j >= half) == (ik >= half)][0]
            g0 = np.round((xkq - d.xk[jk]) @ d.at)
            for j in range(nocc[ik]):
                for i in range(nocc[jk]):
                    rho, mill = orb.pair(phi[jk][i], phi[ik][j])
                    gcode = (mill + g0) @ d.bg.T
                    inside = (gcode ** 2).sum(-1) <= gcut * (1 + 1e-12)
                    qvec = d.xk[ik] - xkq + gcode
                    fac = kernel(qvec)
                    vc = (fac * np.abs(rho) ** 2)[inside].sum()
                    energy -= alpha * vc * d.omega / nqt * wk[ik]
    print("fock %.10f" % (0.5 * energy))
    first = [ik for ik in range(d.nks) if nocc[ik] > 0][0]
    rho, mill = orb.pair(phi[first][0], phi[first][0])
    fac = kernel(mill @ d.bg.T)
    print("hartree %.10f" % (0.5 * d.omega * (fac * np.abs(rho) ** 2).sum()))


if __name__ == "__main__":
    main()

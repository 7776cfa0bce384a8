#!/usr/bin/env python3
"""The exchange energy among the valence states of a spherical, spin-unpolarized atom, from the
radial orbitals u(r) = r R(r) of an atomforge orbital file (columns: r, then one state each,
labelled like "3P").

  valence_exchange_oracle.py WFC_FILE LABEL=OCCUPATION...      e.g. si.wfc 3S=2 3P=2

Each shell of angular momentum l carries its occupation spread evenly over its 2l+1 orbitals and
both spins (f = occupation / (2 (2l+1)) per spin-orbital). With R^k(a,b) the radial Slater
exchange integral of shells a and b,

  E_x = -e2/2 sum_spin sum_{am, bm'} f_a f_b (am bm'|bm' am)
      = -e2 sum_{a,b} f_a f_b (2l_a+1)(2l_b+1) sum_k (l_a k l_b; 0 0 0)^2 R^k(a,b),

in Rydberg (e2 = 2). The radial integrals (Hartree potential of the pair density by cumulative
integrals, then its energy) are done on the file's logarithmic grid (uniform in ln r) by the
trapezoidal rule on the grid and on every other point, combined by Richardson extrapolation. Prints "norm LABEL N" for each state and "exchange E".
"""
import math
import sys

import numpy as np

E2 = 2.0


def read_wfc(path):
    with open(path) as f:
        labels = f.readline().split()[2:]
    data = np.loadtxt(path, comments="#")
    return data[:, 0], {lab: data[:, 1 + i] for i, lab in enumerate(labels)}


def three_j_zero(l1, l2, l3):
    """(l1 l2 l3; 0 0 0), zero unless the triangle holds and l1 + l2 + l3 is even."""
    g = l1 + l2 + l3
    if g % 2 or l3 > l1 + l2 or l3 < abs(l1 - l2):
        return 0.0
    p = g // 2
    f = math.factorial
    v = math.sqrt(f(g - 2 * l1) * f(g - 2 * l2) * f(g - 2 * l3) / f(g + 1))
    return (-1) ** p * v * f(p) / (f(p - l1) * f(p - l2) * f(p - l3))


class LogGrid:
    """Integrals on r_i = r_1 exp((i-1) dx), int f dr = int f r dx, by the trapezoidal rule."""

    def __init__(self, r):
        self.r = r
        self.dx = (math.log(r[-1]) - math.log(r[0])) / (len(r) - 1)

    def coarser(self):
        """Every other point (the first and, for an odd count, the last kept)."""
        return LogGrid(self.r[::2])

    def integral(self, f):
        g = f * self.r
        return self.dx * (g.sum() - 0.5 * (g[0] + g[-1]))

    def cumulative(self, f):
        """int_0^r_i f dr for every i (the part below r_1 is negligible for bound states)."""
        g = f * self.r
        steps = 0.5 * self.dx * (g[1:] + g[:-1])
        return np.concatenate(([0.0], np.cumsum(steps)))


def slater_on(grid, rho, k):
    r = grid.r
    inner = grid.cumulative(rho * r**k)  # int_0^r s^k rho
    outer_all = grid.cumulative(rho / r ** (k + 1))
    outer = outer_all[-1] - outer_all  # int_r^inf rho / s^(k+1)
    y = inner / r ** (k + 1) + r**k * outer
    return grid.integral(rho * y)


def richardson(grid, f):
    """(4 I_h - I_2h) / 3 of a trapezoidal functional f(grid, stride): error O(dx^4)."""
    n = len(grid.r) if len(grid.r) % 2 else len(grid.r) - 1
    fine = LogGrid(grid.r[:n])
    return (4.0 * f(fine, slice(0, n)) - f(fine.coarser(), slice(0, n, 2))) / 3.0


def slater(grid, ua, ub, k):
    """R^k of the pair density u_a u_b with itself."""
    return richardson(grid, lambda g, s: slater_on(g, ua[s] * ub[s], k))


def norm(grid, u):
    return richardson(grid, lambda g, s: g.integral(u[s] * u[s]))


def main():
    r, states = read_wfc(sys.argv[1])
    grid = LogGrid(r)
    shells = []
    for arg in sys.argv[2:]:
        label, occ = arg.split("=")
        l = "SPDF".index(label[-1].upper())
        u = states[label]
        print("norm %s %.10f" % (label, norm(grid, u)))
        shells.append((l, float(occ) / (2 * (2 * l + 1)), u))
    ex = 0.0
    for la, fa, ua in shells:
        for lb, fb, ub in shells:
            for k in range(abs(la - lb), la + lb + 1):
                c = three_j_zero(la, k, lb) ** 2
                if c:
                    ex -= E2 * fa * fb * (2 * la + 1) * (2 * lb + 1) * c * slater(grid, ua, ub, k)
    print("exchange %.8f" % ex)


if __name__ == "__main__":
    main()

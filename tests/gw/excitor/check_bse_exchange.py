#!/usr/bin/env python3
"""The exchange element of one transition against a transform of its own.

pair.txt (the probe's dump): per plane wave of the wave half-sphere its Miller indices and the
coefficients of the valence and the conduction band. The full sphere is G and -G (c(-G) =
conj c(G)); both bands go on a cubic grid of 32 points a side, which holds their product
without aliasing on the sphere; rho(G) = FFT(psi_v psi_c) / N^3, and
    K_x = sum over the full sphere, G != 0, of f(G) |rho(G)|^2,
f(G) = 8 pi (1 - cos(|G| R)) / |G|^2 / omega (Ry, the interaction truncated at R bohr) for a
simple cubic cell of side alat. Prints K_x and checks 2 K_x against the probe's value.
Usage: check_bse_exchange.py PAIR ALAT OMEGA RADIUS TWO_KX TOL
"""
import sys

import numpy as np


def main():
    path, alat, omega, radius, two_kx, tol = sys.argv[1:7]
    alat, omega, radius, two_kx, tol = map(float, (alat, omega, radius, two_kx, tol))
    data = np.loadtxt(path)
    mill = data[:, :3].astype(int)
    cv = data[:, 3] + 1j * data[:, 4]
    cc = data[:, 5] + 1j * data[:, 6]
    n = 32
    grid_v = np.zeros((n, n, n), complex)
    grid_c = np.zeros((n, n, n), complex)
    for (h, k, l), a, b in zip(mill, cv, cc):
        grid_v[h % n, k % n, l % n] = a
        grid_c[h % n, k % n, l % n] = b
        grid_v[-h % n, -k % n, -l % n] = np.conj(a)
        grid_c[-h % n, -k % n, -l % n] = np.conj(b)
    # psi(r) = sum_G c(G) exp(iGr): the inverse transform times N^3.
    psi_v = np.fft.ifftn(grid_v) * n**3
    psi_c = np.fft.ifftn(grid_c) * n**3
    if max(np.abs(psi_v.imag).max(), np.abs(psi_c.imag).max()) > 1e-10:
        sys.exit("the bands are not real in space")
    norm_v = np.mean(psi_v.real**2)
    norm_c = np.mean(psi_c.real**2)
    rho = np.fft.fftn(psi_v.real * psi_c.real) / n**3 / np.sqrt(norm_v * norm_c)
    tpiba = 2 * np.pi / alat
    kx = 0.0
    for sign in (1, -1):
        for h, k, l in mill:
            g2 = (h * h + k * k + l * l) * tpiba**2
            if g2 < 1e-12:
                continue  # G = 0 counted neither way
            f = 8 * np.pi * (1 - np.cos(np.sqrt(g2) * radius)) / g2 / omega
            kx += f * abs(rho[sign * h % n, sign * k % n, sign * l % n]) ** 2
    print(f"K_x = {kx:.12e} Ry, 2 K_x = {2 * kx:.12e}, excitor {two_kx:.12e}, "
          f"difference {2 * kx - two_kx:.3e}")
    if not abs(2 * kx - two_kx) <= tol:
        sys.exit(f"2 K_x differs from the exchange of excitor by {2 * kx - two_kx:.3e} Ry")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The kernel-table pieces against numpy and scipy.

Gauss-Legendre nodes and weights against numpy.polynomial.legendre.leggauss(256) mapped to
[0, atan 64]; the vdW-DF kernel phi(d1, d2) against a scipy dblquad of its defining double
integral; the spline second derivatives against scipy's natural CubicSpline.
Usage: check_kernel_library.py path/to/kernel_dump
"""
import math
import subprocess
import sys

import numpy as np
from scipy.integrate import dblquad
from scipy.interpolate import CubicSpline


def run(exe, *args, stdin=None):
    return subprocess.run([exe, *args], check=True, capture_output=True, text=True,
                          input=stdin).stdout


def nu(a, d):
    # nu(a) = a^2 / (2 h(a/d)), h(y) = 1 - exp(-(4 pi/9) y^2)
    return a * a / (2.0 * (1.0 - math.exp(-(4.0 * math.pi / 9.0) * (a / d) ** 2)))


def phi_reference(d1, d2):
    """phi = (2/pi^2) int int W(a, b) T(a, b) da db over a, b > 0, taken in theta = atan a."""
    def integrand(tb, ta):
        a, b = math.tan(ta), math.tan(tb)
        ja, jb = 1.0 + a * a, 1.0 + b * b
        sa, ca, sb, cb = math.sin(a), math.cos(a), math.sin(b), math.cos(b)
        w = ((3 - a * a) * b * cb * sa + (3 - b * b) * a * ca * sb + (a * a + b * b - 3) * sa * sb
             - 3 * a * b * ca * cb) / (a * b)
        v1, v2, w1, w2 = nu(a, d1), nu(b, d1), nu(a, d2), nu(b, d2)
        t = (1 / (v1 + v2) + 1 / (w1 + w2)) * (1 / ((v1 + w1) * (v2 + w2)) + 1 / ((v1 + w2) * (v2 + w1)))
        return 2.0 / math.pi ** 2 * w * t * ja * jb
    top = math.atan(64.0)
    val, _ = dblquad(integrand, 1e-12, top, 1e-12, top, epsabs=1e-13, epsrel=1e-10)
    return val


def main():
    exe = sys.argv[1]
    failures = 0

    x, w = np.polynomial.legendre.leggauss(256)
    top = math.atan(64.0)
    x = 0.5 * top * (x + 1.0)
    w = 0.5 * top * w
    ours = np.array([[float(v) for v in line.split()] for line in run(exe, "nodes").splitlines()])
    dx, dw = np.max(np.abs(ours[:, 0] - x)), np.max(np.abs(ours[:, 1] - w))
    print(f"Gauss-Legendre: largest node difference {dx:.2e}, weight difference {dw:.2e}")
    if dx > 1e-13 or dw > 1e-13:
        failures += 1

    for d1, d2 in [(0.5, 0.5), (1.0, 3.0), (2.5, 0.3), (6.0, 4.0)]:
        ref = phi_reference(d1, d2)
        got = float(run(exe, "phi", repr(d1), repr(d2)))
        rel = abs(got - ref) / abs(ref)
        print(f"phi({d1}, {d2}) = {got:.12e}, double integral {ref:.12e}, relative {rel:.1e}")
        if rel > 1e-6:
            failures += 1

    dk = 2 * math.pi / 100.0
    k = np.arange(1025) * dk
    y = np.exp(-0.3 * k) * np.cos(1.7 * k) + 0.01 * k
    y2 = np.array([float(v) for v in run(exe, "spline", stdin="\n".join(repr(v) for v in y)).split()])
    ref = CubicSpline(k, y, bc_type="natural")(k, 2)
    err = np.max(np.abs(y2 - ref))
    print(f"spline second derivatives: largest difference {err:.2e}, ends {y2[0]} {y2[-1]}")
    if err > 1e-10 or y2[0] != 0.0 or y2[-1] != 0.0:
        failures += 1

    print(f"{failures} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""An independent interpolating B-spline for the tests: scipy's make_interp_spline with given
knots. Interpolation with the same knots and sites is unique, so its values are a truth.

bspline_oracle.py IN OUT. IN holds whitespace-separated numbers:
  dim k
  per direction: n, the n sites, the n + k + 1 knots
  the data (first index fastest), npoints, then the points (dim numbers each)
OUT receives one value per point.
"""
import sys

import numpy as np
from scipy.interpolate import BSpline, make_interp_spline


def main(argv):
    v = np.array(open(argv[1]).read().split(), float)
    pos = 0

    def take(n):
        nonlocal pos
        r = v[pos:pos + n]
        pos += n
        return r

    dim, k = int(take(1)[0]), int(take(1)[0])
    sites, knots = [], []
    for _ in range(dim):
        n = int(take(1)[0])
        sites.append(take(n))
        knots.append(take(n + k + 1))
    shape = [len(s) for s in sites]
    data = take(int(np.prod(shape))).reshape(shape, order="F")
    npts = int(take(1)[0])
    pts = take(npts * dim).reshape(npts, dim)
    coef = data
    for a in range(dim):
        # The spline keeps its interpolation axis first: put it back in place.
        coef = np.moveaxis(make_interp_spline(sites[a], coef, k=k, t=knots[a], axis=a).c, 0, a)
    out = []
    for p in pts:
        c = coef
        for a in reversed(range(dim)):
            c = BSpline(knots[a], c, k, axis=a)(p[a])
        out.append(float(c))
    np.savetxt(argv[2], np.array(out), fmt="%.17e")


if __name__ == "__main__":
    main(sys.argv)

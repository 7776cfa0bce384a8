# The slab potentials of a potential V0 + V1 cos(2 pi z/L) + V2 cos(2 pi x/a) sampled on the dense
# grid: the lowest nrz z-Fourier coefficients of the piecewise-constant function of each in-plane
# coefficient (integrated exactly over the uneven slabs) against numpy's FFT of the samples.
# Prints the largest deviation, and the largest deviation from the analytic coefficients.
import sys
import numpy as np

with open(sys.argv[1]) as f:
    head = f.readline().split()
    nrz, nr1, nr2, nr3, nrx, nry = map(int, head[:6])
    L, V0, V1, V2 = map(float, head[6:10])
    z = np.array([float(v) for v in f.readline().split()])
    cols = {}
    for line in f:
        p = line.split()
        ix, iy = int(p[0]), int(p[1])
        vals = np.array([float(t) for t in p[2:]])
        cols[(ix, iy)] = vals[0::2] + 1j * vals[1::2]

x = np.arange(nr1) / nr1
zz = np.arange(nr3) / nr3 * L
V = V0 + V1 * np.cos(2 * np.pi * zz / L)[None, None, :] + V2 * np.cos(2 * np.pi * x)[:, None, None]
V = np.broadcast_to(V, (nr1, nr2, nr3))
C = np.fft.fftn(V) / V.size  # forward, divided by the number of points


def freq(i, n):  # 0-based index -> frequency
    return i if i <= n // 2 else i - n


worst_fft = 0.0
worst_exact = 0.0
for (ix, iy), v in cols.items():
    fx, fy = freq(ix - 1, nrx), freq(iy - 1, nry)
    for k in range(nrz):
        m = freq(k, nrz)
        g = m / L  # z frequency, 1/alat
        if m == 0:
            ck = np.sum(v * (z[1:] - z[:-1])) / L
        else:
            ck = np.sum(v * (np.exp(-2j * np.pi * g * z[1:]) - np.exp(-2j * np.pi * g * z[:-1]))
                        / (-2j * np.pi * g)) / L
        truth = C[fx % nr1, fy % nr2, m % nr3]
        worst_fft = max(worst_fft, abs(ck - truth))
        exact = 0.0
        if fx == 0 and fy == 0 and m == 0:
            exact = V0
        elif fx == 0 and fy == 0 and abs(m) == 1:
            exact = V1 / 2
        elif abs(fx) == 1 and fy == 0 and m == 0:
            exact = V2 / 2
        worst_exact = max(worst_exact, abs(ck - exact))
print(worst_fft, worst_exact)

# The two-dimensional plane waves of one k point by numpy: the in-plane grid frequencies, their
# energies |(m1 + k1) b1 + (m2 + k2) b2|^2 tpiba2, the ones within the cut-off (G = 0 always),
# grouped into shells of equal energy (1e-8 Ry) in the order of first appearance in the scan
# (x index outer, y index inner, G = 0 first). Prints one line per shell: its energy and the x, y
# components of its vectors in scan order.
import sys
import numpy as np

nrx, nry = int(sys.argv[1]), int(sys.argv[2])
b1x, b1y, b2x, b2y, k1, k2, tpiba2, ecut = map(float, sys.argv[3:11])


def freq(n):
    i = np.arange(n)
    return np.where(i <= n // 2, i, i - n)


m1, m2 = np.meshgrid(freq(nrx), freq(nry), indexing="ij")  # scan: x outer, y inner
m1, m2 = m1.ravel(), m2.ravel()
qx = b1x * (m1 + k1) + b2x * (m2 + k2)
qy = b1y * (m1 + k1) + b2y * (m2 + k2)
e = (qx**2 + qy**2) * tpiba2
keep = (e <= ecut)
keep[0] = True
shells = []  # [energy, [indices]]
for i in np.nonzero(keep)[0]:
    for s in shells:
        if abs(s[0] - e[i]) <= 1e-8:
            s[1].append(i)
            break
    else:
        shells.append([e[i], [i]])
for energy, idx in shells:
    print(repr(energy), " ".join("%r %r" % (qx[i], qy[i]) for i in idx))

#!/usr/bin/env python3
"""numpy's unscaled discrete Fourier sums, the truth of the one-dimensional transform tests.

fft_oracle.py IN OUT. IN holds cases: "n sign" then n lines "re im". OUT receives, per case,
n lines "re im" of X_k = sum_j x_j exp(sign 2 pi i j k / n) (numpy.fft.fft for sign -1,
n * numpy.fft.ifft for sign +1).
"""
import sys

import numpy as np


def main(argv):
    tok = open(argv[1]).read().split()
    pos = 0
    with open(argv[2], "w") as out:
        while pos < len(tok):
            n, sign = int(tok[pos]), int(tok[pos + 1])
            pos += 2
            v = np.array(tok[pos:pos + 2 * n], float).reshape(n, 2)
            pos += 2 * n
            x = v[:, 0] + 1j * v[:, 1]
            X = np.fft.fft(x) if sign < 0 else n * np.fft.ifft(x)
            for z in X:
                out.write("%.17e %.17e\n" % (z.real, z.imag))


if __name__ == "__main__":
    main(sys.argv)

#!/usr/bin/env python3
"""The rotation file of locilink's wannier2sic mode and the check of what it writes.

  dat NKS N KPB OUT [--short]
    Writes OUT: a random unitary N x N rotation per k point (rotation(i, j, k), one complex value
    "(re,im)" per line, i outer, j, k inner), each value followed by KPB filler lines; --short
    leaves out the last value.
  check DUMP DAT N KPB FILE
    FILE (one process: all plane waves) holds record k = W_k(:, m) = sum_n rotation(m, n, k)
    psi_nk over the first N bands: against the coefficients of the dump (wfc_dump_probe), 1e-12,
    zero beyond the k point's plane waves, and the functions orthonormal (1e-10).
Prints "ok" or the failure (exit status 1).
"""
import sys

import numpy as np

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from maxorb_oracle import read_dump  # noqa: E402


def write_dat(nks, n, kpb, out, short):
    rng = np.random.default_rng(7)
    rot = np.empty((n, n, nks), complex)
    for k in range(nks):
        q, _ = np.linalg.qr(rng.normal(size=(n, n)) + 1j * rng.normal(size=(n, n)))
        rot[:, :, k] = q
    lines = []
    for i in range(n):
        for j in range(n):
            for k in range(nks):
                lines.append("(%.17e,%.17e)" % (rot[i, j, k].real, rot[i, j, k].imag))
                lines += ["  %d %d %d skipped" % (i, j, k)] * kpb
    if short:
        lines = lines[:-(kpb + 1)]
    open(out, "w").write("\n".join(lines) + "\n")


def read_dat(path, n, nks, kpb):
    rows = [l for l in open(path).read().splitlines()]
    rot = np.empty((n, n, nks), complex)
    pos = 0
    for i in range(n):
        for j in range(n):
            for k in range(nks):
                re, im = rows[pos].strip("() ").split(",")
                rot[i, j, k] = complex(float(re), float(im))
                pos += 1 + kpb
    return rot


def check(dump, dat, n, kpb, path):
    nks, _, _, kpts = read_dump(dump)
    rot = read_dat(dat, n, nks, kpb)
    data = np.fromfile(path, np.complex128)
    if data.size % (nks * n):
        raise SystemExit(f"{path}: {data.size} words are not {nks} records")
    npwx = data.size // (nks * n)
    for k in range(nks):
        w = data[k * npwx * n:(k + 1) * npwx * n].reshape(n, npwx).T
        c = kpts[k]
        npw = c.shape[0]
        if np.abs(w[npw:]).max(initial=0.0) != 0.0:
            raise SystemExit(f"k {k + 1}: values beyond npw")
        ref = c[:, :n] @ rot[:, :, k].T
        if np.abs(w[:npw] - ref).max() > 1e-12:
            raise SystemExit(f"k {k + 1}: W differs by {np.abs(w[:npw] - ref).max():.3e}")
        gram = w[:npw].conj().T @ w[:npw]
        if np.abs(gram - np.eye(n)).max() > 1e-10:
            raise SystemExit(f"k {k + 1}: W not orthonormal")
    print("ok")


if __name__ == "__main__":
    a = sys.argv[1:]
    if a and a[0] == "dat":
        write_dat(int(a[1]), int(a[2]), int(a[3]), a[4], "--short" in a)
    elif a and a[0] == "check":
        check(a[1], a[2], int(a[3]), int(a[4]), a[5])
    else:
        raise SystemExit(__doc__)

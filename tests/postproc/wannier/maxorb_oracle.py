#!/usr/bin/env python3
"""Checks the .hub and .pp files of maxorb against the plane-wave coefficients of the saved run
(the dump of wfc_dump_probe: per k point the plane waves in the order of the run's list and the
coefficients of every band).

  span DUMP M FIRST LAST PREFIX HUBFILE:NREC[,HUBFILE:NREC...]
    The records of the .hub files, in turn, are the k points of the run (one process per pool:
    each file holds its pool's k points with all their plane waves). For a norm-conserving run
    S = 1, so every record holds the functions W_i themselves:
      - the values beyond the k point's plane waves are zero;
      - <W_i|W_j> = delta_ij (1e-10);
      - W_i lies in the span of bands FIRST..LAST: sum_n |<psi_n|W_i>|^2 = 1 (1e-10), and it
        has no component on the other bands (1e-10);
      - with as many bands as functions the map between the bands and the W_i is unitary;
      - <psi_n|W_i> = conj(P(i, n)) with P read from PREFIX.pp<k> (1e-12).
Prints "ok" or the first failure (exit status 1).
"""
import os
import sys

import numpy as np


def read_dump(path):
    with open(path, "rb") as f:
        nks, nbnd, npol, _, _, _ = np.fromfile(f, np.int32, 6)
        reals = np.fromfile(f, np.float64, 1 + 9 + 9 + nbnd * nks + 3 * nks)
        et = reals[19:19 + nbnd * nks].reshape(nks, nbnd)
        kpts = []
        for _ in range(nks):
            npw = int(np.fromfile(f, np.int32, 1)[0])
            np.fromfile(f, np.int32, 3 * npw)
            c = np.fromfile(f, np.complex128, npw * npol * nbnd).reshape(nbnd, npw * npol).T
            kpts.append(c)
    return int(nks), int(nbnd), et, kpts


def read_hub(path, nrec, m):
    data = np.fromfile(path, np.complex128)
    if nrec <= 0 or data.size % (nrec * m) != 0:
        raise SystemExit(f"{path}: {data.size} complex words are not {nrec} records of {m} columns")
    npwx = data.size // (nrec * m)
    return [data[r * npwx * m:(r + 1) * npwx * m].reshape(m, npwx).T for r in range(nrec)]


def read_pp(path, m, nb):
    values = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if parts:
                values.append(complex(float(parts[0]), float(parts[1])))
    if len(values) != m * nb:
        raise SystemExit(f"{path}: {len(values)} values, expected {m * nb}")
    return np.array(values).reshape(m, nb)


def span(args):
    dump, m, first, last, prefix, files = args[0], int(args[1]), int(args[2]), int(args[3]), args[4], args[5]
    nks, nbnd, _, kpts = read_dump(dump)
    records = []
    for item in files.split(","):
        name, nrec = item.rsplit(":", 1)
        records += read_hub(name, int(nrec), m)
    if len(records) != nks:
        raise SystemExit(f"{len(records)} records for {nks} k points")
    nb = last - first + 1
    chosen = list(range(first - 1, last))
    others = [n for n in range(nbnd) if n not in chosen]
    eye = np.eye(m)
    for k in range(nks):
        c = kpts[k]
        npw = c.shape[0]
        w = records[k]
        if np.abs(w[npw:]).max(initial=0.0) != 0.0:
            raise SystemExit(f"k {k + 1}: values beyond the {npw} plane waves")
        w = w[:npw]
        gram = w.conj().T @ w
        if np.abs(gram - eye).max() > 1e-10:
            raise SystemExit(f"k {k + 1}: <W|W> - 1 = {np.abs(gram - eye).max():.3e}")
        a = c[:, chosen].conj().T @ w  # <psi_n|W_i>
        weight = (np.abs(a) ** 2).sum(axis=0)
        if np.abs(weight - 1).max() > 1e-10:
            raise SystemExit(f"k {k + 1}: W outside the bands, weights {weight}")
        if others:
            rest = np.abs(c[:, others].conj().T @ w).max()
            if rest > 1e-10:
                raise SystemExit(f"k {k + 1}: component {rest:.3e} on the other bands")
        if nb == m and np.abs(a @ a.conj().T - eye).max() > 1e-10:
            raise SystemExit(f"k {k + 1}: bands to W not unitary")
        pp = f"{prefix}.pp{k + 1}"
        if os.path.exists(pp):
            p = read_pp(pp, m, nb)
            if np.abs(a - p.conj().T).max() > 1e-12:
                raise SystemExit(f"k {k + 1}: <psi|W> against {pp}: {np.abs(a - p.conj().T).max():.3e}")
        elif prefix != "-":
            raise SystemExit(f"{pp} missing")
    print("ok")


if __name__ == "__main__":
    if len(sys.argv) < 2 or sys.argv[1] != "span":
        raise SystemExit(__doc__)
    span(sys.argv[2:])

#!/usr/bin/env python3
"""Fixtures and references of the absorbix whole-run checks (check_absorbix.sh).

  xray_fixtures.py save FILE VERSION [--nspin 2] [--runs N] [--xm 2] [--kind K] [--ncalcv-max M]
                        [--nk N] [--complete 1] [--truncate]
      an absorption save file of known chains (seeded; --complete: the chains of small random
      Hermitian matrices, closed by b(n) = 0) in save-file VERSION 0, 1 or 2; the chains (and the
      eigenvalues and weights of complete ones) go to FILE.chains.json for the reference.
  xray_fixtures.py reference FILE.chains.json XANES_DAT [key=value ...]
      the rows of XANES_DAT against the spectrum built here from the same chains: the continued
      fraction level by level in numpy, the terminator as the root of its quadratic
      (numpy.roots), the broadening by numpy.interp, the photon factor; with cut=T the
      Lorentzians of the eigenstates above the Fermi level. Exits 1 above the tolerance (1e-7;
      with the cut 1e-5 of the peak, outside the window of the cubic).
"""
import json
import math
import sys

import numpy as np

R = 13.605691930242388


def complete_chain(rng, n=12):
    """The Lanczos chain of a random Hermitian matrix (full reorthogonalization), closed by
    b(n) = 0 and two levels beyond it that the fraction never reaches: with m = ncalcv - 1 the
    continued fraction is exactly sum_n w_n / (eps_n - z)."""
    h = rng.standard_normal((n, n)) + 1j * rng.standard_normal((n, n))
    h = 0.25 + 0.12 * (h + h.conj().T)
    h = 0.5 * (h + h.conj().T)
    v = np.zeros((n, n), dtype=complex)
    v[0, 0] = 1
    a, b = np.zeros(n), np.zeros(n)
    for k in range(n):
        w = h @ v[:, k]
        a[k] = np.vdot(v[:, k], w).real
        for _ in range(2):
            w -= v[:, :k + 1] @ (v[:, :k + 1].conj().T @ w)
        if k + 1 < n:
            b[k] = np.linalg.norm(w)
            v[:, k + 1] = w / b[k]
    eps, u = np.linalg.eigh(h)
    return (a.tolist() + [0.0, 0.0], b.tolist() + [0.1, 0.1], eps.tolist(),
            (np.abs(u[0, :]) ** 2).tolist())


def chains(nk, runs, seed=7, nmax=None, lengths=None, complete=False):
    rng = np.random.default_rng(seed)
    out = []
    for r in range(runs):
        row = []
        for k in range(nk):
            if complete:
                a, b, eps, wt = complete_chain(rng)
                row.append({"a": a, "b": b, "xnorm": float(0.5 + rng.random()),
                            "ncalcv": len(a), "eps": eps, "wt": wt})
                continue
            n = lengths[(r + k) % len(lengths)] if lengths else 24 + 3 * k + 2 * r
            a = 0.15 + 0.25 * rng.standard_normal(n)
            b = 0.12 + 0.1 * rng.random(n)
            row.append({"a": a.tolist(), "b": b.tolist(), "xnorm": float(0.5 + rng.random()),
                        "ncalcv": n})
        out.append(row)
    return out


def lst(values):
    return " " + " ".join(repr(float(v)) if isinstance(v, float) else str(v) for v in values)


def write_save(path, version, nspin=1, runs=1, xm=1, kind=None, nk=2, ncalcv_max=None,
               truncate=False, core=284.2, ef=3.25, calculated=None, complete=0):
    ch = chains(nk, runs, complete=bool(complete))
    nmax = max(c["ncalcv"] for row in ch for c in row)
    if ncalcv_max is None:
        ncalcv_max = nmax
    kind = kind or ("xanes_dipole" if xm == 1 else "xanes_quadrupole")
    lines = []
    if version > 0:
        lines.append("# save_file_version=%8d" % version)
        lines.append("# save_file_kind   =%-32s" % kind)
        lines.append("# date=20261229")
        lines.append("# number of lanczos stored=%4d" % runs)
        lines += ["#", "#"]
    lines.append(" %s %d" % ("T" if nspin == 2 else "F", nspin))
    lines.append(" %d %d %d" % (xm, nk, 50))
    lines.append(" %d" % ncalcv_max)
    lines.append(lst([float(core), float(ef)]) if version >= 2 else lst([float(core)]))
    lines.append(lst([0.0, 1.0, 0.0]))
    lines.append(lst([1.0, 0.0, 0.0]))
    for r in range(runs):
        if kind == "unfinished":
            lines.append(lst([1] * nk))
        lines.append(lst([c["xnorm"] for c in ch[r]]))
        lines.append(lst([c["ncalcv"] for c in ch[r]]))
        for key in ("a", "b"):
            vals = []
            for c in ch[r]:
                col = c[key][:ncalcv_max] + [0.0] * max(0, ncalcv_max - c["ncalcv"])
                vals += col
            # several values per line: a record may wrap over lines
            for i in range(0, len(vals), 5):
                lines.append(lst(vals[i:i + 5]))
    if truncate:
        lines = lines[:len(lines) - 4]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(path + ".chains.json", "w") as f:
        json.dump({"chains": ch, "nspin": nspin, "xm": xm, "core": core, "ef": ef,
                   "version": version}, f)


def cf_value(a, b, z, m, term, p):
    """Im of the continued fraction (innermost level (a(m) - x) + i y, the others - i y), in numpy."""
    x, y = z.real, z.imag
    if term:
        abar = np.mean(a[m - 1 - p:m - 1])
        bbar = np.mean(b[m - 1 - p:m - 1])
        roots = np.roots([1.0, -(complex(abar - x, -y)), bbar * bbar])
        t = min(roots, key=lambda r: r.imag)  # the root below -gamma/2
        res = t
    else:
        res = complex(a[m - 1] - x, y)
    for k in range(m - 2, -1, -1):
        res = complex(a[k] - x, -y) - b[k] ** 2 / res
    return (1.0 / res).imag


def reference(chains_json, params):
    d = json.load(open(chains_json))
    ch, nspin, xm = d["chains"], d["nspin"], d["xm"]
    n = int(params.get("xnepoint", 100))
    xemin = float(params.get("xemin", 0.0))
    xemax = float(params.get("xemax", 10.0))
    xgamma = float(params.get("xgamma", 0.1))
    term = params.get("terminator", "F") == "T"
    p = int(params.get("xcheck_conv", 5)) // 2
    if "xe0" in params:
        xe0_ry = float(params["xe0"]) / R
    else:
        xe0_ry = d["ef"] / R
    core = d["core"] / R
    e = xemin / R + xe0_ry + np.arange(n) * ((xemax - xemin) / R / (n - 1))
    mode = params.get("gamma_mode", "constant")
    # The broadening table steps by (xemax - xemin) / n, one step short of xemax.
    grid_ev = xemin + np.arange(n) * (xemax - xemin) / n
    if mode == "constant":
        gam = np.full(n, xgamma / R)
    else:
        if mode == "variable":
            pts = np.array([[float(params["ge1"]), float(params["gv1"])],
                            [float(params["ge2"]), float(params["gv2"])]])
        else:
            pts = np.loadtxt(params["gamma_file"], ndmin=2)
        gam = np.interp(grid_ev, pts[:, 0], pts[:, 1]) / R
    nk = len(ch[0])
    wk = 2.0 / nk
    sig = np.zeros((2, n))
    cut = params.get("cut", "F") == "T"
    for row in ch:
        for ik, c in enumerate(row):
            s = 1 if (nspin == 2 and ik >= nk // 2) else 0
            m = c["ncalcv"] - 1
            a, b = np.array(c["a"]), np.array(c["b"])
            if cut:
                # The states above the Fermi level alone, from the eigenvalues of the chain.
                eps, wt = np.array(c["eps"]), np.array(c["wt"])
                up = eps > xe0_ry
                for i in range(n):
                    sig[s, i] += wk * c["xnorm"] ** 2 * np.sum(
                        wt[up] * gam[i] / ((eps[up] - e[i]) ** 2 + gam[i] ** 2))
                continue
            for i in range(n):
                sig[s, i] += wk * c["xnorm"] ** 2 * cf_value(a, b, complex(e[i], gam[i]), m, term, p)
    hw = e + core
    factor = hw * 4 * math.pi / 137.04 if xm == 1 else hw ** 3 * math.pi / 137.04 ** 3
    sig *= factor
    return (e - xe0_ry) * R, sig


def read_xanes(path):
    rows = [list(map(float, l.split())) for l in open(path) if not l.startswith("#") and l.strip()]
    return np.array(rows)


def main():
    cmd = sys.argv[1]
    if cmd == "save":
        path, version = sys.argv[2], int(sys.argv[3])
        opts = sys.argv[4:]
        kw = {}
        i = 0
        while i < len(opts):
            o = opts[i]
            if o == "--truncate":
                kw["truncate"] = True
                i += 1
                continue
            v = opts[i + 1]
            i += 2
            key = o.lstrip("-").replace("-", "_")
            kw[key] = v if key == "kind" else int(v)
        write_save(path, version, **kw)
    elif cmd == "reference":
        params = dict(a.split("=", 1) for a in sys.argv[4:])
        e, sig = reference(sys.argv[2], params)
        got = read_xanes(sys.argv[3])
        if got.shape[0] != len(e):
            print("rows: %d, expected %d" % (got.shape[0], len(e)))
            sys.exit(1)
        nspin = json.load(open(sys.argv[2]))["nspin"]
        want = [sig[0]] if nspin == 1 else [sig[0] + sig[1], sig[0], sig[1]]
        if got.shape[1] != 1 + len(want):
            print("columns: %d, expected %d" % (got.shape[1], 1 + len(want)))
            sys.exit(1)
        de = np.max(np.abs(got[:, 0] - e))
        rows = np.ones(len(e), dtype=bool)
        tol = 1e-7  # f14.8: 5e-9 of rounding; the sums of the program and numpy agree closer
        if params.get("cut", "F") == "T":
            # Outside the window of the cubic (and one grid step beyond its edge); the contour
            # integral is converged to its step tolerance cut_ierror, about 1e-6 of the peak.
            step = (float(params["xemax"]) - float(params["xemin"])) / (len(e) - 1)
            rows = np.abs(e) > float(params["cut_desmooth"]) + step
            tol = 1e-5 * max(np.max(np.abs(w)) for w in want)
        ds = max(np.max(np.abs(got[rows, 1 + j] - want[j][rows])) for j in range(len(want)))
        scale = max(np.max(np.abs(w)) for w in want)
        print("energies %.3e, cross section %.3e (largest value %.4g, %d rows)"
              % (de, ds, scale, int(np.sum(rows))))
        sys.exit(0 if de <= 1e-7 and ds <= tol and scale > 1e-3 else 1)
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()

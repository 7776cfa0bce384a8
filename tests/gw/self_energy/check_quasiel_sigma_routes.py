#!/usr/bin/env python3
"""Whole runs of quasiel's stage 6 by its two other Lanczos routes, on the model of gwmodel.

usage: check_quasiel_sigma_routes.py CASE MPIEXEC QUASIEL GWMODEL WORKDIR

Stages 1-5 run first (P~ in the polaw files); stage 6 then runs alone by each route, and numpy
judges "storage":
- conv:      l_self_time false, analytic convolution on the uniform grid 3, n = 20, 40, 80 with
             omega = 20 sqrt(n / 20): Sigma_c(iw) equals the discrete convolution
             (d / 2 pi) sum_{j +- k = m} f_k <G(j), P~_k> summed directly over the states
             (G(j) = sum_m <P|im><Q|im> / (e_m - mu - i w_j), P~_k of the polaw files) to 1e-9,
             and gwmodel check --stage 6 (its sums on its own double-precision P~) to 1e-7;
             it meets the continuous (1/2 pi) int dw' G(w - w') P~(w') of the model (P~ = P (1 -
             V P)^-1 of the direct-sum P at any w', fine quadrature) within the trapezoid error
             2 exp(-2 pi delta / d) of the nearest pole (delta the distance of mu from the closest
             energy), the error falling with n; its difference from the default route (Sigma on
             time carried to the same frequencies) falls with n;
- numerical: l_lanczos_conv false, n = 20, 40 (tau = pi n / omega): Sigma_c on the fit grid
             equals the numerical convolution (1/4 pi^2) sum_{j,k} w_j w_k f <G(j), P~_|k|>
             sum_t w_t exp(i (w_j + w_k - w_p) tau_t) with the whole-axis weights (point 0 with
             the full d) to 1e-9, and the analytic convolution within the quadrature error on
             |w| <= omega / 2, the error falling with n;
- cache:     the 2n + 1 resolvent files "emat_lanczos." of -n..n are there after the run; a
             rerun solves and writes them again and gives the same "storage" (1e-12); state
             sets of one state and frequency blocks of 7 points, which read them back many
             times, give the storage of one set (1e-12); after the chains change, the files of
             the earlier chains are rewritten (the run equals one without them); 1 and 4
             processes agree to 1e-10;
- double:    the analytic convolution on the double grid 5 (second_grid_n 4, second_grid_i 1):
             the coarse-point sums with the weights and coarse factors of the grid, rebuilt here,
             to 1e-9; three times closer to the continuous convolution than grid 3 of the same n;
- refusals:  the analytic convolution on grid 2 leaves Sigma zero; whole_s (a plain stop) and
             n_set_self 0: clear stops naming the values, no "storage" written;
- full:      l_full with F_1 = V T^T and F_2 = 0 of each state, n_full 0, whole_s: diag and the
             whole rows equal the default route (whole_s, double precision) at every tau, tau = 0
             included, to 1e-10; the model's random complex F of two components against numpy
             (E(z) from the chains of the file, g_c = F E F^H, the transforms, the average at
             tau = 0) to 1e-10; 1 and 4 processes;
- bands:     F = 0 and one band in ".prod_full", occupied and then empty, n_full 1: Sigma equals
             -i e^{(e + sh) tau} h at +tau (occupied) or i e^{-(e + sh) tau} h at -tau (empty),
             half of it at tau = 0, h = sum_c x_c^H P~(tau) x_c, to 1e-12.
"""
import math
import os
import shutil
import subprocess
import sys

import numpy as np
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from unformatted import records, ints, reals, cplxs  # noqa: E402

CASE, MPIEXEC, QUASIEL, GWMODEL, WORK = sys.argv[1:6]
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def close(a, b, tol, what):
    a, b = np.asarray(a), np.asarray(b)
    err = float(np.max(np.abs(a - b))) if a.size and a.shape == b.shape else float("inf")
    scale = float(np.max(np.abs(b))) if b.size else 1.0
    check(a.shape == b.shape and a.size > 0 and err <= tol * scale,
          f"{what} (max diff {err:.2e}, scale {scale:.2e})")
    return err


NML = ("&inputquasiel\n ggwin%n={n}, ggwin%omega={omega}, ggwin%tau={tau}, ggwin%n_fit=10,\n"
       " ggwin%n_grid_fit=5, ggwin%omega_fit=10.0, ggwin%i_min=1, ggwin%i_max=6,\n"
       " ggwin%max_i=6, ggwin%outdir='{d}/', ggwin%prefix='m',\n"
       " ggwin%l_head_epsilon=.false., ggwin%l_wing_epsilon=.false., {extra}\n/\n")
STAGE6 = "ggwin%starting_point=6, ggwin%ending_point=6, "
CONV = STAGE6 + "ggwin%l_self_time=.false., "


def quasiel(d, procs, extra, n, omega=20.0, tau=5.0, expect_ok=True, name="run"):
    nml = NML.format(n=n, d=d, extra=extra, omega=omega, tau=tau)
    p = subprocess.run([MPIEXEC, "-n", str(procs), QUASIEL], input=nml, capture_output=True,
                       text=True, timeout=120)
    with open(f"{d}.{name}.out", "w") as f:
        f.write(nml + p.stdout + p.stderr)
    if expect_ok and p.returncode != 0:
        print(p.stdout[-3000:], p.stderr[-3000:])
        check(False, f"{d} {name}: quasiel ended with status {p.returncode}")
    return p


def prepared(name, n, omega=20.0, tau=5.0):
    """The model's files and stages 1-5 on them: the polaw files hold P~(iw)."""
    d = os.path.join(WORK, name)
    if os.path.isdir(d):
        shutil.rmtree(d)
    subprocess.run([MPIEXEC, "-n", "1", GWMODEL, "write", d + "/", "m", "1"], check=True,
                   capture_output=True, timeout=60)
    quasiel(d, 2, "ggwin%ending_point=5", n, omega, tau, name="p")
    return d


def storage(d):
    r = records(os.path.join(d, "m-storage"))
    ontime, whole_s, n, max_i = (int(ints(r[k])[0]) for k in range(4))
    n_fit = int(ints(r[7])[0])
    # record 11 holds nspin; the diagonal blocks always follow, the whole ones with whole_s
    nspin = int(ints(r[10])[0])
    hd, hw, hdf, hwf = 1, whole_s, 1, whole_s
    k = 11
    diag, whole, fit = [], [], []
    for _ in range(nspin):
        if hd:
            diag.append(np.array([cplxs(r[k + j]) for j in range(2 * n + 1)]).T)
            k += 2 * n + 1
        if hw:
            whole.append([np.array(cplxs(r[k + j])) for j in range(2 * n + 1)])
            k += 2 * n + 1
        if hdf:
            fit.append(np.array([cplxs(r[k + j]) for j in range(2 * n_fit + 1)]).T)
            k += 2 * n_fit + 1
        if hwf:
            k += 2 * n_fit + 1
    return dict(ontime=ontime, n=n, n_fit=n_fit, diag=np.array(diag), fit=np.array(fit),
                whole=np.array(whole))


def model(d):
    """Energies, occupied count, <P|ij> (spin 1), V of ".vpot_no"."""
    base = d + "/m"
    r = records(base + ".wannier")
    nums = int(ints(r[1])[0])
    occ, ene = int(ints(r[2])[0]), reals(r[3]).copy()
    u = np.array([cplxs(r[6 + j]) for j in range(nums)]).T.real
    r = records(base + ".wp")
    numpw = int(ints(r[0])[0])
    ov = np.zeros((numpw, nums, nums))
    k = 1
    for p in range(numpw):
        cnt = int(ints(r[k])[0])
        a, b, o = ints(r[k + 1]), ints(r[k + 2]), reals(r[k + 3])
        for x in range(cnt):
            ov[p, a[x] - 1, b[x] - 1] += o[x]
            if a[x] != b[x]:
                ov[p, b[x] - 1, a[x] - 1] += o[x]
        k += 4
    v = np.array([reals(x) for x in records(base + ".vpot_no")[1:]]).T
    return ene, occ, np.einsum("ia,jb,pab->pij", u, u, ov), v


def polaw(d, label):
    r = records(os.path.join(d, f"m-polaw.{label:05d}"))
    n = int(ints(r[3])[0])
    factor = complex(cplxs(r[4])[0])
    m = np.fromfile(os.path.join(d, f"m-polawd.{label:05d}"), "<f8")
    return factor, m.reshape((n, n)).T.copy()


def grid3(n, omega):
    return np.arange(-n, n + 1) * omega / n


def conv_reference(d, n, omega):
    """The analytic convolution on grid 3 by direct sums over the states: (max_i, 2n+1)."""
    ene, occ, prods, _ = model(d)
    mu = (ene[occ - 1] + ene[occ]) / 2
    w = grid3(n, omega)
    dw = omega / n
    kp = n // 2
    pk = [polaw(d, k) for k in range(kp + 1)]
    out = np.zeros((6, 2 * n + 1), complex)
    for s in range(6):
        # <G(j), P~_k> = sum_m <s m|P~_k|s m> / (e_m - mu - i w_j)
        dots = np.array([[prods[:, s, m] @ p @ prods[:, s, m] for m in range(len(ene))]
                         for _, p in pk])
        g = 1 / (ene[None, :] - mu - 1j * w[:, None])  # (j, m)
        y = g @ dots.T  # (j, k)
        for j in range(-n, n + 1):
            for k in range(kp + 1):
                for m in ((j + k, j - k) if k else (j,)):
                    if -n <= m <= n:
                        out[s, m + n] += pk[k][0] * dw * y[j + n, k]
    return out / (2 * np.pi)


def gwmodel_sigma_w(d, n, omega):
    """The sigma_w lines of gwmodel check --stage 6 for the run's options: (6, 2n+1)."""
    out = f"{d}.ref6.txt"
    subprocess.run([MPIEXEC, "-n", "1", GWMODEL, "check", "--stage", "6", "--out", out],
                   input=NML.format(n=n, d=d, extra=CONV, omega=omega, tau=5.0),
                   capture_output=True, text=True, check=True, timeout=60)
    s = np.zeros((6, 2 * n + 1), complex)
    for w in (line.split() for line in open(out)):
        if w and w[0] == "sigma_w" and int(w[2]) == 1:
            s[int(w[1]) - 1, int(w[3]) + n] = complex(float(w[5]), float(w[6]))
    return s


def continuous_reference(d, freqs):
    """(1/2 pi) int dw' G(w - w') P~(w') of the model, w' = tan(theta), Gauss-Legendre."""
    ene, occ, prods, v = model(d)
    mu = (ene[occ - 1] + ene[occ]) / 2
    npw = v.shape[0]

    def ptilde(x):
        p = np.zeros((npw, npw))
        for a in range(occ):
            for c in range(occ, len(ene)):
                de = ene[c] - ene[a]
                p += -4 * np.outer(prods[:, a, c], prods[:, a, c]) * de / (de * de + x * x)
        return p @ np.linalg.inv(np.eye(npw) - v @ p)

    xg, wg = np.polynomial.legendre.leggauss(3000)
    th, wth = xg * np.pi / 2, wg * np.pi / 2
    wp = np.tan(th)
    weight = wth / np.cos(th) ** 2
    pts = [ptilde(x) for x in wp]
    out = np.zeros((6, len(freqs)), complex)
    for s in range(6):
        dots = np.array([[prods[:, s, m] @ p @ prods[:, s, m] for m in range(len(ene))]
                         for p in pts])
        for i, x in enumerate(freqs):
            g = 1 / (ene[None, :] - mu - 1j * (x - wp[:, None]))
            out[s, i] = np.sum(weight * np.sum(g * dots, axis=1)) / (2 * np.pi)
    delta = float(np.min(np.abs(ene - mu)))
    return out, delta


def conv_case():
    errs_truth, errs_default = [], []
    for n in (20, 40, 80):
        omega = 20.0 * math.sqrt(n / 20)
        d = prepared(f"conv_{n}", n, omega)
        if quasiel(d, 2, CONV, n, omega, name="conv").returncode != 0:
            return
        s = storage(d)
        check(s["ontime"] == 0 and s["n"] == n and s["n_fit"] == n,
              f"n {n}: storage holds Sigma on the 2n+1 frequencies of the grid")
        got = s["diag"][0]
        close(s["fit"][0], got, 0.0, f"n {n}: the fit-grid copy equals diag")
        close(got, conv_reference(d, n, omega), 1e-9,
              f"n {n}: Sigma(iw) = the discrete convolution summed over the states")
        # gwmodel's own sums on its double-precision P~: the run's P is single precision
        close(got, gwmodel_sigma_w(d, n, omega), 1e-7, f"n {n}: Sigma(iw) = gwmodel check --stage 6")
        truth, delta = continuous_reference(d, grid3(n, omega))
        dw = omega / n
        err = float(np.max(np.abs(got - truth)))
        bound = 2 * math.exp(-2 * math.pi * delta / dw) * float(np.max(np.abs(truth)))
        check(err <= bound, f"n {n}: Sigma(iw) meets the continuous convolution within the "
                            f"trapezoid error (diff {err:.2e}, bound {bound:.2e})")
        errs_truth.append(err)
        fit = f"ggwin%grid_fit=1, ggwin%n_grid_fit={n}, ggwin%omega_fit={omega}, "
        if quasiel(d, 2, STAGE6 + fit, n, omega, name="time").returncode != 0:
            return
        t = storage(d)
        errs_default.append(float(np.max(np.abs(t["fit"][0] - got))))
        print(f"n {n}: omega {omega:.3f}, against the continuous truth {err:.3e}, against the "
              f"default route {errs_default[-1]:.3e} (scale {np.max(np.abs(truth)):.3e})")
    e, f = errs_truth, errs_default
    check(len(e) == 3 and e[0] > 1.5 * e[1] and e[1] > 1.5 * e[2],
          "the error against the continuous convolution falls as n goes through 20, 40, 80")
    check(len(f) == 3 and f[0] > 2 * f[1] and f[1] > 2 * f[2],
          "the difference from the default route falls as n goes through 20, 40, 80")


def numerical_reference(d, n, omega, tau):
    """The numerical convolution on grid 3 and the uniform time grid 3, the fit grid = grid."""
    ene, occ, prods, _ = model(d)
    mu = (ene[occ - 1] + ene[occ]) / 2
    w = grid3(n, omega)
    wf = np.full(2 * n + 1, omega / n)  # the whole axis: point 0 with the full spacing
    t = np.arange(-n, n + 1) * tau / n
    wt = np.full(2 * n + 1, tau / n)
    kp = n // 2
    pk = [polaw(d, k) for k in range(kp + 1)]
    e = np.exp(1j * np.outer(w, t))  # (j, t)
    out = np.zeros((6, 2 * n + 1), complex)
    for s in range(6):
        dots = np.array([[prods[:, s, m] @ p @ prods[:, s, m] for m in range(len(ene))]
                         for _, p in pk])
        y = (1 / (ene[None, :] - mu - 1j * w[:, None])) @ dots.T  # (j, k = 0..kp)
        gw = np.zeros((2 * n + 1, 2 * n + 1), complex)  # (j, k = -n..n)
        for k in range(kp + 1):
            gw[:, n + k] = pk[k][0] * y[:, k]
            gw[:, n - k] = pk[k][0] * y[:, k]
        inner = (gw * wf[None, :]) @ e  # sum_k gw(j,k) w_k e^{i w_k t}: (j, t)
        per_t = np.sum(wf[:, None] * e * inner, axis=0)  # (t)
        out[s] = (np.conj(e) @ (wt * per_t)) / (4 * np.pi ** 2)
    return out


def numerical_case():
    errs = []
    for n in (20, 40):
        omega = 20.0 * math.sqrt(n / 20)
        tau = math.pi * n / omega
        d = prepared(f"numerical_{n}", n, omega, tau)
        if quasiel(d, 2, CONV, n, omega, tau, name="analytic").returncode != 0:
            return
        a = storage(d)["diag"][0]
        fit = f"ggwin%grid_fit=1, ggwin%n_grid_fit={n}, ggwin%omega_fit={omega}, "
        if quasiel(d, 3, CONV + "ggwin%l_lanczos_conv=.false., " + fit, n, omega, tau,
                   name="numerical").returncode != 0:
            return
        s = storage(d)
        got = s["diag"][0]
        check(s["n"] == n and s["n_fit"] == n, f"n {n}: the storage is on the fit grid")
        close(got, numerical_reference(d, n, omega, tau), 1e-9,
              f"n {n}: the numerical convolution with the whole-axis weights")
        inner = slice(n - n // 2, n + n // 2 + 1)
        err = close(got[:, inner], a[:, inner], 1e-2,
                    f"n {n}: numerical and analytic convolutions agree on |w| <= omega/2")
        errs.append(err)
    check(len(errs) == 2 and errs[0] > 3 * errs[1],
          "the quadrature error between the two convolutions falls as n doubles")


def cache_case():
    n, omega = 10, 20.0
    d = prepared("cache", n, omega)
    if quasiel(d, 2, CONV, n, omega, name="first").returncode != 0:
        return
    first = storage(d)
    names = [os.path.join(d, f"m-emat_lanczos.{j:05d}" if j >= 0 else f"m-emat_lanczos.-{-j:05d}")
             for j in range(-n, n + 1)]
    check(all(os.path.isfile(x) for x in names),
          "the resolvent cache holds the 2n+1 files of -n..n")
    r = records(names[0])
    check(int(ints(r[0])[0]) == -n and int(ints(r[1])[0]) == 6 and len(r) == 2 + 6,
          "a cache file holds its label, the order 6 and one record per column")
    p = quasiel(d, 2, CONV, n, omega, name="rerun")
    if p.returncode != 0:
        return
    again = storage(d)
    check(p.stdout.count("Doing solve_lanczos_complex") > 0,
          "a rerun with the cache present solves the resolvents again")
    close(again["diag"], first["diag"], 1e-12, "the rerun gives the same storage")
    if quasiel(d, 3, CONV + "ggwin%n_set_ii=1, ggwin%n_set=7, ggwin%n_set_self=3, "
               "ggwin%l_reduce_io=.false., ", n, omega, name="sets").returncode != 0:
        return
    close(storage(d)["diag"], first["diag"], 1e-12,
          "sets of one state, blocks of 7 frequencies, 3 shifts a solve, no reduced I/O")
    # Other chains: the files of the earlier chains are overwritten, not read.
    chain = d + "/m.s_iter_lanczos_0001"
    r = records(chain)
    nt = int(ints(r[0])[0])
    a = reals(r[3 + nt * nt]).copy()
    a[0] += 0.05
    r[3 + nt * nt] = a.tobytes()
    write_records(chain, [np.frombuffer(x, "u1") for x in r])
    p = quasiel(d, 2, CONV, n, omega, name="stale")
    stale = storage(d)
    for x in names:
        os.remove(x)
    if quasiel(d, 2, CONV, n, omega, name="fresh").returncode != 0:
        return
    fresh = storage(d)["diag"]
    check(p.returncode == 0 and float(np.max(np.abs(stale["diag"] - fresh))) <=
          1e-12 * float(np.max(np.abs(fresh))) and
          float(np.max(np.abs(stale["diag"] - first["diag"]))) >
          1e-6 * float(np.max(np.abs(first["diag"]))),
          "files of other chains are not read: the run equals one without them")
    for procs in (1, 4):
        for x in names:
            os.remove(x)
        if quasiel(d, procs, CONV, n, omega, name=f"p{procs}").returncode != 0:
            return
        if procs == 1:
            one = storage(d)["diag"]
        else:
            close(storage(d)["diag"], one, 1e-10, "4 processes against 1")


def refusals_case():
    n = 4
    d = prepared("refusals", n)
    store = os.path.join(d, "m-storage")
    # The analytic convolution adds no term on a grid other than 3 and 5: Sigma stays zero.
    if os.path.exists(store):
        os.remove(store)
    if quasiel(d, 2, CONV + "ggwin%grid_freq=2, ggwin%grid_time=2, ", n,
               name="grid_2").returncode == 0:
        s = storage(d)
        check(s["diag"].size > 0 and not np.any(s["diag"]),
              "grid 2: the analytic convolution leaves Sigma zero")
    cases = [
        ("whole_s", CONV + "ggwin%whole_s=.true., ggwin%i_min_whole=1, ggwin%i_max_whole=2, ",
         ["Whole s not implemented YET"], True),
        ("n_set_self 0", CONV + "ggwin%n_set_self=0, ", ["n_set_self 0"], False),
    ]
    for what, extra, words, plain in cases:
        if os.path.exists(store):
            os.remove(store)
        p = quasiel(d, 2, extra, n, expect_ok=False, name=what.replace(" ", "_"))
        text = p.stdout + p.stderr
        check(p.returncode != 0 and all(w in text for w in words) and not os.path.exists(store),
              f"{what}: refused naming the values, no storage written")
        if plain:
            check("Error in routine" not in text and not os.path.exists(os.path.join(d, "CRASH"))
                  and not os.path.exists("CRASH"), f"{what}: a plain stop, no error frame")


def write_full(d, fmats):
    """".s_mat_lanczos_full" + state of each state: F (numpw, numt, 2) complex."""
    for i, f in enumerate(fmats, start=1):
        recs = [np.array([i], "<i4"), np.array([f.shape[0]], "<i4"), np.array([f.shape[1]], "<i4")]
        recs += [np.ascontiguousarray(f[:, t, c], "<c16") for c in range(2) for t in range(f.shape[1])]
        write_records(os.path.join(d, f"m.s_mat_lanczos_full{i:04d}"), recs)


def write_records(path, recs):
    with open(path, "wb") as f:
        for x in recs:
            b = np.asarray(x).tobytes()
            f.write(np.array([len(b)], "<i4").tobytes() + b + np.array([len(b)], "<i4").tobytes())


def lanczos_vt(d, i):
    r = records(d + f"/m.s_mat_lanczos{i:04d}")
    v = np.array([reals(x) for x in r[4:]]).T
    r = records(d + f"/m.st_mat_lanczos{i:04d}")
    t = np.array([reals(x) for x in r[3:]]).T
    return v, t


def resolvent(d, z):
    """E(z) from the chains of ".s_iter_lanczos_0001": column t = O_t (T_t + z)^-1 e_1."""
    r = records(d + "/m.s_iter_lanczos_0001")
    nt, steps = int(ints(r[0])[0]), int(ints(r[2])[0])
    o = np.zeros((nt, nt, steps))  # (chain, row, step)
    k = 3
    for it in range(steps):
        for c in range(nt):
            o[c, :, it] = reals(r[k])
            k += 1
    a = [reals(r[k + c]) for c in range(nt)]
    b = [reals(r[k + nt + c]) for c in range(nt)]
    e = np.zeros((nt, nt), complex)
    for c in range(nt):
        tm = np.diag(a[c][:steps]) + np.diag(b[c][:steps - 1], 1) + np.diag(b[c][:steps - 1], -1)
        x = np.linalg.solve(tm + z * np.eye(steps), np.eye(steps)[:, 0])
        e[:, c] = o[c] @ x
    return (e + e.T) / 2


def ptilde_time(d, n, omega, tau):
    """P~(tau_t), t = 0..n, on grids 3: (1/pi) sum_w w_w cos(w tau) P~(iw), weight d/2 at 0."""
    w = np.arange(n + 1) * omega / n
    ww = np.full(n + 1, omega / n)
    ww[0] /= 2
    pk = [polaw(d, k)[1] for k in range(n + 1)]
    times = np.arange(n + 1) * tau / n
    return times, [sum(ww[k] * math.cos(w[k] * x) * pk[k] for k in range(n + 1)) / math.pi
                   for x in times]


def full_reference(d, fmats, n, omega, tau):
    """Sigma(i, tau) of the full route by numpy, n_full 0: (6, 2n+1)."""
    ene, occ, _, _ = model(d)
    sh = -(ene[occ - 1] + ene[occ]) / 2
    w = np.arange(n + 1) * omega / n
    ww = np.full(n + 1, omega / n)
    ww[0] /= 2
    times, pt = ptilde_time(d, n, omega, tau)
    es = [resolvent(d, complex(sh, -x)) for x in w]
    out = np.zeros((6, 2 * n + 1), complex)
    for i, f in enumerate(fmats):
        for t, x in enumerate(times):
            plus = minus = 0.0
            for c in range(2):
                g = [f[:, :, c] @ e @ f[:, :, c].conj().T for e in es]
                a = sum(ww[j] * math.cos(w[j] * x) * g[j].real for j in range(n + 1)) / math.pi
                b = -sum(ww[j] * math.sin(w[j] * x) * g[j].imag for j in range(n + 1)) / math.pi
                plus += np.sum(a * pt[t]) + np.sum(b * pt[t])
                minus += np.sum(a * pt[t]) - np.sum(b * pt[t])
            if t == 0:
                out[i, n] = 1j * (plus + minus) / 2
            else:
                out[i, n + t] = 1j * plus
                out[i, n - t] = 1j * minus
    return out


def full_case():
    n, omega, tau = 6, 20.0, 2.0
    d = prepared("full", n, omega, tau)
    whole = "ggwin%whole_s=.true., ggwin%i_min_whole=1, ggwin%i_max_whole=6, "
    if quasiel(d, 2, STAGE6 + whole, n, omega, tau, name="default").returncode != 0:
        return
    ref = storage(d)
    fm = []
    for i in range(1, 7):
        v, t = lanczos_vt(d, i)
        f = np.zeros((v.shape[0], t.shape[0], 2), complex)
        f[:, :, 0] = v @ t.T
        fm.append(f)
    write_full(d, fm)
    for procs in (1, 4):
        if quasiel(d, procs, STAGE6 + whole + "ggwin%l_full=.true., ", n, omega, tau,
                   name=f"full{procs}").returncode != 0:
            return
        s = storage(d)
        close(s["diag"], ref["diag"], 1e-10,
              f"{procs} processes: F_1 = V T^T, F_2 = 0 gives the default route at every tau")
        close(s["whole"], ref["whole"], 1e-10, f"{procs} processes: the whole rows likewise")
    # The model's own F: random complex, both components.
    r = records(d + "/m.s_mat_lanczos_full0001")
    npw, nt = int(ints(r[1])[0]), int(ints(r[2])[0])
    rng = np.random.default_rng(5)
    fm = [rng.uniform(-0.5, 0.5, (npw, nt, 2)) + 1j * rng.uniform(-0.5, 0.5, (npw, nt, 2))
          for _ in range(6)]
    write_full(d, fm)
    p = quasiel(d, 3, STAGE6 + "ggwin%l_full=.true., ", n, omega, tau, name="random")
    if p.returncode:
        return
    check("Routine do_self_lanczos_time" in p.stdout, "the full route opens as the time route")
    got = storage(d)["diag"][0]
    close(got, full_reference(d, fm, n, omega, tau), 1e-10,
          "random F of two components: Sigma against numpy, the average at tau = 0")


def bands_case():
    n, omega, tau = 8, 20.0, 4.0
    d = prepared("bands", n, omega, tau)
    ene, occ, _, _ = model(d)
    sh = -(ene[occ - 1] + ene[occ]) / 2
    r = records(d + "/m.s_mat_lanczos_full0001")
    npw, nt = int(ints(r[1])[0]), int(ints(r[2])[0])
    write_full(d, [np.zeros((npw, nt, 2), complex)] * 6)
    rng = np.random.default_rng(3)
    x = rng.uniform(-1, 1, (6, 2, npw)) + 1j * rng.uniform(-1, 1, (6, 2, npw))  # (state, c, p)
    e_band = -0.3
    times, pt = ptilde_time(d, n, omega, tau)
    for occupied in (1, 0):
        recs = [np.array([6], "<i4"), np.array([1], "<i4"), np.array([npw], "<i4"),
                np.array([occupied], "<i4"), np.array([e_band], "<f8")]
        recs += [np.ascontiguousarray(x[i, c], "<c16") for i in range(6) for c in range(2)]
        write_records(d + "/m.prod_full", recs)
        if quasiel(d, 2, STAGE6 + "ggwin%l_full=.true., ggwin%n_full=1, ", n, omega, tau,
                   name=f"band{occupied}").returncode:
            return
        got = storage(d)["diag"][0]
        ref = np.zeros((6, 2 * n + 1), complex)
        for i in range(6):
            for t, tt in enumerate(times):
                h = sum(x[i, c].conj() @ pt[t] @ x[i, c] for c in range(2))
                f = math.exp((e_band + sh) * tt) if occupied else math.exp(-(e_band + sh) * tt)
                if t == 0:
                    f /= 2
                slot = n + t if occupied else n - t
                ref[i, slot] += 1j * (-f * h if occupied else f * h)
        kind = "occupied" if occupied else "empty"
        close(got, ref, 1e-12, f"one {kind} band: Sigma equals its exponential, half at tau = 0")
    # A negative n_full reads no full products and adds no band term: F = 0 gives Sigma 0.
    if quasiel(d, 2, STAGE6 + "ggwin%l_full=.true., ggwin%n_full=-1, ", n, omega, tau,
               name="negative").returncode:
        return
    close(storage(d)["diag"][0], np.zeros((6, 2 * n + 1), complex), 1e-14,
          "n_full -1: no band term")


def double_grid(n, omega, m, ii):
    """Grid 5 off the time route: nodes, weights, coarse factors, coarse indices over -N..N."""
    d, h = omega / n, omega / n / (2 * m)
    pts = [((k - 0.5) * h, d, 1 / (2 * m), 0) for k in range(1, m + 1)]
    for j in range(1, ii + 1):
        pts += [((k - 0.5) * h, d, 1 / (2 * m), j) for k in range((2 * j - 1) * m + 1, 2 * j * m + 1)]
        pts.append((j * d, d, 0.0, j))
        pts += [((k - 0.5) * h, d, 1 / (2 * m), j) for k in range(2 * j * m + 1, (2 * j + 1) * m + 1)]
    pts += [(j * d, d, 1.0, j) for j in range(ii + 1, n + 1)]
    neg = [(-x, w, f, -i) for x, w, f, i in reversed(pts)]
    return [np.array(c) for c in zip(*(neg + [(0.0, d, 0.0, 0)] + pts))]


def double_case():
    n, omega, m, ii = 20, 20.0, 4, 1
    g5 = f"ggwin%grid_freq=5, ggwin%second_grid_n={m}, ggwin%second_grid_i={ii}, "
    d = os.path.join(WORK, "double")
    if os.path.isdir(d):
        shutil.rmtree(d)
    subprocess.run([MPIEXEC, "-n", "1", GWMODEL, "write", d + "/", "m", "1"], check=True,
                   capture_output=True, timeout=60)
    if quasiel(d, 2, g5 + "ggwin%ending_point=5", n, omega, name="p").returncode != 0:
        return
    if quasiel(d, 3, g5 + CONV, n, omega, name="conv").returncode != 0:
        return
    s = storage(d)
    check(s["n"] == n and s["diag"].shape == (1, 6, 2 * n + 1),
          "the storage holds the 2n+1 coarse points of the double grid")
    got = s["diag"][0]
    # The formula with the grid rebuilt here.
    nodes, weights, frac, index = double_grid(n, omega, m, ii)
    big = (len(nodes) - 1) // 2
    c = (2 * ii + 1) * m
    kp = min(c + (big - c) // 2, big)
    ene, occ, prods, _ = model(d)
    mu = (ene[occ - 1] + ene[occ]) / 2
    pk = [polaw(d, k) for k in range(kp + 1)]
    ref = np.zeros((6, 2 * n + 1), complex)
    for st in range(6):
        dots = np.array([[prods[:, st, q] @ p @ prods[:, st, q] for q in range(len(ene))]
                         for _, p in pk])
        y = (1 / (ene[None, :] - mu - 1j * nodes[:, None])) @ dots.T  # (j, k)
        for j in range(-big, big + 1):
            for k in range(kp + 1):
                for k2 in ((k, -k) if k else (0,)):
                    t = index[j + big] + index[k2 + big]
                    if -n <= t <= n:
                        ref[st, t + n] += (pk[k][0] * weights[k2 + big] * frac[j + big] *
                                           frac[k2 + big] * y[j + big, k])
    ref /= 2 * np.pi
    close(got, ref, 1e-9, "double grid: Sigma on the coarse points by the direct sums")
    truth, _ = continuous_reference(d, grid3(n, omega))
    err5 = float(np.max(np.abs(got - truth)))
    d3 = prepared("double_uniform", n, omega)
    if quasiel(d3, 2, CONV, n, omega, name="conv").returncode != 0:
        return
    err3 = float(np.max(np.abs(storage(d3)["diag"][0] - truth)))
    check(err5 < err3 / 3, f"the double grid meets the continuous convolution better than the "
                           f"uniform grid of the same n ({err5:.2e} against {err3:.2e})")


def main():
    os.makedirs(WORK, exist_ok=True)
    {"conv": conv_case, "numerical": numerical_case, "cache": cache_case,
     "refusals": refusals_case, "full": full_case, "bands": bands_case,
     "double": double_case}[CASE]()
    if failures:
        print(f"{len(failures)} failure(s)")
        sys.exit(1)
    print("all checks passed")


if __name__ == "__main__":
    main()

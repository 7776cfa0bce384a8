#!/usr/bin/env python3
"""Whole runs of quasiel's stages 5 and 6 on the Lanczos route, on the model of gwmodel.

usage: check_quasiel_sigma.py CASE MPIEXEC QUASIEL GWMODEL WORKDIR

numpy reads the polaw files and "storage" the runs leave, and judges:
- storage: stages 1-3, 4, 5-6 in turn: the polaw files hold P~(iw) (headers of five records) equal to
           V^-1 W V^-1 of the run's W (1e-10) and to P (1 - V P)^-1 of the run's P (1e-8), and
           to gwmodel check --stage 5 to the single precision of P; Sigma_c(i tau) of "storage"
           equal to gwmodel check --stage 6 (the direct sum over states and poles) for n = 4,
           20, 40 and 80 (stages 1-6 in one run); the fit-grid values present;
- split:   stages 1-3, then 4-6 in a second run, give the "storage" of one run of 1-6;
- ranks:   1, 3 and 4 processes give the same "storage" to 1e-10;
- sets:    one chain set per state (l_big_system), the sets of a state list (l_list) give
           the storage of the single set; a missing list stops;
- semicore: one semicore state in ".sc_gvphi": Sigma(+tau) less its closed-form term;
- whole:   whole_s: the off-diagonal Sigma_ki against the sum over states, its diagonal equal
           to diag, 1 and 3 processes;
- real:    n_real_axis = 4: stage 6 writes "wexpectation", "self_on_realA" and "storage";
- pole:    a single-pole P~(iw) = C 2W/(w^2 + W^2) written into the polaw files, then stage 6
           alone: Sigma_c on time and on the fit grid against their closed forms, the error
           falling as n goes through 20, 40 and 80.
"""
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


NML = ("&inputquasiel\n ggwin%n={n}, ggwin%omega={omega}, ggwin%tau=5.0, ggwin%n_fit=10,\n"
       " ggwin%n_grid_fit=5, ggwin%omega_fit=10.0, ggwin%i_min=1, ggwin%i_max=6,\n"
       " ggwin%max_i=6, ggwin%outdir='{d}/', ggwin%prefix='m', {extra}\n/\n")


def quasiel(d, procs, extra, n=4, expect_ok=True, name="run", omega=20.0):
    nml = NML.format(n=n, d=d, extra=extra, omega=omega)
    p = subprocess.run([MPIEXEC, "-n", str(procs), QUASIEL], input=nml, capture_output=True,
                       text=True, timeout=120)
    with open(f"{d}.{name}.out", "w") as f:
        f.write(nml + p.stdout + p.stderr)
    if expect_ok and p.returncode != 0:
        print(p.stdout[-3000:], p.stderr[-3000:])
        check(False, f"{d} {name}: quasiel ended with status {p.returncode}")
    return p


def fresh(name, nspin=1):
    d = os.path.join(WORK, name)
    if os.path.isdir(d):
        shutil.rmtree(d)
    subprocess.run([MPIEXEC, "-n", "1", GWMODEL, "write", d + "/", "m", str(nspin)], check=True,
                   capture_output=True, timeout=60)
    return d


def reference_lines(d, stage, extra, n=4, omega=20.0):
    out = f"{d}.ref{stage}.txt"
    subprocess.run([MPIEXEC, "-n", "1", GWMODEL, "check", "--stage", str(stage), "--out", out],
                   input=NML.format(n=n, d=d, extra=extra, omega=omega), capture_output=True, text=True,
                   check=True, timeout=60)
    return [w for w in (line.split() for line in open(out)) if w and not w[0].startswith("#")]


def matrices(lines, key):
    m = {}
    for w in lines:
        if w[0] == key:
            m.setdefault(int(w[1]), {})[(int(w[3]), int(w[4]))] = float(w[5])
    out = []
    for label in sorted(m):
        k = max(i for i, _ in m[label])
        a = np.zeros((k, k))
        for (i, j), x in m[label].items():
            a[i - 1, j - 1] = x
        out.append(a)
    return out


def sigma_reference(lines, n, max_i=6):
    """Sigma_c(i tau_t) of spin 1 as (max_i, 2n+1), states outside the references zero."""
    s = np.zeros((max_i, 2 * n + 1), complex)
    for w in lines:
        if w[0] == "sigma_c" and int(w[2]) == 1:
            s[int(w[1]) - 1, int(w[3]) + n] = complex(float(w[5]), float(w[6]))
    return s


def polaw(d, label):
    r = records(os.path.join(d, f"m-polaw.{label:05d}"))
    n = int(ints(r[3])[0])
    m = np.fromfile(os.path.join(d, f"m-polawd.{label:05d}"), "<f8")
    return len(r), m.reshape((n, n)).T.copy()  # the count of header records, the matrix


def storage(d):
    r = records(os.path.join(d, "m-storage"))
    ontime, whole_s, n, max_i = (int(ints(r[k])[0]) for k in range(4))
    n_fit = int(ints(r[7])[0])
    # record 11 holds nspin; the diagonal blocks always follow, the whole ones with whole_s
    nspin = int(ints(r[10])[0])
    hd, hw, hdf, hwf = 1, whole_s, 1, whole_s
    k = 11
    diag, fit = [], []
    for _ in range(nspin):
        if hd:
            diag.append(np.array([cplxs(r[k + j]) for j in range(2 * n + 1)]).T)
            k += 2 * n + 1
        if hw:
            k += 2 * n + 1
        if hdf:
            fit.append(np.array([cplxs(r[k + j]) for j in range(2 * n_fit + 1)]).T)
            k += 2 * n_fit + 1
        if hwf:
            k += 2 * n_fit + 1
    return dict(ontime=ontime, whole_s=whole_s, n=n, max_i=max_i, n_fit=n_fit, nspin=nspin,
                held=(hd, hw, hdf, hwf), diag=np.array(diag), fit=np.array(fit))


def model_products(base):
    """Energies, occupied count and <P|ij> of spin 1 from ".wannier" and ".wp"."""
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
    return ene, occ, np.einsum("ia,jb,pab->pij", u, u, ov)


def write_polaw(d, label, time, m):
    n = m.shape[0]
    recs = [np.array([label], "<i4").tobytes(), np.array([0], "<i4").tobytes(),
            np.array([time], "<f8").tobytes(), np.array([n], "<i4").tobytes(),
            np.array([1.0 + 0.0j], "<c16").tobytes()]
    with open(os.path.join(d, f"m-polaw.{label:05d}"), "wb") as f:
        for x in recs:
            f.write(np.array([len(x)], "<i4").tobytes() + x + np.array([len(x)], "<i4").tobytes())
    np.asarray(m, "<f8").T.tofile(os.path.join(d, f"m-polawd.{label:05d}"))


BASE = "ggwin%l_head_epsilon=.false., ggwin%l_wing_epsilon=.false., "


def storage_case():
    for n in (4, 20, 40, 80):
        d = fresh(f"storage_{n}")
        if n == 4:
            # stages 1-3, 4 and 5-6 in turn, so that P and W of the run itself are at hand
            if quasiel(d, 2, BASE + "ggwin%ending_point=3", n=n, name="p").returncode != 0:
                continue
            p = [polaw(d, k)[1] for k in range(n + 1)]
            if quasiel(d, 2, BASE + "ggwin%starting_point=4, ggwin%ending_point=4", n=n,
                       name="w").returncode != 0:
                continue
            w = [polaw(d, k)[1] for k in range(n + 1)]
            if quasiel(d, 2, BASE + "ggwin%starting_point=5, ggwin%ending_point=6", n=n,
                       name="sigma").returncode != 0:
                continue
            got = [polaw(d, k) for k in range(n + 1)]
            check(all(records_ == 5 for records_, _ in got),
                  "stage 5: the polaw headers hold five records")
            v = np.array([reals(x) for x in records(d + "/m.vpot_no")[1:]]).T
            vi = np.linalg.inv(v)
            close([m for _, m in got], [vi @ x @ vi for x in w], 1e-10,
                  "stage 5: P~ = V^-1 W V^-1 of the run's W")
            dyson = [x @ np.linalg.inv(np.eye(len(v)) - v @ x) for x in p]
            close([m for _, m in got], dyson, 1e-8, "stage 5: P~ = P (1 - V P)^-1 of the run's P")
            # the run's P is single precision: against the direct sums to its accuracy
            ref5 = matrices(reference_lines(d, 5, BASE), "Ptilde")
            close([m for _, m in got], ref5, 1e-6, "stage 5: P~ = gwmodel check --stage 5")
        elif quasiel(d, 2, BASE + "ggwin%ending_point=6", n=n).returncode != 0:
            continue
        s = storage(d)
        check(s["ontime"] == 1 and s["held"][0] == 1 and s["held"][2] == 1 and s["n"] == n,
              f"n {n}: storage holds Sigma on time and on the fit grid")
        ref6 = sigma_reference(reference_lines(d, 6, BASE, n=n), n)
        # the resolvents of the chains are kept in single precision
        close(s["diag"][0], ref6, 5e-8, f"n {n}: Sigma_c(i tau) = gwmodel check --stage 6")
        check(np.max(np.abs(s["fit"][0])) > 0, f"n {n}: the fit-grid values do not vanish")


def split_case():
    d1, d2 = fresh("split_one"), fresh("split_two")
    ok = quasiel(d1, 2, BASE + "ggwin%ending_point=6").returncode == 0
    ok = ok and quasiel(d2, 2, BASE + "ggwin%ending_point=3").returncode == 0
    ok = ok and quasiel(d2, 2, BASE + "ggwin%starting_point=4, ggwin%ending_point=6").returncode == 0
    if ok:
        a, b = storage(d1), storage(d2)
        check(np.array_equal(a["diag"], b["diag"]) and np.array_equal(a["fit"], b["fit"]),
              "stages 1-3 then 4-6 give the storage of one run of 1-6")


def ranks_case():
    got = {}
    for procs in (1, 3, 4):
        d = fresh(f"ranks_{procs}")
        if quasiel(d, procs, BASE + "ggwin%ending_point=6").returncode == 0:
            got[procs] = storage(d)
    if len(got) == 3:
        for procs in (3, 4):
            close(got[procs]["diag"], got[1]["diag"], 1e-10, f"{procs} processes: Sigma(i tau)")
            close(got[procs]["fit"], got[1]["fit"], 1e-10, f"{procs} processes: Sigma on the fit grid")


def sets_case():
    # The model's self-energy chains are those of one global basis, written once per state:
    # one chain set per state (l_big_system), the sets of a state list (l_list, with and without
    # l_big_system) give the storage of the single set.
    d = fresh("sets")
    if quasiel(d, 3, BASE + "ggwin%ending_point=6", name="one").returncode != 0:
        return
    ref = storage(d)
    with open(os.path.join(d, "m-list_1.dat"), "w") as f:
        f.write("6\n" + "".join(f"{k}\n" for k in range(1, 7)))
    for name, extra in [("big", "ggwin%l_big_system=.true."),
                        ("list_big", "ggwin%l_big_system=.true., ggwin%l_list=.true.")]:
        if quasiel(d, 3, BASE + "ggwin%starting_point=6, ggwin%ending_point=6, " + extra,
                   name=name).returncode == 0:
            close(storage(d)["diag"], ref["diag"], 1e-12, f"{name}: the storage of one set")
    with open(os.path.join(d, "m-list_1.dat"), "w") as f:
        f.write("1\n3\n")
    if quasiel(d, 3, BASE + "ggwin%starting_point=6, ggwin%ending_point=6, ggwin%l_list=.true.",
               name="list").returncode == 0:
        close(storage(d)["diag"], ref["diag"], 1e-12, "list of one chain file: the storage of one set")
    os.remove(os.path.join(d, "m-list_1.dat"))
    r = quasiel(d, 3, BASE + "ggwin%starting_point=6, ggwin%ending_point=6, ggwin%l_list=.true.",
                expect_ok=False, name="nolist")
    check(r.returncode == 1 and "list_1.dat" in r.stdout + r.stderr, "a missing state list stops")
    with open(os.path.join(d, "m-list_1.dat"), "w") as f:
        f.write("-2\n")
    if quasiel(d, 3, BASE + "ggwin%starting_point=6, ggwin%ending_point=6, ggwin%l_list=.true.",
               name="negative").returncode == 0:
        diag = np.asarray(storage(d)["diag"])
        check(diag.size > 0 and not diag.any(), "a negative count of states: no set, Sigma 0")


def semicore_case():
    # One semicore state c at e_c = -3 with random products g_(c,i) in ".sc_gvphi": Sigma(+tau)
    # changes by -i e^{(e_c - mu) tau} g^T P~(tau) g, P~(tau) = (1/pi) sum_w weight_w
    # cos(weff_w tau) P~(iw_w) from the run's own polaw files; Sigma(-tau) is unchanged.
    d = fresh("semicore")
    if quasiel(d, 2, BASE + "ggwin%ending_point=6", name="plain").returncode != 0:
        return
    ref = storage(d)
    lines = reference_lines(d, 6, BASE)
    freq = {int(w[1]): (float(w[3]), float(w[4])) for w in lines if w[0] == "freq"}
    times = {int(w[1]): float(w[2]) for w in lines if w[0] == "time"}
    n = ref["n"]
    ene, occ, rho = model_products(d + "/m")
    numpw, nums = rho.shape[0], rho.shape[1]
    g = np.random.default_rng(5).uniform(-0.3, 0.3, (numpw, nums))
    e_c = -3.0

    def rec(x):
        return np.array([len(x)], "<i4").tobytes() + x + np.array([len(x)], "<i4").tobytes()
    with open(d + "/m.sc_gvphi", "wb") as f:
        f.write(rec(np.array([1], "<i4").tobytes()) + rec(np.array([e_c], "<f8").tobytes())
                + rec(np.array([nums], "<i4").tobytes()) + rec(np.array([numpw], "<i4").tobytes()))
        for i in range(numpw):
            for j in range(nums):
                f.write(rec(np.array([g[i, j]], "<f8").tobytes()))
    pw = [polaw(d, k)[1] for k in range(n + 1)]
    if quasiel(d, 2, BASE + "ggwin%starting_point=6, ggwin%ending_point=6, ggwin%l_semicore=.true.",
               name="semi").returncode != 0:
        return
    got = storage(d)
    mu = (ene[occ - 1] + ene[occ]) / 2
    expect = ref["diag"][0].copy()
    for t in range(0, n + 1):
        tau = times[t]
        pt = sum(freq[w][0] * np.cos(freq[w][1] * tau) * pw[w] for w in range(n + 1)) / np.pi
        for i in range(6):
            expect[i, n + t] += -1j * np.exp((e_c - mu) * tau) * (g[:, i] @ pt @ g[:, i])
    close(got["diag"][0], expect, 1e-12, "semicore: Sigma(+tau) less e^{(e_c - mu) tau} g P~ g")


def storage_whole(d):
    """The whole matrices of spin 1 of "storage": (rows, max_i, 2n+1), the fit likewise."""
    r = records(os.path.join(d, "m-storage"))
    n, max_i = int(ints(r[2])[0]), int(ints(r[3])[0])
    n_fit, lo, hi = int(ints(r[7])[0]), int(ints(r[8])[0]), int(ints(r[9])[0])
    whole_s = int(ints(r[1])[0])
    hd, hw, hdf, hwf = 1, whole_s, 1, whole_s
    k = 11 + (2 * n + 1 if hd else 0)
    whole = np.array([cplxs(r[k + j]).reshape((max_i, hi - lo + 1)).T for j in range(2 * n + 1)])
    return lo, hi, np.moveaxis(whole, 0, 2), (hd, hw, hdf, hwf)


def whole_case():
    # whole_s: Sigma_ki(+-tau) = i (a +- b) with a = sum_PQ A_ki P~(tau), A_ki(tau) =
    # (1/pi) sum_j w_j cos(weff_j tau) sum_m <P|km><Q|im> d_m/(d_m^2 + w_j^2), b likewise with
    # -(1/pi) sum_j w_j sin(weff_j tau) w_j/(d_m^2 + w_j^2), from the model's products, the run's
    # P~ files and the grid lines of gwmodel; the diagonal equal to diag; on 1 and 3 processes.
    d = fresh("whole")
    extra = BASE + "ggwin%whole_s=.true., ggwin%i_min_whole=2, ggwin%i_max_whole=5, "
    if quasiel(d, 1, extra + "ggwin%ending_point=6", name="one").returncode != 0:
        return
    lo, hi, whole, held = storage_whole(d)
    s = storage(d)
    check(held == (1, 1, 1, 1) and (lo, hi) == (2, 5), "whole_s: storage holds all four arrays")
    lines = reference_lines(d, 6, BASE)
    freq = {int(w[1]): (float(w[3]), float(w[4])) for w in lines if w[0] == "freq"}
    freq_g = {int(w[1]): (float(w[2]), float(w[3]), float(w[4])) for w in lines if w[0] == "freq_g"}
    times = {int(w[1]): float(w[2]) for w in lines if w[0] == "time"}
    n = s["n"]
    ene, occ, rho = model_products(d + "/m")
    mu = (ene[occ - 1] + ene[occ]) / 2
    dm = ene - mu
    pw = [polaw(d, k)[1] for k in range(n + 1)]
    ref = np.zeros_like(whole)
    for t in range(0, n + 1):
        tau = times[t]
        pt = sum(freq[w][0] * np.cos(freq[w][1] * tau) * pw[w] for w in range(n + 1)) / np.pi
        fa = sum(wt * np.cos(we * tau) * dm / (dm ** 2 + x ** 2) for x, wt, we in freq_g.values()) / np.pi
        fb = -sum(wt * np.sin(we * tau) * x / (dm ** 2 + x ** 2) for x, wt, we in freq_g.values()) / np.pi
        for k in range(lo, hi + 1):
            for i in range(6):
                a = np.einsum("pm,qm,m,pq->", rho[:, k - 1, :], rho[:, i, :], fa, pt)
                b = np.einsum("pm,qm,m,pq->", rho[:, k - 1, :], rho[:, i, :], fb, pt)
                ref[k - lo, i, n - t] = 1j * (a - b)
                if t > 0:
                    ref[k - lo, i, n + t] = 1j * (a + b)
    close(whole, ref, 1e-12, "whole_s: Sigma_ki(i tau) against the sum over states")
    close(np.array([whole[k - lo, k - 1] for k in range(lo, hi + 1)]),
          s["diag"][0][lo - 1:hi], 1e-13, "whole_s: its diagonal is diag")
    d3 = fresh("whole3")
    if quasiel(d3, 3, extra + "ggwin%ending_point=6", name="three").returncode == 0:
        close(storage_whole(d3)[2], whole, 1e-10, "whole_s: 3 processes as 1")


def real_case():
    # With n_real_axis > 0 stage 6 first forms the expectation values of W on the pairs of
    # states ("wexpectation", judged by check_quasiel_contour.py), then Sigma on the real axis.
    d = fresh("real")
    extra = BASE + ("ggwin%ending_point=6, ggwin%n_real_axis=4, ggwin%real_energy_min=-1.0, "
                    "ggwin%real_energy_max=1.0")
    r = quasiel(d, 3, extra)
    check(r.returncode == 0 and all(os.path.exists(os.path.join(d, f)) for f in
                                    ("m-wexpectation", "m-self_on_realA", "m-storage")),
          "n_real_axis 4: \"wexpectation\", \"self_on_realA\" and \"storage\" written")


def pole_case():
    # P~(iw) = C 2 W / (w^2 + W^2) times the unit matrix in every polaw file, then stage 6 alone.
    # With d_m = e_m - mu and B_m = C |<P|im>|^2 the closed forms are
    #   Sigma(tau > 0) = -i sum_{m occupied} B_m e^{(d_m - W) tau},
    #   Sigma(tau < 0) = i sum_{m empty} B_m e^{(d_m + W) tau},
    #   Sigma(iw) = -sum_m B_m / (iw - d_m + W) (occupied), - sum_m B_m / (iw - d_m - W) (empty),
    # which the run meets within a grid error that falls with n (fit grid = frequency grid),
    # away from the ends of the grids: 0.2 <= |tau| <= 2.5 (the cut at omega limits small tau,
    # the oscillations of the kernels large tau) and |w| <= 5.
    c, big_w, omega = 0.3, 1.5, 50.0
    errs_t, errs_w = [], []
    for n in (20, 40, 80):
        d = fresh(f"pole_{n}")
        extra = BASE + "ggwin%grid_time=2, ggwin%grid_freq=2, ggwin%grid_fit=0, "
        if quasiel(d, 2, extra + "ggwin%ending_point=5", n=n, name="prep",
                   omega=omega).returncode != 0:
            return
        lines = reference_lines(d, 6, extra, n=n, omega=omega)
        freqs = {int(w[1]): float(w[2]) for w in lines if w[0] == "freq"}
        times = {int(w[1]): float(w[2]) for w in lines if w[0] == "time"}
        ene, occ, rho = model_products(d + "/m")
        numpw = rho.shape[0]
        for label in range(n + 1):
            x = freqs[label]
            write_polaw(d, label, x, c * 2 * big_w / (x * x + big_w * big_w) * np.eye(numpw))
        if quasiel(d, 2, extra + "ggwin%starting_point=6, ggwin%ending_point=6", n=n,
                   name="pole", omega=omega).returncode != 0:
            return
        s = storage(d)
        mu = (ene[occ - 1] + ene[occ]) / 2
        et, ew = 0.0, 0.0
        for i in range(6):
            b = c * np.sum(rho[:, i, :] ** 2, axis=0)
            dm = ene - mu
            for t in range(-n, n + 1):
                tau = times[t]
                if t > 0:
                    ref = -1j * np.sum(b[:occ] * np.exp((dm[:occ] - big_w) * tau))
                elif t < 0:
                    ref = 1j * np.sum(b[occ:] * np.exp((dm[occ:] + big_w) * tau))
                if not 0.2 <= abs(tau) <= 2.5:
                    continue
                et = max(et, abs(s["diag"][0][i, t + n] - ref))
            for m in range(-n, n + 1):
                x = freqs[abs(m)] * (1 if m >= 0 else -1)
                if abs(x) > 5.0:
                    continue
                ref = (-np.sum(b[:occ] / (1j * x - dm[:occ] + big_w))
                       - np.sum(b[occ:] / (1j * x - dm[occ:] - big_w)))
                ew = max(ew, abs(s["fit"][0][i, m + n] - ref))
        errs_t.append(et)
        errs_w.append(ew)
        print(f"n {n}: largest error on time {et:.3e}, on the fit grid {ew:.3e}")
    check(len(errs_t) == 3 and errs_t[0] > errs_t[1] > errs_t[2] and errs_t[2] < 1e-2,
          "single pole: Sigma(i tau) meets its closed form, the error falling with n")
    check(len(errs_w) == 3 and errs_w[0] > errs_w[1] > errs_w[2] and errs_w[2] < 1e-4,
          "single pole: Sigma(iw) meets sum_n B_n / (iw - d_n -+ W), the error falling with n")


def main():
    os.makedirs(WORK, exist_ok=True)
    {"storage": storage_case, "split": split_case, "ranks": ranks_case, "real": real_case,
     "pole": pole_case, "sets": sets_case, "semicore": semicore_case, "whole": whole_case}[CASE]()
    if failures:
        print(f"{len(failures)} failure(s)")
        sys.exit(1)
    print("all checks passed")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Whole runs of quasiel's stage 6 off the Lanczos route (l_self_lanczos false: W carried to
imaginary time by stage 5, Sigma_c on imaginary time by contraction) on the model of gwmodel.

usage: check_quasiel_contraction.py CASE MPIEXEC QUASIEL GWMODEL WORKDIR

Stages 1-4 run once per grid; stages 5-6 then run on copies by both routes. numpy writes the
products of every state with the states (".vcprim.") from ".wp" and U of ".wannier", in the
readers' layout, and the V-form overlaps ".wp_v": in the model the overlaps of ".wp" are the ones
that pair with P~ = V^-1 W V^-1 (as the Lanczos bases of the states do), so ".wp_v" holds them.
- routes: for n = 20, 40, 80: Sigma_c of "storage" by the direct kernel on G and C W C
          (l_self_from_pola) and by the product files (lvcprim_file) agree to 1e-10 on time and
          on the fit grid; Sigma_c(iw) of the fit grid equals the Lanczos route within the grid
          error, falling with n (below 2e-2 of the largest value at n 80), and so does
          Sigma_c(i tau) for |tau| >= 1 against the Lanczos route and gwmodel check --stage 6
          (below 5e-2): the references carry G through the frequencies up to omega, this route
          takes G(tau) exactly, and their sine sums converge only where omega |tau| >> 1;
- ranks:  1 and 4 processes give the same "storage" (1e-10) on both forms of the route.
"""
import os
import shutil
import struct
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


def diff(a, b):
    a, b = np.asarray(a), np.asarray(b)
    if a.shape != b.shape or a.size == 0:
        return float("inf"), 1.0
    return float(np.max(np.abs(a - b))), float(np.max(np.abs(b)))


def close(a, b, tol, what):
    err, scale = diff(a, b)
    check(err <= tol * scale, f"{what} (max diff {err:.2e}, scale {scale:.2e})")


NML = ("&inputquasiel\n ggwin%n={n}, ggwin%omega=20.0, ggwin%tau=5.0, ggwin%n_fit=10,\n"
       " ggwin%n_grid_fit=5, ggwin%omega_fit=10.0, ggwin%grid_fit=1, ggwin%i_min=1,\n"
       " ggwin%i_max=6, ggwin%max_i=6, ggwin%outdir='{d}/', ggwin%prefix='m', ggwin%num_rows=4,\n"
       " ggwin%l_head_epsilon=.false., ggwin%l_wing_epsilon=.false.,\n"
       " ggwin%lvcprim_file=.false., ggwin%lpola_file=.false., {extra}\n/\n")
ROUTE_A = "ggwin%l_self_lanczos=.false., ggwin%lconduction=.false., "
FORMS = {"kernel": ROUTE_A + "ggwin%l_self_from_pola=.true., ",
         "files": ROUTE_A + "ggwin%lvcprim_file=.true., "}


def quasiel(d, procs, extra, n, name):
    nml = NML.format(n=n, d=d, extra=extra)
    p = subprocess.run([MPIEXEC, "-n", str(procs), QUASIEL], input=nml, capture_output=True,
                       text=True, timeout=120)
    with open(f"{d}.{name}.out", "w") as f:
        f.write(nml + p.stdout + p.stderr)
    if p.returncode != 0:
        print(p.stdout[-3000:], p.stderr[-3000:])
        check(False, f"{d} {name}: quasiel ended with status {p.returncode}")
    return p.returncode == 0


def record(*arrays):
    body = b"".join(a.tobytes() for a in arrays)
    return struct.pack("<i", len(body)) + body + struct.pack("<i", len(body))


def model_products(base):
    """<P|ij> = sum over the pairs (a, b) of ".wp" of o (U(i,a) U(j,b) + U(i,b) U(j,a), once
    for a = b), U of spin 1 of ".wannier"; shape (numpw, nums, nums)."""
    w = records(base + ".wannier")
    nums = int(ints(w[1])[0])
    u = np.array([cplxs(w[6 + j]) for j in range(nums)]).T.real  # u[i, a]
    r = records(base + ".wp")
    numpw = int(ints(r[0])[0])
    prods = np.zeros((numpw, nums, nums))
    k = 1
    for p in range(numpw):
        a, b, o = ints(r[k + 1]) - 1, ints(r[k + 2]) - 1, reals(r[k + 3])
        k += 4
        for x, y, ov in zip(a, b, o):
            t = np.outer(u[:, x], u[:, y])
            prods[p] += ov * (t + t.T if x != y else t)
    return prods, int(ints(w[2])[0])


def fresh(name, n):
    """The model, ".wp_v", ".vcprim." of every state, and stages 1-4 on the grid of n."""
    d = os.path.join(WORK, name)
    if os.path.isdir(d):
        shutil.rmtree(d)
    subprocess.run([MPIEXEC, "-n", "1", GWMODEL, "write", d + "/", "m", "1"], check=True,
                   capture_output=True, timeout=60)
    base = os.path.join(d, "m")
    shutil.copyfile(base + ".wp", base + ".wp_v")
    prods, occ = model_products(base)
    numpw, nums = prods.shape[0], prods.shape[1]
    for i in range(nums):
        with open(base + f".vcprim.{i + 1:04d}", "wb") as f:
            for x in (i + 1, occ, nums, numpw):
                f.write(record(np.array([x], "<i4")))
            for k in range(nums):
                f.write(record(prods[:, i, k].astype("<f8")))
    return d if quasiel(d, 2, "ggwin%ending_point=4", n, "w") else None


def copy_of(src, name):
    d = os.path.join(WORK, name)
    if os.path.isdir(d):
        shutil.rmtree(d)
    shutil.copytree(src, d)
    return d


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
    return dict(ontime=ontime, n=n, held=(hd, hw, hdf, hwf), diag=np.array(diag),
                fit=np.array(fit))


def reference(d, n):
    out = f"{d}.ref6.txt"
    subprocess.run([MPIEXEC, "-n", "1", GWMODEL, "check", "--stage", "6", "--out", out],
                   input=NML.format(n=n, d=d, extra=""), capture_output=True, text=True,
                   check=True, timeout=60)
    s = np.zeros((6, 2 * n + 1), complex)
    for w in (line.split() for line in open(out)):
        if w and w[0] == "sigma_c" and int(w[2]) == 1:
            s[int(w[1]) - 1, int(w[3]) + n] = complex(float(w[5]), float(w[6]))
    return s


def times(ref, n):
    """The times -n..n of the run's grid, from the "time" lines of gwmodel check."""
    t = {int(w[1]): float(w[2]) for w in (x.split() for x in open(ref)) if w and w[0] == "time"}
    return np.array([t[k] for k in range(-n, n + 1)])


def stage56(src, name, extra, n, procs=2):
    d = copy_of(src, name)
    ok = quasiel(d, procs, extra + "ggwin%starting_point=5, ggwin%ending_point=6", n, "stage56")
    return storage(d) if ok else None


def routes_case():
    errs, errs_fit = [], []
    for n in (20, 40, 80):
        src = fresh(f"routes_{n}", n)
        if src is None:
            return
        got = {k: stage56(src, f"routes_{n}_{k}", extra, n) for k, extra in FORMS.items()}
        lanczos = stage56(src, f"routes_{n}_lanczos", "", n)
        if any(v is None for v in got.values()) or lanczos is None:
            return
        a, b = got["kernel"], got["files"]
        check(a["ontime"] == 1 and a["held"] == (1, 0, 1, 0),
              f"n {n}: storage holds Sigma on time and on the fit grid")
        close(a["diag"], b["diag"], 1e-10, f"n {n}: the kernel on G = the product files, on time")
        close(a["fit"], b["fit"], 1e-10, f"n {n}: the kernel on G = the product files, fit grid")
        ref = reference(src, n)
        close(lanczos["diag"][0], ref, 5e-8, f"n {n}: the Lanczos route = gwmodel check --stage 6")
        # The references carry G through the frequencies up to omega: their sine sums converge
        # only where omega |tau| >> 1, so on time they are compared at |tau| >= 1.
        t = times(f"{src}.ref6.txt", n)
        far = np.abs(t) >= 1.0
        e_ref, scale = diff(a["diag"][0][:, far], ref[:, far])
        e_l, _ = diff(a["diag"][0][:, far], lanczos["diag"][0][:, far])
        e_fit, fscale = diff(a["fit"], lanczos["fit"])
        print(f"n {n}: |tau| >= 1: route a - gwmodel {e_ref:.3e}, - Lanczos route {e_l:.3e} (scale "
              f"{scale:.3e}); fit grid {e_fit:.3e} (scale {fscale:.3e})")
        check(abs(e_ref - e_l) <= 1e-6 * scale,
              f"n {n}: route a stands as far from gwmodel as from the Lanczos route")
        errs.append(e_ref / scale)
        errs_fit.append(e_fit / fscale)
    # measured: 6.3e-1, 7.3e-2, 2.4e-2 on time (|tau| >= 1), 4.0e-1, 1.0e-1, 7.9e-3 on the fit
    # grid, relative to the largest value
    check(errs[0] > errs[1] > errs[2] and errs[2] < 5e-2,
          "route a meets the Lanczos route and gwmodel on time, the error falling with n "
          + " ".join(f"{x:.2e}" for x in errs))
    check(errs_fit[0] > errs_fit[1] > errs_fit[2] and errs_fit[2] < 2e-2,
          "and on the fit grid " + " ".join(f"{x:.2e}" for x in errs_fit))


def ranks_case():
    src = fresh("ranks", 8)
    if src is None:
        return
    for k, extra in FORMS.items():
        got = {p: stage56(src, f"ranks_{k}_{p}", extra, 8, procs=p) for p in (1, 4)}
        if got[1] is None or got[4] is None:
            continue
        close(got[4]["diag"], got[1]["diag"], 1e-10, f"{k}: 4 processes = 1 on time")
        close(got[4]["fit"], got[1]["fit"], 1e-10, f"{k}: 4 processes = 1 on the fit grid")


def main():
    os.makedirs(WORK, exist_ok=True)
    {"routes": routes_case, "ranks": ranks_case}[CASE]()
    if failures:
        print(f"{len(failures)} failure(s)")
        sys.exit(1)
    print("all checks passed")


if __name__ == "__main__":
    main()

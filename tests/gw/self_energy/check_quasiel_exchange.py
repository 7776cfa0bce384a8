#!/usr/bin/env python3
"""Whole runs of quasiel's stage 1 and its Green's function stage on the model of gwmodel.

usage: check_quasiel_exchange.py MPIEXEC QUASIEL GWMODEL WORKDIR

numpy reads the model's prepared files itself. Each run of the table is judged against:
- the exchange self-energy -sum_v sum_PQ <iv|P> V(P,Q) <Q|vi> formed here from ".wp", ".wannier"
  (U of each spin channel) and ".vpot_no", and the lines of gwmodel check --stage 1 (1e-10); the
  single-state and the full contractions agree to 1e-12 on 1 and 3 processes, for one and two
  spin channels;
- with the defaults, E_HF = E - Vxc + Sigma_x of ".exchange" (1e-12);
- the Hartree energies on the basis, <ii|V|rho> for the valence states and the primed sum for the
  others, computed here;
- the Green's function files: G_occ(0) idempotent with trace n_occ, the occupied and empty parts
  at time 0 adding up to the identity, G(tau) the sums of exponentials at every time node, on 1
  and 3 processes, both spin channels;
- "quasi_particles": 3 + 8 records per spin channel, in binary and in the debug text form;
- the refusals, each with its message.
"""
import os
import re
import shutil
import struct
import subprocess
import sys

import numpy as np
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from unformatted import records, ints, reals, cplxs  # noqa: E402

MPIEXEC, QUASIEL, GWMODEL, WORK = sys.argv[1:5]
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def close(a, b, tol, what):
    a, b = np.asarray(a, complex), np.asarray(b, complex)
    err = float(np.max(np.abs(a - b))) if a.size else 0.0
    check(a.shape == b.shape and a.size > 0 and err <= tol, f"{what} (max diff {err:.2e})")


class model:
    def __init__(self, base):
        r = records(base + ".wannier")
        self.nspin, self.nums = int(ints(r[0])[0]), int(ints(r[1])[0])
        k = 2
        self.occ, self.ene, self.vxc, self.eh, self.u = [], [], [], [], []
        for _ in range(self.nspin):
            self.occ.append(int(ints(r[k])[0]))
            self.ene.append(reals(r[k + 1]).copy())
            self.vxc.append(reals(r[k + 2]).copy())
            self.eh.append(reals(r[k + 3]).copy())
            self.u.append(np.array([cplxs(r[k + 4 + j]) for j in range(self.nums)]).T.real)
            k += 4 + self.nums
        r = records(base + ".wp")
        self.numpw = int(ints(r[0])[0])
        ov = np.zeros((self.numpw, self.nums, self.nums))
        k = 1
        for p in range(self.numpw):
            n = int(ints(r[k])[0])
            a, b, o = ints(r[k + 1]), ints(r[k + 2]), reals(r[k + 3])
            for x in range(n):
                ov[p, a[x] - 1, b[x] - 1] += o[x]
                if a[x] != b[x]:
                    ov[p, b[x] - 1, a[x] - 1] += o[x]
            k += 4
        self.rho = [np.einsum("ia,jb,pab->pij", u, u, ov) for u in self.u]  # <P|ij> per spin
        r = records(base + ".vpot_no")
        self.v = np.array([reals(r[1 + j]) for j in range(self.numpw)]).T
        r = records(base + ".orthonorm")
        self.o = np.array([reals(r[1 + j]) for j in range(self.numpw)]).T
        r = records(base + ".exchange")
        self.exchange = [reals(r[1 + s]).copy() for s in range(self.nspin)]
        r = records(base + ".wannier_prim")
        nprim, self.occ_prim = int(ints(r[0])[0]), int(ints(r[1])[0])
        self.u_prim = np.array([cplxs(r[3 + j]) for j in range(nprim)]).T
        r = records(base + ".uterms_prim")
        npr = int(ints(r[0])[0])
        self.v_prim = np.array([reals(r[2 + i]) for i in range(npr)])
        self.ij_prim = [tuple(ints(x)) for x in records(base + ".ij_prim")]

    def mu(self):
        e, o = self.ene, self.occ
        if self.nspin == 1:
            return e[0][o[0] - 1] if o[0] >= self.nums else (e[0][o[0] - 1] + e[0][o[0]]) / 2
        homo = max(e[0][o[0] - 1], e[1][o[1] - 1])
        if max(o) >= self.nums:
            return homo
        return (homo + min(e[0][o[0]], e[1][o[1]])) / 2

    def sigma_x(self, s):
        occ, rho = self.occ[s], self.rho[s]
        return np.array([-np.einsum("pv,pq,qv->", rho[:, i, :occ], self.v, rho[:, i, :occ])
                         for i in range(self.nums)])

    def green(self, s, tau, empty):
        u, e = self.u[s], self.ene[s]
        ks = range(self.occ[s], self.nums) if empty else range(self.occ[s])
        g = np.zeros((self.nums, self.nums))
        for k in ks:
            g += np.outer(u[k], u[k]) * np.exp((e[k] - self.mu()) * tau)
        return g


def run(name, procs, extra, expect_ok=True):
    nml = (f"&inputquasiel\n ggwin%n=4, ggwin%omega=20.0, ggwin%tau=5.0, ggwin%n_fit=10,\n"
           f" ggwin%n_grid_fit=5, ggwin%omega_fit=10.0, ggwin%i_min=1, ggwin%i_max=6,\n"
           f" ggwin%outdir='{name}/', ggwin%prefix='m', {extra}\n/\n")
    with open(name + ".in", "w") as f:
        f.write(nml)
    p = subprocess.run([MPIEXEC, "-n", str(procs), QUASIEL], input=nml, capture_output=True,
                       text=True, timeout=60)
    with open(name + ".out", "w") as f:
        f.write(p.stdout + p.stderr)
    if expect_ok and p.returncode != 0:
        print(p.stdout[-3000:], p.stderr[-3000:])
        check(False, f"{name}: quasiel ended with status {p.returncode}")
        return None
    return p


def fresh(name, nspin):
    if os.path.isdir(name):
        shutil.rmtree(name)
    subprocess.run([MPIEXEC, "-n", "1", GWMODEL, "write", name, "m", str(nspin)], check=True,
                   capture_output=True, timeout=60)


def quasi_particles(path, max_i, nspin):
    r = records(path)
    check(len(r) == 3 + 8 * nspin, f"{path}: {len(r)} records, 3 + 8 x {nspin} expected")
    check([int(ints(x)[0]) for x in r[:3]] == [max_i, nspin, 0], f"{path}: max_i, nspin, whole_s")
    keys = ["dft", "xc", "h", "x", "hartree", "gw", "gw_pert", "hf"]
    out = {}
    for s in range(nspin):
        for j, key in enumerate(keys):
            rec = r[3 + 8 * s + j]
            out[key, s] = cplxs(rec) if key in ("x", "hartree", "gw", "gw_pert") else reals(rec)
            check(len(out[key, s]) == max_i, f"{path}: spin {s + 1} {key} holds {max_i} values")
    return out


def exchange_lines(text, nspin):
    """(state, spin) -> value of the "Exchange  energies" lines (the spin printed with two)."""
    if nspin == 1:
        return {(int(m.group(1)), 1): float(m.group(2))
                for m in re.finditer(r"^ Exchange  energies +(\d+) +(\S+) *$", text, re.M)}
    return {(int(m.group(1)), int(m.group(2))): float(m.group(3))
            for m in re.finditer(r"^ Exchange  energies +(\d+) +(\d+) +(\S+) *$", text, re.M)}


def gwmodel_sigma_x(name):
    p = subprocess.run([MPIEXEC, "-n", "1", GWMODEL, "check", "--stage", "1"],
                       input=open(name + ".in").read(), capture_output=True, text=True, timeout=60)
    lines = p.stdout.split("begin gwmodel references stage 1\n")[-1].splitlines()
    sx, green = {}, {}
    for w in (x.split() for x in lines):
        if w and w[0] == "sigma_x":
            sx[int(w[1]), int(w[2])] = float(w[3])
        if w and w[0] == "green":
            green[w[1], int(w[3]), int(w[4]), int(w[5])] = float(w[6])
    return sx, green


def exchange_cases():
    """Sigma_x by the two contraction forms, one and two spin channels, 1 and 3 processes."""
    results = {}
    for nspin in (1, 2):
        for single in (True, False):
            for procs in (1, 3):
                name = os.path.join(WORK, f"x{nspin}{'s' if single else 'f'}{procs}")
                fresh(name, nspin)
                d = model(name + "/m")
                extra = ("ggwin%max_i=6, ggwin%ending_point=0, ggwin%use_contractions=.true., "
                         f"ggwin%l_lda_exchange=.false., ggwin%l_contraction_single_state="
                         f"{'.true.' if single else '.false.'}")
                p = run(name, procs, extra)
                if p is None:
                    continue
                label = f"nspin {nspin}, {'single-state' if single else 'full'}, {procs} proc"
                qp = quasi_particles(name + "/m-quasi_particles", 6, nspin)
                ref, _ = gwmodel_sigma_x(name)
                for s in range(nspin):
                    x = qp["x", s]
                    direct = d.sigma_x(s)
                    close(x, direct, 1e-10, f"{label} spin {s + 1}: Sigma_x = -sum_v <iv|V|vi>")
                    close(x, [ref[i, s + 1] for i in range(1, 7)], 1e-10,
                          f"{label} spin {s + 1}: Sigma_x equals gwmodel check --stage 1")
                    close(x, d.exchange[s], 1e-10,
                          f"{label} spin {s + 1}: Sigma_x equals the model's \".exchange\"")
                    close(qp["hf", s], d.ene[s] - d.vxc[s] + x.real, 1e-12,
                          f"{label} spin {s + 1}: E_HF = E - Vxc + Sigma_x")
                    close(qp["hartree", s], d.eh[s], 0, f"{label} spin {s + 1}: H = EH (lda)")
                    results[nspin, single, procs, s] = x
                if procs == 1:
                    printed = exchange_lines(p.stdout, nspin)
                    for s in range(nspin):
                        close([printed.get((i, s + 1), np.nan) for i in range(1, 7)], qp["x", s],
                              1e-15, f"{label} spin {s + 1}: the \"Exchange  energies\" lines")
                files = sorted(os.listdir(name))
                want = ("m-contraction_index" if single else "m-contraction")
                check(want in files, f"{label}: {want} written")
                if nspin == 2:
                    check(any("_s2" in f for f in files), f"{label}: the spin 2 contractions")
    for nspin in (1, 2):
        for s in range(nspin):
            base = results.get((nspin, True, 1, s))
            for single in (True, False):
                for procs in (1, 3):
                    other = results.get((nspin, single, procs, s))
                    if base is not None and other is not None:
                        close(other, base, 1e-12,
                              f"nspin {nspin} spin {s + 1}: {'single' if single else 'full'} on "
                              f"{procs} equals single on 1")
    check(np.max(np.abs(results[2, True, 1, 1] - results[2, True, 1, 0])) > 1e-3,
          "nspin 2: the spin channels differ (spin 2 is computed, not copied)")


def default_case():
    name = os.path.join(WORK, "defaults")
    fresh(name, 1)
    d = model(name + "/m")
    if run(name, 2, "ggwin%max_i=4, ggwin%ending_point=0") is None:
        return
    qp = quasi_particles(name + "/m-quasi_particles", 4, 1)
    close(qp["x", 0], d.exchange[0][:4], 0, "defaults: Sigma_x of \".exchange\"")
    close(qp["hf", 0], d.ene[0][:4] - d.vxc[0][:4] + d.exchange[0][:4], 1e-12,
          "defaults: E_HF = E - Vxc + Sigma_x(\".exchange\")")
    close(qp["dft", 0], d.ene[0][:4], 0, "defaults: the DFT energies")
    close(qp["gw", 0], np.zeros(4), 0, "defaults: the GW energies are left at zero")
    check(not any(f.startswith("m-contraction") for f in os.listdir(name)),
          "defaults: no contraction files")
    # The debug text form: three lines, then eight lines per state.
    name = os.path.join(WORK, "debug")
    fresh(name, 1)
    if run(name, 1, "ggwin%max_i=4, ggwin%ending_point=0, ggwin%debug=.true.") is None:
        return
    lines = open(name + "/m-quasi_particles").read().splitlines()
    check(len(lines) == 3 + 8 * 4, f"debug: \"quasi_particles\" has {len(lines)} lines, 3 + 8 x 4")
    check(lines[0].split() == ["4"] and lines[1].split() == ["1"] and lines[2].split() == ["F"],
          "debug: max_i, nspin, whole_s lines")
    check(abs(float(lines[3]) - d.ene[0][0]) <= 1e-15 * abs(d.ene[0][0]),
          "debug: the first value is E of state 1")


def hartree_case():
    """l_lda_hartree false: the Hartree energies on the basis."""
    name = os.path.join(WORK, "hartree")
    fresh(name, 1)
    d = model(name + "/m")
    extra = ("ggwin%max_i=6, ggwin%ending_point=0, ggwin%use_contractions=.true., "
             "ggwin%l_lda_exchange=.false., ggwin%l_lda_hartree=.false., "
             "ggwin%lnonorthogonal=.true.")
    if run(name, 3, extra) is None:
        return
    qp = quasi_particles(name + "/m-quasi_particles", 6, 1)
    o, rho, u, occ = d.o, d.rho[0], d.u[0], d.occ[0]
    v = o.T @ (o @ d.v @ o.T) @ o
    qu = 2 * sum(rho[:, k, k] for k in range(occ))
    ju = o.T @ o @ qu
    h = np.zeros(d.nums)
    for i in range(d.nums):
        if i < occ:
            h[i] = rho[:, i, i] @ v @ qu
        else:
            for p, (a, b) in enumerate(d.ij_prim):
                h[i] += (d.u_prim[i - d.occ_prim, a - 1] * u[i, b - 1]).real * (d.v_prim[p] @ ju)
    close(qp["hartree", 0], h, 1e-10, "hartree: H(i) on the basis")
    xs = np.array([-np.einsum("pv,pq,qv->", rho[:, i, :occ], v, rho[:, i, :occ])
                   for i in range(d.nums)])
    close(qp["x", 0], xs, 1e-10, "hartree: Sigma_x with O^T O V O^T O")
    close(qp["hf", 0], d.ene[0] - d.vxc[0] + xs - d.eh[0] + h, 1e-10,
          "hartree: E_HF = E - Vxc + Sigma_x - EH + H")


def green_cases():
    for nspin, procs, debug in ((1, 1, False), (1, 3, False), (2, 3, False), (1, 2, True)):
        name = os.path.join(WORK, f"g{nspin}{procs}{'d' if debug else ''}")
        fresh(name, nspin)
        d = model(name + "/m")
        extra = ("ggwin%max_i=6, ggwin%ending_point=1, ggwin%lpola_file=.false., "
                 f"ggwin%lvcprim_file=.false., ggwin%debug={'.true.' if debug else '.false.'}")
        p = run(name, procs, extra)
        if p is None:
            continue
        label = f"G nspin {nspin} on {procs}{' (debug)' if debug else ''}"
        times = {int(m.group(1)): float(m.group(2))
                 for m in re.finditer(r"^ Green: +(-?\d+) +(\S+)", p.stdout, re.M)}
        _, ref = gwmodel_sigma_x(name)
        n = 4
        files = [f for f in os.listdir(name) if f.startswith("m-green.")]
        check(len(files) == 2 * n + 2, f"{label}: {len(files)} files, 2n + 2 expected")
        eye = np.eye(d.nums)
        parts = {}
        for t in list(range(-n, n + 1)) + ["-0"]:
            fname = f"m-green.-{0:05d}" if t == "-0" else (
                f"m-green.-{-t:05d}" if t < 0 else f"m-green.{t:05d}")
            path = os.path.join(name, fname)
            if not os.path.exists(path):
                check(False, f"{label}: {fname} missing")
                continue
            if debug:
                vals = open(path).read().split()
                label_t, tau = int(vals[0]), float(vals[2])
                ns, nums = int(vals[3]), int(vals[4])
                fac = complex(*map(float, vals[7].strip("()").split(",")))
                mats = np.array(list(map(float, vals[8:]))).reshape(ns, nums, nums)
                mats = np.transpose(mats, (0, 2, 1))
            else:
                r = records(path)
                label_t, tau = int(ints(r[0])[0]), float(reals(r[2])[0])
                ns, nums = int(ints(r[3])[0]), int(ints(r[4])[0])
                check(int(ints(r[6])[0]) == 1, f"{label} {fname}: the real form")
                fac = complex(*reals(r[7]))
                mats = np.array([[reals(r[8 + s * nums + j]) for j in range(nums)]
                                 for s in range(ns)])
                mats = np.transpose(mats, (0, 2, 1))  # column j of spin s
                check(len(r) == 8 + ns * nums, f"{label} {fname}: 8 + nspin x nums records")
            empty = t == "-0" or t < 0
            check(ns == nspin and nums == d.nums and fac == (-1j if empty else 1j)
                  and label_t == (0 if t == "-0" else t), f"{label} {fname}: header")
            for s in range(nspin):
                g = mats[s]
                close(g, d.green(s, tau, empty), 1e-12,
                      f"{label} {fname} spin {s + 1}: the sum of exponentials e^((e - mu) tau)")
                key = "-0" if t == "-0" else str(t)
                close(g, np.array([[ref[key, s + 1, a, b] for b in range(1, nums + 1)]
                                   for a in range(1, nums + 1)]), 1e-12,
                      f"{label} {fname} spin {s + 1}: the lines of gwmodel check --stage 1")
                parts[t, s] = g
            if t != "-0" and t in times:
                check(abs(times[t] - tau) <= 1e-14 * max(1.0, abs(tau)),
                      f"{label} {fname}: the time printed and stored agree")
        for s in range(nspin):
            if (0, s) in parts and ("-0", s) in parts:
                g0 = parts[0, s]
                close(g0 @ g0, g0, 1e-12, f"{label} spin {s + 1}: G_occ(0) is idempotent")
                close(np.trace(g0), d.occ[s], 1e-12, f"{label} spin {s + 1}: trace n_occ")
                close(g0 + parts["-0", s], eye, 1e-12,
                      f"{label} spin {s + 1}: green.00000 + green.-00000 = I")
        if nspin == 2:
            check(np.max(np.abs(parts[1, 1] - parts[1, 0])) > 1e-3,
                  f"{label}: the second spin block is its own")


def hf_energies_case():
    """l_hf_energies: Sigma_x and E_HF of every state ("ENE HF" in eV, max_i 4 of 6), and G of
    the Green's function stage built on those energies."""
    name = os.path.join(WORK, "hf")
    fresh(name, 1)
    d = model(name + "/m")
    extra = ("ggwin%max_i=4, ggwin%ending_point=1, ggwin%use_contractions=.true., "
             "ggwin%l_hf_energies=.true., ggwin%lpola_file=.false., ggwin%lvcprim_file=.false.")
    p = run(name, 3, extra)
    if p is None:
        return
    rytoev = 13.605691930242388
    hf = d.ene[0] - d.vxc[0] + d.sigma_x(0)
    printed = {int(m.group(1)): float(m.group(2))
               for m in re.finditer(r"^ ENE HF +(\d+) +(\S+) *$", p.stdout, re.M)}
    close([printed.get(i, np.nan) for i in range(1, 7)], hf * rytoev, 1e-9,
          "l_hf_energies: \"ENE HF\" of all 6 states = (E - Vxc + Sigma_x) eV")
    qp = quasi_particles(name + "/m-quasi_particles", 4, 1)
    close(qp["hf", 0], hf[:4], 1e-10, "l_hf_energies: the file holds states 1..max_i")
    occ = d.occ[0]
    mu = (hf[occ - 1] + hf[occ]) / 2
    r = records(os.path.join(name, "m-green.00002"))
    tau = float(reals(r[2])[0])
    g = np.array([reals(r[8 + j]) for j in range(d.nums)]).T
    u = d.u[0]
    ref = sum(np.outer(u[k], u[k]) * np.exp((hf[k] - mu) * tau) for k in range(occ))
    close(g, ref, 1e-12, "l_hf_energies: G(tau_2) from the Hartree-Fock energies and their mid-gap")


def refusals():
    name = os.path.join(WORK, "refusals")
    fresh(name, 1)
    base = "ggwin%ending_point=0, "
    cases = [
        ("nocontr", base + "ggwin%max_i=6, ggwin%l_lda_exchange=.false.",
         "ONLY CONTRACTIONS IMPLEMENTED"),
        ("hartree", base + "ggwin%max_i=6, ggwin%use_contractions=.true., ggwin%l_lda_exchange="
         ".false., ggwin%l_lda_hartree=.false., ggwin%l_contraction_single_state=.false.",
         "need use_contractions, l_contraction_single_state, lnonorthogonal"),
        ("maxi", base + "ggwin%max_i=7", "max_i 7 outside the 6 states"),
        ("whole", base + "ggwin%max_i=6, ggwin%use_contractions=.true., ggwin%l_lda_exchange="
         ".false., ggwin%whole_s=.true.", "whole_s not implemented yet"),
    ]
    for tag, extra, message in cases:
        p = run(name, 3, extra, expect_ok=False)
        text = p.stdout + p.stderr
        check(p.returncode != 0 and message in text, f"refused: {tag} ({message})")
        if tag == "whole":
            # The line alone on standard output, then a plain stop: no error frame.
            check(" Routine go_exchange: whole_s not implemented yet" in p.stdout
                  and "Error in routine" not in text, "whole_s: the line and a plain stop")
    os.remove(os.path.join(name, "m.wp"))
    p = run(name, 2, base + "ggwin%max_i=6, ggwin%use_contractions=.true.", expect_ok=False)
    check(p.returncode != 0 and "m.wp" in p.stdout + p.stderr, "refused: a missing \".wp\"")


def main():
    if os.path.isdir(WORK):
        shutil.rmtree(WORK)
    os.makedirs(WORK)
    exchange_cases()
    default_case()
    hartree_case()
    green_cases()
    hf_energies_case()
    refusals()
    if failures:
        print(f"{len(failures)} failure(s)")
        return 1
    print("stage 1 agrees")
    return 0


if __name__ == "__main__":
    sys.exit(main())

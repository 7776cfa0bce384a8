#!/usr/bin/env python3
"""The references of gwmodel check, judged independently.

usage: check_gwmodel.py MPIEXEC GWMODEL WORKDIR

For the model of gwmodel write (one and two spin channels) numpy reads the prepared files itself and
evaluates each stage twice: the direct sum over the states, in another form where one exists
(W = (1 - V P)^-1 V P V, P~ = (1 - P V)^-1 P), and the Lanczos form from the model's own chains and
per-state Lanczos bases; all must equal the lines of gwmodel check. A two-state data set written
here has closed forms for every stage, and with vanishing products P, W, P~ and Sigma_c vanish.
Bad requests are refused with a clear message.
"""
import os
import shutil
import struct
import subprocess
import sys

import numpy as np
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from unformatted import records, ints, reals  # noqa: E402

MPIEXEC, GWMODEL, WORK = sys.argv[1:4]
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def close(a, b, tol, what):
    a, b = np.asarray(a, float), np.asarray(b, float)
    err = float(np.max(np.abs(a - b))) if a.size else 0.0
    scale = max(1.0, float(np.max(np.abs(b)))) if b.size else 1.0
    check(a.shape == b.shape and err <= tol * scale, f"{what} (max diff {err:.2e})")


def write_records(path, recs):
    with open(path, "wb") as f:
        for r in recs:
            f.write(struct.pack("<i", len(r)) + r + struct.pack("<i", len(r)))


def i4(*v):
    return np.array(v, "<i4").tobytes()


def f8(v):
    return np.asarray(v, "<f8").tobytes()


class prepared:
    def __init__(self, base):
        self.base = base
        r = records(base + ".wannier")
        self.nspin, self.nums = int(ints(r[0])[0]), int(ints(r[1])[0])
        k = 2
        self.occ, self.ene, self.vxc, self.u = [], [], [], []
        for _ in range(self.nspin):
            self.occ.append(int(ints(r[k])[0]))
            self.ene.append(reals(r[k + 1]).copy())
            self.vxc.append(reals(r[k + 2]).copy())
            cols = [np.frombuffer(r[k + 4 + j], "<c16") for j in range(self.nums)]
            self.u.append(np.array(cols).T.real.copy())  # U(i, a)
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
        u = self.u[0]
        self.rho = np.einsum("ia,jb,pab->pij", u, u, ov)  # <P|ij>
        # the products of the states of each spin channel, with U of that channel
        self.rho_s = [np.einsum("ia,jb,pab->pij", us, us, ov) for us in self.u]
        self.v = self.matrix(".vpot")
        self.v_no = self.matrix(".vpot_no")

    def matrix(self, suffix):
        r = records(self.base + suffix)
        n = int(ints(r[0])[0])
        return np.array([reals(r[1 + j]) for j in range(n)]).T

    def chains(self, suffix):
        r = records(self.base + suffix)
        numt, steps = int(ints(r[0])[0]), int(ints(r[2])[0])
        o = np.zeros((numt, steps, numt))  # o[:, it, chain]
        k = 3
        for it in range(steps):
            for c in range(numt):
                o[:, it, c] = reals(r[k])
                k += 1
        diag = np.array([reals(r[k + c]) for c in range(numt)])
        off = np.array([reals(r[k + numt + c]) for c in range(numt)])
        return o, diag, off

    def basis(self, vt_suffix, tt_suffix):
        r = records(self.base + vt_suffix)
        numpw, numl = int(ints(r[2])[0]), int(ints(r[3])[0])
        v = np.array([reals(r[4 + j]) for j in range(numl)]).T
        r = records(self.base + tt_suffix)
        t = np.array([reals(r[3 + j]) for j in range(numl)]).T
        return v, t


# The resolvent of the chains: column t is O_t x with (T_t + z) x = e_1.
def resolvent(chains, z):
    o, diag, off = chains
    numt, steps = o.shape[0], o.shape[1]
    e = np.zeros((numt, numt), complex)
    for t in range(numt):
        tri = np.diag(diag[t] + z) + np.diag(off[t][:steps - 1], 1) + np.diag(off[t][:steps - 1], -1)
        rhs = np.zeros(steps, complex)
        rhs[0] = 1
        e[:, t] = o[:, :, t] @ np.linalg.solve(tri, rhs)
    return (e + e.T) / 2


def run(args, stdin=None, expect_ok=True, procs=1):
    p = subprocess.run([MPIEXEC, "-n", str(procs), GWMODEL] + args, input=stdin, capture_output=True,
                       text=True, timeout=60)
    if expect_ok and p.returncode != 0:
        print(p.stdout, p.stderr)
        raise SystemExit(f"gwmodel {' '.join(args)} failed")
    return p


def namelist(outdir, prefix, extra=""):
    return (f"&inputquasiel\n ggwin%n=6, ggwin%omega=12.0, ggwin%tau=6.0, ggwin%n_fit=6,\n"
            f" ggwin%n_grid_fit=5, ggwin%omega_fit=6.0, ggwin%max_i=NUMS, ggwin%i_min=1,\n"
            f" ggwin%i_max=NUMS, ggwin%outdir='{outdir}', ggwin%prefix='{prefix}'{extra}\n/\n")


def references(stage, outdir, prefix, nums, extra=""):
    out = os.path.join(WORK, f"ref-{prefix}-{stage}.txt")
    run(["check", "--stage", str(stage), "--out", out],
        namelist(outdir, prefix, extra).replace("NUMS", str(nums)))
    lines = {}
    with open(out) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            w = line.split()
            lines.setdefault(w[0], []).append(w[1:])
    return lines


def matrices(lines, key, n):
    m = {}
    for w in lines[key]:
        l, i, j = int(w[0]), int(w[2]), int(w[3])
        m.setdefault(l, np.zeros((n, n)))[i - 1, j - 1] = float(w[4])
    return [m[l] for l in sorted(m)]


def polarizability(d, w):
    p = np.zeros((d.numpw, d.numpw))
    f = -4.0 if d.nspin == 1 else -2.0
    for s in range(d.nspin):
        for v in range(d.occ[s]):
            for c in range(d.occ[s], d.nums):
                de = d.ene[s][c] - d.ene[s][v]
                p += f * de / (de * de + w * w) * np.outer(d.rho[:, v, c], d.rho[:, v, c])
    return p


def sigma_c(d, s, i, ptilde, grids, vt=None, tt=None, chains=None):
    """Sigma_c(i, tau_t) of spin s (0-based) on the grids, t = -n..n: the direct sum, or, given the
    state's Lanczos basis and the chains, the Lanczos form V (T^T E T) V^T."""
    freq, time, freq_g = grids
    n = len(freq) - 1
    e = d.ene[s]
    v = d.occ[s]
    sh = -(e[v - 1] + e[v]) / 2 if v < d.nums else -e[v - 1]
    pt = [sum(freq[w][1] * np.cos(freq[w][2] * time[t]) / np.pi * ptilde[w] for w in range(n + 1))
          for t in range(n + 1)]
    g = []
    for wj, weight, we in freq_g:
        if chains is None:
            de = e + sh
            x = 1 / (de - 1j * wj)
            m = np.einsum("pm,m,qm->pq", d.rho[:, i - 1, :], x, d.rho[:, i - 1, :])
        else:
            m = vt @ (tt.T @ resolvent(chains, sh - 1j * wj) @ tt) @ vt.T
        g.append((weight, we, m))
    out = {}
    for t in range(n + 1):
        tau = time[t]
        a = sum(wt * np.cos(we * tau) / np.pi * m.real for wt, we, m in g)
        b = sum(-wt * np.sin(we * tau) / np.pi * m.imag for wt, we, m in g)
        am, bm = np.sum(a * pt[t]), np.sum(b * pt[t])
        out[t], out[-t] = am + bm, am - bm
        if t == 0:
            out[0] = am - bm
    return np.array([out[t] for t in range(-n, n + 1)])


def grids_of(lines):
    freq = [(float(w[1]), float(w[2]), float(w[3])) for w in lines["freq"]]
    time = {int(w[0]): float(w[1]) for w in lines["time"]}
    freq_g = [(float(w[1]), float(w[2]), float(w[3])) for w in lines.get("freq_g", [])]
    return [(x, wt, we) for x, wt, we in freq], time, freq_g


def judge_model(nspin):
    out = os.path.join(WORK, f"model{nspin}") + "/"
    run(["write", out, "m", str(nspin)])
    d = prepared(out + "m")
    sx = references(1, out, "m", d.nums)
    x = {(int(w[0]), int(w[1])): float(w[2]) for w in sx["sigma_x"]}
    hf = {(int(w[0]), int(w[1])): float(w[2]) for w in sx["hf"]}
    exchange = records(out + "m.exchange")
    for s in range(nspin):
        ref = np.array([x[(i, s + 1)] for i in range(1, d.nums + 1)])
        occ = d.occ[s]
        rho = d.rho_s[s]
        direct = np.array([-np.einsum("pv,pq,qv->", rho[:, i, :occ], d.v, rho[:, i, :occ])
                           for i in range(d.nums)])
        close(ref, direct, 1e-12, f"nspin {nspin} spin {s + 1}: Sigma_x = -sum_v <iv|V|iv>")
        close(ref, reals(exchange[1 + s]), 1e-12,
              f"nspin {nspin} spin {s + 1}: Sigma_x equals the model's \".exchange\"")
        close([hf[(i, s + 1)] for i in range(1, d.nums + 1)], d.ene[s] - d.vxc[s] + ref, 1e-12,
              f"nspin {nspin} spin {s + 1}: hf = e - Vxc + Sigma_x")

    pl = references(3, out, "m", d.nums)
    grids = grids_of(pl)
    freqs = [w for w, _, _ in grids[0]]
    p_ref = matrices(pl, "P", d.numpw)
    close(p_ref, [polarizability(d, w) for w in freqs], 1e-12, f"nspin {nspin}: P direct sum")
    # The Lanczos form on the model's own files: Q_v = sum_w U(v, w) V_w T_w^T, R from the chains.
    p_lz = [np.zeros((d.numpw, d.numpw)) for _ in freqs]
    f = -4.0 if nspin == 1 else -2.0
    for s in range(nspin):
        sp = "" if s == 0 else "2"  # the files of spin 2 carry a "2"
        ch = d.chains(".p_iter_lanczos" + sp)
        bases = [d.basis(f".p_mat_lanczos{sp}{w:04d}", f".pt_mat_lanczos{sp}{w:04d}")
                 for w in range(1, d.occ[s] + 1)]
        for v in range(d.occ[s]):
            q = sum(d.u[s][v, w] * bases[w][0] @ bases[w][1].T for w in range(d.occ[s]))
            for k, w in enumerate(freqs):
                o, diag, off = ch
                r = np.zeros((o.shape[0], o.shape[0]))
                for t in range(o.shape[0]):
                    steps = o.shape[1]
                    tri = (np.diag(diag[t] - d.ene[s][v] + 1j * w) + np.diag(off[t][:steps - 1], 1)
                           + np.diag(off[t][:steps - 1], -1))
                    rhs = np.zeros(steps, complex)
                    rhs[0] = 1
                    r[:, t] = o[:, :, t] @ np.linalg.solve(tri, rhs).real
                p_lz[k] += f * q @ r @ q.T
    close(p_ref, p_lz, 1e-10, f"nspin {nspin}: P from the model's chains equals its direct sum")
    check(np.max(np.abs(p_ref[0])) > 1e-3, f"nspin {nspin}: P(0) does not vanish")

    w_ref = matrices(references(4, out, "m", d.nums), "W", d.numpw)
    eye = np.eye(d.numpw)
    close(w_ref, [np.linalg.solve(eye - d.v_no @ p, d.v_no @ p @ d.v_no) for p in p_ref], 1e-10,
          f"nspin {nspin}: W = (1 - V P)^-1 V P V")
    lam, z = np.linalg.eigh(d.v_no)
    vh = z @ np.diag(np.sqrt(lam)) @ z.T
    close(w_ref, [vh @ (np.linalg.inv(eye - vh @ p @ vh) - eye) @ vh for p in p_ref], 1e-10,
          f"nspin {nspin}: W = V^1/2 ((1 - V^1/2 P V^1/2)^-1 - 1) V^1/2")
    wx = matrices(references(4, out, "m", d.nums, ", ggwin%xc_together=.true."), "W", d.numpw)
    close(wx, [w + d.v_no for w in w_ref], 1e-10, f"nspin {nspin}: xc_together adds V")

    pt_lines = references(5, out, "m", d.nums)
    pt_ref = matrices(pt_lines, "Ptilde", d.numpw)
    close(pt_ref, [np.linalg.solve(eye - p @ d.v_no, p) for p in p_ref], 1e-10,
          f"nspin {nspin}: P~ = (1 - P V)^-1 P (Dyson)")

    sc = references(6, out, "m", d.nums)
    grids = grids_of(sc)
    n = len(grids[0]) - 1
    check(sorted(grids[1]) == list(range(-n, n + 1)), f"nspin {nspin}: time lines -n..n")
    vals = {(int(w[0]), int(w[1]), int(w[2])): float(w[5]) for w in sc["sigma_c"]}
    check(all(float(w[4]) == 0.0 for w in sc["sigma_c"]), f"nspin {nspin}: Sigma_c is imaginary")
    for s in range(nspin):
        sp = "" if s == 0 else "2"
        ch = d.chains(f".s_iter_lanczos{sp}_0001")
        for i in range(1, d.nums + 1):
            ref = np.array([vals[(i, s + 1, t)] for t in range(-n, n + 1)])
            close(ref, sigma_c(d, s, i, pt_ref, grids), 1e-10,
                  f"nspin {nspin} spin {s + 1} state {i}: Sigma_c(tau) direct sum")
            vt, tt = d.basis(f".s_mat_lanczos{sp}{i:04d}", f".st_mat_lanczos{sp}{i:04d}")
            close(ref, sigma_c(d, s, i, pt_ref, grids, vt, tt, ch), 1e-9,
                  f"nspin {nspin} spin {s + 1} state {i}: Sigma_c from the model's chains")
    return out, d


def judge_head(out, d):
    """The head variant of stage 4 (w_divergence 3) on the model's ".head" and ".wing", on their
    grid (n 4, omega 20): numpy's V^1/2 from eigh, the three directions, each flag off in turn."""
    grid = ", ggwin%l_truncated_coulomb=.false."
    r = records(out + "_ph0/m.head")
    nf = int(ints(r[0])[0])
    head = np.array([reals(r[3 + k]) for k in range(3)])  # head[k, iw]
    r = records(out + "m.wing")
    npw = int(ints(r[2])[0])
    wing = np.array([[reals(r[3 + k * (nf + 1) + i]) for i in range(nf + 1)] for k in range(3)])
    check(npw == d.numpw, "the wings cover the basis")
    lam, z = np.linalg.eigh(d.v_no)
    vh = z @ np.diag(np.sqrt(lam)) @ z.T
    eye, n = np.eye(d.numpw), d.numpw

    def head_w(p, iw, with_head, with_wing, xc):
        w = np.zeros((n, n))
        for k in range(3):
            pk = p.copy()
            pk[n - 1, :] = pk[:, n - 1] = 0
            if with_wing:
                pk[n - 1, :n - 1] = pk[:n - 1, n - 1] = wing[k, iw, :n - 1]
            e = eye - vh @ pk @ vh
            if with_head:
                e[n - 1, n - 1] = 1 + head[k, iw]
            rk = np.linalg.inv(e) - (0 if xc else eye)
            corner = rk[n - 1, n - 1]
            rk[n - 1, :] = rk[:, n - 1] = 0
            rk[n - 1, n - 1] = corner
            w += vh @ rk @ vh / 3
        return w

    def refs(stage, extra):
        nml = namelist(out, "m", grid + extra).replace("ggwin%n=6, ggwin%omega=12.0",
                                                        "ggwin%n=4, ggwin%omega=20.0")
        path = os.path.join(WORK, f"ref-head-{stage}.txt")
        run(["check", "--stage", str(stage), "--out", path], nml.replace("NUMS", str(d.nums)))
        lines = {}
        for line in open(path):
            if line.strip() and not line.startswith("#"):
                w = line.split()
                lines.setdefault(w[0], []).append(w[1:])
        return matrices(lines, "P" if stage == 3 else "W", n)

    p_ref = refs(3, "")
    for label, extra, flags in [
            ("head and wings", "", (True, True, False)),
            ("no wings", ", ggwin%l_wing_epsilon=.false.", (True, False, False)),
            ("no head", ", ggwin%l_head_epsilon=.false.", (False, True, False)),
            ("xc_together", ", ggwin%xc_together=.true.", (True, True, True))]:
        w_ref = refs(4, extra)
        close(w_ref, [head_w(p, iw, *flags) for iw, p in enumerate(p_ref)], 1e-10,
              f"w_divergence 3, {label}: the mean of the three directions")
    plain = refs(4, "")
    check(max(np.max(np.abs(a - vh @ (np.linalg.inv(eye - vh @ p @ vh) - eye) @ vh))
              for a, p in zip(plain, p_ref)) > 1e-6, "w_divergence 3 differs from variant 0")


def two_state(rho, label):
    """One valence and one conduction state, one basis vector: closed forms."""
    out = os.path.join(WORK, label) + "/"
    os.makedirs(out, exist_ok=True)
    e = np.array([-0.4, 0.6])
    u = np.eye(2, dtype=complex)
    recs = [i4(1), i4(2), i4(1), f8(e), f8([0.1, 0.2]), f8([0.0, 0.0])]
    recs += [u[:, j].astype("<c16").tobytes() for j in range(2)]
    write_records(out + "t.wannier", recs)
    r11, r12, r22 = rho
    write_records(out + "t.wp", [i4(1), i4(3), i4(1, 1, 2), i4(1, 2, 2), f8([r11, r12, r22])])
    vv = 0.7
    for suffix in (".vpot", ".vpot_no"):
        write_records(out + "t" + suffix, [i4(1), f8([vv])])
    sx = references(1, out, "t", 2)
    x = {int(w[0]): float(w[2]) for w in sx["sigma_x"]}
    close([x[1], x[2]], [-vv * r11 ** 2, -vv * r12 ** 2], 1e-14,
          f"{label}: Sigma_x = -v rho_iv^2 of the one valence state")
    pl = references(3, out, "t", 2)
    freqs = [float(w[1]) for w in pl["freq"]]
    de = e[1] - e[0]
    p = np.array([-4 * r12 ** 2 * de / (de ** 2 + w ** 2) for w in freqs])
    close([m[0, 0] for m in matrices(pl, "P", 1)], p, 1e-14, f"{label}: P = -4 rho^2 D/(D^2 + w^2)")
    close([m[0, 0] for m in matrices(references(4, out, "t", 2), "W", 1)],
          vv * vv * p / (1 - vv * p), 1e-14, f"{label}: W = v^2 P / (1 - v P)")
    pt = matrices(references(5, out, "t", 2), "Ptilde", 1)
    close([m[0, 0] for m in pt], p / (1 - vv * p), 1e-14, f"{label}: P~ = P / (1 - v P)")
    sc = references(6, out, "t", 2)
    vals = np.array([float(w[5]) for w in sc["sigma_c"]])
    if max(rho) == 0:
        check(np.all(vals == 0), f"{label}: Sigma_c vanishes with the products")
    else:
        check(np.max(np.abs(vals)) > 1e-6, f"{label}: Sigma_c does not vanish")
    return out


def main():
    if os.path.isdir(WORK):
        shutil.rmtree(WORK)
    os.makedirs(WORK)
    out1, d1 = judge_model(1)
    judge_head(out1, d1)
    judge_model(2)
    two_state((0.3, 0.5, -0.2), "two_states")
    zero = two_state((0.0, 0.0, 0.0), "no_products")
    # W - V vanishes with the products: P = 0 gives W = 0 and, with xc_together, W = V.
    wx = matrices(references(4, zero, "t", 2, ", ggwin%xc_together=.true."), "W", 1)
    close([m[0, 0] for m in wx], [0.7] * len(wx), 0, "no products: W = V with xc_together")

    # Refusals, each with its message.
    nml = namelist(out1, "m").replace("NUMS", "6")
    cases = [
        (["check", "--stage", "2"], nml, "stage 2 has no direct-sum reference"),
        (["check", "--stage", "x"], nml, "--stage needs a number"),
        (["check", "--stage", "4"], nml.replace(
            "/\n", " ggwin%l_truncated_coulomb=.false., ggwin%l_symm_epsilon=.false.\n/\n"),
         "w_divergence 3 without l_symm_epsilon is not covered"),
        (["check", "--stage", "4"], nml.replace("/\n", " ggwin%l_truncated_coulomb=.false.\n/\n"),
         "the head has n 4 and omega 20"),
        (["check", "--stage", "3"], nml.replace("/\n", " ggwin%nspin=2\n/\n"), "contradicts"),
        (["check", "--stage", "1"], nml.replace("prefix='m'", "prefix='none'"), "none.wannier"),
        (["check", "--stage", "6"], nml.replace("i_max=6", "i_max=9"), "the states 1..9 of 6"),
    ]
    for args, stdin, message in cases:
        p = run(args, stdin, expect_ok=False)
        check(message in p.stdout + p.stderr and "begin gwmodel references" not in p.stdout,
              f"refused: {' '.join(args)} ({message})")
    # Without --out the lines stand between the two markers on standard output.
    p = run(["check", "--stage", "1"], nml)
    body = p.stdout.split("begin gwmodel references stage 1\n")[-1].split("end gwmodel references")
    check(len(body) == 2 and body[0].count("sigma_x ") == 6, "standard output between markers")
    # Two processes print the same references.
    for stage in (1, 6):
        one = run(["check", "--stage", str(stage)], nml).stdout
        two = run(["check", "--stage", str(stage)], nml, procs=2).stdout
        ref = [x.split("begin gwmodel references")[-1] for x in (one, two)]
        check(ref[0] == ref[1], f"stage {stage}: the same lines on 2 processes")
    p = run(["--help"])
    check("Sigma_c(+tau_t)" in p.stdout and "(1 - V P)^-1" in p.stdout, "--help gives the formulas")
    if failures:
        print(f"{len(failures)} failure(s)")
        return 1
    print("all references agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())

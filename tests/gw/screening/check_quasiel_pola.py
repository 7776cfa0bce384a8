#!/usr/bin/env python3
"""Whole runs of quasiel's stages 2 to 4 on the model of gwmodel.

usage: check_quasiel_pola.py CASE MPIEXEC QUASIEL GWMODEL WORKDIR

numpy reads the model's prepared files and the polaw files the runs leave, and judges:
- pola:    stages 1-3; P(iw_k) against the direct sum over states
           -4 sum_vc (e_c - e_v)/((e_c - e_v)^2 + w_k^2) <P|vc><Q|vc> formed here from ".wp" and
           ".wannier", and against gwmodel check --stage 3, to 1e-6 of P (the compact matrices are
           single precision); 1 and 4 processes (5 frequencies on 4: the last process has none),
           n_set_pola 1 to 4; two spin channels (-2 each, summed); without l_t_wannier against
           the Lanczos form on the per-state bases; the headers and "restart_polaw" at the end;
- screened: stage 4 on the P a stage-3 run left: W = ((1 - V P)^-1 - 1) V to 1e-8, the
           symmetric and the plain form alike, xc_together adding V, the head variant
           (l_truncated_coulomb false) against its dense formula on ".head" and ".wing" and
           against gwmodel check --stage 4, stage 4 run again on its own W runs;
- restart: a crafted checkpoint (state 1 of frequency position 1 in each block, the P of state 1
           stored there) reproduces the uninterrupted P to 1e-12, the earlier positions untouched,
           and the file ends as (-1, -1);
- stops:   a zero pivot of a chain on one process, and a singular epsilon at one frequency, end
           every process of the run with status 1, with the message in the process's report.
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


def close(a, b, tol, what, relative=True):
    a, b = np.asarray(a, float), np.asarray(b, float)
    err = float(np.max(np.abs(a - b))) if a.size else 0.0
    scale = float(np.max(np.abs(b))) if relative and b.size else 1.0
    check(a.shape == b.shape and a.size > 0 and err <= tol * scale,
          f"{what} (max diff {err:.2e}, scale {scale:.2e})")


def write_records(path, recs):
    with open(path, "wb") as f:
        for r in recs:
            f.write(struct.pack("<i", len(r)) + r + struct.pack("<i", len(r)))


def i4(*v):
    return np.array(v, "<i4").tobytes()


class model:
    def __init__(self, base):
        self.base = base
        r = records(base + ".wannier")
        self.nspin, self.nums = int(ints(r[0])[0]), int(ints(r[1])[0])
        k = 2
        self.occ, self.ene, self.u = [], [], []
        for _ in range(self.nspin):
            self.occ.append(int(ints(r[k])[0]))
            self.ene.append(reals(r[k + 1]).copy())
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
        # <P|ij> of the states of each channel (U of spin 1: the model's products are those)
        self.rho = np.einsum("ia,jb,pab->pij", self.u[0], self.u[0], ov)
        r = records(base + ".vpot_no")
        self.v = np.array([reals(r[1 + j]) for j in range(self.numpw)]).T

    def direct_p(self, w):
        p = np.zeros((self.numpw, self.numpw))
        f = -4.0 if self.nspin == 1 else -2.0
        for s in range(self.nspin):
            for v in range(self.occ[s]):
                for c in range(self.occ[s], self.nums):
                    de = self.ene[s][c] - self.ene[s][v]
                    p += f * de / (de * de + w * w) * np.outer(self.rho[:, v, c], self.rho[:, v, c])
        return p

    def chains(self, spin):
        r = records(self.base + ".p_iter_lanczos" + ("" if spin == 0 else "2"))
        numt, steps = int(ints(r[0])[0]), int(ints(r[2])[0])
        o = np.zeros((numt, steps, numt))
        k = 3
        for it in range(steps):
            for c in range(numt):
                o[:, it, c] = reals(r[k])
                k += 1
        diag = np.array([reals(r[k + c]) for c in range(numt)])
        off = np.array([reals(r[k + numt + c]) for c in range(numt)])
        return o, diag, off

    def basis(self, spin, w):
        sp = "" if spin == 0 else "2"
        r = records(f"{self.base}.p_mat_lanczos{sp}{w:04d}")
        numl = int(ints(r[3])[0])
        vt = np.array([reals(r[4 + j]) for j in range(numl)]).T
        r = records(f"{self.base}.pt_mat_lanczos{sp}{w:04d}")
        tt = np.array([reals(r[3 + j]) for j in range(numl)]).T
        return vt, tt

    def lanczos_p(self, w, states_q):
        """sum_s f sum_v Q_v R_v(w) Q_v^T with Q_v from states_q(s, v), R from the chains."""
        p = np.zeros((self.numpw, self.numpw))
        f = -4.0 if self.nspin == 1 else -2.0
        for s in range(self.nspin):
            o, diag, off = self.chains(s)
            numt, steps = o.shape[0], o.shape[1]
            for v in range(self.occ[s]):
                r = np.zeros((numt, numt))
                for t in range(numt):
                    tri = (np.diag(diag[t] - self.ene[s][v] + 1j * w)
                           + np.diag(off[t][:steps - 1], 1) + np.diag(off[t][:steps - 1], -1))
                    rhs = np.zeros(steps, complex)
                    rhs[0] = 1
                    r[:, t] = o[:, :, t] @ np.linalg.solve(tri, rhs).real
                q = states_q(s, v)
                p += f * q @ r @ q.T
        return p


def polaw(d, label):
    """The header fields and the matrix of one polaw."""
    r = records(os.path.join(d, f"m-polaw.{label:05d}"))
    head = dict(label=int(ints(r[0])[0]), ontime=int(ints(r[1])[0]), time=float(reals(r[2])[0]),
                numpw=int(ints(r[3])[0]), factor=complex(cplxs(r[4])[0]), records=len(r))
    n = head["numpw"]
    m = np.fromfile(os.path.join(d, f"m-polawd.{label:05d}"), "<f8")
    return head, m.reshape((n, n)).T.copy()


def write_polaw(d, label, time, m):
    n = m.shape[0]
    write_records(os.path.join(d, f"m-polaw.{label:05d}"),
                  [i4(label), i4(0), np.array([time], "<f8").tobytes(), i4(n),
                   np.array([1.0 + 0.0j], "<c16").tobytes()])
    np.asarray(m, "<f8").T.tofile(os.path.join(d, f"m-polawd.{label:05d}"))


def restart_record(d):
    return [int(ints(x)[0]) for x in records(os.path.join(d, "m-restart_polaw"))]


NML = ("&inputquasiel\n ggwin%n=4, ggwin%omega=20.0, ggwin%tau=5.0, ggwin%n_fit=10,\n"
       " ggwin%n_grid_fit=5, ggwin%omega_fit=10.0, ggwin%i_min=1, ggwin%i_max=6,\n"
       " ggwin%max_i=6, ggwin%outdir='{d}/', ggwin%prefix='m', {extra}\n/\n")


def quasiel(d, procs, extra, expect_ok=True, name="run"):
    nml = NML.format(d=d, extra=extra)
    p = subprocess.run([MPIEXEC, "-n", str(procs), QUASIEL], input=nml, capture_output=True,
                       text=True, timeout=60)
    with open(f"{d}.{name}.out", "w") as f:
        f.write(nml + p.stdout + p.stderr)
    if expect_ok and p.returncode != 0:
        print(p.stdout[-3000:], p.stderr[-3000:])
        check(False, f"{d} {name}: quasiel ended with status {p.returncode}")
    return p


def fresh(name, nspin):
    d = os.path.join(WORK, name)
    if os.path.isdir(d):
        shutil.rmtree(d)
    subprocess.run([MPIEXEC, "-n", "1", GWMODEL, "write", d + "/", "m", str(nspin)], check=True,
                   capture_output=True, timeout=60)
    return d


def references(d, stage, extra):
    out = f"{d}.ref{stage}.txt"
    subprocess.run([MPIEXEC, "-n", "1", GWMODEL, "check", "--stage", str(stage), "--out", out],
                   input=NML.format(d=d, extra=extra), capture_output=True, text=True, check=True,
                   timeout=60)
    m, freqs = {}, {}
    for line in open(out):
        w = line.split()
        if not w or w[0].startswith("#"):
            continue
        if w[0] == "freq":
            freqs[int(w[1])] = float(w[2])
        if w[0] in ("P", "W"):
            m.setdefault(int(w[1]), {})[(int(w[3]), int(w[4]))] = float(w[5])
    out_m = []
    for label in sorted(m):
        n = max(i for i, _ in m[label])
        a = np.zeros((n, n))
        for (i, j), x in m[label].items():
            a[i - 1, j - 1] = x
        out_m.append(a)
    return out_m, [freqs[k] for k in sorted(freqs)]


N_FREQ = 5  # n = 4: the labels 0..4


def pola_case():
    for nspin, procs, nsp, extra in [(1, 1, 4, ""), (1, 4, 1, ""), (1, 4, 3, ""), (1, 3, 2, ""),
                                     (2, 1, 3, ""), (2, 4, 4, ""),
                                     (1, 3, 2, "ggwin%l_t_wannier=.false.,")]:
        label = f"nspin {nspin}, {procs} processes, n_set_pola {nsp}{', ' + extra if extra else ''}"
        d = fresh(f"pola_{nspin}_{procs}_{nsp}_{int(bool(extra))}", nspin)
        # The spin channels are those of the option, as the data were written.
        run_extra = f"ggwin%ending_point=3, ggwin%n_set_pola={nsp}, ggwin%nspin={nspin}, {extra}"
        if quasiel(d, procs, run_extra).returncode != 0:
            continue
        m = model(d + "/m")
        ref, freqs = references(d, 3, f"ggwin%nspin={nspin},")
        got = [polaw(d, k) for k in range(N_FREQ)]
        check(all(h["label"] == k and h["ontime"] == 0 and h["time"] == freqs[k]
                  and h["factor"] == 1 and h["records"] == 5 and h["numpw"] == m.numpw
                  for k, (h, _) in enumerate(got)),
              f"{label}: headers P(iw_k), factor (1, 0), the grid's frequencies")
        if not extra:
            close([g for _, g in got], [m.direct_p(w) for w in freqs], 1e-6,
                  f"{label}: P = -4 sum_vc D/(D^2 + w^2) <P|vc><Q|vc>, the direct sum")
            close([g for _, g in got], ref, 1e-6, f"{label}: P = gwmodel check --stage 3")
        else:
            # without l_t_wannier the per-state bases are taken as those of the states themselves
            def q(s, v):
                vt, tt = m.basis(s, v + 1)
                return vt @ tt.T
            close([g for _, g in got], [m.lanczos_p(w, q) for w in freqs], 1e-6,
                  f"{label}: P = sum_v f V_v T_v^T R_v T_v V_v^T from the per-state bases")
        check(restart_record(d) == [-1, -1], f"{label}: restart_polaw ends as (-1, -1)")
        check(np.max(np.abs(got[0][1])) > 1e-3, f"{label}: P(0) does not vanish")


def screened_case():
    # Stages 1 to 4 in one run: the polaw files hold W(iw) with factor (1, 0).
    d = fresh("stages1to4", 1)
    if quasiel(d, 3, "ggwin%ending_point=4").returncode == 0:
        got = [polaw(d, k) for k in range(N_FREQ)]
        check(all(h["factor"] == 1 and h["records"] == 5 and h["ontime"] == 0 for h, _ in got),
              "stages 1-4: polaw 0..n hold W(iw) with factor (1, 0)")
        ref4, _ = references(d, 4, "")
        close([w for _, w in got], ref4, 1e-6, "stages 1-4: W = gwmodel check --stage 4")
        check(restart_record(d) == [-1, -1], "stages 1-4: restart_polaw ends as (-1, -1)")
    d = fresh("screened", 1)
    m = model(d + "/m")
    eye = np.eye(m.numpw)
    if quasiel(d, 3, "ggwin%ending_point=3").returncode != 0:
        return
    saved = d + "_p"
    shutil.rmtree(saved, ignore_errors=True)
    shutil.copytree(d, saved)
    p = [polaw(d, k)[1] for k in range(N_FREQ)]

    def stage4(extra, procs=2):
        for k in range(N_FREQ):  # the P of stage 3 again
            for f in (f"m-polaw.{k:05d}", f"m-polawd.{k:05d}"):
                shutil.copy(os.path.join(saved, f), os.path.join(d, f))
        r = quasiel(d, procs, "ggwin%starting_point=4, ggwin%ending_point=4, " + extra,
                    name="stage4")
        if r.returncode != 0:
            return None
        got = [polaw(d, k) for k in range(N_FREQ)]
        check(all(h["factor"] == 1 and h["records"] == 5 and h["ontime"] == 0 and h["label"] == k
                  for k, (h, _) in enumerate(got)), f"stage 4 {extra or 'defaults'}: W(iw) headers")
        return [w for _, w in got]

    truth = [(np.linalg.inv(eye - m.v @ pk) - eye) @ m.v for pk in p]
    w_sym = stage4("")
    w_plain = stage4("ggwin%l_symm_epsilon=.false.", procs=3)
    w_xc = stage4("ggwin%xc_together=.true.", procs=1)
    if w_sym is None or w_plain is None or w_xc is None:
        return
    close(w_sym, truth, 1e-8, "W = (1 - V P)^-1 V - V, symmetric form", relative=False)
    close(w_plain, truth, 1e-8, "W = (1 - V P)^-1 V - V, plain form", relative=False)
    close(w_sym, w_plain, 1e-8, "the symmetric form equals the plain one", relative=False)
    close(np.array(w_xc) - np.array(w_sym), [m.v] * N_FREQ, 1e-8, "xc_together adds V",
          relative=False)
    check(np.max(np.abs(truth[0])) > 1e-3, "W(0) does not vanish")
    ref4, _ = references(d, 4, "")
    close(w_sym, ref4, 1e-6, "W = gwmodel check --stage 4 (1e-6 of W: P is single precision)")

    # The head variant: eps inverted for each direction of ".head" and ".wing".
    w_head = stage4("ggwin%l_truncated_coulomb=.false.")
    r = records(d + "/_ph0/m.head")
    head = np.array([reals(r[3 + k]) for k in range(3)])
    r = records(d + "/m.wing")
    wing = np.array([[reals(r[3 + k * N_FREQ + i]) for i in range(N_FREQ)] for k in range(3)])
    lam, z = np.linalg.eigh(m.v)
    vh = z @ np.diag(np.sqrt(lam)) @ z.T
    n = m.numpw
    dense = []
    for iw, pk in enumerate(p):
        w = np.zeros((n, n))
        for k in range(3):
            q = pk.copy()
            q[n - 1, :] = q[:, n - 1] = 0
            q[n - 1, :n - 1] = q[:n - 1, n - 1] = wing[k, iw, :n - 1]
            e = eye - vh @ q @ vh
            e[n - 1, n - 1] = 1 + head[k, iw]
            rk = np.linalg.inv(e) - eye
            c = rk[n - 1, n - 1]
            rk[n - 1, :] = rk[:, n - 1] = 0
            rk[n - 1, n - 1] = c
            w += vh @ rk @ vh / 3
        dense.append(w)
    if w_head is not None:
        close(w_head, dense, 1e-8, "head variant: the mean over the directions of the head",
              relative=False)
        ref_head, _ = references(d, 4, "ggwin%l_truncated_coulomb=.false.,")
        close(w_head, ref_head, 1e-6, "head variant = gwmodel check --stage 4")
    # Stage 4 again on its own output: the headers are not judged, the stage runs on them.
    r = quasiel(d, 2, "ggwin%starting_point=4, ggwin%ending_point=4", expect_ok=False,
                name="again")
    check(r.returncode == 0, "stage 4 run again on W runs (status 0)")


def with_occupied(d, count):
    """A copy of ".wannier" with `count` occupied states in every channel."""
    r = records(d + "/m.wannier")
    nspin, nums = int(ints(r[0])[0]), int(ints(r[1])[0])
    out = [i4(nspin), r[1]]
    k = 2
    for _ in range(nspin):
        block = r[k:k + 4 + nums]
        out += [i4(count)] + block[1:]
        k += 4 + nums
    shutil.copy(d + "/m.wannier", d + "/m.wannier.full")
    shutil.copy(d + "/m-quasi_particles", d + "/m-quasi_particles.full")
    write_records(d + "/m.wannier", out)


def restore(d):
    shutil.move(d + "/m.wannier.full", d + "/m.wannier")
    shutil.move(d + "/m-quasi_particles.full", d + "/m-quasi_particles")


def restart_case():
    procs, blk = 2, 3  # 5 frequencies on 2 processes: blocks 0-2 and 3-4
    d = fresh("restart", 1)
    if quasiel(d, procs, "ggwin%ending_point=3, ggwin%n_set_pola=1").returncode != 0:
        return
    full = [polaw(d, k)[1] for k in range(N_FREQ)]
    freqs = [polaw(d, k)[0]["time"] for k in range(N_FREQ)]
    # The P of state 1 alone, from the same compact matrices and chains.
    with_occupied(d, 1)
    quasiel(d, procs, "ggwin%starting_point=3, ggwin%ending_point=3, ggwin%n_set_pola=1",
            name="state1")
    restore(d)
    first = [polaw(d, k)[1] for k in range(N_FREQ)]
    # Interrupted at frequency position 1 of each block after the set of state 1.
    for k in range(N_FREQ):
        pos = k % blk
        write_polaw(d, k, freqs[k], np.zeros_like(full[k]) if pos < 1 else
                    first[k] if pos == 1 else 7 * first[k])
    write_records(d + "/m-restart_polaw", [i4(1), i4(1)])
    if quasiel(d, procs, "ggwin%starting_point=3, ggwin%ending_point=3, ggwin%n_set_pola=1",
               name="resume").returncode == 0:
        got = [polaw(d, k)[1] for k in range(N_FREQ)]
        close([got[k] for k in range(N_FREQ) if k % blk >= 1],
              [full[k] for k in range(N_FREQ) if k % blk >= 1], 1e-12,
              "resumed at position 1, state 2: the uninterrupted P")
        check(all(np.all(got[k] == 0) for k in range(N_FREQ) if k % blk < 1),
              "the positions before the checkpoint are not recomputed")
        check(restart_record(d) == [-1, -1], "restart_polaw ends as (-1, -1)")


def stops_case():
    # A chain whose one step is e_v exactly: at frequency 0 the tridiagonal system of chain 3,
    # held by the last of 3 processes, has a zero pivot.
    d = fresh("stops", 1)
    m = model(d + "/m")
    o, diag, off = m.chains(0)
    numt = o.shape[0]
    recs = [i4(numt), i4(0), i4(1)]
    recs += [np.eye(numt)[:, c].astype("<f8").tobytes() for c in range(numt)]
    ev = m.ene[0][m.occ[0] - 1]
    recs += [np.array([diag[c][0] if c < numt - 1 else ev], "<f8").tobytes() for c in range(numt)]
    recs += [np.array([0.0], "<f8").tobytes() for c in range(numt)]
    write_records(d + "/m.p_iter_lanczos", recs)
    r = quasiel(d, 3, "ggwin%ending_point=3, ggwin%n_set_pola=1, ggwin%l_verbose=.true.",
                expect_ok=False, name="zgtsv")
    report = open(os.path.join(d, "m-out_00003")).read() if os.path.exists(
        os.path.join(d, "m-out_00003")) else ""
    check(r.returncode == 1 and "ZGTSV info:" in report,
          "a zero pivot on the last of 3 processes stops every process with status 1")
    # A singular epsilon at frequency 3 only: P = V^-1 there, so 1 - V P = 0.
    # With V = 1 and P = 1 at frequency 3, eps = 1 - V P is exactly zero there.
    d = fresh("singular", 1)
    if quasiel(d, 1, "ggwin%ending_point=3").returncode != 0:
        return
    m = model(d + "/m")
    write_records(d + "/m.vpot_no", [i4(m.numpw)] + [np.eye(m.numpw)[:, j].astype("<f8").tobytes()
                                                       for j in range(m.numpw)])
    h, _ = polaw(d, 3)
    write_polaw(d, 3, h["time"], np.eye(m.numpw))
    r = quasiel(d, 3, "ggwin%starting_point=4, ggwin%ending_point=4, ggwin%l_verbose=.true., "
                "ggwin%l_symm_epsilon=.false.", expect_ok=False, name="singular")
    owner = os.path.join(d, "m-out_00002")  # frequencies 2 and 3 on rank 1
    report = open(owner).read() if os.path.exists(owner) else ""
    check(r.returncode == 1 and "problem with dgetrf" in report,
          "a singular epsilon at one frequency stops every process with status 1")


def main():
    os.makedirs(WORK, exist_ok=True)
    {"pola": pola_case, "screened": screened_case, "restart": restart_case,
     "stops": stops_case}[CASE]()
    if failures:
        print(f"{len(failures)} failure(s)")
        return 1
    print(f"{CASE}: all checks pass")
    return 0


if __name__ == "__main__":
    sys.exit(main())

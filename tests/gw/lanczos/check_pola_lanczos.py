"""Judges the polarizability Lanczos files of quasiprep runs with numpy.

  check_pola_lanczos.py chains DIR NV LUMO_RY
      ".p_iter_lanczos": omat_1 is the identity (1e-10); every chain's Ritz values (eigenvalues
      of its tridiagonal matrix) lie at or above the lowest conduction energy less 1e-6 Ry;
      ".pt_mat_lanczos0001": the projections of state 1's kept vectors on the global basis are
      orthonormal columns (the basis holds them). Prints "numt:" and "sum d1:".
  check_pola_lanczos.py scissor DIR_A DIR_B SHIFT_RY
      the chains of B are those of A with the diagonal moved up by SHIFT_RY (1e-8), the
      off-diagonal and the projections unchanged (1e-8).
  check_pola_lanczos.py finite DIR NV
      every ".p_mat_lanczos" and ".p_eig_lanczos" value is finite; a direction with eigenvalue 0
      has a zero column; prints "dropped:" the count of such directions.
  check_pola_lanczos.py spans DIR_A DIR_B NP N NV G0
      the per-state vectors of "vw_lanczos" (NP processes, N per state, NV states, G = 0 the
      first coefficient of file G0) of two runs span the same space, state by state: the
      largest entry of the difference of the orthogonal projectors (prints "span:").
"""
import glob
import os
import struct
import sys

import numpy as np
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from unformatted import records  # noqa: E402


def ints(rec):
    return struct.unpack(f"<{len(rec) // 4}i", rec)


def reals(rec):
    return np.frombuffer(rec, dtype="<f8")


def chain_file(path):
    r = records(path)
    numpw, label, nsteps = ints(r[0])[0], ints(r[1])[0], ints(r[2])[0]
    body = r[3:]
    if len(body) != nsteps * numpw + 2 * numpw:
        sys.exit(f"{path}: {len(body)} records after the header")
    omat = np.array([reals(x) for x in body[:nsteps * numpw]]).reshape(nsteps, numpw, numpw)
    # omat[k, i, j] = <t_j|q_k^(i)>
    d = np.array([reals(x) for x in body[nsteps * numpw:nsteps * numpw + numpw]])
    f = np.array([reals(x) for x in body[nsteps * numpw + numpw:]])
    return numpw, label, nsteps, omat, d, f


def per_state(path):
    r = records(path)
    return r


def main():
    mode = sys.argv[1]
    if mode == "chains":
        d_ir, nv, lumo = sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
        numpw, label, nsteps, omat, d, f = chain_file(os.path.join(d_ir, "ch4.p_iter_lanczos"))
        if label != 1:
            sys.exit(f"label {label}")
        err = np.abs(omat[0] - np.eye(numpw)).max()
        if err > 1e-10:
            sys.exit(f"omat_1 differs from the identity by {err:.2e}")
        low = np.inf
        for i in range(numpw):
            t = np.diag(d[i]) + np.diag(f[i][:-1], 1) + np.diag(f[i][:-1], -1)
            low = min(low, np.linalg.eigvalsh(t).min())
        if low < lumo - 1e-6:
            sys.exit(f"a Ritz value {low:.10f} Ry below the lowest conduction energy {lumo:.10f}")
        pt = records(os.path.join(d_ir, "ch4.pt_mat_lanczos0001"))
        numt, neff, v = ints(pt[0])[0], ints(pt[1])[0], ints(pt[2])[0]
        if numt != numpw or v != 1:
            sys.exit(f"pt_mat header {numt} {neff} {v}, numt {numpw}")
        p = np.array([reals(x) for x in pt[3:]]).T  # numt x neff
        eig = reals(records(os.path.join(d_ir, "ch4.p_eig_lanczos0001"))[1])[:neff]
        kept = p[:, eig > 0]
        err = np.abs(kept.T @ kept - np.eye(kept.shape[1])).max()
        if err > 1e-10:
            sys.exit(f"state 1's vectors are not inside the global basis: {err:.2e}")
        print(f"numt: {numpw}")
        print(f"sum d1: {d[:, 0].sum():.15e}")
        print(f"lowest ritz: {low:.12f}")
    elif mode == "scissor":
        a = chain_file(os.path.join(sys.argv[2], "ch4.p_iter_lanczos"))
        b = chain_file(os.path.join(sys.argv[3], "ch4.p_iter_lanczos"))
        shift = float(sys.argv[4])
        if a[:3] != b[:3]:
            sys.exit(f"headers {a[:3]} and {b[:3]}")
        dd = np.abs(b[4] - a[4] - shift).max()
        df = np.abs(b[5] - a[5]).max()
        do = np.abs(b[3] - a[3]).max()
        if max(dd, df, do) > 1e-8:
            sys.exit(f"scissor: diagonal {dd:.2e}, off-diagonal {df:.2e}, projections {do:.2e}")
        print(f"shift error: {dd:.3e}")
    elif mode == "finite":
        d_ir, nv = sys.argv[2], int(sys.argv[3])
        dropped = 0
        for v in range(1, nv + 1):
            m = records(os.path.join(d_ir, f"ch4.p_mat_lanczos{v:04d}"))
            e = records(os.path.join(d_ir, f"ch4.p_eig_lanczos{v:04d}"))
            vv, nvv, numpw, n = (ints(x)[0] for x in m[:4])
            if (vv, nvv) != (v, nv) or len(m) != 4 + n or ints(e[0])[0] != n:
                sys.exit(f"state {v}: header {vv} {nvv} {numpw} {n}, {len(m)} records")
            t = np.array([reals(x) for x in m[4:]])
            lam = reals(e[1])
            if not (np.isfinite(t).all() and np.isfinite(lam).all()):
                sys.exit(f"state {v}: values that are not finite")
            if np.any(np.diff(lam[lam > 0]) < 0):
                sys.exit(f"state {v}: kept eigenvalues not ascending")
            for k in range(n):
                if lam[k] == 0.0:
                    dropped += 1
                    if np.abs(t[k]).max() != 0.0:
                        sys.exit(f"state {v}: direction {k + 1} dropped but its column is not zero")
                elif abs((t[k] ** 2).sum() - lam[k]) > 1e-9 * lam[k]:
                    # t_mat(:, k) = sqrt(lambda_k) z_k with z_k of unit length
                    sys.exit(f"state {v}: column {k + 1} has not the length sqrt(lambda)")
        print(f"dropped: {dropped}")
    elif mode == "spans":
        da, db = sys.argv[2], sys.argv[3]
        np_, n, nv, g0 = (int(x) for x in sys.argv[4:8])

        def coords(d):
            out = []
            for p in range(1, np_ + 1):
                blk = np.fromfile(os.path.join(d, f"ch4.vw_lanczos{p}"), dtype="<c16")
                blk = blk.reshape(n * nv, -1)
                w = np.full(blk.shape[1], np.sqrt(2.0))
                if p == g0:
                    w[0] = 1.0  # G = 0 counted once
                out.append(np.hstack([blk.real * w, blk.imag * w]))
            return np.hstack(out)

        a, b = coords(da), coords(db)
        worst = 0.0
        for v in range(nv):
            proj = []
            for x in (a[v * n:(v + 1) * n], b[v * n:(v + 1) * n]):
                x = x[np.linalg.norm(x, axis=1) > 0]
                _, s_, vt = np.linalg.svd(x, full_matrices=False)
                proj.append(vt[s_ > 1e-8 * s_.max()])
            if proj[0].shape != proj[1].shape:
                sys.exit(f"state {v + 1}: dimensions {proj[0].shape[0]} and {proj[1].shape[0]}")
            worst = max(worst, np.abs(proj[0].T @ proj[0] - proj[1].T @ proj[1]).max())
        print(f"span: {worst:.3e}")
    else:
        sys.exit(f"unknown mode {mode}")


main()

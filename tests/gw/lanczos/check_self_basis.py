"""Judges the self-energy Lanczos files of quasiprep runs with numpy.

  check_self_basis.py chain FILE LABEL LOWEST_RY
      a chain file ".s_iter_lanczos_NNNN": its label; omat_1 the identity (1e-10); every chain's
      Ritz values (eigenvalues of its tridiagonal matrix) at or above the lowest band energy of
      the save less 1e-6 Ry. Prints "nums:", "lowest ritz:" and "sum d1:".
  check_self_basis.py states DIR FIRST LAST NV
      every state's ".s_mat_lanczos" and ".s_eig_lanczos": the header (state, the spin's valence
      count NV, numpw, n), finite values, kept eigenvalues ascending, T(:, k) of length
      sqrt(lambda_k), a dropped direction a zero column; its ".st_mat_lanczos": the projections of
      its kept vectors on the global basis are orthonormal columns (the basis holds them), 1e-10.
      Prints "dropped:" and "numpw:".
  check_self_basis.py identity DIR STATE
      ".st_mat_lanczos" of STATE is the identity (1e-10): the global basis is that state's own
      vectors, read from the records the state was written to.
  check_self_basis.py vpot FILE_A FILE_B [TOL]
      the spectra of two ".vpot_no" agree (TOL, default 1e-8, of the largest |eigenvalue|).
  check_self_basis.py span DIR_A DIR_B NP N STATES
      the per-state vectors "vw_lanczos_ss" of two runs on NP processes (N vectors for each of
      STATES states): every state's vectors orthonormal in both runs (1e-10, a dropped direction
      a zero vector), and the projectors on them equal (1e-6). The process holding G = 0 is the
      one whose first coefficient is real in every vector of both runs.
  check_self_basis.py products DIR NR EDGE ECUT NBND STATE...
      a one-process run with n_self_lanczos = numw_prod, dual_vs 4 and l_full: for each STATE
      (one above the valence states, which "real_whole" keeps unrotated) T T^T of its
      ".s_mat_lanczos" against the overlap of the products psi_j (v w_mu) formed here: psi_j from
      "real_whole", v w_mu from "basis2full" (both on the NR^3 dense grid of the EDGE-bohr cube),
      the product's numpy FFT cut to the wave sphere tpiba2 |G|^2 <= ECUT (1e-8 of the largest).
  check_self_basis.py sreal DIR NR NUMS
      "sreal2full" of a one-process run: NUMS records of the global basis on the NR^3 grid,
      orthonormal in (1/NR^3) sum_r s_i(r) s_j(r) (1e-10).
  check_self_basis.py occ FILE NMIN NV OCC
      ".occ_mat" of a run with num_nbndv_min NMIN: the header, the occupations OCC, and the
      (v, w) and (w, v) records of two partially occupied states equal (1e-10).
"""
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
    d = np.array([reals(x) for x in body[nsteps * numpw:nsteps * numpw + numpw]])
    f = np.array([reals(x) for x in body[nsteps * numpw + numpw:]])
    return numpw, label, nsteps, omat, d, f


def main():
    mode = sys.argv[1]
    if mode == "chain":
        path, want_label, lowest = sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
        numpw, label, nsteps, omat, d, f = chain_file(path)
        if label != want_label:
            sys.exit(f"{path}: label {label}, not {want_label}")
        err = np.abs(omat[0] - np.eye(numpw)).max()
        if err > 1e-10:
            sys.exit(f"{path}: omat_1 differs from the identity by {err:.2e}")
        low = np.inf
        for i in range(numpw):
            t = np.diag(d[i]) + np.diag(f[i][:-1], 1) + np.diag(f[i][:-1], -1)
            low = min(low, np.linalg.eigvalsh(t).min())
        if low < lowest - 1e-6:
            sys.exit(f"{path}: a Ritz value {low:.10f} Ry below the lowest band {lowest:.10f}")
        print(f"nums: {numpw}")
        print(f"lowest ritz: {low:.12f}")
        print(f"sum d1: {d[:, 0].sum():.15e}")
    elif mode == "states":
        d_ir, first, last, nv = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
        dropped = 0
        for j in range(first, last + 1):
            m = records(os.path.join(d_ir, f"ch4.s_mat_lanczos{j:04d}"))
            e = records(os.path.join(d_ir, f"ch4.s_eig_lanczos{j:04d}"))
            jj, nvv, numpw, n = (ints(x)[0] for x in m[:4])
            if (jj, nvv) != (j, nv) or len(m) != 4 + n or ints(e[0])[0] != n:
                sys.exit(f"state {j}: header {jj} {nvv} {numpw} {n}, {len(m)} records")
            t = np.array([reals(x) for x in m[4:]])
            lam = reals(e[1])
            if not (np.isfinite(t).all() and np.isfinite(lam).all()):
                sys.exit(f"state {j}: values that are not finite")
            if np.any(np.diff(lam[lam > 0]) < 0):
                sys.exit(f"state {j}: kept eigenvalues not ascending")
            for k in range(n):
                if lam[k] == 0.0:
                    dropped += 1
                    if np.abs(t[k]).max() != 0.0:
                        sys.exit(f"state {j}: direction {k + 1} dropped but its column is not zero")
                elif abs((t[k] ** 2).sum() - lam[k]) > 1e-9 * lam[k]:
                    sys.exit(f"state {j}: column {k + 1} has not the length sqrt(lambda)")
            st = records(os.path.join(d_ir, f"ch4.st_mat_lanczos{j:04d}"))
            nums, neff, js = (ints(x)[0] for x in st[:3])
            if js != j or len(st) != 3 + neff:
                sys.exit(f"state {j}: st_mat header {nums} {neff} {js}")
            p = np.array([reals(x) for x in st[3:]]).T  # nums x neff
            kept = p[:, lam[:neff] > 0]
            err = np.abs(kept.T @ kept - np.eye(kept.shape[1])).max()
            if err > 1e-10:
                sys.exit(f"state {j}: its vectors are not inside the global basis: {err:.2e}")
        print(f"dropped: {dropped}")
        print(f"numpw: {numpw}")
    elif mode == "identity":
        d_ir, j = sys.argv[2], int(sys.argv[3])
        st = records(os.path.join(d_ir, f"ch4.st_mat_lanczos{j:04d}"))
        nums, neff, js = (ints(x)[0] for x in st[:3])
        p = np.array([reals(x) for x in st[3:]]).T
        if js != j or p.shape != (nums, neff) or nums != neff:
            sys.exit(f"state {j}: st_mat header {nums} {neff} {js}")
        err = np.abs(p - np.eye(nums)).max()
        if err > 1e-10:
            sys.exit(f"state {j}: the basis is not the state's own vectors: {err:.2e}")
        print(f"identity: {err:.3e}")
    elif mode == "vpot":
        spectra = []
        for path in sys.argv[2:4]:
            r = records(path)
            n = ints(r[0])[0]
            v = np.array([reals(x) for x in r[1:]])
            if v.shape != (n, n):
                sys.exit(f"{path}: {v.shape} for order {n}")
            spectra.append(np.linalg.eigvalsh(0.5 * (v + v.T)))
        if spectra[0].shape != spectra[1].shape:
            sys.exit(f"orders {spectra[0].size} and {spectra[1].size}")
        err = np.abs(spectra[0] - spectra[1]).max() / np.abs(spectra[0]).max()
        tol = float(sys.argv[4]) if len(sys.argv) > 4 else 1e-8
        if err > tol:
            sys.exit(f"the spectra of .vpot_no differ by {err:.2e} of the largest")
        print(f"vpot spectrum: {err:.3e}")
    elif mode == "span":
        dirs, nproc, n, nstates = sys.argv[2:4], int(sys.argv[4]), int(sys.argv[5]), \
            int(sys.argv[6])
        count = n * nstates
        runs = []
        for d_ir in dirs:
            parts = [np.fromfile(os.path.join(d_ir, f"ch4.vw_lanczos_ss{p}"), dtype="<c16")
                     for p in range(1, nproc + 1)]
            if any(x.size % count for x in parts):
                sys.exit(f"{d_ir}: vw_lanczos_ss does not hold {count} records on every process")
            runs.append([x.reshape(count, -1) for x in parts])
        real_first = [p for p in range(nproc)
                      if all(r[p].shape[1] and np.abs(r[p][:, 0].imag).max() == 0.0 for r in runs)]
        if len(real_first) != 1:
            sys.exit(f"not one process with a real first coefficient: {real_first}")
        g0 = real_first[0]
        vecs = [np.concatenate([x for x in r], axis=1) for r in runs]
        first = sum(r.shape[1] for r in runs[0][:g0])

        def dot(a, b):
            return 2 * np.real(a.conj() @ b.T) - np.outer(a[:, first].real, b[:, first].real)
        worst_gram, worst_proj = 0.0, 0.0
        for j in range(nstates):
            a, b = (v[j * n:(j + 1) * n] for v in vecs)
            for x in (a, b):
                g = dot(x, x)
                keep = np.diag(g) > 0.5
                if np.abs(np.diag(g)[~keep]).max(initial=0.0) != 0.0:
                    sys.exit(f"state {j + 1}: a vector neither normalized nor zero")
                worst_gram = max(worst_gram,
                                 np.abs(g[np.ix_(keep, keep)] - np.eye(keep.sum())).max())
            m = dot(a, b)  # both orthonormal: equal spans when m m^T is the projector of a
            worst_proj = max(worst_proj, np.abs(m @ m.T - dot(a, a)).max(),
                             np.abs(m.T @ m - dot(b, b)).max())
        if worst_gram > 1e-10:
            sys.exit(f"per-state vectors not orthonormal: {worst_gram:.2e}")
        if worst_proj > 1e-6:
            sys.exit(f"the projectors on the per-state vectors differ by {worst_proj:.2e}")
        print(f"gram: {worst_gram:.3e}")
        print(f"projectors: {worst_proj:.3e}")
    elif mode == "products":
        d_ir, nr, edge, ecut, nbnd = sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), \
            float(sys.argv[5]), int(sys.argv[6])
        points = nr ** 3
        psi = np.fromfile(os.path.join(d_ir, "ch4.real_whole1"), dtype="<f8").reshape(-1, points)
        vw = np.fromfile(os.path.join(d_ir, "ch4.basis2full1"), dtype="<f8").reshape(-1, points)
        if psi.shape[0] != nbnd:
            sys.exit(f"real_whole holds {psi.shape[0]} states, not {nbnd}")
        m = np.fft.fftfreq(nr, 1.0 / nr)
        g2 = (m[:, None, None] ** 2 + m[None, :, None] ** 2 + m[None, None, :] ** 2)
        keep = (g2 * (2 * np.pi / edge) ** 2 <= ecut + 1e-10).ravel()
        worst = 0.0
        for j in (int(x) for x in sys.argv[7:]):
            p = (psi[j - 1][None, :] * vw).reshape(-1, nr, nr, nr)
            c = np.fft.fftn(p, axes=(1, 2, 3)).reshape(vw.shape[0], -1)[:, keep] / points
            omat = (c.conj() @ c.T).real
            r = records(os.path.join(d_ir, f"ch4.s_mat_lanczos{j:04d}"))
            t = np.array([reals(x) for x in r[4:]]).T
            if t.shape != omat.shape:
                sys.exit(f"state {j}: T is {t.shape}, the overlap {omat.shape}")
            err = np.abs(t @ t.T - omat).max() / np.abs(omat).max()
            if err > 1e-8:
                sys.exit(f"state {j}: T T^T against the products' overlap {err:.2e}")
            worst = max(worst, err)
        print(f"products: {worst:.3e} over {keep.sum()} plane waves")
    elif mode == "sreal":
        d_ir, nr, nums = sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
        s_r = np.fromfile(os.path.join(d_ir, "ch4.sreal2full1"), dtype="<f8").reshape(-1, nr ** 3)
        if s_r.shape[0] != nums:
            sys.exit(f"sreal2full holds {s_r.shape[0]} records, not {nums}")
        err = np.abs(s_r @ s_r.T / nr ** 3 - np.eye(nums)).max()
        if err > 1e-10:
            sys.exit(f"sreal2full: Gram error {err:.2e}")
        print(f"sreal: {err:.3e}")
    elif mode == "occ":
        path, nmin, nv, occ = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
        r = records(path)
        m, n, numpw = (ints(x)[0] for x in r[:3])
        f = reals(r[3])
        if (m, n) != (nmin, nv) or len(r) != 4 + (nv - nmin) * nv or f.size != nv:
            sys.exit(f"{path}: header {m} {n} {numpw}, {len(r)} records")
        if np.abs(f - occ).max() > 1e-12:
            sys.exit(f"{path}: occupations {f}")
        ppp = {}
        for i, v in enumerate(range(nmin + 1, nv + 1)):
            for w in range(1, nv + 1):
                ppp[(v, w)] = reals(r[4 + i * nv + w - 1])
        worst, top = 0.0, 0.0
        for (v, w), x in ppp.items():
            top = max(top, np.abs(x).max())
            if w > nmin:
                worst = max(worst, np.abs(x - ppp[(w, v)]).max())
        if worst > 1e-10 or top < 1e-6:
            sys.exit(f"{path}: (v, w) against (w, v) {worst:.2e}, largest {top:.2e}")
        print(f"symmetry: {worst:.3e}")
    else:
        sys.exit(f"unknown mode {mode}")


main()

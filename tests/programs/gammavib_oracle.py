"""The zone-centre analysis of gammavib recomputed from the tensors of a text dynamical-matrix
file, and compared with gammavib's report.

  gammavib_oracle.py REPORT DYNFILE [--asr no|simple|crystal] [--q x y z] [--amass m1 m2 ...]
                     [--perm]
exits 0 when every printed number agrees with the recomputation to its printed precision
(quantities of degenerate modes are compared as sums over the degenerate group).
  gammavib_oracle.py same REPORT1 REPORT2
exits 0 when the two mode tables agree in the same way (frequencies, infrared and Raman sums
over degenerate groups, depolarization ratios of single modes).
"""
import argparse
import sys

import numpy as np

import dyn_synth

AMU_RY = 911.4442421322725
RY_CM1 = 109737.31570111268


def project_crystal(r):
    """Nearest real (3, 3, nat, nat) array with the index symmetry and the translational rule."""
    nat = r.shape[2]
    idx = lambda i, j, a, b: ((i * 3 + j) * nat + a) * nat + b
    rows = []
    for i in range(3):
        for j in range(3):
            for a in range(nat):
                for b in range(nat):
                    if idx(j, i, b, a) > idx(i, j, a, b):
                        v = np.zeros(9 * nat * nat)
                        v[idx(i, j, a, b)] = 1
                        v[idx(j, i, b, a)] = -1
                        rows.append(v)
                v = np.zeros(9 * nat * nat)
                for b in range(nat):
                    v[idx(i, j, a, b)] = 1
                rows.append(v)
    c = np.array(rows)
    x = r.transpose(0, 1, 2, 3).reshape(-1)  # C order: i, j, a, b
    x = x - c.T @ np.linalg.lstsq(c @ c.T, c @ x, rcond=None)[0]
    return x.reshape(3, 3, nat, nat)


def analysis(d, asr="no", q=(0, 0, 0), amass=None):
    nat = d["nat"]
    phi = np.array(d["phi_re"]) + 1j * np.array(d["phi_im"])
    eps, zeu, ram = np.array(d["eps"]), np.array(d["zeu"]), np.array(d["raman"])
    tau = np.array(d["tau"])
    z0, phi0 = zeu.copy(), phi.copy()
    alat = d["alat"]
    # Volume of the cell: ibrav 1 (simple cubic) or 2 (fcc) in these tests.
    omega = d.get("omega") or alat ** 3
    if asr == "simple":
        zeu = zeu - zeu.mean(axis=2, keepdims=True)
        for a in range(nat):
            phi[:, :, a, a] = -sum(phi[:, :, a, b].real for b in range(nat) if b != a)
    elif asr == "crystal":
        zeu = zeu - zeu.mean(axis=2, keepdims=True)
        phi = project_crystal(phi.real) + 1j * phi.imag
    dz = np.sqrt(((zeu - z0) ** 2).sum())
    dphi = np.sqrt((np.abs(phi - phi0) ** 2).sum())
    q = np.array(q, dtype=float)
    if q @ q > 0:
        qeq = q @ eps @ q
        zq = np.einsum("i,ija->ja", q, zeu)  # (q.Z_a)_j
        for a in range(nat):
            for b in range(nat):
                phi[:, :, a, b] += 4 * np.pi * 2 * np.outer(zq[:, a], zq[:, b]) / qeq / omega
    masses = list(d["masses"])
    if amass:
        masses = [m if m > 0 else f for m, f in zip(amass, masses)]
    mvec = np.array([masses[d["ityp"][a] - 1] for a in range(nat) for _ in range(3)])
    c = phi.transpose(2, 0, 3, 1).reshape(3 * nat, 3 * nat)
    c = 0.5 * (c + c.conj().T)
    c = c / np.sqrt(np.outer(mvec, mvec)) / AMU_RY
    w2, v = np.linalg.eigh(c)
    z = v / np.sqrt(AMU_RY * mvec)[:, None]
    freq = np.sign(w2) * np.sqrt(np.abs(w2)) * RY_CM1
    zr = z.real.reshape(nat, 3, 3 * nat)  # (atom, direction, mode)
    p = np.einsum("ija,ajn->in", zeu, zr)
    ir = 2 * (p ** 2).sum(axis=0) * 10514.017234205958
    r = np.einsum("ijka,akn->ijn", ram, zr)
    a = (r[0, 0] + r[1, 1] + r[2, 2]) / 3
    b2 = ((r[0, 0] - r[1, 1]) ** 2 + (r[1, 1] - r[2, 2]) ** 2 + (r[0, 0] - r[2, 2]) ** 2 +
          6 * (r[0, 1] ** 2 + r[0, 2] ** 2 + r[1, 2] ** 2)) / 2
    act = (45 * a * a + 7 * b2) * AMU_RY
    with np.errstate(divide="ignore", invalid="ignore"):
        depol = 3 * b2 / (45 * a * a + 4 * b2)  # a mode without Raman tensor: 0/0
    cm = 3 / (np.trace(eps) / 3 + 2)
    alpha = (eps - np.eye(3)) * omega * 0.1481847095290449 / (4 * np.pi)
    zt = 30.190134847864996 * p
    eps_new = eps.copy()
    for n in range(3 * nat):
        if w2[n] > 1e-8:
            eps_new += 298441.9195871544 / omega * np.outer(zt[:, n], zt[:, n]) / (w2[n] * 10823060.127276313)
    has_raman = np.abs(r).max() >= 1e-12
    return dict(freq=freq, ir=ir, act=act, depol=depol, cm=cm, alpha=alpha, eps_new=eps_new,
                has_raman=has_raman, eps=eps, dz=dz, dphi=dphi)


def report(path):
    lines = open(path).read().splitlines()
    out = {}
    k = next(n for n, l in enumerate(lines) if "for Clausius-Mossotti correction" in l)
    out["cm"] = float(lines[k].split()[2])
    out["alpha"] = np.array([[float(x) for x in lines[k + 1 + i].split()] for i in range(3)])
    k = next(n for n, l in enumerate(lines) if l.startswith("# mode   [cm-1]"))
    out["has_raman"] = "Raman" in lines[k]
    rows = []
    for l in lines[k + 1:]:
        if not l.strip():
            break
        rows.append([float(x) for x in l.split()])
    out["table"] = np.array(rows)
    for l in lines:
        if l.startswith("     Acoustic Sum Rule: || Z*(ASR)"):
            out["dz"] = float(l.split("=")[-1])
        if l.startswith("     Acoustic Sum Rule: ||dyn(ASR)"):
            out["dphi"] = float(l.split("=")[-1])
    e = [n for n, l in enumerate(lines) if l.startswith(" ... with zone-center polar mode")]
    if e:
        out["eps_new"] = np.array([[float(x) for x in lines[e[0] + 1 + i].split()] for i in range(3)])
    return out


def groups(freq, tol=0.05):
    g, cur = [], [0]
    for n in range(1, len(freq)):
        if abs(freq[n] - freq[cur[-1]]) < tol:
            cur.append(n)
        else:
            g.append(cur)
            cur = [n]
    g.append(cur)
    return g


def compare(rep, ref, label=""):
    bad = []
    def check(name, ok, detail):
        print(f"{label}{name}: {detail}")
        if not ok:
            bad.append(name)
    check("Clausius-Mossotti factor", abs(rep["cm"] - ref["cm"]) < 1.1e-6, (rep["cm"], ref["cm"]))
    da = np.abs(rep["alpha"] - ref["alpha"]).max()
    check("polarizability", da < 1.1e-6 * max(1, np.abs(ref["alpha"]).max()) + 1e-6, da)
    check("Raman header", rep["has_raman"] == ref["has_raman"], rep["has_raman"])
    t = rep["table"]
    n = len(ref["freq"])
    check("number of modes", t.shape[0] == n, t.shape)
    if t.shape[0] == n:
        df = np.abs(t[:, 1] - ref["freq"]).max()
        check("frequencies (cm-1)", df < 0.006, df)
        dt = np.abs(t[:, 2] - ref["freq"] * 0.0299792458).max()
        check("frequencies (THz)", dt < 6e-5, dt)
        cols = [("IR", 3, ref["ir"], 6e-5)]
        if ref["has_raman"]:
            cols += [("Raman activity", 4, ref["act"], 6e-5), ("depolarization", 5, ref["depol"], 6e-5)]
        for name, c, v, tol in cols:
            worst = 0.0
            for g in groups(ref["freq"]):
                # Depolarization ratios of a degenerate group depend on its basis: only single modes.
                if name == "depolarization" and len(g) > 1:
                    continue
                diff = abs(sum(t[m, c] for m in g) - sum(v[m] for m in g))
                worst = max(worst, diff / max(1.0, abs(sum(v[m] for m in g))))
            check(name, worst < tol * 3, worst)
    for key in ["dz", "dphi"]:
        if key in rep:
            check(f"sum-rule norm {key}", abs(rep[key] - ref[key]) < 1e-6 * max(ref[key], 1e-6), (rep[key], ref[key]))
    if "eps_new" in rep:
        de = np.abs(rep["eps_new"] - ref["eps_new"]).max()
        check("permittivity with polar modes", de < 1.1e-6 * max(1, np.abs(ref["eps_new"]).max()) + 1e-6, de)
    return bad


def same(a, b):
    ta, tb = report(a)["table"], report(b)["table"]
    if ta.shape != tb.shape:
        print(f"FAIL: tables {ta.shape} and {tb.shape}")
        return 1
    bad = 0
    for g in groups(ta[:, 1]):
        for c in range(1, ta.shape[1]):
            if c == 5 and len(g) > 1:
                continue
            x, y = ta[g, c].sum(), tb[g, c].sum()
            if abs(x - y) > 2e-4 * len(g) * max(1, abs(x)):
                print(f"FAIL: modes {[m + 1 for m in g]} column {c + 1}: {x} and {y}")
                bad += 1
    print(f"{a} and {b}: {len(ta)} modes compared")
    return 1 if bad else 0


if __name__ == "__main__":
    if sys.argv[1] == "same":
        sys.exit(same(sys.argv[2], sys.argv[3]))
    ap = argparse.ArgumentParser()
    ap.add_argument("report")
    ap.add_argument("dynfile")
    ap.add_argument("--asr", default="no")
    ap.add_argument("--q", type=float, nargs=3, default=[0, 0, 0])
    ap.add_argument("--amass", type=float, nargs="*")
    ap.add_argument("--omega", type=float)
    a = ap.parse_args()
    d = dyn_synth.read_text(a.dynfile)
    if a.omega:
        d["omega"] = a.omega
    ref = analysis(d, a.asr, a.q, a.amass)
    bad = compare(report(a.report), ref)
    if bad:
        print("FAIL:", ", ".join(bad))
    sys.exit(1 if bad else 0)

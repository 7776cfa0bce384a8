"""Checks of the Wannier electron-phonon mode of vibrax (check_vibrax_elph_wannier.sh).

  wfc_r DUMP OUT [K1,K2,...]
      writes the real-space wavefunction file from a wfc_dump_probe dump: record (ik-1) nbnd + ib
      holds band ib of point ik (of the listed dump points, 1-based, all when none are given) on
      the whole smooth grid, sum_G c_G exp(i G.r), first index fastest.
  layout FILE NK NBND NAT NTYP B1 B2 NSYM [NQS MINUS_Q_INDEX]
      the file's record count and record lengths against the table of the format, the band
      window, the small group of q first, the inverses, the star vectors beyond nqs zero.
  cart FILE PHSAVE TOL
      the elements of FILE equal those of a run whose patterns are the Cartesian displacements.
  pattern FILE PHSAVE TOL
      the elements of FILE, Cartesian, equal those of a run in its own patterns u, rotated:
      g_pattern = g_cart u.
  same FILE1 FILE2 TOL [ETOL]
      the same records: the elements to TOL, the band energies to ETOL (default TOL), the k
      points to 1e-12, every other record byte for byte.
  sums FILE PHSAVE TOL
      q != 0: for every k point and pair of degenerate groups (at k and at the point of the
      list equivalent to k+q, from the energies of FILE), the sum of |g|^2 of each Cartesian
      displacement equals that of a run in Cartesian patterns (to TOL of the largest |g|^2).
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import elph_check  # noqa: E402


def records(name):
    data = open(name, "rb").read()
    out, pos = [], 0
    while pos < len(data):
        n = int(np.frombuffer(data, np.int32, 1, pos)[0])
        out.append(data[pos + 4:pos + 4 + n])
        m = int(np.frombuffer(data, np.int32, 1, pos + 4 + n)[0])
        if m != n:
            raise SystemExit("FAIL %s: broken record framing at byte %d" % (name, pos))
        pos += n + 8
    return out


def parse(name):
    r = records(name)
    i32 = lambda b: np.frombuffer(b, np.int32)
    f64 = lambda b: np.frombuffer(b, np.float64)
    c128 = lambda b: np.frombuffer(b, np.complex128)
    d = {"raw": r}
    d["xq"] = f64(r[0])
    d["nelec"] = f64(r[1])[0]
    b1, b2, nbnd = i32(r[2])
    nmodes, nk, nat, ntyp = i32(r[3])
    d.update(b1=b1, b2=b2, nbnd=nbnd, nmodes=nmodes, nk=nk, nat=nat, ntyp=ntyp)
    d["w2"] = f64(r[6])
    d["u"] = c128(r[7]).reshape((nmodes, nmodes)).T
    d["dyn"] = c128(r[8]).reshape((nmodes, nmodes)).T
    nb = b2 - b1 + 1
    xk, et, g = [], [], []
    p = 9
    for ik in range(nk):
        xk.append(f64(r[p]))
        et.append(f64(r[p + 1]))
        g.append([c128(r[p + 2 + nu]).reshape((nb, nb)).T for nu in range(nmodes)])
        p += 2 + nmodes
    d["xk"], d["et"] = np.array(xk), np.array(et)
    d["g"] = np.array(g).transpose(0, 2, 3, 1)  # (nk, band at k+q, band at k, mode)
    d["at"] = np.array([f64(r[p + j]) for j in range(3)])
    d["bg"] = np.array([f64(r[p + 3 + j]) for j in range(3)])
    nsym, nqs, mqi = i32(r[p + 6])
    d.update(nsym=nsym, nqs=nqs, minus_q_index=mqi)
    p += 7
    ops = []
    for isym in range(nsym):
        head = i32(r[p])
        s = np.zeros((3, 3), int)
        for n in range(9):
            i, j, v = i32(r[p + 1 + n])
            s[i - 1, j - 1] = v
        irt = [int(i32(r[p + 10 + na])[1]) for na in range(nat)]
        q = p + 10 + nat
        rtau = np.zeros((3, nat))
        for n in range(3 * nat):
            ii = np.frombuffer(r[q + n][:8], np.int32)
            rtau[ii[0] - 1, n % nat] = np.frombuffer(r[q + n][8:], np.float64)[0]
        q += 3 * nat
        qstar = np.array([np.frombuffer(r[q + i][4:], np.float64)[0] for i in range(3)])
        ops.append(dict(head=head, s=s, irt=irt, rtau=rtau, qstar=qstar))
        p = q + 3
    d["ops"] = ops
    d["count"] = len(r)
    return d


def layout(args):
    name = args[0]
    nk, nbnd, nat, ntyp, b1, b2, nsym = map(int, args[1:8])
    nm, nb = 3 * nat, b2 - b1 + 1
    want = [24, 8, 12, 16, 52, 11 * ntyp + 28 * nat, 8 * nm, 16 * nm * nm, 16 * nm * nm]
    for _ in range(nk):
        want += [24, 8 * nb] + [16 * nb * nb] * nm
    want += [24] * 6 + [12]
    for _ in range(nsym):
        want += [12] + [12] * 9 + [8] * nat + [16] * (3 * nat) + [12] * 3
    got = [len(x) for x in records(name)]
    print("%s: %d records (expected %d)" % (name, len(got), len(want)))
    if got != want:
        bad = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]), None)
        print("FAIL record lengths differ (first at record %s)" % (bad + 1 if bad is not None else "-"))
        return 1
    d = parse(name)
    if len(args) > 8 and (d["nqs"], d["minus_q_index"]) != (int(args[8]), int(args[9])):
        print("FAIL nqs, minus_q_index = %d, %d" % (d["nqs"], d["minus_q_index"]))
        return 1
    if (d["b1"], d["b2"], d["nbnd"]) != (b1, b2, nbnd):
        print("FAIL band window %s" % ((d["b1"], d["b2"], d["nbnd"]),))
        return 1
    # The small group of q (the operations that give member 1) comes first; every operation's
    # inverse is listed; the star vectors beyond nqs are zero.
    first = [op["head"][2] == 1 for op in d["ops"]]
    if first != sorted(first, reverse=True):
        print("FAIL the small group of q is not first: %s" % [op["head"][2] for op in d["ops"]])
        return 1
    for op in d["ops"]:
        inv = d["ops"][op["head"][1] - 1]["s"]
        if not np.array_equal(inv @ op["s"], np.eye(3, dtype=int)):
            print("FAIL operation %d: its inverse %d is not" % (op["head"][0], op["head"][1]))
            return 1
    for isym, op in enumerate(d["ops"]):
        if op["head"][0] != isym + 1 or not 1 <= op["head"][2] <= d["nqs"]:
            print("FAIL operation %d: header %s" % (isym + 1, op["head"]))
            return 1
        if isym >= d["nqs"] and np.any(op["qstar"] != 0.0):
            print("FAIL q_star column %d beyond nqs = %d is not zero" % (isym + 1, d["nqs"]))
            return 1
    return 0


def cart(args):
    d = parse(args[0])
    xk, m, _ = elph_check.read_phsave(args[1])
    b1, b2 = d["b1"] - 1, d["b2"]
    ref = m[:, b1:b2, b1:b2, :]
    if ref.shape != d["g"].shape:
        print("FAIL shapes %s against %s" % (d["g"].shape, ref.shape))
        return 1
    err = np.max(np.abs(d["g"] - ref))
    print("largest difference from the Cartesian run %.3e (largest element %.3e)" %
          (err, np.max(np.abs(ref))))
    if not np.allclose(d["u"], np.eye(d["nmodes"]), atol=0):
        print("FAIL u is not the identity")
        return 1
    return 0 if err < float(args[2]) else 1


def pattern(args):
    d = parse(args[0])
    _, m, u = elph_check.read_phsave(args[1])
    b1, b2 = d["b1"] - 1, d["b2"]
    ref = m[:, b1:b2, b1:b2, :]
    rot = np.einsum("kjin,np->kjip", d["g"], u)
    err = np.max(np.abs(rot - ref))
    print("largest difference from the pattern run %.3e (largest element %.3e)" %
          (err, np.max(np.abs(ref))))
    return 0 if err < float(args[2]) else 1


def same(args):
    a, b, tol = records(args[0]), records(args[1]), float(args[2])
    etol = float(args[3]) if len(args) > 3 else tol
    if [len(x) for x in a] != [len(x) for x in b]:
        print("FAIL %s and %s differ in their records" % (args[0], args[1]))
        return 1
    da, db = parse(args[0]), parse(args[1])
    dg = np.max(np.abs(da["g"] - db["g"]))
    de = np.max(np.abs(da["et"] - db["et"]))
    dk = np.max(np.abs(da["xk"] - db["xk"]))
    # The other records (header, modes read from the same text file, symmetry) are exact.
    per_k = range(9, 9 + da["nk"] * (2 + da["nmodes"]))
    diff = [i + 1 for i, (x, y) in enumerate(zip(a, b)) if i not in per_k and x != y]
    print("%s against %s: elements within %.3e, energies %.3e, k points %.3e; %d other records "
          "differ" % (args[0], args[1], dg, de, dk, len(diff)))
    if diff:
        print("FAIL records %s differ" % diff[:5])
        return 1
    return 0 if dg < tol and de < etol and dk < 1e-12 else 1


def wfc_r(args):
    raw = open(args[0], "rb").read()
    nks, nbnd, npol, n1, n2, n3 = np.frombuffer(raw, np.int32, 6)
    pos = 24 + 8 * (1 + 9 + 9 + nbnd * nks + 3 * nks)
    bands = []
    for _ in range(nks):
        npw = int(np.frombuffer(raw, np.int32, 1, pos)[0])
        pos += 4
        mill = np.frombuffer(raw, np.int32, 3 * npw, pos).reshape((npw, 3))
        pos += 12 * npw
        c = np.frombuffer(raw, np.complex128, npw * npol * nbnd, pos).reshape((nbnd, npol, npw))
        pos += 16 * npw * npol * nbnd
        bands.append((mill, c))
    pick = [int(x) for x in args[2].split(",")] if len(args) > 2 else range(1, nks + 1)
    with open(args[1], "wb") as f:
        for k in pick:
            mill, c = bands[k - 1]
            for ib in range(nbnd):
                for s in range(npol):
                    a = np.zeros((n3, n2, n1), complex)
                    a[mill[:, 2] % n3, mill[:, 1] % n2, mill[:, 0] % n1] = c[ib, s]
                    f.write((np.fft.ifftn(a) * a.size).astype(np.complex128).tobytes())
    return 0


def sums(args):
    d = parse(args[0])
    xk_r, m, _ = elph_check.read_phsave(args[1])
    b1, b2 = d["b1"] - 1, d["b2"]
    at = d["at"]
    kc = d["xk"]  # crystal
    rc = np.asarray(xk_r) @ at.T  # the reference's k points (possibly fewer), crystal

    def index_of(c, pts):
        for i, y in enumerate(pts):
            dd = c - y
            if np.all(np.abs(dd - np.round(dd)) < 1e-6):
                return i
        raise SystemExit("FAIL no point %s" % c)

    worst, scale, refolded = 0.0, 0.0, 0
    for jr in range(len(rc)):
        ik = index_of(rc[jr], kc)
        ikq = index_of(kc[ik] + d["xq"], kc)
        refolded += int(np.any(np.abs(kc[ik] + d["xq"] - kc[ikq]) > 0.5))
        ek, ekq = d["et"][ik], d["et"][ikq]
        g, r = d["g"][ik], m[jr][b1:b2, b1:b2, :]
        scale = max(scale, np.max(np.abs(r) ** 2))
        for ga in elph_check.groups_of(ekq):
            for gb in elph_check.groups_of(ek):
                for nu in range(d["nmodes"]):
                    a = np.sum(np.abs(g[np.ix_(ga, gb, [nu])]) ** 2)
                    b = np.sum(np.abs(r[np.ix_(ga, gb, [nu])]) ** 2)
                    worst = max(worst, abs(a - b))
    print("%d points (%d with k+q refolded by a G): largest difference of the group sums of "
          "|g|^2 %.3e (largest |g|^2 %.3e)" % (len(rc), refolded, worst, scale))
    if refolded == 0:
        print("FAIL no point needs a reciprocal-lattice vector")
        return 1
    return 0 if worst < float(args[2]) * scale else 1


if __name__ == "__main__":
    mode = sys.argv[1]
    fn = {"wfc_r": wfc_r, "layout": layout, "cart": cart, "pattern": pattern, "same": same,
          "sums": sums}[mode]
    sys.exit(fn(sys.argv[2:]))

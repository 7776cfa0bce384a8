"""The semicore files and the Bethe-Salpeter files of quasiprep on the CH4 fixture, against truths
computed here with numpy from the saved states.

Usage:
  check_semicore_bse.py semicore DUMP TXT RUN WRITER_REPORT READER_REPORT M RADIUS
  check_semicore_bse.py bse DUMP TXT RUN REPORT RADIUS [--z]
  check_semicore_bse.py same DUMP_A DUMP_B TOL
  check_semicore_bse.py slices ONE NPW_1 TWO_1 NPW_2 TWO_2 ...
  check_semicore_bse.py span DUMP_A DUMP_B M TOL

DUMP is gwprep_dump (the files are read through the readers next to their writers), TXT the
textual forms of the saved states (evc.xml, gk.xml, gv.xml, eigenval.xml), RUN the run directory
of a one-process run (so that its "wiwjwfc_red1" holds the G vectors in the global order), RADIUS
the truncation radius of the interaction (bohr).

semicore: ".sc_states" has 4 + (N - M)(M + 1) records; its energies are the saved ones; each pair
  density is the FFT of phi_i psi_j (1e-12) with a zero G = 0 entry; each state record is the
  saved state; the writer printed "Putting to zero:" and the reader "It should be zero:" with zeros
  once per pair density; each state b > M "corresponds to AE state:" b - M with overlap 1.000;
  ".sc_gvphi" has 4 + K N records of M reals equal to sum_r R(r) (v w_k)(r) / N_r formed here.
bse: the localized orbitals are the saved states rotated by ".wannier"; o_mat of ".wbse" equals
  sum_r psi_i^2 psi_j^2 / N_r (1e-10), is symmetric with a positive diagonal; ".iwwbse" lists the
  partners at or above s_bse; ".zbse" has 4 + pairs records and "bse ii found=" the pair count;
  with --z every Z_k(i, j) equals 2 sum_G Re((v w_k)(G)* rho_ij(G)) with rho_ij the FFT of
  psi_i psi_j (1e-10), the "vww_bse1." file is v rho_ij (1e-10) and "vww_quasiprep.dat" has the
  printed number of lines and the root's values.
same: two dumps of the same file kind hold the same records within TOL (relative to the largest
  value).
span: two ".sc_gvphi" dumps of runs whose bases span one space (the same plane waves, other
  vectors) give, for every state i > M and semicore state s, the same sum_k V(k, i, s)^2 within
  TOL: it is the squared projection of the Coulomb potential of the pair density on the basis.
slices: the "vww_bse" records of several processes (their dumps with their plane-wave counts),
  put back in global order, equal the records of the one-process file (1e-12): each plane wave of
  a slice is placed at the global position whose values over all records agree; every global
  position is taken exactly once.
"""

import os
import math
import re
import struct
import sys

import numpy as np
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from unformatted import records  # noqa: E402


def fail(msg):
    sys.exit(msg)


def numbers(text, tag):
    block = text.split(f"<{tag}")[1].split(">", 1)[1].split(f"</{tag.split()[0]}>")[0]
    return [float(v) for v in block.replace(",", " ").split()]


def dump(path):
    """A gwprep_dump report: the header fields and the labelled records, in order."""
    head, rows = {}, []
    for line in open(path):
        key, _, rest = line.partition(":")
        vals = rest.split()
        if len(vals) == 1 and key not in ("et", "o_mat", "v", "z", "rho", "psi", "vww", "partners"):
            head[key] = float(vals[0])
        else:
            rows.append((key, np.array([float(v) for v in vals])))
    return head, rows


def as_complex(v):
    return v[0::2] + 1j * v[1::2]


class Save:
    """The saved states of the fixture on the dense grid."""

    def __init__(self, txt):
        evc_text = open(f"{txt}/evc.xml").read()
        self.nbnd = int(re.search(r'nbnd="(\d+)"', evc_text).group(1))
        c = []
        for b in range(1, self.nbnd + 1):
            v = numbers(evc_text, f"evc.{b} ")
            c.append(np.array(v[0::2]) + 1j * np.array(v[1::2]))
        self.coeffs = np.array(c).T
        self.index = np.array([int(v) for v in numbers(open(f"{txt}/gk.xml").read(), "INDEX ")])
        gv_text = open(f"{txt}/gv.xml").read()
        self.mill_all = np.array(numbers(gv_text, "g "), dtype=int).reshape(-1, 3)
        self.nr = [int(re.search(rf'nr{k}s="(\d+)"', gv_text).group(1)) for k in (1, 2, 3)]
        self.npts = self.nr[0] * self.nr[1] * self.nr[2]
        self.npw = len(self.index)
        self.et = np.array(numbers(open(f"{txt}/eigenval.xml").read(), "EIGENVALUES ")) * 2.0
        self.alat = 10.0
        self.omega = self.alat**3

    def to_grid(self, values, mill):
        f = np.zeros(self.nr, dtype=complex)
        for (m1, m2, m3), v in zip(mill, values):
            f[m1 % self.nr[0], m2 % self.nr[1], m3 % self.nr[2]] = v
            if (m1, m2, m3) != (0, 0, 0):
                f[-m1 % self.nr[0], -m2 % self.nr[1], -m3 % self.nr[2]] = np.conj(v)
        return np.fft.ifftn(f) * self.npts

    def from_grid(self, psi, mill):
        f = np.fft.fftn(psi) / self.npts
        return np.array([f[m1 % self.nr[0], m2 % self.nr[1], m3 % self.nr[2]] for m1, m2, m3 in mill])

    def states(self):
        mill = self.mill_all[self.index - 1]
        return np.array([self.to_grid(self.coeffs[:, b], mill).real for b in range(self.nbnd)])

    def fac(self, count, radius):
        """The truncated Coulomb factor of the first count global G vectors (Ry)."""
        tpiba = 2 * math.pi / self.alat
        out = np.empty(count)
        for g, m in enumerate(self.mill_all[:count]):
            q2 = float(m @ m)
            if q2 > 1e-8:
                out[g] = 8 * math.pi / (tpiba**2 * q2) * (1 - math.cos(math.sqrt(q2) * tpiba * radius))
            else:
                out[g] = 8 * math.pi * radius**2 / 2
        return out / self.omega


def basis_records(run, max_ngm):
    raw = np.fromfile(f"{run}/ch4.wiwjwfc_red1", dtype="<c16")
    if raw.size % max_ngm:
        fail(f"wiwjwfc_red1: {raw.size} values, not records of {max_ngm}")
    return raw.reshape(-1, max_ngm)


def printed(report, key):
    return [line for line in open(report) if key in line]


def max_ngm_of(report):
    line = printed(report, "MAX_NGM:")
    if not line:
        fail(f"{report}: no MAX_NGM: line")
    return int(line[0].split()[1])


def close(a, b, tol, what):
    a, b = np.asarray(a), np.asarray(b)
    if a.shape != b.shape:
        fail(f"{what}: shapes {a.shape} and {b.shape}")
    scale = max(np.abs(b).max(), 1e-300)
    d = np.abs(a - b).max() / scale
    if d > tol:
        fail(f"{what}: relative difference {d:.2e} above {tol:.0e}")


def semicore(args):
    dump_out, txt, run, writer, reader, m, radius = args
    m, radius = int(m), float(radius)
    save = Save(txt)
    n = save.nbnd
    head, rows = dump(dump_out + ".sc_states")
    if int(head["records"]) != 4 + (n - m) * (m + 1):
        fail(f".sc_states: {head['records']:.0f} records, {4 + (n - m) * (m + 1)} expected")
    if (int(head["n"]), int(head["m"]), int(head["p"])) != (n, m, save.npw):
        fail(f".sc_states: header {head}, expected n {n} m {m} p {save.npw}")
    close(rows[0][1], save.et[:n], 1e-12, ".sc_states energies against the saved ones")
    psi = save.states()
    mill = save.mill_all[: save.npw]
    rho_rows = [as_complex(v) for k, v in rows if k == "rho"]
    psi_rows = [as_complex(v) for k, v in rows if k == "psi"]
    rho = {}
    for t, (j, i) in enumerate((j, i) for j in range(m + 1, n + 1) for i in range(1, m + 1)):
        got = rho_rows[t]
        if got[0] != 0:
            fail(f"pair density ({i}, {j}): G = 0 entry {got[0]}")
        want = save.from_grid(psi[i - 1] * psi[j - 1], mill)
        want[0] = 0
        if np.abs(got - want).max() > 1e-12:
            fail(f"pair density ({i}, {j}) against the FFT of phi_i psi_j: {np.abs(got - want).max():.2e}")
        rho[(i, j)] = got
    for t, j in enumerate(range(m + 1, n + 1)):
        want = np.zeros(save.npw, dtype=complex)
        want[save.index - 1] = save.coeffs[:, j - 1]
        if np.abs(psi_rows[t] - want).max() > 1e-14:
            fail(f"state record {j} is not the saved state")
    zeros = [line.split(":", 1)[1] for line in printed(writer, "Putting to zero:")]
    if len(zeros) != (n - m) * m:
        fail(f"{len(zeros)} 'Putting to zero:' lines, {(n - m) * m} expected")
    for z in zeros:
        re_im = [float(v) for v in re.findall(r"\(([^,]+),([^)]+)\)", z)[0]]
        if abs(re_im[0]) > 1e-12 or abs(re_im[1]) > 1e-12:
            fail(f"a pair density's G = 0 value before zeroing: {z.strip()}")
    should = printed(reader, "It should be zero:")
    if len(should) != (n - m) * m:
        fail(f"{len(should)} 'It should be zero:' lines, {(n - m) * m} expected")
    if any(re.search(r"\(0\.0+,0\.0+\)", line) is None for line in should):
        fail("an 'It should be zero:' line is not zero")
    match = {}
    for line in printed(reader, "KS state:"):
        f = line.split()  # KS state: b corresponds to AE state: a overlap
        b, a, o = int(f[2]), int(f[7]), float(f[8])
        match[b] = a
        if b > m and (a != b - m or abs(o - 1.0) > 1e-3):
            fail(f"own state {b} matched to {a} with overlap {o}")
    if sorted(match) != list(range(1, n + 1)):
        fail(f"matching lines for {sorted(match)}")

    head, rows = dump(dump_out + ".sc_gvphi")
    k_count = int(head["k"])
    if int(head["records"]) != 4 + k_count * n or (int(head["m"]), int(head["n"])) != (m, n):
        fail(f".sc_gvphi: header {head}")
    close(rows[0][1], save.et[:m], 1e-12, ".sc_gvphi energies")
    max_ngm = max_ngm_of(reader)
    basis = basis_records(run, max_ngm)
    if basis.shape[0] < k_count:
        fail(f"{basis.shape[0]} basis records, {k_count} used")
    fac = save.fac(max_ngm, radius)
    r_pair = {key: save.to_grid(v, mill).real for key, v in rho.items()}
    got = np.array([v for k, v in rows[1:]]).reshape(k_count, n, m)
    want = np.empty_like(got)
    for k in range(k_count):
        vw = save.to_grid(fac * basis[k], save.mill_all[:max_ngm]).real
        for i in range(1, n + 1):
            for s in range(1, m + 1):
                want[k, i - 1, s - 1] = (r_pair[(s, match[i] + m)] * vw).sum() / save.npts
    if np.abs(want).max() == 0:
        fail("every element formed here is zero: the check would be empty")
    close(got, want, 1e-10, ".sc_gvphi against sum_r R (v w_k)")
    print(f"semicore M={m}: {4 + (n - m) * (m + 1)} + {4 + k_count * n} records checked")


def bse(args):
    dump_out, txt, run, report, radius = args[:5]
    with_z = "--z" in args
    radius = float(radius)
    save = Save(txt)
    recs = records(f"{run}/ch4.wannier")
    nbnd = struct.unpack("<i", recs[1])[0]
    nv = struct.unpack("<i", recs[2])[0]
    u = np.array([np.frombuffer(r, "<c16") for r in recs[6 : 6 + nbnd]]).T.real
    psi = np.tensordot(u.T, save.states(), axes=1)[:nv]
    sq = psi**2
    o_want = np.einsum("ixyz,jxyz->ij", sq, sq) / save.npts
    head, rows = dump(dump_out + ".wbse")
    s_bse = head["s_bse"]
    if int(head["n_v"]) != nv or int(head["records"]) != 2 + nv:
        fail(f".wbse: header {head}")
    o_got = np.array([v for k, v in rows]).T  # rows are columns
    close(o_got, o_want, 1e-10, "o_mat against sum_r psi_i^2 psi_j^2")
    if np.abs(o_got - o_got.T).max() > 1e-14 * np.abs(o_got).max():
        fail("o_mat is not symmetric")
    if (np.diag(o_got) <= 0).any():
        fail("o_mat has a diagonal element <= 0")
    pairs = [(i, j) for i in range(nv) for j in range(nv) if o_want[i, j] >= s_bse]
    counts = [int((o_want[:, i] >= s_bse).sum()) for i in range(nv)]
    p = max(counts)
    head, rows = dump(dump_out + ".iwwbse")
    if (int(head["records"]), int(head["p"])) != (3 + nv, p):
        fail(f".iwwbse: header {head}, P {p} expected")
    for i, (k, v) in enumerate(rows):
        want = [j + 1 for j in range(nv) if o_want[j, i] >= s_bse] + [0] * (p - counts[i])
        if list(v.astype(int)) != want:
            fail(f".iwwbse: partners of {i + 1}: {list(v.astype(int))}, {want} expected")
    head, rows = dump(dump_out + ".zbse")
    if int(head["records"]) != 4 + len(pairs) or int(head["p"]) != p:
        fail(f".zbse: {head}, {4 + len(pairs)} records and P {p} expected")
    found = [line.split("=")[1].split()[0] for line in printed(report, "bse ii found=")]
    if found != [str(len(pairs))]:
        fail(f"'bse ii found=' {found}, {len(pairs)} expected")
    if with_z:
        k_count = int(head["k"])
        max_ngm = max_ngm_of(report)
        basis = basis_records(run, max_ngm)
        npw = save.npw
        fac = save.fac(npw, radius)
        w = np.zeros((k_count, npw), dtype=complex)
        n_w = min(npw, max_ngm)
        w[:, :n_w] = basis[:k_count, :n_w]
        vw = fac * w
        mill = save.mill_all[:npw]
        z_want, v_want = [], []
        for i, j in pairs:
            rho = save.from_grid(psi[i] * psi[j], mill)
            z = 2 * (np.conj(vw) * rho).real.sum(axis=1) - (np.conj(vw[:, 0]) * rho[0]).real
            z_want.append(z)
            v_want.append(fac * rho)
        close(np.array([v for k, v in rows]), np.array(z_want), 1e-10, "Z_k(i, j) against the FFT")
        head, vrows = dump(dump_out + ".vww_bse")
        got = np.array([as_complex(v) for k, v in vrows])
        close(got, np.array(v_want), 1e-10, "vww_bse against v rho_ij")
        lines = open(f"{run}/vww_quasiprep.dat").read().split("\n")[:-1]
        if len(lines) != len(pairs) * (1 + npw):
            fail(f"vww_quasiprep.dat: {len(lines)} lines, not {len(pairs)} pairs of 1 + {npw}")
        first = [complex(*map(float, t.strip(" ()").split(","))) for t in lines[1 : 1 + npw]]
        if int(lines[0]) != npw:
            fail("vww_quasiprep.dat: not the plane-wave count first")
        close(np.array(first), got[0], 1e-15, "vww_quasiprep.dat against the first record")
    print(f"bse s_bse={s_bse}: {len(pairs)} pairs checked")


def same(args):
    a, b, tol = args
    ha, ra = dump(a)
    hb, rb = dump(b)
    if ha != hb or [k for k, _ in ra] != [k for k, _ in rb]:
        fail(f"{a} and {b}: headers {ha} and {hb}")
    if ra:
        close(np.concatenate([v for _, v in ra]), np.concatenate([v for _, v in rb]), float(tol),
              f"{a} against {b}")
    print(f"same: {len(ra)} records")


def slices(args):
    one = np.array([as_complex(v) for _, v in dump(args[0])[1]])  # (records, npw)
    total = one.shape[1]
    taken = np.zeros(total, dtype=int)
    worst, n_all = 0.0, 0
    scale = np.abs(one).max()
    for path, npw in zip(args[2::2], args[1::2]):
        part = np.array([as_complex(v) for _, v in dump(path)[1]])
        if part.shape != (one.shape[0], int(npw)):
            fail(f"{path}: {part.shape}, ({one.shape[0]}, {npw}) expected")
        for g in range(part.shape[1]):
            d = np.abs(one - part[:, g : g + 1]).max(axis=0)
            best = int(d.argmin())
            taken[best] += 1
            worst = max(worst, d[best] / scale)
        n_all += part.shape[1]
    if n_all != total or (taken != 1).any():
        fail(f"the slices hold {n_all} plane waves for {total}; positions taken twice or never")
    if worst > 1e-12:
        fail(f"slices against the one-process file: {worst:.2e}")
    print(f"slices: {n_all} plane waves in {len(args[1::2])} files")


def span(args):
    a, b, m, tol = args[0], args[1], int(args[2]), float(args[3])
    ha, ra = dump(a)
    hb, rb = dump(b)
    if ha != hb:
        fail(f"{a} and {b}: headers {ha} and {hb}")
    close(ra[0][1], rb[0][1], 1e-15, "the energies")
    k, n = int(ha["k"]), int(ha["n"])
    va = np.array([v for _, v in ra[1:]]).reshape(k, n, m)
    vb = np.array([v for _, v in rb[1:]]).reshape(k, n, m)
    # sum_k V(k, i, s)^2 = |P v R_s,a(i)|^2, P the projector on the basis: the same for any
    # orthonormal basis of the span; the states i > m have their partner, the others none.
    close((vb**2).sum(axis=0)[m:], (va**2).sum(axis=0)[m:], tol, "sum_k V^2 of the matched states")
    print(f"span: {n - m} states x {m} semicore states")


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    {"semicore": semicore, "bse": bse, "same": same, "slices": slices, "span": span}[mode](args)


if __name__ == "__main__":
    main()

"""numpy checks of the files of exportra, spillway, gridspill and dataswap, each written from
the file layout alone: the BerkeleyGW wavefunction file WFN of exportria (read by bgw_read) is
the independent source of the bands wherever one is needed.

    gw_files_check.py wfc_r FILE WFN        records against the inverse transform of WFN's bands
    gw_files_check.py forms INDEX INDEX...  toolkit files (links followed) hold the same values
    gw_files_check.py export INDEX WFN      the export directory against WFN
    gw_files_check.py spsi INDEX [KIND]     <psi_i|S psi_j> = delta_ij from the two wavefunction sets
                                            (KIND norm-conserving: S psi = psi)
    gw_files_check.py bands INDEX NPOL      the single-file export holds all nbnd bands of every k
                                            point, NPOL components of igwx values each, orthonormal
    gw_files_check.py gw DIR WFN VXC_DAT    QPLDA, matrixelements, k.dat, vxcdiag.dat and the four
                                            spectra of DIR against WFN, vxc.dat and numpy
    gw_files_check.py density A B [NELEC OMEGA]  two density files (either form) agree to 1e-12;
                                            with NELEC, their grid mean times OMEGA is NELEC
Each command prints nothing and exits 0 when every check passes, else prints the first failure
and exits 1.
"""
import os
import re
import struct
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bgw_read  # noqa: E402


def fail(msg):
    print(msg)
    sys.exit(1)


def band_grid(miller, coef, nr):
    """sum_G c(G) exp(i G.r) on the grid nr (first index fastest in the flattened result)."""
    a = np.zeros(nr, complex)
    a[miller[:, 0] % nr[0], miller[:, 1] % nr[1], miller[:, 2] % nr[2]] = coef
    return (np.fft.ifftn(a) * a.size).reshape(-1, order="F")


def wfc_r(path, wfn):
    w = bgw_read.read(wfn)
    nr = tuple(int(x) for x in w["fft_grid"])
    n = nr[0] * nr[1] * nr[2]
    nk, nb = w["nk"], w["nbnd"]
    data = np.fromfile(path, dtype=np.complex128)
    if data.size != nk * nb * n:
        fail("%s holds %d values, not %d k points x %d bands x %d points" % (path, data.size, nk, nb, n))
    data = data.reshape(nk * nb, n)
    worst = 0.0
    for ik in range(nk):
        for ib in range(nb):
            ref = band_grid(w["kgvectors"][ik], w["bands"][ik][ib][:, 0], nr)
            rec = data[ik * nb + ib]
            worst = max(worst, np.abs(rec - ref).max())
            # The plane waves are normalized: the grid mean of |psi|^2 is 1.
            if abs(np.mean(np.abs(rec) ** 2) - 1.0) > 1e-10:
                fail("k %d band %d: grid mean of |psi|^2 %.12f" % (ik + 1, ib + 1, np.mean(np.abs(rec) ** 2)))
    if worst > 1e-10:
        fail("records differ from the transform of WFN by %.3e" % worst)


# ---- toolkit files, textual and binary, read from their layout ----
# Textual: an XML document; a data element carries type and size attributes and holds its
# values one (or a row of "columns") per line, complex numbers as "re,im". A link element carries
# strata_link, the name of the file (beside the linking one) that holds the element instead.
# Binary: sequential records framed by 4-byte lengths; a tag is a record with a 4-byte control
# word followed by a record of its text; a data element's values follow its begin tag as one
# record of a 4-byte word and the values.
DTYPES = {("integer", 4): np.int32, ("real", 8): np.float64, ("complex", 8): np.complex128,
          ("logical", 4): np.int32}
TAG = re.compile(r'<([A-Za-z_][\w.\-]*)((?:\s+[\w.\-]+="[^"]*")*)\s*(/?)>')
ATTR = re.compile(r'([\w.\-]+)="([^"]*)"')


def _records(path):
    data = open(path, "rb").read()
    i, out = 0, []
    while i < len(data):
        (n,) = struct.unpack_from("<i", data, i)
        out.append(data[i + 4 : i + 4 + n])
        (m,) = struct.unpack_from("<i", data, i + 4 + n)
        if m != n:
            fail("%s: record framing broken at byte %d" % (path, i))
        i += 8 + n
    return out


def _is_binary(path):
    head = open(path, "rb").read(4)
    return head != b"<?xm"


def _values_text(kind, body):
    body = body.strip()
    if kind == "complex":
        return _complexes(body)
    if kind == "integer":
        return np.array([int(t) for t in body.split()], np.int64)
    if kind == "logical":
        return np.array([t.upper().startswith("T") for t in body.split()])
    return np.array([float(t.replace("D", "E").replace("d", "e")) for t in body.split()])


def toolkit_read(path, out=None):
    """The data elements of a toolkit file, links followed, in document order: (name, values)."""
    out = [] if out is None else out
    here = os.path.dirname(path)
    if _is_binary(path):
        recs = _records(path)
        i = 0
        while i < len(recs):
            text = recs[i].decode("latin-1", "replace")
            m = TAG.search(text)
            if m:
                attrs = dict(ATTR.findall(m.group(2)))
                if "strata_link" in attrs:
                    toolkit_read(os.path.join(here, attrs["strata_link"]), out)
                elif "type" in attrs and "size" in attrs and not m.group(3):
                    kind, size = attrs["type"], int(attrs["size"])
                    dt = DTYPES[(kind, int(attrs.get("kind", 4 if kind in ("integer", "logical") else 8)))]
                    v = np.frombuffer(recs[i + 1][4:], dtype=dt)
                    if v.size != size:
                        fail("%s: %s holds %d values, not %d" % (path, m.group(1), v.size, size))
                    out.append((m.group(1), v.astype(np.int64) if kind == "integer" else v))
                    i += 1
            i += 1
        return out
    text = open(path).read()
    pos = 0
    while True:
        m = TAG.search(text, pos)
        if not m:
            break
        attrs = dict(ATTR.findall(m.group(2)))
        pos = m.end()
        if "strata_link" in attrs:
            toolkit_read(os.path.join(here, attrs["strata_link"]), out)
        elif "type" in attrs and "size" in attrs and not m.group(3):
            end = text.index("</%s>" % m.group(1), pos)
            v = _values_text(attrs["type"], text[pos:end])
            if v.size != int(attrs["size"]):
                fail("%s: %s holds %d values, not %s" % (path, m.group(1), v.size, attrs["size"]))
            out.append((m.group(1), v))
            pos = end
    return out


def forms(*paths):
    ref = toolkit_read(paths[0])
    if not ref:
        fail(paths[0] + ": no data elements")
    for p in paths[1:]:
        other = toolkit_read(p)
        if [n for n, _ in other] != [n for n, _ in ref]:
            fail("%s and %s hold different elements" % (paths[0], p))
        for (n, a), (_, b) in zip(ref, other):
            if a.shape != b.shape or not np.allclose(a, b, rtol=1e-14, atol=1e-300):
                fail("%s differs between %s and %s" % (n, paths[0], p))


def _tree(path):
    import xml.etree.ElementTree as ET

    return ET.parse(path).getroot()


def _floats(text):
    return np.array([float(t) for t in text.replace(",", " ").split()])


def _complexes(text):
    pairs = (line.split(",") for line in text.strip().splitlines())
    return np.array([complex(float(a), float(b)) for a, b in pairs])


def export(index, wfn):
    """The single-file export directory against the bands of WFN."""
    r = _tree(index)
    w = bgw_read.read(wfn)
    nk, nb = w["nk"], w["nbnd"]
    alat = float(r.find("Cell/Data").get("alat"))
    a = np.array([_floats(r.find("Cell/a%d" % i).get("xyz")) for i in (1, 2, 3)])
    if np.abs(a - w["avec"].T * w["alat"]).max() > 1e-10:
        fail("lattice vectors differ from WFN")
    b = np.array([_floats(r.find("Cell/b%d" % i).get("xyz")) for i in (1, 2, 3)])
    if np.abs(a @ b.T - 2 * np.pi * np.eye(3)).max() > 1e-10:
        fail("a_i . b_j is not 2 pi delta_ij")
    if int(r.find("Dimensions/Kpoints").get("nktot")) != nk:
        fail("nktot differs from WFN")
    km = r.find("Kmesh")
    k = _floats(km.find("k").text).reshape(nk, 3)  # Cartesian, 2 pi / alat
    kcrys = k @ a.T / alat
    if np.abs(kcrys - w["kpoints"].T).max() > 1e-8:
        fail("k points differ from WFN")
    wts = _floats(km.find("weights").text)
    if abs(wts.sum() - 2.0) > 1e-12:
        fail("k weights sum to %.15f" % wts.sum())
    ng = int(r.find("Main_grid").get("npw"))
    g = _floats(r.find("Main_grid/g").text).astype(int).reshape(ng, 3)
    gg = _floats(r.find("Main_grid/gg").text)
    gc = g @ (b / (2 * np.pi / alat))
    if np.abs((gc**2).sum(1) - gg).max() > 1e-10:
        fail("gg is not |G|^2 of the Miller indices")
    if len({tuple(x) for x in g}) != ng:
        fail("repeated G vectors in the main grid")
    for ik in range(nk):
        e = _floats(r.find("Eigenvalues/e.%d" % (ik + 1)).text)
        if np.abs(e - w["energies"][:, ik, 0]).max() > 1e-12:
            fail("energies of k %d differ from WFN" % (ik + 1))
        wg = _floats(r.find("OCCUPATIONS/wg.%d" % (ik + 1)).text)
        if np.abs(wg - w["occupations"][:, ik, 0] * 1.0).max() > 1e-12 and np.abs(wg - 2 * w["occupations"][:, ik, 0]).max() > 1e-12:
            fail("occupations of k %d differ from WFN" % (ik + 1))
        grid = r.find("Wfc_grids/Kpoint.%d" % (ik + 1))
        index = _floats(grid.find("index").text).astype(int)
        if np.any(np.diff(index) <= 0):
            fail("index of k %d not ascending" % (ik + 1))
        mill = _floats(grid.find("grid").text).astype(int).reshape(-1, 3)
        if np.any(mill != g[index - 1]):
            fail("grid of k %d is not the main grid at index" % (ik + 1))
        if int(grid.get("npw")) != len(index) or len(index) != w["ngk"][ik]:
            fail("plane-wave count of k %d differs" % (ik + 1))
        ref = {tuple(m): j for j, m in enumerate(w["kgvectors"][ik])}
        order = [ref[tuple(m)] for m in mill]
        block = r.find("Eigenvectors/Kpoint.%d" % (ik + 1))
        if int(block.find("Info").get("igwx")) != len(index):
            fail("igwx of k %d" % (ik + 1))
        for ib in range(nb):
            c = _complexes(block.find("Wfc.%d" % (ib + 1)).text)
            if np.abs(c - w["bands"][ik][ib][order, 0]).max() > 1e-12:
                fail("band %d of k %d differs from WFN" % (ib + 1, ik + 1))


def spsi(index, kind="ultrasoft"):
    """kind "ultrasoft": S differs from 1; "norm-conserving": S psi is psi."""
    data = toolkit_read(index)
    names = [n for n, _ in data]
    psi = [v for n, v in data if n.startswith("Wfc.")]
    half = len(psi) // 2
    if half == 0 or len(psi) != 2 * half:
        fail("%s: %d wavefunction elements" % (index, len(psi)))
    nb = int(re.search(r'nbnd="(\d+)"', open(index).read()).group(1))
    worst = 0.0
    for k in range(half // nb):
        p = np.array(psi[k * nb : (k + 1) * nb])
        s = np.array(psi[half + k * nb : half + (k + 1) * nb])
        worst = max(worst, np.abs(p.conj() @ s.T - np.eye(nb)).max())
        plain = np.abs(np.diag(p.conj() @ p.T) - 1).max()
        if kind == "ultrasoft" and plain < 1e-6:
            fail("k %d: the bands are normalized without S: S plays no part" % (k + 1))
        if kind != "ultrasoft" and np.abs(p - s).max() > 1e-12:
            fail("k %d: S psi differs from psi without augmentation" % (k + 1))
    if worst > 1e-10:
        fail("<psi_i|S psi_j> departs from delta_ij by %.3e" % worst)


def bands(index, npol):
    npol = int(npol)
    r = _tree(index)
    nk = int(r.find("Dimensions/Kpoints").get("nktot"))
    for ik in range(1, nk + 1):
        block = r.find("Eigenvectors/Kpoint.%d" % ik)
        info = block.find("Info")
        nb, igwx = int(info.get("nbnd")), int(info.get("igwx"))
        if igwx != int(r.find("Wfc_grids/Kpoint.%d" % ik).get("npw")):
            fail("k %d: igwx %d is not the plane-wave count of the k point" % (ik, igwx))
        names = [e.tag for e in block if e.tag.startswith("Wfc.")]
        if names != ["Wfc.%d" % j for j in range(1, nb + 1)]:
            fail("k %d: %d band elements, not Wfc.1..Wfc.%d" % (ik, len(names), nb))
        c = [_complexes(block.find(n).text) for n in names]
        for j, v in enumerate(c):
            if v.size != npol * igwx:
                fail("k %d band %d: %d values, not %d x %d" % (ik, j + 1, v.size, npol, igwx))
        p = np.array(c)
        norms = np.einsum("ij,ij->i", p.conj(), p).real
        if np.abs(norms - 1).max() > 1e-6:
            j = int(np.abs(norms - 1).argmax())
            fail("k %d band %d: norm %.8f" % (ik, j + 1, norms[j]))
        if np.abs(p.conj() @ p.T - np.eye(nb)).max() > 1e-6:
            fail("k %d: the bands are not orthonormal" % ik)
        if npol == 2 and min(np.abs(p[:, igwx:]).max(), np.abs(p[:, :igwx]).max()) == 0:
            fail("k %d: one spinor component is zero in every band" % ik)


def _density(path):
    planes = [v for n, v in toolkit_read(path) if re.fullmatch(r"z\.\d+", n)]
    if not planes:
        fail(path + ": no planes")
    return np.concatenate(planes)


def density(a, b, nelec=None, omega=None):
    x, y = _density(a), _density(b)
    if x.shape != y.shape or np.abs(x - y).max() > 1e-12 * np.abs(x).max():
        fail("densities of %s and %s differ" % (a, b))
    if nelec is not None and abs(x.mean() * float(omega) - float(nelec)) > 1e-8:
        fail("%s integrates to %.10f electrons" % (a, x.mean() * float(omega)))


# ---- the files of the GW export ----
HARTREE = 27.211383860484776
F32 = np.float32


def read_qplda(path, with_bands=True):
    from scipy.io import FortranFile

    f = FortranFile(path, "r", header_dtype=np.uint32)
    q = {}
    q["title"] = f.read_record("S80")[0].decode().rstrip()
    q["version"] = f.read_record("S80")[0].decode().rstrip()
    q["flags"] = f.read_record(np.int32)
    q["a"] = f.read_record(F32).reshape(3, 3)  # row i: vector i (bohr)
    (nsym,) = f.read_record(np.int32)
    q["rot"] = f.read_record(F32).reshape(nsym, 3, 3)
    (ndimcp,) = f.read_record(np.int32)
    q["miller"] = f.read_record(np.int32).reshape(ndimcp, 3)
    (nks,) = f.read_record(np.int32)
    q["k"] = f.read_record(F32).reshape(nks, 3)
    (nbnd,) = f.read_record(np.int32)
    q["e"] = f.read_record(F32).reshape(nbnd, nks)
    q["f"] = f.read_record(F32).reshape(nbnd, nks)
    q["bands"] = []
    if with_bands:
        for _ in range(nks):
            q["bands"].append(np.array([f.read_record(np.complex64) for _ in range(nbnd)]))
    try:
        f.read_record(np.uint8)
    except Exception:
        pass
    else:
        fail(path + ": records after the last one of the layout")
    return q


def read_matrixelements(path):
    rows = []
    for line in open(path):
        # (1x,3i5,3e16.8,2f8.4)
        rows.append((int(line[1:6]), int(line[6:11]), int(line[11:16]), float(line[16:32]),
                     float(line[32:48]), float(line[48:64]), float(line[64:72]), float(line[72:80])))
    return rows


def spectra(rows, wk, omega):
    """Im eps along x, y, z and their mean on the 600 midpoints, from the matrix elements (the
    energy differences given in eV in the rows)."""
    thr = float(np.float32(1e-4))
    ethr = float(np.float32(0.001))
    nk = len(wk)
    w = 0.05 * np.arange(601)
    acc = np.zeros((3, nk, 601))
    for ik, v, c, mx, my, mz, de, df in rows:
        if de > ethr and df > thr:
            hit = np.abs(de - w) < 0.025
            for d, m in enumerate((mx, my, mz)):
                acc[d, ik - 1, hit] += m * df / de**2
    const = 4 * np.pi**2 * HARTREE**3 / omega
    s = const * np.array(wk)[None, :, None] * 0.5 / 0.05 * acc
    s[:, :, 0] = 0.0
    mid = 0.5 * (s[:, :, :-1] + s[:, :, 1:]).sum(1)
    return 0.5 * (w[:-1] + w[1:]), np.vstack([mid, mid.mean(0)])


def gw(d, wfn, vxc_dat):
    w = bgw_read.read(wfn)
    q = read_qplda(os.path.join(d, "QPLDA"))
    nk, nb = w["nk"], w["nbnd"]
    if q["title"] != "exportra" or q["version"] != "test version" or list(q["flags"]) != [1] + [0] * 15:
        fail("QPLDA records 1 to 3")
    a_ref = w["avec"].T * w["alat"]
    if np.abs(q["a"] - a_ref).max() > 1e-6 * np.abs(a_ref).max():
        fail("QPLDA cell differs from WFN")
    if q["k"].shape != (nk, 3) or np.abs(q["k"] - w["kpoints"].T).max() > 1e-6:
        fail("QPLDA k points differ from WFN")
    e_ref = 0.5 * w["energies"][:, :, 0]
    if np.abs(q["e"] - e_ref).max() > 1e-6 * np.abs(e_ref).max():
        fail("QPLDA energies differ from WFN")
    if np.abs(q["f"] - 2 * w["occupations"][:, :, 0]).max() > 1e-6:
        fail("QPLDA occupations differ from WFN")
    # Rotations: integer matrices of determinant +-1.
    if np.any(np.abs(np.abs(np.linalg.det(q["rot"])) - 1) > 1e-6):
        fail("QPLDA rotations are not unimodular")
    alat = w["alat"]
    a = q["a"].astype(float)
    b = 2 * np.pi * np.linalg.inv(a).T  # rows: reciprocal vectors, bohr^-1
    omega = abs(np.linalg.det(a))
    rows = read_matrixelements(os.path.join(d, "matrixelements"))
    kdat = np.loadtxt(os.path.join(d, "k.dat"))
    if kdat.shape != (nk, 4) or np.abs(kdat[:, :3] - w["kpoints"].T).max() > 1e-6:
        fail("k.dat k points differ from WFN")
    if abs(kdat[:, 3].sum() - 1.0) > 1e-5:
        fail("k.dat half weights sum to %.8f" % kdat[:, 3].sum())
    kcart = q["k"].astype(float) @ b  # bohr^-1
    gcart = q["miller"] @ b
    got = {(r[0], r[1], r[2]): r for r in rows}
    thr = float(np.float32(1e-4))
    count = 0
    for ik in range(nk):
        c = q["bands"][ik].astype(complex)
        norms = (np.abs(c) ** 2).sum(1)
        if np.abs(norms - 1).max() > 1e-5:
            fail("QPLDA bands of k %d not normalized" % (ik + 1))
        kg = kcart[ik] + gcart
        f = q["f"][:, ik].astype(float)
        mmax = max(max(r[3:6]) for r in rows if r[0] == ik + 1)
        for v in range(nb):
            for cb in range(nb):
                want = f[v] >= thr and 2 - f[cb] > thr
                key = (ik + 1, v + 1, cb + 1)
                if want != (key in got):
                    fail("matrixelements line %s %s" % (key, "missing" if want else "extra"))
                if not want:
                    continue
                count += 1
                p = (np.conj(c[v]) * c[cb]) @ kg
                m = np.abs(p) ** 2
                if np.abs(m - np.array(got[key][3:6])).max() > 1e-5 * mmax:
                    fail("matrix element %s: %s from QPLDA, %s in the file" % (key, m, got[key][3:6]))
                de = (w["energies"][cb, ik, 0] - w["energies"][v, ik, 0]) * HARTREE / 2
                if abs(de - got[key][6]) > 1e-3:
                    fail("energy difference of %s" % (key,))
    if count != len(rows):
        fail("matrixelements holds %d lines, expected %d" % (len(rows), count))
    # vxcdiag.dat against the diagonal of vxc.dat.
    lines = open(os.path.join(d, "vxcdiag.dat")).read().splitlines()
    if lines[0] != " #         K            BND          <Vxc>":
        fail("vxcdiag.dat title line %r" % lines[0])
    vd = {(int(t.split()[0]), int(t.split()[1])): float(t.split()[2]) for t in lines[1:]}
    ref = bgw_read.read_vxc_dat(vxc_dat, 1)
    if len(vd) != nk * nb:
        fail("vxcdiag.dat holds %d lines" % len(vd))
    for ik, block in enumerate(ref):
        for (s, n), val in block["diag"].items():
            if abs(vd[(ik + 1, n)] - val.real) > 1e-4:
                fail("<Vxc> of k %d band %d: %.6f, vxc.dat %.6f" % (ik + 1, n, vd[(ik + 1, n)], val.real))
    # The spectra against numpy's from the matrix elements.
    # The printed energy differences carry 4 decimals: the spectra are rebuilt from WFN's.
    exact = []
    for r in rows:
        ik, v, cb = r[0] - 1, r[1] - 1, r[2] - 1
        de = (w["energies"][cb, ik, 0] - w["energies"][v, ik, 0]) * HARTREE / 2
        df = 2 * (w["occupations"][v, ik, 0] - w["occupations"][cb, ik, 0])
        exact.append(r[:6] + (de, df))
    freq, eps = spectra(exact, 2 * kdat[:, 3], omega)
    for name, ref_eps in zip(("epsX.dat", "epsY.dat", "epsZ.dat", "epsTOT.dat"), eps):
        t = np.loadtxt(os.path.join(d, name))
        if t.shape != (600, 2) or np.abs(t[:, 0] - freq).max() > 1e-6:
            fail(name + ": not the 600 frequencies")
        if np.abs(t[:, 1] - ref_eps).max() > 1e-6 * max(np.abs(ref_eps).max(), 1.0):
            fail(name + ": differs from numpy by %.3e" % np.abs(t[:, 1] - ref_eps).max())
        if np.abs(ref_eps).max() <= 0:
            fail(name + ": no absorption at all")


if __name__ == "__main__":
    cmd, args = sys.argv[1], sys.argv[2:]
    {"wfc_r": wfc_r, "forms": forms, "export": export, "spsi": spsi, "bands": bands,
     "density": density, "gw": gw}[cmd](*args)

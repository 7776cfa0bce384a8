"""Reader of the BerkeleyGW files of exportria (WFN, RHO, VXC, VKB, and the text file of
matrix elements vxc.dat), written from the file layout
alone on scipy.io.FortranFile: sequential records framed by 4-byte lengths, 4-byte integers,
8-byte reals, complex numbers as two reals, arrays column-major. Every record length is checked
against the layout (read_record raises when a record is longer or shorter than asked for), and
the file must end after the last record.

    import bgw_read
    f = bgw_read.read("WFN")  # kind taken from the title of record H1
    f["title"], f["ngk"], f["bands"][ik][ib]  # (n, ns) coefficients of band ib of k point ik
"""
import numpy as np
from scipy.io import FortranFile

I4 = np.int32
R8 = np.float64


def _text(b):
    return b.decode("ascii")


def _block(f, dtype):
    """A block: the count of sub-records, then per sub-record its count n and its n entries;
    the entries of all sub-records joined."""
    (nsub,) = f.read_record(I4)
    parts, total = [], 0
    for _ in range(int(nsub)):
        (n,) = f.read_record(I4)
        parts.append(f.read_record(dtype))
        total += int(n)
    data = np.concatenate(parts) if parts else np.zeros(0, dtype)
    return total, data


def _header(f):
    h = {}
    title, date, time = f.read_record("S32", "S32", "S32")
    h["title"], h["date"], h["time"] = _text(title[0]), _text(date[0]), _text(time[0])
    kind, _, flavour = h["title"].strip().partition("-")
    h["kind"], h["flavour"] = kind, flavour
    if kind in ("RHO", "VXC"):
        ints, ecut = f.read_record((I4, 5), R8)
        ints = ints.reshape(-1)
    elif kind == "WFN":
        ints, ecut, more, ecutwfc = f.read_record((I4, 5), R8, (I4, 3), R8)
        ints = ints.reshape(-1)
        more = more.reshape(-1)
        h["nk"], h["nbnd"], h["npwx"] = (int(x) for x in more)
        h["ecutwfc"] = float(np.asarray(ecutwfc).reshape(-1)[0])
    elif kind == "VKB":
        ints, ecut, more, ecutwfc = f.read_record((I4, 5), R8, (I4, 5), R8)
        ints = ints.reshape(-1)
        h["nk"], h["nsp"], h["nkb"], h["nhm"], h["npwx"] = (int(x) for x in more.reshape(-1))
        h["ecutwfc"] = float(np.asarray(ecutwfc).reshape(-1)[0])
    else:
        raise ValueError("unknown title " + h["title"])
    h["nspin"], h["ng"], h["nsym"], h["cell_symmetry"], h["nat"] = (int(x) for x in ints)
    h["ecutrho"] = float(np.asarray(ecut).reshape(-1)[0])
    if kind in ("WFN", "VKB"):
        nr, kgrid, shift = f.read_record((I4, 3), (I4, 3), (R8, 3))
        h["kgrid"] = kgrid.reshape(-1)
        h["kshift"] = shift.reshape(-1)
    else:
        nr = f.read_record((I4, 3))
    h["fft_grid"] = nr.reshape(-1)
    celvol, alat, avec, adot = f.read_record(R8, R8, (R8, 9), (R8, 9))
    h["celvol"], h["alat"] = float(celvol[0]), float(alat[0])
    h["avec"] = avec.reshape(3, 3, order="F")
    h["adot"] = adot.reshape(3, 3, order="F")
    recvol, blat, bvec, bdot = f.read_record(R8, R8, (R8, 9), (R8, 9))
    h["recvol"], h["blat"] = float(recvol[0]), float(blat[0])
    h["bvec"] = bvec.reshape(3, 3, order="F")
    h["bdot"] = bdot.reshape(3, 3, order="F")
    nsym, nat = h["nsym"], h["nat"]
    h["rotations"] = f.read_record((I4, 9 * nsym)).reshape(-1).reshape(3, 3, nsym, order="F")
    h["translations"] = f.read_record((R8, 3 * nsym)).reshape(-1).reshape(3, nsym, order="F")
    atoms = f.read_record(np.dtype([("pos", R8, 3), ("z", I4)]))
    if atoms.shape[0] != nat:
        raise ValueError("H8 holds %d atoms, not %d" % (atoms.shape[0], nat))
    h["apos"] = np.array(atoms["pos"]).T
    h["atomic_numbers"] = np.array(atoms["z"])
    return h


def _gvectors(f, count):
    n, g = _block(f, I4)
    if n != count or g.size != 3 * count:
        raise ValueError("G block of %d vectors, expected %d" % (n, count))
    return g.reshape(count, 3)


def read(path):
    f = FortranFile(path, "r", header_dtype=np.uint32)
    h = _header(f)
    real = h["flavour"] == "Real"
    dtype = R8 if real else np.complex128
    ns, ng = h["nspin"], h["ng"]
    if h["kind"] == "WFN":
        nk, nb = h["nk"], h["nbnd"]
        nkt = nk * ns
        h["ngk"] = f.read_record((I4, nk)).reshape(-1)
        h["weights"] = f.read_record((R8, nk)).reshape(-1)
        h["kpoints"] = f.read_record((R8, 3 * nk)).reshape(-1).reshape(3, nk, order="F")
        h["ifmin"] = f.read_record((I4, nkt)).reshape(-1).reshape(nk, ns, order="F")
        h["ifmax"] = f.read_record((I4, nkt)).reshape(-1).reshape(nk, ns, order="F")
        h["energies"] = f.read_record((R8, nb * nkt)).reshape(-1).reshape(nb, nk, ns, order="F")
        h["occupations"] = f.read_record((R8, nb * nkt)).reshape(-1).reshape(nb, nk, ns, order="F")
        h["gvectors"] = _gvectors(f, ng)
        h["kgvectors"], h["bands"] = [], []
        for ik in range(nk):
            npw = int(h["ngk"][ik])
            h["kgvectors"].append(_gvectors(f, npw))
            bands = []
            for _ in range(nb):
                n, c = _block(f, dtype)
                if n != npw or c.size != npw * ns:
                    raise ValueError("band block of %d entries, expected %d" % (c.size, npw * ns))
                bands.append(c.reshape(npw, ns, order="F"))
            h["bands"].append(bands)
    elif h["kind"] == "VKB":
        nk, nat, nsp, nhm, nkb = h["nk"], h["nat"], h["nsp"], h["nhm"], h["nkb"]
        h["ngk"] = f.read_record((I4, nk)).reshape(-1)
        h["weights"] = f.read_record((R8, nk)).reshape(-1)
        h["kpoints"] = f.read_record((R8, 3 * nk)).reshape(-1).reshape(3, nk, order="F")
        h["ityp"] = f.read_record((I4, nat)).reshape(-1)
        h["nh"] = f.read_record((I4, nsp)).reshape(-1)
        h["dcoef"] = (
            f.read_record((R8, nhm * nhm * nat * ns)).reshape(-1).reshape(nhm, nhm, nat, ns, order="F")
        )
        h["gvectors"] = _gvectors(f, ng)
        # per k point: its G block once, then the nkb projectors of every spin component
        h["kgvectors"], h["projectors"] = [], []
        for ik in range(nk):
            npw = int(h["ngk"][ik])
            h["kgvectors"].append(_gvectors(f, npw))
            per_spin = []
            for _ in range(ns):
                cols = []
                for _ in range(nkb):
                    n, c = _block(f, np.complex128)
                    if n != npw or c.size != npw:
                        raise ValueError("projector block of %d entries, expected %d" % (c.size, npw))
                    cols.append(c)
                per_spin.append(np.array(cols).T)
            h["projectors"].append(per_spin)
    else:
        h["gvectors"] = _gvectors(f, ng)
        n, data = _block(f, dtype)
        if n != ng or data.size != ng * ns:
            raise ValueError("data block of %d entries, expected %d" % (data.size, ng * ns))
        h["data"] = data.reshape(ng, ns, order="F")
    try:
        f.read_record(np.uint8)
    except Exception:
        pass
    else:
        raise ValueError(path + ": records after the last one of the layout")
    f.close()
    return h


def read_vxc_dat(path, ns):
    """The text file of matrix elements: per k point a line of three crystal coordinates and
    the two counts (diagonal and off-diagonal entries, spins included), then per spin the
    diagonal lines (is, n, Re, Im) and the off-diagonal lines (is, n, m, Re, Im), eV.
    Returns a list of dicts: k, diag {(is, n): value}, offdiag {(is, n, m): value}."""
    lines = open(path).read().splitlines()
    out, i = [], 0
    while i < len(lines):
        head = lines[i]
        k = [float(head[13 * j : 13 * (j + 1)]) for j in range(3)]
        nd, no = int(head[39:47]), int(head[47:55])
        i += 1
        diag, off = {}, {}
        for s in range(1, ns + 1):
            for _ in range(nd // ns):
                t = lines[i]
                if int(t[0:8]) != s:
                    raise ValueError("line %d: spin %s, expected %d" % (i + 1, t[0:8], s))
                diag[(s, int(t[8:16]))] = complex(float(t[16:31]), float(t[31:46]))
                i += 1
            for _ in range(no // ns):
                t = lines[i]
                if int(t[0:8]) != s:
                    raise ValueError("line %d: spin %s, expected %d" % (i + 1, t[0:8], s))
                off[(s, int(t[8:16]), int(t[16:24]))] = complex(float(t[24:39]), float(t[39:54]))
                i += 1
        out.append({"k": np.array(k), "diag": diag, "offdiag": off, "counts": (nd, no)})
    return out

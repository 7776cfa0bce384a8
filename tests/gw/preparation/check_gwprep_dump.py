"""gwprep_dump against files written here with numpy: 4-byte-framed records (count and
lengths, a broken frame refused), an ".exchange" file read by the program's reader, and
direct-access vector files split over two "processes" whose Gram matrix and eigenvalues numpy
computes from the whole vectors (G = 0 first, weighted once), the fake-conduction files
"fcw" and "fmat" split over processes with the top eigenvalues of "fmat", and basis files
"wiwjwfc_red" split over two processes (G = 0 on the second): record count, the G = 0 unit
record, the G = 0 entries, the Gram error and the projector distance of two sets, against numpy.

    check_gwprep_dump.py DUMP WORKDIR
"""
import os
import subprocess
import sys

import numpy as np

dump, work = sys.argv[1], sys.argv[2]
os.makedirs(work, exist_ok=True)
failures = []


def run(*args, status=0):
    p = subprocess.run([dump, *args], capture_output=True, text=True)
    if p.returncode != status:
        failures.append(f"{args}: status {p.returncode}, wanted {status}: {p.stdout}{p.stderr}")
    return p.stdout


def framed(path, payloads):
    with open(path, "wb") as f:
        for b in payloads:
            f.write(np.int32(len(b)).tobytes() + b + np.int32(len(b)).tobytes())


def value(out, key):
    return [line.split(":", 1)[1].split() for line in out.splitlines() if line.startswith(key + ":")]


# Framed records.
recs = [np.arange(3, dtype=np.int32).tobytes(), b"", np.ones(5).tobytes()]
framed(f"{work}/framed", recs)
out = run("records", f"{work}/framed")
if value(out, "records") != [["3"]]:
    failures.append("records: " + out)
if [l for l in out.splitlines() if l.startswith("record ")] != [
        f"record {i + 1}: {len(b)} bytes" for i, b in enumerate(recs)]:
    failures.append("record lengths: " + out)
with open(f"{work}/broken", "wb") as f:
    f.write(np.int32(8).tobytes() + np.zeros(8, np.uint8).tobytes() + np.int32(9).tobytes())
if "frames disagree" not in run("records", f"{work}/broken", status=1):
    failures.append("a broken frame was not refused")

# An ".exchange" file of two spins through the program's reader.
ex = [np.array([0.1, -0.2, 0.3]), np.array([1.5, 2.5, -3.5])]
framed(f"{work}/x.exchange", [np.int32(3).tobytes()] + [v.tobytes() for v in ex])
out = run("exchange", f"{work}/x.exchange", "2")
got = [np.array(v, float) for v in value(out, "exchange")]
if value(out, "records") != [["3"]] or len(got) != 2 or any(
        not np.allclose(g, w, rtol=0, atol=1e-15) for g, w in zip(got, ex)):
    failures.append("exchange: " + out)

# Direct-access vectors: 5 records of 9 coefficients split 4 + 5 over two files.
rng = np.random.default_rng(5)
n, m = 5, 9
v = rng.standard_normal((n, m)) + 1j * rng.standard_normal((n, m))
v[:, 0] = v[:, 0].real
w = np.full(m, 2.0)
w[0] = 1.0
gram = np.einsum("k,ik,jk->ij", w, v.conj(), v).real
for name, block in (("a", v[:, :4]), ("b", v[:, 4:])):
    pad = np.zeros((n, 5), complex)
    pad[:, : block.shape[1]] = block
    pad.astype(np.complex128).tofile(f"{work}/v.{name}")
out = run("direct", "10", "--g0", f"{work}/v.a", f"{work}/v.b")
want_err = np.abs(gram - np.eye(n)).max()
eigs = np.array(value(out, "eigenvalues")[0], float) if value(out, "eigenvalues") else np.zeros(0)
if value(out, "records") != [["5"]]:
    failures.append("direct records: " + out)
if abs(float(value(out, "gram error")[0][0]) - want_err) > 1e-6 * want_err:
    failures.append(f"gram error {out}, numpy {want_err}")
if eigs.size != n or not np.allclose(eigs, np.linalg.eigvalsh(gram), rtol=1e-12, atol=1e-12):
    failures.append(f"eigenvalues {out}, numpy {np.linalg.eigvalsh(gram)}")
# Orthonormalized with the same product: Gram error at rounding level.
q = v.copy()
for i in range(n):
    for j in range(i):
        q[i] -= np.sum(w * (q[j].conj() * q[i]).real) * q[j]
    q[i] /= np.sqrt(np.sum(w * np.abs(q[i]) ** 2))
q.astype(np.complex128)[:, :].tofile(f"{work}/q.a")
out = run("direct", "18", "--g0", f"{work}/q.a")
if float(value(out, "gram error")[0][0]) > 1e-12:
    failures.append("orthonormal set: " + out)
if "not a whole number of records" not in run("direct", "16", f"{work}/q.a", status=1):
    failures.append("a ragged direct-access file was not refused")

# Fake-conduction files: ".nfcws", "fcw" of 7 states split 6 + 4 coefficients over two processes
# (G = 0 zero), "fmat" 7 x 7 by column blocks of 3 over three processes (the last holds one).
n = 7
with open(f"{work}/x.nfcws", "w") as f:
    f.write(f"{n}\n")
v = rng.standard_normal((n, 10)) + 1j * rng.standard_normal((n, 10))
v[:, 0] = 0.0
v[:, :6].astype(np.complex128).tofile(f"{work}/x.fcw1")
v[:, 6:].astype(np.complex128).tofile(f"{work}/x.fcw2")
gram = 2.0 * (v.conj() @ v.T).real
out = run("fcw", f"{work}/x.nfcws", f"{work}/x.fcw1", f"{work}/x.fcw2")
want_err = np.abs(gram - np.eye(n)).max()
if value(out, "states") != [["7"]] or abs(float(value(out, "gram error")[0][0]) - want_err) > 1e-6 * want_err:
    failures.append(f"fcw {out}, numpy {want_err}")
a = rng.standard_normal((n, n))
mat = a + a.T
mat[1, 4] += 0.25  # an asymmetry of 0.25
for p, cols in enumerate(((0, 3), (3, 6), (6, 7))):
    np.asfortranarray(mat[:, cols[0]:cols[1]]).T.astype(np.float64).tofile(f"{work}/x.fmat{p + 1}")
out = run("fmat", f"{work}/x.nfcws", *[f"{work}/x.fmat{p}" for p in (1, 2, 3)])
eigs = np.array(value(out, "eigenvalues")[0], float) if value(out, "eigenvalues") else np.zeros(0)
if abs(float(value(out, "asymmetry")[0][0]) - 0.25) > 1e-12 or eigs.size != n or not np.allclose(
        eigs, np.linalg.eigvalsh(0.5 * (mat + mat.T)), rtol=1e-12, atol=1e-12):
    failures.append(f"fmat {out}")

# fmat-eig: the 3 largest eigenvalues, ascending.
out = run("fmat-eig", f"{work}/x.nfcws", "3", *[f"{work}/x.fmat{p}" for p in (1, 2, 3)])
want = np.linalg.eigvalsh(0.5 * (mat + mat.T))[-3:]
got = np.array(value(out, "top")[0], float) if value(out, "top") else np.zeros(0)
if got.size != 3 or not np.allclose(got, want, rtol=1e-12, atol=1e-12):
    failures.append(f"fmat-eig {out}, numpy {want}")
if "N must lie" not in run("fmat-eig", f"{work}/x.nfcws", "8", f"{work}/x.fmat1", status=1):
    failures.append("fmat-eig accepted more eigenvalues than states")

# Basis files: 4 orthonormal vectors over 11 coefficients (G = 0 is coefficient 5, the first of
# the second "process", zero in every vector), split 4 + 7, then the G = 0 unit record.
nb, m = 4, 11
w = np.full(m, 2.0)
w[4] = 1.0
def orthonormal_set(seed):
    r = np.random.default_rng(seed)
    v = r.standard_normal((nb, m)) + 1j * r.standard_normal((nb, m))
    v[:, 4] = 0.0
    for i in range(nb):
        for j in range(i):
            v[i] -= np.sum(w * (v[j].conj() * v[i]).real) * v[j]
        v[i] /= np.sqrt(np.sum(w * np.abs(v[i]) ** 2))
    return v
def write_basis(name, v, unit):
    recs = list(v)
    if unit:
        e = np.zeros(m, complex)
        e[4] = 1.0
        recs.append(e)
    recs = np.array(recs)
    recs[:, :4].astype(np.complex128).tofile(f"{work}/{name}1")
    recs[:, 4:].astype(np.complex128).tofile(f"{work}/{name}2")
a = orthonormal_set(1)
write_basis("wa", a, True)
out = run("basis", str(2 * m), f"{work}/wa1", f"{work}/wa2")
if (value(out, "records") != [["5"]] or value(out, "g0 file") != [["2"]] or
        value(out, "unit last") != [["1"]] or float(value(out, "g0 entry max")[0][0]) != 0.0 or
        float(value(out, "gram error")[0][0]) > 1e-12):
    failures.append("basis: " + out)
# A rotated copy of the same span: distance at rounding; a different span: numpy's distance.
q, _ = np.linalg.qr(rng.standard_normal((nb, nb)))
write_basis("wb", q @ a, True)
c = orthonormal_set(2)
write_basis("wc", c, True)
# |P_a - P_c|^2 = 2 (n - sum_ij <a_i|c_j>^2) in the real product.
o = np.einsum("k,ik,jk->ij", w, a.conj(), c).real
want = np.sqrt(max(0.0, 2.0 * (nb - np.sum(o ** 2))))
out = run("basis", str(2 * m), f"{work}/wa1", f"{work}/wa2", "--against", f"{work}/wb1", f"{work}/wb2")
if float(value(out, "projector distance")[0][0]) > 1e-12:
    failures.append("basis: one span at a distance: " + out)
out = run("basis", str(2 * m), f"{work}/wa1", f"{work}/wa2", "--against", f"{work}/wc1", f"{work}/wc2")
if abs(float(value(out, "projector distance")[0][0]) - want) > 1e-10:
    failures.append(f"basis: projector distance {out}, numpy {want}")
# Without the unit record (truncated interaction): 4 records, "unit last: 0"; a broken G = 0
# entry shows; a record count that does not divide is refused.
write_basis("wt", a, False)
out = run("basis", str(2 * m), "--g0", "2", f"{work}/wt1", f"{work}/wt2")
if value(out, "records") != [["4"]] or value(out, "unit last") != [["0"]]:
    failures.append("basis without the unit record: " + out)
bad = a.copy()
bad[2, 4] = 0.5
write_basis("wx", bad, True)
out = run("basis", str(2 * m), f"{work}/wx1", f"{work}/wx2")
if abs(float(value(out, "g0 entry max")[0][0]) - 0.5) > 1e-15:
    failures.append("basis: the G = 0 entry 0.5 not seen: " + out)
if "whole records" not in run("basis", str(2 * m + 2), f"{work}/wa1", f"{work}/wa2", status=1):
    failures.append("basis: a wrong record length was not refused")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)

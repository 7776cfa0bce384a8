"""gwprep_inspect against files written here with numpy: 4-byte-framed records (count and
lengths, a broken frame refused), an ".exchange" file read by the program's reader, and
direct-access vector files split over two "processes" whose Gram matrix and eigenvalues numpy
computes from the whole vectors (G = 0 first, weighted once), and the fake-conduction files
"fcw" and "fmat" split over processes.

    check_gwprep_inspect.py INSPECT WORKDIR
"""
import os
import subprocess
import sys

import numpy as np

inspect, work = sys.argv[1], sys.argv[2]
os.makedirs(work, exist_ok=True)
failures = []


def run(*args, status=0):
    p = subprocess.run([inspect, *args], capture_output=True, text=True)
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

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)

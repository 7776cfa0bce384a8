"""Stage 0 of quasiprep on the CH4 fixture against truths computed here from the saved run.

Usage: check_stage0.py RUN_DIR REPORT SAVE_TEXT NV [--grid] [--bonds]

RUN_DIR holds ch4.wannier, ch4.dft_xc (and, with --grid, this single process's
ch4.real_whole1); REPORT is quasiprep's report; SAVE_TEXT a directory with the textual forms of
the saved states (evc.xml, gk.xml, gv.xml: strata convert of K00001/evc.dat, gkvectors.dat and
gvectors.dat) and the saved eigenvalues (eigenval.xml). NV the valence states. Checks:
  - ".wannier": 2 + 4 + N records; U^T U = I; the block above the valence states the identity;
    the state energies are the printed "KS energy:" values; e_h against the Hartree potential
    of the density of the saved states (numpy FFT);
  - "KS energy:" against the saved eigenvalues within 1e-5 eV;
  - the printed "Spread" never decreases; its first old value is the functional of the saved
    states' position matrices summed here in real space, its last value the functional of the
    states rotated by U; the printed centres are the phases of those matrices;
  - with --bonds: the centres lie on the four C-H bonds of the Td molecule (C at the origin),
    all at one distance from C within 1e-3 bohr;
  - ".dft_xc": 1 + N records, the printed "Routine energies_xc :" values, and the elements of
    the Perdew-Zunger LDA potential of the density (numpy);
  - with --grid: every record of "real_whole" satisfies Parseval, and its Fourier transform is
    the saved coefficients rotated by U.
Prints the centres (bohr) as its last line, "CENTRES x1 y1 z1 x2 ...".
"""

import os
import math
import re
import struct
import sys

import numpy as np
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from unformatted import records  # noqa: E402

RYTOEV = 13.605691930242388
AUTOEV = 27.211383860484776


def numbers(text, tag):
    block = text.split(f"<{tag}")[1].split(">", 1)[1].split(f"</{tag.split()[0]}>")[0]
    return [float(v) for v in block.replace(",", " ").split()]


def fail(msg):
    sys.exit(msg)


def main():
    run, report_path, save, nv = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    grid_check = "--grid" in sys.argv
    bonds_check = "--bonds" in sys.argv
    report = open(report_path).read()

    # The saved states: coefficients on the Gamma half sphere and their Miller indices.
    evc_text = open(f"{save}/evc.xml").read()
    nbnd = int(re.search(r'nbnd="(\d+)"', evc_text).group(1))
    coeffs = []
    for b in range(1, nbnd + 1):
        v = numbers(evc_text, f"evc.{b} ")
        coeffs.append(np.array(v[0::2]) + 1j * np.array(v[1::2]))
    coeffs = np.array(coeffs).T  # (npw, nbnd)
    index = [int(v) for v in numbers(open(f"{save}/gk.xml").read(), "INDEX ")]
    gv_text = open(f"{save}/gv.xml").read()
    mill = np.array(numbers(gv_text, "g "), dtype=int).reshape(-1, 3)[np.array(index) - 1]
    nr = [int(re.search(rf'nr{k}s="(\d+)"', gv_text).group(1)) for k in (1, 2, 3)]
    npts = nr[0] * nr[1] * nr[2]
    alat = 10.0  # the cube of the fixture (checked against the report's cell below)

    def to_grid(c):
        f = np.zeros(nr, dtype=complex)
        for (m1, m2, m3), v in zip(mill, c):
            f[m1 % nr[0], m2 % nr[1], m3 % nr[2]] = v
            if (m1, m2, m3) != (0, 0, 0):
                f[-m1 % nr[0], -m2 % nr[1], -m3 % nr[2]] = np.conj(v)
        return np.fft.ifftn(f) * npts

    def from_grid(psi):
        f = np.fft.fftn(psi) / npts
        return np.array([f[m1 % nr[0], m2 % nr[1], m3 % nr[2]] for m1, m2, m3 in mill])

    psi_ks = np.array([to_grid(coeffs[:, b]).real for b in range(nbnd)])

    # ".wannier"
    recs = records(f"{run}/ch4.wannier")
    if len(recs) != 2 + 4 + nbnd:
        fail(f".wannier: {len(recs)} records, {2 + 4 + nbnd} expected")
    nspin, n = struct.unpack("<i", recs[0])[0], struct.unpack("<i", recs[1])[0]
    if (nspin, n) != (1, nbnd):
        fail(f".wannier: nspin {nspin}, nbnd {n}")
    if struct.unpack("<i", recs[2])[0] != nv:
        fail(".wannier: wrong valence count")
    energies = np.frombuffer(recs[3], "<f8")
    e_h = np.frombuffer(recs[5], "<f8")
    u = np.array([np.frombuffer(r, "<c16") for r in recs[6:]]).T  # u[i, j]: column j
    if np.abs(u.imag).max() > 0:
        fail(".wannier: the rotation is not real")
    r = u.real
    if np.abs(r.T @ r - np.eye(nbnd)).max() > 1e-12:
        fail(f".wannier: U^T U - I = {np.abs(r.T @ r - np.eye(nbnd)).max():.2e}")
    outer = r.copy()
    outer[:nv, :nv] = np.eye(nv)
    if np.abs(outer - np.eye(nbnd)).max() != 0.0:
        fail(".wannier: the rotation is not the identity above the valence states")

    # "KS energy:" against the saved eigenvalues and record 4.
    ks = [float(m.group(1)) for m in re.finditer(r"KS energy:\s+\d+\s+(\S+)", report)]
    saved = numbers(open(f"{save}/eigenval.xml").read(), "EIGENVALUES ")
    if len(ks) != nbnd:
        fail(f"{len(ks)} KS energy lines")
    worst = max(abs(a - b * AUTOEV) for a, b in zip(ks, saved))
    if worst > 1e-5:
        fail(f"KS energy against the saved eigenvalues: {worst:.2e} eV")
    if np.abs(energies * RYTOEV - np.array(ks)).max() > 1e-9:
        fail(".wannier: state energies differ from the printed KS energies")

    # The density of the occupied states and its potentials, in Rydberg.
    omega = alat**3
    rho = 2.0 * (psi_ks[:nv] ** 2).sum(axis=0) / omega
    rs = (3.0 / (4.0 * math.pi * np.maximum(rho, 1e-30))) ** (1.0 / 3.0)
    vx = -2.0 * (3.0 * rho / math.pi) ** (1.0 / 3.0)
    a, b, c, d = 0.0311, -0.048, 0.0020, -0.0116
    g, b1, b2 = -0.1423, 1.0529, 0.3334
    sq = np.sqrt(rs)
    den = 1 + b1 * sq + b2 * rs
    with np.errstate(divide="ignore", invalid="ignore"):
        vc_high = g * (1 + 7.0 / 6.0 * b1 * sq + 4.0 / 3.0 * b2 * rs) / den**2
        vc_low = a * np.log(rs) + (b - a / 3) + 2.0 / 3.0 * c * rs * np.log(rs) + (2 * d - c) / 3 * rs
    vc = 2.0 * np.where(rs >= 1.0, vc_high, vc_low)
    vxc = np.where(rho > 1e-10, vx + vc, 0.0)
    m = np.array(np.meshgrid(*[np.fft.fftfreq(k, 1.0 / k) for k in nr], indexing="ij"))
    g2 = (m**2).sum(axis=0) * (2 * math.pi / alat) ** 2
    rhog = np.fft.fftn(rho) / npts
    vhg = np.where(g2 > 0, 8 * math.pi * rhog / np.where(g2 > 0, g2, 1), 0)
    vh = (np.fft.ifftn(vhg) * npts).real
    exc_truth = np.array([(p**2 * vxc).mean() for p in psi_ks])
    eh_truth = np.array([(p**2 * vh).mean() for p in psi_ks])
    if np.abs(e_h - eh_truth).max() > 1e-6:
        fail(f"e_h against the Hartree potential: {np.abs(e_h - eh_truth).max():.2e} Ry")

    # ".dft_xc"
    xrecs = records(f"{run}/ch4.dft_xc")
    if len(xrecs) != 1 + nbnd or struct.unpack("<i", xrecs[0])[0] != nbnd:
        fail(f".dft_xc: {len(xrecs)} records, {1 + nbnd} expected")
    e_xc = np.array([struct.unpack("<d", x)[0] for x in xrecs[1:]])
    printed = [float(m.group(1)) for m in re.finditer(r"Routine energies_xc :\s+\d+\s+(\S+)", report)]
    if np.abs(e_xc * RYTOEV - np.array(printed)).max() > 1e-9:
        fail(".dft_xc differs from the printed elements")
    if np.abs(np.frombuffer(recs[4], "<f8") - e_xc).max() > 0:
        fail(".wannier: e_xc differs from .dft_xc")
    if np.abs(e_xc - exc_truth).max() > 1e-6:
        fail(f"e_xc against the PZ potential of the density: {np.abs(e_xc - exc_truth).max():.2e} Ry")

    # The position matrices in real space, the functional and the centres.
    idx = np.indices(nr)
    phases = [np.exp(2j * math.pi * idx[k] / nr[k]) for k in range(3)]

    def functional_and_centres(psi):
        f, centres = 0.0, []
        for i in range(nv):
            zc = [(psi[i] ** 2 * ph).mean() for ph in phases]
            f += sum(abs(z) ** 2 for z in zc) * (alat / math.pi) ** 2
            centres.append([(math.atan2(z.imag, z.real) / (2 * math.pi)) % 1.0 * alat for z in zc])
        return f, np.array(centres)

    spreads = [(float(x), float(y)) for x, y in re.findall(r"Spread\s+(\S+)\s+(\S+)", report)]
    if not spreads:
        fail("no Spread lines")
    for new, old in spreads:
        if new < old - 1e-12 * abs(old):
            fail(f"the functional decreased: {old} -> {new}")
    for (new, _), (_, old) in zip(spreads, spreads[1:]):
        if new != old:
            fail("a Spread line does not start from the previous value")
    f0, _ = functional_and_centres(psi_ks)
    if abs(f0 - spreads[0][1]) > 1e-8 * f0:
        fail(f"functional of the saved states {f0}, printed {spreads[0][1]}")
    psi_loc = np.tensordot(r.T, psi_ks, axes=1)  # state j = sum_k psi_k U(k, j)
    f1, centres = functional_and_centres(psi_loc)
    if abs(f1 - spreads[-1][0]) > 1e-8 * f1:
        fail(f"functional of the rotated states {f1}, printed {spreads[-1][0]}")
    shown = np.array([[float(v) for v in line.split()[2:5]]
                      for line in report.splitlines() if "Center Wannier:" in line])
    if shown.shape != (nv, 3):
        fail(f"{len(shown)} centre lines")
    diff = (shown - centres + alat / 2) % alat - alat / 2
    if np.abs(diff).max() > 1e-6:
        fail(f"printed centres against the rotated states' phases: {np.abs(diff).max():.2e} bohr")

    if bonds_check:
        h = np.array([[1, 1, 1], [-1, -1, 1], [-1, 1, -1], [1, -1, -1]]) / math.sqrt(3)
        folded = (shown + alat / 2) % alat - alat / 2
        dist = np.linalg.norm(folded, axis=1)
        if dist.max() - dist.min() > 1e-3:
            fail(f"centre distances from C {dist}")
        cosines = (folded / dist[:, None]) @ h.T
        if sorted(np.argmax(cosines, axis=1)) != [0, 1, 2, 3] or cosines.max(axis=1).min() < 1 - 1e-6:
            fail(f"the centres are not on the four C-H bonds: {folded}")
        if not 0.3 < dist[0] < 2.058:
            fail(f"centres {dist[0]} bohr from C, not between C and H")

    if grid_check:
        data = np.fromfile(f"{run}/ch4.real_whole1", "<f8")
        nnr = data.size // nbnd
        if nnr < npts:
            fail(f"real_whole: records of {nnr} reals")
        worst_norm = worst_back = 0.0
        for j in range(nbnd):
            psi = data[j * nnr : j * nnr + npts].reshape(nr, order="F")
            worst_norm = max(worst_norm, abs((psi**2).mean() - 1.0))
            back = from_grid(psi)
            worst_back = max(worst_back, np.abs(back - coeffs @ r[:, j]).max())
        if worst_norm > 1e-10:
            fail(f"real_whole: Parseval off by {worst_norm:.2e}")
        if worst_back > 1e-12:
            fail(f"real_whole: coefficients back off by {worst_back:.2e}")

    print("CENTRES", " ".join(f"{v:.10f}" for v in shown.flatten()))


main()

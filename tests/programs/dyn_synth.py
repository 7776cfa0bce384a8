"""Synthetic dynamical-matrix files for symfold and gammavib, and the recomputation of the
zone-centre analysis from the tensors of a file.

  dyn_synth.py write DIR        writes into DIR:
    synth.dynG        q = 0, three atoms of two species at generic positions in a simple-cubic
                      cell (no symmetry but the identity): a real symmetric matrix that breaks
                      the translational sum rule a little (on its diagonal blocks), the
                      dielectric tensor, the charges E-U (their sum 0.01, not 0) and the Raman
                      tensor (all anisotropic, given here);
    synth_noeps.dynG  the same matrix without the dielectric and Raman sections;
    synth_nr.dynG     the same with the dielectric section but no Raman section;
    synth_noz.dynG    the same with the dielectric tensor and the Raman tensor, no charges;
    synth_im.dynG     the same matrix with imaginary parts in its diagonal blocks;
    synth.dynQ        zincblende (ibrav 2) at q = (1/4, 1/4, 1/4): a Hermitian matrix, whose
                      star under Td has four members and no -q.
  dyn_synth.py tensors FILE     prints the file's matrix, eps, Z*, Raman tensor as JSON
  dyn_synth.py add-raman TEXT XML TEXT_OUT XML_OUT
                                copies a zone-centre text file and its XML twin (both with a
                                dielectric section) with one Raman tensor (symmetric in its
                                field indices, given here) added to each
"""
import json
import sys

import numpy as np

AMU_RY = 911.4442421322725


def header(f, ntyp, nat, ibrav, alat, species, atoms):
    f.write("Dynamical matrix file\n")
    f.write(" synthetic\n")
    f.write("%3d%5d%3d" % (ntyp, nat, ibrav) + "".join("%11.7f" % x for x in [alat, 0, 0, 0, 0, 0]) + "\n")
    for nt, (name, mass) in enumerate(species, 1):
        f.write("           %d  '%-3s'    %.12f     \n" % (nt, name, mass * AMU_RY))
    for na, (it, tau) in enumerate(atoms, 1):
        f.write("%5d%5d%18.10f%18.10f%18.10f\n" % (na, it, *tau))


def matrix(f, q, phi):
    nat = phi.shape[2]
    f.write("\n     Dynamical  Matrix in cartesian axes\n\n")
    f.write("     q = ( %14.9f%14.9f%14.9f ) \n\n" % tuple(q))
    for na in range(nat):
        for nb in range(nat):
            f.write("%5d%5d\n" % (na + 1, nb + 1))
            for i in range(3):
                f.write("".join("%12.8f%12.8f  " % (phi[i, j, na, nb].real, phi[i, j, na, nb].imag)
                                for j in range(3)) + "\n")


def dielectric(f, eps, zeu):
    f.write("\n     Dielectric Tensor:\n\n")
    for i in range(3):
        f.write("".join("%24.12f" % eps[i, j] for j in range(3)) + "\n")
    if zeu is None:
        return
    f.write("\n     Effective Charges E-U: Z_{alpha}{s,beta}\n\n")
    for na in range(zeu.shape[2]):
        f.write("     atom # %4d\n" % (na + 1))
        for i in range(3):
            f.write("".join("%24.12f" % zeu[i, j, na] for j in range(3)) + "\n")


def raman(f, r):
    f.write("\n     Raman tensor (A^2)\n\n")
    for na in range(r.shape[3]):
        for k in range(3):
            f.write("     atom # %4d    pol.%3d\n" % (na + 1, k + 1))
            for i in range(3):
                f.write("".join("%24.12e" % r[i, j, k, na] for j in range(3)) + "\n")


def tail(f):
    f.write("\n     Diagonalizing the dynamical matrix\n\n     q = (    0.000000000   0.000000000"
            "   0.000000000 ) \n\n **************************************************************************\n")


def gamma_data():
    rng = np.random.default_rng(7)
    nat = 3
    n = 3 * nat
    a = rng.normal(size=(n, n)) * 0.05
    c = a @ a.T + 0.1 * np.eye(n)
    phi = np.zeros((3, 3, nat, nat))
    for na in range(nat):
        for nb in range(nat):
            phi[:, :, na, nb] = c[3 * na:3 * na + 3, 3 * nb:3 * nb + 3]
    # Symmetric off-diagonal blocks, so that the diagonal blocks are symmetric too.
    for na in range(nat):
        for nb in range(na + 1, nat):
            b = 0.5 * (phi[:, :, na, nb] + phi[:, :, na, nb].T)
            phi[:, :, na, nb] = b
            phi[:, :, nb, na] = b
    # Translational sum rule: the diagonal blocks are minus the sum of the others (symmetric).
    for na in range(nat):
        phi[:, :, na, na] = -sum(phi[:, :, na, nb] for nb in range(nat) if nb != na)
    # Make it positive semidefinite apart from the three translations: add a big positive
    # sum-rule-respecting term.
    for na in range(nat):
        for nb in range(nat):
            phi[:, :, na, nb] += (0.3 if na == nb else -0.15) * np.diag([1.0, 1.1, 1.2])
    phi = np.round(phi, 8)
    for na in range(nat):
        phi[:, :, na, na] = -sum(phi[:, :, na, nb] for nb in range(nat) if nb != na)
    # A violation of the sum rule such as a finite basis leaves (symmetric, on the diagonal).
    for na in range(nat):
        phi[:, :, na, na] += 0.0005 * (na + 1) * np.diag([1.0, 2.0, 3.0])
    eps = np.array([[11.5, 0.3, -0.1], [0.3, 12.25, 0.2], [-0.1, 0.2, 10.75]])
    zeu = np.round(rng.normal(size=(3, 3, nat)), 6)
    zeu[:, :, 2] = -(zeu[:, :, 0] + zeu[:, :, 1]) + 0.01  # a small violation of charge neutrality
    r = rng.normal(size=(3, 3, 3, nat)) * 0.5
    r = 0.5 * (r + r.transpose(1, 0, 2, 3))
    r = np.round(r, 10)
    species = [("Al", 26.98), ("As", 74.92)]
    atoms = [(1, (0.0, 0.0, 0.0)), (2, (0.27, 0.21, 0.33)), (1, (0.52, 0.61, 0.13))]
    return nat, phi, eps, zeu, r, species, atoms


def write(d):
    nat, phi, eps, zeu, r, species, atoms = gamma_data()
    for name, with_eps, with_raman, imag in [("synth.dynG", True, True, False),
                                             ("synth_noeps.dynG", False, False, False),
                                             ("synth_nr.dynG", True, False, False),
                                             ("synth_noz.dynG", "no charges", True, False),
                                             ("synth_im.dynG", False, False, True)]:
        p = phi.astype(complex)
        if imag:
            for na in range(nat):
                p[:, :, na, na] += 1j * np.array([[0, 0.01, 0.02], [-0.01, 0, 0.03], [-0.02, -0.03, 0]])
        with open(f"{d}/{name}", "w") as f:
            header(f, 2, nat, 1, 8.0, species, atoms)
            matrix(f, (0.0, 0.0, 0.0), p)
            if with_eps:
                dielectric(f, eps, None if with_eps == "no charges" else zeu)
            if with_raman:
                raman(f, r)
            tail(f)
    # Zincblende at q = (1/4, 1/4, 1/4): any Hermitian matrix; symfold symmetrizes it.
    rng = np.random.default_rng(11)
    a = rng.normal(size=(6, 6)) + 1j * rng.normal(size=(6, 6))
    h = 0.02 * (a @ a.conj().T) + 0.2 * np.eye(6)
    p = np.zeros((3, 3, 2, 2), dtype=complex)
    for na in range(2):
        for nb in range(2):
            p[:, :, na, nb] = h[3 * na:3 * na + 3, 3 * nb:3 * nb + 3]
    with open(f"{d}/synth.dynQ", "w") as f:
        header(f, 2, 2, 2, 10.6, species, [(1, (0.0, 0.0, 0.0)), (2, (0.25, 0.25, 0.25))])
        matrix(f, (0.25, 0.25, 0.25), p)
        f.write("\n     Diagonalizing the dynamical matrix\n")


def read_text(path):
    """Header, first matrix, eps, Z* and the Raman tensor (zero when absent) of a text file."""
    lines = open(path).read().splitlines()
    ntyp, nat, ibrav = (int(x) for x in lines[2].split()[:3])
    alat = float(lines[2].split()[3])
    k = 3 + (4 if ibrav == 0 else 0)
    masses = []
    for _ in range(ntyp):
        masses.append(float(lines[k].split()[-1]) / AMU_RY)
        k += 1
    ityp, tau = [], []
    for _ in range(nat):
        w = lines[k].split()
        ityp.append(int(w[1]))
        tau.append([float(x) for x in w[2:5]])
        k += 1
    qline = next(n for n in range(k, len(lines)) if lines[n].startswith("     q = ("))
    q = [float(x) for x in lines[qline][10:].split()[:3]]
    k = qline + 2
    phi = np.zeros((3, 3, nat, nat), dtype=complex)
    for na in range(nat):
        for nb in range(nat):
            k += 1
            for i in range(3):
                v = [float(x) for x in lines[k].split()]
                phi[i, :, na, nb] = np.array(v[0::2]) + 1j * np.array(v[1::2])
                k += 1
    eps = np.eye(3)
    zeu = np.zeros((3, 3, nat))
    r = np.zeros((3, 3, 3, nat))
    has_eps = k + 1 < len(lines) and lines[k + 1].startswith("     Dielectric Tensor:")
    if has_eps:
        k += 3
        eps = np.array([[float(x) for x in lines[k + i].split()] for i in range(3)])
        k += 4
        if lines[k].startswith("     Effective Charges E-U"):
            k += 2
            for na in range(nat):
                for i in range(3):
                    zeu[i, :, na] = [float(x) for x in lines[k + 1 + i].split()]
                k += 4
        rl = [n for n in range(k, len(lines)) if lines[n].startswith("     Raman")]
        if rl:
            k = rl[0] + 2
            for na in range(nat):
                for kk in range(3):
                    for i in range(3):
                        r[i, :, kk, na] = [float(x) for x in lines[k + 1 + i].split()]
                    k += 4
    return dict(nat=nat, ntyp=ntyp, alat=alat, masses=masses, ityp=ityp, tau=tau, q=q,
                phi_re=phi.real.tolist(), phi_im=phi.imag.tolist(), eps=eps.tolist(),
                zeu=zeu.tolist(), raman=r.tolist(), has_eps=has_eps)


def add_raman(text, xml, text_out, xml_out):
    nat = read_text(text)["nat"]
    rng = np.random.default_rng(5)
    r = rng.normal(size=(3, 3, 3, nat))
    r = np.round(0.5 * (r + r.transpose(1, 0, 2, 3)), 10)
    t = open(text).read()
    k = t.index("\n     Diagonalizing the dynamical matrix")
    import io
    buf = io.StringIO()
    raman(buf, r)
    open(text_out, "w").write(t[:k] + buf.getvalue().rstrip("\n") + t[k:])
    x = open(xml).read()
    block = ["    <RAMAN_TENSOR_A2>"]
    for na in range(nat):
        for k in range(3):
            block.append(f'      <RAMAN_S_ALPHA.{na + 1}.{k + 1} type="real" size="9" columns="3">')
            for i in range(3):
                block.append(" ".join("%23.15E" % r[i, j, k, na] for j in range(3)))
            block.append(f"      </RAMAN_S_ALPHA.{na + 1}.{k + 1}>")
    block.append("    </RAMAN_TENSOR_A2>")
    k = x.index("  </DIELECTRIC_PROPERTIES>")
    open(xml_out, "w").write(x[:k] + "\n".join(block) + "\n" + x[k:])


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2])
    elif sys.argv[1] == "add-raman":
        add_raman(*sys.argv[2:6])
    elif sys.argv[1] == "tensors":
        print(json.dumps(read_text(sys.argv[2])))

"""fragproj on pairs of projection files written here in the atomic_proj.xml layout (a
"molecule" and a "fragment" sharing some atomic orbitals).
Cases (argv: FRAGPROJ FRAGPROJ_DUMP CASE):
  spin1, spin2: the weights equal numpy |P_part^H P_full|^2 (1e-10); the printed
    decompositions ("==== e(" lines, the leading components in decreasing order, |psi|^2)
    match numpy; with degauss = 0.01 the integral of .mopdos_tot equals sum_k f_k W (1e-3) and
    .mopdos sums to .mopdos_tot; two spins print each k point twice and carry two columns;
    the default window spans the eigenvalues widened by 3 degauss.
  kresolved: one block per k point whose integral is sum_n W at that k point.
  errors: mismatched nspin, k points and orbital ranges, degauss <= 0, ranges beyond the
    files and a bad namelist stop with status 1 and the framed message; a non-collinear and an
    unreadable file stop with status 1, "STOP " and the message on standard error, no frame and
    no CRASH file; reversed ranges (also beyond the files) select nothing, and a window above
    the states or a negative step leaves the files with their headers alone (status 0).
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

RYTOEV = 13.605691930242388
failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL:", msg)


def dat(name, kind, values, columns=1):
    values = list(values)
    attr = f' type="{kind}" size="{len(values)}"' + (f' columns="{columns}"' if columns != 1 else "")
    if kind == "complex":
        body = "\n".join(f" {v.real:.17e},{v.imag:.17e}" for v in values)
    elif kind == "logical":
        body = " " + " ".join("T" if v else "F" for v in values)
    elif kind == "integer":
        body = " " + " ".join(str(v) for v in values)
    else:
        body = "\n".join(f" {v:.17e}" for v in values)
    return f"<{name}{attr}>\n{body}\n</{name}>\n"


def write_proj(path, xk, wk, et, projs, nspin, noncolin=False):
    """et: (nkstot, nbnd) Ry; projs: (nkstot, natw, nbnd) complex."""
    nk = xk.shape[0]
    nkstot, natw, nbnd = projs.shape
    s = ['<?xml version="1.0"?>', '<?strata version="1.2.0"?>', '<?strata file_version="1.0"?>',
         '<?strata binary="F"?>', '<?strata sv_syntax="F"?>', "<ATOMIC_PROJECTIONS>"]
    s.append("<HEADER>")
    s.append(dat("NUMBER_OF_BANDS", "integer", [nbnd]))
    s.append(dat("NUMBER_OF_K-POINTS", "integer", [nk]))
    s.append(dat("NUMBER_OF_SPIN_COMPONENTS", "integer", [nspin]))
    s.append(dat("NON-COLINEAR_CALCULATION", "logical", [noncolin]))
    s.append(dat("NUMBER_OF_ATOMIC_WFC", "integer", [natw]))
    s.append(dat("NUMBER_OF_ELECTRONS", "real", [8.0]))
    s.append('<UNITS_FOR_ENERGY UNITS="Rydberg"/>')
    s.append(dat("FERMI_ENERGY", "real", [0.1]))
    s.append("</HEADER>")
    s.append(dat("K-POINTS", "real", xk.ravel(), 3))
    s.append(dat("WEIGHT_OF_K-POINTS", "real", wk, 8))
    s.append("<EIGENVALUES>")
    for k in range(nk):
        s.append(f"<K-POINT.{k + 1}>")
        if nspin == 2:
            s.append(dat("EIG.1", "real", et[k]))
            s.append(dat("EIG.2", "real", et[k + nk]))
        else:
            s.append(dat("EIG", "real", et[k]))
        s.append(f"</K-POINT.{k + 1}>")
    s.append("</EIGENVALUES>")
    s.append("<PROJECTIONS>")
    for k in range(nk):
        s.append(f"<K-POINT.{k + 1}>")
        spins = [(k, "SPIN.1"), (k + nk, "SPIN.2")] if nspin == 2 else [(k, None)]
        for kk, tag in spins:
            if tag:
                s.append(f"<{tag}>")
            for i in range(natw):
                s.append(dat(f"ATMWFC.{i + 1}", "complex", projs[kk, i]))
            if tag:
                s.append(f"</{tag}>")
        s.append(f"</K-POINT.{k + 1}>")
    s.append("</PROJECTIONS>")
    s.append("</ATOMIC_PROJECTIONS>\n")
    open(path, "w").write("\n".join(s))


def system(rng, nk, nspin, natw, nbnd, shift=0.0):
    nkstot = nk * nspin
    xk = rng.uniform(-0.5, 0.5, (nk, 3))
    wk = rng.uniform(0.5, 1.5, nk)
    wk *= 2.0 / wk.sum()
    et = np.sort(rng.uniform(-0.8, 0.4, (nkstot, nbnd)), axis=1) + shift
    p = rng.normal(size=(nkstot, natw, nbnd)) + 1j * rng.normal(size=(nkstot, natw, nbnd))
    p /= np.sqrt(natw * 2.0)
    return xk, wk, et, p


def run(exe, namelist, work):
    return subprocess.run([exe], input=namelist, capture_output=True, text=True, cwd=work)


def namelist(**kw):
    body = ",\n".join(f"  {k} = {v!r}" if isinstance(v, str) else
                      f"  {k} = {'.true.' if v is True else '.false.' if v is False else v}"
                      for k, v in kw.items())
    return f"&inputmopdos\n{body}\n/\n"


def table(path):
    rows = []
    for l in open(path).read().splitlines():
        if l.startswith("#") or not l.strip():
            continue
        rows.append([float(x) for x in l.split()])
    return np.array(rows)


def weights_numpy(pf, pp, af, ap, natw, bf, nf, bp, np_):
    """W[ik, n, m] for the selected ranges (1-based starts)."""
    a = pf[:, af - 1:af - 1 + natw, bf - 1:bf - 1 + nf]
    b = pp[:, ap - 1:ap - 1 + natw, bp - 1:bp - 1 + np_]
    c = np.einsum("kam,kan->knm", b.conj(), a)
    return np.abs(c) ** 2


def check_spin(exe, dump, work, nspin, kres=False):
    rng = np.random.default_rng(11 + nspin)
    nk = 3
    xf, wf, ef, pf = system(rng, nk, nspin, 7, 9)
    _, _, ep, pp = system(rng, nk, nspin, 5, 6)
    write_proj(os.path.join(work, "full.xml"), xf, wf, ef, pf, nspin)
    write_proj(os.path.join(work, "part.xml"), xf, wf, ep, pp, nspin)
    af, ap, natw, bf, nf, bp, np_ = 3, 1, 5, 2, 7, 1, 6
    d = subprocess.run([dump, "full.xml", "part.xml", str(af), str(ap), str(natw), str(bf), str(nf),
                        str(bp), str(np_)], capture_output=True, text=True, cwd=work)
    ref = weights_numpy(pf, pp, af, ap, natw, bf, nf, bp, np_)
    got = np.zeros_like(ref)
    for l in d.stdout.splitlines():
        ik, n, m, w = l.split()
        got[int(ik) - 1, int(n) - 1, int(m) - 1] = float(w)
    if d.returncode != 0 or np.max(np.abs(got - ref)) > 1e-10:
        fail(f"nspin {nspin}: weights differ from numpy by {np.max(np.abs(got - ref))}")

    nl = namelist(xmlfile_full="full.xml", xmlfile_part="part.xml", i_atmwfc_beg_full=af,
                  i_atmwfc_end_full=af + natw - 1, i_atmwfc_beg_part=ap,
                  i_atmwfc_end_part=ap + natw - 1, i_bnd_beg_full=bf, i_bnd_end_full=bf + nf - 1,
                  i_bnd_beg_part=bp, i_bnd_end_part=bp + np_ - 1, degauss=0.01, deltae=0.005,
                  fileout="mol", kresolveddos=kres)
    r = run(exe, nl, work)
    if r.returncode != 0:
        fail(f"nspin {nspin}: status {r.returncode}: {r.stdout[-600:]}")
        return
    out = r.stdout
    for text in ("Molecular orbitals used for projection", "(data for the full system from file full.xml)",
                 "Atomic wavefunctions used:     3 -     7", "Projecting onto eigenvectors number:     1 -     6",
                 "(of the subsytem described in file part.xml)", "Atomic wavefunctions used:     1 -     5"):
        if text not in out:
            fail(f"nspin {nspin}: no '{text}'")
    # Decompositions in file order: k blocks, each band's "==== e(" line, components, |psi|^2.
    lines = out.splitlines()
    kl = [i for i, l in enumerate(lines) if l.startswith(" k = ")]
    if len(kl) != nk * nspin:
        fail(f"nspin {nspin}: {len(kl)} k blocks")
    for ik in range(nk * nspin):
        kx = [float(x) for x in lines[kl[ik]].split()[2:5]]
        if np.max(np.abs(np.array(kx) - xf[ik % nk])) > 1e-9:
            fail(f"nspin {nspin}: k point {ik + 1} coordinates")
        block = lines[kl[ik] + 1:(kl[ik + 1] if ik + 1 < len(kl) else len(lines))]
        heads = [i for i, l in enumerate(block) if l.startswith("==== e(")]
        if len(heads) != nf:
            fail(f"nspin {nspin}: {len(heads)} bands at k {ik + 1}")
            continue
        for n, h in enumerate(heads):
            e = float(block[h].split(") = ")[1].split()[0])
            if abs(e - ef[ik, bf - 1 + n] * RYTOEV) > 1e-5:
                fail(f"nspin {nspin}: eigenvalue of band {bf + n}")
            text = ""
            j = h + 1
            while not block[j].lstrip().startswith("|psi|^2"):
                text += block[j]
                j += 1
            pairs = [p for p in text.replace("psi =", "").replace("+", " ").split() if p]
            comps = [(float(p.split("*")[0]), int(p.split("#")[1].rstrip("]")))
                     for p in " ".join(pairs).replace("*[# ", "*[#").split()]
            w = ref[ik, n]
            # Weights within 1e-4 of each other count as equal and may come in label order:
            # the printed orbitals are those >= 0.001, each with its weight, in decreasing
            # order up to that tolerance.
            expect = {bp + m for m in range(np_) if w[m] >= 0.001}
            ok = {o for _, o in comps} == expect and len(comps) == len(expect)
            ok = ok and all(abs(a - w[o - bp]) < 6e-4 for a, o in comps)
            ok = ok and all(w[comps[i][1] - bp] >= w[comps[i + 1][1] - bp] - 1e-4
                            for i in range(len(comps) - 1))
            if not ok:
                fail(f"nspin {nspin} k {ik + 1} band {bf + n}: {comps} against {w}")
            tot = float(block[j].split("=")[1])
            if abs(tot - w.sum()) > 6e-4:
                fail(f"nspin {nspin}: |psi|^2 {tot} against {w.sum()}")
    # Densities.
    tot = table(os.path.join(work, "mol.mopdos_tot"))
    mo = table(os.path.join(work, "mol.mopdos"))
    head = open(os.path.join(work, "mol.mopdos_tot")).readline()
    c0 = 1 if kres else 0
    ncol = c0 + 1 + nspin
    if tot.shape[1] != ncol or mo.shape[1] != ncol + 1:
        fail(f"nspin {nspin}: columns {tot.shape} {mo.shape}")
        return
    if nspin == 2 and "tot_up(E)  tot_dw(E)" not in head:
        fail("two spins: header")
    de = 0.005
    nslot = nk if kres else 1
    for slot in range(nslot):
        t = tot[tot[:, 0] == slot + 1] if kres else tot
        for s in range(nspin):
            integral = t[:, c0 + 1 + s].sum() * de
            ks = [slot] if kres else range(nk)
            expect = sum((1.0 if kres else wf[k]) * ref[k + s * nk].sum() for k in ks)
            if abs(integral - expect) > 1e-3 * max(1.0, abs(expect)):
                fail(f"nspin {nspin} slot {slot + 1} spin {s + 1}: integral {integral} against {expect}")
    # Window: the eigenvalue range widened by 3 degauss, then steps of deltae.
    emin = ef[:, 0].min() - 0.03
    if abs(tot[0, c0] - emin * RYTOEV) > 6e-4:
        fail(f"nspin {nspin}: grid starts at {tot[0, c0]}, expected {emin * RYTOEV}")
    emax = ef[:, -1].max() + 0.03
    if tot[:, c0].max() < emax * RYTOEV - 2 * de:
        fail(f"nspin {nspin}: grid ends at {tot[:, c0].max()}")
    # The orbital-resolved file adds up to the total (column by column, to print precision).
    if not kres:
        ne = tot.shape[0]
        summed = sum(mo[mo[:, 0] == bp + m][:, 2:] for m in range(np_))
        if summed.shape[0] != ne or np.max(np.abs(summed - tot[:, 1:])) > 5e-3 * np.abs(tot[:, 1:]).max():
            fail(f"nspin {nspin}: .mopdos does not add up to .mopdos_tot")


def errors(exe, work):
    rng = np.random.default_rng(5)
    base = system(rng, 2, 1, 10, 6)
    write_proj(os.path.join(work, "a.xml"), *base, 1)
    write_proj(os.path.join(work, "spin2.xml"), *system(rng, 2, 2, 10, 6), 2)
    write_proj(os.path.join(work, "k3.xml"), *system(rng, 3, 1, 10, 6), 1)
    write_proj(os.path.join(work, "w9.xml"), *system(rng, 2, 1, 9, 6), 1)
    write_proj(os.path.join(work, "nc.xml"), *base, 1, noncolin=True)
    cases = [
        (dict(xmlfile_full="a.xml", xmlfile_part="spin2.xml", degauss=0.01), "nspin does not match"),
        (dict(xmlfile_full="a.xml", xmlfile_part="k3.xml", degauss=0.01), "nkstot does not match"),
        (dict(xmlfile_full="a.xml", xmlfile_part="w9.xml", degauss=0.01),
         "number of atomic wavefunctions does not match"),
        (dict(xmlfile_full="a.xml", xmlfile_part="a.xml"), "degauss must not be zero"),
        (dict(xmlfile_full="a.xml", xmlfile_part="a.xml", degauss=0.01, i_bnd_end_full=7),
         "band (full system) range 1 - 7 is not within 1 - 6"),
        (dict(xmlfile_full="a.xml", xmlfile_part="a.xml", degauss=0.01, i_atmwfc_beg_full=3,
              i_atmwfc_end_full=12, i_atmwfc_beg_part=1, i_atmwfc_end_part=10),
         "atomic wavefunction (full system) range 3 - 12"),
        (dict(xmlfile_full="a.xml", xmlfile_part="a.xml", degauss=0.01, i_bnd_beg_part=0),
         "band (subsystem) range 0 - 6"),
        (dict(xmlfile_full="a.xml", xmlfile_part="a.xml", degauss=0.01, nonsense=1),
         "reading inputmopdos namelist"),
    ]
    for kw, message in cases:
        r = run(exe, namelist(**kw), work)
        if r.returncode != 1 or message not in r.stdout:
            fail(f"{kw}: status {r.returncode}, no '{message}': {r.stdout[-300:]}")
    # The plain stops of the file reader.
    for kw, message in [
            (dict(xmlfile_full="nc.xml", xmlfile_part="a.xml", degauss=0.01),
             "noncolin not implemented in fragproj"),
            (dict(xmlfile_full="none.xml", xmlfile_part="a.xml", degauss=0.01),
             "error reading file")]:
        crash = os.path.join(work, "CRASH")
        if os.path.exists(crash):
            os.remove(crash)
        r = run(exe, namelist(**kw), work)
        if (r.returncode != 1 or f"STOP {message}" not in r.stderr.splitlines()
                or "Error in routine" in r.stdout or os.path.exists(crash)):
            fail(f"{kw}: status {r.returncode}, stderr {r.stderr[-200:]!r}, "
                 f"stdout {r.stdout[-200:]!r}, CRASH {os.path.exists(crash)}")
    # Reversed ranges select nothing: no band printed, no orbital in the files; a reversed range
    # beyond the file's bands reads none of them.
    for kw in [dict(i_bnd_beg_full=5, i_bnd_end_full=3),
               dict(i_bnd_beg_part=12, i_bnd_end_part=10),
               dict(i_atmwfc_beg_full=12, i_atmwfc_end_full=10, i_atmwfc_beg_part=3,
                    i_atmwfc_end_part=1)]:
        r = run(exe, namelist(xmlfile_full="a.xml", xmlfile_part="a.xml", degauss=0.01,
                              fileout="rev", **kw), work)
        if r.returncode != 0:
            fail(f"reversed {kw}: status {r.returncode}: {r.stdout[-300:]}")
            continue
        if "i_bnd_beg_full" in kw and "==== e(" in r.stdout:
            fail(f"reversed {kw}: a band printed")
        mo = table(os.path.join(work, "rev.mopdos"))
        if "i_bnd_beg_part" in kw and mo.size:
            fail(f"reversed {kw}: .mopdos holds {len(mo)} lines")
        if "i_atmwfc_beg_full" in kw and (mo.size == 0 or np.abs(mo[:, 2:]).max() != 0.0):
            fail(f"reversed {kw}: no atomic orbital shared, yet the densities are not zero")
    # A window above every state, or a negative step: ne < 0, the files hold their headers alone.
    for what, kw in [("window above the states", dict(emin=1000.0, emax=2000.0)),
                     ("negative step", dict(deltae=-0.01))]:
        r = run(exe, namelist(xmlfile_full="a.xml", xmlfile_part="a.xml", degauss=0.01,
                              fileout="high", **kw), work)
        if r.returncode != 0:
            fail(f"{what}: status {r.returncode}: {r.stdout[-300:]}")
            continue
        for ext in ("mopdos", "mopdos_tot"):
            lines = [l for l in open(os.path.join(work, f"high.{ext}")).read().splitlines()
                     if l.strip()]
            if len(lines) != 1 or not lines[0].startswith("#"):
                fail(f"{what}: high.{ext} holds {lines[:3]}")
    # The atomic ranges 1..10 and 3..12 of different files are accepted (equal length); 1..10
    # against 1..9 stops with code 1.
    write_proj(os.path.join(work, "w12.xml"), *system(rng, 2, 1, 12, 6), 1)
    r = run(exe, namelist(xmlfile_full="a.xml", xmlfile_part="w12.xml", degauss=0.01,
                          i_atmwfc_beg_part=3, i_atmwfc_end_part=12), work)
    if r.returncode != 0:
        fail(f"ranges 1-10 / 3-12: status {r.returncode}")
    r = run(exe, namelist(xmlfile_full="a.xml", xmlfile_part="a.xml", degauss=0.01,
                          i_atmwfc_end_part=9), work)
    if r.returncode != 1 or "number of atomic wavefunctions does not match (1)" not in \
            r.stdout.replace("\n", " ").replace("  ", " ") and "(1)" not in r.stdout:
        fail(f"ranges 1-10 / 1-9: {r.stdout[-300:]}")


def main():
    exe, dump, case = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as work:
        if case == "spin1":
            check_spin(exe, dump, work, 1)
        elif case == "spin2":
            check_spin(exe, dump, work, 2)
        elif case == "kresolved":
            check_spin(exe, dump, work, 1, kres=True)
        else:
            errors(exe, work)
    if failures:
        print(f"{len(failures)} failure(s)")
        sys.exit(1)
    print("all checks passed")


main()

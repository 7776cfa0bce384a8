"""eosfit against ase's EquationOfState and against differences of its own fitted curve.

Cases (argv: EOSFIT CASE [TARVEL EXAMPLE_DIR]):
  synthetic: noisy energies of a Vinet solid as volumes (noncubic) and as fcc lattice
    parameters in angstrom: forms 1 and 4 give V0 (1e-4 relative), B (0.5 %) and B' (2 %) of
    ase's 'birchmurnaghan' and 'murnaghan' fits; for all four forms the pressure stored in
    eosfit.xml equals -dE/dV of the fitted curve (central differences, 1e-6 relative); the
    XML passes xmllint and holds its elements; the table's lattice parameters and pressures;
    two runs give the same numbers.
  silicon: a 7-point tarvel energy-volume curve of diamond Si, forms 1 and 4 against ase.
  errors: a missing file (status 1), a file of no point, an unopenable output file, end of
    input: status 1 and the message; an unexpected lattice and equation of state: the line and a
    plain stop; a bad line in mid-file restarts the points, two points (fewer than the form's
    parameters), a text header line and more than 100 points are fitted.
"""
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

import numpy as np

RY_KBAR = 147105.05401859523
BOHR_A = 0.52917720859
BOHR3_A3 = 0.1481847095290449

failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL:", msg)


def run(exe, answers, cwd):
    return subprocess.run([exe], input="\n".join(answers) + "\n", capture_output=True, text=True,
                          cwd=cwd)


def energy(form, v, v0, k0, dk0, d2k0, e0):
    """Energies of the fitted forms (Ry, bohr^3, kbar): the textbook third-order
    Birch-Murnaghan and Murnaghan curves for forms 1 and 4; for forms 2 and 3 the energy of the
    fourth-order Birch and of the Keane form as a polynomial / closed form in y = V0/V."""
    b = k0 / RY_KBAR
    y = v0 / v
    if form == 1:
        eta2 = y ** (2.0 / 3.0)
        return e0 + 9.0 / 16.0 * b * v0 * ((eta2 - 1.0) ** 3 * dk0 + (eta2 - 1.0) ** 2 * (6.0 - 4.0 * eta2))
    if form == 4:
        return e0 + b * v / dk0 * (y ** dk0 / (dk0 - 1.0) + 1.0) - b * v0 / (dk0 - 1.0)
    if form == 2:
        c = (9.0 * k0 * d2k0 + 9.0 * dk0 ** 2 - 63.0 * dk0 + 143.0) / 48.0
        d = 3.0 * (dk0 - 4.0) / 8.0
        return e0 + 9.0 * b * v0 * ((d - 0.5 - c) / 2 * y ** (2 / 3) + (3 * c + 0.5 - 2 * d) / 4 * y ** (4 / 3)
                                    + (d - 3 * c) / 6 * y ** 2 + c / 8 * y ** (8 / 3) - (d / 6 - 1 / 8 - c / 8))
    kinf = dk0 + k0 * d2k0 / dk0
    return (e0 + (kinf - dk0) * b / kinf * (v * (1.0 + np.log(y)) - v0)
            + b * dk0 / kinf ** 2 * v * (y ** kinf / (kinf - 1.0) + 1.0) - b * dk0 * v0 / (kinf * (kinf - 1.0)))


def read_xml(path):
    root = ET.parse(path).getroot()
    out = {}
    for el in root.iter():
        if el.text and el.text.strip() and len(el) == 0:
            out[el.tag] = el.text.split()
    return root, out


def vinet(v, v0=270.0, b=0.0065, bp=4.3, e0=-15.8):
    x = (v / v0) ** (1.0 / 3.0)
    eta = 1.5 * (bp - 1.0)
    return e0 + 9.0 * b * v0 / eta ** 2 * (1.0 + (eta * (1.0 - x) - 1.0) * np.exp(eta * (1.0 - x)))


def ase_fit(vols, ens, form):
    from ase.eos import EquationOfState
    eos = EquationOfState(vols, ens, eos=form)
    v0, e0, b = eos.fit()
    return v0, b * RY_KBAR, eos.eos_parameters[2]


def check_against_ase(exe, vols, ens, lattice, values, angstrom, tag, work):
    with open(os.path.join(work, "data.txt"), "w") as f:
        f.write("# volume   energy\n")
        for x, e in zip(values, ens):
            f.write(f"{x:.10f} {e:.10f}\n")
    for form, name in ((1, "birchmurnaghan"), (4, "murnaghan")):
        r = run(exe, ["Ang" if angstrom else "au", lattice, str(form), "data.txt", "fit"], work)
        if r.returncode != 0:
            fail(f"{tag} form {form}: status {r.returncode}: {r.stdout[-500:]}")
            continue
        _, x = read_xml(os.path.join(work, "fit.xml"))
        v0 = float(x["EQUILIBRIUM_VOLUME_AU_A"][0])
        k0 = float(x["BULK_MODULUS_KBAR"][0])
        dk0 = float(x["DERIVATIVE_BULK_MODULUS"][0])
        av0, ab, abp = ase_fit(vols, ens, name)
        print(f"{tag} {name}: V0 {v0:.6f} / {av0:.6f}  B {k0:.3f} / {ab:.3f}  B' {dk0:.4f} / {abp:.4f}")
        if abs(v0 - av0) > 1e-4 * av0:
            fail(f"{tag} {name}: V0 {v0} against ase {av0}")
        if abs(k0 - ab) > 5e-3 * ab:
            fail(f"{tag} {name}: B {k0} against ase {ab}")
        if abs(dk0 - abp) > 2e-2 * abp:
            fail(f"{tag} {name}: B' {dk0} against ase {abp}")
        if float(x["SECOND_DERIVATIVE_BULK_MODULUS"][0]) != 0.0:
            fail(f"{tag} {name}: K0'' not 0")


def synthetic(exe, work):
    rng = np.random.default_rng(7)
    vols = np.linspace(240.0, 300.0, 9)
    ens = vinet(vols) + rng.normal(0.0, 2e-6, vols.size)
    check_against_ase(exe, vols, ens, "noncubic", vols, False, "volumes", work)
    # The same points as fcc lattice parameters in angstrom.
    alat_a = (4.0 * vols) ** (1.0 / 3.0) * BOHR_A
    check_against_ase(exe, vols, ens, "fcc", alat_a, True, "fcc-angstrom", work)
    table = open(os.path.join(work, "fit")).read().splitlines()
    rows = [l.split() for l in table if l and not l.startswith("#")]
    if len(rows) != vols.size:
        fail(f"fcc table has {len(rows)} rows")
    else:
        got = np.array([float(r[0]) for r in rows])
        if np.max(np.abs(got - alat_a)) > 1e-5:
            fail("fcc table lattice parameters differ from the input")
        _, x = read_xml(os.path.join(work, "fit.xml"))
        m = np.array(x["VOL_ENE_EFIT_DELTA_P_GIBBS"], float).reshape(-1, 6)
        if np.max(np.abs(m[:, 0] - vols)) > 1e-6 * vols.max():
            fail("XML volumes are not a^3/4 in bohr^3")
        gpa = np.array([float(r[4]) for r in rows])
        if np.max(np.abs(gpa - m[:, 4] / 10.0)) > 0.006:
            fail("table pressures (GPa) are not the XML pressures (kbar) / 10")
        cell = np.array(x["CELL_PARAMETER_AU_A"], float)
        v0 = float(x["EQUILIBRIUM_VOLUME_AU_A"][0])
        if abs(cell[0] - (4 * v0) ** (1 / 3)) > 1e-9 or abs(cell[1] - cell[0] * BOHR_A) > 1e-9:
            fail("CELL_PARAMETER_AU_A")

    # Every form: the stored pressures are -dE/dV of the fitted curve, the stored fitted
    # energies are that curve, the XML is well formed and repeatable.
    with open(os.path.join(work, "data.txt"), "w") as f:
        for v, e in zip(vols, ens):
            f.write(f"{v:.10f} {e:.10f}\n")
    for form in (1, 2, 3, 4):
        outs = []
        for rep in range(2):
            r = run(exe, ["au", "noncubic", str(form), "data.txt", ""], work)
            if r.returncode != 0:
                fail(f"form {form}: status {r.returncode}")
                break
            if "# equation of state:" not in r.stdout:
                fail(f"form {form}: the table is not on standard output")
            lint = subprocess.run(["xmllint", "--noout", "eosfit.xml"], cwd=work,
                                  capture_output=True, text=True)
            if lint.returncode != 0:
                fail(f"form {form}: xmllint: {lint.stderr}")
            root, x = read_xml(os.path.join(work, "eosfit.xml"))
            for tag in ("EQUATION_TYPE", "EQUATIONS_PARAMETERS", "FIT_CHECK", "CHI_SQUARE"):
                if root.find(".//" + tag) is None:
                    fail(f"form {form}: no {tag}")
            outs.append(open(os.path.join(work, "eosfit.xml")).read())
        if len(outs) == 2 and outs[0] != outs[1]:
            fail(f"form {form}: two runs differ")
        v0 = float(x["EQUILIBRIUM_VOLUME_AU_A"][0])
        k0 = float(x["BULK_MODULUS_KBAR"][0])
        dk0 = float(x["DERIVATIVE_BULK_MODULUS"][0])
        d2k0 = float(x["SECOND_DERIVATIVE_BULK_MODULUS"][0])
        e0 = float(x["MINIMUM_ENERGY_RY"][0])
        m = np.array(x["VOL_ENE_EFIT_DELTA_P_GIBBS"], float).reshape(-1, 6)
        for v, e, efit, de, p, h in m:
            ref = energy(form, v, v0, k0, dk0, d2k0, e0)
            if abs(ref - efit) > 1e-9:
                fail(f"form {form}: fitted energy at V={v}: {efit} against {ref}")
            dv = 1e-5 * v
            dedv = (energy(form, v + dv, v0, k0, dk0, d2k0, e0) -
                    energy(form, v - dv, v0, k0, dk0, d2k0, e0)) / (2 * dv)
            pref = -dedv * RY_KBAR
            if abs(p - pref) > 1e-6 * max(abs(pref), 1.0):
                fail(f"form {form}: P({v}) = {p} kbar, -dE/dV = {pref}")
            if abs(h - (e + p * v / RY_KBAR)) > 1e-10 or abs(de - (e - efit)) > 1e-12:
                fail(f"form {form}: enthalpy or difference column")
        print(f"form {form}: V0 {v0:.4f} K0 {k0:.2f} K0' {dk0:.4f} K0'' {d2k0:.6f}")


def silicon(exe, tarvel, example, work):
    import shutil
    shutil.copy(os.path.join(example, "Si.gth"), work)
    alats = np.linspace(9.9, 10.5, 7)
    ens = []
    for a in alats:
        inp = f"""&CONTROL
  calculation = 'scf', prefix = 'si', outdir = './out', pseudo_dir = '.'
/
&SYSTEM
  ibrav = 2, celldm(1) = {a:.6f}, nat = 2, ntyp = 1, ecutwfc = 14.0, input_dft = 'PZ'
/
&ELECTRONS
  conv_thr = 1.0d-10
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS automatic
  4 4 4 1 1 1
"""
        r = subprocess.run([tarvel], input=inp, capture_output=True, text=True, cwd=work)
        lines = [l for l in r.stdout.splitlines() if l.startswith("!    total energy")]
        if r.returncode != 0 or not lines:
            fail(f"tarvel at a = {a}: status {r.returncode}")
            return
        ens.append(float(lines[-1].split("=")[1].split()[0]))
    ens = np.array(ens)
    vols = alats ** 3 / 4.0
    check_against_ase(exe, vols, ens, "fcc", alats, False, "silicon", work)


def errors(exe, work):
    def expect(answers, message, tag, status=1):
        r = run(exe, answers, work)
        if r.returncode != status:
            fail(f"{tag}: status {r.returncode}, expected {status}")
        if message not in r.stdout + r.stderr:
            fail(f"{tag}: no '{message}' in the output: {r.stdout[-400:]}")

    with open(os.path.join(work, "bad.txt"), "w") as f:
        f.write("250 -15.70\n260 -15.75\ngarbage here\n270 -15.76\n280 -15.75\n")
    with open(os.path.join(work, "two.txt"), "w") as f:
        f.write("title\n250 -15.70\n260 -15.75\n")
    with open(os.path.join(work, "empty.txt"), "w") as f:
        f.write("# nothing\n")
    expect(["au", "noncubic", "1", "missing.txt"], "file missing.txt cannot be opened", "missing")
    # A line that is not a point starts the collection again: the two points before it are gone,
    # and the two after it are fitted, fewer than the form's parameters as they are.
    for name, tag in (("bad", "bad line"), ("two", "two points")):
        r = run(exe, ["au", "noncubic", "1", f"{name}.txt", name], work)
        if r.returncode != 0:
            fail(f"{tag}: status {r.returncode}: {r.stdout[-400:]}")
            continue
        _, x = read_xml(os.path.join(work, f"{name}.xml"))
        if int(x["NUMBER_OF_DATA"][0]) != 2:
            fail(f"{tag}: NUMBER_OF_DATA {x['NUMBER_OF_DATA']}, expected 2")
    expect(["au", "noncubic", "2", "empty.txt", ""], "file empty.txt holds no point", "no points")
    # A bad answer in the dialogue ends the program after its line, with no error frame.
    def plain(answers, line, tag):
        expect(answers, line, tag)
        r = run(exe, answers, work)
        if "Error in routine" in r.stdout + r.stderr:
            fail(f"{tag}: an error frame after the line")
    # The answer is read as 8 characters.
    plain(["au", "tetragonal"], "eosfit: unexpected lattice <tetragon>", "lattice")
    # A leading blank is part of the answer.
    plain(["au", " fcc"], "eosfit: unexpected lattice < fcc>", "leading blank")
    plain(["au", "fcc", "7"], "Unexpected eq. of state  7", "form")
    expect(["au"], "end of input", "end of input")
    rng = np.random.default_rng(3)
    vols = np.linspace(240.0, 300.0, 120)
    ens = vinet(vols)
    with open(os.path.join(work, "many.txt"), "w") as f:
        f.write("   V        E\n")
        for v, e in zip(vols, ens):
            f.write(f"{v:.8f}, {e:.10f}\n")
    # An output name that cannot be opened (a directory): status 2 after the XML file is written;
    # an XML file that cannot be opened: status 12.
    os.makedirs(os.path.join(work, "adir"), exist_ok=True)
    expect(["au", "noncubic", "1", "many.txt", "adir"], "file adir cannot be opened", "output")
    if not os.path.exists(os.path.join(work, "adir.xml")):
        fail("output: no XML file after the table failed")
    expect(["au", "noncubic", "1", "many.txt", "nodir/out"], "error opening the xml file", "xml")
    r = run(exe, ["au", "noncubic", "1", "many.txt", "many"], work)
    if r.returncode != 0:
        fail(f"120 points: status {r.returncode}")
    else:
        _, x = read_xml(os.path.join(work, "many.xml"))
        if int(x["NUMBER_OF_DATA"][0]) != 100:
            fail(f"120 points: NUMBER_OF_DATA {x['NUMBER_OF_DATA']}")
        r2 = run(exe, ["au", "noncubic", "1", "many.txt", "many"], work)
        if "Beware: file many will be overwritten" not in r2.stdout:
            fail("no overwrite warning")


def main():
    exe, case = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as work:
        if case == "synthetic":
            synthetic(exe, work)
        elif case == "silicon":
            silicon(exe, sys.argv[3], sys.argv[4], work)
        elif case == "errors":
            errors(exe, work)
    if failures:
        print(f"{len(failures)} failure(s)")
        sys.exit(1)
    print("all checks passed")


main()

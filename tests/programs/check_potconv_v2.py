"""potconvb, potconvd, potconva, potconvc and potdump as programs, each case in a fresh directory.

Usage: check_potconv_v2.py CASE BINDIR SOURCE_DIR MPIEXEC
CASE: cpmd-numeric, cpmd-forms, cpmd-errors, fhi, casino-roundtrip, casino-errors, potdump.

The references are atomforge's files of the same generation (made here from the inputs of
tests/data/pseudo/inputs), parsed as XML; the old-format file is parsed as its table of numbers."""
import math
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

import numpy as np

case, bindir, source, mpiexec = sys.argv[1:5]
bindir, source = os.path.abspath(bindir), os.path.abspath(source)
pseudo = os.path.join(source, "tests", "data", "pseudo")
scripts = os.path.join(source, "tests", "programs")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL [%s]: %s" % (case, what))


def run(program, args=(), stdin="", cwd="."):
    p = subprocess.run([os.path.join(bindir, program), *args], input=stdin, cwd=cwd,
                       capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


def atomforge(input_name, output, cwd):
    """atomforge on an input of the fixtures, its file renamed to `output`."""
    text = open(os.path.join(pseudo, "inputs", input_name)).read()
    import re
    text = re.sub(r"file_pseudopw='[^']*'", "file_pseudopw='%s'" % output, text)
    p = subprocess.run([mpiexec, "-n", "1", os.path.join(bindir, "atomforge")], input=text,
                       cwd=cwd, capture_output=True, text=True, timeout=120)
    if p.returncode != 0 or not os.path.exists(os.path.join(cwd, output)):
        print(p.stdout, p.stderr)
        sys.exit("atomforge failed on " + input_name)


def upf(path):
    # The information section holds its texts as they stand (a raw "&" of a copied input).
    import re
    text = re.sub(r"<PP_INFO>.*?</PP_INFO>", "", open(path).read(), flags=re.S)
    root = ET.fromstring(text)
    v = lambda e: np.array([float(x) for x in e.text.split()])
    d = {"root": root, "r": v(root.find("PP_MESH/PP_R")), "local": v(root.find("PP_LOCAL")),
         "header": root.find("PP_HEADER").attrib, "beta": [], "vnl": {}, "chi": []}
    nl = root.find("PP_NONLOCAL")
    for e in nl:
        if e.tag.startswith("PP_BETA"):
            d["beta"].append((int(e.get("angular_momentum")), e.attrib, v(e)))
    n = len(d["beta"])
    d["dij"] = v(nl.find("PP_DIJ")).reshape(n, n) if n else np.zeros((0, 0))
    sl = root.find("PP_SEMILOCAL")
    if sl is not None:
        for e in sl:
            d["vnl"][int(e.get("L"))] = v(e)
    for e in root.find("PP_PSWFC"):
        d["chi"].append((e.attrib, v(e)))
    return d


def nonlocal_operator(d, l):
    """sum_ij D_ij beta_i(r) beta_j(r') over the projectors of angular momentum l."""
    idx = [k for k, (ll, _, _) in enumerate(d["beta"]) if ll == l]
    m = len(d["r"])
    if not idx:
        return np.zeros((m, m))
    b = np.array([d["beta"][k][2] for k in idx])
    return b.T @ d["dij"][np.ix_(idx, idx)] @ b


def xmllint(path):
    # Outside the information section, whose texts stand as written (a raw "&" of a text).
    import re
    text = re.sub(r"<PP_INFO>.*?</PP_INFO>", "", open(path).read(), flags=re.S)
    return subprocess.run(["xmllint", "--noout", "-"], input=text, text=True,
                          capture_output=True).returncode == 0


def potdump(path, cwd):
    """potdump of `path` in its own directory; the three tables (None when it failed)."""
    os.makedirs(cwd, exist_ok=True)
    status, out, _ = run("potdump", stdin=os.path.relpath(path, cwd) + "\n", cwd=cwd)
    if status != 0:
        return status, out, None
    return status, out, {t: open(os.path.join(cwd, t)).read() for t in
                         ("filewfc", "filebeta", "filepot")}


def table(text):
    return np.array([[float(x) for x in line.split()] for line in text.splitlines()])


def case_cpmd_numeric(work):
    shutil.copy(os.path.join(pseudo, "Si.psp"), work)
    atomforge("Si_psp.in", "Si_sl.UPF", work)
    status, out, _ = run("potconvb", ["Si.psp"], "1\n1 0.0\n3s 2\n3p 2\n", work)
    check(status == 0, "potconvb exit status %d" % status)
    path = os.path.join(work, "Si.psp.UPF")
    check(xmllint(path), "xmllint fails on Si.psp.UPF")
    status, _, tables = potdump(path, os.path.join(work, "dump"))
    check(status == 0, "read_upf does not read Si.psp.UPF as version 2 (potdump %d)" % status)
    for text in ("max L to use ( <= 1 ) > ", "local L ( <= 1 ), Rc for local pot (au) > ",
                 "Wavefunction # 1: label (e.g. 4s), occupancy > ",
                 "amesh = log (value read from file) =   0.012500",
                 "Assuming DFT: SLA-PZ-NOGX-NOGC . Please check this is what you want",
                 "Pseudopotential successfully written"):
        check(text in out, "output lacks: " + text)
    got, ref = upf(path), upf(os.path.join(work, "Si_sl.UPF"))
    h = got["header"]
    check(h["pseudo_type"] == "SL" and h["l_local"] == "1" and h["l_max"] == "0" and
          h["number_of_proj"] == "1" and h["relativistic"] == "scalar", "header %s" % h)
    # The CPMD file holds 8 significant digits.
    scale = np.abs(ref["local"]).max()
    check(np.abs(got["r"] - ref["r"]).max() <= 1e-7 * ref["r"].max(), "radii differ")
    check(np.abs(got["local"] - ref["local"]).max() <= 1e-7 * scale, "local potentials differ")
    for l in range(2):
        a, b = nonlocal_operator(got, l), nonlocal_operator(ref, l)
        check(np.abs(a - b).max() <= 1e-6 * max(np.abs(b).max(), 1e-30) + 1e-12,
              "non-local operator of l=%d differs by %g" % (l, np.abs(a - b).max()))
    check(np.abs(got["vnl"][0] - 2 * np.loadtxt(
        os.path.join(work, "Si.psp"), skiprows=11, max_rows=1141)[:, 1]).max() < 1e-12,
        "PP_VNL is not twice the file's s channel")
    # Answers that are not channels, and a label without a digit asked again.
    status, out, _ = run("potconvb", ["Si.psp"], "1\n2 0.0\n", work)
    check(status == 1 and "local L 2 is not a channel 0..1" in out, "local L 2 accepted")
    status, out, _ = run("potconvb", ["Si.psp"], "1\n1 0.0\ns 2\n3s 2\n3p 2\n", work)
    check(status == 0 and out.count("Wavefunction # 1:") == 2, "a label without n not repeated")
    status, out, _ = run("potconvb", ["Si.psp"], "1\n1 0.0\n3s 2\n4s 2\n", work)
    check(status == 1 and "two wavefunctions of l = 0" in out, "two s projectors accepted")
    # An output name beyond 256 characters is refused, not cut.
    long_name = "x" * 250 + ".psp"
    shutil.copy(os.path.join(pseudo, "Si.psp"), os.path.join(work, long_name))
    status, out, _ = run("potconvb", [long_name], "1\n1 0.0\n3s 2\n3p 2\n", work)
    check(status == 1 and "longer than 256 characters" in out, "long output name not refused")
    check(not [f for f in os.listdir(work) if f.startswith("x" * 250) and f != long_name],
          "a file was written for the long name")


def cpmd_sections(atom, potential, extra=""):
    return ("&ATOM\n" + atom + "&END\n&INFO\n Written by the potconvb test\n&END\n"
            "&POTENTIAL\n" + potential + extra)


GTH_ATOM = " Z  =  14\n ZV =  4\n XC = 1100  .666667\n TYPE = NORMCONSERVING GOEDECKER\n"
GTH_POT = ("    GOEDECKER\n  2      LMAX\n  0.44      RC\n  2  -6.9136286  0.0   #C  C1 C2\n"
           "  0.4243338  2  3.2081318  0.0  2.5888808  R0 NRPL H11 H12 H22\n"
           "  0.4853587  1  2.6562230   R1 NRPL H11\n")


def case_cpmd_errors(work):
    def convert(text, answers=""):
        with open(os.path.join(work, "t.psp"), "w") as f:
            f.write(text)
        return run("potconvb", ["t.psp"], answers, work)

    # The Goedecker form without &WAVEFUNCTION: the default grid, no wavefunction.
    status, out, _ = convert(cpmd_sections(GTH_ATOM, GTH_POT, "&END\n"))
    check(status == 0, "Goedecker file: status %d" % status)
    check("1141 grid points, rmax=" in out and "Notice: atomic wfcs not found" in out,
          "default grid not reported")
    d = upf(os.path.join(work, "t.psp.UPF"))
    check(len(d["r"]) == 1141 and d["header"]["number_of_wfc"] == "0", "mesh or wfc count")
    check([a["label"] for _, a, _ in d["beta"]] == ["1S", "2S", "1P"], "projector labels")
    check(abs(d["dij"][0, 1]) == 0 and abs(d["dij"][1, 1] - 2.5888808 / 2) < 1e-15, "D of s")
    check(d["header"]["author"].strip() == "Goedecker/Teter/Hutter/Hartwigsen",
          "author of the separable form: %r" % d["header"]["author"])
    # The Goedecker form takes three sections: one more (wavefunctions) is refused.
    psp = open(os.path.join(pseudo, "Si.psp")).read().split("\n")
    wfc = psp.index("&WAVEFUNCTION")
    wavefunction = "\n".join(psp[wfc:psp.index("&END", wfc) + 1]) + "\n"
    status, out, _ = convert(cpmd_sections(GTH_ATOM, GTH_POT, "&END\n" + wavefunction),
                             "3s 2\n3p 2\n")
    check(status == 1 and "some &FIELD card missing" in out, "Goedecker form with wavefunctions")
    status, out, _ = convert(cpmd_sections(GTH_ATOM, GTH_POT, "&END\n" + wavefunction * 2),
                             "3s 2\n3p 2\n")
    check(status == 1 and "chi is already allocated" in out, "a second &WAVEFUNCTION")
    # One &END too few stops with a positive code.
    status, out, _ = convert(cpmd_sections(GTH_ATOM, GTH_POT, "&END\n").replace(
        "GOEDECKER\n&END\n", "GOEDECKER\n", 1))
    check(status == 1 and "Error in routine read_cpmd (2):" in out and
          "some &END card missing" in out, "missing &END: %d" % status)
    # No section at all.
    status, out, _ = convert("nothing here\n")
    check(status == 1 and "some &FIELD card missing" in out and "line ignored:" in out,
          "empty file: %d" % status)
    # A type that is none of the three.
    status, out, _ = convert(cpmd_sections(GTH_ATOM.replace("GOEDECKER", "OTHER"), GTH_POT))
    check(status == 1 and "unknown type: " in out, "unknown type accepted")
    # Relativistic treatment: scalar up to 18.
    for zed, rel in ((18, "scalar"), (19, "no")):
        atom = GTH_ATOM.replace("Z  =  14", "Z  =  %d" % zed)
        status, out, _ = convert(cpmd_sections(atom, GTH_POT, "&END\n"))
        check(status == 0 and upf(os.path.join(work, "t.psp.UPF"))["header"]["relativistic"] ==
              rel, "z %d: relativistic not %s" % (zed, rel))
    # A functional code without a name is asked for; 900 is told as Perdew-Zunger.
    status, out, _ = convert(cpmd_sections(GTH_ATOM.replace("1100", "4321"), GTH_POT, "&END\n"),
                             "MYDFT\n")
    check(status == 0 and "Unknown DFT ixc=4321. Please provide a DFT name > " in out and
          upf(os.path.join(work, "t.psp.UPF"))["header"]["functional"] == "MYDFT",
          "unknown functional code")
    status, out, _ = convert(cpmd_sections(GTH_ATOM.replace("1100", " 900"), GTH_POT, "&END\n"))
    check(status == 0 and "Pade approx. not implemented! assuming Perdew-Zunger LDA" in out,
          "ixc 900")
    # Usage and a missing file.
    status, out, _ = run("potconvb", [], "\n", work)
    check(status == 1 and 'usage: potconvb "file-to-be-converted"' in out, "blank name")


def case_cpmd_forms(work):
    psp = open(os.path.join(pseudo, "Si.psp")).read().split("\n")
    start = psp.index("&POTENTIAL")
    wfc = psp.index("&WAVEFUNCTION")
    end = psp.index("&END", wfc)
    atom, info = psp[:start], psp[start:wfc]
    wavefunction = psp[wfc:end + 1]
    # Three numeric channels (d the mean of s and p), an &ATDENS section and a numeric core
    # charge.
    pot = [info[0], info[1]] + [
        row + "   %.8e" % ((float(row.split()[1]) + float(row.split()[2])) / 2)
        for row in info[2:-1]] + [info[-1]]
    r = [float(row.split()[0]) for row in info[2:-1]]
    nlcc = ["&NLCC", "  NUMERIC", "  %d" % len(r)] + [
        "  %.8e  %.8e" % (x, math.exp(-x)) for x in r] + ["&END"]
    text = "\n".join(atom + ["&ATDENS", " 1 2 3", "&END"] + pot + wavefunction + nlcc) + "\n"
    open(os.path.join(work, "three.psp"), "w").write(text)
    status, out, _ = run("potconvb", ["three.psp"], "1\n1 0.0\n3s 2\n3p 2\n", work)
    check(status == 0 and "max L to use ( <= 2 ) > " in out and
          "local L ( <= 1 ), Rc for local pot (au) > " in out, "three channels: %d" % status)
    d = upf(os.path.join(work, "three.psp.UPF"))
    check(d["header"]["l_max"] == "0" and d["header"]["number_of_proj"] == "1" and
          d["header"]["core_correction"] == "T", "max L 1: %s" % d["header"])
    core = np.array([float(x) for x in d["root"].find("PP_NLCC").text.split()])
    check(np.abs(core - np.exp(-np.array(r))).max() < 1e-8, "core charge")
    status, out, _ = run("potconvb", ["three.psp"], "2\n2 0.0\n3s 2\n3p 2\n", work)
    d = upf(os.path.join(work, "three.psp.UPF"))
    check(status == 0 and d["header"]["l_max"] == "1" and d["header"]["number_of_proj"] == "2" and
          [a["label"] for _, a, _ in d["beta"]] == ["3s", "3p"], "local d: %s" % d["header"])
    # The Car form on the grid of the wavefunction table.
    car = atom[:]
    car[4] = " TYPE=NORMCONSERVING CAR"
    rc, params = 1.5, [(1.0, -2.0, 0.5), (1.2, -1.0, 0.0)]
    text = "\n".join(car + ["&POTENTIAL", "    CAR", "  %.4f" % rc] +
                     ["  %.4f %.4f %.4f" % p for p in params] + ["&END"] + wavefunction) + "\n"
    open(os.path.join(work, "car.psp"), "w").write(text)
    status, out, _ = run("potconvb", ["car.psp"], "1\n1 0.0\n3s 2\n3p 2\n", work)
    check(status == 0, "Car form: %d" % status)
    d = upf(os.path.join(work, "car.psp.UPF"))
    x = d["r"]
    erf = np.vectorize(math.erf)
    v = [2 * ((a + b * x ** 2) * np.exp(-x ** 2 / al ** 2) - 4 * erf(x / rc) / x)
         for al, a, b in params]
    check(np.abs(d["local"] - v[1]).max() < 1e-12 and np.abs(d["vnl"][0] - v[0]).max() < 1e-12,
          "Car potentials")
    check(d["header"]["pseudo_type"] == "SL" and d["header"]["relativistic"] == "scalar",
          "Car header")


def ncpp_potentials(path):
    lines = open(path).read().split("\n")
    mesh = int(lines[2].split()[3])
    pots, current = [], None
    for line in lines[3:]:
        s = line.strip()
        if s.startswith(("Pseudopot", "Wavefunction")):
            current = [] if s.startswith("Pseudopot") else None
            if current is not None:
                pots.append(current)
        elif current is not None and s:
            current += [float(x) for x in s.split()]
    return [np.array(p[:mesh]) for p in pots]


def case_fhi(work):
    shutil.copy(os.path.join(pseudo, "Si.ncpp"), work)
    fixture = os.path.join(scripts, "fhi_from_ncpp.py")
    subprocess.run([sys.executable, fixture, "Si.ncpp", "Si.fhi", "plain"], cwd=work, check=True)
    status, out, _ = run("potconvd", ["Si.fhi"], "Si\nSLA-PZ\n1 1\n3s 2\n3p 2\n", work)
    check(status == 0, "potconvd exit status %d" % status)
    for text in ("Atom name > ", "DFT > ", "Confirm or modify l max, l loc (read:  1 -1) > ",
                 "Pseudopotential without NLCC successfully read"):
        check(text in out, "output lacks: " + text)
    path = os.path.join(work, "Si.fhi.UPF")
    check(xmllint(path), "xmllint fails")
    check(potdump(path, os.path.join(work, "dump"))[0] == 0, "read_upf does not read the file")
    d = upf(path)
    vs = ncpp_potentials(os.path.join(work, "Si.ncpp"))
    check(np.abs(d["local"] - vs[1]).max() <= 1e-10, "PP_LOCAL differs from the old format")
    check(sorted(d["vnl"]) == [0] and np.abs(d["vnl"][0] - vs[0]).max() <= 1e-10,
          "semilocal potentials differ from the old format")
    h = d["header"]
    check(h["element"] == "Si" and h["functional"] == "SLA-PZ" and
          "converted with potconvd v.1.0.0" in h["generated"], "header %s" % h)
    mesh = d["root"].find("PP_MESH")
    check(float(mesh.get("xmin")) == -math.inf and float(mesh.get("zmesh")) == 0.0,
          "a plain file: xmin %s, zmesh %s" % (mesh.get("xmin"), mesh.get("zmesh")))
    # The ABINIT header: the atom, the functional and the local channel come from the file.
    subprocess.run([sys.executable, fixture, "Si.ncpp", "Si.abi", "abinit-pbe", "1141"],
                   cwd=work, check=True)
    status, out, _ = run("potconvd", ["Si.abi"], "1 1\n3s 2\n3p 2\n", work)
    check(status == 0 and "Atom name > " not in out and "DFT > " not in out and
          "Pseudopotential with NLCC successfully read" in out, "ABINIT header: %d" % status)
    d = upf(os.path.join(work, "Si.abi.UPF"))
    check(d["header"]["functional"] == "PBE" and d["header"]["relativistic"] == "no" and
          d["header"]["core_correction"] == "T", "ABINIT header values %s" % d["header"])
    nlcc = np.array([float(x) for x in d["root"].find("PP_NLCC").text.split()])
    check(np.abs(nlcc - np.exp(-d["r"] ** 2) / (4 * np.pi)).max() < 1e-15, "core charge")
    # Errors stop with status 1.
    text = open(os.path.join(work, "Si.abi")).read().split("\n")
    for zion, bad in (("4.0000001", True), ("4.000000001", False)):
        text[1] = "14.0 %s 0" % zion
        open(os.path.join(work, "z.abi"), "w").write("\n".join(text))
        status, out, _ = run("potconvd", ["z.abi"], "1 1\n3s 2\n3p 2\n", work)
        check((status == 1) == bad and
              ("read_fhi: Zval/Zion mismatch...stopping" in out) == bad, "zion %s" % zion)
    text = open(os.path.join(work, "Si.abi")).read().split("\n")
    text[2] = "1" + text[2][1:]
    open(os.path.join(work, "bad.abi"), "w").write("\n".join(text))
    status, out, _ = run("potconvd", ["bad.abi"], "", work)
    check(status == 1 and "read_fhi: unknown PP type 1...stopping" in out, "PP type: %d" % status)
    # A format error of the file is a plain stop: its line, no error frame, no CRASH file.
    check("Error in routine" not in out and not os.path.exists(os.path.join(work, "CRASH")),
          "PP type: a plain stop")
    status, out, _ = run("potconvd", ["Si.fhi"], "Si\nPZ\n1 3\n", work)
    check(status == 1 and "l loc 3 is not a channel" in out, "l loc 3 accepted")
    status, out, _ = run("potconvd", ["Si.fhi"], "Si\n", work)
    check(status == 1 and "standard input ends" in out, "missing answers")


def case_casino_roundtrip(work):
    atomforge("Si_psp.in", "Si_nc_sl.UPF", work)
    original = os.path.join(work, "Si_nc_sl.UPF")
    status, tab, err = run("potconva", stdin=open(original).read(), cwd=work)
    check(status == 0, "potconva exit status %d" % status)
    open(os.path.join(work, "Si.tab"), "w").write(tab)
    lines = tab.splitlines()
    check(lines[0] == " Converted Pseudopotential in REAL space for Si" and
          lines[2] == " 14    4.00" and lines[6] == " 1", "table head %s" % lines[:7])
    headings = [k for k, s in enumerate(lines) if s.startswith("r*potential")]
    check([lines[k] for k in headings] == ["r*potential (L=0) in Ry", "r*potential (L=1) in Ry"]
          and headings[1] - headings[0] == 1142, "channel blocks %s" % headings)
    check("Channel(s) of KB projectors:            0" in err, "stderr lacks the channels")
    subprocess.run([sys.executable, os.path.join(scripts, "casino_awfn.py"), original, "Si.awfn"],
                   cwd=work, check=True)
    status, out, _ = run("potconvc", stdin="&inputpp\n pp_data='Si.tab', upf_file='Si_back.UPF'\n"
                         "/\n1\nSi.awfn\n", cwd=work)
    check(status == 0, "potconvc exit status %d" % status)
    back = os.path.join(work, "Si_back.UPF")
    check(xmllint(back), "xmllint fails on the converted table")
    s0, _, t0 = potdump(original, os.path.join(work, "d0"))
    s1, _, t1 = potdump(back, os.path.join(work, "d1"))
    check(s0 == 0 and s1 == 0, "potdump failed")
    if t0 and t1:
        for name in ("filepot", "filebeta"):
            a, b = table(t0[name]), table(t1[name])
            check(a.shape == b.shape and np.abs(a - b).max() <= 1e-10, name + " differs")
    d = upf(back)
    check(d["header"]["pseudo_type"] == "NC" and d["header"]["functional"] == "HF" and
          d["header"]["l_local"] == "1" and d["header"]["l_max"] == "0", "header %s" % d["header"])
    # The ultrasoft and a file whose projectors are not one per channel: nothing on stdout.
    status, tab, err = run("potconva", stdin=open(os.path.join(pseudo, "Si_us_pz.UPF")).read())
    check(status == 1 and tab == "" and "Only norm-conserving pps can be used in CASINO!" in err,
          "ultrasoft input: status %d, %d characters out" % (status, len(tab)))
    # Input in neither unified format leaves the record empty: not norm-conserving either.
    status, tab, err = run("potconva", stdin="not a pseudopotential\n")
    check(status == 1 and tab == "" and "WRONG PSEUDOPOTENTIAL!" in err,
          "text input: status %d, %d characters out" % (status, len(tab)))
    status, tab, err = run("potconva", stdin=open(os.path.join(pseudo, "Si_nc_pz.UPF")).read())
    check(status == 1 and "r*potential" not in tab and "conv_potconva" in tab,
          "three projectors on two wavefunctions accepted")
    # l_local -1 is written as it stands, and the table holds the s, p and local channels.
    status, tab, err = run("potconva", stdin=open(os.path.join(pseudo, "C_nc_pz.UPF")).read())
    lines = tab.splitlines()
    check(status == 0 and lines[6] == "-1" and
          [s for s in lines if s.startswith("r*potential")] ==
          ["r*potential (L=%d) in Ry" % l for l in range(3)],
          "l_local -1: status %d, %s" % (status, lines[:7]))
    # A file of 35 wavefunctions: two lines per point in filewfc.
    subprocess.run([sys.executable, os.path.join(scripts, "casino_awfn.py"), original, "w35",
                    "35"], cwd=work, check=True)
    status, _, _ = run("potconvc", stdin="&inputpp\n pp_data='Si.tab', upf_file='w35.UPF' /\n"
                       "1\nw35\n", cwd=work)
    check(status == 0, "35 wavefunctions: potconvc %d" % status)
    status, _, t = potdump(os.path.join(work, "w35.UPF"), os.path.join(work, "d35"))
    if check(status == 0, "potdump of 35 wavefunctions") is None and t:
        wl = t["filewfc"].splitlines()
        check(len(wl) == 2 * 1141 and len(wl[0]) == 360 and len(wl[1]) == 72,
              "filewfc layout: %d lines" % len(wl))


def case_casino_errors(work):
    atomforge("Si_psp.in", "Si_nc_sl.UPF", work)
    _, tab, _ = run("potconva", stdin=open(os.path.join(work, "Si_nc_sl.UPF")).read())
    open(os.path.join(work, "pp.data"), "w").write(tab)
    subprocess.run([sys.executable, os.path.join(scripts, "casino_awfn.py"),
                    os.path.join(work, "Si_nc_sl.UPF"), "Si.awfn"], cwd=work, check=True)
    # The defaults: pp.data into out.UPF with the Trail & Needs factors and xmin -7.
    status, out, _ = run("potconvc", stdin="&inputpp /\n1\nSi.awfn\n", cwd=work)
    check(status == 0 and os.path.exists(os.path.join(work, "out.UPF")), "defaults: %d" % status)
    mesh = upf(os.path.join(work, "out.UPF"))["root"].find("PP_MESH")
    check(float(mesh.get("xmin")) == -7.0, "xmin not -7")
    # A faulty namelist is not reported: the defaults convert; a name of 257 characters is cut
    # to 256. The list of names is read again for each file: with four names for two files the
    # first and the fourth are opened.
    os.makedirs(os.path.join(work, "d"), exist_ok=True)
    shutil.copy(os.path.join(work, "Si.awfn"), os.path.join(work, "Si2.awfn"))
    for stdin, written in (
            ("&inputpp pp_data='pp.data', wrong=1 /\n1\nSi.awfn\n", "out.UPF"),
            ("&inputpp upf_file='d/%s' /\n1\nSi.awfn\n" % ("y" * 255), "d/" + "y" * 254),
            ("&inputpp upf_file='two.UPF' /\n2\nSi.awfn\nmissing.awfn\nmissing.awfn\nSi2.awfn\n",
             "two.UPF")):
        path = os.path.join(work, written)
        os.remove(path) if os.path.exists(path) else None
        status, out, err = run("potconvc", stdin=stdin, cwd=work)
        check(status == 0 and os.path.exists(path), "%r: status %d %s" % (stdin[:40], status, out[-600:]))
    for stdin, message in (
            ("&inputpp /\n", "the number of wavefunction files is missing or not a number"),
            ("&inputpp /\nx\n", "the number of wavefunction files is missing or not a number"),
            ("&inputpp /\n0\n", "the number of wavefunction files must be positive"),
            ("&inputpp /\n2\nSi.awfn\n", "cannot read file"),  # fewer names than the count
            ("&inputpp /\n1\nmissing.awfn\n", "cannot read file"),
            ("&inputpp /\n2\nSi.awfn\nmissing.awfn\n", "cannot read file")):
        os.remove(os.path.join(work, "out.UPF")) if os.path.exists(
            os.path.join(work, "out.UPF")) else None
        status, out, _ = run("potconvc", stdin=stdin, cwd=work)
        check(status == 1 and message in out, "%r: status %d" % (stdin, status))
        check(not os.path.exists(os.path.join(work, "out.UPF")), "%r wrote out.UPF" % stdin)


def case_potdump(work):
    atomforge("Si_psp.in", "Si.UPF", work)
    status, out, t = potdump(os.path.join(work, "Si.UPF"), work)
    check(status == 0 and out == "Name of the upf file > ", "potdump: %d %r" % (status, out))
    d = upf(os.path.join(work, "Si.UPF"))
    pot = table(t["filepot"])
    check(pot.shape == (1141, 4) and np.abs(pot[:, 1] - d["local"]).max() <= 5e-7 and
          np.all(pot[:, 3] == 0), "filepot columns")
    beta = table(t["filebeta"])
    check(beta.shape == (1141, 2) and np.abs(beta[:, 1] - d["beta"][0][2]).max() <= 5e-7,
          "filebeta columns")
    check(all(len(s) == 36 for s in t["filewfc"].splitlines()), "filewfc widths")
    # A version-1 file: the reading error, no table written.
    v1 = os.path.join(work, "v1")
    os.makedirs(v1)
    subprocess.run([os.path.join(bindir, "..", "tests", "write_v1_fixture"),
                    os.path.join(pseudo, "Si_nc_pz.UPF"), os.path.join(v1, "Si.v1")],
                   capture_output=True, check=True)
    status, out, _ = run("potdump", stdin="Si.v1\n", cwd=v1)
    check(status == 1 and "Error in routine potdump (1):" in out and "reading pseudo upf" in out,
          "version 1: status %d" % status)
    check(sorted(os.listdir(v1)) in (["CRASH", "Si.v1"], ["Si.v1"]), "files after the error")
    status, out, _ = run("potdump", stdin="nothing.upf\n", cwd=v1)
    check(status == 1 and "open error on file nothing.upf" in out, "missing file")
    # A bare Coulomb file has no local table: a clean stop, no "filepot".
    coul = os.path.join(work, "coulomb")
    os.makedirs(coul)
    shutil.copy(os.path.join(pseudo, "He.UPF"), coul)
    status, out, _ = run("potdump", stdin="He.UPF\n", cwd=coul)
    check(status == 1 and "no local potential" in out and
          not os.path.exists(os.path.join(coul, "filepot")), "Coulomb file: status %d" % status)


with tempfile.TemporaryDirectory(prefix="potconv_v2_") as work:
    globals()["case_" + case.replace("-", "_")](work)
print("%s: %d failures" % (case, len(failures)))
sys.exit(1 if failures else 0)

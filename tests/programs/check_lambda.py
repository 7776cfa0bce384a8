#!/usr/bin/env python3
"""Whole-program tests of lambda (run without a launcher: it starts no MPI) on per-q files
written here in vibrax's "elph.inp_lambda" layout, each case in a fresh directory:
  sums: two q points with weights 1 and 3 and two broadenings; lambda = sum_q w_q lambda_q with
    the weights normalized, alpha2F on the 200-point grid, lambda from alpha2F, omega_log and
    T_c (McMillan with the Allen-Dynes prefactor) recomputed here from the constants of physics
    (CODATA 2006) against "lambda.dat", "alpha2F.dat" and the summary; Gaussian and
    Methfessel-Paxton (order 1) deltas; the file names are longer than 80 characters and carry a
    "!" comment; a mode with omega^2 = 0 adds to lambda only.
  wide: 12 broadenings: "alpha2F.dat" continues on a second line after 10 values.
  broad51: a file with 51 broadenings stops with "wrong/too many gauss.broad." (code 50).
  dos: three files, the third one's DOS line changed in its last digit: "inconsistent DOS(Ef)
    read" with the q index 3; a file with fewer broadenings than the first is refused.
  input: the refusals of bad standard input and files (q count, weights, grid, a missing file,
    a mode line out of order, no mu*, a broadening that differs from the first file's), each
    with its message and code; broadenings of different smearing kinds in every file pass.
  guards: omega^2 < 0 (a note, left out of alpha2F), lambda2 = 0 (omega_log and T_c
    "undefined") and lambda <= mu* (1 + 0.62 lambda) (T_c "undefined"): no NaN anywhere; a
    negative lambda2 (negative couplings) has its omega_log.
  vibrax: the files vibrax writes for fcc aluminium at X and L (4x4x4 grid, 'interpolated',
    three broadenings) read with weights 3 and 4: the same sums recomputed from the files.
Usage: check_lambda.py CASE LAMBDA [MPIEXEC TARVEL VIBRAX PSEUDO_DIR]
"""
import math
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

failures = []

# The program's own short constants: THz per Ry held in single precision (3289.828) and h / k_B
# in K per THz.
RY_THZ = float(np.float32(3289.828))
H_OVER_K = 47.9924


def fail(msg):
    failures.append(msg)
    print("FAIL:", msg)


def write_elph(name, q, w2, broadenings):
    """broadenings: list of (degauss, ngauss, dosef, ef, lambdas, gammas)."""
    with open(name, "w") as f:
        f.write("     %14.6f%14.6f%14.6f%6d%6d\n" % (q[0], q[1], q[2], len(broadenings), len(w2)))
        for i in range(0, len(w2), 6):
            f.write("".join("%14.6E" % v for v in w2[i:i + 6]) + "\n")
        for deg, ng, dos, ef, lams, gams in broadenings:
            f.write("     Gaussian Broadening: %7.3f Ry, ngauss=%4d\n" % (deg, ng))
            f.write("     DOS =%10.6f states/spin/Ry/Unit Cell at Ef=%10.6f eV\n" % (dos, ef))
            for nu, (l, g) in enumerate(zip(lams, gams), 1):
                f.write("     lambda(%5d)=%8.4f   gamma=%8.2f GHz\n" % (nu, l, g))


def parse_elph(name):
    """(w2, broadenings) of a per-q file as vibrax writes it."""
    lines = open(name).read().splitlines()
    head = lines[0].split()
    nsig, nmodes = int(head[3]), int(head[4])
    w2, k = [], 1
    while len(w2) < nmodes:
        w2 += [float(v) for v in lines[k].split()]
        k += 1
    brs = []
    for s in range(nsig):
        deg = float(lines[k][26:33])
        dos, ef = float(lines[k + 1][10:20]), float(lines[k + 1][52:62])
        lams = [float(l[19:27]) for l in lines[k + 2:k + 2 + nmodes]]
        brs.append((deg, 0, dos, ef, lams, None))
        k += 2 + nmodes
    return w2, brs


def run(prog, lines):
    inp = "\n".join(str(l) for l in lines) + "\n"
    p = subprocess.run([prog], input=inp, capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout + p.stderr


def w0gauss(x, n):
    g = np.exp(-x * x) / math.sqrt(math.pi)
    if n == 0:
        return g
    if n == 1:  # Methfessel-Paxton order 1: (1 - H_2(x)/4) times the Gaussian
        return g * (1.5 - x * x)
    raise ValueError(n)


def oracle(emax, sigma, ngauss, weights, files, mustar):
    """files: list of (w2, broadenings) as written. Returns per broadening the dict of values."""
    w = np.array(weights, float) / sum(weights)
    nsig = len(files[0][1])
    de = emax / 199
    e = np.arange(200) * de
    res = []
    for s in range(nsig):
        lam = 0.0
        a2f = np.zeros(200)
        for (w2, brs), wq in zip(files, w):
            lams = [float("%8.4f" % v) for v in brs[s][4]]
            for x2, l in zip(w2, lams):
                x2 = float("%14.6E" % x2)
                lam += wq * l
                if x2 < 0:
                    continue
                om = math.sqrt(x2) * RY_THZ
                a2f += wq * l * om * 0.5 * w0gauss((e - om) / sigma, ngauss) / sigma
        l2 = 2 * de * np.sum(a2f[1:] / e[1:])
        lg = 2 * de * np.sum(a2f[1:] * np.log(e[1:]) / e[1:])
        r = {"deg": brs[s][0], "dos": brs[s][2], "lambda": lam, "lambda2": l2, "a2f": a2f, "e": e}
        if l2 != 0:
            r["wlog"] = math.exp(lg / l2) * H_OVER_K
            den = lam - mustar * (1 + 0.62 * lam)
            r["tc"] = r["wlog"] / 1.2 * math.exp(-1.04 * (1 + lam) / den) if den > 0 else None
        else:
            r["wlog"] = r["tc"] = None
        res.append(r)
    return res


def read_table(name):
    rows = []
    for line in open(name):
        if not line.startswith("#"):
            rows.append(line.split())
    return rows


def check_run(tag, out, res, nsig):
    if "nan" in out.lower():
        fail("%s: NaN in the output" % tag)
    # lambda.dat: degauss, lambda, lambda2, omega_log, N(Ef)
    rows = read_table("lambda.dat")
    if len(rows) != nsig:
        fail("%s: lambda.dat has %d rows, not %d" % (tag, len(rows), nsig))
        return
    for r, row in zip(res, rows):
        if abs(float(row[0]) - r["deg"]) > 1e-9 or abs(float(row[4]) - r["dos"]) > 1e-9:
            fail("%s: lambda.dat degauss/N(Ef) %s" % (tag, row))
        if abs(float(row[1]) - r["lambda"]) > 1e-6:
            fail("%s: lambda %s, expected %.6f" % (tag, row[1], r["lambda"]))
        if abs(float(row[2]) - r["lambda2"]) > 1e-6:
            fail("%s: lambda from alpha2F %s, expected %.6f" % (tag, row[2], r["lambda2"]))
        if r["wlog"] is None:
            if row[3] != "undefined":
                fail("%s: omega_log %s where it is undefined" % (tag, row[3]))
        elif abs(float(row[3]) - r["wlog"]) > 2e-3:
            fail("%s: omega_log %s, expected %.4f" % (tag, row[3], r["wlog"]))
    # alpha2F.dat: the energies and every broadening (10 values per line)
    head = 1 + (nsig - 1) // 10  # the header continues like the rows
    vals = [float(v) for line in open("alpha2F.dat").read().splitlines()[head:] for v in line.split()]
    a = np.array(vals).reshape(200, nsig + 1)
    if np.max(np.abs(a[:, 0] - res[0]["e"])) > 1e-4:
        fail("%s: alpha2F.dat energies" % tag)
    for s, r in enumerate(res):
        err = np.max(np.abs(a[:, s + 1] - r["a2f"]))
        if err > 1e-5:
            fail("%s: alpha2F of broadening %d off by %g" % (tag, s + 1, err))
    # The T_c table after its header.
    lines = out.splitlines()
    try:
        k = lines.index("lambda        omega_log          T_c")
    except ValueError:
        fail("%s: no T_c header" % tag)
        return
    for r, line in zip(res, lines[k + 1:k + 1 + nsig]):
        f = line.split()
        if abs(float(f[0]) - r["lambda"]) > 1e-5:
            fail("%s: T_c table lambda %s" % (tag, f[0]))
        if r["tc"] is None:
            if f[2] != "undefined":
                fail("%s: T_c %s where it is undefined" % (tag, f[2]))
        elif abs(float(f[2]) - r["tc"]) > 2e-3:
            fail("%s: T_c %s, expected %.4f" % (tag, f[2], r["tc"]))
    # The summary lines on standard output.
    summ = [l for l in lines if l.startswith("     lambda =")]
    if len(summ) != nsig:
        fail("%s: %d summary lines" % (tag, len(summ)))
    for r, l in zip(res, summ):
        if abs(float(l[13:22]) - r["lambda"]) > 1e-6 or abs(float(l[24:34]) - r["lambda2"]) > 1e-6:
            fail("%s: summary line %r" % (tag, l))


def expect_error(tag, rc, out, message, code):
    if rc == 0:
        fail("%s: ended with status 0" % tag)
    if "Error in routine lambda (%d):" % code not in out:
        fail("%s: no error frame of lambda with code %d" % (tag, code))
    if "\n     " + message + "\n" not in out:
        fail("%s: no message %r" % (tag, message))


def omega_w2(thz):
    return (thz / RY_THZ) ** 2


def modes(lams, gams=None):
    return lams, gams or [1.5 * (i + 1) for i in range(len(lams))]


def main(argv):
    case, prog = argv[1], os.path.abspath(argv[2])
    tools = [os.path.abspath(v) for v in argv[4:7]]  # tarvel, vibrax, pseudopotential directory
    work = tempfile.mkdtemp(prefix="lambda_%s_" % case, dir=os.getcwd())
    os.chdir(work)
    try:
        if case == "sums":
            # Names of more than 80 characters, in a subdirectory, with a comment after them.
            d = "elph_dir_" + "x" * 70
            os.mkdir(d)
            names = [d + "/elph.inp_lambda.%d" % i for i in (1, 2)]
            w2a = [0.0] + [omega_w2(v) for v in (2.1, 3.7, 5.2, 7.9, 9.4)]
            w2b = [omega_w2(v) for v in (1.3, 2.8, 4.4, 6.1, 8.3, 10.6)]
            files = [
                (w2a, [(0.010, 0, 1.234567, 7.654321, [0.3, 0.12, 0.25, 0.08, 0.4, 0.05], None),
                       (0.020, 0, 1.345678, 7.654321, [0.2, 0.10, 0.22, 0.07, 0.3, 0.04], None)]),
                (w2b, [(0.010, 0, 1.234567, 7.654321, [0.15, 0.33, 0.21, 0.18, 0.09, 0.11], None),
                       (0.020, 0, 1.345678, 7.654321, [0.14, 0.30, 0.19, 0.16, 0.08, 0.10], None)]),
            ]
            for n, (w2, brs) in zip(names, files):
                write_elph(n, [0.1, 0.0, 0.0], w2,
                           [(a, b, c, dd, l, [1.5 * i for i in range(len(l))]) for a, b, c, dd, l, _ in brs])
            if len(names[0]) <= 80:
                fail("names not longer than 80 characters")
            for ngauss in (0, 1):
                emax, sigma, mustar = 14.0, 0.25, 0.1
                lines = ["%g %g %d" % (emax, sigma, ngauss), 2, "0.1 0 0 1.0", "0.5 0.5 0 3.0",
                         names[0] + "   ! the first q point", names[1], mustar]
                rc, out = run(prog, lines)
                if rc != 0:
                    fail("sums ngauss=%d: status %d\n%s" % (ngauss, rc, out))
                    continue
                res = oracle(emax, sigma, ngauss, [1.0, 3.0], files, mustar)
                # The plain weighted sum, stated directly: 0.25 q1 + 0.75 q2.
                lam1 = 0.25 * sum(files[0][1][0][4]) + 0.75 * sum(files[1][1][0][4])
                if abs(res[0]["lambda"] - lam1) > 1e-12:
                    fail("the oracle's lambda is not the weighted sum")
                # alpha2F/omega integrates back to lambda less the omega = 0 mode of q1.
                # (to the width of the delta: its variance shifts <1/omega> by ~1%)
                if abs(res[0]["lambda2"] - (lam1 - 0.25 * 0.3)) > 1e-2 * lam1:
                    fail("lambda2 %.5f is not lambda without the static mode" % res[0]["lambda2"])
                check_run("sums ngauss=%d" % ngauss, out, res, 2)
        elif case == "wide":
            w2 = [omega_w2(v) for v in (2.0, 4.0, 6.0)]
            brs = [(0.005 * (s + 1), 0, 1.0 + 0.01 * s, 5.0, [0.1 + 0.01 * s, 0.2, 0.3], [1.0, 2.0, 3.0])
                   for s in range(12)]
            write_elph("elph.inp_lambda.1", [0, 0, 0], w2, brs)
            rc, out = run(prog, ["10.0 0.3 0", 1, "0 0 0 1", "elph.inp_lambda.1", 0.12])
            if rc != 0:
                fail("wide: status %d\n%s" % (rc, out))
            else:
                res = oracle(10.0, 0.3, 0, [1.0], [(w2, brs)], 0.12)
                check_run("wide", out, res, 12)
                text = open("alpha2F.dat").read().splitlines()
                if (len(text) != 2 + 2 * 200 or len(text[0].split()) != 12 or len(text[1].split()) != 2
                        or len(text[2].split()) != 11 or len(text[3].split()) != 2):
                    fail("wide: alpha2F.dat is not 10 values and then 2 on a second line")
        elif case == "broad51":
            w2 = [omega_w2(3.0)]
            write_elph("elph.inp_lambda.1", [0, 0, 0], w2,
                       [(0.001 * (s + 1), 0, 1.0, 5.0, [0.1], [1.0]) for s in range(51)])
            rc, out = run(prog, ["10.0 0.3 0", 1, "0 0 0 1", "elph.inp_lambda.1", 0.1])
            expect_error("broad51", rc, out, "wrong/too many gauss.broad.", 50)
            if os.path.exists("lambda.dat"):
                fail("broad51: lambda.dat written")
        elif case == "dos":
            w2 = [omega_w2(v) for v in (3.0, 5.0)]
            br = [(0.010, 0, 1.234567, 7.5, [0.1, 0.2], [1.0, 2.0]),
                  (0.020, 0, 1.111111, 7.5, [0.1, 0.2], [1.0, 2.0])]
            changed = [br[0], (0.020, 0, 1.111112, 7.5, [0.1, 0.2], [1.0, 2.0])]
            for i, b in ((1, br), (2, br), (3, changed)):
                write_elph("elph.inp_lambda.%d" % i, [0, 0, 0], w2, b)
            stdin = ["10.0 0.3 0", 3, "0 0 0 1", "0.5 0 0 1", "0.5 0.5 0 1",
                     "elph.inp_lambda.1", "elph.inp_lambda.2", "elph.inp_lambda.3", 0.1]
            rc, out = run(prog, stdin)
            expect_error("dos", rc, out, "inconsistent DOS(Ef) read", 3)
            # The same files unchanged run through.
            write_elph("elph.inp_lambda.3", [0, 0, 0], w2, br)
            rc, out = run(prog, stdin)
            if rc != 0:
                fail("dos: unchanged files stop\n" + out)
            write_elph("elph.inp_lambda.2", [0, 0, 0], w2, br[:1])
            rc, out = run(prog, stdin)
            expect_error("dos fewer", rc, out, "inconsistent number of gauss.broad. read", 2)
        elif case == "input":
            w2 = [omega_w2(3.0)]
            write_elph("elph.inp_lambda.1", [0, 0, 0], w2, [(0.01, 0, 1.0, 5.0, [0.1], [1.0])])
            good = ["10.0 0.3 0", 1, "0 0 0 1", "elph.inp_lambda.1", 0.1]
            cases = [
                ("201 q points", ["10.0 0.3 0", 201], "too many q-points", 200),
                ("no q points", ["10.0 0.3 0", 0], "no q-points", 1),
                ("zero weights", ["10.0 0.3 0", 2, "0 0 0 1", "0 0 0 -1"],
                 "the weights of the q-points sum to zero", 1),
                ("emax 0", ["0.0 0.3 0"] + good[1:], "emax must be positive", 1),
                ("sigma 0", ["10.0 0 0"] + good[1:], "sigma_a2f must be positive", 1),
                ("missing file", good[:3] + ["nofile.1"], "cannot open file nofile.1", 1),
                ("no mu*", good[:4], "error reading mu*", 1),
            ]
            for tag, stdin, msg, code in cases:
                rc, out = run(prog, stdin)
                expect_error(tag, rc, out, msg, code)
            with open("elph.inp_lambda.2", "w") as f:
                f.write(open("elph.inp_lambda.1").read().replace("lambda(    1)", "lambda(    2)"))
            rc, out = run(prog, good[:3] + ["elph.inp_lambda.2", 0.1])
            expect_error("mode out of order", rc, out, "wrong mode read", 1)
            # Each later broadening line is compared with the first file's degauss of that
            # broadening and with the smearing kind of the first file's last broadening line.
            two = [(0.01, 1, 1.0, 5.0, [0.1], [1.0]), (0.02, 1, 1.1, 5.0, [0.1], [1.0])]
            write_elph("m.1", [0, 0, 0], w2, two)
            write_elph("m.2", [0, 0, 0], w2, two)
            write_elph("m.3", [0, 0, 0], w2, [two[0], (0.03, 1, 1.1, 5.0, [0.1], [1.0])])
            mixed = [(0.01, 0, 1.0, 5.0, [0.1], [1.0]), two[1]]
            write_elph("m.4", [0, 0, 0], w2, mixed)
            write_elph("m.5", [0, 0, 0], w2, mixed)
            pair = ["10.0 0.3 0", 2, "0 0 0 1", "0.5 0 0 1", "m.1"]
            rc, out = run(prog, pair + ["m.2", 0.1])
            if rc != 0:
                fail("same broadenings: refused\n" + out)
            rc, out = run(prog, pair + ["m.3", 0.1])
            expect_error("changed broadening", rc, out, "inconsistent gauss.broad. read", 2)
            rc, out = run(prog, pair[:4] + ["m.4", "m.5", 0.1])
            expect_error("smearing kind of the last line", rc, out,
                         "inconsistent gauss.broad. read", 2)
        elif case == "vibrax":
            mpiexec, (tarvel, vibrax, pseudo) = argv[3], tools
            shutil.copy(os.path.join(pseudo, "Al_nc_pz.UPF"), ".")
            with open("scf.in", "w") as f:
                f.write("""&CONTROL
  calculation = 'scf', prefix = 'al', outdir = './a', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 7.5, nat = 1, ntyp = 1, ecutwfc = 12.0, occupations = 'smearing',
  smearing = 'mp', degauss = 0.05, la2F = .true.
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  Al  26.98  Al_nc_pz.UPF
ATOMIC_POSITIONS alat
  Al 0.0 0.0 0.0
K_POINTS automatic
  4 4 4 0 0 0
""")
            p = subprocess.run([tarvel, "-i", "scf.in"], stdin=subprocess.DEVNULL, capture_output=True,
                               text=True, timeout=300)
            if p.returncode != 0:
                fail("tarvel: status %d\n%s" % (p.returncode, p.stdout[-2000:]))
                return
            shutil.copytree("a", "b")
            names = []
            for d, q, tag in (("a", "1.0 0.0 0.0", "x"), ("b", "0.5 0.5 0.5", "l")):
                with open("ph_%s.in" % tag, "w") as f:
                    f.write("""phonon
&inputph
  prefix = 'al', outdir = './%s', fildyn = 'al.dyn', tr2_ph = 1.0d-16, fildvscf = 'dv',
  electron_phonon = 'interpolated', el_ph_sigma = 0.02, el_ph_nsigma = 3, el_ph_ngauss = 0
/
%s
""" % (d, q))
                p = subprocess.run([mpiexec, "-n", "2", vibrax, "-i", "ph_%s.in" % tag],
                                   stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
                if p.returncode != 0 or not os.path.exists("elph_dir/elph.inp_lambda.1"):
                    fail("vibrax at %s: status %d\n%s" % (tag, p.returncode, p.stdout[-2000:]))
                    return
                names.append("elph.%s" % tag)
                os.rename("elph_dir/elph.inp_lambda.1", names[-1])
            files = [parse_elph(n) for n in names]
            top = max(math.sqrt(max(w2)) * RY_THZ for w2, _ in files)
            emax, sigma, mustar = round(1.5 * top, 2), 0.3, 0.1
            rc, out = run(prog, ["%g %g 0" % (emax, sigma), 2, "1.0 0.0 0.0 3.0", "0.5 0.5 0.5 4.0"]
                          + names + [mustar])
            if rc != 0:
                fail("vibrax files: status %d\n%s" % (rc, out))
                return
            res = oracle(emax, sigma, 0, [3.0, 4.0], files, mustar)
            check_run("vibrax files", out, res, 3)
            if not all(r["lambda"] > 0 and r["tc"] is not None and r["tc"] > 0 for r in res):
                fail("vibrax files: lambda or T_c not positive: %s" % [(r["lambda"], r["tc"]) for r in res])
            print(out)
        elif case == "guards":
            # q1: one imaginary mode; the second broadening has no coupling at all (lambda2 = 0),
            # the third negative couplings (lambda2 < 0).
            w2 = [-omega_w2(1.5), omega_w2(4.0), omega_w2(6.0)]
            brs = [(0.010, 0, 1.0, 5.0, [0.05, 0.3, 0.2], [1.0, 2.0, 3.0]),
                   (0.020, 0, 1.0, 5.0, [0.0, 0.0, 0.0], [0.0, 0.0, 0.0]),
                   (0.030, 0, 1.0, 5.0, [-0.5, -0.4, -0.3], [1.0, 2.0, 3.0])]
            write_elph("elph.inp_lambda.1", [0, 0, 0], w2, brs)
            for mustar in (0.1, 0.9):  # 0.9: lambda = 0.55 < mu* (1 + 0.62 lambda)
                rc, out = run(prog, ["10.0 0.3 0", 1, "0 0 0 1", "elph.inp_lambda.1", mustar])
                tag = "guards mu*=%g" % mustar
                if rc != 0:
                    fail("%s: status %d\n%s" % (tag, rc, out))
                    continue
                res = oracle(10.0, 0.3, 0, [1.0], [(w2, brs)], mustar)
                if (res[0]["tc"] is None) != (mustar == 0.9) or res[1]["wlog"] is not None:
                    fail("%s: the oracle's cases are not the guarded ones" % tag)
                if not res[2]["lambda2"] < 0 or res[2]["wlog"] is None:
                    fail("%s: the third broadening has no negative lambda2" % tag)
                check_run(tag, out, res, 3)
                if "<log w> undefined at degauss=  0.030" in out:
                    fail("%s: omega_log undefined for a negative lambda2" % tag)
                if "mode    1: omega^2 =" not in out or "left out of alpha2F" not in out:
                    fail("%s: no note on the negative omega^2" % tag)
                if "<log w> undefined at degauss=  0.020" not in out:
                    fail("%s: no note on the undefined omega_log" % tag)
                if mustar == 0.9 and "T_c undefined at degauss=  0.010: lambda <= mu*(1 + 0.62 lambda)" not in out:
                    fail("%s: no note on the undefined T_c" % tag)
        else:
            fail("unknown case " + case)
    finally:
        os.chdir("/")
        if not failures:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("work directory kept:", work)


if __name__ == "__main__":
    main(sys.argv)
    sys.exit(1 if failures else 0)

#!/usr/bin/env bash
# Whole runs of swirl with Hubbard U (lda_plus_u), on the tabulated GTH carbon and oxygen:
#   co     CO with U on carbon only, species in the order "C O" (oxygen without U has Hubbard_l 0
#          and its 2s before its 2p): the set-up lines, the U line of every species and the
#          occupations of the Hubbard atom on the print steps; the run reaches its end; the
#          trace of the occupations against the eigenvalues printed with them; the restart's
#          Hubbard switch, U and occupation file "co_50.occup".
#   zero   all U = 0 with lda_plus_u: the stop "lda_plus_u calculation but Hubbard_l not set"
#          after the maximum line with -1.
#   o2     O2, two spins (total magnetisation 2), U = 4 eV on O, damped electrons to the ground
#          state: the eigenvalues of ns (their sum, the trace, per spin) and the Hubbard energy
#          (U/2) sum lambda (1 - lambda) against tarvel's DFT+U with the same files, cut-off and
#          grid (traces 1e-4, eigenvalues at tarvel's three printed decimals, E_U 1e-4 Ha); the
#          total energies within 1e-5 Ha.
# Usage: check_swirl_hubbard.sh CASE MPIEXEC SWIRL [TARVEL]
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
case_name=$1 mpiexec=$2 swirl=$3 tarvel=${4-}
check_label="swirl hubbard $case_name"
make_work "swirl_hubbard_$case_name"
cd "$work" || exit 1
for f in C_gth_tab.upf O_gth_tab.upf; do cp "$test_data/pseudo/$f" .; done
py=/usr/bin/python3

run_swirl() {
  launch "$2" "$swirl" -i "$1.in" < /dev/null > "$1.out" 2> "$1.err"
}

# co_input FILE U_C U_O NSTEP IPRINT
co_input() {
  cat > "$1" <<IN
&control
  title = 'CO', calculation = 'cp', restart_mode = 'from_scratch', prefix = 'co',
  pseudo_dir = './', outdir = './out/', nstep = $4, iprint = $5, isave = 10000, dt = 5.0,
  ekin_conv_thr = 1.0d-30, etot_conv_thr = 1.0d-30, tprnfor = .true.
/
&system
  ibrav = 1, celldm(1) = 10.0, nat = 2, ntyp = 2, ecutwfc = 25.0, nr1 = 32, nr2 = 32, nr3 = 32
  lda_plus_u = .true., hubbard_u(1) = $2, hubbard_u(2) = $3
/
&electrons
  emass = 400.0, emass_cutoff = 2.5, electron_dynamics = 'damp', electron_damping = 0.1,
  startingwfc = 'random', ampre = 0.01
/
&ions
  ion_dynamics = 'none', iesr = 2, ion_radius(1) = 1.2, ion_radius(2) = 1.2
/
ATOMIC_SPECIES
 C 12.011 C_gth_tab.upf
 O 15.999 O_gth_tab.upf
ATOMIC_POSITIONS bohr
 C 4.00 4.10 3.90
 O 4.10 4.05 6.00
IN
}

case $case_name in
  co)
    co_input co.in 3.0 0.0 60 20
    run_swirl co 2 || fail "swirl CO: status $? $(head -3 CRASH 2> /dev/null)"
    has co.out " HUBBARD L FOR TYPE C   IS            1"
    has co.out " MAXIMUM HUBBARD L IS            1"
    lacks co.out "HUBBARD L FOR TYPE O"
    lacks co.out "unexpected error"
    [ "$(grep -c '^U( 1) =  3.0000      U( 2) =  0.0000$' co.out)" = 3 ] || fail "the U line not on steps 20, 40, 60"
    [ "$(grep -c '^atom  1   Tr\[ns(na)\]=' co.out)" = 3 ] || fail "the occupations of atom 1 not on the 3 print steps"
    lacks co.out "atom  2"
    [ "$(grep -c '^ *60 ' co.out)" -ge 1 ] || fail "the run did not reach step 60"
    # One spin: the printed trace is twice the sum of the eigenvalues.
    $py - co.out <<'PY' || fail "trace against the eigenvalues"
import re, sys
t = open(sys.argv[1]).read()
tr = [float(x) for x in re.findall(r"Tr\[ns\(na\)\]=\s+(\S+)", t)]
ev = [sum(map(float, l.split()[1:])) for l in re.findall(r"^eigenvalues:.*$", t, re.M)]
print("traces", tr, "eigenvalue sums", ev)
sys.exit(0 if len(tr) == 3 and all(abs(a - 2 * b) < 2e-6 for a, b in zip(tr, ev)) else 1)
PY
    # The restart records the Hubbard switch and U (Hartree) and writes ns beside the slot: the
    # 3 x 3 x 2 atoms x 1 spin occupations, whose carbon trace is the last one printed (halved).
    grep -q "<LDA_PLUS_U_CALCULATION[^>]*>" out/co_50.save/data-file.xml ||
      fail "no LDA_PLUS_U_CALCULATION in the data file"
    [ -f out/co_50.occup ] || fail "no Hubbard occupation file out/co_50.occup"
    $py - co.out out/co_50.occup out/co_50.save/data-file.xml <<'PY' || fail "the saved Hubbard data"
import re, sys
t = open(sys.argv[1]).read()
ns = [float(x) for x in open(sys.argv[2]).read().split()]
xml = open(sys.argv[3]).read()
tr = [float(x) for x in re.findall(r"Tr\[ns\(na\)\]=\s+(\S+)", t)][-1]
u = [float(x) for x in re.search(r"<HUBBARD_U[^>]*>([^<]*)<", xml).group(1).split()]
mine = 2 * (ns[0] + ns[4] + ns[8])
print("values", len(ns), "carbon trace", mine, "printed", tr, "U", u, "oxygen", max(map(abs, ns[9:])))
ok = len(ns) == 18 and abs(mine - tr) < 1e-5 and abs(u[0] - 3.0 / 27.211386245988) < 1e-6
ok = ok and u[1] == 0.0 and all(abs(ns[i]) < 1e-12 for i in range(9, 18))
sys.exit(0 if ok else 1)
PY
    ;;
  zero)
    co_input zero.in 0.0 0.0 10 5
    run_swirl zero 1
    status=$?
    [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
    has zero.out " MAXIMUM HUBBARD L IS           -1"
    has zero.out "lda_plus_u calculation but Hubbard_l not set"
    has CRASH "setup"
    ;;
  o2)
    [ -x "$tarvel" ] || die "tarvel needed"
    common="ibrav = 1, celldm(1) = 9.0, nat = 2, ntyp = 1, ecutwfc = 25.0, nr1 = 30, nr2 = 30, nr3 = 30,
  nspin = 2, tot_magnetization = 2, lda_plus_u = .true., hubbard_u(1) = 4.0"
    cards="ATOMIC_SPECIES
 O 15.999 O_gth_tab.upf
ATOMIC_POSITIONS bohr
 O 4.00 4.10 3.40
 O 4.05 4.00 5.70"
    cat > o2.in <<IN
&control
  title = 'O2', calculation = 'cp', restart_mode = 'from_scratch', prefix = 'o2',
  pseudo_dir = './', outdir = './out/', nstep = 700, iprint = 700, isave = 10000, dt = 5.0,
  ekin_conv_thr = 1.0d-30, etot_conv_thr = 1.0d-30, refg = 0.002
/
&system
  $common
/
&electrons
  emass = 400.0, emass_cutoff = 2.5, electron_dynamics = 'damp', electron_damping = 0.1,
  startingwfc = 'random', ampre = 0.01
/
&ions
  ion_dynamics = 'none', iesr = 2, ion_radius(1) = 1.2
/
$cards
IN
    cat > o2_pw.in <<IN
&control
  calculation = 'scf', prefix = 'pw', pseudo_dir = './', outdir = './pw/'
/
&system
  $common, occupations = 'fixed', nbnd = 7
/
&electrons
  conv_thr = 1.0d-12, mixing_beta = 0.3
/
$cards
K_POINTS gamma
IN
    run_swirl o2 2 || fail "swirl O2: status $? $(head -3 CRASH 2> /dev/null)"
    launch 2 "$tarvel" -i o2_pw.in < /dev/null > o2_pw.out 2> o2_pw.err || die "tarvel O2: status $?"
    $py - o2.out o2_pw.out <<'PY' || fail "O2 occupations or Hubbard energy differ from tarvel's"
import re, sys
cp = open(sys.argv[1]).read()
pw = open(sys.argv[2]).read()
u = 4.0 / 27.211383860484776
# swirl: per atom and spin the eigenvalues; tarvel: per atom up and down traces, eigenvalues.
cp_ev = [list(map(float, l.split()[1:])) for l in re.findall(r"^eigenvalues:.*$", cp, re.M)]
pw_tr = [tuple(map(float, m)) for m in re.findall(r"Tr\[ns\(na\)\] \(up, down, total\) =\s+(\S+)\s+(\S+)\s+(\S+)", pw)]
pw_ev = [list(map(float, m.split())) for m in re.findall(r"eigenvalues: \n(.*)\n", pw)]
pw_tr, pw_ev = pw_tr[-2:], pw_ev[-4:]
assert len(cp_ev) == 4 and len(pw_tr) == 2 and len(pw_ev) == 4, (len(cp_ev), len(pw_tr), len(pw_ev))
ok = True
for a in range(2):
    for s in range(2):
        t_cp, t_pw = sum(cp_ev[2 * a + s]), pw_tr[a][s]
        print("atom %d spin %d: trace %.6f against %.5f" % (a + 1, s + 1, t_cp, t_pw))
        ok &= abs(t_cp - t_pw) < 1e-4
        worst = max(abs(x - y) for x, y in zip(sorted(cp_ev[2 * a + s]), sorted(pw_ev[2 * a + s])))
        ok &= worst <= 6e-4
e_cp = 0.5 * u * sum(l * (1 - l) for ev in cp_ev for l in ev)
e_pw = 0.5 * float(re.findall(r"Hubbard energy\s+=\s+(\S+) Ry", pw)[-1])
print("E_U %.8f Ha against %.8f" % (e_cp, e_pw))
ok &= abs(e_cp - e_pw) < 1e-4
et_cp = float(re.findall(r"total energy =\s+(\S+) Hartree", cp)[-1])
et_pw = 0.5 * float(re.findall(r"^!\s+total energy\s+=\s+(\S+) Ry", pw, re.M)[-1])
print("etot %.8f Ha against %.8f" % (et_cp, et_pw))
ok &= abs(et_cp - et_pw) < 1e-5
sys.exit(0 if ok else 1)
PY
    ;;
  *) die "unknown case $case_name" ;;
esac
finish

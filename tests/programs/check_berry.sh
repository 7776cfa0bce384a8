#!/usr/bin/env bash
# Berry-phase polarization (lberry) of whole tarvel runs, an SCF then a band run on the k-point
# strings, each case in a fresh directory:
#   si: centrosymmetric silicon (GTH): the report's lines, a total phase of 0 or half its modulus
#     (1e-6); one atom moved by +-0.01 alat: effective charge d(phase)/d(tau.g_par) 0 (1e-3); all
#     atoms moved rigidly: the same total phase (1e-5); smearing refused;
#   oracle: silicon with one atom moved: every string phase against berry_oracle.py's sums over the
#     saved coefficients (1e-6), and unchanged (1e-10) when berry_probe mixes the occupied bands
#     of every k point by a random unitary matrix;
#   ultrasoft: analytic ultrasoft silicon (augmentation functions as one function and per L):
#     rigid shift (1e-5), effective charge 0 (1e-3), random band mixing (1e-10);
#   parallel: 1 and 4 processes print the same string, electronic and total phases (and total
#     phases within 1e-6 from the P line) along b1 (G vectors shifted through the global maps) and
#     b3, norm-conserving and ultrasoft;
#   zincblende: SiC from the published GTH parameters: the effective charges of Si and C from
#     d(phase)/d(tau.g_par) are opposite (acoustic sum rule, 1e-2) and not small;
#   molecule: a bent SiH2 molecule (GTH) in an 18 bohr box, one H moved by +-0.05 bohr along z:
#     the change of P (strings of 7 and 13 points extrapolated to dense strings) against the
#     change of the dipole (ions plus a direct sum over the density grid of an SCF sampling the
#     string direction), 1e-3 relative.
#   symmetry: zincblende SiC with C moved off its site (the identity its only operation): the
#     strings of the default run and of a run without reduction (nosym) are the same base points
#     with the same weights and give the same total phase (1e-6), along b1 and b3;
#   spin-orbit: analytic ultrasoft silicon, collinear, as spinors, and fully relativistic with
#     spin-orbit, on one listed string through berry_probe (the set-up refuses noncollinear
#     ultrasoft lberry runs): the spinor phases twice the collinear one (1e-5), band mixing
#     (1e-10); the augmentation of the overlaps at dk -> 0 makes the saved bands orthonormal
#     (1e-12), also for the fully relativistic ultrasoft platinum;
#   noncollinear: the electronic phase of a noncollinear run equals that of the unpolarized run
#     (mod 1, to the five printed decimals);
#   orbm: orbital magnetization of silicon with one atom moved: the report, both terms 0 (1e-6
#     Bohr magnetons per cell), the same after a random unitary mixing of all bands (1e-9 A/m)
#     with lelfield unchanged, and 0 on 4 processes; eight bands of one saved run (both terms
#     nonzero) on 1, 2 and 4 processes: the same terms (1e-8 A/m); ultrasoft refused (spinor
#     runs: check_orbm.sh).
# Usage: check_berry.sh CASE MPIEXEC TARVEL WRITE_TEST_PSEUDO BERRY_PROBE WFC_DUMP_PROBE PYTHON
#        SI_GTH ORACLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 writer=$4 probe=$5 dumper=$6 python=$7 si_gth=$8 oracle_dir=$9
check_label=$case_name
make_work tarvel_berry
cd "$work" || exit 1
cp "$si_gth" Si.gth

# Carbon and hydrogen, Goedecker-Teter-Hutter 1996 LDA parameters.
cp "$test_data/C.gth" C.gth
cat > H.gth <<'EOF'
H Goedecker-Teter-Hutter LDA pseudopotential (1996 parameters)
1.0 1.0 961231                 zatom, zion, date
10 1 0 0 2001 0.0              format, pspxc, lmax, lloc, mmax, r2well
0.2 2 -4.0663326 0.6778322     rloc, nloc, c1, c2
1                              number of non-local channels
0.2 0                          rs, ns
EOF

# make_input NAME CALC: the environment gives SPECIES (ATOMIC_SPECIES lines), ATOMS (position
# lines, alat), CELL (the &SYSTEM cell lines), ECUT, ECUTRHO, KPTS, GDIR, NPPSTR, EXTRA (more
# &SYSTEM lines), NAT, NTYP, CONV_THR (default 1e-11).
make_input() {
  local berry=""
  [ "$2" = nscf ] && berry="lberry = .true., gdir = ${GDIR:-3}, nppstr = ${NPPSTR:-5}"
  cat > "$1.in" <<IN
&CONTROL
  calculation = '$2', prefix = '${PREFIX:-p}', outdir = './out_${PREFIX:-p}', pseudo_dir = '.'
  $berry
/
&SYSTEM
  ${CELL:-ibrav = 2, celldm(1) = 10.20}
  nat = ${NAT:-2}, ntyp = ${NTYP:-1}, ecutwfc = ${ECUT:-12}, ecutrho = ${ECUTRHO:-48}
  ${EXTRA:-}
/
&ELECTRONS
  conv_thr = ${CONV_THR:-1.0d-11}, mixing_beta = 0.5
/
ATOMIC_SPECIES
${SPECIES:-  Si 28.0855 Si.gth}
ATOMIC_POSITIONS alat
${ATOMS}
K_POINTS automatic
  ${KPTS:-2 2 2 0 0 0}
IN
}
run() { run_ok "$1" "$2" "$tarvel"; } # NAME NP
# berry NAME [NP]: SCF and band run with prefix NAME.
berry() {
  PREFIX=$1 make_input "$1_scf" scf
  PREFIX=$1 make_input "$1" nscf
  run "$1_scf" "${2:-1}" && run "$1" "${2:-1}"
}
# The total phase in units of 2 pi from the (e/Omega).bohr line (seven decimals), its modulus.
total_phase() {
  awk '/TOTAL PHASE:/ {m = $NF; gsub(/\)/, "", m)}
    /\(e\/Omega\)\.bohr/ {p = $3; r = $5}
    END {if (r != "" && m != "") printf "%.10f %d\n", p / (r / m), m}' "$1.out"
}
modulus() { total_phase "$1" | awk '{print $2}'; }
phase() { total_phase "$1" | awk '{print $1}'; }
# g_par . (the displacement vector DX DY DZ, alat).
gpar_dot() {
  awk -v x="$2" -v y="$3" -v z="$4" '/G-vector along string/ {print $(NF-2) * x + $(NF-1) * y + $NF * z; exit}' "$1.out"
}
# Phase difference of two runs reduced to (-m/2, m/2].
dphase() {
  awk -v a="$(phase "$1")" -v b="$(phase "$2")" -v m="$(modulus "$1")" 'BEGIN {
    d = a - b; while (d > m / 2) d -= m; while (d <= -m / 2) d += m; printf "%.10f\n", d}'
}
# The effective charge of atom positions ATOMS_PLUS / ATOMS_MINUS displaced by +-(DX DY DZ).
effective_charge() { # NAME_PLUS NAME_MINUS DX DY DZ
  awk -v d="$(dphase "$1" "$2")" -v g="$(gpar_dot "$1" "$3" "$4" "$5")" \
    'BEGIN {if (g == 0) print "nan"; else printf "%.8f\n", d / (2 * g)}'
}
# Lines of the report that must agree between two runs (the phases, five decimals).
phase_lines() { grep -E "^ +(up|down) |Average phase|ELECTRONIC PHASE|TOTAL PHASE" "$1.out"; }

si_atoms() { # DX DY DZ of atom 2, and a rigid shift SX SY SZ of both
  awk -v dx="$1" -v dy="$2" -v dz="$3" -v sx="${4:-0}" -v sy="${5:-0}" -v sz="${6:-0}" 'BEGIN {
    printf "  Si %.8f %.8f %.8f\n", sx, sy, sz;
    printf "  Si %.8f %.8f %.8f\n", 0.25 + dx + sx, 0.25 + dy + sy, 0.25 + dz + sz}'
}

gauge() { # NAME NOCC: the probe's random mixing of the occupied bands
  BERRY_OUTDIR="./out_$1/" BERRY_PREFIX=$1 BERRY_MODE=gauge BERRY_GDIR=${GDIR:-3} \
    BERRY_NPPSTR=${NPPSTR:-5} "$probe" > "$1.gauge" 2> "$1.gauge.err" ||
    { fail "$1: probe failed: $(tail -n 3 "$1.gauge.err")"; return; }
  local diff
  diff=$(awk '/^MAXDIFF/ {print $2}' "$1.gauge")
  echo "$1: largest change of a string phase under band mixing $diff"
  near "$diff" 0 1e-10 || fail "$1: string phases change by $diff under a unitary band mixing"
}

case $case_name in
  si)
    ATOMS=$(si_atoms 0 0 0) berry c
    for text in "POLARIZATION CALCULATION" "SUMMARY OF PHASES" "TOTAL PHASE:" "C/m^2" \
      "(e/Omega).bohr" "e/bohr^2" "IONIC POLARIZATION" "ELECTRONIC POLARIZATION"; do
      has c.out "$text"
    done
    grep -qE "P = +-?[0-9.]+ +\(mod +[0-9.]+\) +C/m\^2" c.out || fail "no \"P = ... (mod ...)  C/m^2\" line"
    p=$(phase c) m=$(modulus c)
    echo "centrosymmetric total phase $p (mod $m)"
    awk -v p="$p" -v m="$m" 'BEGIN {a = p < 0 ? -p : p; exit !(m != "" && (a <= 1e-6 || (a - m / 2 <= 1e-6 && m / 2 - a <= 1e-6)))}' ||
      fail "centrosymmetric silicon: total phase $p is neither 0 nor half of $m"
    # The C/m^2 value from the e/bohr^2 value with the bohr of 0.52917720859 Angstrom.
    awk '/e\/bohr\^2/ {b = $3} /C\/m\^2/ {c = $3} END {exit !(b != 0 && (c / b - 57.21476) ^ 2 < 1e-8)}' c.out ||
      fail "C/m^2 is not 57.21476 times e/bohr^2"
    ATOMS=$(si_atoms 0.01 0 0) berry p
    ATOMS=$(si_atoms -0.01 0 0) berry m
    z=$(effective_charge p m 0.01 0 0)
    echo "silicon: effective charge of atom 2 along g_par $z"
    near "$z" 0 1e-3 || fail "silicon: effective charge $z, expected 0"
    ATOMS=$(si_atoms 0.01 0 0 0.037 -0.021 0.052) berry s
    d=$(dphase s p)
    echo "rigid shift: total phase changes by $d"
    near "$d" 0 1e-5 || fail "a rigid shift changes the total phase by $d"
    PREFIX=sm EXTRA="occupations = 'smearing', degauss = 0.02" ATOMS=$(si_atoms 0 0 0) make_input sm nscf
    "$mpiexec" -n 1 "$tarvel" -i sm.in > sm.out 2>&1
    grep -q "only for insulators" sm.out || fail "smearing was not refused"
    ;;
  oracle)
    ATOMS=$(si_atoms 0.02 -0.01 0.015) berry o
    gauge o 4
    WFC_OUTDIR=./out_o/ WFC_PREFIX=o WFC_FILE=o.dump "$dumper" > dump.out 2>&1 || fail "no dump"
    "$python" "$oracle_dir/berry_oracle.py" phases o.dump 5 3 4 > oracle.txt || fail "oracle failed"
    "$python" "$oracle_dir/berry_oracle.py" compare o.gauge oracle.txt 1e-6 || fail "string phases differ from the oracle"
    ;;
  ultrasoft)
    "$writer" Si_us.upf ultrasoft || fail "no species"
    "$writer" Si_usl.upf ultrasoft-l || fail "no species"
    for sp in us usl; do
      export SPECIES="  Si 28.0855 Si_$sp.upf" ECUT=20 ECUTRHO=80
      ATOMS=$(si_atoms 0.01 0 0) berry ${sp}p
      ATOMS=$(si_atoms -0.01 0 0) berry ${sp}m
      ATOMS=$(si_atoms 0.01 0 0 0.037 -0.021 0.052) berry ${sp}s
      z=$(effective_charge ${sp}p ${sp}m 0.01 0 0)
      d=$(dphase ${sp}s ${sp}p)
      echo "$sp: effective charge $z, rigid shift changes the total phase by $d"
      near "$z" 0 1e-3 || fail "$sp: effective charge $z, expected 0"
      near "$d" 0 1e-5 || fail "$sp: a rigid shift changes the total phase by $d"
      gauge ${sp}p 4
      unset SPECIES ECUT ECUTRHO
    done
    ;;
  parallel)
    "$writer" Si_us.upf ultrasoft || fail "no species"
    # The phases follow the density to about the square root of its estimated error: at 1e-11
    # the two layouts' densities leave them ~1e-6 apart, so the ground states are made tighter.
    export CONV_THR=1.0d-13
    for g in 1 3; do
      for sp in gth us; do
        if [ $sp = us ]; then export SPECIES="  Si 28.0855 Si_us.upf" ECUT=20 ECUTRHO=80; fi
        for np in 1 4; do
          GDIR=$g ATOMS=$(si_atoms 0.02 -0.01 0.015) berry "g${g}${sp}n$np" $np
        done
        if [ "$(phase_lines "g${g}${sp}n1")" != "$(phase_lines "g${g}${sp}n4")" ] || [ -z "$(phase_lines "g${g}${sp}n1")" ]; then
          fail "gdir $g, $sp: 1 and 4 processes print different phases"
          diff <(phase_lines "g${g}${sp}n1") <(phase_lines "g${g}${sp}n4") | head -n 6
        else
          echo "gdir $g, $sp: 1 and 4 processes agree: $(grep 'TOTAL PHASE' "g${g}${sp}n1.out")"
        fi
        # The bands of the two runs agree to their convergence only: the phases to 1e-6.
        d=$(dphase "g${g}${sp}n1" "g${g}${sp}n4")
        near "$d" 0 1e-6 || fail "gdir $g, $sp: total phases of 1 and 4 processes differ by $d"
        unset SPECIES ECUT ECUTRHO
      done
    done
    ;;
  zincblende)
    export SPECIES="  Si 28.0855 Si.gth
  C 12.011 C.gth" NTYP=2 ECUT=40 ECUTRHO=160 CELL="ibrav = 2, celldm(1) = 8.24"
    sic() { # DX1 DX2 (along x, alat)
      printf "  Si %.8f 0 0\n  C %.8f 0.25 0.25\n" "$1" "$(awk -v d="$2" 'BEGIN {print 0.25 + d}')"
    }
    ATOMS=$(sic 0.01 0) berry sp
    ATOMS=$(sic -0.01 0) berry sm
    ATOMS=$(sic 0 0.01) berry cp
    ATOMS=$(sic 0 -0.01) berry cm
    zsi=$(effective_charge sp sm 0.01 0 0)
    zc=$(effective_charge cp cm 0.01 0 0)
    echo "SiC: effective charges Si $zsi, C $zc"
    awk -v a="$zsi" -v b="$zc" 'BEGIN {s = a + b; exit !(a != "" && b != "" && s * s <= 1e-4)}' ||
      fail "SiC: effective charges $zsi and $zc do not sum to 0 within 1e-2"
    awk -v a="$zsi" 'BEGIN {exit !(a > 1.0 || a < -1.0)}' || fail "SiC: effective charge $zsi is small"
    ;;
  molecule)
    box=${BOX:-18.0}
    export SPECIES="  Si 28.0855 Si.gth
  H 1.008 H.gth" NTYP=2 NAT=3 ECUT=30 ECUTRHO=120 CELL="ibrav = 1, celldm(1) = $box" \
      KPTS="1 1 12 0 0 0" GDIR=3
    # Positions in bohr: Si near the origin, the two H atoms bent in the xz plane, the first
    # moved by DZ along z.
    mol() { # DZ (bohr)
      awk -v d="$1" -v a="$box" 'BEGIN {
        printf "  Si 0.0 0.0 %.10f\n", 0.14 / a;
        printf "  H %.10f 0.0 %.10f\n", 1.183 / a, (0.868 + d) / a;
        printf "  H %.10f 0.0 %.10f\n", -1.183 / a, 0.868 / a}'
    }
    # The Berry phase measures the bands of the whole string, whose images along z couple (the
    # highest band disperses by a few meV): the SCF density whose dipole is compared samples the
    # same direction (12 points). The phase of a string of N points is the dipole up to
    # O(1/(N - 1)^2) (1e-4 e bohr for 7 points): strings of 7 and 13 points, extrapolated.
    delta=0.05
    for n in hp hm; do
      d=$delta
      [ $n = hm ] && d=-$delta
      ATOMS=$(mol $d) PREFIX=$n make_input "${n}_scf" scf
      run "${n}_scf" 1 || continue
      BERRY_OUTDIR="./out_$n/" BERRY_PREFIX=$n BERRY_MODE=dipole "$probe" > "$n.dip" 2> "$n.dip.err" ||
        fail "$n: dipole probe failed"
      for np in 7 13; do
        ATOMS=$(mol $d) PREFIX=$n NPPSTR=$np make_input "$n$np" nscf
        run "$n$np" 1
      done
    done
    # The change of the dipole along z (e bohr): the ions' 2 delta minus the electrons' direct sums.
    ddip=$(awk -v d=$delta '/^DIPOLE/ {e[FILENAME] = $4} END {
      printf "%.10f\n", 2 * d - (e["hp.dip"] - e["hm.dip"])}' hp.dip hm.dip)
    p7=$(awk -v d="$(dphase hp7 hm7)" -v a="$box" 'BEGIN {printf "%.10f\n", d * a}')
    p13=$(awk -v d="$(dphase hp13 hm13)" -v a="$box" 'BEGIN {printf "%.10f\n", d * a}')
    dpol=$(awk -v a="$p7" -v b="$p13" 'BEGIN {printf "%.10f\n", (4 * b - a) / 3}')
    echo "SiH2: change of P $p7 (7 points), $p13 (13 points), $dpol (extrapolated) e bohr;" \
      "change of the grid dipole $ddip e bohr"
    awk -v a="$dpol" -v b="$ddip" 'BEGIN {r = (a - b) / b; exit !(b != 0 && r * r <= 1e-6)}' ||
      fail "SiH2: change of P $dpol against the change of the dipole $ddip (1e-3 relative)"
    # Without the extrapolation the 7-point strings miss by more than 1e-3: the bound has force.
    awk -v a="$p7" -v b="$ddip" 'BEGIN {r = (a - b) / b; exit !(b != 0 && r * r > 1e-6)}' ||
      fail "SiH2: the 7-point strings already agree: the extrapolation is not tested"
    ;;
  symmetry)
    # Zincblende SiC with C moved off its site has no operation but the identity, its lattice
    # has 48: strings merged by lattice operations that are not the crystal's carry other
    # phases. The strings of the default run against those of a run without reduction (nosym):
    # the same base points with the same weights, the same total phase.
    export SPECIES="  Si 28.0855 Si.gth
  C 12.011 C.gth" NTYP=2 ECUT=40 ECUTRHO=160 CELL="ibrav = 2, celldm(1) = 8.24"
    atoms="  Si 0 0 0
  C 0.28 0.23 0.26"
    strings() { grep -E '^ +up ' "$1.out" | awk '{print $3, $4, $5, $6}' | sort; }
    for g in 1 3; do
      GDIR=$g ATOMS=$atoms berry "r$g"
      GDIR=$g EXTRA="nosym = .true." ATOMS=$atoms berry "n$g"
      d=$(dphase "r$g" "n$g")
      echo "gdir $g: $(strings "r$g" | wc -l) strings, without reduction $(strings "n$g" | wc -l); total phases differ by $d"
      [ "$(strings "r$g")" = "$(strings "n$g")" ] || fail "gdir $g: strings merged by operations of the lattice"
      near "$d" 0 1e-6 || fail "gdir $g: the reduced strings give another total phase ($d)"
    done
    ;;
  spin-orbit)
    # Ultrasoft spinors: the set-up refuses a noncollinear lberry run with ultrasoft species, so
    # the band runs list the points of one string (from a general base point along b3) and
    # berry_probe computes its phase. The analytic ultrasoft silicon (augmentation per L) in
    # three forms: collinear (c), two-component spinors without spin-orbit (n), and the fully
    # relativistic species with equal j-split channels and spin-orbit (so), whose bands are
    # those of the scalar species twice. With each band singly occupied the spinor phases are
    # twice the collinear one (mod 2 pi), to the agreement of the three runs' bands (1e-5), and
    # unchanged under a random unitary mixing of the occupied bands (1e-10). This checks the
    # spinor projections and the three forms of the augmentation term end to end; the analytic
    # species' augmentation moves these phases by about 1e-9 only, too little to check the
    # values of the spin-orbit augmentation integrals here.
    # augnorm NAME: the augmentation of the overlaps at dk -> 0 as c_phase forms it (spin-orbit
    # blocks included) completes the plane-wave overlaps of the saved bands to the identity
    # (1e-12), the overlap S of the eigensolver.
    augnorm() {
      BERRY_OUTDIR="./out_$1/" BERRY_PREFIX=$1 BERRY_MODE=aug-norm "$probe" > "$1.aug" 2>&1 ||
        { fail "$1: aug-norm probe failed"; return; }
      echo "$1: $(grep -E '^AUG' "$1.aug" | tr '\n' ' ')"
      near "$(awk '/^AUGNORM/ {print $2}' "$1.aug")" 0 1e-12 ||
        fail "$1: bands not orthonormal with the augmentation at dk = 0"
    }
    "$writer" Si_usl.upf ultrasoft-l && "$writer" Si_relus.upf relativistic-us || fail "no species"
    # The fully relativistic ultrasoft platinum of the fixtures (a metal: an SCF with smearing
    # only), whose augmentation is large.
    cp "$(dirname "$si_gth")/pseudo/Pt_rel_us_pz.UPF" . || fail "no platinum species"
    cat > pt.in <<'IN'
&CONTROL
  calculation = 'scf', prefix = 'pt', outdir = './out_pt', pseudo_dir = '.'
/
&SYSTEM
  ibrav = 2, celldm(1) = 7.42, nat = 1, ntyp = 1, ecutwfc = 25, ecutrho = 200
  occupations = 'smearing', degauss = 0.02, noncolin = .true., lspinorb = .true.
/
&ELECTRONS
  conv_thr = 1.0d-6, mixing_beta = 0.3
/
ATOMIC_SPECIES
  Pt 195.08 Pt_rel_us_pz.UPF
ATOMIC_POSITIONS alat
  Pt 0.0 0.0 0.0
K_POINTS automatic
  2 2 2 1 1 1
IN
    run pt 1 && augnorm pt
    awk '/^AUGPART/ {exit !($2 > 0.01)}' pt.aug || fail "platinum: the augmentation is small"
    export ECUT=20 ECUTRHO=80
    atoms=$(si_atoms 0.02 -0.01 0.015)
    for v in c n so; do
      sp=Si_usl.upf extra=""
      [ $v = n ] && extra="noncolin = .true."
      [ $v = so ] && sp=Si_relus.upf extra="noncolin = .true., lspinorb = .true."
      SPECIES="  Si 28.0855 $sp" EXTRA="$extra" ATOMS=$atoms PREFIX=$v make_input "${v}_scf" scf
      run "${v}_scf" 1 || continue
      # The string: base point (0.1, -0.2, 0.05) 2 pi/a, five points to the base point plus b3.
      b3=$(awk '/b\(3\) = \(/ {gsub(/[()]/, " "); print $4, $5, $6; exit}' "${v}_scf.out")
      SPECIES="  Si 28.0855 $sp" EXTRA="$extra" ATOMS=$atoms PREFIX=$v make_input "$v" bands
      sed -i '/^K_POINTS/,$d' "$v.in"
      awk -v b="$b3" 'BEGIN {split(b, g, " "); print "K_POINTS tpiba"; print 5;
        for (j = 0; j < 5; j++) printf "  %.10f %.10f %.10f 1\n", 0.1 + j * g[1] / 4,
          -0.2 + j * g[2] / 4, 0.05 + j * g[3] / 4}' >> "$v.in"
      run "$v" 1 || continue
      BERRY_OUTDIR="./out_$v/" BERRY_PREFIX=$v BERRY_MODE=gauge BERRY_GDIR=3 BERRY_NPPSTR=5 \
        "$probe" > "$v.gauge" 2> "$v.gauge.err" || { fail "$v: probe failed: $(grep -m1 -A1 'Error in' "$v.gauge")"; continue; }
      diff=$(awk '/^MAXDIFF/ {print $2}' "$v.gauge")
      near "$diff" 0 1e-10 || fail "$v: string phase changes by $diff under a unitary band mixing"
      augnorm "$v"
    done
    unset ECUT ECUTRHO
    sphase() { awk '/^STRING 1 / {print $3}' "$1.gauge"; }
    pc=$(sphase c) pn=$(sphase n) pso=$(sphase so)
    echo "string phases (radians): collinear $pc, spinors $pn, spin-orbit $pso"
    for v in n so; do
      d=$(awk -v a="$(sphase $v)" -v c="$pc" 'BEGIN {pi = atan2(0, -1); d = a - 2 * c;
        d -= 2 * pi * int(d / (2 * pi)); if (d > pi) d -= 2 * pi; if (d < -pi) d += 2 * pi; printf "%.10f\n", d}')
      near "$d" 0 1e-5 || fail "$v: string phase $(sphase $v), twice the collinear one $pc (differs by $d)"
    done
    ;;
  noncollinear)
    # Two-component spinors (each band singly occupied) against the spin-unpolarized run.
    ATOMS=$(si_atoms 0.02 -0.01 0.015) berry cl
    EXTRA="noncolin = .true." ATOMS=$(si_atoms 0.02 -0.01 0.015) berry nc
    has nc.out "Average phase   :"
    a=$(awk '/Electronic Phase:/ {print $3}' cl.out) b=$(awk '/Electronic Phase:/ {print $3}' nc.out)
    d=$(awk -v a="$a" -v b="$b" 'BEGIN {d = a - b; d -= int(d + (d < 0 ? -0.5 : 0.5)); printf "%.6f\n", d}')
    echo "electronic phase: unpolarized $a, noncollinear $b"
    near "$d" 0 2e-5 || fail "electronic phases $a (unpolarized) and $b (noncollinear) differ mod 1"
    ;;
  orbm)
    # Orbital magnetization: silicon with one atom moved (no inversion), the full 2x2x2 grid.
    orbm_input() { # NAME CALC [EXTRA]
      sed -e "s/lberry = .true., gdir = [0-9], nppstr = [0-9]*/lorbm = .true./" "$1.in" > "$1.tmp" &&
        mv "$1.tmp" "$1.in"
    }
    ATOMS=$(si_atoms 0.02 -0.01 0.015) PREFIX=om make_input om_scf scf
    ATOMS=$(si_atoms 0.02 -0.01 0.015) PREFIX=om make_input om nscf
    orbm_input om
    run om_scf 1 && run om 1
    has om.out "ORBITAL MAGNETIZATION (KUBO TERMS)"
    has om.out "Local circulation term"
    has om.out "Itinerant circulation term"
    # A non-magnetic insulator: both terms vanish (Bohr magnetons per cell).
    awk '/Bohr mag\/cell/ {n++; for (i = 3; i <= 5; i++) if ($i > 1e-6 || $i < -1e-6) bad = 1}
      END {exit !(n == 2 && !bad)}' om.out || fail "orbital magnetization of silicon is not 0: $(grep 'Bohr mag' om.out)"
    BERRY_OUTDIR=./out_om/ BERRY_PREFIX=om BERRY_MODE=orbm-gauge "$probe" > om.gauge 2> om.gauge.err ||
      fail "orbm probe failed: $(tail -n 3 om.gauge.err)"
    grep -q "^LELFIELD T" om.gauge || fail "lelfield not restored by orbm_kubo"
    # The (A/m) lines of the two calls, the bands mixed in between, agree within 1e-9.
    awk '/\(A\/m\)/ {v[n++] = $3 " " $4 " " $5} END {
      if (n != 4) exit 1;
      for (k = 0; k < 2; k++) {split(v[k], a, " "); split(v[k + 2], b, " ");
        for (i = 1; i <= 3; i++) {d = a[i] - b[i]; if (d > 1e-9 || d < -1e-9) exit 1}}}' om.gauge ||
      fail "orbital magnetization changes under a unitary band mixing: $(grep 'A/m' om.gauge)"
    # Four processes (G vectors spread: the wrapped neighbours along b1 and b2 through the global
    # maps): both terms 0 as well.
    ATOMS=$(si_atoms 0.02 -0.01 0.015) PREFIX=om4 make_input om4_scf scf
    ATOMS=$(si_atoms 0.02 -0.01 0.015) PREFIX=om4 make_input om4 nscf
    orbm_input om4
    run om4_scf 4 && run om4 4
    awk '/Bohr mag\/cell/ {n++; for (i = 3; i <= 5; i++) if ($i > 1e-6 || $i < -1e-6) bad = 1}
      END {exit !(n == 2 && !bad)}' om4.out || fail "4 processes: orbital magnetization is not 0: $(grep 'Bohr mag' om4.out)"
    # One saved band run on 1, 2 and 4 processes: the band run collects its wavefunctions in the
    # data directory (the process-local buffer files hold them for the run's own layout only),
    # and eight bands, four of them empty and cut inside the conduction bands, make both terms
    # nonzero. The terms are small remainders of large per-k contributions: they agree to 1e-8
    # A/m, the rounding of those sums.
    ATOMS=$(si_atoms 0.02 -0.01 0.015) PREFIX=o8 EXTRA="nbnd = 8" make_input o8_scf scf
    ATOMS=$(si_atoms 0.02 -0.01 0.015) PREFIX=o8 EXTRA="nbnd = 8" make_input o8 nscf
    orbm_input o8
    sed -i "s/pseudo_dir = '.'/pseudo_dir = '.', wf_collect = .true./" o8.in
    run o8_scf 1 && run o8 1
    rm -f out_o8/o8.wfc*
    for np in 1 2 4; do
      BERRY_OUTDIR=./out_o8/ BERRY_PREFIX=o8 BERRY_MODE=orbm "$mpiexec" -n $np "$probe" > "o8_$np.orbm" 2>&1 ||
        fail "orbm probe on $np processes failed: $(grep -m1 -A1 'Error in routine' "o8_$np.orbm")"
    done
    terms() { awk '/\(A\/m\)/ {printf "%s %s %s ", $3, $4, $5}' "$1"; }
    echo "1 process: $(terms o8_1.orbm)"
    awk -v a="$(terms o8_1.orbm)" 'BEGIN {n = split(a, v, " "); big = 0;
      for (i = 1; i <= n; i++) if (v[i] > 1e-3 || v[i] < -1e-3) big = 1; exit !(n == 6 && big)}' ||
      fail "orbital magnetization of eight bands is 0: nothing to compare"
    for np in 2 4; do
      echo "$np processes: $(terms "o8_$np.orbm")"
      awk -v a="$(terms o8_1.orbm)" -v b="$(terms "o8_$np.orbm")" 'BEGIN {
        n = split(a, x, " "); m = split(b, y, " "); if (n != 6 || m != 6) exit 1;
        for (i = 1; i <= 6; i++) {d = x[i] - y[i]; if (d > 1e-8 || d < -1e-8) exit 1}}' ||
        fail "orbital magnetization on $np processes differs from 1 process"
    done
    # Refusal: ultrasoft species (set-up).
    "$writer" Si_us.upf ultrasoft || fail "no species"
    SPECIES="  Si 28.0855 Si_us.upf" ECUT=20 ECUTRHO=80 ATOMS=$(si_atoms 0 0 0) PREFIX=us make_input us scf
    sed -i "s/pseudo_dir = '.'/pseudo_dir = '.', lorbm = .true./" us.in
    "$mpiexec" -n 1 "$tarvel" -i us.in > us.out 2>&1
    grep -q "Orbital Magnetization not implemented with USPP/PAW" us.out || fail "ultrasoft lorbm not refused"
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
finish "PASS [$case_name]"

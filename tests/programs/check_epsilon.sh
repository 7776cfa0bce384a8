#!/usr/bin/env bash
# The dielectric tool epsilon on saved tarvel runs, each case in a fresh directory:
#   si: diamond Si (GTH, LDA) on the full unshifted 4x4x4 mesh without symmetry, 16 bands.
#     "eps": the report, the four files and their headers, x = y = z, a numpy Kramers-Kronig
#     transform of epsi against epsr - 1, the transform at imaginary frequency against ieps (and
#     ieps(0) against epsr(0)), eels against Im(-1/eps); "offdiag": the diagonal equals "eps",
#     the off-diagonal components vanish; "jdos": the integral is 1 and 2 pools write the file
#     of 1; "eps" on 2 pools writes the files of 1; "occ": 2 for the 4 occupied bands, 0 above;
#     with no admitted pair eps = 1, loss 0 and plasma frequencies 0.
#     The band range stops at 14: the multiplets of bands 15 and 16 are cut by the 16th band at
#     some k points, and a cut multiplet is not cubic.
#   refusals: bad input (status 1 with the message naming the fault), a symmetry-reduced mesh,
#     an ultrasoft run.
#   spin: the same Si spin-polarized with total magnetization 0: the channel files agree, the
#     total epsi is the unpolarized one, each channel's loss is Im(-1/eps) of that channel and
#     the total loss their sum, and the diagonal of "offdiag" is the unpolarized one.
#   al: fcc Al (local GTH part only) with smearing: a metal, equal plasma frequencies, epsr
#     negative below the plasma edge, the w = 0 point flagged "divergent" (no NaN anywhere), and
#     with a Drude width the finite limit of epsr at w = 0.
#   h2: H2 in a 10-bohr box with a local GTH file, one k point and every band of the basis: the
#     sum rule. With a complete basis and a local Hamiltonian the oscillator strengths of the
#     occupied band sum to 1 - (1/2) d2E/dk2 (Ry, bohr); the curvature comes from the band
#     energies at k = +-d (finite differences), and (w_p / w_free)^2 must equal the sum per
#     direction within 1 %, w_free = R sqrt(16 pi nelec / omega).
# Usage: check_epsilon.sh CASE MPIEXEC TARVEL EPSILON EXAMPLE_DIR PYTHON WRITE_TEST_SPECIES
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 epsilon=$4 example=$5 python=$6 writer=$7
check_label=$case_name
oracle=$(cd "$(dirname "$0")" && pwd)/epsilon_oracle.py
make_work "epsilon_${case_name}"
cd "$work" || exit 1
py() { "$python" "$oracle" "$@" || fail "oracle $*"; }
# py_in DIR ARGS: the oracle on the files of DIR
py_in() { local d=$1; shift; (cd "$d" && "$python" "$oracle" "$@") || fail "oracle $* in $d"; }

# si_input NAME [extra &SYSTEM lines] [K grid]
si_input() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf'
  prefix = '$1'
  outdir = '$work/out'
  pseudo_dir = '.'
  wf_collect = .true.
/
&SYSTEM
  ibrav = 2
  celldm(1) = 10.20
  nat = 2
  ntyp = 1
  ecutwfc = 12.0
  input_dft = 'PZ'
  nbnd = 16
  ${2-nosym = .true., noinv = .true.}
/
&ELECTRONS
  conv_thr = 1.0d-14
/
ATOMIC_SPECIES
  Si  28.0855  ${SPECIES:-Si.gth}
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS automatic
  ${3:-4 4 4 0 0 0}
IN
}
scf() { # NAME NP: a tarvel run that must end with status 0
  "$mpiexec" -n "$2" "$tarvel" -i "$1.in" > "$1.out" 2> "$1.err" ||
    fail "tarvel $1 ended with status $?: $(grep -m1 -A1 'Error in routine' "$1.out")"
}
# eps_input FILE PREFIX CALCULATION [energy_grid lines]
eps_input() {
  cat > "$1" <<IN
&inputpp
  prefix = '$2'
  outdir = '$work/out'
  calculation = '$3'
/
&energy_grid
  ${4:-}
/
IN
}
# run DIR NP INPUT [options]: epsilon in DIR (created), status 0
run() {
  local dir=$1 np=$2 input=$3
  shift 3
  mkdir -p "$dir"
  (cd "$dir" && "$mpiexec" -n "$np" "$epsilon" "$@" -i "$work/$input" > out 2> err) ||
    fail "epsilon in $dir ended with status $?: $(grep -m1 -A1 'Error in routine' "$dir/out")"
}
# refused DIR INPUT TEXT: epsilon ends with status 1 and prints TEXT
refused() {
  mkdir -p "$1"
  (cd "$1" && "$mpiexec" -n 1 "$epsilon" -i "$work/$2" > out 2> err)
  local status=$?
  [ $status -eq 1 ] || fail "$1: status $status, expected 1"
  grep -qF -- "$3" "$1/out" || fail "$1: no message \"$3\": $(grep -m1 -A1 'Error' "$1/out")"
}
no_nan() { ! grep -il -e nan -e inf "$@" || fail "NaN or Inf in the files above"; }
header() { [ "$(head -n 1 "$1")" = "$2" ] || fail "$1 header '$(head -n 1 "$1")', expected '$2'"; }
plasma() { sed -n "s/.*The bulk $2 plasmon frequency \[eV\] is: *//p" "$1"; }
# within_rel LABEL A B TOL: |A - B| <= TOL |A|
within_rel() { awk -v a="$2" -v b="$3" -v t="$4" 'BEGIN {d = a - b; s = a < 0 ? -a : a; exit !(a != "" && b != "" && d <= t * s && -d <= t * s)}' || fail "$1: $2 and $3 differ by more than $4 relative"; }

case $case_name in
  si)
    cp "$example"/Si.gth .
    si_input si
    scf si 2
    eps_input eps.in si eps "nbndmax = 14, nw = 3001"
    run eps 2 eps.in
    for line in "     Fermi energy [eV] is:  6." "     The system is a dielectric..." \
      "     Performing eps calculation..." "     Reading PW restart file..." \
      "     Writing output on file..."; do has eps/out "$line"; done
    header eps/epsr.dat "  # energy grid [eV]     epsr_x  epsr_y  epsr_z"
    header eps/epsi.dat "  # energy grid [eV]     epsi_x  epsi_y  epsi_z"
    header eps/eels.dat "  # energy grid [eV]  eels components [arbitrary units]"
    header eps/ieps.dat "  # energy grid [eV]     ieps_x  ieps_y  ieps_z "
    [ "$(wc -l < eps/epsr.dat)" -eq 3002 ] || fail "epsr.dat holds $(wc -l < eps/epsr.dat) lines"
    px=$(plasma eps/out xx) py_=$(plasma eps/out yy) pz=$(plasma eps/out zz)
    echo "Si plasma frequencies (bands 1-14, wmax 30 eV): $px $py_ $pz eV (free electrons 16.6)"
    within_rel "xx and yy plasma frequencies" "$px" "$py_" 1e-6
    within_rel "xx and zz plasma frequencies" "$px" "$pz" 1e-6
    # The loss amplifies the differences where |eps| is small: 1e-4 of its largest value.
    py_in eps columns 1e-6 epsr.dat epsi.dat ieps.dat
    py_in eps columns 1e-4 eels.dat
    py_in eps kk epsr.dat epsi.dat 0.7 0.03
    py_in eps ieps epsr.dat epsi.dat ieps.dat 0.03
    py_in eps loss epsr.dat epsi.dat eels.dat
    no_nan eps/*.dat
    # The tensor: its diagonal is eps, the rest 0 within the precision of the wavefunctions
    # (1e-6 of the largest diagonal value, the level at which x, y and z agree).
    eps_input offdiag.in si offdiag "nbndmax = 14, nw = 3001"
    run offdiag 2 offdiag.in
    n=0
    for a in x y z; do
      n=$((n + 1))
      for b in x y z; do
        f=offdiag/eps$a$b.dat
        header $f "  # energy grid [eV]     epsr     epsi"
        if [ $a = $b ]; then
          paste $f eps/epsr.dat eps/epsi.dat | awk -v c=$n 'NR > 1 {r = $2 - $(4 + c); i = $3 - $(8 + c); if (r < 0) r = -r; if (i < 0) i = -i; if (r > m) m = r; if (i > m) m = i} END {exit !(m <= 2e-6)}' ||
            fail "$f differs from the $a columns of eps"
        else
          paste $f offdiag/epsxx.dat | awk -v f=$f 'NR > 1 {for (j = 2; j <= 3; ++j) {v = $j < 0 ? -$j : $j; if (v > m) m = v; v = $(j + 3) < 0 ? -$(j + 3) : $(j + 3); if (v > s) s = v}} END {printf "%s: largest |value| %.2e, diagonal %.2e\n", f, m, s; exit !(m <= 1e-6 * s)}' ||
            fail "$f is not 0"
        fi
      done
    done
    no_nan offdiag/*.dat
    # Joint density of states: normalized, and the same over 2 pools.
    eps_input jdos.in si jdos "wmax = 50.0, nw = 2001"
    run jdos 2 jdos.in
    run jdos-pools 4 jdos.in -nk 2
    integral=$(sed -n 's/.*Integration over JDOS gives: *\([0-9.]*\) instead of 1.0d0/\1/p' jdos/out)
    agree "JDOS integral" "$integral" 1 1e-3
    header jdos/jdos.dat "  # energy grid [eV]     JDOS [1/eV] "
    cmp -s jdos/jdos.dat jdos-pools/jdos.dat || py same 1e-9 jdos/jdos.dat jdos-pools/jdos.dat
    run eps-pools 4 eps.in -nk 2
    py same 1e-9 eps/epsi.dat eps-pools/epsi.dat
    py same 1e-9 eps/epsr.dat eps-pools/epsr.dat
    # Occupations: the full list once, 2 below the gap and 0 above, no derivative.
    eps_input occ.in si occ
    run occ 4 occ.in -nk 2
    awk 'NR == 1 {ok = ($0 == " #energy (Ry)      occupation factor       derivative"); next}
      {n = (NR - 2) % 16 + 1; want = n <= 4 ? 2 : 0; if ($2 != want || $3 != 0) ok = 0}
      END {exit !(ok && NR == 1 + 64 * 16)}' occ/occupations.dat ||
      fail "occupations.dat is not 2 for bands 1-4 and 0 above at 64 k points"
    # No admitted transition.
    eps_input none.in si eps "nbndmin = 3, nbndmax = 3, nw = 11"
    run none 1 none.in
    awk 'NR > 1 {for (j = 2; j <= 4; ++j) if ($j != 1) bad = 1} END {exit bad}' none/epsr.dat || fail "epsr is not 1"
    awk 'NR > 1 {for (j = 2; j <= 4; ++j) if ($j != 0) bad = 1} END {exit bad}' none/epsi.dat || fail "epsi is not 0"
    awk 'NR > 1 {for (j = 2; j <= 4; ++j) if ($j != 0) bad = 1} END {exit bad}' none/eels.dat || fail "eels is not 0"
    awk 'NR > 1 {for (j = 2; j <= 4; ++j) if ($j != 1) bad = 1} END {exit bad}' none/ieps.dat || fail "ieps is not 1"
    agree "plasma frequency without transitions" "$(plasma none/out xx)" 0 0
    # nbndmin above nbnd selects no bands.
    eps_input past.in si eps "nbndmin = 17, nw = 11"
    run past 1 past.in
    awk 'NR > 1 {for (j = 2; j <= 4; ++j) if ($j != 0) bad = 1} END {exit bad}' past/epsi.dat || fail "epsi is not 0 with nbndmin = 17" ;;
  refusals)
    cp "$example"/Si.gth .
    si_input si "nosym = .true., noinv = .true." "2 2 2 0 0 0"
    scf si 1
    eps_input calc.in si EPS
    refused calc calc.in "invalid CALCULATION = EPS"
    eps_input blank.in si " eps"
    refused blank blank.in "invalid CALCULATION =  eps"
    eps_input nw.in si eps "nw = 1"
    refused nw nw.in "nw = 1: the frequency grid needs at least 2 points"
    eps_input low.in si offdiag "nbndmin = 0"
    refused low low.in "nbndmin = 0 is outside the bands 1 .. 16"
    eps_input high.in si eps "nbndmax = 17"
    refused high high.in "nbndmax = 17 is outside the bands 1 .. 16"
    eps_input smear.in si jdos "smeartype = 'LORENTZ'"
    refused smear smear.in "invalid SMEARTYPE = LORENTZ"
    head -n 5 calc.in | sed 's/EPS/occ/' > grid.in
    refused grid grid.in "reading namelist ENERGY_GRID"
    # The shifted mesh reduced by the crystal's symmetry has unequal weights.
    si_input sym "" "2 2 2 1 1 1"
    scf sym 1
    eps_input sym.in sym eps
    refused sym sym.in "non unifrom kpt grid"
    # An ultrasoft species.
    "$writer" Si_us.upf ultrasoft || fail "no ultrasoft species file"
    SPECIES=Si_us.upf si_input us "nosym = .true., noinv = .true., ecutrho = 48.0" "2 2 2 0 0 0"
    scf us 1
    eps_input us.in us eps
    refused us us.in "USPP are not implemented" ;;
  spin)
    cp "$example"/Si.gth .
    si_input si
    si_input sis "nosym = .true., noinv = .true., nspin = 2, starting_magnetization(1) = 0.0, tot_magnetization = 0"
    scf si 2
    scf sis 2
    eps_input eps.in si eps "nbndmax = 14"
    eps_input epss.in sis eps "nbndmax = 14"
    run eps 2 eps.in
    run epss 2 epss.in
    for f in uepsr uepsi ueels uieps depsr depsi deels dieps epsr epsi eels ieps; do
      [ -s epss/$f.dat ] || fail "no $f.dat"
    done
    header epss/ueels.dat "  # energy grid [eV]  eels components [arbitrary units]"
    grep -q "plasmon" epss/out && fail "a spin-polarized run printed a plasma frequency"
    # The loss amplifies differences where |eps| is small: 1e-4 of its largest value.
    for q in epsr epsi ieps; do py_in epss same 1e-6 u$q.dat d$q.dat; done
    py_in epss same 1e-4 ueels.dat deels.dat
    py_in epss same 1e-6 epsi.dat ../eps/epsi.dat
    py_in epss same 1e-6 epsr.dat ../eps/epsr.dat
    # Each channel's loss is its own Im(-1/eps); the total loss is their sum.
    py_in epss loss uepsr.dat uepsi.dat ueels.dat
    py_in epss loss depsr.dat depsi.dat deels.dat
    py_in epss sum ueels.dat deels.dat eels.dat
    no_nan epss/*.dat
    eps_input off.in si offdiag "nbndmax = 14"
    eps_input offs.in sis offdiag "nbndmax = 14"
    run off 2 off.in
    run offs 2 offs.in
    for c in xx yy zz xy; do py same 1e-6 offs/eps$c.dat off/eps$c.dat; done ;;
  al)
    cat > Al.gth <<'GTH'
Al Goedecker-Teter-Hutter LDA pseudopotential, local part only
13.0 3.0 961231                zatom, zion, date
10 1 0 0 2001 0.0              format, pspxc, lmax, lloc, mmax, r2well
0.45 1 -8.491351               rloc, nloc, c1
0                              number of non-local channels
0.0 0                          rs, ns
GTH
    cat > al.in <<IN
&CONTROL
  calculation = 'scf', prefix = 'al', outdir = '$work/out', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 7.65, nat = 1, ntyp = 1, ecutwfc = 12.0, input_dft = 'PZ'
  nosym = .true., noinv = .true., nbnd = 12
  occupations = 'smearing', smearing = 'mv', degauss = 0.03
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  Al  26.98  Al.gth
ATOMIC_POSITIONS alat
  Al  0.00  0.00  0.00
K_POINTS automatic
  4 4 4 0 0 0
IN
    scf al 2
    # Bands 1-5: the multiplets above are cut at some k points.
    eps_input eps.in al eps "nbndmax = 5, nw = 601"
    run eps 2 eps.in
    has eps/out "     The system is a metal..."
    px=$(plasma eps/out xx) py_=$(plasma eps/out yy) pz=$(plasma eps/out zz)
    echo "Al plasma frequencies: $px $py_ $pz eV"
    agree "xx and yy plasma frequencies" "$px" "$py_" 1e-6
    agree "xx and zz plasma frequencies" "$px" "$pz" 1e-6
    [ "$(sed -n 2p eps/epsr.dat)" = "       0.000000      divergent      divergent      divergent" ] ||
      fail "epsr at w = 0 is not flagged: $(sed -n 2p eps/epsr.dat)"
    awk 'NR >= 3 && NR <= 40 {for (j = 2; j <= 4; ++j) if ($j >= 0) bad = 1} END {exit bad}' eps/epsr.dat ||
      fail "epsr is not negative below 1.9 eV"
    awk 'NR > 2 {for (j = 2; j <= 4; ++j) if ($j >= 0) {print $1; exit}}' eps/epsr.dat > edge
    echo "Al: epsr turns positive at $(cat edge) eV"
    py_in eps columns 1e-6 epsr.dat epsi.dat ieps.dat
    py_in eps columns 1e-4 eels.dat
    eps_input drude.in al eps "nbndmax = 5, nw = 601, intrasmear = 0.5"
    run drude 2 drude.in
    [ "$(sed -n 2p drude/epsi.dat)" = "       0.000000      divergent      divergent      divergent" ] ||
      fail "epsi at w = 0 with a Drude width is not flagged: $(sed -n 2p drude/epsi.dat)"
    # The finite limit of epsr at w = 0 continues the values at the next points (even in w).
    awk 'NR == 2 {e0 = $2} NR == 3 {e1 = $2} NR == 4 {e2 = $2} END {x = (4 * e1 - e2) / 3; d = e0 - x; if (d < 0) d = -d; s = e0 < 0 ? -e0 : e0; exit !(e0 < 0 && d <= 1e-3 * s)}' drude/epsr.dat ||
      fail "epsr(0) with a Drude width is not the limit of its neighbours: $(sed -n 2,4p drude/epsr.dat | tr '\n' ' ')"
    eps_input off.in al offdiag "nbndmax = 5, nw = 601, intrasmear = 0.5"
    run off 2 off.in
    eps_input occ.in al occ
    run occ 2 occ.in
    awk 'NR > 1 && ($3 < 0 || $3 > 1e3) {bad = 1} END {exit bad}' occ/occupations.dat || fail "bad derivative column"
    no_nan eps/*.dat drude/*.dat off/*.dat occ/occupations.dat ;;
  h2)
    cp "$test_data/H.gth" H.gth
    # h2_input NAME CALCULATION NBND K-POINT-CARD
    h2_input() {
      cat > "$1.in" <<IN
&CONTROL
  calculation = '$2', prefix = 'h2', outdir = '$work/out', pseudo_dir = '.'
  wf_collect = .true.
/
&SYSTEM
  ibrav = 1, celldm(1) = 10.0, nat = 2, ntyp = 1, ecutwfc = 3.0, input_dft = 'PZ', nbnd = $3
  nosym = .true.
/
&ELECTRONS
  conv_thr = 1.0d-12, diagonalization = 'cg', diago_full_acc = .true.
/
ATOMIC_SPECIES
  H  1.008  H.gth
ATOMIC_POSITIONS bohr
  H  0.0  0.0  0.0
  H  1.4  0.0  0.0
K_POINTS $4
IN
    }
    # 3 Ry in a 10-bohr cube: 81 plane waves at k = 0, all of them bands.
    h2_input scf scf 81 "automatic
  1 1 1 0 0 0"
    scf scf 1
    eps_input eps.in h2 eps "wmax = 200.0, nw = 8001"
    run eps 1 eps.in
    # The band energies at k = 0, +-d x and +-d y (d = 0.01 2pi/alat), from the saved run.
    h2_input nscf nscf 2 "tpiba
5
 0.0 0.0 0.0 1
 0.01 0.0 0.0 1
 -0.01 0.0 0.0 1
 0.0 0.01 0.0 1
 0.0 -0.01 0.0 1"
    scf nscf 1
    e=()
    for k in 1 2 3 4 5; do
      e+=("$(sed -n '/<EIGENVALUES/,/<\/EIGENVALUES>/p' out/h2.save/K0000$k/eigenval.xml | grep -v '<' | awk '{print $1; exit}')")
    done
    for c in xx:1 yy:3; do
      label=${c%:*} i=${c#*:}
      wp=$(plasma eps/out $label)
      awk -v wp="$wp" -v e0="${e[0]}" -v ep="${e[$i]}" -v em="${e[$((i + 1))]}" -v lab=$label 'BEGIN {
        pi = 3.141592653589793; R = 13.605691930242388; d = 0.01 * 2 * pi / 10.0
        curv = 2 * (ep + em - 2 * e0) / (d * d)          # d2E/dk2 in Ry bohr^2 (E in Ha)
        sum = 1 - curv / 2                               # oscillator strengths of band 1
        free = R * sqrt(16 * pi * 2 / 1000.0)
        ratio = (wp / free) ^ 2
        printf "H2 %s: w_p %.6f eV, free electrons %.6f eV, (w_p/w_free)^2 %.5f, 1 - curvature/2 %.5f\n", lab, wp, free, ratio, sum
        d = ratio - sum; if (d < 0) d = -d
        exit !(d <= 0.01 * sum) }' || fail "H2 $label: the plasma frequency misses the sum rule"
    done
    no_nan eps/*.dat ;;
  *)
    fail "unknown case" ;;
esac
if [ "$failures" -gt 0 ]; then
  for f in $(find . -name out -o -name '*.out' | head -n 40); do echo "---- $f"; tail -n 25 "$f"; done
  exit 1
fi
echo "PASS [$case_name]"

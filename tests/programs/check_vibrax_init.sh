#!/usr/bin/env bash
# The initialization of a q point by vibrax (only_init) on a saved run of diamond silicon (GTH,
# LDA, 16 Ry: the 20^3 grid holds the fractional translations, so the crystal keeps its 48
# operations; 2x2x2 shifted grid), in a fresh directory per case:
#   gamma: exit 0; the summary: 48 operations and the -q one ("49 Sym.Ops."), two
#     representations of 3 modes to be done; the timer labels in the report's order; no "bar",
#     "dwf" or "igk" file left; the status file names "only_init" with code -1000.
#   x: q = X after the band calculation at k and k+q (which prints no choice of the subspace
#     diagonalization): 16 operations of the small group (D4h) and the -q one ("17 Sym.Ops."),
#     three representations of 2 modes; on 1 process and in 2 pools.
#   qplot: a path X, Gamma (Gamma not first: its small group is found again after the clean-up
#     of X) initializes both points with the counts above, then stops at the field response of
#     Gamma, not built yet.
#   tricks: a save with the Gamma point only: the Gamma-Gamma tricks compute atom 1 and take
#     atom 2 from symmetry.
#   grid: a smeared metal on the 2x2x2 q grid (Gamma, X, L) in two pools: every point is
#     initialized and freed in turn, exit 0, no work file left.
#   recover: a smeared run with the Fermi level in the gap (a tiny Fermi-Dirac smearing),
#     stopped in the first iteration at Gamma (no states at the Fermi energy for its
#     Fermi-energy shift), leaves code -40 "phq_setup."; resumed with recover it prints "Modes
#     are read from file".
# Usage: check_vibrax_init.sh CASE MPIEXEC TARVEL VIBRAX EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 vibrax=$4 example=$5
check_label=$case_name
make_work vibrax_init
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1

cat > scf.in <<IN
&CONTROL
  calculation = 'scf'
  prefix = 'si'
  outdir = './out'
  pseudo_dir = '.'
  wf_collect = .true.
/
&SYSTEM
  ibrav = 2
  celldm(1) = 10.20
  nat = 2
  ntyp = 1
  ecutwfc = 16.0
  input_dft = 'PZ'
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
  2 2 2 1 1 1
IN
"$mpiexec" -n 1 "$tarvel" -i scf.in < /dev/null > scf.out 2>&1 || fail "tarvel ended with status $?"
grep -q "48 Sym. Ops." scf.out || fail "the saved run does not have 48 operations"

# phin NAME "namelist additions" "lines after the namelist"
phin() {
  printf 'phonons of silicon\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s\n  %s\n/\n%b\n' \
    "'si'" "'./out'" "'si.dyn'" "$2" "$3" > "$1.in"
}
runph() {  # NAME NP [options]
  local name=$1 np=$2
  shift 2
  rm -f CRASH
  # shellcheck disable=SC2086
  "$mpiexec" -n "$np" "$vibrax" "$@" -i "$name.in" < /dev/null > "$name.out" 2>&1
  status=$?
}
count() { grep -cxE -- "$2" "$1.out"; }
no_work_files() {
  local left
  left=$(find . -name '*.bar*' -o -name '*.dwf*' -o -name '*.igk*' | head -3)
  [ -z "$left" ] || fail "$1: work files left: $left"
}
status_file=out/_ph0/si.phsave/status_run.xml
status_has() {  # NAME STOPPED_IN CODE
  local flat
  flat=$(tr -s ' \n' ' ' < "$status_file")
  [[ "$flat" =~ \<STOPPED_IN[^\>]*\>\ *"$2"\ *\</STOPPED_IN\> ]] ||
    fail "$1: the status does not name $2: $(grep -A1 STOPPED_IN "$status_file" | head -2)"
  [[ "$flat" =~ \<RECOVER_CODE[^\>]*\>\ *"$3"\ *\</RECOVER_CODE\> ]] ||
    fail "$1: the status code is not $3"
}
# The summary of Gamma / X.
gamma_summary() {
  has_line "$1.out" "     Computing dynamical matrix for "
  has_line "$1.out" "                    q = (   0.0000000   0.0000000   0.0000000 )"
  has_line "$1.out" "     49 Sym.Ops. (with q -> -q+G )"
  [ "$(count "$1" "     There are   2 irreducible representations")" -ge 1 ] ||
    fail "$1: not 2 representations at Gamma"
  [ "$(count "$1" "     Representation +[12] +3 modes -.*  To be done")" -ge 2 ] ||
    fail "$1: not two representations of 3 modes to be done"
}
x_summary() {
  has_line "$1.out" "                    q = (   1.0000000   0.0000000   0.0000000 )"
  has_line "$1.out" "     17 Sym.Ops. (with q -> -q+G )"
  has_line "$1.out" "     There are   3 irreducible representations"
  [ "$(count "$1" "     Representation +[123] +2 modes -.*  To be done")" -eq 3 ] ||
    fail "$1: not three representations of 2 modes to be done"
}

case $case_name in
  gamma)
    phin g "only_init = .true." "0.0 0.0 0.0"
    runph g 1
    [ "$status" -eq 0 ] || fail "g: status $status"
    gamma_summary g
    has_line g.out "   JOB DONE."
    no_work_files g
    status_has g only_init -1000
    # The timer report: its labels appear in the fixed order of the report.
    awk '/INITIALIZATION:/ {on = 1} /General routines/ {g = 1} g && /^ *$/ {on = 0}
         on && /:.*CPU.*WALL/ {print $1}' g.out > labels.txt
    expected="phq_setup phq_init phq_init init_vloc init_us_1 newd dvanqq drho dynmat0 phqscf
      dynmatrix phqscf solve_linter drhodv dynmat0 dynmat_us addusdynmat1 d2ionq dynmat_us
      addusdynmat phqscf solve_linter solve_linter dvqpsi_us ortho cgsolve incdrhoscf addusddens
      vpsifft dv_of_drho mix_pot ef_shift localdos psymdvscf newdq adddvscf drhodvus dvqpsi_us
      dvqpsi_us_on cgsolve ch_psi ch_psi first h_psiq last h_psiq firstfft product secondfft
      add_vuspsi incdrhoscf addusdbec drhodvus addusddort calbec fft ffts fftw cinterpolate davcio
      write_rec"
    # Every printed label is the next one of the fixed list that is printed at all.
    echo "$expected" | tr -s ' \n' '\n' | sed '/^$/d' > expected.txt
    awk 'NR == FNR {want[++n] = $1; next} {while (i < n && want[++i] != $1) {} if (want[i] != $1) bad = 1}
         END {exit bad}' expected.txt labels.txt || fail "g: timer labels out of order: $(tr '\n' ' ' < labels.txt)"
    grep -qx "     INITIALIZATION: " g.out || fail "g: no INITIALIZATION heading"
    grep -qx "      General routines" g.out || fail "g: no General routines heading"
    [ "$(head -3 labels.txt | tr '\n' ' ')" = "phq_setup phq_init phq_init " ] ||
      fail "g: the report does not start with phq_setup, phq_init: $(head -3 labels.txt | tr '\n' ' ')"
    grep -q "set_drhoc\|dynmatcc" labels.txt && fail "g: core-correction timers without core charges" ;;
  x)
    phin x1 "only_init = .true." "1.0 0.0 0.0"
    runph x1 1
    [ "$status" -eq 0 ] || fail "x1: status $status"
    grep -q "End of band structure calculation" x1.out || fail "x1: no band calculation at k and k+q"
    # The band calculation keeps the serial subspace diagonalization without deciding it again.
    grep -q "Subspace diagonalization" x1.out && fail "x1: the subspace diagonalization was decided"
    x_summary x1
    no_work_files x1
    cp x1.in x2.in
    runph x2 2 -nk 2
    [ "$status" -eq 0 ] || fail "x2: status $status"
    x_summary x2
    no_work_files x2 ;;
  qplot)
    phin qp "only_init = .true., ldisp = .true., qplot = .true., lqdir = .true." "2\n1.0 0.0 0.0 1\n0.0 0.0 0.0 1"
    runph qp 1
    # With ldisp the insulator's Gamma asks for the field response and the effective charges.
    [ "$status" -eq 0 ] && grep -qF "Effective charges (d Force / dE) in cartesian axis" qp.out ||
      fail "qp: status $status: $(sed -n 4p CRASH 2>/dev/null)"
    x_summary qp
    gamma_summary qp
    [ "$(grep -n 'q = (   1.0000000' qp.out | cut -d: -f1)" -lt "$(grep -n 'q = (   0.0000000' qp.out | cut -d: -f1)" ] ||
      fail "qp: Gamma is not second" ;;
  tricks)
    # Only the Gamma k point: the Gamma-Gamma tricks compute the modes of the first atom of each
    # class of equivalent sites; the second silicon follows from symmetry.
    sed -e "s/  2 2 2 1 1 1/  1 1 1 0 0 0/" -e "s#outdir = './out'#outdir = './g1'#" scf.in > g1.in
    "$mpiexec" -n 1 "$tarvel" -i g1.in < /dev/null > g1.out 2>&1 || fail "tarvel g1: status $?"
    printf 'phonons of silicon\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s\n  %s\n/\n0 0 0\n' \
      "'si'" "'./g1'" "'si.dyn'" "only_init = .true., asr = .true." > tricks.in
    runph tricks 1
    [ "$status" -eq 0 ] || fail "tricks: status $status: $(sed -n 4p CRASH 2>/dev/null)"
    has_line tricks.out "     k=gamma and q=gamma tricks are used"
    has_line tricks.out "     There are   6 irreducible representations"
    [ "$(count tricks "     Representation +[123] +1 modes -.*  To be done")" -eq 3 ] ||
      fail "tricks: the modes of atom 1 are not all to be done"
    [ "$(count tricks "     Representation +[456] +1 modes - Calculated using symmetry")" -eq 3 ] ||
      fail "tricks: the modes of atom 2 do not follow from symmetry"
    no_work_files tricks ;;
  grid)
    # A smeared metal: Gamma needs no field response; the three points of the 2x2x2 grid
    # allocate, initialize and free their arrays one after the other.
    sed -e "s/input_dft = 'PZ'/input_dft = 'PZ'\n  occupations = 'smearing', degauss = 0.05/" \
      -e "s#outdir = './out'#outdir = './metal'#" scf.in > metal.in
    "$mpiexec" -n 1 "$tarvel" -i metal.in < /dev/null > metal.out 2>&1 || fail "tarvel metal: status $?"
    printf 'phonons of silicon\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s\n  %s\n/\n' \
      "'si'" "'./metal'" "'si.dyn'" \
      "only_init = .true., lqdir = .true., ldisp = .true., nq1 = 2, nq2 = 2, nq3 = 2" > grid.in
    runph grid 2 -nk 2
    [ "$status" -eq 0 ] || fail "grid: status $status: $(sed -n 4p CRASH 2>/dev/null)"
    [ "$(count grid "     Computing dynamical matrix for ")" -eq 3 ] ||
      fail "grid: $(count grid "     Computing dynamical matrix for ") summaries, not 3"
    has_line grid.out "     49 Sym.Ops. (with q -> -q+G )"
    has_line grid.out "     17 Sym.Ops. (with q -> -q+G )"
    grep -q "smearing, width (Ry)=  0.0500" grid.out || fail "grid: no smearing in the summary"
    no_work_files grid ;;
  recover)
    # Fermi-Dirac occupations with the Fermi level in the gap: the response cycle at Gamma finds
    # no states at the Fermi energy and stops in its first iteration.
    sed -e "s/input_dft = 'PZ'/input_dft = 'PZ'\n  occupations = 'smearing', smearing = 'fd', degauss = 0.0005/" \
      scf.in > metal.in
    "$mpiexec" -n 1 "$tarvel" -i metal.in < /dev/null > metal.out 2>&1 || fail "tarvel metal: status $?"
    phin full "" "0.0 0.0 0.0"
    runph full 1
    [ "$status" -eq 1 ] || fail "full: status $status, expected 1 (no states at the Fermi energy)"
    grep -qE "no states at the Fermi energy" CRASH ||
      fail "full: did not stop after the initialization: $(sed -n 4p CRASH 2>/dev/null)"
    status_has full "phq_setup." -40
    phin again "recover = .true." "0.0 0.0 0.0"
    runph again 1
    has_line again.out "     Modes are read from file "
    gamma_summary again ;;
  *) fail "unknown case" ;;
esac
finish PASS

#!/usr/bin/env bash
# cubrix's third-derivative tensor on diamond silicon (LDA, 12 Ry, 16^3 dense grid so that the
# ground state keeps all 48 operations, unshifted 4x4x4 k grid: the same k points whatever the
# symmetry, so the displaced structures sample the zone as the perfect crystal does), against
# finite differences of vibrax's dynamical matrices (cubrix_silicon_oracle.py). The frozen mode is
# the Gamma optical mode along z, e = (0, 0, 1, 0, 0, -1)/sqrt(2), the structures displaced by
# +-0.005 bohr along e (atoms moved by +-0.005/sqrt(2) bohr); tr2_ph = 1e-16, conv_thr = 1e-14.
#   gamma (Si.gth), gamma_nlcc (Si_nc_nlcc_pz.UPF, core correction): vibrax at Gamma with
#     fildrho, cubrix at Gamma (wraux); the tensor contracted with e equals the difference of the
#     two displaced Gamma matrices to 2%; it is symmetric under the permutations of its three
#     indices and has the one-component form s_a s_b s_c |eps| c_xyz to 2% (the crystal group
#     leaves T(1,1,1) and T(1,1,2) of xyz type, translation invariance makes them opposite);
#     the same, and the same tensor to 1e-4, with every mode listed in q0mode_todo (the path
#     without the cyclic copies of one block, where the permutations are not built in); on 4
#     processes in 2 pools the serial tensor to 1e-8.
#   gamma_offdiag: as gamma with a coupling between the two s projectors of Si.gth.
#   x (Si.gth), x_nlcc: vibrax at Gamma and X on the perfect crystal, cubrix at X; vibrax at X on
#     the two displaced structures (8 operations left); the tensor's block of q = (1, 0, 0)
#     contracted with e equals the difference of the displaced X matrices to 2%.
#   layouts (Si_nc_nlcc_pz.UPF, X): mpiexec -n 4 cubrix -nk 2 gives the serial tensor to 1e-8
#     (relative to its largest element); for each restart label of the run (1, 2, 3, 4, 401 ...
#     406, 5 ... 10 through istop; 11, 12 and 13, which istop cannot request, by putting the label
#     into "recv_d3" from the partial tensors of a wraux run) a run stopped there and resumed
#     with recv gives the straight run's tensor to 1e-10; the resumes at 11 and 12 read the
#     "_cc" files of the core-corrected densities and do not make them again.
# Usage: check_cubrix_silicon.sh CASE MPIEXEC TARVEL VIBRAX CUBRIX PYTHON DATA_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 vibrax=$4 cubrix=$5 python=$6 data=$7
check_label=$case_name
here=$(cd "$(dirname "$0")" && pwd)
oracle="$here/cubrix_silicon_oracle.py"
make_work cubrix_si
cp "$data"/Si.gth "$data"/pseudo/Si_nc_nlcc_pz.UPF "$work"/
cd "$work" || exit 1
value() { awk -v k="$1" '$1 == k {print $2}' "$2"; }

case $case_name in
  gamma | x) pseudo=Si.gth ;;
  gamma_offdiag)
    # Si.gth with a coupling h12 between its two s projectors: a non-local part that is not
    # diagonal in the projectors.
    awk 'NR == 6 {$4 = "-0.3"} {print}' Si.gth > Si_h12.gth
    pseudo=Si_h12.gth ;;
  gamma_nlcc | x_nlcc | layouts) pseudo=Si_nc_nlcc_pz.UPF ;;
  *) echo "unknown case $case_name"; exit 2 ;;
esac
delta=0.005
shift_bohr=$(awk -v d=$delta 'BEGIN {printf "%.12f", d / sqrt(2)}')
mode="0 0 0.7071067811865476 0 0 -0.7071067811865476"

# scf OUTDIR SIGN: the ground state of the crystal displaced by SIGN * delta along e.
scf() {
  local z1 z2
  z1=$(awk -v s="$2" -v d="$shift_bohr" 'BEGIN {printf "%.12f", s * d}')
  z2=$(awk -v s="$2" -v d="$shift_bohr" 'BEGIN {printf "%.12f", 2.55 - s * d}')
  cat > scf_$1.in <<IN
&CONTROL
  calculation = 'scf', prefix = 'si', outdir = './$1', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, ecutwfc = 12.0, input_dft = 'PZ',
  nr1 = 16, nr2 = 16, nr3 = 16
/
&ELECTRONS
  conv_thr = 1.0d-14
/
ATOMIC_SPECIES
  Si  28.0855  $pseudo
ATOMIC_POSITIONS bohr
  Si  0.00  0.00  $z1
  Si  2.55  2.55  $z2
K_POINTS automatic
  4 4 4 0 0 0
IN
  "$mpiexec" -n 1 "$tarvel" -i scf_$1.in < /dev/null > scf_$1.out 2>&1 ||
    fail "tarvel ($1) ended with status $?"
}
# ph OUTDIR Q(G|X) [NP VIBRAX OPTIONS]
ph() {
  local xq="0.0 0.0 0.0"
  [ "$2" = X ] && xq="1.0 0.0 0.0"
  printf "phonons of silicon\n&inputph\n  prefix = 'si', outdir = './%s', fildyn = '%s.dyn%s', fildrho = 'drho%s', tr2_ph = 1.0d-16\n/\n%s\n" \
    "$1" "$1" "$2" "$2" "$xq" > ph_$1_$2.in
  "$mpiexec" -n "${3:-1}" "$vibrax" ${4-} -i ph_$1_$2.in < /dev/null > ph_$1_$2.out 2>&1 ||
    fail "vibrax ($1 at $2) ended with status $?"
}
# d3 NAME Q(G|X) NP "NAMELIST ENTRIES" [CUBRIX OPTIONS]: cubrix on the perfect crystal.
d3() {
  local xq="0.0 0.0 0.0" fildrho=drhoG
  [ "$2" = X ] && xq="1.0 0.0 0.0" fildrho=drhoX
  printf "third derivatives of silicon\n&inputph\n  prefix = 'si', outdir = '${d3_outdir:-./out}', fildyn = '%s.d3', fildrho = '%s', fild0rho = 'drhoG', ethr_ph = 1.0d-14\n  %s\n/\n%s\n" \
    "$1" "$fildrho" "$4" "$xq" > $1.in
  "$mpiexec" -n "$3" "$cubrix" ${5-} -i $1.in < /dev/null > $1.out 2>&1
}

scf out 0
ph out G
q=G
case $case_name in x | x_nlcc | layouts) q=X; ph out X ;; esac

if [ "$case_name" != layouts ]; then
  d3 run $q 1 "wraux = .true."
  status=$?
  [ $status -eq 0 ] || { fail "cubrix at $q ended with status $status: $(grep -A3 'Error in' run.out | head -5)"; finish; }
  scf plus 1
  scf minus -1
  ph plus $q
  ph minus $q
  xq="0 0 0"
  [ $q = X ] && xq="1 0 0"
  if [ $status -eq 0 ]; then
    "$python" "$oracle" fd run.d3 plus.dyn$q minus.dyn$q $delta $xq $mode > fd.out 2>&1 ||
      fail "oracle fd: $(tail -3 fd.out)"
    echo "[$case_name] FD at $q: fd_max $(value fd_max fd.out) t_max $(value t_max fd.out) fd_err $(value fd_err fd.out)"
    abs_below "tensor contracted with the mode against the finite difference" "$(value fd_err fd.out)" 0.02 ||
      { "$python" "$oracle" terms plus.dyn$q minus.dyn$q $delta $xq $mode . > terms.out 2>&1; cat terms.out; }
    if [ $q = G ]; then
      "$python" "$oracle" gamma run.d3 > sym.out 2>&1 || fail "oracle gamma: $(tail -3 sym.out)"
      cat sym.out
      abs_below "permutations of the three indices" "$(value perm_err sym.out)" 1e-4
      abs_below "components outside xyz" "$(value zero_err sym.out)" 1e-6
      abs_below "imaginary parts" "$(value imag sym.out)" 1e-6
      abs_below "one-component form" "$(value one_err sym.out)" 0.02
      # Four processes in two pools (the ground state's wavefunctions are collected in its save).
      d3 pools G 4 "" "-nk 2" ||
        fail "cubrix on 4 processes ended with status $?: $(grep -A3 'Error in' pools.out | head -5)"
      "$python" "$oracle" same run.d3 pools.d3 > pools.cmp 2>&1 || fail "oracle same (pools): $(tail -3 pools.cmp)"
      echo "[$case_name] -n 4 -nk 2: $(tr '\n' ' ' < pools.cmp)"
      abs_below "4 processes, 2 pools against 1 process" "$(value same_rel pools.cmp)" 1e-8
      # Listing every mode takes the general path (d3dyn2 and d3dyn3 of the matrix elements, no
      # cyclic copies of one block): its tensor must have the permutation symmetry by itself.
      d3 listed G 1 "q0mode_todo = 1, 2, 3, 4, 5, 6" ||
        fail "cubrix with every mode listed ended with status $?: $(grep -A3 'Error in' listed.out | head -5)"
      "$python" "$oracle" gamma listed.d3 > listed.out.sym 2>&1 || fail "oracle gamma (listed): $(tail -3 listed.out.sym)"
      echo "[$case_name] every mode listed: $(tr '\n' ' ' < listed.out.sym)"
      abs_below "permutations, every mode listed" "$(value perm_err listed.out.sym)" 1e-4
      abs_below "one-component form, every mode listed" "$(value one_err listed.out.sym)" 0.02
      "$python" "$oracle" same run.d3 listed.d3 > listed.cmp 2>&1 || fail "oracle same (listed): $(tail -3 listed.cmp)"
      abs_below "every mode listed against all modes" "$(value same_rel listed.cmp)" 1e-4
      # For the report only: before the symmetrization the sums over the irreducible k points
      # need not have the crystal's symmetry.
      "$python" "$oracle" gamma d3mat.ns aux > ns.out 2>&1 &&
        echo "[$case_name] before the symmetrization: $(tr '\n' ' ' < ns.out)"
    fi
  fi
fi

if [ "$case_name" = layouts ]; then
  recv_file=out/_ph0/si.recv_d3
  d3 straight X 1 "wraux = .true." ||
    { fail "the straight run ended with status $?: $(grep -A3 'Error in' straight.out | head -5)"; finish; }
  mkdir -p straight_aux && mv d3mat.* straight_aux/ 2>/dev/null
  # Four processes in two pools. At X cubrix reads the wavefunctions of vibrax's own ground state
  # at k and k+q ("_ph0/"), which lives in files of vibrax's process layout: vibrax runs at X in
  # that layout on a copy of the ground state, and its response densities and patterns are then
  # replaced by those of the serial runs, so that both cubrix runs start from the same densities.
  mkdir -p out4 && cp -r out/si.save out4/
  ph out4 X 4 "-nk 2"
  cp out/_ph0/si.drho* out4/_ph0/
  d3_outdir=./out4 d3 pools X 4 "" "-nk 2" || fail "the run on 4 processes ended with status $?: $(grep -A3 'Error in' pools.out | head -5)"
  "$python" "$oracle" same straight.d3 pools.d3 > pools.cmp 2>&1 || fail "oracle same (pools): $(tail -3 pools.cmp)"
  echo "[$case_name] -n 4 -nk 2: $(tr '\n' ' ' < pools.cmp)"
  abs_below "4 processes, 2 pools against 1 process" "$(value same_rel pools.cmp)" 1e-8
  # resume NAME LABEL: a run with recv that must find LABEL and end with the straight tensor.
  resume() {
    d3 $1 X 1 "recv = .true." || fail "$1: the resumed run ended with status $?: $(grep -A3 'Error in' $1.out | head -5)"
    grep -qE "^ +Recover Run +index: +$2\$" $1.out || fail "$1: no recover line for label $2: $(grep 'Recover' $1.out)"
    "$python" "$oracle" same straight.d3 $1.d3 > $1.cmp 2>&1 || fail "oracle same ($1): $(tail -3 $1.cmp)"
    echo "[$case_name] resumed at label $2: $(tr '\n' ' ' < $1.cmp)"
    abs_below "resumed at label $2 against the straight run" "$(value same_rel $1.cmp)" 1e-10
  }
  for istop in 1 2 3 4 401 402 403 404 405 406 5 6 7 8 9 10; do
    label=$istop
    [ $istop -gt 400 ] && label=$((istop + 1))
    d3 stop$istop X 1 "istop = $istop"
    status=$?
    # istop ends the run with a plain stop: status 0, the restart file written.
    [ $status -eq 0 ] || fail "istop = $istop: status $status instead of 0: $(grep -A3 'Error in' stop$istop.out | head -5)"
    [ -f $recv_file ] || { fail "istop = $istop: no restart file"; continue; }
    cp $recv_file recv_$label
    resume resume$label $label
  done
  # Labels 11 to 13 cannot be asked for with istop: their files are made from that of label 10
  # (drho_cc adds nothing to the tensor) and the partial tensors of d3_exc ("d3mat.9") and of
  # d3dyn_cc ("d3mat.8") of the straight run.
  pats="out/_ph0/si.drhoX.pat out/_ph0/si.drhoG.pat"
  if [ -f recv_10 ]; then
    for label in 11 12 13; do
      aux=""
      [ $label -ge 12 ] && aux="straight_aux/d3mat.9"
      [ $label -ge 13 ] && aux="$aux straight_aux/d3mat.8"
      "$python" "$oracle" recv recv_10 $recv_file $label $pats $aux > recv$label.log 2>&1 ||
        fail "oracle recv ($label): $(tail -3 recv$label.log)"
      [ "$(value in_label recv$label.log)" = 10 ] || fail "the file of istop = 10 holds label $(value in_label recv$label.log)"
      # A run resumed after drho_cc reads the core-corrected densities the earlier runs left.
      resume resume$label $label
      grep -qF "calling drho_cc(+1)" resume$label.out && fail "resume$label: drho_cc ran again"
    done
  fi
fi

finish "all cubrix silicon checks passed ($case_name)"

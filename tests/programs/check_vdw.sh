#!/usr/bin/env bash
# Whole-program runs of tarvel with non-local functionals on silicon (GTH pseudopotential, atoms
# off their ideal sites), with the kernel tables generated in TABLE_DIR by the table fixture:
#   stress-vdw-df: the printed vdW-DF stress entry (2,1) and (1,1) against
#     -[E(+e) - E(-e)]/(2 e omega), e = 0.002, within 0.5 kbar; the summary names the table and
#     its MD5 digest as md5sum gives it.
#   rvv10: an rVV10 SCF from a table in the pseudopotential directory converges, with the table
#     and digest in the summary.
# Usage: check_vdw.sh CASE MPIEXEC TARVEL EXAMPLE_DIR TABLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 example=$4 tables=$5
check_label=$case_name
make_work tarvel_vdw
mkdir "$work/pp"
cp "$example"/Si.gth "$work"/pp/
cd "$work" || exit 1
ry_kbar=147105.05401859523

# input NAME DFT I J EPS: the strained cell a_v + eps e_i (a_v)_j.
input() {
  local name=$1 dft=$2 i=$3 j=$4 eps=$5
  {
    cat <<IN
&CONTROL
  calculation = 'scf'
  prefix = '$name'
  outdir = './out_$name'
  disk_io = 'none'
  pseudo_dir = './pp'
  tstress = .true.
/
&SYSTEM
  ibrav = 0
  celldm(1) = 10.20
  nat = 2
  ntyp = 1
  ecutwfc = 30
  input_dft = '$dft'
/
&ELECTRONS
  conv_thr = 1.0d-11
  mixing_beta = 0.7
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
CELL_PARAMETERS alat
IN
    awk -v i="$i" -v j="$j" -v e="$eps" 'BEGIN {
      split("-0.5 0 0.5 0 0.5 0.5 -0.5 0.5 0", a, " ");
      for (v = 0; v < 3; ++v) {
        for (c = 1; c <= 3; ++c) x[c] = a[3 * v + c];
        if (i > 0) x[i] += e * a[3 * v + j];
        printf "  %.12f %.12f %.12f\n", x[1], x[2], x[3];
      }
    }'
    cat <<IN
ATOMIC_POSITIONS crystal
  Si  0.00  0.00  0.00
  Si  0.27 0.24 0.25
K_POINTS automatic
  2 2 2 0 0 0
IN
  } > "$name.in"
}
run() { run_ok "$1" 2 "$tarvel"; }
volume() { grep 'unit-cell volume' "$1.out" | tail -n 1 | awk '{print $4}'; }
entry() { grep -A3 'total   stress' "$1.out" | tail -n 3 | awk -v r="$2" -v c="$3" 'NR == r {print $c}'; }
summary() {  # NAME TABLE: the table's name and digest in the summary
  grep -q "vdW kernel table read from file $2\$" "$1.out" || fail "$1: no table line for $2"
  local md5
  md5=$(md5sum "$3" | cut -c1-32)
  grep -q "MD5 check sum: $md5\$" "$1.out" || fail "$1: digest is not $md5"
}

case $case_name in
  stress-vdw-df)
    cp "$tables"/vdW_kernel_table .
    input c vdw-df 0 0 0
    run c
    summary c vdW_kernel_table vdW_kernel_table
    for ij in "2 1" "1 1"; do
      set -- $ij
      input "p$1$2" vdw-df "$1" "$2" 0.002
      input "m$1$2" vdw-df "$1" "$2" -0.002
      run "p$1$2"; run "m$1$2"
      an=$(awk -v s="$(entry c "$1" "$2")" -v k=$ry_kbar 'BEGIN {print s * k}')
      fd=$(awk -v p="$(energy "p$1$2")" -v m="$(energy "m$1$2")" -v o="$(volume c)" -v k=$ry_kbar \
        'BEGIN {print -(p - m) / (2 * 0.002 * o) * k}')
      echo "vdW-DF ($1,$2): stress $an kbar, energy difference $fd kbar"
      agree "vdW-DF ($1,$2) against the energy difference (kbar)" "$an" "$fd" 0.5
    done ;;
  rvv10)
    cp "$tables"/rVV10_kernel_table pp/
    input r rvv10 0 0 0
    run r
    summary r rVV10_kernel_table pp/rVV10_kernel_table
    grep -q '^!' r.out || fail "rVV10 run did not converge" ;;
  *) echo "unknown case $case_name"; exit 2 ;;
esac
finish "PASS [$case_name]"

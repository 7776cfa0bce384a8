#!/usr/bin/env bash
# vibrax with a non-local functional on a spin-polarized save of non-magnetic silicon (GTH, 10
# Ry, 2x2x2 grid, the kernel tables of TABLE_DIR): the non-local response is that of the charge,
# so the frequencies at X equal those of the unpolarized save to 1e-2 cm-1 (2e-3 found).
#   lsda: vdW-DF, nspin = 2 without starting magnetization (Gaussian smearing in both runs; the
#     spin-resolved functional of the ground state reduces to the unpolarized one).
# Usage: check_vibrax_nonlocal_spin.sh CASE MPIEXEC TARVEL VIBRAX EXAMPLE_DIR TABLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 vibrax=$4 example=$5 tables=$6
check_label=$case_name
make_work vibrax_nonlocal_spin
cp "$example"/Si.gth "$tables"/vdW_kernel_table "$work"/
cd "$work" || exit 1

# run PREFIX "system additions": the save and the phonons at X; the frequencies in PREFIX.freq.
run() {
  cat > "$1.scf.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './out', pseudo_dir = '.'
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, ecutwfc = 10.0, input_dft = '$dft'
  $2
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS automatic
  2 2 2 0 0 0
IN
  "$mpiexec" -n 2 "$tarvel" -i "$1.scf.in" < /dev/null > "$1.scf.out" 2>&1 ||
    fail "tarvel $1 ended with status $?: $(tail -3 "$1.scf.out")"
  printf 'phonons\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s, tr2_ph = 1.0d-16\n/\n1.0 0.0 0.0\n' \
    "'$1'" "'./out'" "'$1.dyn'" > "$1.ph.in"
  "$mpiexec" -n 2 "$vibrax" -i "$1.ph.in" < /dev/null > "$1.ph.out" 2>&1 ||
    fail "vibrax $1 ended with status $?: $(tail -3 "$1.ph.out")"
  grep "\[THz\]" "$1.ph.out" | sed 's/.*\[THz\] = *//; s/ *\[cm-1\].*//' > "$1.freq"
  [ "$(wc -l < "$1.freq")" -eq 6 ] || fail "$1: not six frequencies"
}

case $case_name in
  lsda)
    dft=VDW-DF smear="occupations = 'smearing', degauss = 0.02"
    run plain "$smear"
    run spin "$smear, nspin = 2, starting_magnetization(1) = 0.0"
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
paste plain.freq spin.freq | awk '{d = $1 - $2; if (d < 0) d = -d; if (d > m) m = d; if ($1 < 50) low = 1}
  END {printf "largest difference %.2e cm-1\n", m; exit !(NR == 6 && m <= 1e-2 && !low)}' ||
  fail "the frequencies differ: $(paste -d' ' plain.freq spin.freq | tr '\n' ';')"

finish "PASS [$case_name]"

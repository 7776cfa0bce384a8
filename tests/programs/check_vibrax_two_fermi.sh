#!/usr/bin/env bash
# vibrax on a save with fixed occupations and a fixed total magnetization (two Fermi energies):
# every k+q point of the response list has as many occupied bands of its spin as k. Silicon
# (GTH, PBE, 10 Ry, unshifted 2x2x2 grid, 4 bands) saved with nspin = 2 and tot_magnetization =
# 0 is the non-magnetic insulator in two equal spin channels, so its frequencies equal those of
# the unpolarized save to 1e-2 cm-1 (both responses converge to tr2_ph = 1e-16, the saves to
# conv_thr = 1e-12; 3e-3 found at X).
#   gamma:  q = 0, the three optical modes (the acoustic ones are zero up to the acoustic sum
#           rule, whose square root magnifies round-off).
#   xpoint: q = X = (1, 0, 0), all six modes (L and L + X are equivalent points).
# Usage: check_vibrax_two_fermi.sh CASE MPIEXEC TARVEL VIBRAX EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 vibrax=$4 example=$5
check_label=$case_name
make_work vibrax_two_fermi
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1

# run PREFIX "system" "species" "positions" "k grid" XQ NMODES: the save and the phonons at XQ;
# all frequencies in PREFIX.all (cm-1, ascending).
run() {
  cat > "$1.scf.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './out', pseudo_dir = '.'
/
&SYSTEM
  $2
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  $3
ATOMIC_POSITIONS bohr
$4
K_POINTS automatic
  $5
IN
  "$mpiexec" -n 2 "$tarvel" -i "$1.scf.in" < /dev/null > "$1.scf.out" 2>&1 ||
    fail "tarvel $1 ended with status $?: $(tail -3 "$1.scf.out")"
  printf 'phonons\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s, tr2_ph = 1.0d-16\n/\n%s\n' \
    "'$1'" "'./out'" "'$1.dyn'" "$6" > "$1.ph.in"
  "$mpiexec" -n 2 "$vibrax" -i "$1.ph.in" < /dev/null > "$1.ph.out" 2>&1 ||
    fail "vibrax $1 ended with status $?: $(tail -3 "$1.ph.out")"
  grep -q "root not converged" "$1.ph.out" && fail "$1: a Sternheimer solve did not converge"
  grep "\[THz\]" "$1.ph.out" | sed 's/.*\[THz\] = *//; s/ *\[cm-1\].*//' > "$1.all"
  [ "$(wc -l < "$1.all")" -eq "$7" ] || fail "$1: not $7 frequencies"
}
two_fermi() {
  grep -A1 "<TWO_FERMI_ENERGIES" "out/$1.save/data-file.xml" | grep -q "^ *T" ||
    fail "the save $1 does not have two Fermi energies"
}
# compare A B TOL: the frequencies of the files A and B line by line; the highest one must be an
# optical mode (above 200 cm-1), so that the comparison is not one of vanishing responses.
compare() {
  [ "$(wc -l < "$1")" -eq "$(wc -l < "$2")" ] || fail "$1 and $2: not as many frequencies"
  paste "$1" "$2" | awk -v tol="$3" '{d = $1 - $2; if (d < 0) d = -d; if (d > m) m = d
    if ($1 > top) top = $1}
    END {printf "largest difference %.2e cm-1\n", m; exit !(NR >= 3 && m <= tol && top > 200)}' ||
    fail "the frequencies differ: $(paste -d' ' "$1" "$2" | tr '\n' ';')"
}

si_system="ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, ecutwfc = 10.0, nbnd = 4,
  input_dft = 'PBE'"
si_positions="  Si  0.00  0.00  0.00
  Si  2.55  2.55  2.55"
case $case_name in
  gamma | xpoint)
    if [ "$case_name" = gamma ]; then xq="0.0 0.0 0.0" keep=3; else xq="1.0 0.0 0.0" keep=6; fi
    for s in plain spin; do
      extra=""
      [ $s = spin ] && extra=", nspin = 2, tot_magnetization = 0"
      run $s "$si_system$extra" "Si  28.0855  Si.gth" "$si_positions" "2 2 2 0 0 0" "$xq" 6
      tail -n "$keep" $s.all > $s.freq
    done
    two_fermi spin
    compare plain.freq spin.freq 1e-2
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac

finish "PASS [$case_name]"

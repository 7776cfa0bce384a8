#!/usr/bin/env bash
# tarvel given a crystal by its space group and inequivalent atoms (crystal_sg positions),
# against the same crystal given atom by atom.
# Usage: check_spacegroup.sh CASE MPIEXEC TARVEL EXAMPLE_DIR
set -uo pipefail
case_name=$1 mpiexec=$2 tarvel=$3 example=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvel_sg.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$example"/* "$work"/
cd "$work" || exit 1

failures=0
fail() { echo "FAIL [$case_name]: $*"; failures=$((failures + 1)); }
run() { "$mpiexec" -n 2 "$tarvel" -in "$1" > "$2" 2> /dev/null; status=$?; }
total() { grep -F '!    total energy' "$1" | tail -n 1 | sed 's/.*=//' | awk '{print $1}'; }
atoms() { grep -F 'number of atoms/cell' "$1" | head -n 1 | sed 's/.*=//' | awk '{print $1}'; }
# The shipped input with its system namelist and positions replaced.
input() {  # system-lines positions-card
  sed -e '/^&SYSTEM/,/^\//d' -e '/^ATOMIC_POSITIONS/,/^K_POINTS/{/^K_POINTS/!d}' \
    -e 's/1.0d-10/1.0d-11/' si.scf.in |
    awk -v sys="$1" -v pos="$2" '/^&ELECTRONS/ {print "&SYSTEM\n" sys "\n/"} /^K_POINTS/ {print pos} {print}'
}
common="  celldm(1) = 10.20
  ecutwfc = 16.0
  input_dft = 'PZ'"

case "$case_name" in
  diamond)
    input "  ibrav = 2
  nat = 2
  ntyp = 1
$common" "ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25" > explicit.in
    input "  space_group = 227
  nat = 1
  ntyp = 1
$common" "ATOMIC_POSITIONS crystal_sg
  Si  0.00  0.00  0.00" > group.in
    run explicit.in explicit.out
    [ "$status" -eq 0 ] || fail "explicit input: exit status $status"
    run group.in group.out
    [ "$status" -eq 0 ] || fail "space-group input: exit status $status"
    [ "$(atoms group.out)" = 2 ] || fail "space group 227 gives $(atoms group.out) atoms, not 2"
    grep -q 'bravais-lattice index     =            2' group.out || fail "ibrav is not 2"
    awk -v a="$(total explicit.out)" -v b="$(total group.out)" \
      'BEGIN {d = a - b; exit !(a != "" && b != "" && d <= 1e-8 && -d <= 1e-8)}' ||
      fail "energies $(total explicit.out) and $(total group.out) differ by more than 1e-8 Ry"
    ;;
  rocksalt)
    sed -i 's/^  Si  28.0855  Si.gth/  Si  28.0855  Si.gth\n  Sj  28.0855  Si.gth/' si.scf.in
    input "  space_group = 225
  nat = 2
  ntyp = 2
$common" "ATOMIC_POSITIONS crystal_sg
  Si  0.0  0.0  0.0
  Sj  0.5  0.5  0.5" > group.in
    run group.in group.out
    [ "$status" -eq 0 ] || fail "exit status $status"
    [ "$(atoms group.out)" = 2 ] || fail "space group 225 gives $(atoms group.out) atoms, not 2"
    ;;
  wrong-setting)
    input "  space_group = 225
  origin_choice = 2
  nat = 1
  ntyp = 1
$common" "ATOMIC_POSITIONS crystal_sg
  Si  0.0  0.0  0.0" > group.in
    run group.in group.out
    [ "$status" -eq 1 ] || fail "exit status $status, expected 1"
    grep -qF 'origin_choice=2 applies only to groups with two origin choices' group.out ||
      fail "no message about origin_choice"
    ;;
  *) fail "unknown case" ;;
esac
[ "$failures" -eq 0 ]

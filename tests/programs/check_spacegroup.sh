#!/usr/bin/env bash
# tarvel given a crystal by its space group and inequivalent atoms (crystal_sg positions),
# against the same crystal given atom by atom.
# Usage: check_spacegroup.sh CASE MPIEXEC TARVEL EXAMPLE_DIR [SPG_WYCKOFF]
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 example=$4 spg=${5:-}
check_label=$case_name
make_work tarvel_sg
cp "$example"/* "$work"/
cd "$work" || exit 1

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
      'BEGIN {d = a - b; exit !(a != "" && b != "" && d <= 1.1e-8 && -d <= 1.1e-8)}' ||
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
  other-settings)
    # uniqueb = .true. (as rhombohedral = .false.) asks for the second setting whatever the group,
    # even with an origin_choice other than 2: group 227 in origin choice 2, where (0,0,0) is the
    # 16-fold position 16c, 4 atoms in the primitive cell.
    input "  space_group = 227
  origin_choice = 3
  uniqueb = .true.
  rhombohedral = .false.
  nat = 1
  ntyp = 1
$common" "ATOMIC_POSITIONS crystal_sg
  Si  0.0  0.0  0.0" > group.in
    run group.in group.out
    [ "$status" -eq 0 ] || fail "exit status $status"
    [ "$(atoms group.out)" = 4 ] || fail "space group 227 gives $(atoms group.out) atoms, not 4"
    grep -q 'bravais-lattice index     =            2' group.out || fail "ibrav is not 2"
    ;;
  perovskite | rutile | wurtzite)
    # Three species with labels of their own, all with the shipped pseudopotential.
    sed -i 's/^  Si  28.0855  Si.gth/  Si  28.0855  Si.gth\n  Sj  28.0855  Si.gth\n  Sk  28.0855  Si.gth/' si.scf.in
    case "$case_name" in
      perovskite) sys="  space_group = 221
  nat = 3
  ntyp = 3" pos="  Si 1a
  Sj 1b
  Sk 3c" want="221 a b c c c" ;;
      rutile) sys="  space_group = 136
  celldm(3) = 0.64
  nat = 2
  ntyp = 2" pos="  Si 2a
  Sj 4f 0.305" want="136 a a f f f f" ;;
      wurtzite) sys="  space_group = 186
  celldm(3) = 1.63
  nat = 2
  ntyp = 2" pos="  Si 2b 0.0
  Sj 2b 0.38" want="186 b b b b" ;;
    esac
    input "$sys
  celldm(1) = 8.0
  ecutwfc = 8.0
  input_dft = 'PZ'" "ATOMIC_POSITIONS crystal_sg
$pos" | sed -e 's/conv_thr = .*/electron_maxstep = 1\n  scf_must_converge = .false./' > group.in
    run group.in group.out
    [ "$status" -eq 0 ] || fail "exit status $status"
    # The cell and the atoms as printed, for spglib (species Si, Sj, Sk as types 1, 2, 3).
    { grep -F -m1 -A3 'crystal axes:' group.out | grep -F 'a(' | sed 's/.*( *//; s/ *).*//'
      awk '/site n\.  *atom  *positions \(alat units\)/ {on = 1; next}
           on && NF == 0 {exit}
           on {t = ($2 == "Si") ? 1 : ($2 == "Sj") ? 2 : 3; sub(/.*= *\( */, ""); sub(/ *\).*/, ""); print t, $0}' group.out
    } > cell.txt
    got=$("$spg" < cell.txt)
    [ "$got" = "$want" ] || fail "spglib reads '$got', expected '$want'"
    ;;
  velocities)
    # Molecular dynamics from the card's velocities: a group that adds no atom (221 with its
    # sites 1a and 1b) runs as the same cell given atom by atom; 227, which doubles the atom,
    # has no velocity for the atom it adds.
    md() {  # input: the run made molecular dynamics from the card's velocities
      sed -e "s/calculation = 'scf'/calculation = 'md'\n  nstep = 2\n  dt = 20.0/" \
        -e "/^&ELECTRONS/,/^\//{/^\//s/\$/\n\&IONS\n  ion_velocities = 'from_input'\n\//}" "$1"
      shift
      printf 'ATOMIC_VELOCITIES\n'
      printf '  %s\n' "$@"
    }
    # The velocities break the symmetry of the cell.
    small="  celldm(1) = 6.0
  ecutwfc = 8.0
  input_dft = 'PZ'
  nosym = .true."
    input "  space_group = 227
  nat = 1
  ntyp = 1
$small" "ATOMIC_POSITIONS crystal_sg
  Si  0.0  0.0  0.0" > doubled.scf
    md doubled.scf "Si  0.0005  0.0002  0.0" > doubled.in
    run doubled.in doubled.out
    [ "$status" -ne 0 ] || fail "velocities for a group that adds atoms: exit status 0"
    grep -q "ATOMIC_VELOCITIES cannot be given with crystal_sg positions" doubled.out ||
      fail "no message for the velocities of a group that adds atoms"

    sed -i 's/^  Si  28.0855  Si.gth/  Si  28.0855  Si.gth\n  Sj  28.0855  Si.gth/' si.scf.in
    input "  ibrav = 1
  nat = 2
  ntyp = 2
$small" "ATOMIC_POSITIONS alat
  Si  0.0  0.0  0.0
  Sj  0.5  0.5  0.5" > explicit.scf
    input "  space_group = 221
  nat = 2
  ntyp = 2
$small" "ATOMIC_POSITIONS crystal_sg
  Si  0.0  0.0  0.0
  Sj  0.5  0.5  0.5" > group.scf
    vel=("Si  0.0005  0.0002  0.0" "Sj -0.0005 -0.0002  0.0")
    md explicit.scf "${vel[@]}" > explicit.in
    md group.scf "${vel[@]}" > group.in
    run explicit.in explicit.out
    [ "$status" -eq 0 ] || fail "explicit input: exit status $status"
    run group.in group.out
    [ "$status" -eq 0 ] || fail "space-group input with velocities: exit status $status"
    # The positions after the last step, as printed (crystal and alat units agree in this cube).
    last() { awk '/^ATOMIC_POSITIONS/ {n = 0; on = 1; next}
                  on && NF >= 4 {p[++n] = $2 " " $3 " " $4; next} {on = 0}
                  END {for (i = 1; i <= n; i++) print p[i]}' "$1"; }
    [ "$(last group.out | wc -l)" = 2 ] || fail "no final positions in the space-group run"
    paste -d ' ' <(last explicit.out) <(last group.out) |
      awk '{for (k = 1; k <= 3; k++) {d = $k - $(k + 3); if (d > 1e-6 || -d > 1e-6) bad = 1}}
           END {exit bad}' || fail "positions differ: $(paste <(last explicit.out) <(last group.out))"
    awk -v a="$(last group.out | head -n 1 | awk '{print $1}')" 'BEGIN {exit !(a > 1e-4)}' ||
      fail "the first atom did not move: $(last group.out | head -n 1)"
    ;;
  *) fail "unknown case" ;;
esac
finish

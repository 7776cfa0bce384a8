#!/usr/bin/env bash
# spanrel on small structures whose distances are known: diamond silicon (four neighbours at
# a sqrt(3)/4, tetrahedral angles), one atom in a cubic cell (only its own images), a pair at
# the cut-off and a pair seen through its raw difference, overlapping atoms (directly and through a
# lattice translation: reported, status 0), a list of more than 9999 distances (the scan stops
# there: an overlap after it is not found), cells too large for the report (written with
# asterisks), and more than one process (refused).
# Usage: check_spanrel.sh CASE MPIEXEC SPANREL
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case=$1 mpiexec=$2 spanrel=$3
check_label="spanrel $case"
make_work "spanrel_$case"
cd "$work" || exit 1
cp "$test_data/Si.gth" .

# cubic_input FILE A_ANGSTROM UNITS: a cubic cell of side A, the positions (UNITS) on stdin.
cubic_input() {
  local positions
  positions=$(cat)
  cat > "$1" <<IN
&CONTROL
  calculation = 'scf'
  prefix = 'sp'
  outdir = './out'
  pseudo_dir = '.'
/
&SYSTEM
  ibrav = 1
  A = $2
  nat = $(printf '%s\n' "$positions" | grep -c .)
  ntyp = 1
  ecutwfc = 12
/
&ELECTRONS
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS $3
$positions
K_POINTS gamma
IN
}

# run_spanrel NAME NP: spanrel -i NAME.in, report NAME.log; sets $status.
run_spanrel() {
  rm -f spanrel.out
  launch "$2" "$spanrel" -i "$1.in" > "$1.log" 2>&1
  status=$?
}

# The distances of the list, one per line.
listed() { awk '/^ *[0-9]+ +[0-9]+ .* A/ {for (k = 1; k <= NF; ++k) if ($k == "A") print $(k-1)}' spanrel.out; }

case $case in
diamond)
  a=5.431
  d=$(awk -v a=$a 'BEGIN {printf "%.10f", a * sqrt(3) / 4}')
  theta=$(awk 'BEGIN {printf "%.6f", atan2(sqrt(8), -1) * 45 / atan2(1, 1)}')
  for variant in cell; do
    shift1="0.25 0.25 0.25" shift2="0.50 0.50 0.00"
    cubic_input $variant.in $a crystal <<POS
  Si 0.00 0.00 0.00
  Si $shift2
  Si 0.50 0.00 0.50
  Si 0.00 0.50 0.50
  Si $shift1
  Si 0.75 0.75 0.25
  Si 0.75 0.25 0.75
  Si 0.25 0.75 0.75
POS
    run_spanrel $variant 1
    [ "$status" -eq 0 ] || fail "$variant: status $status"
    has $variant.log "Output written to file spanrel.out"
    n=$(listed | wc -l)
    [ "$n" -eq 16 ] || fail "$variant: $n distances below 3 A, expected the 16 bonds"
    for x in $(listed); do close "$x" "$d" 1e-5 "$variant: bond length"; done
    atoms=$(grep -c 'neighbors at' spanrel.out)
    [ "$atoms" -eq 8 ] || fail "$variant: $atoms atoms in the neighbour list"
    while read -r -a v; do
      for x in "${v[@]}"; do close "$x" "$d" 1e-3 "$variant: neighbour distance"; done
    done < <(sed -n 's/.*neighbors at \(.*\) A$/\1/p' spanrel.out)
    while read -r -a v; do
      [ "${#v[@]}" -eq 6 ] || fail "$variant: ${#v[@]} angles"
      for x in "${v[@]}"; do close "$x" "$theta" 0.1 "$variant: bond angle"; done
    done < <(sed -n 's/.*angles  :\(.*\)$/\1/p' spanrel.out)
  done
  ;;
cubic)
  cubic_input one.in 2.5 crystal <<POS
  Si 0.1 0.2 0.3
POS
  run_spanrel one 1
  [ "$status" -eq 0 ] || fail "status $status"
  has_line spanrel.out "  #1  #2   bond       d"
  [ "$(listed | wc -l)" -eq 0 ] || fail "distances listed for a single atom"
  read -r -a v < <(sed -n 's/.*neighbors at \(.*\) A$/\1/p' spanrel.out)
  [ "${#v[@]}" -eq 4 ] || fail "${#v[@]} neighbours"
  for x in "${v[@]}"; do close "$x" 2.5 1e-3 "image distance"; done
  read -r -a v < <(sed -n 's/.*angles  :\(.*\)$/\1/p' spanrel.out)
  right=0 straight=0
  for x in "${v[@]}"; do
    if near "$x" 90 0.05; then right=$((right + 1)); elif near "$x" 180 0.05; then straight=$((straight + 1)); else fail "angle $x"; fi
  done
  [ $right -eq 5 ] && [ $straight -eq 1 ] || fail "angles ${v[*]}: expected five of 90 and one of 180"
  # The distance of the atom from the origin, sqrt(0.14) of the cell side.
  close "$(sed -n 's/.*d(center): *\([0-9.]*\) A.*/\1/p' spanrel.out)" \
    "$(awk 'BEGIN {print 2.5 * sqrt(0.14)}')" 1e-3 "d(center)"
  ;;
cutoff)
  # In a cell of 16 A: 3.0000016 A is 0.1875001 of the side, 2.99999 A is 0.187499375.
  for x in 0.1875001 0.187499375; do
    cubic_input pair.in 16.0 crystal <<POS
  Si 0.0 0.0 0.0
  Si $x 0.0 0.0
POS
    run_spanrel pair 1
    [ "$status" -eq 0 ] || fail "$x: status $status"
    n=$(listed | wc -l)
    if [ $x = 0.1875001 ]; then
      [ "$n" -eq 0 ] || fail "a pair just above 3.0 A is listed"
    else
      [ "$n" -eq 1 ] || fail "a pair at 2.99999 A is listed $n times"
      close "$(listed)" 2.99999 1e-5 "the pair below the cut-off"
      has_line spanrel.out "   1   2 Si -Si    2.99999 A  "
    fi
  done
  # The raw difference, not its nearest image: atoms at x = 0 and 0.7 of a 2 A cube are -0.7
  # apart, whose images -1.7, -0.7, 0.3 along x give 3.4 (dropped), 1.4 and 0.6 A (translated).
  cubic_input raw.in 2.0 crystal <<POS
  Si 0.0 0.0 0.0
  Si 0.7 0.0 0.0
POS
  run_spanrel raw 1
  [ "$status" -eq 0 ] || fail "raw difference: status $status"
  has_line spanrel.out "   1   2 Si -Si    0.60000 A *"
  has_line spanrel.out "   1   2 Si -Si    1.40000 A  "
  lacks spanrel.out "2.60000"
  ;;
overlap)
  # 0.005 A apart in a 10 A cell: directly, and through a lattice translation (atoms inside the
  # cell, and an atom outside it).
  for variant in direct translated outside; do
    case $variant in
    direct) x=0.0005 ;; translated) x=0.9995 ;; outside) x=-1.0005 ;;
    esac
    cubic_input $variant.in 10.0 crystal <<POS
  Si 0.0 0.0 0.0
  Si $x 0.0 0.0
  Si 0.5 0.5 0.5
POS
    run_spanrel $variant 1
    [ "$status" -eq 0 ] || fail "$variant: overlapping atoms: status $status"
    has_line $variant.log " Fatal error:   1 overlapping atoms (see file spanrel.out)"
    has_line $variant.log "$(printf '%80s' '' | tr ' ' '*')"
    n=$(grep -c overlap spanrel.out)
    [ "$n" -eq 1 ] || fail "$variant: $n overlap lines"
    if [ $variant = direct ]; then
      has_line spanrel.out " Atom   1 and   2 overlap"
    else
      has_line spanrel.out " Atom   1 and   2 overlap (with lattice translation)"
    fi
    lacks spanrel.out "Distances between atoms"
    lacks spanrel.out "Nearest neighbors"
  done
  ;;
full-list)
  # 60 atoms in a cell of 2.6 A: more than 9999 distances below 3 A. The scan stops at the
  # 10000th: the list holds the first 9999, and the last two atoms 0.005 A apart, scanned after
  # it, are not found to overlap.
  awk 'BEGIN {srand(164); n = 0
    while (n < 59) { x = rand(); y = rand(); z = rand(); ok = 1
      for (k = 0; k < n; ++k) {
        dx = x - px[k]; dy = y - py[k]; dz = z - pz[k]
        dx -= int(dx + (dx < 0 ? -0.5 : 0.5)); dy -= int(dy + (dy < 0 ? -0.5 : 0.5)); dz -= int(dz + (dz < 0 ? -0.5 : 0.5))
        if (dx * dx + dy * dy + dz * dz < 0.01) ok = 0 }
      if (ok) { px[n] = x; py[n] = y; pz[n] = z; printf "  Si %.6f %.6f %.6f\n", x, y, z; ++n } } }' > positions
  last=$(tail -1 positions)
  for variant in plain overlapping; do
    {
      cat positions
      if [ $variant = plain ]; then echo "  Si 0.5 0.5 0.5"; else echo "$last" | awk '{printf "  Si %.6f %s %s\n", $2 + 0.005 / 2.6, $3, $4}'; fi
    } | cubic_input $variant.in 2.6 crystal
    run_spanrel $variant 1
    has $variant.log " Serious warning: more than 9999 distances smaller than  3.00 A found"
    if [ $variant = plain ]; then
      [ "$status" -eq 0 ] || fail "plain: status $status"
      n=$(listed | wc -l)
      [ "$n" -eq 9999 ] || fail "plain: $n distances listed, expected 9999"
      # Shortest first.
      listed | sort -c -g || fail "plain: the list is not in ascending order"
    else
      [ "$status" -eq 0 ] || fail "overlapping: status $status"
      lacks spanrel.out "overlap"
      lacks $variant.log "Fatal error"
      n=$(listed | wc -l)
      [ "$n" -eq 9999 ] || fail "overlapping: $n distances listed, expected 9999"
    fi
  done
  ;;
huge-cell)
  # One atom in a cube of 200000 A: its images lie beyond the initial neighbour distance, so the
  # four slots keep 100000 A (asterisks in f8.3) with zero vectors (angles of 90 degrees).
  cubic_input huge.in 200000.0 crystal <<POS
  Si 0.1 0.2 0.3
POS
  run_spanrel huge 1
  [ "$status" -eq 0 ] || fail "cell of 200000 A: status $status"
  has huge.log "Output written to file spanrel.out"
  has spanrel.out "neighbors at ******************************** A"
  has spanrel.out "angles  :    90.0    90.0    90.0    90.0    90.0    90.0"
  # A cube of 20000 A: the image distances do not fit f8.3 and are written as asterisks.
  cubic_input wide.in 20000.0 crystal <<POS
  Si 0.1 0.2 0.3
POS
  run_spanrel wide 1
  [ "$status" -eq 0 ] || fail "cell of 20000 A: status $status"
  has spanrel.out "neighbors at ******************************** A"
  # A cell of 200 A: the four images at 200 A are listed; the distance from the origin (224 A)
  # does not fit its six columns.
  cubic_input far.in 200.0 crystal <<POS
  Si 0.9 0.6 0.3
POS
  run_spanrel far 1
  [ "$status" -eq 0 ] || fail "cell of 200 A: status $status"
  lacks far.log "Warning"
  read -r -a v < <(sed -n 's/.*neighbors at \(.*\) A$/\1/p' spanrel.out)
  [ "${#v[@]}" -eq 4 ] || fail "${#v[@]} neighbours"
  for x in "${v[@]}"; do close "$x" 200.0 1e-3 "image distance"; done
  has spanrel.out "d(center):****** A"
  ;;
processes)
  cubic_input one.in 2.5 crystal <<POS
  Si 0.1 0.2 0.3
POS
  run_spanrel one 2
  [ "$status" -ne 0 ] || fail "two processes: status 0"
  has one.log "run on a single process!"
  absent spanrel.out
  ;;
*) die "unknown case $case" ;;
esac
finish "PASS [spanrel $case]"

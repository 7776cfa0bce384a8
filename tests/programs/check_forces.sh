#!/usr/bin/env bash
# Forces of whole tarvel runs on diamond silicon and an Si2 molecule, each in a fresh
# directory: zero forces at the ideal positions; with one atom displaced, every printed
# component against -[E(x+d) - E(x-d)]/2d of two SCF runs (d = 0.01 bohr, conv_thr 1e-12);
# the forces summing to zero; a fixed atom; the term blocks at high verbosity; pools.
# Usage: check_forces.sh CASE MPIEXEC TARVEL EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 example=$4
check_label=$case_name
make_work tarvel_forces
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1


# The input of one run: $1 name, $2 $3 $4 position of atom 1 (bohr); the environment gives
# SYSTEM (more &SYSTEM lines), CELL ("diamond" or "box"), VERBOSITY, FIX2 (move flags of atom 2).
make_input() {
  local cell=${CELL:-diamond}
  {
    echo "&CONTROL"
    echo "  calculation = 'scf', prefix = '$1', outdir = './out_$1', disk_io = 'none'"
    echo "  pseudo_dir = '.', tprnfor = .true., verbosity = '${VERBOSITY:-low}'"
    echo "/"
    echo "&SYSTEM"
    if [ "$cell" = diamond ]; then
      echo "  ibrav = 2, celldm(1) = 10.20, ecutwfc = 20.0"
    else
      echo "  ibrav = 1, celldm(1) = 9.0, ecutwfc = 15.0, nbnd = 8"
      echo "  occupations = 'smearing', smearing = 'gaussian', degauss = 0.05"
    fi
    echo "  nat = 2, ntyp = 1, input_dft = '${DFT:-PZ}'"
    echo "  ${SYSTEM:-}"
    echo "/"
    echo "&ELECTRONS"
    echo "  conv_thr = ${CONV:-1.0d-12}, mixing_beta = 0.4"
    echo "/"
    echo "ATOMIC_SPECIES"
    echo "  Si  28.0855  Si.gth"
    echo "ATOMIC_POSITIONS bohr"
    echo "  Si  $2 $3 $4"
    if [ "$cell" = diamond ]; then
      echo "  Si  2.55 2.55 2.55 ${FIX2:-}"
      echo "K_POINTS automatic"
      echo "  2 2 2 1 1 1"
    else
      echo "  Si  0.0 0.0 0.0 ${FIX2:-}"
      echo "K_POINTS gamma"
    fi
  } > "$1.in"
}
run() { run_ok "$1" "${NP:-1}" "$tarvel" "${@:2}"; } # name [layout options...]
# Component i (1..3) of the printed force on atom a.
force_of() { awk -v a="$2" -v i="$3" '/Forces acting on atoms/ {on = 1; next}
  on && $1 == "atom" && $2 == a {print $(6 + i); exit}' "$1.out"; }

# The forces of atom 1 displaced to (x0, y0, z0) against differences of the energy along each
# axis; the two forces are opposite (the net force is removed).
finite_differences() {
  local x0=$1 y0=$2 z0=$3 d=0.01
  make_input c "$x0" "$y0" "$z0"
  run c
  local p=("$x0" "$y0" "$z0")
  for i in 1 2 3; do
    local plus=("${p[@]}") minus=("${p[@]}")
    plus[i - 1]=$(awk -v v="${p[i - 1]}" -v d=$d 'BEGIN {printf "%.6f", v + d}')
    minus[i - 1]=$(awk -v v="${p[i - 1]}" -v d=$d 'BEGIN {printf "%.6f", v - d}')
    make_input p$i "${plus[@]}"
    make_input m$i "${minus[@]}"
    run p$i
    run m$i
    local fd f1 f2
    fd=$(awk -v a="$(energy p$i)" -v b="$(energy m$i)" -v d=$d 'BEGIN {printf "%.8f", -(a - b) / (2 * d)}')
    f1=$(force_of c 1 $i)
    f2=$(force_of c 2 $i)
    near "$f1" "$fd" 1e-4 || fail "component $i: force $f1, difference of energies $fd"
    near "$(awk -v x="$f1" -v y="$f2" 'BEGIN {printf "%.10f", x + y}')" 0 1e-10 ||
      fail "component $i: $f1 and $f2 do not sum to zero"
  done
  grep -qF "     Total force = " c.out || fail "no Total force line"
  grep -qF "     Total SCF correction = " c.out || fail "no Total SCF correction"
}

case $case_name in
  ideal)
    make_input c 0.0 0.0 0.0
    run c
    for a in 1 2; do
      for i in 1 2 3; do
        f=$(force_of c $a $i)
        near "$f" 0 1e-6 || fail "atom $a component $i: $f"
      done
    done
    grep -qE "^     Total force =     0\.000000     Total SCF correction = " c.out ||
      fail "$(grep 'Total force' c.out)"
    ;;
  displaced) finite_differences 0.02 0.01 0.0 ;;
  gga) DFT=PBE finite_differences 0.02 0.01 0.0 ;;
  spin-smearing)
    SYSTEM="nspin = 2, starting_magnetization(1) = 0.3, occupations = 'smearing', smearing = 'gaussian', degauss = 0.1" \
      finite_differences 0.02 0.01 0.0
    ;;
  molecule-gamma) CELL=box finite_differences 4.3 0.3 0.1 ;;
  fixed-atom)
    # Atom 2 held: printed with its force, left out of the total.
    FIX2="0 0 0" make_input c 0.02 0.01 0.0
    run c
    f2=$(force_of c 2 1)
    near "$f2" 0 1e-6 && fail "atom 2 is printed without its force"
    total=$(awk '/Total force =/ {print $4}' c.out)
    norm1=$(awk -v x="$(force_of c 1 1)" -v y="$(force_of c 1 2)" -v z="$(force_of c 1 3)" \
      'BEGIN {printf "%.6f", sqrt(x * x + y * y + z * z)}')
    near "$total" "$norm1" 2e-6 || fail "total force $total, norm of atom 1 $norm1"
    ;;
  verbose)
    VERBOSITY=high make_input c 0.02 0.01 0.0
    run c
    for h in "The non-local contrib.  to forces" "The ionic contribution  to forces" \
      "The local contribution  to forces" "The core correction contribution to forces" \
      "The Hubbard contrib.    to forces" "The SCF correction term to forces"; do
      grep -qF "     $h" c.out || fail "no block: $h"
    done
    ;;
  pools)
    # Four processes in two pools print the forces of one process, the SCF converged far
    # enough for the last printed digit.
    CONV=1.0d-15 make_input c 0.02 0.01 0.0
    run c
    cp c.out one.out
    NP=4 run c -nk 2
    for a in 1 2; do
      for i in 1 2 3; do
        near "$(force_of one $a $i)" "$(force_of c $a $i)" 1.1e-8 ||
          fail "atom $a component $i: $(force_of one $a $i) and $(force_of c $a $i)"
      done
    done
    ;;
  *)
    fail "unknown case"
    ;;
esac
finish "PASS [$case_name]"

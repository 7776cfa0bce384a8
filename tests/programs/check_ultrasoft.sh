#!/usr/bin/env bash
# Whole tarvel runs with an ultrasoft silicon species (analytic projectors, Gaussian
# augmentation functions), each in a fresh directory:
#   forces-k: diamond at 2x2x2 unshifted k points, one atom displaced: every printed force component
#     against -[E(x+d) - E(x-d)]/2d (d = 0.01 bohr) within 2e-4 Ry/bohr;
#   forces-gamma-spin: an Si2 molecule at Gamma, nspin = 2 with smearing, the same check;
#   stress: one atom displaced, the xx and xy entries against -[E(+e) - E(-e)]/(2 e omega), e = 0.002, in 0.5 kbar;
#   pools: 4 processes in 2 pools print the energy and forces of 1 process (1e-8).
# Usage: check_ultrasoft.sh CASE MPIEXEC TARVEL WRITE_TEST_SPECIES
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 writer=$4
check_label=$case_name
make_work tarvel_us
cd "$work" || exit 1
"$writer" Si_us.upf ultrasoft || die "no species file"
ry_kbar=147105.05401859523

# make_input NAME X Y Z [I J EPS]: atom 1 at (X, Y, Z) bohr; the environment gives CELL
# ("diamond" or "box"), SYSTEM (more &SYSTEM lines), ECUT and ECUTRHO. With I J EPS the cell
# vectors are strained, a_v + eps e_I (a_v)_J (diamond only), the atoms moving with the cell.
make_input() {
  local cell=${CELL:-diamond} i=${5:-0} j=${6:-0} e=${7:-0}
  {
    echo "&CONTROL"
    echo "  calculation = 'scf', prefix = '$1', outdir = './out_$1', disk_io = 'none'"
    echo "  pseudo_dir = '.', tprnfor = .true., tstress = .true."
    echo "/"
    echo "&SYSTEM"
    if [ "$cell" = diamond ]; then
      echo "  ibrav = 0, celldm(1) = 10.20"
    else
      echo "  ibrav = 1, celldm(1) = 9.0, nbnd = 8"
      echo "  occupations = 'smearing', smearing = 'gaussian', degauss = 0.05"
    fi
    echo "  ecutwfc = ${ECUT:-20.0}, ecutrho = ${ECUTRHO:-80.0}, nat = 2, ntyp = 1"
    echo "  ${SYSTEM:-}"
    echo "/"
    echo "&ELECTRONS"
    echo "  conv_thr = ${CONV:-1.0d-12}, mixing_beta = 0.4"
    echo "/"
    echo "ATOMIC_SPECIES"
    echo "  Si  28.0855  Si_us.upf"
    if [ "$cell" = diamond ]; then
      echo "CELL_PARAMETERS alat"
      awk -v i="$i" -v j="$j" -v e="$e" 'BEGIN {
        split("-0.5 0 0.5 0 0.5 0.5 -0.5 0.5 0", a, " ");
        for (v = 0; v < 3; ++v) {
          for (c = 1; c <= 3; ++c) x[c] = a[3 * v + c];
          if (i > 0) x[i] += e * a[3 * v + j];
          printf "  %.12f %.12f %.12f\n", x[1], x[2], x[3];
        }
      }'
      echo "ATOMIC_POSITIONS crystal"
      # Crystal coordinates of the bohr position in the unstrained cell.
      awk -v x="$2" -v y="$3" -v z="$4" 'BEGIN {
        a = 10.20; x /= a; y /= a; z /= a;
        printf "  Si  %.12f %.12f %.12f\n", -x - y + z, x + y + z, -x + y - z;
      }'
      echo "  Si  0.25 0.25 0.25"
      echo "K_POINTS automatic"
      echo "  2 2 2 0 0 0"
    else
      echo "ATOMIC_POSITIONS bohr"
      echo "  Si  $2 $3 $4"
      echo "  Si  0.0 0.0 0.0"
      echo "K_POINTS gamma"
    fi
  } > "$1.in"
}
run() { # name [layout options...]
  local name=$1
  shift
  "$mpiexec" -n "${NP:-1}" "$tarvel" -i "$name.in" "$@" > "$name.out" 2> "$name.err"
  local status=$?
  [ $status -eq 0 ] || fail "$name: exit status $status: $(grep -m1 -A1 'Error in routine' "$name.out")"
  grep -q "WRONG CHARGE" "$name.out" && fail "$name: $(grep -m1 'WRONG CHARGE' "$name.out")"
}
volume() { grep 'unit-cell volume' "$1.out" | tail -n 1 | awk '{print $4}'; }
force_of() { awk -v a="$2" -v i="$3" '/Forces acting on atoms/ {on = 1; next}
  on && $1 == "atom" && $2 == a {print $(6 + i); exit}' "$1.out"; }
entry() { grep -A3 'total   stress' "$1.out" | tail -n 3 | awk -v r="$2" -v c="$3" 'NR == r {print $c}'; }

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
    local fd f1
    fd=$(awk -v a="$(energy p$i)" -v b="$(energy m$i)" -v d=$d 'BEGIN {printf "%.8f", -(a - b) / (2 * d)}')
    f1=$(force_of c 1 $i)
    echo "component $i: force $f1, difference of energies $fd"
    near "$f1" "$fd" 2e-4 || fail "component $i: force $f1, difference of energies $fd"
  done
  near "$(force_of c 1 1)" 0 1e-3 && fail "the displaced atom has no force to check"
}

strain() { # I J
  local i=$1 j=$2 e=0.002
  make_input c 0.05 0.02 -0.03
  make_input p 0.05 0.02 -0.03 "$i" "$j" $e
  make_input m 0.05 0.02 -0.03 "$i" "$j" -$e
  run c; run p; run m
  local an fd
  an=$(awk -v s="$(entry c "$i" "$j")" -v k=$ry_kbar 'BEGIN {print s * k}')
  fd=$(awk -v p="$(energy p)" -v m="$(energy m)" -v o="$(volume c)" -v e=$e -v k=$ry_kbar \
    'BEGIN {print -(p - m) / (2 * e * o) * k}')
  echo "($i,$j): stress $an kbar, energy difference $fd kbar"
  near "$an" "$fd" 0.5 || fail "($i,$j): stress $an kbar, energy difference $fd kbar"
}

case $case_name in
  forces-k) finite_differences 0.05 0.02 -0.03 ;;
  forces-gamma-spin)
    CELL=box SYSTEM="nspin = 2, starting_magnetization(1) = 0.4" finite_differences 4.3 0.3 0.1 ;;
  stress)
    export ECUT=30.0 ECUTRHO=120.0
    strain 1 1
    strain 2 1
    ;;
  pools)
    # Converged far enough for the last printed digit of the forces.
    CONV=1.0d-15 make_input c 0.05 0.02 -0.03
    run c
    cp c.out one.out
    NP=4 run c -nk 2
    near "$(energy one)" "$(energy c)" 1.1e-8 || fail "energy $(energy one) and $(energy c)"
    for a in 1 2; do
      for i in 1 2 3; do
        near "$(force_of one $a $i)" "$(force_of c $a $i)" 1.1e-8 ||
          fail "atom $a component $i: $(force_of one $a $i) and $(force_of c $a $i)"
      done
    done
    ;;
  *) fail "unknown case" ;;
esac
finish "PASS [$case_name]"

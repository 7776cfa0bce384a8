#!/usr/bin/env bash
# Whole-program variable-cell runs of silicon in its 8-atom simple-cubic cell (GTH
# pseudopotential, LDA, 16 Ry, 2x2x2 shifted k points), each in a fresh directory:
#   damp: damped cell dynamics with cell_dynamics 'damp-w' and 'damp-pr' from a lattice constant
#     3% too large converge ("convergence achieved, Efinal=", the final lattice vectors) to a
#     lattice constant within 0.3% of the BFGS vc-relax of the same start.
#   vc-md: 12 Parrinello-Rahman steps at 300 K: the conserved Ekin + Etot (kinetic energy of ions
#     and cell, energy, P V) spreads by less than 1e-4 Ry while the kinetic energy exceeds 5e-3
#     Ry; six diagnostic files without prefix in the working directory, one line per step
#     ending with the step - 1. Beeman dynamics in a fixed cell (cell_dynamics 'none') writes
#     five of them, no "avec".
#   continue: a Beeman run continued from its history by a restart goes on counting its steps.
# Usage: check_vcmd.sh CASE MPIEXEC TARVEL EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 example=$4
check_label=$case_name
make_work tarvel_vcmd
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1

# input NAME CALCULATION CELL_DYNAMICS CELLDM NSTEP DT EXTRA_SYSTEM EXTRA_IONS EXTRA_CELL
input() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = '$2'
  prefix = '$1'
  outdir = './out_$1'
  disk_io = 'none'
  pseudo_dir = '.'
  nstep = $5
  dt = $6
  etot_conv_thr = 1.0d-5
  forc_conv_thr = 1.0d-3
/
&SYSTEM
  ibrav = 1
  celldm(1) = $4
  nat = 8
  ntyp = 1
  ecutwfc = 16.0
  input_dft = 'PZ'
  $7
/
&ELECTRONS
  conv_thr = 1.0d-10
  mixing_beta = 0.7
/
&IONS
  pot_extrapolation = 'none'
  $8
/
&CELL
  cell_dynamics = '$3'
  press = 0.0
  press_conv_thr = 0.5
  $9
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS crystal
  Si  0.00  0.00  0.00
  Si  0.00  0.50  0.50
  Si  0.50  0.00  0.50
  Si  0.50  0.50  0.00
  Si  0.25  0.25  0.25
  Si  0.25  0.75  0.75
  Si  0.75  0.25  0.75
  Si  0.75  0.75  0.25
K_POINTS automatic
  2 2 2 1 1 1
IN
}
run() { run_ok "$1" 2 "$tarvel"; }
# Lattice constant (bohr) of the cubic cell from the last "CELL_PARAMETERS (alat=...)" block.
last_a() {
  awk '/^CELL_PARAMETERS \(alat=/ {sub(/.*alat= */, ""); sub(/\).*/, ""); alat = $1; n = 3; next}
       n > 0 {v[4 - n] = $(4 - n); --n; if (n == 0) a = alat * (v[1] * v[2] * v[3]) ^ (1 / 3)}
       END {printf "%.6f\n", a}' "$1.out"
}

case $case_name in
  damp)
    input bfgs vc-relax bfgs 10.506 60 50 "" "" ""
    input dw vc-relax damp-w 10.506 60 50 "" "" "wmass = 0.003"
    input dpr vc-relax damp-pr 10.506 60 50 "" "" ""
    for n in bfgs dw dpr; do run $n; done
    has_match bfgs.out "bfgs converged in"
    a_bfgs=$(last_a bfgs)
    for n in dw dpr; do
      has_match $n.out "convergence achieved, Efinal="
      has_match $n.out "Final estimate of lattice vectors (input alat units)"
      has_match $n.out "Begin final coordinates"
      a=$(last_a $n)
      echo "$n: a0 = $a bohr after $(grep -c 'Entering Dynamics' $n.out) steps; BFGS a0 = $a_bfgs bohr"
      agree "$n lattice constant against BFGS (bohr)" "$a" "$a_bfgs" "$(awk -v a="$a_bfgs" 'BEGIN {print 0.003 * a}')"
    done ;;
  vc-md)
    input cd vc-md pr 10.30 12 20 "nosym = .true." "ion_dynamics = 'beeman'
  tempw = 300" ""
    run cd
    n=$(grep -c "Entering Dynamics" cd.out)
    [ "$n" -eq 12 ] || fail "\"Entering Dynamics\" printed $n times, not 12"
    read -r spread ekin_max < <(awk '/Ekin = .* Etot = / {e = $NF; k = $3; if (c == 0) {lo = e; hi = e}
        if (e < lo) lo = e; if (e > hi) hi = e; if (k > km) km = k; ++c}
      END {printf "%.8f %.8f\n", hi - lo, km}' cd.out)
    echo "vc-md: spread of Ekin + Etot $spread Ry, largest Ekin $ekin_max Ry"
    awk -v s="$spread" 'BEGIN {exit !(s < 1e-4)}' || fail "Ekin + Etot varies by $spread Ry"
    awk -v k="$ekin_max" 'BEGIN {exit !(k > 5e-3)}' || fail "the kinetic energy $ekin_max Ry is too small to judge"
    for f in e eal ave p avec tv; do
      file=$f
      [ -f "$file" ] || { fail "no diagnostic file $file"; continue; }
      lines=$(wc -l < "$file")
      [ "$lines" -eq 12 ] || fail "$file holds $lines lines, not 12"
      read -r first last < <(awk '{x = $NF; if (NR == 1) f = x} END {print f, x}' "$file")
      [ "$first" = 0 ] && [ "$last" = 11 ] || fail "$file: steps $first .. $last, not 0 .. 11"
    done
    [ ! -e out_cd/cd.e ] || fail "diagnostic files written into the output directory"
    # Fixed cell, in a directory of its own: five files.
    mkdir fixed && cp Si.gth fixed/ && cd fixed || exit 1
    input bm vc-md none 10.30 3 20 "nosym = .true." "ion_dynamics = 'beeman'
  tempw = 300" ""
    run bm
    for f in e eal ave p tv; do [ -f $f ] || fail "no diagnostic file $f of the fixed-cell run"; done
    [ ! -e avec ] || fail "a fixed-cell run wrote avec"
    cd .. ;;
  continue)
    # A fixed-cell Beeman run of 2 steps continued from its history by a restart: the step count
    # goes on (3, 4, ...) and the history grows.
    input bc vc-md none 10.30 2 20 "nosym = .true." "ion_dynamics = 'beeman'
  tempw = 300" ""
    sed -i "s/disk_io = 'none'/disk_io = 'low'/" bc.in
    run bc
    sed "s/nstep = 2/nstep = 2, restart_mode = 'restart'/" bc.in > bc2.in
    run bc2
    grep -q "Entering Dynamics;  it =     3" bc2.out || fail "the continued run does not start at step 3"
    grep -q "Entering Dynamics;  it =     1" bc2.out && fail "the continued run starts again at step 1"
    [ "$(wc -l < e)" -ge 4 ] || fail "e holds $(wc -l < e) lines after 4 steps" ;;
  *) fail "unknown case" ;;
esac
finish "PASS [$case_name]"

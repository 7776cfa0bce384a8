#!/usr/bin/env bash
# Whole-program ionic dynamics of diamond silicon (GTH pseudopotential, LDA, small cut-off,
# 2x2x2 shifted k points), each in a fresh directory:
#   verlet: 20 Verlet steps from a displaced atom at rest; every step prints its iteration, the
#     temperature and the conserved energy Ekin + Etot, whose spread over the run stays below
#     1 mRy while the kinetic energy itself grows well beyond that; the run ends with the end
#     line of molecular dynamics and writes the ".msd.dat" (20 lines) and ".rdf.dat" files.
#   damp: damped dynamics from a displaced atom converges and ends within 1e-3 alat of the
#     BFGS relaxation of the same start.
# Usage: check_md.sh CASE MPIEXEC TARVEL EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 example=$4
check_label=$case_name
make_work tarvel_md
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1

# input NAME CALCULATION ION_DYNAMICS NSTEP X2
input() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = '$2'
  prefix = '$1'
  outdir = './out_$1'
  disk_io = 'none'
  pseudo_dir = '.'
  nstep = $4
  dt = 20
  etot_conv_thr = 1.0d-6
  forc_conv_thr = 1.0d-4
/
&SYSTEM
  ibrav = 2
  celldm(1) = 10.20
  nat = 2
  ntyp = 1
  ecutwfc = 12.0
  input_dft = 'PZ'
/
&ELECTRONS
  conv_thr = 1.0d-11
  mixing_beta = 0.7
/
&IONS
  ion_dynamics = '$3'
  pot_extrapolation = 'none'
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  $5  0.25  0.25
K_POINTS automatic
  2 2 2 1 1 1
IN
}
run() { run_ok "$1" 2 "$tarvel"; }
count() { grep -c -- "$2" "$1.out"; }
final_block() { sed -n '/^Begin final coordinates/,/^End final coordinates/p' "$1.out"; }

case $case_name in
  verlet)
    input md md verlet 20 0.27
    run md
    for line in "Entering Dynamics:" "temperature           =" "Ekin + Etot (const)"; do
      n=$(count md "$line")
      [ "$n" -eq 20 ] || fail "\"$line\" printed $n times, not 20"
    done
    grep -q "End of molecular dynamics calculation" md.out || fail "no end line"
    read -r spread ekin_max < <(awk '/Ekin \+ Etot/ {e = $6; if (n == 0 || e < lo) lo = e; if (n == 0 || e > hi) hi = e; ++n}
      /kinetic energy \(Ekin\)/ {if ($5 > k) k = $5}
      END {printf "%.10f %.10f\n", hi - lo, k}' md.out)
    echo "verlet: spread of Ekin + Etot $spread Ry, largest Ekin $ekin_max Ry"
    awk -v s="$spread" 'BEGIN {exit !(s < 1e-3)}' || fail "Ekin + Etot varies by $spread Ry"
    awk -v s="$spread" -v k="$ekin_max" 'BEGIN {exit !(k > 10 * s)}' ||
      fail "the atoms hardly moved (largest Ekin $ekin_max Ry)"
    [ "$(wc -l < out_md/md.msd.dat)" -eq 20 ] || fail "md.msd.dat has not 20 lines"
    [ -s out_md/md.rdf.dat ] || fail "no md.rdf.dat" ;;
  damp)
    input damp relax damp 80 0.27
    run damp
    input bfgs relax bfgs 40 0.27
    run bfgs
    grep -q "Damped Dynamics: convergence achieved in" damp.out || fail "damped dynamics did not converge"
    read -r d1 d2 d3 < <(paste <(final_block damp | awk '/^Si/ {print $2, $3, $4}') \
        <(final_block bfgs | awk '/^Si/ {print $2, $3, $4}') |
      awk '{for (j = 1; j <= 3; ++j) {x[NR, j] = $j - $(j + 3)}}
        END {for (j = 1; j <= 3; ++j) printf "%.6f ", (x[2, j] - x[1, j]); print ""}')
    echo "damp: (tau2 - tau1) of damped minus BFGS = ($d1, $d2, $d3) alat"
    for d in "$d1" "$d2" "$d3"; do
      awk -v d="$d" 'BEGIN {exit !(d != "" && d <= 1e-3 && -d <= 1e-3)}' || fail "damped and BFGS differ by $d alat"
    done ;;
  *) fail "unknown case" ;;
esac
finish "PASS [$case_name]"

#!/usr/bin/env bash
# Extrapolation of the density and the wavefunctions between the steps of a Verlet run of a
# displaced 8-atom silicon cell (GTH pseudopotential, LDA, 2 k points, 8 steps), on two
# processes:
#   atomic: the default (atomic density differences, no wavefunction extrapolation), the truth;
#   first, second: first- and second-order extrapolation of both; second also on two pools, so
#     that each process keeps the wavefunction history of its own k point;
#   density1, density2: the density extrapolated alone.
# Each extrapolated run prints its extrapolation lines, follows the trajectory of the atomic run
# to what the SCF threshold carries (positions to 1e-6 alat), keeps its conserved energy as well,
# and needs fewer SCF iterations from the fourth step on; second order fewer than first. The
# extrapolated wavefunctions save band-solver iterations (first order) and SCF iterations
# (second order) against the density extrapolated alone.
# Usage: check_md_extrapolation.sh MPIEXEC TARVEL EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 example=$3
make_work tarvel_md_extr
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1

# input NAME POT_EXTRAPOLATION WFC_EXTRAPOLATION
input() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'md'
  prefix = '$1'
  outdir = './out'
  pseudo_dir = '.'
  nstep = 8
  dt = 20
/
&SYSTEM
  ibrav = 1
  celldm(1) = 10.20
  nat = 8
  ntyp = 1
  ecutwfc = 10.0
  input_dft = 'PZ'
/
&ELECTRONS
  conv_thr = 1.0d-10
  mixing_beta = 0.7
/
&IONS
  pot_extrapolation = '$2'
  wfc_extrapolation = '$3'
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si 0.00 0.00 0.00
  Si 0.53 0.50 0.00
  Si 0.50 0.00 0.50
  Si 0.00 0.50 0.50
  Si 0.25 0.25 0.25
  Si 0.75 0.75 0.25
  Si 0.75 0.25 0.75
  Si 0.25 0.75 0.75
K_POINTS automatic
  1 1 2 0 0 0
IN
}
run() {  # NAME [tarvel options]
  local name=$1
  shift
  "$mpiexec" -n 2 "$tarvel" "$@" -i "$name.in" > "$name.out" 2> "$name.err"
  local status=$?
  [ $status -eq 0 ] || fail "$name ended with status $status: $(grep -m1 -A1 'Error in routine' "$name.out")"
}
# SCF iterations of the steps from the fourth on.
band_iterations() { awk '/avg # of iterations/ {s += $NF} END {print s + 0}' "$1.out"; }
late_iterations() { awk '/convergence has been achieved in/ {if (++n >= 4) s += $6} END {print s + 0}' "$1.out"; }
energy_spread() { awk '/Ekin \+ Etot/ {e = $6; if (n == 0 || e < lo) lo = e; if (n == 0 || e > hi) hi = e; ++n} END {printf "%.10f\n", hi - lo}' "$1.out"; }
# Largest difference of the last printed positions from those of the atomic run.
position_gap() {
  paste <(awk '/^ATOMIC_POSITIONS/ {n = 0; next} /^Si / && ++n <= 8 {p[n] = $2 " " $3 " " $4} END {for (i = 1; i <= 8; ++i) print p[i]}' atomic.out) \
        <(awk '/^ATOMIC_POSITIONS/ {n = 0; next} /^Si / && ++n <= 8 {p[n] = $2 " " $3 " " $4} END {for (i = 1; i <= 8; ++i) print p[i]}' "$1.out") |
    awk '{for (j = 1; j <= 3; ++j) {d = $j - $(j + 3); if (d < 0) d = -d; if (d > m) m = d}} END {printf "%.3e\n", m}'
}

input atomic atomic none
run atomic
input first first_order first_order
run first
input second second_order second_order
run second
input pools second_order second_order
run pools -nk 2
input density1 first_order none
run density1
input density2 second_order none
run density2

for name in atomic first second pools density1 density2; do
  n=$(grep -c "convergence has been achieved" "$name.out")
  [ "$n" -eq 8 ] || fail "$name: $n converged steps, not 8"
done
grep -q "charge density extrapolation\|wave-functions extrapolation" atomic.out &&
  fail "the atomic run extrapolates"
[ "$(grep -c 'first order wave-functions extrapolation' first.out)" -eq 6 ] ||
  fail "first: not 6 first-order wavefunction extrapolations"
[ "$(grep -c 'first order charge density extrapolation' first.out)" -eq 6 ] ||
  fail "first: not 6 first-order density extrapolations"
for name in second pools; do
  [ "$(grep -c 'second order wave-functions extrapolation' $name.out)" -eq 5 ] ||
    fail "$name: not 5 second-order wavefunction extrapolations"
  [ "$(grep -c 'second order charge density extrapolation' $name.out)" -eq 5 ] ||
    fail "$name: not 5 second-order density extrapolations"
done
grep -q "Message from extrapolate_wfcs" first.out second.out pools.out &&
  fail "small singular values of the overlap of consecutive steps"

atomic_iter=$(late_iterations atomic)
atomic_spread=$(energy_spread atomic)
echo "atomic: $atomic_iter SCF iterations in steps 4-8, Ekin + Etot spread $atomic_spread Ry"
for name in first second pools; do
  iter=$(late_iterations $name)
  spread=$(energy_spread $name)
  gap=$(position_gap $name)
  echo "$name: $iter SCF iterations in steps 4-8, Ekin + Etot spread $spread Ry, positions within $gap alat"
  awk -v g="$gap" 'BEGIN {exit !(g != "" && g < 1e-6)}' || fail "$name: positions differ by $gap alat"
  awk -v a="$atomic_spread" -v s="$spread" 'BEGIN {exit !(s <= 1.2 * a + 1e-7)}' ||
    fail "$name: Ekin + Etot spread $spread Ry against $atomic_spread Ry"
  [ "$iter" -lt "$atomic_iter" ] || fail "$name: $iter SCF iterations, not fewer than $atomic_iter"
done
[ "$(late_iterations second)" -lt "$(late_iterations first)" ] ||
  fail "second order needs no fewer iterations than first order"
echo "band-solver iterations: first $(band_iterations first), density1 $(band_iterations density1);" \
  "SCF iterations in steps 4-8: second $(late_iterations second), density2 $(late_iterations density2)"
awk -v a="$(band_iterations first)" -v b="$(band_iterations density1)" 'BEGIN {exit !(a < b)}' ||
  fail "first-order wavefunctions save no band-solver iterations"
[ "$(late_iterations second)" -lt "$(late_iterations density2)" ] ||
  fail "second-order wavefunctions save no SCF iterations"
finish PASS

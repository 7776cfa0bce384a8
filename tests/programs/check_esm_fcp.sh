#!/usr/bin/env bash
# The fictitious charge particle in whole tarvel runs on an Si2 molecule under the screening
# medium (bc3), each case in a fresh directory: the input refusals; a relaxation at a fixed
# electrode potential ends with the Fermi energy within fcp_relax_crit of the target, and a
# restart from its data directory resumes with its charge; charge dynamics run three steps,
# and a restart that reads "fcp_md" continues them as one run of six steps does.
# Usage: check_esm_fcp.sh MPIEXEC TARVEL EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 example=$3
make_work tarvel_esm_fcp
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1


# $1 name, $2 calculation, $3 control line, $4 system line, $5 outdir
make_input() {
  cat > "$1.in" <<EOI
&CONTROL
  calculation = '$2', prefix = 'slab', outdir = './$5', pseudo_dir = '.'
  forc_conv_thr = 1.0d-3, $3
/
&SYSTEM
  ibrav = 0, celldm(1) = 8.0, ecutwfc = 12.0, nat = 2, ntyp = 1, input_dft = 'PZ', nbnd = 10
  occupations = 'smearing', smearing = 'gaussian', degauss = 0.05
  $4
/
&ELECTRONS
  conv_thr = 1.0d-10, mixing_beta = 0.4
/
&IONS
/
CELL_PARAMETERS alat
 1.0 0.0 0.0
 0.0 1.0 0.0
 0.0 0.0 3.0
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS bohr
  Si  0.1 0.0 2.3
  Si  0.0 0.0 -2.3
K_POINTS gamma
EOI
}
run() { run_ok "$1" 2 "$tarvel"; }
refused() {
  "$mpiexec" -n 1 "$tarvel" -i "$1.in" > "$1.out" 2> "$1.err" && fail "$1: accepted"
  grep -qF "$2" "$1.out" || fail "$1: no message '$2'"
}
charges() { awk '/FCP : tot_charge/ {print $5}' "$1.out"; }

medium="assume_isolated = 'esm', esm_bc = 'bc3'"
# Refusals of the input transfer.
make_input noesm relax "lfcpopt = .true." "fcp_mu = -0.35" o1
refused noesm "FCP optimise/dynamics currently not available without ESM"
make_input scf scf "lfcpopt = .true." "$medium, fcp_mu = -0.35" o2
refused scf "FCP optimise/dynamics only available with calculation = 'relax' and 'md'"

# A relaxation at mu = -0.35 Ry (the neutral slab's Fermi energy is near -0.366 Ry).
make_input relax relax "nstep = 30, lfcpopt = .true." "$medium, fcp_mu = -0.35" orelax
run relax
grep -q "End of BFGS Geometry Optimization" relax.out || fail "relax: not converged"
grep -q "FCP Optimisation : converged" relax.out || fail "relax: the charge did not converge"
grep -q -- "-->FCP optimiser activated<--" relax.out || fail "relax: no FCP summary"
ef=$(awk '/the Fermi energy is/ {e = $5} END {print e / 13.605691930242388}' relax.out)
near "$ef" -0.35 0.001 || fail "relax: final Fermi energy $ef Ry, target -0.35"
final=$(awk '/FCP Optimisation : tot_charge/ {print $6}' relax.out)
awk -v q="$final" 'BEGIN {exit !(q < -0.005)}' || fail "relax: tot_charge $final (electrons added)"
# The restart resumes with the saved charge.
make_input again relax "nstep = 30, lfcpopt = .true., restart_mode = 'restart'" \
  "$medium, fcp_mu = -0.35" orelax
run again
start=$(awk '/Initial tot_charge/ {print $4; exit}' again.out)
near "$start" "$final" 1e-6 || fail "restart: initial tot_charge $start, saved $final"

# Dynamics: three steps, then three more from "fcp_md", against six steps in one run.
dyn="$medium, fcp_mu = -0.35, fcp_mass = 500.0"
make_input md3 md "nstep = 3, dt = 20.0, lfcpdyn = .true." "$dyn" omd
run md3
[ "$(charges md3 | wc -l)" -eq 3 ] || fail "md3: $(charges md3 | wc -l) FCP steps"
[ -s omd/slab.fcp_md ] || fail "md3: no fcp_md"
make_input md3b md "nstep = 3, dt = 20.0, lfcpdyn = .true., restart_mode = 'restart'" "$dyn" omd
run md3b
grep -q "iteration =     4" md3b.out || fail "md3b: the dynamics did not continue"
make_input md6 md "nstep = 6, dt = 20.0, lfcpdyn = .true." "$dyn" omd6
run md6
paste <(charges md3; charges md3b) <(charges md6) > compare.txt
[ "$(wc -l < compare.txt)" -eq 6 ] || fail "md: $(wc -l < compare.txt) steps to compare"
while read -r a b; do
  near "$a" "$b" 1e-5 || fail "md: restarted tot_charge $a, continuous $b"
done < compare.txt
# The first step from rest: half the acceleration (mu - e_F) / mass / alat times dt^2.
ef1=$(awk '/FCP : Fermi Energy/ {print $6 / 13.605691930242388; exit}' md6.out)
expect=$(awk -v e="$ef1" 'BEGIN {printf "%.8f", -0.5 * (-0.35 - e) / 500.0 / 8.0 * 400.0}')
near "$(charges md6 | head -1)" "$expect" 2e-6 || fail "md: first step $(charges md6 | head -1), expected $expect"

finish "all FCP checks passed"

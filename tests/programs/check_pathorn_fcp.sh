#!/usr/bin/env bash
# A path at a fixed electrode potential (lfcpopt) restarted from its saved images: an Si2 slab
# under the screening medium (bc3), three images, two path steps; the electron count of the
# middle image moves from the neutral slab's toward the target Fermi energy. A restart reads
# every image's saved count and Fermi energy and computes the middle image with the count of
# its last saved run, not from scratch; a restart that misses the saved run of an image stops.
# Usage: check_pathorn_fcp.sh MPIEXEC PATHORN EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 pathorn=$2 example=$3
make_work pathorn_fcp
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1
unset SORVANE_TMPDIR

cat > p.in <<'IN'
BEGIN
BEGIN_PATH_INPUT
&PATH
  string_method = 'neb', nstep_path = 2, num_of_images = 3, opt_scheme = 'broyden'
  lfcpopt = .true., fcp_mu = -0.35
/
END_PATH_INPUT
BEGIN_ENGINE_INPUT
&CONTROL
  calculation = 'scf', prefix = 'slab', outdir = './out/', pseudo_dir = '.'
  disk_io = 'low'
/
&SYSTEM
  ibrav = 0, celldm(1) = 8.0, ecutwfc = 12.0, nat = 2, ntyp = 1, input_dft = 'PZ', nbnd = 10
  occupations = 'smearing', smearing = 'gaussian', degauss = 0.05
  assume_isolated = 'esm', esm_bc = 'bc3'
/
&ELECTRONS
  conv_thr = 1.0d-10, mixing_beta = 0.4
/
CELL_PARAMETERS alat
 1.0 0.0 0.0
 0.0 1.0 0.0
 0.0 0.0 3.0
ATOMIC_SPECIES
  Si  28.0855  Si.gth
BEGIN_POSITIONS
FIRST_IMAGE
ATOMIC_POSITIONS bohr
  Si  0.1 0.0 2.3
  Si  0.0 0.0 -2.3 0 0 0
LAST_IMAGE
ATOMIC_POSITIONS bohr
  Si  0.6 0.0 2.3
  Si  0.0 0.0 -2.3 0 0 0
END_POSITIONS
K_POINTS gamma
END_ENGINE_INPUT
END
IN
charges() { awk '/Initial tot_charge/ {print $4}' out/slab_2/PW.out; }

"$mpiexec" -n 2 "$pathorn" -i p.in > p.out 2> p.err
status=$?
# Both runs end at their step limit, with status 1.
[ $status -eq 1 ] || fail "first run: exit status $status: $(grep -m1 -A1 'Error' p.out)"
grep -q "Error" p.out && fail "first run: $(grep -m1 -A2 'Error' p.out)"
mapfile -t first < <(charges)
[ "${#first[@]}" -eq 2 ] || fail "first run: ${#first[@]} SCF runs of image 2, not 2"
[ "${first[0]:-}" = "0.000000" ] || fail "first run: image 2 starts with tot_charge ${first[0]:-none}"
awk -v q="${first[1]:-0}" 'BEGIN {exit !(q < -1e-4)}' ||
  fail "first run: the count of image 2 did not move toward the target (tot_charge ${first[1]:-none})"

sed "s/nstep_path = 2,/nstep_path = 3, restart_mode = 'restart',/" p.in > r.in
"$mpiexec" -n 2 "$pathorn" -i r.in > r.out 2> r.err
status=$?
[ $status -eq 1 ] || fail "restart: exit status $status: $(grep -m1 -A1 'Error' r.out)"
grep -q "Error" r.out && fail "restart: $(grep -m1 -A2 'Error' r.out)"
mapfile -t all < <(charges)
echo "tot_charge of image 2: first run ${first[*]}, restart ${all[*]:2}"
[ "${#all[@]}" -eq 3 ] || fail "restart: ${#all[@]} SCF runs of image 2 in all, not 3"
[ "${all[2]:-}" = "${first[1]:-x}" ] ||
  fail "restart: image 2 starts with tot_charge ${all[2]:-none}, its saved run had ${first[1]:-none}"
rm -rf out/slab_3/slab.save
"$mpiexec" -n 2 "$pathorn" -i r.in > lost.out 2> lost.err && fail "a restart without the saved image 3 ran"
grep -q "error opening xml data file" lost.out || fail "a restart without the saved image 3: no message"
finish PASS

#!/usr/bin/env bash
# swirl started from the data directory of a ground state: tarvel writes H2 in a cube of 8 bohr
# (prefix h2_50, so that swirl's prefix h2 and slot 50 name it). The directory has no TIMESTEPS:
# the reader test of md_mpi_test_md_restart_roundtrip (RESTART_TARVEL_DIR set) checks on one and
# three processes that the dynamics starts from its positions (angstrom in bohr) and cell with
# zero velocities. swirl itself reads it, naming the directory, and makes its 10 steps from the
# saved states (status 0); with another atom count it stops saying so, with status 1.
# Usage: check_swirl_restart.sh MPIEXEC TARVEL SWIRL READER_TEST
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
mpiexec=$1 tarvel=$2 swirl=$3 reader=$4
check_label="swirl restart"
make_work swirl_restart
cd "$work" || exit 1
cp "$test_data/pseudo/H_nc_pz.UPF" .

cat > scf.in <<'IN'
&CONTROL
  calculation = 'scf'
  prefix = 'h2_50'
  outdir = './out'
  pseudo_dir = '.'
  wf_collect = .true.
/
&SYSTEM
  ibrav = 1, celldm(1) = 8.0, nat = 2, ntyp = 1, ecutwfc = 16.0
/
&ELECTRONS
  conv_thr = 1.0d-8
/
ATOMIC_SPECIES
  H  1.00794  H_nc_pz.UPF
ATOMIC_POSITIONS angstrom
  H  1.00  1.10  1.20
  H  1.70  1.15  1.25
K_POINTS gamma
IN
launch 1 "$tarvel" -i scf.in < /dev/null > scf.out 2> scf.err || die "tarvel ended with status $?"
[ -f out/h2_50.save/data-file.xml ] || die "no data directory out/h2_50.save"

for np in 1 3; do
  RESTART_TARVEL_DIR="$work/out" launch "$np" "$reader" \
    --gtest_filter=MdRestart.GroundStateDirectoryStartsTheDynamics > reader$np.out 2>&1 ||
    fail "reader test on $np processes: $(grep -m3 -A4 Failure reader$np.out)"
  grep -q "\[       OK \] MdRestart.GroundStateDirectoryStartsTheDynamics" reader$np.out ||
    fail "reader test on $np processes did not pass"
done

# swirl input: NAT atoms of H.
swirl_input() {
  cat <<IN
&control
  title = 'H2 from a ground state'
  calculation = 'cp'
  restart_mode = 'restart'
  prefix = 'h2'
  outdir = './out'
  pseudo_dir = '.'
  nstep = 10, iprint = 10, isave = 10
  dt = 5.0
  ndr = 50, ndw = 51
/
&system
  ibrav = 1, celldm(1) = 8.0, nat = $1, ntyp = 1, ecutwfc = 16.0
/
&electrons
  emass = 400.0, emass_cutoff = 2.5
  electron_dynamics = 'damp', electron_damping = 0.2
/
&ions
  ion_dynamics = 'none'
/
ATOMIC_SPECIES
 H 1.00794 H_nc_pz.UPF
ATOMIC_POSITIONS bohr
 H 0.5 0.5 0.5
 H 2.0 0.5 0.5
IN
  [ "$1" -eq 3 ] && echo " H 3.5 0.5 0.5"
  [ "$1" -eq 4 ] && printf ' H 3.5 0.5 0.5\n H 3.5 3.5 0.5\n'
  return 0
}

swirl_input 2 > md.in
launch 2 "$swirl" -i md.in > md.out 2> md.err
status=$?
[ "$status" -eq 0 ] || fail "swirl: exit status $status, expected 0"
has_line md.out "   reading restart file: ./out/h2_50.save"
has md.out "restart file read in"
has md.out "Called by MAIN_LOOP:"
absent CRASH
lacks md.out "readfile_x: not yet available"
lacks md.out "cp_read_cell: not yet available"

rm -f CRASH
swirl_input 4 > md4.in
launch 2 "$swirl" -i md4.in > md4.out 2> md4.err
status=$?
[ "$status" -eq 1 ] || fail "swirl with 4 atoms: exit status $status, expected 1"
has_line md4.out "     Error in routine cp_readfile (2):"
has md4.out "cannot read positions from restart file"
finish "swirl restart from a ground state: all checks passed"

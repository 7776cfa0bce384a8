#!/usr/bin/env bash
# The mesh count of the older norm-conserving layout against the size of the file: the silicon
# fixture with its mesh replaced, read by potconve and by tarvel, stops with status 1 and the
# message of a file that ends inside an item, before its arrays are allocated, and writes
# nothing.
# Usage: check_ncpp_mesh.sh MPIEXEC POTCONVE TARVEL DATA_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 potconve=$2 tarvel=$3 data=$4
make_work ncpp_mesh
cd "$work" || exit 1
# Line 3: zmesh xmin dx mesh nwfc. 2147483647 points, and a mesh whose four tables (two
# potentials, two wavefunctions) need more than the file holds.
for mesh in 2147483647 44000; do
  sed "3s/ 1141 / $mesh /" "$data/Si.ncpp" > Si.ncpp
  grep -q " $mesh " Si.ncpp || die "fixture not changed"
  message="pseudo file is empty or wrong"
  check_label="potconve $mesh"
  "$potconve" Si.ncpp < /dev/null > pc.out 2>&1
  [ $? -eq 1 ] || fail "status, expected 1"
  grep -qF "$message" pc.out || fail "no message"
  [ -e Si.ncpp.UPF ] && fail "an output for a bad file"
  check_label="tarvel $mesh"
  cat > si.in <<'IN'
&CONTROL
  calculation = 'scf', prefix = 'si', outdir = './out', pseudo_dir = './'
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, ecutwfc = 8.0
/
&ELECTRONS
/
ATOMIC_SPECIES
  Si  28.0855  Si.ncpp
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS gamma
IN
  "$mpiexec" -n 1 "$tarvel" -i si.in < /dev/null > tv.out 2>&1
  [ $? -ne 0 ] || fail "status 0"
  grep -qF "$message" tv.out || fail "no message"
  [ -e out/si.save ] && fail "a saved run for a bad species"
  rm -rf out Si.ncpp.UPF
done
finish

#!/usr/bin/env bash
# Saves the CH4 ground state of the GW tests: tarvel on ch4.scf.in (CH4 in a 10-bohr cube, LDA,
# atomforge's norm-conserving C and H of tests/data/pseudo, Gamma only, 15 Ry, 8 bands, the
# wavefunctions collected so that any process count can load them) in DEST, which then holds
# ch4.save/, ch4.scf.in and the report ch4.scf.out.
# Usage: make_save.sh MPIEXEC TARVEL DEST [NP]
set -euo pipefail
mpiexec=$1 tarvel=$2 dest=$3 np=${4:-1}
here=$(cd "$(dirname "$0")" && pwd)
pseudo=$(cd "$here/../../pseudo" && pwd)
rm -rf "$dest"
mkdir -p "$dest"
cp "$here/ch4.scf.in" "$pseudo/C_nc_pz.UPF" "$pseudo/H_nc_pz.UPF" "$dest/"
cd "$dest"
if ! "$mpiexec" -n "$np" "$tarvel" -i ch4.scf.in > ch4.scf.out 2> ch4.scf.err; then
  echo "tarvel failed on the CH4 fixture:"
  grep -m1 -A1 'Error in routine' ch4.scf.out || tail -5 ch4.scf.err
  exit 1
fi
grep -q '^!' ch4.scf.out || { echo "no converged total energy in ch4.scf.out"; exit 1; }
rm -f ch4.wfc*

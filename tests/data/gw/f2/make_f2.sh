#!/usr/bin/env bash
# Makes the complete-manifold CH4 data set of the GW tests in DEST: the CH4 molecule of ../ch4 at
# 4 Ry with as many bands as the real dimension of its plane-wave space (147, so that every
# conduction state is in the save), the quasiprep run of prep.in (truncated interaction,
# n_pola_lanczos = numw_prod = 40, s_pola_lanczos 1e-12, chains of 143 steps: the conduction
# count, products on the custom grid of ratio 4 so that they are exact), and the quasiel run of
# quasiel.in stopped after stage 4, on one process; the save's states, vectors and eigenvalues
# converted to text by strata for the sums over states of the checks.
# Usage: make_f2.sh MPIEXEC TARVEL QUASIPREP QUASIEL STRATA DEST
set -euo pipefail
mpiexec=$1 tarvel=$2 quasiprep=$3 quasiel=$4 strata=$5 dest=$6
here=$(cd "$(dirname "$0")" && pwd)
pseudo=$(cd "$here/../../pseudo" && pwd)
rm -rf "$dest"
mkdir -p "$dest/txt"
cp "$here/ch4.scf.in" "$here/prep.in" "$here/quasiel.in" "$pseudo/C_nc_pz.UPF" \
  "$pseudo/H_nc_pz.UPF" "$dest/"
cd "$dest"
step() {  # step NAME COMMAND...: runs it, its report NAME.out, or stops naming the first error
  local name=$1
  shift
  if ! "$@" > "$name.out" 2> "$name.err"; then
    echo "$name failed:"
    grep -m1 -A1 'Error in routine' "$name.out" || tail -5 "$name.err"
    exit 1
  fi
}
step scf "$mpiexec" -n 1 "$tarvel" -i ch4.scf.in
grep -q '^!' scf.out || { echo "no converged total energy in scf.out"; exit 1; }
step prep "$mpiexec" -n 1 "$quasiprep" -i prep.in
grep -q "QUASIPREP COMPLETED" prep.out || { echo "quasiprep did not complete"; exit 1; }
step quasiel sh -c "\"$mpiexec\" -n 1 \"$quasiel\" < quasiel.in"
for f in K00001/evc.dat:evc.xml K00001/gkvectors.dat:gk.xml gvectors.dat:gv.xml; do
  printf '%s\n' convert "ch4.save/${f%%:*}" "txt/${f##*:}" | "$strata" > /dev/null ||
    { echo "strata convert of ${f%%:*} failed"; exit 1; }
done
cp ch4.save/K00001/eigenval.xml txt/

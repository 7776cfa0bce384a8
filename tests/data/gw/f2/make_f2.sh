#!/usr/bin/env bash
# Makes the complete-manifold CH4 data set of the GW tests in DEST: the CH4 molecule of ../ch4 at
# 4 Ry, its SCF ground state with the four occupied bands (tarvel, started from the atomic
# wavefunctions alone so that bands and density keep the symmetry of the molecule: a Gamma-point
# density is not symmetrized; the threefold highest level must stay so within 1e-10 Ry),
# completed by complete_bands to as many bands as the real dimension of its plane-wave space
# (147: the eigenpairs of the Hamiltonian at the saved density, residuals below 1e-10 Ry, so that
# every conduction state is in the save; the SCF's own bands, found at the input density of its
# last step, must agree with them within 1e-4 Ry, 2.5e-6 measured), the quasiprep run of prep.in
# (truncated interaction, n_pola_lanczos = numw_prod = 40, s_pola_lanczos 1e-12, chains of 143
# steps: the conduction count, products on the custom grid of ratio 4 so that they are exact),
# and the quasiel run of quasiel.in stopped after stage 4, on one process; the save's states,
# vectors and eigenvalues converted to text by strata for the sums over states of the checks.
# Usage: make_f2.sh MPIEXEC TARVEL COMPLETE_BANDS QUASIPREP QUASIEL STRATA DEST
set -euo pipefail
mpiexec=$1 tarvel=$2 complete=$3 quasiprep=$4 quasiel=$5 strata=$6 dest=$7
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
step complete env FULL_OUTDIR=./ FULL_PREFIX=ch4 "$mpiexec" -n 1 "$complete"
grep -q '^bands 4 147$' complete.out || { echo "complete_bands did not make 147 bands"; exit 1; }
awk '$1 == "residual" { ok = $2 + 0 <= 1e-10 } END { exit !ok }' complete.out ||
  { echo "the completed bands are not eigenvectors: $(grep '^residual' complete.out)"; exit 1; }
awk '$1 == "saved" { ok = $2 + 0 <= 1e-4 } END { exit !ok }' complete.out ||
  { echo "the SCF bands differ from the exact ones: $(grep '^saved' complete.out)"; exit 1; }
# The threefold highest occupied level of the tetrahedral molecule (bands 2 to 4, Hartree).
awk '/<EIGENVALUES/ { n = 1; next } n && n <= 4 { e[n++] = $1 + 0 }
  END { d = e[4] - e[2]; if (d < 0) d = -d; exit !(n > 4 && d <= 5e-11) }' \
  ch4.save/K00001/eigenval.xml ||
  { echo "the highest occupied level of the save is not threefold"; exit 1; }
step prep "$mpiexec" -n 1 "$quasiprep" -i prep.in
grep -q "QUASIPREP COMPLETED" prep.out || { echo "quasiprep did not complete"; exit 1; }
step quasiel sh -c "\"$mpiexec\" -n 1 \"$quasiel\" < quasiel.in"
for f in K00001/evc.dat:evc.xml K00001/gkvectors.dat:gk.xml gvectors.dat:gv.xml; do
  printf '%s\n' convert "ch4.save/${f%%:*}" "txt/${f##*:}" | "$strata" > /dev/null ||
    { echo "strata convert of ${f%%:*} failed"; exit 1; }
done
cp ch4.save/K00001/eigenval.xml txt/

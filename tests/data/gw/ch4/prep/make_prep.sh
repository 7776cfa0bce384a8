#!/usr/bin/env bash
# Regenerates the prepared CH4 files of the GW tests: the CH4 ground state saved by
# ../make_save.sh, then the whole default quasiprep run of prep.in on one process, and the files
# the GW program and the Bethe-Salpeter program read copied into DEST (default: this folder).
# Usage: make_prep.sh MPIEXEC TARVEL QUASIPREP [DEST]
set -euo pipefail
mpiexec=$1 tarvel=$2 quasiprep=$3
here=$(cd "$(dirname "$0")" && pwd)
dest=${4:-$here}
work=$(mktemp -d "${TMPDIR:-/tmp}/ch4_prep.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$here/../make_save.sh" "$mpiexec" "$tarvel" "$work/save" > /dev/null
mkdir -p "$work/run"
cp -r "$work/save/ch4.save" "$here/prep.in" "$work/run/"
cd "$work/run"
if ! "$mpiexec" -n 1 "$quasiprep" -i prep.in > prep.out 2> prep.err ||
  ! grep -q "QUASIPREP COMPLETED" prep.out; then
  echo "quasiprep failed on prep.in:"
  grep -m1 -A1 'Error in routine' prep.out || tail -5 prep.err
  exit 1
fi
mkdir -p "$dest"
# The prepared files: not the work and restart files of the run, nor the per-state vectors.
for f in ch4.wannier ch4.exchange ch4.dft_xc ch4.uterms ch4.vpot_no ch4.wiwjwfc_red1 \
  ch4.p_mat_lanczos* ch4.pt_mat_lanczos* ch4.p_iter_lanczos \
  ch4.s_mat_lanczos* ch4.st_mat_lanczos* ch4.s_iter_lanczos_* ch4.s_contour* \
  ch4.wbse1 ch4.iwwbse1 ch4.zbse1 ch4.vww_bse1.1 vww_quasiprep.dat; do
  [ -e "$f" ] || { echo "quasiprep wrote no $f"; exit 1; }
  cp "$f" "$dest/"
done

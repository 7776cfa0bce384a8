#!/usr/bin/env bash
# Regenerates the screened interaction of the fixture F3: quasiel on the prepared CH4 files of
# ../prep (one process), stopped after stage 4, and the files of its label 0 (W on imaginary
# frequency 0 in the polarizability basis of the preparation) copied into DEST (default: this
# folder).
# Usage: make_f3.sh MPIEXEC QUASIEL [DEST]
set -euo pipefail
mpiexec=$1 quasiel=$2
here=$(cd "$(dirname "$0")" && pwd)
dest=${3:-$here}
work=$(mktemp -d "${TMPDIR:-/tmp}/ch4_f3.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$here"/../prep/ch4.* "$here/quasiel.in" "$work/"
cd "$work"
if ! "$mpiexec" -n 1 "$quasiel" < quasiel.in > quasiel.out 2> quasiel.err; then
  echo "quasiel failed on quasiel.in:"
  grep -m1 -A1 'Error in routine' quasiel.out || tail -5 quasiel.err
  exit 1
fi
mkdir -p "$dest"
for f in ch4-polaw.00000 ch4-polawd.00000; do
  [ -e "$f" ] || { echo "quasiel wrote no $f"; exit 1; }
  cp "$f" "$dest/"
done

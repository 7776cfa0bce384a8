#!/usr/bin/env bash
# The methane chain of the shipped example ch4-excitor (its inputs as they stand) with the ground
# state saved on 1 and on 3 processes, which leave the threefold HOMO in two orientations;
# quasiprep and excitor on 2 processes. The kernel D + 2X - V acts on the valence states through
# the localized orbitals of quasiprep: the lowest exciton level (t2 -> a1) must come out threefold
# (1e-5 Ry) and the same on both saves (1e-5 Ry), as must the fourth exciton. Without the direct
# term (l_lf) the same holds, which tells a fault of the direct term from one of the rest.
# Usage: check_bse_ch4_procs.sh MPIEXEC TARVEL QUASIPREP EXCITOR EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
mpiexec=$1 tarvel=$2 quasiprep=$3 excitor=$4 example=$5
check_label="ch4-excitor on 1 and 3 processes"
make_work bse_ch4_procs

# chain NP: the example's chain in $work/npNP with tarvel on NP processes, then excitor with the
# example's input (ch4.excitor) and with l_lf in place of l_tdhf (ch4.lf).
chain() {
  local dir=$work/np$1
  mkdir -p "$dir"
  cp "$example"/*.in "$example"/*.UPF "$dir/"
  cd "$dir" || return 1
  sed 's/l_tdhf = .true./l_lf = .true./' ch4.excitor.in > ch4.lf.in
  grep -q "l_lf = .true." ch4.lf.in || { fail "ch4.excitor.in no longer sets l_tdhf"; return 1; }
  run_ok ch4.scf "$1" "$tarvel" || return 1
  run_ok ch4.prep 2 "$quasiprep" || return 1
  run_ok ch4.bse-files 2 "$quasiprep" || return 1
  run_ok ch4.excitor 2 "$excitor" || return 1
  run_ok ch4.lf 2 "$excitor" || return 1
}
# e DIR NAME K: exciton K (Ry) of DIR/NAME.out.
e() { awk -v k="$3" '$1 == "#" && $2 == k && $3 == "E=" {print $4; exit}' "$work/$1/$2.out"; }

for np in 1 3; do
  chain "$np" || die "the chain with tarvel on $np processes did not end"
done
for name in ch4.excitor ch4.lf; do
  for d in np1 np3; do
    for k in 2 3; do
      close "$(e $d $name $k)" "$(e $d $name 1)" 1e-5 "$d $name: exciton $k against exciton 1 (Ry)"
    done
  done
  for k in 1 4; do
    close "$(e np1 $name $k)" "$(e np3 $name $k)" 1e-5 "$name: exciton $k, saves of 1 and 3 processes (Ry)"
  done
done
finish "PASS [ch4-excitor on 1 and 3 processes]"

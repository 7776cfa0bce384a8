#!/usr/bin/env bash
# The polarizability Lanczos stage of quasiprep on the CH4 fixture (saved by the fixture
# gw_ch4_save): stages 0 and 1 make the basis (pmat_type 4, numw_prod 16), stage 2 the per-state
# bases and the global basis with its chains; the run then stops at the first routine of the
# self-energy bases that is not in the program, or goes on. Judged by check_pola_lanczos.py
# (numpy) and gwprep_dump:
#   chains: on 4 and on 1 process: omat_1 of ".p_iter_lanczos" the identity (1e-10), every
#           chain's Ritz values at or above the lowest conduction energy of the save less 1e-6
#           Ry, state 1's vectors inside the global basis; "TOTAL NUMBER OF GLOBAL T VECTORS:"
#           and the sum of d(1, i) the same on 1 and 4 processes (1e-8); the vectors of
#           "vw_lanczos" orthonormal and orthogonal to the valence states (1e-10); a restart with
#           lanczos_restart 1 writes the same ".p_iter_lanczos" byte for byte; with l_scissor
#           the chains' diagonal moves up by scissor(2) / 13.605691930242388 Ry and nothing else
#           changes (1e-8); chains of 60 steps keep their Ritz values above the lowest conduction
#           energy as well.
#   null:   n_pola_lanczos at numw_prod, where the overlap of every state has the null direction
#           of the G = 0 record: it is dropped (a zero vector, eigenvalue 0, no notice), the files
#           hold only finite values, the kept vectors stay orthonormal.
#   real:   the real-space form (l_real, from the plane-wave run's basis) against the plane-wave
#           form with every direction kept (n_pola_lanczos at numw_prod, dual_vt 4, s_pola_lanczos
#           1e-8, l_ts_eigen false): each state's vectors span the same space (projectors within
#           1e-10) and the global bases have the same size. The real-space vectors are
#           orthonormal on the grid points; on the plane waves of the sphere they are not.
# Usage: check_quasiprep_lanczos.sh CASE MPIEXEC QUASIPREP SAVE PYTHON GWPREP_DUMP
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
case_name=$1 mpiexec=$2 quasiprep=$3 save=$4 python=$5 dump=$6
check_label=$case_name
here=$(cd "$(dirname "$0")" && pwd)
make_work "quasiprep_lanczos_$case_name"
cd "$work" || exit 1
unset SORVANE_TMPDIR

judge() { "$python" "$here/check_pola_lanczos.py" "$@"; }
field() { sed -n "s/^$2: //p" "$1"; }
files() { local p; for p in $(seq 1 "$2"); do printf '%s ' "$1/ch4.$3$p"; done; }
# The G vectors of the half sphere below 15 Ry: the record words of "wiwjwfc_red".
words=$("$python" -c '
import math
t = (2 * math.pi / 10.0) ** 2
r = int(math.sqrt(15.0 / t)) + 1
n = sum(1 for i in range(-r, r + 1) for j in range(-r, r + 1) for k in range(-r, r + 1)
        if (i * i + j * j + k * k) * t < 15.0)
print(2 * ((n + 1) // 2))')
# lrun DIR NP OPTIONS: quasiprep in DIR (the save copied in when missing) through the
# polarizability Lanczos stage.
lrun() {
  mkdir -p "$1" && [ -d "$1/ch4.save" ] || cp -r "$save/ch4.save" "$1/"
  printf '%s\n' "&inputquasiprep" \
    "  prefix = 'ch4', outdir = './', num_nbndv = 4, num_nbnds = 8, pmat_type = 4," \
    "  numw_prod = 16, s_pmat = 1.0d-10, nsteps_lanczos_pola = 10," "  $3" / > "$1/l.in"
  (cd "$1" && rm -f CRASH && launch "$2" "$quasiprep" -i l.in > l.out 2> l.err)
  grep -q "USE RESTART: 2 LANCZOS_RESTART:2" "$1/l.out" ||
    die "$1: the polarizability Lanczos stage did not finish: $(first_error "$1/l.out")"
}
# vectors DIR NP N: gwprep_dump on the per-state vectors of DIR, every state within 1e-10.
vectors() {
  local g0
  g0=$("$dump" basis "$words" $(files "$1" "$2" wiwjwfc_red) | sed -n 's/^g0 file: //p')
  "$dump" lanczos-vectors "$3" 4 8 "$g0" $(files "$1" "$2" vw_lanczos) --wfc $(files "$1" "$2" wfc) \
    > "$1/vectors.txt" || fail "$1: gwprep_dump refused the vector files"
  [ "$(grep -c '^state:' "$1/vectors.txt")" = 4 ] || fail "$1: not 4 states of vectors"
  local v kept gram val
  while read -r _ v kept gram val; do
    below "$1 state $v: Gram error" "$gram" 1e-10
    below "$1 state $v: overlap with the valence states" "$val" 1e-10
  done < <(grep '^state:' "$1/vectors.txt")
}
lumo=$(sed -n '/<EIGENVALUES/,/<\/EIGENVALUES>/p' "$save/ch4.save/K00001/eigenval.xml" | grep -v '<' |
  tr -s ' \n' ' ' | awk '{printf "%.15f", 2 * $5}')

case $case_name in
chains)
  for np in 4 1; do
    lrun p$np "$np" "n_pola_lanczos = 12"
    judge chains p$np 4 "$lumo" > p$np/chains.txt || fail "p$np: $(tail -1 p$np/chains.txt)"
    has p$np/l.out "TOTAL NUMBER OF GLOBAL T VECTORS:"
    printed=$(awk '/TOTAL NUMBER OF GLOBAL T VECTORS:/ {print $NF}' p$np/l.out)
    [ "$printed" = "$(field p$np/chains.txt numt)" ] || fail "p$np: printed numt $printed"
  done
  [ "$(field p4/chains.txt numt)" = "$(field p1/chains.txt numt)" ] ||
    fail "numt $(field p4/chains.txt numt) on 4 processes, $(field p1/chains.txt numt) on 1"
  near_rel "$(field p4/chains.txt 'sum d1')" "$(field p1/chains.txt 'sum d1')" 1e-8 "sum of d(1, i)"
  vectors p4 4 12
  vectors p1 1 12
  # The restart from the per-state files, and the scissor on the same basis.
  cp p4/ch4.p_iter_lanczos p4/first.p_iter_lanczos
  cp -r p4 sc
  lrun p4 4 "n_pola_lanczos = 12, restart_quasiel = 2, lanczos_restart = 1"
  cmp -s p4/ch4.p_iter_lanczos p4/first.p_iter_lanczos ||
    fail "lanczos_restart 1 did not reproduce .p_iter_lanczos"
  cp p4/first.p_iter_lanczos sc/ch4.p_iter_lanczos
  mkdir ref && cp p4/first.p_iter_lanczos ref/ch4.p_iter_lanczos
  lrun sc 4 "n_pola_lanczos = 12, restart_quasiel = 2, lanczos_restart = 1, l_scissor = .true., scissor = 0.4, 1.7"
  shift=$("$python" -c 'print(repr(1.7 / 13.605691930242388))')
  judge scissor ref sc "$shift" > sc/scissor.txt || fail "scissor: $(tail -1 sc/scissor.txt)"
  # Long chains: the valence parts that H q keeps grow along them, here into a Ritz value at the
  # lowest valence level (-1.18 Ry) when they are not projected out.
  lrun long 4 "n_pola_lanczos = 12, nsteps_lanczos_pola = 60"
  judge chains long 4 "$lumo" > long/chains.txt || fail "long chains: $(tail -1 long/chains.txt)"
  ;;
null)
  lrun n2 2 "n_pola_lanczos = 400"
  lacks n2/l.out "null directions dropped"
  judge finite n2 4 > n2/finite.txt || fail "n2: $(tail -1 n2/finite.txt)"
  dropped=$(field n2/finite.txt dropped)
  above "dropped directions" "$dropped" 3
  judge chains n2 4 "$lumo" > n2/chains.txt || fail "n2: $(tail -1 n2/chains.txt)"
  vectors n2 2 17
  ;;
real)
  opts="n_pola_lanczos = 400, dual_vt = 4.0, s_pola_lanczos = 1.0d-8, l_ts_eigen = .false."
  lrun pw 2 "$opts"
  cp -r pw re
  lrun re 2 "$opts, l_real = .true., restart_quasiel = 2"
  has re/l.out "Routine pola_basis_lanczos_real"
  g0=$("$dump" basis "$words" $(files pw 2 wiwjwfc_red) | sed -n 's/^g0 file: //p')
  judge spans pw re 2 17 4 "$g0" > re/spans.txt || fail "real: $(tail -1 re/spans.txt)"
  below "real against plane waves: projector difference" "$(field re/spans.txt span)" 1e-10
  t_pw=$(awk '/TOTAL NUMBER OF GLOBAL T VECTORS:/ {print $NF}' pw/l.out)
  t_re=$(awk '/TOTAL NUMBER OF GLOBAL T VECTORS:/ {print $NF}' re/l.out)
  [ -n "$t_pw" ] && [ "$t_pw" = "$t_re" ] || fail "real: numt $t_re, plane waves $t_pw"
  ;;
*)
  die "unknown case $case_name"
  ;;
esac
finish "quasiprep Lanczos $case_name: ok"

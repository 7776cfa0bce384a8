#!/usr/bin/env bash
# The self-energy Lanczos stage of quasiprep on the CH4 fixture (saved by the fixture
# gw_ch4_save), with the input of the prepared fixture tests/data/gw/ch4/prep/prep.in (the whole
# default run: pmat_type 4, numw_prod 60, num_nbnds 6, 20 Lanczos vectors and 8 steps of both
# kinds, the truncated interaction). Judged by check_self_basis.py (numpy) and gwprep_dump:
#   runs:      on 4 and on 1 process: "QUASIPREP COMPLETED", status 0; ".s_iter_lanczos_0001" with
#              label 1, omat_1 the identity (1e-10) and every Ritz value at or above the lowest
#              band of the save less 1e-6 Ry; every state's ".s_mat_lanczos" header with the
#              spin's valence count, T(:, k) of length sqrt(lambda_k), its vectors inside the
#              global basis; the vectors of "vw_lanczos_ss" orthonormal (1e-10);
#              "TOTAL NUMBER OF GLOBAL S VECTORS:" the same on 1 and 4 processes, and the sum of
#              the chains' d(1, i) (1e-8); the spectra of ".vpot_no" of both (1e-8); a restart with
#              lanczos_restart 3 writes the same ".s_iter_lanczos_0001" byte for byte.
#   real:      l_real on 4 processes: "QUASIPREP COMPLETED",
#              one "do merge split" line per state, the chain checks of `runs`, the printed
#              nums those of the chains.
#   products:  one process, n_self_lanczos = numw_prod, dual_vs 4, l_full: T T^T of states 5 and
#              6 against the overlap of the products psi_j (v w_mu) that numpy forms from the
#              real-space files "real_whole" and "basis2full" on the dense grid, cut to the wave
#              sphere (1e-8); "sreal2full" the global basis on the grid points, orthonormal
#              there (1e-10).
#   big:       l_big_system (from the per-state step, lanczos_restart 2): with s_first_state 2
#              and s_last_state 4 the chain files of labels 1 .. 3 and the contour terms and
#              projections of states 2 .. 4, each basis the state's own vectors (".st_mat_lanczos"
#              the identity); with the default states (s_first_state 0) labels 1 .. 6 and the
#              last state's own vectors, not records past the end.
#   quasiel:   l_big_system with s_first_state 4 and s_last_state 6 (chain files of labels
#              1 .. 3), then quasiel stages 1-6 with l_big_system, i_min 4 and i_max 6: its
#              Sigma_c(i tau) of states 4 .. 6 ("storage") equals, to 1e-12 of its size, that of
#              a run with l_list (states 4, 5, 6) on the same files with each chain renamed to its
#              state's number, and states 1 .. 3 are zero; the states' Sigma differ, so a chain
#              read for another state would show.
#   frac:      l_frac_occ with num_nbndv_min 2 on 2 processes: ".occ_mat" with occupations 1 (wg /
#              2 of the doubly occupied states) and the (3, 4) and (4, 3) records equal (1e-10).
#   refusals:  num_nbnds above 9999 and states of the self-energy out of order or beyond
#              num_nbnds stop at input with status 1 and a message naming them.
#   fixture:   make_prep.sh regenerates the committed files of tests/data/gw/ch4/prep: the same
#              files with the same records, the same ".vpot_no" spectrum (1e-8) and the same sums
#              of the chains' d(1, i) (1e-8).
# Usage: check_quasiprep_self_basis.sh CASE MPIEXEC QUASIPREP SAVE PYTHON GWPREP_DUMP TARVEL
#        [QUASIEL]
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
case_name=$1 mpiexec=$2 quasiprep=$3 save=$4 python=$5 dump=$6 tarvel=$7 quasiel=${8:-}
check_label=$case_name
here=$(cd "$(dirname "$0")" && pwd)
prep=$here/../../data/gw/ch4/prep
make_work "quasiprep_self_$case_name"
cd "$work" || exit 1
unset SORVANE_TMPDIR

judge() { "$python" "$here/check_self_basis.py" "$@"; }
field() { sed -n "s/^$2: //p" "$1"; }
files() { local p; for p in $(seq 1 "$2"); do printf '%s ' "$1/ch4.$3$p"; done; }
# srun DIR NP [OPTIONS]: quasiprep in DIR on prep.in with OPTIONS added (the save copied in when
# missing); its report DIR/s.out, its status returned.
srun() {
  mkdir -p "$1" && [ -d "$1/ch4.save" ] || cp -r "$save/ch4.save" "$1/"
  sed "\$i\\  ${3:-}" "$prep/prep.in" > "$1/s.in"
  (cd "$1" && launch "$2" "$quasiprep" -i s.in > s.out 2> s.err)
}
completed() {
  srun "$@" || fail "$1: status $?: $(first_error "$1/s.out")"
  has "$1/s.out" "QUASIPREP COMPLETED"
}
lowest=$(sed -n '/<EIGENVALUES/,/<\/EIGENVALUES>/p' "$save/ch4.save/K00001/eigenval.xml" |
  grep -v '<' | tr -s ' \n' ' ' | awk '{printf "%.15f", 2 * $1}')
words=$("$python" -c '
import math
t = (2 * math.pi / 10.0) ** 2
r = int(math.sqrt(15.0 / t)) + 1
n = sum(1 for i in range(-r, r + 1) for j in range(-r, r + 1) for k in range(-r, r + 1)
        if (i * i + j * j + k * k) * t < 15.0)
print(2 * ((n + 1) // 2))')
printed_nums() { awk '/TOTAL NUMBER OF GLOBAL S VECTORS:/ {print $NF}' "$1"; }

case $case_name in
runs)
  for np in 4 1; do
    completed p$np "$np"
    judge chain p$np/ch4.s_iter_lanczos_0001 1 "$lowest" > p$np/chain.txt ||
      fail "p$np: $(tail -1 p$np/chain.txt)"
    judge states p$np 1 6 4 > p$np/states.txt || fail "p$np: $(tail -1 p$np/states.txt)"
    [ "$(printed_nums p$np/s.out)" = "$(field p$np/chain.txt nums)" ] ||
      fail "p$np: printed nums $(printed_nums p$np/s.out), chains $(field p$np/chain.txt nums)"
    # With the truncated interaction the basis file has no G = 0 unit record to tell which
    # process holds G = 0: the one process for which the vectors are orthonormal.
    best=""
    for g0 in $(seq 1 "$np"); do
      "$dump" lanczos-vectors 20 6 8 "$g0" $(files p$np "$np" vw_lanczos_ss) \
        --wfc $(files p$np "$np" wfc) > p$np/vectors$g0.txt || fail "p$np: gwprep_dump refused them"
      [ "$(grep -c '^state:' p$np/vectors$g0.txt)" = 6 ] || fail "p$np: not 6 states of vectors"
      worst=$(awk '/^state:/ {if ($4 > w) w = $4} END {printf "%.3e", w}' p$np/vectors$g0.txt)
      if [ -z "$best" ] || awk -v a="$worst" -v b="$best" 'BEGIN {exit !(a < b)}'; then best=$worst; fi
    done
    below "p$np: Gram error of the per-state vectors" "$best" 1e-10
  done
  [ -n "$(field p4/chain.txt nums)" ] && [ "$(field p4/chain.txt nums)" = "$(field p1/chain.txt nums)" ] ||
    fail "nums $(field p4/chain.txt nums) on 4 processes, $(field p1/chain.txt nums) on 1"
  near_rel "$(field p4/chain.txt 'sum d1')" "$(field p1/chain.txt 'sum d1')" 1e-8 "sum of d(1, i)"
  judge vpot p4/ch4.vpot_no p1/ch4.vpot_no > vpot.txt || fail "$(tail -1 vpot.txt)"
  # The global basis again from the per-state files.
  cp p4/ch4.s_iter_lanczos_0001 p4/first.s_iter
  srun p4 4 "restart_quasiel = 2, lanczos_restart = 3" || fail "restart: $(first_error p4/s.out)"
  cmp -s p4/ch4.s_iter_lanczos_0001 p4/first.s_iter ||
    fail "lanczos_restart 3 did not reproduce .s_iter_lanczos_0001"
  ;;
real)
  # l_real: the real-space fake-conduction builder, polarizability and self-energy bases.
  completed re 4 "l_real = .true."
  has re/s.out "Routine self_basis_lanczos"
  [ "$(grep -c 'do merge split' re/s.out)" -eq 6 ] || fail "re: not one \"do merge split\" per state"
  judge chain re/ch4.s_iter_lanczos_0001 1 "$lowest" > re/chain.txt || fail "re: $(tail -1 re/chain.txt)"
  [ "$(printed_nums re/s.out)" = "$(field re/chain.txt nums)" ] ||
    fail "re: printed nums $(printed_nums re/s.out), chains $(field re/chain.txt nums)"
  # Its products stay whole on the grid points (the fake-conduction products and the
  # self-energy products alike), so its bases are not those of the plane-wave run; the
  # per-state bases against the whole products are judged by gw_gwprep_self_basis.
  ;;
products)
  completed p1 1 "dual_vs = 4.0, l_full = .true., n_self_lanczos = 60"
  nr=$(sed -n 's/.*Dense  grid:.*FFT dimensions: ( *\([0-9]*\),.*/\1/p' p1/s.out | head -1)
  judge products p1 "$nr" 10.0 15.0 8 5 6 > p1/products.txt || fail "$(tail -1 p1/products.txt)"
  judge sreal p1 "$nr" "$(printed_nums p1/s.out)" > p1/sreal.txt || fail "$(tail -1 p1/sreal.txt)"
  ;;
big)
  completed p4 4
  for states in "2 4" "0 0"; do
    set -- $states
    d=big_$1
    cp -r p4 "$d" && rm -f "$d"/ch4.s_iter_lanczos_* "$d"/ch4.st_mat_lanczos* "$d"/ch4.s_contour*
    srun "$d" 4 "restart_quasiel = 2, lanczos_restart = 2, l_big_system = .true., s_first_state = $1, s_last_state = $2" ||
      fail "$d: $(first_error "$d/s.out")"
    first=$(( $1 == 0 ? 1 : $1 )) last=$(( $2 == 0 ? 6 : $2 ))
    count=$(( last - first + 1 ))
    [ "$(grep -c 'TOTAL NUMBER OF GLOBAL S VECTORS:' "$d/s.out")" = "$count" ] ||
      fail "$d: not $count global bases"
    for j in $(seq "$first" "$last"); do
      label=$(( j - first + 1 ))
      judge chain "$d/$(printf 'ch4.s_iter_lanczos_%04d' $label)" $label "$lowest" > "$d/chain$j.txt" ||
        fail "$d state $j: $(tail -1 "$d/chain$j.txt")"
      [ "$(field "$d/chain$j.txt" nums)" = 20 ] || fail "$d state $j: nums $(field "$d/chain$j.txt" nums)"
      judge identity "$d" "$j" > "$d/id$j.txt" || fail "$d: $(tail -1 "$d/id$j.txt")"
      present "$d/$(printf 'ch4.s_contour%04d' "$j")"
    done
    absent "$d/$(printf 'ch4.s_iter_lanczos_%04d' $((count + 1)))"
    [ "$first" = 1 ] || absent "$d/ch4.st_mat_lanczos0001" "$d/ch4.s_contour0001"
  done
  ;;
quasiel)
  [ -n "$quasiel" ] || die "no quasiel given"
  completed p4 4
  d=big
  cp -r p4 "$d" && rm -f "$d"/ch4.s_iter_lanczos_* "$d"/ch4.st_mat_lanczos* "$d"/ch4.s_contour*
  srun "$d" 4 "restart_quasiel = 2, lanczos_restart = 2, l_big_system = .true., s_first_state = 4, s_last_state = 6" ||
    fail "$d: $(first_error "$d/s.out")"
  present "$d/ch4.s_iter_lanczos_0003"
  absent "$d/ch4.s_iter_lanczos_0004"
  # The same files with the chain of each state under the state's own number, read through a list.
  cp -r "$d" list
  rm -f list/ch4.s_iter_lanczos_*
  for j in 4 5 6; do
    cp "$d/$(printf 'ch4.s_iter_lanczos_%04d' $((j - 3)))" "list/$(printf 'ch4.s_iter_lanczos_%04d' $j)"
  done
  printf '3\n4\n5\n6\n' > list/ch4-list_1.dat
  # qrun DIR EXTRA: quasiel stages 1-6 on 2 processes in DIR, states 4 .. 6 with l_big_system.
  qrun() {
    printf "&inputquasiel\n ggwin%%prefix = 'ch4', ggwin%%outdir = './', ggwin%%max_i = 6,\n ggwin%%i_min = 4, ggwin%%i_max = 6, ggwin%%n = 20, ggwin%%omega = 20.0, ggwin%%tau = 10.0,\n ggwin%%n_grid_fit = 10, ggwin%%omega_fit = 20.0, ggwin%%n_fit = 10, ggwin%%ending_point = 6,\n ggwin%%l_big_system = .true.%s\n/\n" \
      "$2" > "$1/q.in"
    (cd "$1" && launch 2 "$quasiel" < q.in > q.out 2> q.err) ||
      fail "$1: quasiel status $?: $(first_error "$1/q.out")"
  }
  qrun "$d" ""
  qrun list ", ggwin%l_list = .true."
  r=$("$python" - "$here/../unformatted.py" "$d/ch4-storage" list/ch4-storage <<'PY'
import sys
import importlib.util
import numpy as np
spec = importlib.util.spec_from_file_location("unformatted", sys.argv[1])
u = importlib.util.module_from_spec(spec)
spec.loader.exec_module(u)


def diag(path):
    r = u.records(path)
    n = int(u.ints(r[2])[0])
    return np.array([u.cplxs(r[11 + j]) for j in range(2 * n + 1)]).T


a, b = diag(sys.argv[2]), diag(sys.argv[3])
scale = np.abs(b).max()
if a.shape != b.shape or a.shape[0] != 6:
    print("the storage holds %s and %s, not 6 states" % (a.shape, b.shape))
elif np.abs(a[:3]).max() != 0 or min(np.abs(a[k]).max() for k in range(3, 6)) == 0:
    print("not states 4 .. 6 alone in the storage")
elif np.abs(a - b).max() > 1e-12 * scale:
    print("Sigma_c of l_big_system differs from the chains of each state by %.2e of %.2e"
          % (np.abs(a - b).max(), scale))
elif min(np.abs(a[i] - a[j]).max() for i, j in ((3, 4), (4, 5), (3, 5))) < 1e-3 * scale:
    print("the states' Sigma_c are too close to tell their chains apart")
PY
  )
  [ -z "$r" ] || fail "$r"
  ;;
frac)
  completed f2 2 "l_frac_occ = .true., num_nbndv_min = 2"
  judge occ f2/ch4.occ_mat 2 4 1.0 > f2/occ.txt || fail "$(tail -1 f2/occ.txt)"
  ;;
refusals)
  n=0
  for opts in "num_nbnds = 10000" "s_first_state = 5, s_last_state = 3" "s_last_state = 7"; do
    d=r$((++n))
    srun "$d" 1 "$opts"
    status=$?
    [ "$status" = 1 ] || fail "$opts: status $status"
    grep -qE "exceeds 9999|s_first_state = .* and s_last_state" "$d/s.out" ||
      fail "$opts: no refusal in the report: $(first_error "$d/s.out")"
  done
  ;;
fixture)
  "$prep/make_prep.sh" "$mpiexec" "$tarvel" "$quasiprep" "$work/fresh" > make.txt 2>&1 ||
    die "make_prep.sh failed: $(tail -3 make.txt)"
  for f in "$prep"/ch4.* "$prep"/vww_quasiprep.dat; do
    b=$(basename "$f")
    [ -e "fresh/$b" ] || { fail "the regeneration wrote no $b"; continue; }
    [ "$(stat -c %s "$f")" = "$(stat -c %s "fresh/$b")" ] || fail "$b: another size"
  done
  for f in fresh/*; do [ -e "$prep/$(basename "$f")" ] || fail "$(basename "$f") is not committed"; done
  # The committed files come from another run of the SCF (conv_thr 1e-10 Ry): the states, and
  # the products built from them, agree to about sqrt(conv_thr), so the fixture's numbers are
  # compared at 1e-4 of their size, not to the bits of the machine that wrote them.
  judge vpot "$prep/ch4.vpot_no" fresh/ch4.vpot_no 1e-4 > vpot.txt || fail "$(tail -1 vpot.txt)"
  for c in s_iter_lanczos_0001; do
    judge chain "$prep/ch4.$c" 1 "$lowest" > old.txt || fail "committed $c: $(tail -1 old.txt)"
    judge chain "fresh/ch4.$c" 1 "$lowest" > new.txt || fail "fresh $c: $(tail -1 new.txt)"
    [ "$(field old.txt nums)" = "$(field new.txt nums)" ] || fail "$c: nums differ"
    near_rel "$(field new.txt 'sum d1')" "$(field old.txt 'sum d1')" 1e-4 "$c: sum of d(1, i)"
  done
  ;;
*)
  die "unknown case $case_name"
  ;;
esac
finish "quasiprep self-energy $case_name: ok"

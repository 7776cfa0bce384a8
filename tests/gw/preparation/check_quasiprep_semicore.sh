#!/usr/bin/env bash
# The semicore files (stages 4 and 5 of quasiprep) and the files of the Bethe-Salpeter program on
# the CH4 fixture (tests/data/gw/ch4, saved by tarvel in SAVE by the fixture gw_ch4_save), with
# the truncated interaction of radius 4.9 bohr and the plane-wave polarizability basis of 2 Ry
# (pmat_type 5). A first run from scratch on one process writes stage 0's ".wannier" and the
# basis file; it may stop at a later stage whose code is not in the program yet.
#   semicore: the same molecule as semicore run (l_semicore, restart_quasiel 4, 2 processes) and
#             as ordinary run (l_semicore_read, restart_quasiel 5, 1 process), for n_semicore
#             1, 2 and 3 (odd counts end with a single-product transform): check_semicore_bse.py
#             judges ".sc_states" and ".sc_gvphi" against numpy sums over the saved states;
#             the reader on 2 processes (a basis of other vectors of the same plane waves) gives
#             the squared projections sum_k V^2 of the one-process run (1e-10); n_semicore =
#             num_nbnds (no state above) completes; the file of n_semicore 0, with a record
#             after those its header announces, is read. The refusals:
#             no ".sc_states"; num_nbnds above the semicore run's 6 states; a
#             semicore run of another cut-off (tarvel at 12 Ry here); a semicore run whose
#             states overlap none of this run's (its state records zeroed): status 1 and the
#             message naming the cause.
#   bse:      l_bse (restart_quasiel 7) with s_bse 0, 10 and 100 (every pair, the diagonal ones,
#             none) on one process, checked by check_semicore_bse.py (o_mat, the partner lists,
#             the pair count, and for s_bse 0 Z and the pair potentials against numpy); dual_bse
#             6 (the redistribution path) gives the files of dual_bse 4 (1e-10); on 2 processes
#             the slices of "vww_bse1." put back in global order are the one-process file
#             (1e-12) and ".wbse1" is the same (1e-12).
#   spins:    the molecule with two spin channels (tarvel here): ".sc_states" and
#             ".sc_states2", ".sc_gvphi" and ".sc_gvphi2", ".wbse1/2", ".iwwbse1/2", ".zbse1/2"
#             and "vww_bse1/2." with their record counts, and the matches of each channel.
# Usage: check_quasiprep_semicore.sh CASE MPIEXEC QUASIPREP SAVE PYTHON [TARVEL]
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
case_name=$1 mpiexec=$2 quasiprep=$3 save=$4 python=$5 tarvel=${6-}
check_label=$case_name
checker=$(cd "$(dirname "$0")" && pwd)/check_semicore_bse.py
bindir=$(dirname "$quasiprep")
dump=$bindir/../tests/gwprep_dump
strata=$bindir/strata
[ -x "$dump" ] || die "no gwprep_dump next to the build"
[ -x "$strata" ] || die "no strata next to quasiprep"
make_work "quasiprep_semicore_$case_name"
cd "$work" || exit 1
unset SORVANE_TMPDIR
radius=4.9
# The G vectors of the half sphere up to 2 Ry, G = 0 left out, two basis vectors each.
numw=$("$python" -c '
import math
t = (2 * math.pi / 10.0) ** 2
r = int(math.sqrt(2.0 / t)) + 1
n = sum(1 for i in range(-r, r + 1) for j in range(-r, r + 1) for k in range(-r, r + 1)
        if (i * i + j * j + k * k) * t <= 2.0)
print(2 * ((n + 1) // 2 - 1))')

# qp DIR NAME NP OPTIONS: quasiprep on DIR/NAME.in; its status
qp() {
  printf '%s\n' "&inputquasiprep" "  prefix = 'ch4', outdir = './', num_nbndv(1) = 4, num_nbndv(2) = 4," \
    "  pmat_type = 5, pmat_cutoff = 2.0, numw_prod = $numw," \
    "  l_truncated_coulomb = .true., truncation_radius = $radius," "  $4" / > "$1/$2.in"
  (cd "$1" && rm -f CRASH && launch "$3" "$quasiprep" -i "$2.in" > "$2.out" 2> "$2.err")
}
# ok DIR NAME NP OPTIONS: the run completes
ok() {
  qp "$@" || fail "$1/$2: status $?: $(first_error "$1/$2.out")"
  has "$1/$2.out" "QUASIPREP COMPLETED"
}
# refused DIR NAME NP TEXT OPTIONS: status 1 and TEXT in the report
refused() {
  local d=$1 n=$2 np=$3 text=$4
  shift 4
  qp "$d" "$n" "$np" "$*"
  local status=$?
  [ "$status" -eq 1 ] || fail "$d/$n: status $status, 1 expected"
  grep -qF -- "$text" "$d/$n.out" || fail "$d/$n: no \"$text\": $(first_error "$d/$n.out")"
}
# prep DIR NP: a copy of the save, stage 0 and the basis file
prep() {
  mkdir -p "$1/txt"
  cp -r "$save/ch4.save" "$1/"
  qp "$1" prep "$2" "num_nbnds = 8"
  grep -q "USE RESTART: 1" "$1/prep.out" || die "$1: stage 0 did not complete: $(first_error "$1/prep.out")"
  [ -f "$1/ch4.wiwjwfc_red1" ] || die "$1: no basis file"
  local f
  for f in K00001/evc.dat:evc.xml K00001/gkvectors.dat:gk.xml gvectors.dat:gv.xml; do
    printf '%s\n' convert "$1/ch4.save/${f%%:*}" "$1/txt/${f##*:}" | "$strata" > /dev/null ||
      die "strata convert of ${f%%:*}"
  done
  cp "$1/ch4.save/K00001/eigenval.xml" "$1/txt/"
}
# dumps DIR PREFIX DIGIT KIND...: the dump tool's report of DIR/ch4.<KIND><DIGIT> into
# PREFIX.<KIND>
dumps() {
  local d=$1 p=$2 s=$3 k
  shift 3
  for k in "$@"; do
    "$dump" "$k" "$d/ch4.$k$s" > "$p.$k" || fail "gwprep_dump $k $d: $(tail -1 "$p.$k")"
  done
}
judge() { "$python" "$checker" "$@" > judge.out 2>&1 || fail "$(tail -1 judge.out)"; }

case $case_name in
semicore)
  prep one 1
  for m in 1 2 3; do
    ok one sc$m 2 "num_nbnds = 8, restart_quasiel = 4, l_semicore = .true., n_semicore = $m"
    ok one rd$m 1 "num_nbnds = 8, restart_quasiel = 5, l_semicore_read = .true."
    dumps one "one/m$m" "" sc_states sc_gvphi
    judge semicore "one/m$m" one/txt one one/sc$m.out one/rd$m.out "$m" "$radius"
  done
  # The reader on 2 processes, with its own basis files (other vectors of the same plane waves):
  # the squared projections of the matched pair potentials on the basis are those of 1 process.
  prep two 2
  cp one/ch4.sc_states two/
  ok two rd3 2 "num_nbnds = 8, restart_quasiel = 5, l_semicore_read = .true."
  dumps two two/m3 "" sc_gvphi
  judge span one/m3.sc_gvphi two/m3.sc_gvphi 3 1e-10
  # No semicore state (n_semicore 0): the file of M = 0 that the semicore run writes is read, and
  # a record after those its header announces is not looked at.
  ok one sc0 2 "num_nbnds = 8, restart_quasiel = 4, l_semicore = .true., n_semicore = 0"
  "$python" -c 'import struct, sys; open(sys.argv[1], "ab").write(struct.pack("<3i", 4, 7, 4))' \
    one/ch4.sc_states || fail "could not append a record"
  ok one rd0 1 "num_nbnds = 8, restart_quasiel = 5, l_semicore_read = .true."
  grep -q "NUM. SEMICORE: *0$" one/rd0.out || fail "one/rd0: not 0 semicore states"
  # Every state semicore: no state above them, the run completes.
  ok one many 2 "num_nbnds = 8, restart_quasiel = 4, l_semicore = .true., n_semicore = 8"
  rm -f one/ch4.sc_states
  refused one none 1 "ch4.sc_states" "num_nbnds = 8, restart_quasiel = 5, l_semicore_read = .true."
  ok one sc6 2 "num_nbnds = 6, restart_quasiel = 4, l_semicore = .true., n_semicore = 1"
  # More states than the semicore run has above its semicore states: the missing ones are zero,
  # never a match, and each state of this run matches one of the five there are.
  ok one above 1 "num_nbnds = 8, restart_quasiel = 5, l_semicore_read = .true."
  [ "$(grep -c 'corresponds to AE state:' one/above.out)" = 8 ] || fail "one/above: not 8 matches"
  grep 'corresponds to AE state:' one/above.out |
    awk '$8 < 1 || $8 > 5 {exit 1}' || fail "one/above: a match beyond the five states"
  # The semicore states of another run whose states are all zero: no state matches.
  ok one sc1 2 "num_nbnds = 8, restart_quasiel = 4, l_semicore = .true., n_semicore = 1"
  "$python" - one/ch4.sc_states << 'PY' || fail "could not zero the state records"
import struct, sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
pos, recs = 0, []
while pos < len(data):
    (n,) = struct.unpack_from("<i", data, pos)
    recs.append((pos + 4, n))
    pos += 8 + n
(nst,) = struct.unpack_from("<i", data, recs[0][0])
(m,) = struct.unpack_from("<i", data, recs[1][0])
for start, n in recs[4 + (nst - m) * m:]:
    data[start:start + n] = bytes(n)
open(path, "wb").write(data)
PY
  refused one nomatch 1 "state 1 of this run overlaps no state of the semicore run" \
    "num_nbnds = 8, restart_quasiel = 5, l_semicore_read = .true."
  # A semicore run at another cut-off: its plane-wave vectors have another length.
  if [ -n "$tarvel" ]; then
    mkdir -p cut
    cp "$test_data/pseudo/C_nc_pz.UPF" "$test_data/pseudo/H_nc_pz.UPF" cut/
    sed -e 's/ecutwfc = 15.0/ecutwfc = 12.0/' "$test_data/gw/ch4/ch4.scf.in" > cut/ch4.scf.in
    (cd cut && launch 2 "$tarvel" -i ch4.scf.in > ch4.scf.out 2>&1) || die "tarvel at 12 Ry failed"
    ok cut sc 2 "num_nbnds = 8, restart_quasiel = 4, l_semicore = .true., n_semicore = 1"
    cp cut/ch4.sc_states one/
    refused one cutoff 1 "the two runs must use the same cell and cut-offs" \
      "num_nbnds = 8, restart_quasiel = 5, l_semicore_read = .true."
  else
    fail "no tarvel given: the run of another cut-off is not checked"
  fi
  ;;
bse)
  prep one 1
  for s in 0.0 10.0 100.0; do
    ok one bse_$s 1 "num_nbnds = 8, restart_quasiel = 7, l_bse = .true., s_bse = $s, dual_bse = 4.0"
    dumps one "one/s$s" 1 wbse iwwbse zbse
    z=()
    if [ "$s" = 0.0 ]; then
      npw=$(awk '/^ *npw=/ {print $2; exit}' one/bse_$s.out)
      "$dump" vww_bse "$npw" one/ch4.vww_bse1.1 > "one/s$s.vww_bse" || fail "gwprep_dump vww_bse"
      z=(--z)
    fi
    judge bse "one/s$s" one/txt one "one/bse_$s.out" "$radius" "${z[@]}"
    [ "$s" = 100.0 ] && { [ "$(grep -c . one/vww_quasiprep.dat)" = 0 ] || fail "s_bse 100: vww_quasiprep.dat is not empty"; }
  done
  # The redistribution path of dual_bse 6 gives the files of the copy path.
  ok one bse_d6 1 "num_nbnds = 8, restart_quasiel = 7, l_bse = .true., s_bse = 0.0, dual_bse = 6.0"
  dumps one one/d6 1 wbse zbse
  npw=$(awk '/^ *npw=/ {print $2; exit}' one/bse_d6.out)
  "$dump" vww_bse "$npw" one/ch4.vww_bse1.1 > one/d6.vww_bse || fail "gwprep_dump vww_bse"
  judge same one/d6.wbse one/s0.0.wbse 1e-10
  judge same one/d6.zbse one/s0.0.zbse 1e-10
  judge same one/d6.vww_bse one/s0.0.vww_bse 1e-10
  # dual_bse below 1: the grid's sphere is smaller than the orbitals', which lose the plane waves
  # outside it; the files are written.
  ok one bse_d05 1 "num_nbnds = 8, restart_quasiel = 7, l_bse = .true., s_bse = 0.0, dual_bse = 0.5"
  for f in wbse1 iwwbse1 zbse1; do present "one/ch4.$f"; done
  # Two processes: the per-process slices of the pair potentials.
  prep two 2
  ok two bse 2 "num_nbnds = 8, restart_quasiel = 7, l_bse = .true., s_bse = 0.0, dual_bse = 4.0"
  slices=()
  for p in 1 2; do
    [ -f two/ch4.vww_bse1.$p ] || fail "two: no vww_bse file of process $p"
    n=$(( $(stat -c %s two/ch4.vww_bse1.$p) / 16 / 16 ))  # 16 pairs of 16-byte values
    "$dump" vww_bse "$n" two/ch4.vww_bse1.$p > two/vww.$p || fail "gwprep_dump vww_bse $p"
    slices+=("$n" two/vww.$p)
  done
  judge slices one/s0.0.vww_bse "${slices[@]}"
  dumps two two/d 1 wbse
  judge same two/d.wbse one/s0.0.wbse 1e-12
  ;;
spins)
  # Two spin channels of the unpolarized molecule (tarvel here): the files of both channels.
  [ -n "$tarvel" ] || die "spins: no tarvel given"
  mkdir -p lsda
  cp "$test_data/pseudo/C_nc_pz.UPF" "$test_data/pseudo/H_nc_pz.UPF" lsda/
  sed -e 's/nbnd = 8/nbnd = 8, nspin = 2, starting_magnetization(1) = 0.0, tot_magnetization = 0/' \
    "$test_data/gw/ch4/ch4.scf.in" > lsda/ch4.scf.in
  (cd lsda && launch 2 "$tarvel" -i ch4.scf.in > ch4.scf.out 2>&1) || die "tarvel with two spins failed"
  qp lsda prep 1 "num_nbnds = 8"
  grep -q "USE RESTART: 1" lsda/prep.out || die "lsda: stage 0 did not complete: $(first_error lsda/prep.out)"
  ok lsda sc 2 "num_nbnds = 8, restart_quasiel = 4, l_semicore = .true., n_semicore = 1"
  ok lsda rd 1 "num_nbnds = 8, restart_quasiel = 5, l_semicore_read = .true."
  ok lsda bse 1 "num_nbnds = 8, restart_quasiel = 7, l_bse = .true., s_bse = 10.0, dual_bse = 4.0"
  count() { "$dump" records "lsda/ch4.$1" | sed -n 's/^records: //p'; }
  for c in "" 2; do
    [ "$(count sc_states$c)" = 18 ] || fail "lsda: ch4.sc_states$c: $(count sc_states$c) records, 18 expected"
    [ "$(count sc_gvphi$c)" = $((4 + numw * 8)) ] || fail "lsda: ch4.sc_gvphi$c: $(count sc_gvphi$c) records"
  done
  for c in 1 2; do
    [ "$(count wbse$c)" = 6 ] || fail "lsda: ch4.wbse$c: $(count wbse$c) records, 6 expected"
    [ "$(count iwwbse$c)" = 7 ] || fail "lsda: ch4.iwwbse$c: $(count iwwbse$c) records, 7 expected"
    [ "$(count zbse$c)" = 8 ] || fail "lsda: ch4.zbse$c: $(count zbse$c) records (4 diagonal pairs), 8 expected"
    [ -s "lsda/ch4.vww_bse$c.1" ] || fail "lsda: no ch4.vww_bse$c.1"
  done
  # Each channel matches its own states: b corresponds to b - 1 for b >= 2.
  [ "$(awk '/KS state:/ && $3 >= 2 && $8 == $3 - 1 && $9 > 0.999 && $9 < 1.001' lsda/rd.out | wc -l)" = 14 ] ||
    fail "lsda: not 2 x 7 matches of state b to b - 1"
  [ "$(grep -c 'bse ii found=' lsda/bse.out)" = 2 ] || fail "lsda: not one pair count per channel"
  ;;
*)
  die "unknown case $case_name"
  ;;
esac
finish

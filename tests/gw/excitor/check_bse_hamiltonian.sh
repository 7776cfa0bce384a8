#!/usr/bin/env bash
# The excitonic Hamiltonian of excitor on the fixture F3 (tests/data/gw/ch4/f3: the prepared CH4
# files of tests/data/gw/ch4/prep and quasiel's W(iw) of label 0 after stage 4), with the ground
# state saved by the fixture gw_ch4_save, on one process (the process count of the prepared
# files). The probe bse_hamiltonian_probe is the program with its own route (see its header);
# every run uses the truncated interaction of the preparation (4.9 bohr) and dual_bse 4.
#   terms:    random conduction-manifold amplitudes x, y: <y|H x> = <x|H y> (1e-8); H_tdhf x -
#             H_lf x = -V x and H_full x - H_tdhf x = -W x (1e-10 relative); the contracted direct terms V and W equal the direct
#             ones to 1e-5 relative (single-precision storage) with l_gtrick off and on, and so
#             does <y|H x> through the contraction; np_tot 16 (4 states of 4 partners); the
#             terms are not trivial (V, W and the difference of the variants not zero).
#   dual:     dual_bse 4.0 (plain copy onto the reduced grid) and 4.0000001 (the reordering) give
#             the same <y|H x> of every variant, 1e-10.
#   zero:     label 0 rewritten with a matrix of zeros: H_full = H_tdhf (1e-12), while the real
#             W separates them.
#   exchange: for the transitions 4 -> 5, 1 -> 6 and 3 -> 8 alone, and 3 -> 5 with 3 valence
#             states (an odd column count), <x|H_lf x> - <x|H_rpa x> = 2 K_x with K_x from a
#             transform of the two bands of its own (check_bse_exchange.py), 1e-6 Ry.
#   odd:      the pair of state 1 and its last partner dropped from the partner table, the
#             products and the pair potentials: an odd pair count (3 for state 1, np_tot 15),
#             and the contracted terms still equal the direct ones (1e-5, l_gtrick off and on).
#   route:    excitor with l_tspace and the whole kernel: 16 transitions, 16 eigenvalues and
#             "BSE COMPLETED"; l_contraction gives the same eigenvalues (1e-6 eV), with l_gtrick
#             too; a header of label 0 of order 59 stops it in direct_w_exc naming both orders;
#             one whose time flag is set (W(tau)) is read as it stands: the run completes.
#   ranks:    the eigenvalues of the whole kernel on 1 and on 4 processes, each from quasiprep
#             and quasiel runs made in the test on as many processes (prep.in, F3's quasiel.in),
#             agree to 1e-8 eV.
#   fixture:  make_f3.sh regenerates label 0 from the prepared files: the same header (five
#             records: label 0, frequency 0, order 60) and the matrix within 1e-9 of its largest element.
# Usage: check_bse_hamiltonian.sh CASE MPIEXEC PROBE EXCITOR SAVE PYTHON [QUASIPREP QUASIEL]
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
case_name=$1 mpiexec=$2 probe=$3 excitor=$4 save=$5 python=$6 quasiprep=${7-} quasiel=${8-}
here=$(cd "$(dirname "$0")" && pwd)
data=$here/../../data/gw/ch4
check_label=$case_name
make_work "bse_hamiltonian_$case_name"
cd "$work" || exit 1
unset SORVANE_TMPDIR
cp -r "$save/ch4.save" .
cp "$data"/prep/ch4.* "$data"/f3/ch4-polaw.00000 "$data"/f3/ch4-polawd.00000 .

# input NAME OPTIONS [NV]: NAME.in (NV valence states, 4 by default)
input() {
  printf '%s\n' "&inputbse" "  prefix = 'ch4', outdir = './', num_nbndv(1) = ${3-4}, numw_prod = 60," \
    "  l_tspace = .true., l_truncated_coulomb = .true., truncation_radius = 4.9," "  $2" / > "$1.in"
}
# probe NAME MODE OPTIONS: the probe on NAME.in, report NAME.out
probe() {
  input "$1" "$3"
  BSE_PROBE=$2 launch 1 "$probe" -i "$1.in" > "$1.out" 2> "$1.err" ||
    fail "$1: the probe stopped: $(first_error "$1.out")"
}
# value NAME KEY: the number the probe printed
value() { awk -v k="$2" '$1 == "PROBE" && $2 == k {print $3}' "$1.out"; }
# small WHAT V LIMIT: |V| <= LIMIT
small() { abs_below "$1" "$2" "$3"; }
# contracted NAME NP_TOT: the contracted terms of NAME against the direct ones
contracted() {
  local tag
  for tag in grid gtrick; do
    small "$1: contracted V ($tag)" "$(value "$1" contract_v_$tag)" 1e-5
    small "$1: contracted W ($tag)" "$(value "$1" contract_w_$tag)" 1e-5
    near_rel "$(value "$1" h_contracted_$tag)" "$(value "$1" h_full)" 1e-5 "$1: <y|H x> contracted ($tag)"
  done
  [ "$(awk '$2 == "np_tot" {printf "%d\n", $3}' "$1.out" | sort -u)" = "$2" ] ||
    fail "$1: np_tot $(value "$1" np_tot | tr '\n' ' '), $2 expected"
}

case $case_name in
terms)
  probe h hamiltonian "dual_bse = 4.0"
  yhx=$(value h yHx) xhy=$(value h xHy)
  close "$yhx" "$xhy" 1e-8 "<y|H x> against <x|H y>"
  abs_below "a random amplitude's norm less 1" "$(awk -v n="$(value h x_norm)" 'BEGIN {print n - 1}')" 1e-12
  small "H_tdhf - H_lf + V" "$(value h tdhf_lf_minus_v)" 1e-10
  small "H_full - H_tdhf + W" "$(value h full_tdhf_minus_w)" 1e-10
  above "the size of V x" "$(value h v_size)" 1e-3
  above "the size of W x" "$(value h w_size)" 1e-6
  d=$(awk -v a="$(value h h_tdhf)" -v b="$(value h h_lf)" 'BEGIN {d = a - b; print d < 0 ? -d : d}')
  above "|<y|H_tdhf x> - <y|H_lf x>|" "$d" 1e-6
  contracted h 16
  ;;
dual)
  probe copy hamiltonian "dual_bse = 4.0"
  probe reorder hamiltonian "dual_bse = 4.0000001"
  for k in h_full h_tdhf h_lf h_rpa; do
    close "$(value reorder $k)" "$(value copy $k)" 1e-10 "$k with dual_bse 4.0000001 against 4.0"
  done
  ;;
zero)
  probe real hamiltonian "dual_bse = 4.0"
  d=$(awk -v a="$(value real h_full)" -v b="$(value real h_tdhf)" 'BEGIN {d = a - b; print d < 0 ? -d : d}')
  above "|H_full - H_tdhf| with the real W" "$d" 1e-7
  size=$(wc -c < ch4-polawd.00000)
  [ "$size" -eq 28800 ] || die "label 0 holds $size bytes, 60 x 60 reals expected"
  head -c "$size" /dev/zero > ch4-polawd.00000
  probe zero hamiltonian "dual_bse = 4.0"
  close "$(value zero h_full)" "$(value zero h_tdhf)" 1e-12 "H_full against H_tdhf with W = 0"
  close "$(value zero h_tdhf)" "$(value real h_tdhf)" 1e-12 "H_tdhf does not read W"
  ;;
exchange)
  # The last: 3 valence states, an odd count whose last column is transformed alone.
  for t in "4 5 4" "1 6 4" "3 8 4" "3 5 3"; do
    read -r v c nv <<< "$t"
    input x$v$c "dual_bse = 4.0" "$nv"
    BSE_PROBE=exchange BSE_V=$v BSE_C=$c launch 1 "$probe" -i x$v$c.in > x$v$c.out 2> x$v$c.err ||
      { fail "x$v$c: $(first_error x$v$c.out)"; continue; }
    "$python" "$here/check_bse_exchange.py" pair.txt "$(value x$v$c alat)" "$(value x$v$c omega)" 4.9 \
      "$(value x$v$c exchange_2kx)" 1e-6 || fail "transition $v -> $c: 2 K_x"
    above "2 K_x of $v -> $c" "$(value x$v$c exchange_2kx)" 1e-4
  done
  ;;
odd)
  "$python" - "$here/.." << 'PY' || die "could not drop the pair"
import struct, sys
sys.path.insert(0, sys.argv[1])
import unformatted as uf

def write(path, recs):
    with open(path, "wb") as f:
        for r in recs:
            f.write(struct.pack("<i", len(r)) + r + struct.pack("<i", len(r)))

# The partner table: state 1 loses its last partner.
recs = uf.records("ch4.iwwbse1")
n_v, p = uf.ints(recs[0])[0], uf.ints(recs[2])[0]
col = list(uf.ints(recs[3]))
assert n_v == 4 and p == 4 and col == [1, 2, 3, 4], (n_v, p, col)
recs[3] = struct.pack("<4i", 1, 2, 3, 0)
write("ch4.iwwbse1", recs)
# Its product record (the 4th) and its potential record (the 4th of this process).
recs = uf.records("ch4.zbse1")
del recs[4 + 3]
write("ch4.zbse1", recs)
data = open("ch4.vww_bse1.1", "rb").read()
size = len(data) // 16
open("ch4.vww_bse1.1", "wb").write(data[:3 * size] + data[4 * size:])
PY
  probe odd hamiltonian "dual_bse = 4.0"
  contracted odd 15
  ;;
route)
  input full "dual_bse = 4.0"
  launch 1 "$excitor" -i full.in > full.out 2> full.err || fail "full: $(first_error full.out)"
  has_match full.out "^ *number of transitions nt: *16\$"
  has full.out "BSE COMPLETED"
  for variant in contracted:"l_contraction = .true." gtrick:"l_contraction = .true., l_gtrick = .true."; do
    name=${variant%%:*}
    input "$name" "dual_bse = 4.0, ${variant#*:}"
    launch 1 "$excitor" -i "$name.in" > "$name.out" 2> "$name.err" || fail "$name: $(first_error "$name.out")"
    paste <(awk '/Eigenvalue number/ {print $4}' full.out) <(awk '/Eigenvalue number/ {print $4}' "$name.out") > "$name.txt"
    [ "$(wc -l < "$name.txt")" -eq 16 ] || fail "$name: 16 eigenvalues expected"
    while read -r a b; do close "$b" "$a" 1e-6 "$name: an eigenvalue (eV)"; done < "$name.txt"
  done
  # A header of label 0 of another order (59): the matrix cannot multiply the products.
  cp ch4-polaw.00000 polaw.keep
  "$python" - << 'PY' || die "could not rewrite the header"
import struct
data = bytearray(open("ch4-polaw.00000", "rb").read())
assert struct.unpack_from("<iii", data, 40) == (4, 60, 4)
struct.pack_into("<i", data, 44, 59)
open("ch4-polaw.00000", "wb").write(bytes(data))
PY
  launch 1 "$excitor" -i full.in > order.out 2> order.err
  status=$?
  [ "$status" -eq 1 ] || fail "order 59: status $status, 1 expected"
  has order.out "Error in routine direct_w_exc (1):"
  has order.out "a matrix of order 59, the pair products are on a basis of 60 vectors"
  lacks order.out "BSE COMPLETED"
  cp polaw.keep ch4-polaw.00000
  # W(tau) in the header of label 0: the on-time flag (the second record) set.
  "$python" - << 'PY' || die "could not rewrite the header"
import struct
data = bytearray(open("ch4-polaw.00000", "rb").read())
assert struct.unpack_from("<iii", data, 12) == (4, 0, 4)
struct.pack_into("<i", data, 16, 1)
open("ch4-polaw.00000", "wb").write(bytes(data))
PY
  rm -f CRASH
  launch 1 "$excitor" -i full.in > tau.out 2> tau.err
  status=$?
  [ "$status" -eq 0 ] || fail "W(tau): status $status, 0 expected"
  has tau.out "BSE COMPLETED"
  ;;
ranks)
  # The same route on 1 and on 4 processes, each from a quasiprep run (prep.in of the fixture)
  # and a quasiel run (quasiel.in of F3) made here on as many processes: both from this
  # machine's save, not against F3, whose states came from another SCF.
  input full "dual_bse = 4.0"
  for np in 1 4; do
    mkdir "np$np" && cd "np$np" || die "no folder np$np"
    cp -r "$save/ch4.save" "$data/prep/prep.in" "$data/f3/quasiel.in" ../full.in .
    launch "$np" "$quasiprep" -i prep.in > prep.out 2> prep.err || die "quasiprep on $np: $(first_error prep.out)"
    launch "$np" "$quasiel" < quasiel.in > quasiel.out 2> quasiel.err || die "quasiel on $np: $(first_error quasiel.out)"
    launch "$np" "$excitor" -i full.in > bse.out 2> bse.err || fail "excitor on $np: $(first_error bse.out)"
    has bse.out "BSE COMPLETED"
    cd ..
  done
  [ -f np4/ch4.vww_bse1.4 ] && [ -f np4/ch4.wiwjwfc_red4 ] || die "no files of process 4"
  paste <(awk '/Eigenvalue number/ {print $4}' np1/bse.out) <(awk '/Eigenvalue number/ {print $4}' np4/bse.out) > pairs.txt
  [ "$(wc -l < pairs.txt)" -eq 16 ] || fail "16 eigenvalues expected on 1 and 4 processes"
  while read -r a b; do close "$b" "$a" 1e-8 "an eigenvalue on 4 processes (eV)"; done < pairs.txt
  ;;
fixture)
  # F3 regenerated by its script from the prepared files: the header of label 0 the same, the
  # matrix within 1e-9 of its largest element.
  "$data/f3/make_f3.sh" "$mpiexec" "$quasiel" "$work/again" > make.out 2>&1 || die "make_f3.sh: $(tail -3 make.out)"
  "$python" - "$data/f3" "$work/again" << 'PY' || fail "the regenerated label 0 differs from F3"
import struct, sys
import numpy as np
kept, again = sys.argv[1], sys.argv[2]

def header(path):
    data = open(path, "rb").read()
    label, ontime = struct.unpack_from("<i", data, 4)[0], struct.unpack_from("<i", data, 16)[0]
    time, numpw = struct.unpack_from("<d", data, 28)[0], struct.unpack_from("<i", data, 44)[0]
    return len(data), label, ontime, time, numpw

h1, h2 = header(kept + "/ch4-polaw.00000"), header(again + "/ch4-polaw.00000")
print("header kept", h1, "regenerated", h2)
m1 = np.fromfile(kept + "/ch4-polawd.00000")
m2 = np.fromfile(again + "/ch4-polawd.00000")
dev = np.abs(m1 - m2).max() / np.abs(m1).max() if m1.shape == m2.shape else np.inf
print(f"matrix: {m1.size} values, largest deviation {dev:.2e} of the largest element")
sys.exit(0 if h1 == h2 and h1[0] == 76 and h1[4] == 60 and m1.size == 3600 and dev <= 1e-9 else 1)
PY
  ;;
*)
  die "unknown case $case_name"
  ;;
esac
finish

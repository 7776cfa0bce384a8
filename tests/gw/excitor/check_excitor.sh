#!/usr/bin/env bash
# Whole runs of the Bethe-Salpeter program excitor on the CH4 fixture (tests/data/gw/ch4, saved by
# tarvel in SAVE by the fixture gw_ch4_save) and, for the cases that need them, the files quasiprep
# prepares from it in the work directory: a run from scratch on 2 processes with the periodic
# Coulomb kernel (stage 0, the polarizability basis of plane waves up to 2 Ry, "vgq" of each
# process; lanczos_restart 4 skips the Lanczos bases and the run stops in stage 3 for want of the
# head program's wings), then its Bethe-Salpeter files (restart_quasiel 7, l_bse, s_bse 0), but
# no screened interaction: a route that reaches the direct term stops in direct_w_exc naming the
# missing label 0 of quasiel's polaw files; status 1.
#   summary:     the report: "nkstot=", the run summary, "Dimension of the polarizability basis:"
#                with numw_prod, "Scissor operator (eV)=" with the scissor as given, the Kohn-Sham
#                energies equal to tarvel's (1e-4 eV), the reduced grid set up, then the stop of
#                the default route at the screened interaction (report, CRASH); l_verbose false drops only the
#                announcement of the energies.
#   routes:      l_tspace with the whole kernel runs the transition-space route up to the screened
#                interaction, which this work directory lacks (direct_w_exc names the missing
#                label 0); l_lanczos goes past its dipole to the same stop; both: the
#                transition-space route only.
#   kernel:      "vgq" and "vww_bse" are per process: on 1 process the record of the run's plane
#                waves is longer than the file of process 1 of 2 and its read fails (davcio); on
#                3 the files are longer than the record and read_vgq refuses them; without "vgq"
#                the read fails naming the file; with l_truncated_coulomb no "vgq" is read (the
#                truncation lines are printed and the route reached) but on 1 process the 2 files
#                of the pair potentials stop it.
#   refusals:    a prefix with ".." (read_input_bse), more valence states than bands
#                (make_v_state), l_scissor false without "ch4-bands.dat" (build_qpc naming it) and
#                with qpe_imax above the bands; with a band file written here the corrections are
#                made and the route reached.
#   independent: the independent-particle limit on a save of its own converged to 1e-15 Ry (no
#                quasiprep file at all): l_tspace, l_rpa, l_truncated_coulomb, scissor 1 eV give
#                "number of transitions nt:" 4 (8 - 4), one "Eigenvalue number" line each and
#                "BSE COMPLETED"; the eigenvalues are the sorted e_c - e_v + 1 eV of the save's
#                eigenvalues (1e-6 eV). With l_scissor false and qpe_imax 4 every valence state
#                takes its correction from "ch4-bands.dat" (-0.5 eV): the eigenvalues move by
#                0.5 eV from those of the scissor alone (2e-6 eV: the energies are applied as
#                single-precision factors); the default qpe_imax 1 stops in diago_exc (no
#                correction for valence state 2); with qpe_imax 8 every band
#                takes its own correction d_i of the file: e_c + d_c - e_v - d_v (2e-6 eV).
#   ranks:       the transition-space eigenvalues with the exchange (l_lf, truncated interaction,
#                dual_bse 4) on 1 and 4 processes agree to 1e-8 eV.
#   counts:      the product files of quasiprep read back by the probe of the program on 2
#                processes: as many listed pairs as quasiprep's "bse ii found=", 4 partners per
#                state (s_bse 0: every pair), numw_prod + 1 basis vectors (the periodic
#                interaction adds G = 0), and one pair-potential
#                record per pair in the file of each process.
# Usage: check_excitor.sh CASE MPIEXEC EXCITOR QUASIPREP SAVE TARVEL PROBE PYTHON
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
case_name=$1 mpiexec=$2 excitor=$3 quasiprep=$4 save=$5 tarvel=${6-} probe=${7-} python=${8-}
check_label=$case_name
make_work "excitor_$case_name"
cd "$work" || exit 1
unset SORVANE_TMPDIR

# The plane waves of the half sphere up to 2 Ry, G = 0 left out, two basis vectors each: the
# 56 of the 10-bohr cube.
numw=56
qp() {
  printf '%s\n' "&inputquasiprep" "  prefix = 'ch4', outdir = './', num_nbndv(1) = 4, num_nbndv(2) = 4," \
    "  pmat_type = 5, pmat_cutoff = 2.0, numw_prod = $numw, num_nbnds = 8," "  $2" / > "$1.in"
  launch 2 "$quasiprep" -i "$1.in" > "$1.out" 2> "$1.err"
}
cp -r "$save/ch4.save" .
case $case_name in
independent | ranks) ;;
*)
  qp prep "lanczos_restart = 4"
  [ -f ch4.vgq1 ] && [ -f ch4.vgq2 ] || die "quasiprep wrote no vgq files: $(first_error prep.out)"
  qp bse "restart_quasiel = 7, l_bse = .true., s_bse = 0.0, dual_bse = 4.0" ||
    die "quasiprep's Bethe-Salpeter files: $(first_error bse.out)"
  [ -f ch4.vww_bse1.1 ] && [ -f ch4.vww_bse1.2 ] || die "no vww_bse files"
  ;;
esac
rm -f CRASH

# bse NAME NP OPTIONS: excitor on NAME.in; its status
bse() {
  printf '%s\n' "&inputbse" "  prefix = 'ch4', outdir = './', num_nbndv(1) = 4, numw_prod = $numw," \
    "  $3" / > "$1.in"
  rm -f CRASH
  launch "$2" "$excitor" -i "$1.in" > "$1.out" 2> "$1.err"
}
# stops NAME NP ROUTINE TEXT OPTIONS: status 1, the routine and TEXT in the report and in the
# CRASH record
stops() {
  local n=$1 np=$2 routine=$3 text=$4 status
  shift 4
  bse "$n" "$np" "$*"
  status=$?
  [ "$status" -eq 1 ] || fail "$n: status $status, 1 expected"
  has "$n.out" "Error in routine $routine (1):"
  has "$n.out" "$text"
  if [ -f CRASH ]; then
    has CRASH "from $routine : error #"
    has CRASH "$text"
  else
    fail "$n: no CRASH record of $routine"
  fi
  lacks "$n.out" "BSE COMPLETED"
}
# stops_read NAME NP FILE OPTIONS: the read of FILE by davcio fails (status 1; the error code is
# the unit)
stops_read() {
  local n=$1 np=$2 file=$3 status
  shift 3
  bse "$n" "$np" "$*"
  status=$?
  [ "$status" -eq 1 ] || fail "$n: status $status, 1 expected"
  has "$n.out" "Error in routine davcio ("
  has "$n.out" "error while reading from file \"./$file\""
  lacks "$n.out" "BSE COMPLETED"
}
# The band energies (eV) of a report: the line after "band energies (ev):" (tarvel: "bands (ev):").
energies() { awk '/band(s| energies) \(ev\):/ {getline; getline; print; exit}' "$1"; }

case $case_name in
summary)
  stops run 2 direct_w_exc "ch4-polaw.00000\": file not found" "scissor = 1.0"
  for line in "nkstot=           1" "bravais-lattice index     =            1" \
    "kinetic-energy cutoff     =      15.0000  Ry" "number of Kohn-Sham states=            8" \
    "To check, we print the KS eigenvalues:" "highest occupied, lowest unoccupied level (ev):" \
    "Planes per process (custom)"; do
    has run.out "$line"
  done
  has_match run.out "^ *Dimension of the polarizability basis: *$numw\$"
  scissor=$(awk '/Scissor operator \(eV\)=/ {print $4; exit}' run.out)
  close "$scissor" 1.0 1e-15 "the scissor printed in eV"
  lacks run.out "Using truncated Coulomb interaction"
  # The band energies are tarvel's.
  read -r -a mine <<< "$(energies run.out)"
  read -r -a theirs <<< "$(energies "$save/ch4.scf.out")"
  [ "${#mine[@]}" -eq 8 ] && [ "${#theirs[@]}" -eq 8 ] || fail "8 band energies expected: ${mine[*]} / ${theirs[*]}"
  for i in 0 1 2 3 4 5 6 7; do close "${mine[$i]-}" "${theirs[$i]-}" 1e-4 "band $((i + 1)) (eV)"; done
  # The order of the report: the pass over the run, the summary, the input summary, the energies.
  order=$(grep -n -e "^ nkstot=" -e "bravais-lattice index" -e "Dimension of the polarizability" \
    -e "band energies (ev)" -e "Error in routine" run.out | cut -d: -f1 | tr '\n' ' ')
  sorted=$(echo "$order" | tr ' ' '\n' | grep . | sort -n | tr '\n' ' ')
  [ "$order" = "$sorted" ] && [ "$(echo "$order" | wc -w)" -eq 5 ] || fail "report order: $order"
  stops quiet 2 direct_w_exc "ch4-polaw.00000\": file not found" "l_verbose = .false."
  lacks quiet.out "To check, we print the KS eigenvalues:"
  has quiet.out "band energies (ev):"
  ;;
routes)
  w_text="ch4-polaw.00000\": file not found"
  stops tspace 2 direct_w_exc "$w_text" "l_tspace = .true."
  has tspace.out "number of transitions nt:          16"
  has tspace.out "Exchange part computed"
  stops lanczos 2 direct_w_exc "$w_text" "l_lanczos = .true."
  has lanczos.out "after dvpsi"
  stops both 2 direct_w_exc "$w_text" "l_tspace = .true., l_lanczos = .true."
  lacks both.out "before dvpsi"
  ;;
kernel)
  stops_read np1 1 ch4.vgq1 ""
  stops np3 3 read_vgq "a file ch4.vgq<n> holds more than one record of" ""
  stops trunc1 1 excitor "2 files ch4.vww_bse1.1 .. ch4.vww_bse1.2 were found" \
    "l_truncated_coulomb = .true., truncation_radius = 4.9"
  mkdir -p keep && mv ch4.vgq1 ch4.vgq2 keep/
  stops_read novgq 2 ch4.vgq1 ""
  lacks novgq.out "written by quasiprep"
  stops trunc 2 direct_w_exc "ch4-polaw.00000\": file not found" \
    "l_truncated_coulomb = .true., truncation_radius = 4.9"
  has trunc.out "Using truncated Coulomb interaction"
  has_match trunc.out "Truncation Radius (a.u.)= *4.9"
  ;;
refusals)
  stops up 2 read_input_bse "prefix" "prefix = '../ch4'"
  stops many 2 make_v_state "num_nbndv(1) = 9 must lie in 1..8" "num_nbndv(1) = 9"
  stops nofile 2 build_qpc "ch4-bands.dat" "l_scissor = .false., qpe_imin = 1, qpe_imax = 8"
  stops range 2 build_qpc "qpe_imax = 9 must satisfy" "l_scissor = .false., qpe_imin = 1, qpe_imax = 9"
  { printf '%8d\n%8d\n' 8 1; for i in 1 2 3 4 5 6 7 8; do
      printf '%5d%10.5f%10.5f%10.5f%10.5f\n' "$i" "-$((20 - i)).5" "-$((19 - i)).0" "-$((18 - i)).25" "-$((21 - i)).0"
    done; } > ch4-bands.dat
  stops qp 2 direct_w_exc "ch4-polaw.00000\": file not found" "l_scissor = .false., qpe_imin = 2, qpe_imax = 8"
  ;;
independent)
  rm -rf ch4.save
  sed 's/conv_thr = 1.0d-10/conv_thr = 1.0d-15/' "$save/ch4.scf.in" > tight.in
  grep -q 'conv_thr = 1.0d-15' tight.in || die "no conv_thr in the fixture's input"
  cp "$save"/*.UPF .
  launch 1 "$tarvel" -i tight.in > tight.out 2> tight.err || die "tarvel: $(first_error tight.out)"
  rm -f ch4.wfc*
  bse ip 1 "l_tspace = .true., l_rpa = .true., l_truncated_coulomb = .true., truncation_radius = 4.9, scissor = 1.0"
  [ $? -eq 0 ] || die "ip: $(first_error ip.out)"
  has_match ip.out "^ *number of transitions nt: *16\$"
  has ip.out "BSE COMPLETED"
  [ "$(grep -c 'Eigenvalue number' ip.out)" -eq 16 ] || fail "16 eigenvalue lines expected"
  absent ch4.vgq1 ch4.iwwbse1 ch4.zbse1 ch4.vww_bse1.1 ch4.wiwjwfc_red1 ch4-polaw.00000 ch4-bands.dat
  # The save's eigenvalues (Hartree) to the transition energies in eV.
  "$python" - ip.out ch4.save/K00001/eigenval.xml << 'PY' || fail "the eigenvalues are not e_c - e_v + 1 eV"
import re, sys
text = open(sys.argv[2]).read()
e = [2 * 13.605691930242388 * float(v) for v in
     re.search(r"<EIGENVALUES[^>]*>(.*?)</EIGENVALUES>", text, re.S).group(1).split()]
want = sorted(e[c] - e[v] + 1.0 for v in range(4) for c in range(4, 8))
got = [float(l.split()[3]) for l in open(sys.argv[1]) if "Eigenvalue number" in l]
worst = max(abs(a - b) for a, b in zip(want, got)) if len(got) == len(want) else float("inf")
print(f"independent-particle eigenvalues: largest deviation {worst:.2e} eV")
sys.exit(0 if worst <= 1e-6 else 1)
PY
  # The quasi-particle corrections of the bands up to the valence top (qpe_imax 4): every valence
  # state takes its correction (-0.5 eV each), the conduction states the scissor (1 eV), so each
  # transition moves by 1.5 eV. The default band range (qpe_imax 1, below the 4 valence states)
  # holds no correction for states 2 to 4: the run stops when the Hamiltonian is applied.
  { printf '%8d\n%8d\n' 8 1; for i in 1 2 3 4 5 6 7 8; do
      printf '%5d%10.5f%10.5f%10.5f%10.5f\n' "$i" "-$((20 - i)).0" "-$((20 - i)).2" "-$((20 - i)).5" "-$((21 - i)).0"
    done; } > ch4-bands.dat
  stops below 1 diago_exc "no quasi-particle correction for valence state 2 (qpe_imax = 1)" \
    "l_tspace = .true., l_rpa = .true., l_truncated_coulomb = .true., truncation_radius = 4.9, scissor = 1.0, l_scissor = .false."
  bse qp 1 "l_tspace = .true., l_rpa = .true., l_truncated_coulomb = .true., truncation_radius = 4.9, scissor = 1.0, l_scissor = .false., qpe_imax = 4"
  [ $? -eq 0 ] || die "qp: $(first_error qp.out)"
  paste <(awk '/Eigenvalue number/ {print $4}' ip.out) <(awk '/Eigenvalue number/ {print $4}' qp.out) > shift.txt
  [ "$(wc -l < shift.txt)" -eq 16 ] || fail "qp: 16 eigenvalues expected"
  # The energies enter as single-precision factors (e_v - scissor, e_v + correction and the
  # uniform correction): three roundings of at most half a unit of 2^-23 at |e_v| < 2 Ry, 1.7e-6 eV.
  while read -r a b; do close "$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.10f", b - a}')" 0.5 2e-6 "qp: the shift of a transition (eV)"; done < shift.txt
  # Every band in the file (qpe_imax 8): its own correction d_i = 0.1 i - 0.35 eV, the
  # conduction states through the uniform correction of band 8 and the weighted states.
  "$python" - << 'PY'
with open("ch4-bands.dat", "w") as f:
    f.write("%8d\n%8d\n" % (8, 1))
    for i in range(1, 9):
        e = -(20 - i) + 0.0
        f.write("%5d%10.5f%10.5f%10.5f%10.5f\n" % (i, e, e - 0.2, e + 0.1 * i - 0.35, e - 1))
PY
  bse all 1 "l_tspace = .true., l_rpa = .true., l_truncated_coulomb = .true., truncation_radius = 4.9, l_scissor = .false., qpe_imin = 1, qpe_imax = 8"
  [ $? -eq 0 ] || die "all: $(first_error all.out)"
  "$python" - all.out ch4.save/K00001/eigenval.xml << 'PY' || fail "all: the eigenvalues are not e_c + d_c - e_v - d_v"
import re, sys
text = open(sys.argv[2]).read()
e = [2 * 13.605691930242388 * float(v) for v in
     re.search(r"<EIGENVALUES[^>]*>(.*?)</EIGENVALUES>", text, re.S).group(1).split()]
d = [0.1 * i - 0.35 for i in range(1, 9)]
want = sorted(e[c] + d[c] - e[v] - d[v] for v in range(4) for c in range(4, 8))
got = [float(l.split()[3]) for l in open(sys.argv[1]) if "Eigenvalue number" in l]
worst = max(abs(a - b) for a, b in zip(want, got)) if len(got) == len(want) else float("inf")
print(f"eigenvalues with the corrections of every band: largest deviation {worst:.2e} eV")
sys.exit(0 if worst <= 2e-6 else 1)
PY
  ;;
ranks)
  for np in 1 4; do
    bse lf$np $np "l_tspace = .true., l_lf = .true., l_truncated_coulomb = .true., truncation_radius = 4.9, dual_bse = 4.0"
    [ $? -eq 0 ] || fail "lf$np: $(first_error lf$np.out)"
    has lf$np.out "BSE COMPLETED"
  done
  paste <(awk '/Eigenvalue number/ {print $4}' lf1.out) <(awk '/Eigenvalue number/ {print $4}' lf4.out) > pairs.txt
  [ "$(wc -l < pairs.txt)" -eq 16 ] || fail "16 eigenvalues expected on both process counts"
  while read -r a b; do close "$b" "$a" 1e-8 "an eigenvalue on 4 processes (eV)"; done < pairs.txt
  # The exchange raises the lowest energy above the independent-particle one (7.520 eV).
  e1=$(awk '/Eigenvalue number/ {print $4; exit}' lf1.out)
  above "the lowest energy with the exchange" "$e1" 7.53
  ;;
counts)
  printf '%s\n' "&inputbse" "  prefix = 'ch4', outdir = './', num_nbndv(1) = 4, numw_prod = $numw, l_tspace = .true." / > counts.in
  BSE_PROBE=counts launch 2 "$probe" -i counts.in > counts.out 2> counts.err || die "probe: $(first_error counts.out)"
  found=$(awk '/bse ii found=/ {print $NF; exit}' bse.out)
  value() { awk -v k="$1" '$1 == "PROBE" && $2 == k {printf "%d", $3}' counts.out; }
  [ -n "$found" ] && [ "$(value pairs)" = "$found" ] || fail "pairs read back: $(value pairs), quasiprep found $found"
  [ "$(value partners)" = 4 ] || fail "partners: $(value partners), 4 expected"
  [ "$(value states)" = 4 ] || fail "states: $(value states), 4 expected"
  # The periodic interaction adds the G = 0 vector to the basis.
  [ "$(value numw_prod)" = $((numw + 1)) ] || fail "basis size: $(value numw_prod), $((numw + 1)) expected"
  [ "$(value vww_records_min)" = "$found" ] && [ "$(value vww_records_max)" = "$found" ] ||
    fail "pair-potential records $(value vww_records_min)..$(value vww_records_max), $found expected"
  ;;
*)
  die "unknown case $case_name"
  ;;
esac
finish

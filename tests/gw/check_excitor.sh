#!/usr/bin/env bash
# Whole runs of the Bethe-Salpeter program excitor on the CH4 fixture (tests/data/gw/ch4, saved by
# tarvel in SAVE by the fixture gw_ch4_save) and the files quasiprep prepares from it in the work
# directory: a run from scratch on 2 processes with the periodic Coulomb kernel (stage 0, the
# polarizability basis of plane waves up to 2 Ry, "vgq" of each process; lanczos_restart 4 skips
# the Lanczos bases and the run stops in stage 3 for want of the head program's wings), then its
# Bethe-Salpeter files (restart_quasiel 7, l_bse). Until the routes are in the program every run
# that loads everything stops at its route with "<routine>: not yet available" and status 1.
#   summary:   the report: "nkstot=", the run summary, "Dimension of the polarizability basis:"
#              with numw_prod, "Scissor operator (eV)=" with the scissor as given, the Kohn-Sham
#              energies equal to tarvel's (1e-4 eV), the reduced grid set up, then the stop of the
#              default route find_eig (report and CRASH); l_verbose false drops only the
#              announcement of the energies.
#   routes:    l_tspace, l_lanczos, both: the route that stops is tspace_diago, lanczos,
#              tspace_diago.
#   kernel:    "vgq" and "vww_bse" are per process: on 1 and 3 processes the run stops naming
#              read_vgq, the 2 files found and the count to use; without "vgq" it names the
#              quasiprep run that writes it; with l_truncated_coulomb no "vgq" is read (the
#              truncation lines are printed and the route reached) but on 1 process the 2 files
#              of the pair potentials stop it.
#   refusals:  a prefix with ".." (read_input_bse), more valence states than bands
#              (make_v_state), l_scissor false without "ch4-bands.dat" (build_qpc naming it) and
#              with qpe_imax above the bands; with a band file written here the corrections are
#              made and the route reached.
# Usage: check_excitor.sh CASE MPIEXEC EXCITOR QUASIPREP SAVE
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 excitor=$3 quasiprep=$4 save=$5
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
qp prep "lanczos_restart = 4"
[ -f ch4.vgq1 ] && [ -f ch4.vgq2 ] || die "quasiprep wrote no vgq files: $(first_error prep.out)"
qp bse "restart_quasiel = 7, l_bse = .true., s_bse = 0.0, dual_bse = 4.0" ||
  die "quasiprep's Bethe-Salpeter files: $(first_error bse.out)"
[ -f ch4.vww_bse1.1 ] && [ -f ch4.vww_bse1.2 ] || die "no vww_bse files"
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
# The band energies (eV) of a report: the line after "band energies (ev):" (tarvel: "bands (ev):").
energies() { awk '/band(s| energies) \(ev\):/ {getline; getline; print; exit}' "$1"; }

case $case_name in
summary)
  stops run 2 find_eig "find_eig: not yet available" "scissor = 1.0"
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
  stops quiet 2 find_eig "find_eig: not yet available" "l_verbose = .false."
  lacks quiet.out "To check, we print the KS eigenvalues:"
  has quiet.out "band energies (ev):"
  ;;
routes)
  stops tspace 2 tspace_diago "tspace_diago: not yet available" "l_tspace = .true."
  stops lanczos 2 lanczos "lanczos: not yet available" "l_lanczos = .true."
  stops both 2 tspace_diago "tspace_diago: not yet available" "l_tspace = .true., l_lanczos = .true."
  lacks both.out "lanczos: not yet available"
  ;;
kernel)
  for np in 1 3; do
    stops np$np "$np" read_vgq "2 files ch4.vgq1 .. ch4.vgq2 were found, one per process" ""
    has "np$np.out" "but this run has $np processes: run it on 2 processes"
  done
  stops trunc1 1 excitor "2 files ch4.vww_bse1.1 .. ch4.vww_bse1.2 were found" \
    "l_truncated_coulomb = .true., truncation_radius = 4.9"
  mkdir -p keep && mv ch4.vgq1 ch4.vgq2 keep/
  stops novgq 2 read_vgq "no file ch4.vgq1 in ./: the Coulomb kernel written by quasiprep with l_truncated_coulomb = .false." ""
  stops trunc 2 find_eig "find_eig: not yet available" \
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
  stops qp 2 find_eig "find_eig: not yet available" "l_scissor = .false., qpe_imin = 2, qpe_imax = 8"
  ;;
*)
  die "unknown case $case_name"
  ;;
esac
finish

#!/usr/bin/env bash
# ballistra as a user runs it. Cases:
#   na-wire       a one-atom Na wire saved by tarvel (15 Ry): lwrite_cond prints the geometry, the
#                 radii of the nonlocal spheres and writes the region file; the radii against the
#                 closed form of the analytic projectors, the Fermi energy against tarvel's, the
#                 orbital groups against the geometry; lread_cond reprints the same orbitals and
#                 slabs and the number of plane waves within ecut2d; a region file rewritten from
#                 itself and one written on 2 processes are byte-identical; the orbital path of
#                 the matching runs to the stop at the band report; cut-offs that differ
#                 between lead and scattering region are refused.
#   free-electron region files written by python (cosine potentials, no orbitals): the summary of
#                 identical leads, the automatic k grid of a square cell, the local basis, slab
#                 matching and complex bands up to the stop at the band report, the files of
#                 local functions written and read back.
#   refusals      status 1 with the message for each bad input or layout.
# Usage: check_ballistra.sh CASE MPIEXEC BALLISTRA TARVEL PYTHON
set -u
case_name=$1 mpiexec=$2 ballistra=$3 tarvel=$4 python=$5
check_label=$case_name
. "$(dirname "$0")/../support/check-lib.sh"
here=$(cd "$(dirname "$0")" && pwd)
make_work "ballistra_$case_name"
cd "$work" || die "no work directory"
rytoev=13.605691930242388

# input NAME BODY [LISTS]: a ballistra input NAME.in with the namelist BODY and the lines after it
# (default: one k point (0, 0) of weight 1 and one energy 0).
input() {
  printf '&inputcond\n%s\n/\n%b' "$2" "${3:-1\n0.0 0.0 1.0\n1\n0.0\n}" > "$1.in"
}

# refused NAME NP MESSAGE [ARGS]: ballistra on NAME.in ends with status 1 and MESSAGE.
refused() {
  local name=$1 np=$2 message=$3
  shift 3
  launch "$np" "$ballistra" -i "$name.in" "$@" > "$name.out" 2> "$name.err"
  local status=$?
  [ "$status" -eq 1 ] || fail "$name: exit status $status, expected 1"
  has "$name.out" "$message"
}

na_wire_input() {  # na_wire_input PREFIX ECUT
  cat > "$1.scf.in" << EOF2
&CONTROL
  calculation = 'scf'
  prefix = '$1'
  outdir = './out'
  pseudo_dir = '$test_data'
/
&SYSTEM
  ibrav = 6, celldm(1) = 12.0, celldm(3) = 0.7
  nat = 1, ntyp = 1
  ecutwfc = $2
  occupations = 'smearing', smearing = 'mv', degauss = 0.02
  input_dft = 'PZ'
/
&ELECTRONS
  conv_thr = 1.0d-8
/
ATOMIC_SPECIES
  Na  22.99  Na.gth
ATOMIC_POSITIONS alat
  Na  0.0  0.0  0.05
K_POINTS automatic
  1 1 8 0 0 0
EOF2
}

# The radius (alat) of a GTH projector r^(l+2(i-1)) exp(-r^2/2 rl^2) (times r for beta): the
# outermost r where |beta/r| falls to 1e-4 of its largest value, by bisection beyond the maximum.
gth_radius() {  # l i rl alat
  awk -v l="$1" -v i="$2" -v rl="$3" -v a="$4" 'function f(r) { return r^(l + 2 * (i - 1)) * exp(-r * r / (2 * rl * rl)) }
    BEGIN { n = l + 2 * (i - 1); rm = (n > 0) ? rl * sqrt(n) : 0; t = 1e-4 * f(rm > 0 ? rm : 1e-9);
            lo = (rm > 0 ? rm : 1e-9); hi = 50;
            for (k = 0; k < 200; k++) { m = (lo + hi) / 2; if (f(m) > t) lo = m; else hi = m }
            printf "%.6f", lo / a }'
}

case $case_name in
na-wire)
  na_wire_input na 15.0
  run_ok na.scf 1 "$tarvel" || finish
  input write "  outdir = './out'\n  prefixl = 'na'\n  lwrite_cond = .true.\n  save_file = 'na_wire'"
  sed -i 's/\\n/\n/g' write.in
  run_ok write 1 "$ballistra" || finish
  for text in "===== INPUT FILE containing the left lead =====" "     GEOMETRY:" \
    " Radii of nonlocal spheres: " "information needed for BALLISTRA has been written in file"; do
    has write.out "$text"
  done
  present na_wire.l
  absent na_wire.s na_wire.r
  close "$(awk '/the cross section/ {print $5}' write.out)" 144.0 0.00005 "cross section a^2 (bohr^2)"
  close "$(awk '/l of the unit cell/ {print $7}' write.out)" 0.7 0.00005 "cell length (alat)"
  close "$(awk '/lattice parameter/ {print $5}' write.out)" 12.0 0.00005 "alat (bohr)"
  # Radii: s1, s2, p of the Na file (rs 0.661104, rp 0.857119), to one step of the log mesh.
  read -r r1 r2 r3 < <(awk '/radius \(alat units\)/ {on = 1; next} on && NF == 4 {printf "%s ", $4}' write.out)
  near_rel "$r1" "$(gth_radius 0 1 0.661104 12)" 0.013 "radius of the first s projector"
  near_rel "$r2" "$(gth_radius 0 2 0.661104 12)" 0.013 "radius of the second s projector"
  near_rel "$r3" "$(gth_radius 1 1 0.857119 12)" 0.013 "radius of the p projector"
  # The region file: Fermi energy (line 8) against tarvel's, the slab count against nr3s, and
  # the orbital counts against the geometry: every sphere (radius above 0.05, below 0.65) crosses
  # z = 0 and its image crosses z = L, so the 1 + 1 + 3 orbitals appear twice, none inside.
  ef_ev=$(awk '/the Fermi energy is/ {print $5}' na.scf.out)
  close "$(sed -n 8p na_wire.l)" "$(awk -v e="$ef_ev" -v c=$rytoev 'BEGIN {printf "%.10f", e / c}')" 0.00001 "Fermi energy (Ry)"
  nr3s=$(awk '$1 == "nr3s" {print $3}' write.out)
  [ "$(sed -n 9p na_wire.l | awk '{print $3}')" = "$nr3s" ] || fail "slab count of the file is not nr3s = $nr3s"
  [ "$(sed -n 10p na_wire.l | awk '{print $1, $2, $3}')" = "5 0 10" ] || fail "orbital counts: $(sed -n 10p na_wire.l)"

  # The same regions from the file: the summary reprints the orbitals and slabs.
  input read "  lread_cond = .true.\n  save_file = 'na_wire'\n  ecut2d = 15.0"
  sed -i 's/\\n/\n/g' read.in
  refused read 1 "summary_band: not yet available"
  has read.out "ngper, n2d = "
  has read.out "----- Complex band structure calculation -----"
  [ "$(awk '/^ +nrx +=/ {print $3}' read.out)" = "$(awk '$1 == "nr1s" {print $3}' write.out)" ] || fail "nrx of the summary"
  [ "$(awk '/^ +nocros +=/ {print $3}' read.out)" = 5 ] || fail "nocros of the summary"
  [ "$(awk '/^ +nrz +=/ {print $3}' read.out)" = "$nr3s" ] || fail "nrz of the summary"
  # Orbital centres of the summary against the file's taunew (every fourth value from the third).
  awk '/taunew\(/ {sub(/.*=\(/, ""); sub(/\)/, ""); print $3}' read.out > centres.txt
  [ "$(wc -l < centres.txt)" = 10 ] || fail "the summary lists $(wc -l < centres.txt) orbitals"
  close "$(sed -n 1p centres.txt)" 0.05 0.00005 "centre of the first orbital (alat)"
  close "$(sed -n 10p centres.txt)" 0.75 0.00005 "centre of the last orbital: z + L (alat)"
  # Slab table: 24 slabs of 0.7/24 alat, the last ending at L.
  close "$(awk '/k slab/ {on = 1; next} on && NF == 5 && $1 ~ /^[0-9]+$/ {z = $3} END {print z}' read.out)" 0.7 0.00005 "last slab boundary"
  # Plane waves within ecut2d = 15 Ry at k = 0: |G|^2 (2 pi/alat)^2 <= 15 on the 30 x 30 grid.
  ng=$(awk 'BEGIN {t = (2 * 3.14159265358979 / 12)^2; for (i = -14; i <= 15; i++) for (j = -14; j <= 15; j++) if ((i * i + j * j) * t <= 15) n++; print n}')
  [ "$(awk '/ngper, shell number =/ {print $5}' read.out)" = "$ng" ] || fail "ngper: $(grep 'ngper,' read.out), expected $ng"

  # Read and write again: the same bytes; and the same file from 2 processes.
  input rewrite "  lread_cond = .true.\n  lwrite_cond = .true.\n  save_file = 'na_wire'"
  sed -i 's/\\n/\n/g' rewrite.in
  cp na_wire.l first.l
  run_ok rewrite 1 "$ballistra"
  cmp -s first.l na_wire.l || fail "the region file rewritten from itself differs"
  sed "s/save_file = 'na_wire'/save_file = 'na_wire_np2'/" write.in > write2.in
  run_ok write2 2 "$ballistra"
  cmp -s na_wire.l na_wire_np2.l || fail "the region file of 2 processes differs"

  # A scattering region saved with another cut-off.
  na_wire_input na16 16.0
  run_ok na16.scf 1 "$tarvel" || finish
  input cutoffs "  outdir = './out'\n  prefixl = 'na'\n  prefixs = 'na16'\n  ikind = 1\n  lwrite_cond = .true.\n  save_file = 'cut'"
  sed -i 's/\\n/\n/g' cutoffs.in
  refused cutoffs 1 "different cut-offs on left lead and scattering region"
  absent cut.l cut.s
  # An unpolarized ground state has one spin channel.
  input spin "  outdir = './out'\n  prefixl = 'na'\n  iofspin = 2\n  lwrite_cond = .true.\n  save_file = 'spin'"
  sed -i 's/\\n/\n/g' spin.in
  refused spin 1 "iofspin must be 1 or 2 in a spin-polarized run, 1 otherwise"
  absent spin.l
  ;;

free-electron)
  "$python" "$here/cond_region_file.py" free .l cosine 12 12 10 > /dev/null || die "python region file"
  "$python" "$here/cond_region_file.py" free .s cosine 12 12 10 > /dev/null || die "python region file"
  input grid "  lread_cond = .true.\n  save_file = 'free'\n  ikind = 1\n  ecut2d = 4.0" "0\n2 2 0 0\n1\n0.0\n"
  sed -i 's/\\n/\n/g' grid.in
  refused grid 1 "summary_band: not yet available"
  has grid.out "ngper, n2d = "
  has grid.out "--- T calc. with identical leads (ikind=1) --- "
  has grid.out "----- Information about scattering region -----"
  # A 2 x 2 grid of the square cell, identity and time reversal: the four points, weight 1/4.
  [ "$(awk '/number of k_\|\| points=/ {print $NF}' grid.out)" = 4 ] || fail "$(grep 'k_||' grid.out)"
  awk '/wk =/ {print $NF}' grid.out | while read -r w; do close "$w" 0.25 0.0000001 "k weight"; done
  # The first k point's plane waves: |G|^2 (2 pi/10)^2 <= 4 Ry.
  ng=$(awk 'BEGIN {t = (2 * 3.14159265358979 / 10)^2; for (i = -5; i <= 6; i++) for (j = -5; j <= 6; j++) if ((i * i + j * j) * t <= 4) n++; print n}')
  [ "$(awk '/ngper, shell number =/ {print $5; exit}' grid.out)" = "$ng" ] || fail "ngper: $(grep 'ngper,' grid.out), expected $ng"
  # With energies as the outer loop the pair lines come first.
  input ek "  lread_cond = .true.\n  save_file = 'free'\n  ikind = 0\n  ecut2d = 4.0\n  loop_ek = .true."
  sed -i 's/\\n/\n/g' ek.in
  refused ek 2 "summary_band: not yet available"
  has ek.out "---  E-Ef =    0.0000000  k =    0.0000000   0.0000000"
  # The local functions written per k point and energy and read back: the reading run solves no
  # slab eigenproblem (no basis line) and reaches the same stop; another name is not found.
  input wloc "  lread_cond = .true.\n  save_file = 'free'\n  ecut2d = 4.0\n  fil_loc = 'loc'\n  lwrite_loc = .true.\n  outdir = './'"
  sed -i 's/\\n/\n/g' wloc.in
  refused wloc 2 "summary_band: not yet available"
  [ -f os.loc.k1.e1_ ] || fail "no file of local functions of k point 1, energy 1: $(ls)"
  [ -f os.loc.k1.e1_2 ] || fail "no file of local functions of the second process: $(ls)"
  sed 's/lwrite_loc/lread_loc/' wloc.in > rloc.in
  refused rloc 2 "summary_band: not yet available"
  grep -q "ngper, n2d = " rloc.out && fail "the reading run built the basis again"
  sed 's/lwrite_loc/lread_loc/; s/fil_loc = .loc./fil_loc = '"'"'other'"'"'/' wloc.in > nloc.in
  refused nloc 2 "fil_loc not found"
  # Files of 2 processes read on 1: refused, not read past their slabs.
  cp rloc.in rloc1.in
  refused rloc1 1 "the file of local functions was written for another run layout"
  ;;

refusals)
  "$python" "$here/cond_region_file.py" free .l constant 6 6 8 > /dev/null || die "python region file"
  "$python" "$here/cond_region_file.py" free .s constant 6 6 8 > /dev/null || die "python region file"
  "$python" "$here/cond_region_file.py" free .r constant 6 6 8 > /dev/null || die "python region file"
  base="  lread_cond = .true.\n  save_file = 'free'\n  ecut2d = 4.0"
  input layout "$base"
  sed -i 's/\\n/\n/g' layout.in
  refused layout 3 "you should use 2^N number of CPUs"
  refused layout 2 "pools not implemented" -nk 2
  input energies "$base\n  start_e = 6" "1\n0.0 0.0 1.0\n5\n0.0\n0.1\n0.2\n0.3\n0.4\n"
  input tkplot "$base\n  tk_plot = -1\n  ikind = 1" "0\n2 2 0 0\n1\n0.0\n"
  input restart "$base\n  ikind = 1\n  recover = .true."
  input lorb "$base\n  ikind = 2\n  lorb = .true."
  input ikind "$base\n  ikind = 3"
  input negative "$base" "-1\n2 2 0 0\n1\n0.0\n"
  input weights "$base" "2\n0.0 0.0 0.0\n0.5 0.0 0.0\n1\n0.0\n"
  input missing "  lread_cond = .true.\n  save_file = 'nothing'\n  ecut2d = 4.0"
  input noecut "  lread_cond = .true.\n  save_file = 'free'"
  input long "  prefixl = '$(printf 'p%.0s' $(seq 300))'"
  input namelist "  ikind = 1\n  no_such_variable = 2"
  input noregion "  ikind = 0\n  lwrite_cond = .true."
  for f in energies tkplot restart lorb ikind negative weights missing noecut long namelist noregion; do
    sed -i 's/\\n/\n/g' "$f.in"
  done
  refused energies 1 "wrong value of start_e"
  refused tkplot 1 "tk_plot should be > 0"
  refused restart 1 "you must specify tran_prefix in order to restart"
  refused lorb 1 "lorb not working with ikind = 2"
  refused ikind 1 "ikind must be 0, 1 or 2"
  refused negative 1 "wrong number of k points"
  refused weights 1 "the weights of the k points sum to zero"
  refused missing 1 "region file nothing.l not found"
  absent nothing.l
  refused noecut 1 "ecut2d must be given"
  refused long 1 "prefixl is longer than 256 characters"
  refused namelist 1 "reading inputcond namelist"
  refused noregion 1 "no ground state of the left lead"
  absent .l
  ;;
*)
  die "unknown case $case_name"
  ;;
esac
finish "ballistra $case_name: all checks passed"

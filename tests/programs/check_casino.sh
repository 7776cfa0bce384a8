#!/usr/bin/env bash
# The CASINO export in whole tarvel runs of silicon (GTH), each case in a fresh directory:
#   without -tarvel2casino the run ends normally and a malformed "tarvel2casino.dat" in the output
#   directory is never read, nothing is written for CASINO; a blip multiplicity not above zero
#   stops naming the file; two pools (-nk 2) and a noncollinear run are refused by the export after
#   their SCF; a total energy with a term the export does not recompute (Grimme-D2, PAW one-centre
#   energies, the Hubbard energy of DFT+U) stops with "Mismatch in computed energy" after the
#   "Etot:" line; ultrasoft species (bare coefficients, augmented density) export.
#   Plane waves (blip_convert false), read back by casino_wfn_check.py: the printed energy terms
#   sum to the SCF total energy; the file against the saved run's coefficients (dumped by the
#   probe): G = 0 first, lengths in order, the whole sphere at Gamma, normalized orbitals equal
#   to the run's coefficient by coefficient and in their sums at random points, k points,
#   eigenvalues, the order k, spin, band; at Gamma, at two k points, spin-polarized with smearing
#   (the -TS term in the sum and in the file's total-energy line); PBE0 (the exact-exchange term).
#   The forces of a run with the export equal those without it. The files of -n 1 and -n 3 agree
#   (same lines, same G vectors, energies and eigenvalues within 1e-5, degenerate sets spanning
#   the same space).
#   Blips (Gamma, 5 bands: real orbitals in pairs and one alone; two k points: complex orbitals),
#   on 1 and 3 processes: without an options file the binary file, whose 4-byte framing, header
#   records and coefficients are read back against the text file of the same run, also in
#   single precision; the text file's blip sums at random points against the plane-wave
#   orbitals of the same run, and the overlaps of the run's accuracy test reproduced at other
#   random points; the messages of the rounds over the processes. Molecular dynamics: one file
#   per ionic step ("" for the first, ".1" for the next).
# Usage: check_casino.sh MPIEXEC TARVEL SI_GTH PROBE PYTHON
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 si_gth=$3 probe=$4 python=$5
checker=$(cd "$(dirname "$0")" && pwd)/casino_wfn_check.py
make_work tarvel_casino
cd "$work" || exit 1
cp "$si_gth" Si.gth

make_input() { # NAME SYSTEM-LINES K_POINTS-CARD
  mkdir -p "out_$1"
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './out_$1', pseudo_dir = '.', tprnfor = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, ecutwfc = 12
  $2
/
&ELECTRONS
  conv_thr = 1.0d-10
/
ATOMIC_SPECIES
  Si 28.0855 Si.gth
ATOMIC_POSITIONS alat
  Si 0.00 0.00 0.00
  Si 0.25 0.25 0.25
$3
IN
}
# run NAME NP SWITCH: the exit status
run() {
  "$mpiexec" -n "$2" "$tarvel" $3 -i "$1.in" > "$1.out" 2> "$1.err"
}
casino_files() { ls "out_$1" 2>/dev/null | grep -c -E 'pwfn|bwfn'; }

# Without the switch: a normal run; the malformed options file is not read.
make_input plain "" "K_POINTS gamma"
echo "&inputpp blip_convert = oops /" > out_plain/tarvel2casino.dat
run plain 1 "" || fail "plain: exit status $?: $(grep -m1 -A1 'Error in routine' plain.out)"
grep -q '^!' plain.out || fail "plain: no converged energy"
[ "$(casino_files plain)" -eq 0 ] || fail "plain: CASINO files written"

# dump NAME: the saved run's coefficients (one process)
dump() {
  WFC_OUTDIR="./out_$1/" WFC_PREFIX="$1" WFC_FILE="$1.dump" "$probe" > "$1.probe" 2>&1 ||
    fail "$1: the probe failed"
}
# pw NAME NP SYSTEM-LINES K_POINTS-CARD: a plane-wave export
pw() {
  make_input "$1" "$3" "$4"
  echo "&inputpp blip_convert = .false. /" > "out_$1/tarvel2casino.dat"
  run "$1" "$2" -tarvel2casino || fail "$1: exit status $?: $(grep -m1 -A1 'Error in routine' "$1.out")"
  grep -qF "Energies determined by tarvel2casino tool" "$1.out" || fail "$1: no energy report"
  grep -qF "Writing file $1.pwfn.data for program CASINO." "$1.out" || fail "$1: no file message"
  [ "$(casino_files "$1")" -eq 1 ] || fail "$1: $(ls "out_$1")"
}
check_pw() { # NAME: against the saved run
  dump "$1"
  "$python" "$checker" pwfn "out_$1/$1.pwfn.data" "$1.dump" "$1.out" || fail "$1: the plane-wave file"
}
same() { # NAME1 NAME2 EXTENSION
  "$python" "$checker" same "out_$1/$1.$3" "out_$2/$2.$3" 1e-5 || fail "$1 against $2"
}
kpts="K_POINTS automatic
  2 2 2 1 1 1"
pw pw_gamma 1 "" "K_POINTS gamma"
check_pw pw_gamma
pw pw_gamma3 3 "" "K_POINTS gamma"
same pw_gamma pw_gamma3 pwfn.data
pw pw_k 1 "" "$kpts"
check_pw pw_k
pw pw_k3 3 "" "$kpts"
same pw_k pw_k3 pwfn.data
# The same cell scaled to alat = 11 with the cut-off scaled by (10.2/11)^2: the same G vectors
# in units of 2 pi/alat, sorted by their lengths in those units, so listed in the same order.
make_input pw_k11 "" "$kpts"
sed -i 's/celldm(1) = 10.20, \(.*\)ecutwfc = 12/celldm(1) = 11.0, \1ecutwfc = 10.318016528925618/' pw_k11.in
echo "&inputpp blip_convert = .false. /" > out_pw_k11/tarvel2casino.dat
run pw_k11 1 -tarvel2casino || fail "pw_k11: exit status $?"
"$python" - out_pw_k/pw_k.pwfn.data 10.20 out_pw_k11/pw_k11.pwfn.data 11.0 <<'PY' ||
import math, sys
def order(path, alat):
    lines = open(path).read().splitlines()
    i = lines.index(" Number of G-vectors")
    n = int(lines[i + 1])
    return [tuple(round(float(x) * alat / (2 * math.pi)) for x in lines[i + 3 + j].split())
            for j in range(n)]
a, b = order(sys.argv[1], float(sys.argv[2])), order(sys.argv[3], float(sys.argv[4]))
if a != b:
    print("G vectors: %d entries, %d, first difference at %s" % (len(a), len(b),
          next((j for j, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))))
    sys.exit(1)
PY
  fail "pw_k11: the G vectors of the scaled cell in another order"
pw pw_spin 1 "nspin = 2, starting_magnetization(1) = 0.3, occupations = 'smearing', degauss = 0.05, nbnd = 6" "$kpts"
check_pw pw_spin
grep -q "Smearing (-TS)" pw_spin.out || fail "pw_spin: no smearing term"
grep -qF "Total energy (au per primitive cell; includes -TS term)" out_pw_spin/pw_spin.pwfn.data ||
  fail "pw_spin: the total-energy label of a smeared run"
grep -qE "Smearing|EXX energy" pw_gamma.out && fail "pw_gamma: a smearing or exact-exchange term"
# A hybrid functional: the exact-exchange term in the sum.
pw pw_exx 1 "input_dft = 'pbe0', nqx1 = 1, nqx2 = 1, nqx3 = 1" "K_POINTS gamma"
grep -q " EXX energy  " pw_exx.out || fail "pw_exx: no exact-exchange term"
"$python" "$checker" energies pw_exx.out || fail "pw_exx: the energy terms"
# The potential the forces use is the SCF's: the same forces as without the export.
diff <(grep -A3 "Forces acting on atoms" plain.out) <(grep -A3 "Forces acting on atoms" pw_gamma.out) ||
  fail "pw_gamma: other forces than without the export"
grep -q "Forces acting on atoms" pw_gamma.out || fail "pw_gamma: no forces"

# Blips. export NAME NP SYSTEM-LINES K_POINTS-CARD OPTIONS FILE-EXTENSION ("" OPTIONS: no file)
export_run() {
  make_input "$1" "$3" "$4"
  [ -n "$5" ] && echo "&inputpp $5 /" > "out_$1/tarvel2casino.dat"
  run "$1" "$2" -tarvel2casino || fail "$1: exit status $?: $(grep -m1 -A1 'Error in routine' "$1.out")"
  grep -qF "Energies determined by tarvel2casino tool" "$1.out" || fail "$1: no energy report"
  grep -qF "Writing file $1.$6 for program CASINO." "$1.out" || fail "$1: no file message"
  [ -f "out_$1/$1.$6" ] || fail "$1: no file $1.$6: $(ls "out_$1")"
}
bwfn() { # BLIPS PLANE-WAVES POINTS
  "$python" "$checker" bwfn "out_$1/$1.bwfn.data" "out_$2/$2.pwfn.data" "$1.out" "$3" ||
    fail "$1: the blip file against $2"
}
b1() { # BINARY TEXT single|double PLANE-WAVES
  "$python" "$checker" b1 "out_$1/$1.bwfn.data.b1" "out_$2/$2.bwfn.data" "$3" "out_$4/$4.pwfn.data" ||
    fail "$1: the binary blip file"
}
text="blip_binary = .false., n_points_for_test = 30"
five="nbnd = 5"
# Gamma: real orbitals, two per transform, the fifth alone; with no options file, binary.
export_run bg 1 "$five" "K_POINTS gamma" "" bwfn.data.b1
export_run bg_t 1 "$five" "K_POINTS gamma" "$text" bwfn.data
export_run bg_pw 1 "$five" "K_POINTS gamma" "blip_convert = .false." pwfn.data
grep -qF "Blip grid: 8x8x8" bg.out || fail "bg: $(grep 'Blip grid' bg.out)"
b1 bg bg_t double bg_pw
bwfn bg_t bg_pw 30
grep -qF "Transformed real orbital k=1, spin=1, band=5 on node 0" bg_t.out || fail "bg_t: messages"
export_run bg3_t 3 "$five" "K_POINTS gamma" "$text" bwfn.data
export_run bg3_pw 3 "$five" "K_POINTS gamma" "blip_convert = .false." pwfn.data
bwfn bg3_t bg3_pw 30
same bg_t bg3_t bwfn.data
for m in "band=2 on node 0" "band=3 on node 1" "band=4 on node 1" "band=5 on node 2"; do
  grep -qF "Transformed real orbital k=1, spin=1, $m" bg3_t.out || fail "bg3_t: no message $m"
done
# Two k points: complex orbitals, one per process and round; binary in single precision.
export_run bk_t 1 "$five" "$kpts" "$text" bwfn.data
export_run bk_pw 1 "$five" "$kpts" "blip_convert = .false." pwfn.data
export_run bk_s 1 "$five" "$kpts" "blip_single_prec = .true." bwfn.data.b1
bwfn bk_t bk_pw 30
b1 bk_s bk_t single bk_pw
export_run bk3_t 3 "$five" "$kpts" "$text" bwfn.data
export_run bk3_pw 3 "$five" "$kpts" "blip_convert = .false." pwfn.data
bwfn bk3_t bk3_pw 30
same bk_t bk3_t bwfn.data
grep -qF "Transformed complex orbital k=2, spin=1, band=5 on node 0" bk3_t.out || fail "bk3_t: messages"

# Molecular dynamics: one file per ionic step, the step number as suffix after the first.
mkdir -p out_md
cat > md.in <<IN
&CONTROL
  calculation = 'md', prefix = 'md', outdir = './out_md', pseudo_dir = '.', nstep = 2, dt = 20
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, ecutwfc = 12
/
&ELECTRONS
  conv_thr = 1.0d-10
/
&IONS
/
ATOMIC_SPECIES
  Si 28.0855 Si.gth
ATOMIC_POSITIONS alat
  Si 0.00 0.00 0.00
  Si 0.26 0.25 0.25
K_POINTS gamma
IN
echo "&inputpp blip_convert = .false. /" > out_md/tarvel2casino.dat
run md 1 -tarvel2casino || fail "md: exit status $?: $(grep -m1 -A1 'Error in routine' md.out)"
[ "$(ls out_md | grep -c pwfn)" -eq 2 ] && [ -f out_md/md.pwfn.data ] && [ -f out_md/md.pwfn.data.1 ] ||
  fail "md: $(ls out_md)"
atoms() { grep -A2 "Atomic number and position" "$1" | tail -1; }
[ "$(atoms out_md/md.pwfn.data)" != "$(atoms out_md/md.pwfn.data.1)" ] || fail "md: the atoms did not move"
"$python" "$checker" energies md.out || fail "md: the energies of the last step"

# A term of the SCF total energy the export does not recompute.
make_input d2 "vdw_corr = 'grimme-d2'" "K_POINTS gamma"
run d2 1 -tarvel2casino && fail "d2: the run did not stop"
grep -q "Etot: .* Ry from TARVEL vs .* Ry from tarvel2casino!" d2.out || fail "d2: no Etot line"
grep -qF "Mismatch in computed energy" d2.out || fail "d2: $(grep -m1 -A1 'Error in routine' d2.out)"

# Ultrasoft species: the terms with the bare coefficients and the augmented density sum to the
# SCF total, and the file is written. PAW (one-centre energies) and DFT+U (the Hubbard energy):
# terms the export does not recompute, so the check stops the run.
pseudo_data=$(dirname "$si_gth")/pseudo
cp "$pseudo_data"/Si_us_pz.UPF "$pseudo_data"/Si_paw_pz.UPF "$pseudo_data"/Fe_us_nlcc_pz.UPF .
for kind in us paw; do
  make_input $kind "ecutrho = 48" "K_POINTS gamma"
  sed -i "s/Si 28.0855 Si.gth/Si 28.0855 Si_${kind}_pz.UPF/" $kind.in
  echo "&inputpp blip_convert = .false. /" > out_$kind/tarvel2casino.dat
done
run us 1 -tarvel2casino || fail "us: exit status $?: $(grep -m1 -A1 'Error in routine' us.out)"
[ -f out_us/us.pwfn.data ] || fail "us: no pwfn.data"
"$python" "$checker" energies us.out || fail "us: the energy terms"
run paw 1 -tarvel2casino && fail "paw: the run did not stop"
grep -q "Etot: .* Ry from TARVEL vs .* Ry from tarvel2casino!" paw.out || fail "paw: no Etot line"
grep -qF "Mismatch in computed energy" paw.out || fail "paw: $(grep -m1 -A1 'Error in routine' paw.out)"
mkdir -p out_hub
cat > hub.in <<IN
&CONTROL
  calculation = 'scf', prefix = 'hub', outdir = './out_hub', pseudo_dir = '.'
/
&SYSTEM
  ibrav = 3, celldm(1) = 5.42, nat = 1, ntyp = 1, ecutwfc = 20.0, ecutrho = 160.0
  occupations = 'smearing', smearing = 'mv', degauss = 0.02
  lda_plus_u = .true., Hubbard_U(1) = 2.0
/
&ELECTRONS
  conv_thr = 1.0d-10, mixing_beta = 0.3
/
ATOMIC_SPECIES
  Fe 55.845 Fe_us_nlcc_pz.UPF
ATOMIC_POSITIONS crystal
  Fe 0.0 0.0 0.0
K_POINTS automatic
  2 2 2 0 0 0
IN
echo "&inputpp blip_convert = .false. /" > out_hub/tarvel2casino.dat
run hub 2 -tarvel2casino && fail "hub: the run did not stop"
grep -q "Hubbard energy" hub.out || fail "hub: no Hubbard energy in the SCF"
grep -q "Etot: .* Ry from TARVEL vs .* Ry from tarvel2casino!" hub.out || fail "hub: no Etot line"
grep -qF "Mismatch in computed energy" hub.out || fail "hub: $(grep -m1 -A1 'Error in routine' hub.out)"

# A blip multiplicity not above zero stops naming the file.
make_input bad "" "K_POINTS gamma"
echo "&inputpp blip_multiplicity = 0.0 /" > out_bad/tarvel2casino.dat
run bad 1 -tarvel2casino && fail "bad: the run did not stop"
grep -qF "tarvel2casino.dat" bad.out || fail "bad: the error does not name the file: $(grep -m1 -A1 'Error in routine' bad.out)"

# Refused by the export, after the SCF: two pools, spinors.
make_input pools "" "K_POINTS automatic
  2 2 2 0 0 0"
"$mpiexec" -n 2 "$tarvel" -tarvel2casino -nk 2 -i pools.in > pools.out 2> pools.err && fail "pools: the run did not stop"
grep -qF "pool/band/image parallelization not (yet) implemented" pools.out || fail "pools: $(grep -m1 -A1 'Error in routine' pools.out)"
make_input spinors "noncolin = .true." "K_POINTS automatic
  1 1 1 0 0 0"
run spinors 1 -tarvel2casino && fail "spinors: the run did not stop"
grep -qF "noncollinear/spinorbit magnetism not (yet) implemented" spinors.out || fail "spinors: $(grep -m1 -A1 'Error in routine' spinors.out)"

finish "check_casino: all cases passed"

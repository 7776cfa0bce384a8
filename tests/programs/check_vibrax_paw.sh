#!/usr/bin/env bash
# vibrax at Gamma with PAW: diamond silicon (a = 10.2 bohr, 16/64 Ry, shifted 2x2x2) with the
# synthetic PAW species of write_test_pseudo (paw: partial waves, augmentation per angular
# momentum, core charges), each case in a fresh directory:
#   frozen: the force constants C(2x, 2x) and C(1x, 2x) equal -dF/du of two tarvel runs with
#     atom 2 displaced by +-0.01 bohr along x (0.5%), and the optical frequency equals
#     sqrt(2 C(2x, 2x) / M) of the frozen phonon (0.5%).
#   fixture: the frozen-phonon check with the PAW fixture Si_paw_pz.UPF at 0.05% (the two agree
#     to 0.02%; without the one-centre response potential C(2x, 2x) is 0.25% off, while the
#     one-centre terms of the synthetic species are too weak to show it).
#   metal: the synthetic species in the metallic two-atom tetragonal cell of the aluminium test
#     (a = 5.3033, c/a = 1.41421, atoms at (0,0,0) and (1/2,1/2,0.45), Methfessel-Paxton 0.05 Ry,
#     shifted 4x4x3): the Fermi shifts of the z displacements equal dE_F/du of tarvel runs with
#     atom 2 displaced by +-0.01 bohr along z (2%), the zz force constants -dF/du (0.5%).
#   exit: the metal case stopped by an m0.EXIT file while representation 2 is being solved and
#     resumed with recover = .true. (the saved projector-sum change goes back into the mixing)
#     gives the frequencies of the uninterrupted run (1e-6 cm-1).
#   layouts: one process and -n 4 -nk 2 (one k point per pool) give the same frequencies
#     (1e-6 cm-1).
# Usage: check_vibrax_paw.sh CASE MPIEXEC TARVEL VIBRAX WRITE_TEST_PSEUDO PSEUDO_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 vibrax=$4 writer=$5 pseudo=$6
check_label=$case_name
make_work vibrax_paw
cd "$work" || exit 1
if [ "$case_name" = fixture ]; then
  cp "$pseudo"/Si_paw_pz.UPF Si_paw.UPF
else
  "$writer" Si_paw.UPF paw || fail "write_test_pseudo paw: status $?"
fi

# scf NAME X2: the ground state in ./NAME with atom 2 at (X2, 1/4, 1/4) alat.
scf() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './$1', pseudo_dir = '.', tprnfor = .true.,
  wf_collect = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.2, nat = 2, ntyp = 1, ecutwfc = 16.0, ecutrho = 64.0
/
&ELECTRONS
  conv_thr = 1.0d-13
/
ATOMIC_SPECIES
  Si  28.086  Si_paw.UPF
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  $2  0.25  0.25
K_POINTS automatic
  2 2 2 1 1 1
IN
  "$tarvel" -i "$1.in" < /dev/null > "$1.out" 2>&1 || fail "tarvel $1: status $?: $(tail -3 "$1.out")"
}
# phonon NAME NP [POOLS]: vibrax at Gamma on the save s0.
phonon() {
  printf 'phonon\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s, tr2_ph = 1e-18\n/\n0.0 0.0 0.0\n' \
    "'s0'" "'./s0'" "'$1.dyn'" > "$1.in"
  "$mpiexec" -n "$2" "$vibrax" ${3:+-nk $3} -i "$1.in" < /dev/null > "$1.out" 2>&1 ||
    fail "vibrax $1: status $?: $(tail -3 "$1.out")"
}
force() { awk -v a="$2" -v c="$3" '$1 == "atom" && $2 == a && /force =/ {print $(6 + c); exit}' "$1.out"; }
dyn() {
  awk -v i="$2" -v j="$3" -v a="$4" -v b="$5" '
    /Dynamical  Matrix/ {on = 1} on && NF == 2 && $1 == i && $2 == j {for (r = 1; r <= a; r++) getline
      print $(2 * b - 1); exit}' "$1"
}
freqs() { awk '/freq \(/ && /\[THz\]/ {sub(/.*=/, ""); sub(/\[cm-1\].*/, ""); printf "%s ", $1}' "$1"; }

# metal_scf NAME Z2: the metallic tetragonal cell in ./NAME with atom 2 at (1/2, 1/2, Z2).
metal_scf() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './$1', pseudo_dir = '.', tprnfor = .true.
/
&SYSTEM
  ibrav = 6, celldm(1) = 5.3033, celldm(3) = 1.41421, nat = 2, ntyp = 1, ecutwfc = 16.0,
  ecutrho = 64.0, occupations = 'smearing', smearing = 'mp', degauss = 0.05
/
&ELECTRONS
  conv_thr = 1.0d-13
/
ATOMIC_SPECIES
  Si  28.086  Si_paw.UPF
ATOMIC_POSITIONS crystal
  Si  0.0  0.0  0.0
  Si  0.5  0.5  $2
K_POINTS automatic
  4 4 3 1 1 1
IN
  "$tarvel" -i "$1.in" < /dev/null > "$1.out" 2>&1 || fail "tarvel $1: status $?: $(tail -3 "$1.out")"
}
fermi() { awk '/<FERMI_ENERGY/ {getline; printf "%.15e\n", 2 * $1}' "$1/$1.save/data-file.xml"; }

# metal_phonon NAME [more &inputph]: vibrax at Gamma on the metallic save m0.
metal_phonon() {
  printf 'phonon\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s, tr2_ph = 1e-18%s\n/\n0.0 0.0 0.0\n' \
    "'m0'" "'./m0'" "'$1.dyn'" "${2-}" > "$1.in"
}
same_freqs() {
  paste <(freqs "$1" | tr ' ' '\n') <(freqs "$2" | tr ' ' '\n') |
    awk -v t="$3" 'NF == 2 {n++; d = $1 - $2; if (d < 0) d = -d; if (d > t) bad = 1} NF == 1 {bad = 1}
      END {exit bad || n == 0}' || fail "$2: frequencies $(freqs "$2") differ from $(freqs "$1")"
}

case $case_name in metal | exit) ;; *) scf s0 0.25 ;; esac
case $case_name in
exit)
  metal_scf m0 0.45
  metal_phonon full
  "$mpiexec" -n 1 "$vibrax" -i full.in < /dev/null > full.out 2>&1 || fail "vibrax full: status $?"
  rm -rf m0/_ph0
  # Stopped in representation 2 whatever the machine's load: a run of representation 1 alone
  # (last_irr = 1), then its recover with the stop file made before it starts, which stops at its
  # first check, after the first iteration of representation 2.
  metal_phonon first ", last_irr = 1"
  "$mpiexec" -n 1 "$vibrax" -i first.in < /dev/null > first.out 2>&1 || fail "vibrax first: status $?"
  metal_phonon stopped ", recover = .true."
  : > m0.EXIT
  "$mpiexec" -n 1 "$vibrax" -i stopped.in < /dev/null > stopped.out 2>&1
  echo $? > stopped.status
  [ "$(cat stopped.status)" -eq 1 ] || fail "stopped run: status $(cat stopped.status), not 1"
  grep -qF "Representation #  2" stopped.out || fail "the stop came before representation 2"
  grep -qF "Representation #  3" stopped.out && fail "the stop came after representation 2"
  metal_phonon resumed ", recover = .true."
  "$mpiexec" -n 1 "$vibrax" -i resumed.in < /dev/null > resumed.out 2>&1 ||
    fail "vibrax resumed: status $?"
  grep -qF "Representation #  1" resumed.out && fail "resumed run solved representation 1 again"
  grep -qF "Representation #  3" resumed.out || fail "resumed run did not reach representation 3"
  same_freqs full.out resumed.out 1e-6
  ;;
metal)
  h=0.01 c=$(awk 'BEGIN {printf "%.10f", 5.3033 * 1.41421}')
  metal_scf m0 0.45
  metal_scf mp "$(awk -v h=$h -v c="$c" 'BEGIN {printf "%.12f", 0.45 + h / c}')"
  metal_scf mm "$(awk -v h=$h -v c="$c" 'BEGIN {printf "%.12f", 0.45 - h / c}')"
  metal_phonon m
  "$mpiexec" -n 1 "$vibrax" -i m.in < /dev/null > m.out 2>&1 || fail "vibrax m: status $?"
  shifts=$(awk '/Representation #/ {r = $3} /Pert. #  1: Fermi energy shift/ {s[r] = $(NF - 1)}
    END {for (k = 1; k <= 2; k++) printf "%s ", s[k]}' m.out)
  def=$(awk -v p="$(fermi mp)" -v m="$(fermi mm)" -v h=$h 'BEGIN {printf "%.8e", (p - m) / (2 * h)}')
  echo "Fermi shifts $shifts; dE_F/du(2z) = $def"
  abs() { awk -v x="$1" 'BEGIN {print x < 0 ? -x : x}'; }
  for v in $shifts; do near_rel "$(abs "$v")" "$(abs "$def")" 0.02 "Fermi shift"; done
  for a in 2 1; do
    f=$(awk -v p="$(force mp $a 3)" -v m="$(force mm $a 3)" -v h=$h \
      'BEGIN {printf "%.8e", -(p - m) / (2 * h)}')
    d=$(dyn m.dyn $a 2 3 3)
    echo "C($a z, 2 z): vibrax $d, frozen $f"
    near_rel "$d" "$f" 0.005 "force constant C($a z, 2 z)"
  done
  ;;
frozen | fixture)
  tol=0.005
  [ "$case_name" = fixture ] && tol=0.0005
  h=0.01
  scf sp "$(awk -v h=$h 'BEGIN {printf "%.12f", 0.25 + h / 10.2}')"
  scf sm "$(awk -v h=$h 'BEGIN {printf "%.12f", 0.25 - h / 10.2}')"
  phonon one 1
  for a in 2 1; do
    f=$(awk -v p="$(force sp $a 1)" -v m="$(force sm $a 1)" -v h=$h \
      'BEGIN {printf "%.8e", -(p - m) / (2 * h)}')
    d=$(dyn one.dyn $a 2 1 1)
    echo "C($a x, 2 x): vibrax $d, frozen $f"
    near_rel "$d" "$f" "$tol" "force constant C($a x, 2 x)"
    [ "$a" = 2 ] && c22=$f
  done
  wf=$(awk -v c="$c22" 'BEGIN {printf "%.6f", sqrt(2 * c / (28.086 * 911.444243)) * 109737.3157}')
  w=$(freqs one.out)
  echo "omega: $w; frozen optical $wf"
  set -- $w
  [ $# -eq 6 ] || fail "six frequencies expected: $w"
  for k in 4 5 6; do near_rel "${!k-}" "$wf" "$tol" "optical frequency $k"; done
  ;;
layouts)
  phonon one 1
  phonon four 4 2
  w1=$(freqs one.out) w4=$(freqs four.out)
  echo "one process: $w1"
  echo "-n 4 -nk 2:  $w4"
  echo "$w1" | awk '{exit !(NF == 6)}' || fail "six frequencies expected: $w1"
  paste <(echo "$w1" | tr ' ' '\n') <(echo "$w4" | tr ' ' '\n') |
    awk 'NF == 2 {d = $1 - $2; if (d < 0) d = -d; if (d > 1e-6) bad = 1} NF == 1 {bad = 1}
      END {exit bad}' || fail "-n 4 -nk 2 frequencies differ from one process"
  ;;
*) fail "unknown case" ;;
esac
finish "PASS [$case_name]"

#!/usr/bin/env bash
# The electric-field stage of vibrax with PAW (the fixture Si_paw_pz.UPF), each case in a fresh
# directory:
#   symmetry: diamond silicon (a = 10.2 bohr, 20/160 Ry, unshifted 4x4x4): the dielectric tensor
#     of the symmetrized run equals that of a run without symmetry (nosym, the full grid) to
#     1e-4 relative, off-diagonal elements below 1e-3. The one-centre response moves the tensor
#     by 0.17% (24.208 against 24.165 without it); rotating its field index as a Cartesian
#     direction instead of a lattice direction gives 24.165, which this comparison rejects.
#   charges: zincblende SiC with PAW silicon and norm-conserving carbon (a = 8.24 bohr,
#     25/200 Ry, shifted 4x4x4): the effective charges of both routes (d Force / dE and d P / du)
#     are isotropic and agree to 1e-4 on both atoms (2e-5 found); without the one-centre term of
#     d Force / dE they differ by 0.24%, with the Cartesian rotation by 0.36%.
#   exit: silicon on a shifted 2x2x2 grid stopped by a stop.EXIT file after the first field
#     iteration (status 1) and resumed with recover = .true. (the saved projector-sum change
#     goes back into the mixing): "Restart in Electric Field calculation", iteration 2 follows,
#     and the tensor equals that of the uninterrupted run (1e-7); without local fields (lnoloc)
#     the cycle converges in one iteration (the one-centre response is left out too).
#   layouts: SiC on a shifted 2x2x2 grid: one process and -n 4 -nk 2 give the same dielectric
#     tensor and charges of both routes (1e-6; the one-centre term of d Force / dE is shared out
#     over the processes of the pools before their sums).
# Usage: check_vibrax_paw_efield.sh CASE MPIEXEC TARVEL VIBRAX PSEUDO_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 vibrax=$4 pseudo=$5
check_label=$case_name
make_work vibrax_paw_efield
cd "$work" || exit 1
cp "$pseudo"/Si_paw_pz.UPF "$pseudo"/C_nc_pz.UPF . || exit 1

# save NAME SYSTEM SPECIES POSITIONS GRID: the ground state in ./NAME.
save() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './$1', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 2, nat = 2, $2
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
$3
ATOMIC_POSITIONS alat
$4
K_POINTS automatic
  $5
IN
  "$tarvel" -i "$1.in" < /dev/null > "$1.out" 2>&1 || fail "tarvel $1: status $?: $(tail -3 "$1.out")"
}
# phonon NAME MORE [NP [POOLS]]: vibrax at Gamma on the save NAME (4 processes by default).
phonon() {
  printf "phonon\n&inputph\n  prefix = '%s', outdir = './%s', fildyn = '%s.dyn', tr2_ph = 1e-16, epsil = .true., %s\n/\n0.0 0.0 0.0\n" \
    "$1" "$1" "$1" "$2" > "$1.ph.in"
  "$mpiexec" -n "${3:-4}" "$vibrax" ${4:+-nk $4} -i "$1.ph.in" < /dev/null > "$1.ph.out" 2>&1 ||
    fail "vibrax $1: status $?: $(tail -3 "$1.ph.out")"
}
# tensor FILE HEADER: the nine numbers of the first 3x3 block printed after HEADER.
tensor() {
  awk -v h="$2" 'index($0, h) {on = 1; n = 0; next}
    on && /\(/ {gsub(/[()]/, ""); for (i = NF - 2; i <= NF; i++) printf "%s ", $i; if (++n == 3) exit}' "$1"
}
# charges FILE HEADER ATOM: the nine numbers of ATOM's block after HEADER.
charges() {
  awk -v h="$2" -v a="$3" 'index($0, h) {on = 1; next} on && $1 == "atom" {cur = $2; next}
    on && cur == a && /\(/ {gsub(/[()]/, ""); for (i = NF - 2; i <= NF; i++) printf "%s ", $i
      if (++n == 3) exit}' "$1"
}
# close_tensor A B TOL WHAT: the nine numbers agree to TOL relative to the largest of A.
close_tensor() {
  echo "$1 | $2" | awk -v t="$3" -F'|' '{na = split($1, a, " "); nb = split($2, b, " ")
    if (na != 9 || nb != 9) exit 1; m = 0; for (i = 1; i <= 9; i++) {v = a[i] < 0 ? -a[i] : a[i]; if (v > m) m = v}
    for (i = 1; i <= 9; i++) {d = a[i] - b[i]; if (d < 0) d = -d; if (d > t * m) exit 1}}' ||
    fail "$4: ($1) against ($2), relative $3"
}
# isotropic A TOL WHAT: diagonal elements equal, off-diagonal below TOL (absolute).
isotropic() {
  echo "$1" | awk -v t="$2" '{if (NF != 9) exit 1; for (i = 1; i <= 9; i++) {v = $i
      if (i == 1 || i == 5 || i == 9) {d = v - $1} else d = v; if (d < 0) d = -d; if (d > t) exit 1}}' ||
    fail "$3: ($1) not isotropic to $2"
}

case $case_name in
symmetry)
  si="Si 28.086 Si_paw_pz.UPF"
  pos="Si 0.00 0.00 0.00
Si 0.25 0.25 0.25"
  save sym "celldm(1) = 10.2, ntyp = 1, ecutwfc = 20.0, ecutrho = 160.0" "$si" "$pos" "4 4 4 0 0 0"
  save nosym "celldm(1) = 10.2, ntyp = 1, ecutwfc = 20.0, ecutrho = 160.0, nosym = .true." \
    "$si" "$pos" "4 4 4 0 0 0"
  grep -q "No symmetry found" nosym.out || fail "the nosym save has symmetries"
  phonon sym "trans = .false., zeu = .false."
  phonon nosym "trans = .false., zeu = .false."
  e1=$(tensor sym.ph.out "Dielectric constant in cartesian axis") e2=$(tensor nosym.ph.out "Dielectric constant in cartesian axis")
  echo "symmetrized: $e1"
  echo "no symmetry: $e2"
  isotropic "$e1" 1e-8 "symmetrized tensor"
  isotropic "$e2" 1e-3 "tensor without symmetry"
  close_tensor "$e1" "$e2" 1e-4 "dielectric tensor with and without symmetry"
  ;;
charges)
  save sic "celldm(1) = 8.24, ntyp = 2, ecutwfc = 25.0, ecutrho = 200.0" \
    "Si 28.086 Si_paw_pz.UPF
C 12.011 C_nc_pz.UPF" "Si 0.00 0.00 0.00
C 0.25 0.25 0.25" "4 4 4 1 1 1"
  phonon sic "zue = .true."
  for a in 1 2; do
    eu=$(charges sic.ph.out "Effective charges (d Force / dE) in cartesian axis" $a)
    ue=$(charges sic.ph.out "Effective charges (d P / du) in cartesian axis" $a)
    echo "atom $a: dF/dE $eu"
    echo "atom $a: dP/du $ue"
    isotropic "$eu" 1e-4 "dF/dE of atom $a"
    isotropic "$ue" 1e-4 "dP/du of atom $a"
    close_tensor "$eu" "$ue" 1e-4 "the two routes for atom $a"
  done
  z1=$(charges sic.ph.out "Effective charges (d Force / dE) in cartesian axis" 1 | awk '{print $1}')
  awk -v z="$z1" 'BEGIN {exit !(z > 2.5 && z < 2.8)}' || fail "Z*(Si) = $z1, not near 2.65"
  ;;
exit)
  si="Si 28.086 Si_paw_pz.UPF"
  pos="Si 0.00 0.00 0.00
Si 0.25 0.25 0.25"
  sys="celldm(1) = 10.2, ntyp = 1, ecutwfc = 20.0, ecutrho = 160.0"
  save full "$sys" "$si" "$pos" "2 2 2 1 1 1"
  save stop "$sys" "$si" "$pos" "2 2 2 1 1 1"
  phonon full "trans = .false., zeu = .false."
  : > stop.EXIT
  printf "phonon\n&inputph\n  prefix = 'stop', outdir = './stop', fildyn = 'stop.dyn', tr2_ph = 1e-16, epsil = .true., trans = .false., zeu = .false.\n/\n0.0 0.0 0.0\n" \
    > stopped.in
  sed 's/zeu = .false./zeu = .false., recover = .true./' stopped.in > resumed.in
  "$mpiexec" -n 4 "$vibrax" -i stopped.in < /dev/null > stopped.out 2>&1
  status=$?
  [ "$status" -eq 1 ] || fail "stopped run: status $status, not 1: $(tail -3 stopped.out)"
  [ "$(grep -c "iter #" stopped.out)" -eq 1 ] || fail "stopped run: not after one iteration"
  rm -f stop.EXIT
  "$mpiexec" -n 4 "$vibrax" -i resumed.in < /dev/null > resumed.out 2>&1 ||
    fail "resumed run: status $?: $(tail -3 resumed.out)"
  grep -qxF "     Restart in Electric Field calculation" resumed.out ||
    fail "resumed run: no \"Restart in Electric Field calculation\""
  grep -qF "iter #   2" resumed.out || fail "the resumed run did not continue with iteration 2"
  e1=$(tensor full.ph.out "Dielectric constant in cartesian axis")
  e2=$(tensor resumed.out "Dielectric constant in cartesian axis")
  echo "uninterrupted: $e1"
  echo "resumed:       $e2"
  close_tensor "$e1" "$e2" 1e-7 "dielectric tensor of the resumed run"
  # Without local fields the one-centre response is left out with the Hxc potential: the cycle
  # converges at once.
  printf "phonon\n&inputph\n  prefix = 'full', outdir = './full', fildyn = 'ip.dyn', tr2_ph = 1e-16, epsil = .true., trans = .false., zeu = .false., lnoloc = .true.\n/\n0.0 0.0 0.0\n" \
    > ip.in
  "$mpiexec" -n 4 "$vibrax" -i ip.in < /dev/null > ip.out 2>&1 || fail "lnoloc run: status $?: $(tail -3 ip.out)"
  grep -qF "Dielectric constant in cartesian axis (DV_Hxc=0)" ip.out || fail "lnoloc run: no (DV_Hxc=0) tensor"
  [ "$(grep -c "iter #" ip.out)" -eq 1 ] || fail "lnoloc run: $(grep -c "iter #" ip.out) iterations, not one"
  ;;
layouts)
  for name in one four; do
    save $name "celldm(1) = 8.24, ntyp = 2, ecutwfc = 25.0, ecutrho = 200.0" \
      "Si 28.086 Si_paw_pz.UPF
C 12.011 C_nc_pz.UPF" "Si 0.00 0.00 0.00
C 0.25 0.25 0.25" "2 2 2 1 1 1"
  done
  phonon one "zue = .true." 1
  phonon four "zue = .true." 4 2
  for h in "Dielectric constant in cartesian axis" "Effective charges (d Force / dE) in cartesian axis" \
    "Effective charges (d P / du) in cartesian axis"; do
    for a in 1 2; do
      if [ "$a" = 1 ]; then
        t1=$(charges one.ph.out "$h" 1) t4=$(charges four.ph.out "$h" 1)
        case $h in Diel*) t1=$(tensor one.ph.out "$h") t4=$(tensor four.ph.out "$h") ;; esac
      else
        case $h in Diel*) continue ;; esac
        t1=$(charges one.ph.out "$h" 2) t4=$(charges four.ph.out "$h" 2)
      fi
      echo "$h (atom $a): one process $t1"
      echo "$h (atom $a): -n 4 -nk 2  $t4"
      close_tensor "$t1" "$t4" 1e-6 "$h, atom $a: one process against -n 4 -nk 2"
    done
  done
  ;;
*) fail "unknown case" ;;
esac
finish "PASS [$case_name]"

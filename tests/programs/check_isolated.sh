#!/usr/bin/env bash
# Isolated systems and the sawtooth field in whole tarvel runs (hydrogen GTH LDA species, Gamma
# point, cubic boxes), each case in a fresh directory:
#   mt-box: an H3+ cation with the Martyna-Tuckerman correction has the same total energy in
#     boxes of 20 and 26 bohr (1 mRy), while the periodic energies differ by the Madelung energy
#     of the charge (2.8373 q^2/L Ry): the periodic energy plus that term is the corrected one.
#   mt-forces: the forces of the corrected cation against -[E(x+d) - E(x-d)]/2d (2e-4 Ry/bohr).
#   mp-cation, mp-neutral: the Makov-Payne report of the cation (first-order term 2.8373/L, the
#     corrected energy near the Martyna-Tuckerman one, the vacuum level) and of a neutral SiH2
#     stored with the full G sphere (no first-order term, a positive second-order one from its
#     dipole, no vacuum level).
#   efield, dipfield: an H2 molecule in a sawtooth field along z, without and with the dipole
#     correction: the field report ("Potential amp." = 2 (eamp - t) L), and the bond force
#     F1 - F2 against the energy difference of stretching the bond (the net force the field
#     leaves through the density in the inverse region is removed from the printed forces).
#   efield-net: the field's force on the ions of a neutral molecule is balanced by the pull of
#     its polarized electrons (the term blocks at high verbosity): the total force is near 0.
# Usage: check_isolated.sh CASE MPIEXEC TARVEL EXAMPLE_DIR (the silicon species of mp-neutral)
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 example=$4
check_label=$case_name
make_work tarvel_isolated
cd "$work" || exit 1
unset SORVANE_TMPDIR

# Goedecker, Teter, Hutter (1996), hydrogen: r_loc = 0.2, C1 = -4.0663326, C2 = 0.6778322, no
# projectors.
cp "$test_data/H.gth" H.gth

# cation NAME L ISOLATED X1: H3+ in a cubic box of side L, atom 1 at (X1, 0, 0).
cation() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './out_$1', pseudo_dir = './', disk_io = 'none'
  tprnfor = .true.
/
&SYSTEM
  ibrav = 1, celldm(1) = $2, nat = 3, ntyp = 1, ecutwfc = 20.0, input_dft = 'PZ'
  tot_charge = 1.0, assume_isolated = '$3'
/
&ELECTRONS
  conv_thr = 1.0d-11, mixing_beta = 0.5
/
ATOMIC_SPECIES
  H 1.008 H.gth
ATOMIC_POSITIONS bohr
  H $4 0.0 0.0
  H -0.85 1.50 0.0
  H -0.85 -1.45 0.1
K_POINTS gamma
IN
}
# molecule NAME DIPFIELD Z1 Z2: H2 along z in a 12 bohr box, field 0.01 Ha a.u. along z.
molecule() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './out_$1', pseudo_dir = './', disk_io = 'none'
  tprnfor = .true., tefield = .true., dipfield = $2
/
&SYSTEM
  ibrav = 1, celldm(1) = 12.0, nat = 2, ntyp = 1, ecutwfc = 20.0, input_dft = 'PZ'
  edir = 3, eamp = 0.01, emaxpos = 0.85, eopreg = 0.1
/
&ELECTRONS
  conv_thr = 1.0d-11, mixing_beta = 0.5
/
ATOMIC_SPECIES
  H 1.008 H.gth
ATOMIC_POSITIONS bohr
  H 0.3 0.2 $3
  H 0.0 0.0 $4
K_POINTS gamma
IN
}
run() { run_ok "$1" "${NP:-2}" "$tarvel"; }
force_of() { awk -v a="$2" -v i="$3" '/Forces acting on atoms/ {on = 1; next}
  on && $1 == "atom" && $2 == a {print $(6 + i); exit}' "$1.out"; }
calc() { awk "BEGIN {printf \"%.10f\", $1}"; }

field_case() {
  local dip=$1 d=0.01
  molecule c "$dip" 7.40 6.00
  molecule p "$dip" "$(calc "7.40 + $d")" "$(calc "6.00 - $d")"
  molecule m "$dip" "$(calc "7.40 - $d")" "$(calc "6.00 + $d")"
  for n in c p m; do run $n; done
  grep -qF "     Adding external electric field" c.out || fail "no field report"
  grep -qF "        E field amplitude [Ha a.u.]:  1.0000E-02" c.out || fail "no amplitude line"
  grep -qF "        Total length         10.8000 bohr" c.out || fail "no length line"
  local t=0
  if [ "$dip" = .true. ]; then
    t=$(awk '/Dipole field/ {v = $3} END {print v}' c.out)
    grep -qF "     Computed dipole along edir(3) : " c.out || fail "no dipole block"
  else
    grep -qF "Dipole field" c.out && fail "a dipole block without the correction"
  fi
  local amp
  amp=$(awk '/Potential amp\./ {v = $3} END {print v}' c.out)
  near "$amp" "$(calc "2 * (0.01 - $t) * 10.8")" 2e-3 || fail "Potential amp. $amp (t = $t)"
  # Stretching the bond by d at each end: -dE/ds = (F1 - F2)/2 along z.
  local fd bond
  fd=$(calc "-($(energy p) - $(energy m)) / (4 * $d)")
  bond=$(calc "($(force_of c 1 3) - $(force_of c 2 3)) / 2")
  near "$bond" "$fd" 2e-4 || fail "bond force $bond, difference of energies $fd"
  # The field acts: the same run without it gives another force.
  sed 's/tefield = .true./tefield = .false./' c.in > n.in
  run n
  near "$(force_of n 1 3)" "$(force_of c 1 3)" 5e-4 && fail "the field does not change the force"
}

case $case_name in
  mt-box)
    for L in 20 26; do
      cation mt$L $L.0 martyna-tuckerman 1.70
      cation pbc$L $L.0 none 1.70
      run mt$L
      run pbc$L
    done
    near "$(energy mt20)" "$(energy mt26)" 1e-3 ||
      fail "corrected energies $(energy mt20) and $(energy mt26) differ"
    near "$(energy pbc20)" "$(energy pbc26)" 1e-2 &&
      fail "periodic energies $(energy pbc20) and $(energy pbc26) agree: the test cannot tell"
    for L in 20 26; do
      near "$(calc "$(energy pbc$L) + 2.8373 / $L")" "$(energy mt$L)" 2e-3 ||
        fail "L = $L: periodic $(energy pbc$L) plus Madelung term against corrected $(energy mt$L)"
    done
    ;;
  mt-forces)
    d=0.01
    cation c 20.0 mt 1.70
    run c
    for i in 1 3; do
      # Atom 1 moved along x (i = 1) or z (i = 3).
      if [ $i = 1 ]; then
        cation p 20.0 mt "$(calc "1.70 + $d")"
        cation m 20.0 mt "$(calc "1.70 - $d")"
      else
        cation p 20.0 mt 1.70
        cation m 20.0 mt 1.70
        sed -i "0,/H 1.70 0.0 0.0/s//H 1.70 0.0 $d/" p.in
        sed -i "0,/H 1.70 0.0 0.0/s//H 1.70 0.0 -$d/" m.in
      fi
      run p
      run m
      fd=$(calc "-($(energy p) - $(energy m)) / (2 * $d)")
      near "$(force_of c 1 $i)" "$fd" 2e-4 ||
        fail "component $i: force $(force_of c 1 $i), difference of energies $fd"
    done
    ;;
  mp-cation)
    # The Makov-Payne report of the cation: E1 = 2.8373 q^2 / L, the corrected energy close to
    # the Martyna-Tuckerman one, the vacuum level of a Gamma-point run.
    cation c 16.0 makov-payne 1.70
    cation t 16.0 mt 1.70
    run c
    run t
    # q is the charge the density leaves in the cell: one unit of the printed digits each.
    e1=$(awk '/Makov-Payne correction .*Ry = .*\(1st order, 1\/a0\)/ {print $3, $6}' c.out)
    near "${e1% *}" "$(calc "2.8373 / 16.0")" 1.1e-8 && near "${e1#* }" "$(calc "2.8373 / 16.0 * 13.605691930242388")" 1e-3 ||
      fail "first-order term: $(grep '1st order' c.out)"
    corrected=$(awk '/Total\+Makov-Payne energy/ {print $5}' c.out)
    near "$corrected" "$(energy t)" 2e-3 || fail "corrected $corrected, Martyna-Tuckerman $(energy t)"
    grep -qF "     Corrected vacuum level    = " c.out || fail "no vacuum level"
    ;;
  mp-neutral)
    # A neutral polar molecule (SiH2) with all G vectors stored: no first-order term, a
    # second-order one equal to 2 (2 pi/3) |d|^2 / L^3 of the printed total dipole, no vacuum level.
    cp "$example"/Si.gth .
    cat > c.in <<IN
&CONTROL
  calculation = 'scf', prefix = 'c', outdir = './out_c', pseudo_dir = './', disk_io = 'none'
/
&SYSTEM
  ibrav = 1, celldm(1) = 14.0, nat = 3, ntyp = 2, ecutwfc = 20.0, input_dft = 'PZ'
  assume_isolated = 'makov-payne'
/
&ELECTRONS
  conv_thr = 1.0d-9, mixing_beta = 0.4
/
ATOMIC_SPECIES
  Si 28.0855 Si.gth
  H 1.008 H.gth
ATOMIC_POSITIONS bohr
  Si 7.0 7.0 7.0
  H 8.8 8.2 7.0
  H 5.2 8.2 7.0
K_POINTS automatic
  1 1 1 0 0 0
IN
    run c
    grep -qF "     Makov-Payne correction     0.00000000 Ry" c.out ||
      fail "first-order term: $(grep '1st order' c.out)"
    second=$(awk '/2nd order/ {print $1}' c.out)
    d2=$(awk '$1 == "Total" && /au \(Ha\)/ {print $2 * $2 + $3 * $3 + $4 * $4}' c.out)
    awk -v x="$second" 'BEGIN {exit !(x > 1e-4)}' || fail "second-order term $second"
    near "$second" "$(calc "4.1887902047863905 * $d2 / 14.0^3")" 1e-5 ||
      fail "second-order term $second, |d|^2 = $d2"
    grep -qF "Corrected vacuum level" c.out && fail "a vacuum level without the Gamma-point form"
    ;;
  efield-net)
    # A neutral molecule away from the inverse region: the field's force on the ions (2 eamp Z
    # per atom along z) is balanced by the pull of the polarized electrons (the local and SCF
    # terms printed at high verbosity), so the total force on the molecule is near 0.
    molecule c .false. 6.70 5.30
    sed -i "s/emaxpos = 0.85/emaxpos = 0.0/; s/tprnfor = .true.,/tprnfor = .true., verbosity = 'high',/" c.in
    run c
    block_sum() { awk -v h="$2" 'index($0, h) {on = 1; next} on && $1 == "atom" {s += $9; next}
      on {exit} END {printf "%.10f", s}' "$1"; }
    local_z=$(block_sum c.out "The local contribution  to forces")
    scf_z=$(block_sum c.out "The SCF correction term to forces")
    ion_z=$(block_sum c.out "The ionic contribution  to forces")
    near "$ion_z" 0 1e-7 || fail "the ion-ion forces sum to $ion_z"
    near "$local_z" "-0.04" 5e-3 || fail "electronic pull $local_z against the field force 0.04"
    near "$(calc "$local_z + $scf_z + 2 * 2 * 0.01")" 0 5e-4 ||
      fail "net force $(calc "$local_z + $scf_z + 0.04") on the neutral molecule"
    ;;
  efield) field_case .false. ;;
  dipfield) field_case .true. ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
finish "PASS [$case_name]"

#!/usr/bin/env bash
# The ground-state orbitals of a response run and the products and overlaps on them, through
# td_probe on the saves of make_saves.sh (each case on its own copy):
#   h2      local-only GTH (no projectors), one occupied band (an odd count): the whole start of a
#           Lanczos run, the checks below and the release of the state without projections.
#   h2o     GTH with projectors, 8 empty bands: the Lanczos run's band cut (warning, normal read).
#   us      ultrasoft oxygen (atomforge): lr_dot(psi_i, S psi_j) = delta_ij (1e-9), S^-1 S psi =
#           psi (1e-10, the orbitals and random vectors), the Gamma product 2 Re sum a*b - a(0)b(0)
#           against the full-sphere complex product of the vectors unfolded onto the FFT sticks
#           (1e-12), every band's norm kept by the band pairs on the smooth grid (1e-10), the even
#           columns zero.
#   virtual the Davidson start on h2o and us: "Virt read", the virtual bands S-orthonormal to
#           each other and to the occupied ones (1e-9), and the bands of the file that follow the
#           occupied ones: <psi|H|psi> equal to their saved energies (1e-6 Ry, the diagonalization
#           threshold of the saves); on h2, which has no empty band, the notice and the
#           normal read.
#   kform   ultrasoft silicon on its 4x4x4 mesh, each k point paired with itself: the k+q form of
#           S^-1 (1e-10), S on response vectors zero beyond the occupied bands, the S product of
#           the occupied orbitals half the electron count (1e-9), the loss product Hermitian,
#           the ultrasoft term of the loss perturbation at q = 0 with a phase e^{i t} on every
#           atom equal to psi + e^{-i t} (S - 1) psi (1e-12).
#   layouts h2o and us on 1, 3 and 4 processes with 2 band groups: the same overlaps, products
#           of the same random vectors and grid norms (1e-12 relative), and the checks on each.
#   faults  a second allocation of the state stops naming the array; a missing wavefunction file
#           stops with "<prefix>.wfc not found" and no file is left in its place.
# Usage: check_td_orbitals.sh CASE MPIEXEC PROBE SAVES
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 probe=$3 saves=$4
check_label=td_orbitals_$case_name
make_work td_orbitals
cd "$work" || exit 1

# prepare NAME: a copy of the save in ./NAME/ and its inputs NAME.in (lr_control) and
# NAME.dav.in (lr_dav, for the Davidson program).
prepare() {
  mkdir -p "$1"
  cp -r "$saves/$1/out" "$1/" || die "no save $1 (made by the test tdresponse_td_saves)"
  printf "&lr_input\n  prefix = '%s', outdir = './%s/out/'\n/\n&lr_control\n/\n" "$1" "$1" > "$1.in"
  printf "&lr_input\n  prefix = '%s', outdir = './%s/out/'\n/\n&lr_dav\n/\n" "$1" "$1" > "$1.dav.in"
}

# probe_run NAME REPORT NP MODE [OPTIONS]: the probe on the save NAME; its status is returned.
probe_run() {
  local name=$1 report=$2 np=$3 mode=$4
  shift 4
  local input=$name.in
  [ -n "${TD_DAVIDSON:-}" ] && input=$name.dav.in
  launch "$np" "$probe" "$mode" -i "$input" "$@" > "$report" 2> "$report.err"
}

# judge REPORT NAMES...: every CHECK line within its tolerance, and each named check present.
judge() {
  local report=$1 name
  shift
  for name in "$@"; do
    grep -q "^CHECK $name " "$report" || fail "$report: no check $name"
  done
  awk '/^CHECK/ {d = $3 + 0; t = $4 + 0; if (!(d <= t) || $3 ~ /nan|inf/) print $2, $3, $4}' \
    "$report" > bad.txt
  while read -r n d t; do fail "$report: $n deviates by $d (tolerance $t)"; done < bad.txt
}

common_checks="lr_dot_orthonormal sm1_gamma_orbitals sm1_gamma_random gamma_product_unfolded
  pair_norms pair_zero_columns"

# value REPORT NAME: the number of a VALUE line.
value() { awk -v n="$2" '$1 == "VALUE" && $2 == n {print $3 + 0}' "$1"; }

orbitals_case() { # NAME NP [OPTIONS]
  local name=$1 np=$2
  shift 2
  local report=$name.np$np$(echo "$@" | tr -d ' -').out
  probe_run "$name" "$report" "$np" orbitals "$@" ||
    { fail "$report: status $? $(first_error "$report")"; return; }
  judge "$report" $common_checks
  has "$report" DEALLOCATED
  # The printed overlaps <x,i|S|x,j> (8 decimals): the unit matrix to one unit of the last digit.
  awk '/<x,[0-9][0-9]\|S\|x,[0-9][0-9]> =/ {n++; split($0, p, "[,|>]"); i = p[2] + 0; j = p[5] + 0
         v = substr($0, index($0, "=") + 1) + 0; d = v - (i == j ? 1 : 0); if (d < 0) d = -d; if (d > 1e-8) print i, j, v}
       END {if (n == 0) print "none"}' "$report" > printed.txt
  while read -r i j v; do fail "$report: printed overlap $i $j is $v"; done < printed.txt
  has_match "$report" '<x> = '
}

case $case_name in
  h2)
    prepare h2
    orbitals_case h2 1
    near "$(value h2.np1.out nkb)" 0 0 || fail "h2 has projectors"
    near "$(value h2.np1.out odd_band_count)" 1 0 || fail "h2 should have one band"
    has h2.np1.out "Normal read"
    ;;
  h2o)
    prepare h2o
    orbitals_case h2o 1
    has h2o.np1.out "Warning: There are virtual states in the input file"
    has h2o.np1.out "Normal read"
    near "$(value h2o.np1.out nbnd)" 4 0 || fail "h2o: nbnd after the cut is not 4"
    near "$(value h2o.np1.out nbnd_total)" 12 0 || fail "h2o: nbnd_total is not 12"
    lacks h2o.np1.out "Virt read"
    ;;
  us)
    prepare us
    orbitals_case us 1
    above "us: projectors" "$(value us.np1.out nkb)" 0
    ;;
  virtual)
    for name in h2o us; do
      prepare $name
      TD_DAVIDSON=1 probe_run $name $name.virt.out 1 orbitals ||
        fail "$name: status $? $(first_error $name.virt.out)"
      has $name.virt.out "Virt read"
      lacks $name.virt.out "Warning: There are virtual states"
      judge $name.virt.out $common_checks virtual_orthonormal virtual_energies
      has $name.virt.out DEALLOCATED
    done
    # Without empty bands the Davidson start says so and reads the bands as the Lanczos one.
    prepare h2
    TD_DAVIDSON=1 probe_run h2 h2.virt.out 1 orbitals || fail "h2: status $? $(first_error h2.virt.out)"
    has h2.virt.out "No virtual states! To analyse the  property of transitions"
    has h2.virt.out "Normal read"
    lacks h2.virt.out "Virt read"
    judge h2.virt.out $common_checks
    near "$(value h2o.virt.out virtual_bands)" 8 0 || fail "h2o: not 8 virtual bands"
    near "$(value us.virt.out virtual_bands)" 1 0 || fail "us: not 1 virtual band"
    ;;
  kform)
    mkdir -p si2 && cp -r "$saves/si2/out" si2/ || die "no save si2"
    for layout in "1" "3" "4 -nk 2" "4 -nb 2"; do
      set -- $layout
      np=$1
      shift
      report=kform.np$np.out
      TD_OUTDIR=./si2/out/ TD_PREFIX=si2 launch "$np" "$probe" kform "$@" > "$report" 2>&1 ||
        fail "$report: status $?"
      judge "$report" sm1_k_orbitals apply_s_unoccupied_zero dot_us_electrons loss_dot_hermitian \
        addus_dvpsi_q0
    done
    ;;
  layouts)
    for name in h2o us; do
      prepare $name
      orbitals_case $name 1
      orbitals_case $name 3
      orbitals_case $name 4 -nb 2
      for other in $name.np3.out $name.np4nb2.out; do
        [ -s "$other" ] || continue
        awk '$1 == "VALUE"' $name.np1.out > a.txt
        awk '$1 == "VALUE"' "$other" > b.txt
        [ "$(wc -l < a.txt)" -eq "$(wc -l < b.txt)" ] && [ -s a.txt ] ||
          fail "$other: not the values of one process"
        # Sums over other process counts differ only by the order of the additions.
        paste a.txt b.txt | awk '{if ($2 != $5) {print "name", $2, $5; next}
          d = $3 - $6; if (d < 0) d = -d; s = ($3 < 0 ? -$3 : $3); if (s < 1) s = 1
          if (!(d <= 1e-12 * s)) print $2, $3, $6}' > diff.txt
        while read -r n a b; do fail "$other: $n = $b, on one process $a"; done < diff.txt
      done
    done
    ;;
  faults)
    prepare h2o
    probe_run h2o twice.out 1 twice && fail "a second allocation was accepted"
    has twice.out "FIRST ALLOCATION DONE"
    lacks twice.out "SECOND ALLOCATION DONE"
    has twice.out "Attempting to allocate already allocated variable 'evc0'"
    has CRASH "Attempting to allocate already allocated variable 'evc0'"
    rm -f CRASH
    for np in 1 3; do
      probe_run h2o nowfc.np$np.out $np nowfc && fail "lr_read_wf went on without its file"
      has nowfc.np$np.out "Attempting to read wfc from outdir instead of wfcdir"
      has nowfc.np$np.out "h2o.wfc not found"
      lacks nowfc.np$np.out "READ WITHOUT FILE"
      has CRASH "h2o.wfc not found"
      rm -f CRASH
      ls h2o/out | grep -q '^h2o\.wfc' && fail "np $np: a wavefunction file was left: $(ls h2o/out)"
    done
    ;;
  *) die "unknown case $case_name" ;;
esac
finish "td_orbitals $case_name"

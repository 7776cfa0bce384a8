#!/usr/bin/env bash
# Whole-run checks of ultrasoft and fully relativistic silicon (analytic species of
# write_test_pseudo), each case in a fresh directory:
#   bands-k, bands-gamma-spin, bands-tqr: the saved run of an ultrasoft SCF (diamond at 2x2x2 k
#     points; Si2 at Gamma with nspin = 2; diamond with tqr): the density integrates to nelec
#     (1e-10) and the bands of every k point are S-orthonormal (1e-10), while their plain
#     overlaps are not (the augmentation counts);
#   spin-orbit: diamond with a fully relativistic species whose j = 1/2 and 3/2 p channels are
#     equal: with lspinorb the energy of the scalar noncollinear run and of the collinear run
#     (1e-6 Ry), every band a Kramers pair (1e-8 Ry), the pairs at the scalar noncollinear
#     band energies (1e-6 Ry);
#   spin-orbit-us: the same with the ultrasoft species (equal augmentation of the j channels),
#     with tqr as well, and the spin-orbit bands S-orthonormal.
# Usage: check_us_runs.sh CASE MPIEXEC TARVEL WRITE_TEST_SPECIES US_BANDS_PROBE
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 writer=$4 probe=$5
check_label=$case_name
make_work tarvel_usr
cd "$work" || exit 1
"$writer" Si_us.upf ultrasoft-l && "$writer" Si_us0.upf ultrasoft && "$writer" Si_nc.upf &&
  "$writer" Si_rel.upf relativistic && "$writer" Si_relus.upf relativistic-us || die "no species file"

# make_input NAME SPECIES: environment CELL ("diamond" or "box"), SYSTEM, ELECTRONS.
make_input() {
  {
    echo "&CONTROL"
    echo "  calculation = 'scf', prefix = '$1', outdir = './out_$1/', disk_io = 'low'"
    echo "  pseudo_dir = '.'"
    echo "/"
    echo "&SYSTEM"
    if [ "${CELL:-diamond}" = diamond ]; then
      echo "  ibrav = 2, celldm(1) = 10.20"
    else
      echo "  ibrav = 1, celldm(1) = 9.0, nbnd = 8"
      echo "  occupations = 'smearing', smearing = 'gaussian', degauss = 0.05"
    fi
    echo "  ecutwfc = 16.0, ecutrho = 80.0, nat = 2, ntyp = 1"
    echo "  ${SYSTEM:-}"
    echo "/"
    echo "&ELECTRONS"
    echo "  conv_thr = 1.0d-12, mixing_beta = 0.4"
    echo "  ${ELECTRONS:-}"
    echo "/"
    echo "ATOMIC_SPECIES"
    echo "  Si  28.0855  $2"
    if [ "${CELL:-diamond}" = diamond ]; then
      printf 'ATOMIC_POSITIONS bohr\n  Si  0.05 0.02 -0.03\n  Si  2.55 2.55 2.55\n'
      printf 'K_POINTS automatic\n  2 2 2 0 0 0\n'
    else
      printf 'ATOMIC_POSITIONS bohr\n  Si  4.3 0.3 0.1\n  Si  0.0 0.0 0.0\nK_POINTS gamma\n'
    fi
  } > "$1.in"
}
run() { run_ok "$1" 1 "$tarvel"; }
less() { awk -v x="$1" -v y="$2" 'BEGIN {exit !(x != "" && x < y)}'; }

# The probe on saved run NAME; TOL for the charge (default 1e-10).
check_bands() {
  US_OUTDIR=./out_$1/ US_PREFIX=$1 "$probe" > "$1.probe" 2>&1 || fail "$1: probe failed: $(tail -n 3 "$1.probe")"
  local charge nelec overlap plain
  charge=$(awk '/^charge/ {print $2}' "$1.probe")
  nelec=$(awk '/^charge/ {print $4}' "$1.probe")
  overlap=$(awk '/^overlap/ {print $2}' "$1.probe")
  plain=$(awk '/^plain/ {print $2}' "$1.probe")
  echo "$1: charge $charge (nelec $nelec), S overlaps within $overlap, plain overlaps off by $plain"
  near "$charge" "$nelec" "${2:-1e-10}" || fail "$1: charge $charge, nelec $nelec"
  less "$overlap" 1e-10 || fail "$1: <psi_i|S|psi_j> off by $overlap"
  less 1e-5 "$plain" || fail "$1: the plain overlaps are orthonormal too ($plain): no augmentation"
}

# Band energies (Hartree) of every k point of saved run NAME, one line per k point.
bands() {
  for f in out_$1/$1.save/K*/eigenval.xml; do
    awk '/<EIGENVALUES/ {on = 1; next} /<\/EIGENVALUES/ {on = 0} on {printf "%s ", $1} END {print ""}' "$f"
  done
}

case $case_name in
  bands-k)
    make_input k Si_us.upf
    run k
    check_bands k
    make_input k0 Si_us0.upf
    run k0
    check_bands k0
    ;;
  bands-gamma-spin)
    CELL=box SYSTEM="nspin = 2, starting_magnetization(1) = 0.4" make_input g Si_us.upf
    run g
    # With smearing the Fermi level is found to 1e-10 electrons.
    check_bands g 1.5e-10
    ;;
  bands-tqr)
    ELECTRONS="tqr = .true." make_input q Si_us.upf
    run q
    check_bands q
    ;;
  spin-orbit | spin-orbit-us)
    scalar=Si_nc.upf relativistic=Si_rel.upf
    if [ "$case_name" = spin-orbit-us ]; then scalar=Si_us.upf relativistic=Si_relus.upf; fi
    make_input c $scalar
    SYSTEM="noncolin = .true." make_input n $scalar
    SYSTEM="noncolin = .true., lspinorb = .true." make_input so $relativistic
    run c
    run n
    run so
    runs="c n"
    if [ "$case_name" = spin-orbit-us ]; then
      SYSTEM="noncolin = .true., lspinorb = .true." ELECTRONS="tqr = .true." make_input sq $relativistic
      run sq
      runs="c n sq"
      check_bands so
    fi
    grep -q "with spin-orbit" so.out || fail "the spin-orbit run does not say so"
    for other in $runs; do
      near "$(energy so)" "$(energy $other)" 1e-6 ||
        fail "spin-orbit energy $(energy so), $other run $(energy $other)"
    done
    echo "energies: spin-orbit $(energy so), noncollinear $(energy n), collinear $(energy c)"
    # Kramers pairs (1e-8 Ry = 5e-9 Ha), and the pairs at the scalar noncollinear energies.
    paste -d '|' <(bands so) <(bands n) > pairs.txt
    [ -s pairs.txt ] || fail "no band energies saved"
    awk -F '|' '{
        n = split($1, a, " "); m = split($2, b, " ");
        if (n == 0 || n != m || n % 2) { print "k point " NR ": " n " and " m " bands"; bad = 1; next }
        for (i = 1; i < n; i += 2) {
          d = a[i] - a[i + 1]; if (d < 0) d = -d;
          if (d > 5e-9) { print "k point " NR ": bands " i ", " i + 1 " differ by " d " Ha"; bad = 1 }
        }
        for (i = 1; i <= n; ++i) {
          d = a[i] - b[i]; if (d < 0) d = -d;
          if (d > 5e-7) { print "k point " NR ": band " i " " a[i] ", scalar " b[i]; bad = 1 }
        }
      } END { exit bad }' pairs.txt > pairs.log || fail "$(head -n 3 pairs.log)"
    echo "$(wc -l < pairs.txt) k points: Kramers pairs at the scalar noncollinear bands"
    ;;
  *) fail "unknown case" ;;
esac
finish "PASS [$case_name]"

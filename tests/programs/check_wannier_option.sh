#!/usr/bin/env bash
# tarvel with the Wannier-projection option on diamond Si (the analytic norm-conserving silicon
# of write_test_pseudo), 2 processes: the run ends with status 0, the "wproj" and "wwf" files
# of every process outlive it for the Wannier tools, and so does the "satwfc" file: the run's
# work files close before the Wannier clean-up and keep it at the default disk_level; the
# energy equals that of the same run without the option (1e-10 Ry).
# Usage: check_wannier_option.sh MPIEXEC TARVEL WRITE_TEST_SPECIES
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 writer=$3
make_work wannier_option
cd "$work" || exit 1
"$writer" Si.upf || die "no species file"
run() { # NAME USE_WANNIER EXTRA-NAMELIST
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './out', pseudo_dir = '.', use_wannier = $2
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, ecutwfc = 12.0, nbnd = 8
/
&ELECTRONS
  conv_thr = 1.0d-12
/
$3
ATOMIC_SPECIES
  Si  28.0855  Si.upf
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS automatic
  2 2 2 1 1 1
IN
  "$mpiexec" -n 2 "$tarvel" -i "$1.in" > "$1.out" 2>&1 || fail "tarvel $1 ended with status $?"
}
run wan .true. "&WANNIER_AC
  nwan = 4
/"
run plain .false. ""
for p in 1 2; do
  for ext in wproj wwf; do [ -f "out/wan.$ext$p" ] || fail "no file out/wan.$ext$p"; done
  [ -f "out/wan.satwfc$p" ] || fail "out/wan.satwfc$p was removed"
done
energy() { grep '^!' "$1.out" | awk '{print $5}'; }
e1=$(energy wan) e2=$(energy plain)
awk -v a="$e1" -v b="$e2" 'BEGIN { d = a - b; exit !(a != "" && d < 1e-10 && d > -1e-10) }' ||
  fail "energies differ: $e1 and $e2"
finish PASS

#!/usr/bin/env bash
# The extrapolation history of each image of a path run: an H2 + H exchange (GTH hydrogen, LDA,
# Gamma, five images, elastic band with Broyden steps) converges with each intermediate image
# starting, from the second path step on, from the density extrapolated with its own history
# ("NEW-OLD atomic charge density approx."). The history changes where each SCF starts, not
# where it ends: the last energy of an image equals a fresh SCF of tarvel at its last positions
# (to the printed 1e-8 Ry), and the later steps of every image need fewer SCF iterations than
# its first, which starts from atomic densities.
# Usage: check_pathorn_history.sh MPIEXEC PATHORN TARVEL
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 pathorn=$2 tarvel=$3
make_work pathorn_history
cd "$work" || exit 1
unset SORVANE_TMPDIR

cp "$test_data/H.gth" H.gth
cat > h3.in <<'IN'
BEGIN
BEGIN_PATH_INPUT
&PATH
  string_method = 'neb', nstep_path = 40, num_of_images = 5, opt_scheme = 'broyden'
/
END_PATH_INPUT
BEGIN_ENGINE_INPUT
&CONTROL
  calculation = 'scf', prefix = 'h3', outdir = './out/', pseudo_dir = './'
  disk_io = 'low'
/
&SYSTEM
  ibrav = 1, celldm(1) = 12.0, nat = 3, ntyp = 1, ecutwfc = 15.0
  input_dft = 'PZ', occupations = 'smearing', smearing = 'gaussian', degauss = 0.02
/
&ELECTRONS
  conv_thr = 1.0d-10, mixing_beta = 0.5
/
ATOMIC_SPECIES
  H 1.008 H.gth
BEGIN_POSITIONS
FIRST_IMAGE
ATOMIC_POSITIONS bohr
  H -2.6 0.0 0.0 0 0 0
  H -1.2 0.0 0.0
  H 2.6 0.0 0.0 0 0 0
LAST_IMAGE
ATOMIC_POSITIONS bohr
  H -2.6 0.0 0.0 0 0 0
  H 0.9 0.3 0.0
  H 2.6 0.0 0.0 0 0 0
END_POSITIONS
K_POINTS gamma
END_ENGINE_INPUT
END
IN
"$mpiexec" -n 2 "$pathorn" -i h3.in > h3.out 2> h3.err
status=$?
[ $status -eq 0 ] || fail "pathorn: exit status $status: $(grep -m1 -A1 'Error' h3.out)"
grep -q "neb: convergence achieved" h3.out || fail "the path did not converge"
for i in 2 3 4; do
  report=out/h3_$i/PW.out
  [ -f "out/h3_$i/h3.update" ] || fail "image $i: no extrapolation history"
  read -r steps first later < <(awk '/convergence has been achieved in/ {n++; if (n == 1) f = $6; else s += $6}
    END {printf "%d %d %.2f\n", n, f, (n > 1 ? s / (n - 1) : 0)}' "$report")
  extrapolated=$(grep -c "NEW-OLD atomic charge density approx. for the potential" "$report")
  echo "image $i: $steps SCF runs, $first iterations in the first, $later on average after it;" \
    "$extrapolated started from the extrapolated density"
  [ "$steps" -ge 3 ] || fail "image $i: only $steps SCF runs"
  [ "$extrapolated" -eq $((steps - 1)) ] || fail "image $i: $extrapolated extrapolated starts of $((steps - 1))"
  awk -v f="$first" -v l="$later" 'BEGIN {exit !(l < f)}' ||
    fail "image $i: later steps need $later iterations on average, the first $first"
done
# Image 3 at its last positions, from scratch.
report=out/h3_3/PW.out
e_path=$(awk '/^!/ {e = $5} END {print e}' "$report")
n=$(grep -n "coordinates at iteration" "$report" | tail -n 1 | cut -d: -f1)
{
  sed -n '/^BEGIN_ENGINE_INPUT/,/^BEGIN_POSITIONS/p' h3.in | sed -e '1d' -e '$d' \
    -e "s/prefix = 'h3'/prefix = 'fresh'/"
  tail -n +"$n" "$report" | sed -n '/^ATOMIC_POSITIONS/,/^ *$/p' | head -n 4
  echo "K_POINTS gamma"
} > fresh.in
"$mpiexec" -n 2 "$tarvel" -i fresh.in > fresh.out 2>&1 || fail "the fresh SCF failed"
e_fresh=$(awk '/^!/ {e = $5} END {print e}' fresh.out)
echo "image 3: last energy $e_path Ry, fresh SCF at its positions $e_fresh Ry"
awk -v a="$e_path" -v b="$e_fresh" 'BEGIN {d = a - b; exit !(a != "" && b != "" && d <= 2e-8 && -d <= 2e-8)}' ||
  fail "image 3: the path's energy $e_path Ry against $e_fresh Ry from scratch"
finish PASS

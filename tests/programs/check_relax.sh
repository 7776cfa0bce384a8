#!/usr/bin/env bash
# Whole-program structural relaxations of diamond silicon (GTH pseudopotential, LDA, 4x4x4
# shifted k points), each in a fresh directory:
#   relax: one atom displaced by 0.05 alat along x; the BFGS steps are printed, the run reports
#     convergence and the final coordinates, exits 0, ends with tau2 - tau1 within 1e-3 alat of
#     (1/4, 1/4, 1/4), the forces under the threshold and the energy of the ideal crystal
#     (si_reference.txt, an independent code).
#   relax-tight: the shipped si-relax example as a positions-only relaxation to tight thresholds
#     (etot_conv_thr 1e-9, forc_conv_thr 2e-6): its last quasi-Newton steps are far shorter than
#     trust_radius_min, and the run must still end converged with its final coordinates, exit 0,
#     and the energy of the ideal crystal.
#   vc-relax: from a lattice constant 3% too large at 70 Ry (where the stress is converged);
#     the final scf at the relaxed cell gives a pressure within press_conv_thr of the target,
#     the cell stays cubic with the atoms at their crystal sites, and the lattice constant lies
#     within 0.2% of the minimum of E(a) from separate scf runs (a cubic through four points).
# Usage: check_relax.sh CASE MPIEXEC TARVEL EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 example=$4
check_label=$case_name
here=$(cd "$(dirname "$0")" && pwd)
make_work tarvel_relax
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1

# input NAME CALCULATION CELLDM ECUT X2: atom 2 at (X2, 1/4, 1/4) alat. The case
# relax-extrapolated keeps the default extrapolation of the density between ionic steps.
extrapolation="  pot_extrapolation = 'none'"
[ "$case_name" = relax-extrapolated ] && extrapolation=""
input() {
  local cell=""
  [ "$2" = vc-relax ] && cell="&CELL
  press = 0.0
  press_conv_thr = 0.5
/"
  cat > "$1.in" <<IN
&CONTROL
  calculation = '$2'
  prefix = '$1'
  outdir = './out_$1'
  disk_io = 'none'
  pseudo_dir = '.'
/
&SYSTEM
  ibrav = 2
  celldm(1) = $3
  nat = 2
  ntyp = 1
  ecutwfc = $4
  input_dft = 'PZ'
/
&ELECTRONS
  conv_thr = 1.0d-10
  mixing_beta = 0.7
/
&IONS
$extrapolation
/
$cell
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  $5  0.25  0.25
K_POINTS automatic
  4 4 4 1 1 1
IN
}
run() { run_ok "$1" "$2" "$tarvel" "${@:3}"; } # NAME NP [layout options...]
# The block between "Begin final coordinates" and "End final coordinates".
final_block() { sed -n '/^Begin final coordinates/,/^End final coordinates/p' "$1.out"; }

case $case_name in
  relax | relax-extrapolated)
    input relax relax 10.20 30.0 0.30
    run relax 2
    has_match relax.out "number of bfgs steps"
    has_match relax.out "bfgs converged in"
    has_match relax.out "Begin final coordinates"
    has_match relax.out "End final coordinates"
    steps=$(grep -c "number of bfgs steps" relax.out)
    [ "$steps" -ge 2 ] || fail "only $steps BFGS steps printed"
    # The final positions (alat) of the two atoms.
    read -r x1 y1 z1 x2 y2 z2 < <(final_block relax | awk '/^Si/ {printf "%s %s %s ", $2, $3, $4}')
    echo "relax: $steps steps, final tau1 = ($x1, $y1, $z1), tau2 = ($x2, $y2, $z2) alat"
    agree "tau2 - tau1 along x (alat)" "$(awk -v a="$x2" -v b="$x1" 'BEGIN {print a - b}')" 0.25 1e-3
    agree "tau2 - tau1 along y (alat)" "$(awk -v a="$y2" -v b="$y1" 'BEGIN {print a - b}')" 0.25 1e-3
    agree "tau2 - tau1 along z (alat)" "$(awk -v a="$z2" -v b="$z1" 'BEGIN {print a - b}')" 0.25 1e-3
    total_force=$(awk '/Total force =/ {f = $4} END {print f}' relax.out)
    agree "the last total force (Ry/bohr)" "$total_force" 0 1e-3
    first=$(awk '/^!/ {print $5; exit}' relax.out)
    last=$(energy relax)
    awk -v f="$first" -v l="$last" 'BEGIN {exit !(l < f)}' || fail "the energy did not decrease: $first -> $last"
    read -r ref tol < <(awk '$1 == "total_energy" {print $2, $3}' "$here/si_reference.txt")
    agree "final energy against the ideal crystal (Ry)" "$last" "$ref" "$tol" ;;
  relax-tight)
    sed -e "s/calculation = 'vc-relax'/calculation = 'relax'/" \
      -e 's/etot_conv_thr = .*/etot_conv_thr = 1.0d-9/' \
      -e 's/forc_conv_thr = .*/forc_conv_thr = 2.0d-6/' -e 's/  conv_thr = .*/  conv_thr = 1.0d-13/' \
      -e '/^&CELL/,/^\//d' "$here/../../examples/si-relax/si.relax.in" > tight.in
    grep -q "calculation = 'relax'" tight.in && ! grep -q "&CELL" tight.in ||
      fail "the example input did not take the tight settings"
    run tight 2
    has_match tight.out "bfgs converged in"
    has_match tight.out "Begin final coordinates"
    lacks tight.out "bfgs failed"
    min_tr=$(awk '/new trust radius/ {t = $5; if (m == "" || t < m) m = t} END {print m}' tight.out)
    echo "relax-tight: $(grep -c "number of bfgs steps" tight.out) steps, smallest trust radius $min_tr bohr"
    awk -v t="$min_tr" 'BEGIN {exit !(t < 1e-4)}' || fail "no step below trust_radius_min was taken"
    read -r ref tol < <(awk '$1 == "total_energy" {print $2, $3}' "$here/si_reference.txt")
    agree "final energy against the ideal crystal (Ry)" "$(energy tight)" "$ref" "$tol" ;;
  vc-relax)
    ecut=70.0
    input vc vc-relax 10.506 $ecut 0.25
    run vc 4 -nk 2
    has_match vc.out "CELL_PARAMETERS"
    has_match vc.out "bfgs converged in"
    has_match vc.out "A final scf calculation at the relaxed structure"
    final_block vc | grep -q "CELL_PARAMETERS" || fail "no CELL_PARAMETERS among the final coordinates"
    # The final scf comes after the final coordinates: its pressure.
    p_final=$(sed -n '/^End final coordinates/,$p' vc.out | awk '/total   stress/ {sub(/.*P=/, ""); p = $1} END {print p}')
    agree "pressure of the final scf against the target (kbar)" "$p_final" 0 0.5
    # Cell (alat units) and positions of the final block; the lattice constant from the volume
    # of the fcc cell, a^3 = 4 V.
    alat=$(final_block vc | sed -n 's/.*CELL_PARAMETERS (alat= *\([0-9.]*\)).*/\1/p')
    read -r a_relaxed cubic sites < <(final_block vc | awk -v alat="$alat" '
      /^CELL_PARAMETERS/ {c = 1; next}
      c >= 1 && c <= 3 {for (j = 1; j <= 3; ++j) m[c, j] = $j; ++c; next}
      /^Si/ {++n; for (j = 1; j <= 3; ++j) t[n, j] = $(j + 1)}
      END {
        det = m[1,1] * (m[2,2] * m[3,3] - m[2,3] * m[3,2]) - m[1,2] * (m[2,1] * m[3,3] - m[2,3] * m[3,1]) \
            + m[1,3] * (m[2,1] * m[3,2] - m[2,2] * m[3,1]);
        if (det < 0) det = -det;
        a = (4 * det) ^ (1 / 3);
        # Each vector a/2 times a permutation of (+-1, 0, +-1); atom 2 at a/4 (1, 1, 1).
        bad = 0;
        for (i = 1; i <= 3; ++i) for (j = 1; j <= 3; ++j) {
          x = m[i, j] < 0 ? -m[i, j] : m[i, j];
          if (x > 1e-6 && (x - a / 2 > 1e-6 || a / 2 - x > 1e-6)) bad = 1;
        }
        off = 0;
        for (j = 1; j <= 3; ++j) {
          d = t[2, j] - t[1, j] - a / 4;
          if (d > 1e-5 || d < -1e-5) off = 1;
        }
        printf "%.6f %d %d\n", a * alat, !bad, !off
      }')
    [ "$cubic" = 1 ] || fail "the relaxed cell is not cubic"
    [ "$sites" = 1 ] || fail "the atoms left their crystal sites"
    # E(a) by separate scf runs around the minimum; the minimum of the cubic through them.
    pts=""
    for a in 10.10 10.15 10.20 10.25; do
      input "e$a" scf "$a" $ecut 0.25
      run "e$a" 4 -nk 2
      pts="$pts $a $(energy "e$a")"
    done
    a_min=$(awk -v pts="$pts" 'function p(x,  r, i) {r = c[n]; for (i = n - 1; i >= 1; --i) r = r * (x - a[i]) + c[i]; return r}
      BEGIN {
        n = split(pts, v, " ") / 2;
        for (i = 1; i <= n; ++i) {a[i] = v[2 * i - 1]; c[i] = v[2 * i]}
        # Newton divided differences, then Newton iterations on the derivative from the middle.
        for (j = 2; j <= n; ++j) for (i = n; i >= j; --i) c[i] = (c[i] - c[i - 1]) / (a[i] - a[i - j + 1]);
        x = (a[1] + a[n]) / 2; h = 1e-4;
        for (it = 0; it < 30; ++it) {
          d1 = (p(x + h) - p(x - h)) / (2 * h); d2 = (p(x + h) - 2 * p(x) + p(x - h)) / (h * h);
          if (d2 <= 0) {print ""; exit}
          x -= d1 / d2;
        }
        if (x > a[1] && x < a[n]) printf "%.6f\n", x; else print ""
      }')
    echo "vc-relax: final pressure $p_final kbar, lattice constant $a_relaxed bohr, E(a) minimum ${a_min:-none} bohr (energies:$pts)"
    [ -n "$a_min" ] || fail "no minimum of E(a) inside the scanned range"
    agree "relaxed lattice constant against the E(a) minimum (bohr)" "$a_relaxed" "$a_min" \
      "$(awk -v a="${a_min:-0}" 'BEGIN {print 0.002 * a}')" ;;
  *) fail "unknown case" ;;
esac
finish "PASS [$case_name]"

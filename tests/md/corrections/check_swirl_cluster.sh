#!/usr/bin/env bash
# Whole runs of swirl with the pressure on a cluster (namelist press_ai), on H2O with the
# tabulated GTH hydrogen and oxygen, the ions fixed and the electrons damped to the ground state:
#   h2o    abivol at 0 GPa gives the energies of the run without press_ai (1e-9 Ha); at 1 GPa the
#          cluster volume shrinks against 0 GPa, every step prints "PV = " equal to P times the
#          printed volume (P = 1 GPa in Hartree/bohr^3), and etot of the energy report less PV is
#          the step line's etot; with abisur the surface, the spherical surface of the volume
#          and "t*S = " lines.
# Usage: check_swirl_cluster.sh CASE MPIEXEC SWIRL
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
case_name=$1 mpiexec=$2 swirl=$3
check_label="swirl cluster $case_name"
make_work "swirl_cluster_$case_name"
cd "$work" || exit 1
for f in H_gth_tab.upf O_gth_tab.upf; do cp "$test_data/pseudo/$f" .; done

# h2o_input NAME PRESS_AI (the namelist is read after tabps in &control)
h2o_input() {
  local tabps=""
  [ -n "$2" ] && tabps="tabps = .true.,"
  cat > "$1.in" <<IN
&control
  title = 'H2O', calculation = 'cp', restart_mode = 'from_scratch', prefix = '$1',
  pseudo_dir = './', outdir = './out_$1/', nstep = 400, iprint = 400, isave = 10000, dt = 5.0,
  ekin_conv_thr = 1.0d-30, etot_conv_thr = 1.0d-30, $tabps
/
&system
  ibrav = 1, celldm(1) = 10.0, nat = 3, ntyp = 2, ecutwfc = 25.0, nr1 = 32, nr2 = 32, nr3 = 32
/
&electrons
  emass = 400.0, emass_cutoff = 2.5, electron_dynamics = 'damp', electron_damping = 0.1,
  startingwfc = 'random', ampre = 0.01
/
&ions
  ion_dynamics = 'none', iesr = 2, ion_radius(1) = 1.2, ion_radius(2) = 0.8
/
$2
ATOMIC_SPECIES
 O 15.999 O_gth_tab.upf
 H 1.008 H_gth_tab.upf
ATOMIC_POSITIONS bohr
 O 5.00 5.10 4.90
 H 6.43 5.10 6.01
 H 3.57 5.10 6.01
IN
}
run_swirl() {
  launch 2 "$swirl" -i "$1.in" < /dev/null > "$1.out" 2> "$1.err" && return 0
  fail "swirl $1: status $? $(head -3 CRASH 2> /dev/null)"
  return 1
}
# The last value printed after TEXT on a step line of the cluster option.
last_after() { awk -v t="$2" 'index($0, t) {s = substr($0, index($0, t) + length(t)); split(s, w, " "); v = w[1]} END {print v}' "$1"; }
final_etot() { awk '$1 == "total" && $2 == "energy" && $3 == "=" {e = $4} END {print e}' "$1"; }
# The etot column of the last step line.
step_etot() { awk 'NF == 12 && $1 ~ /^[0-9]+$/ {e = $5} END {print e}' "$1"; }

case $case_name in
  h2o)
    h2o_input plain ""
    h2o_input p0 "&press_ai
  abivol = .true., p_ext = 0.0, rho_thr = 0.005
/"
    h2o_input p1 "&press_ai
  abivol = .true., p_ext = 1.0, rho_thr = 0.005
/"
    h2o_input s1 "&press_ai
  abivol = .true., abisur = .true., p_ext = 1.0, rho_thr = 0.005, dthr = 0.0005, surf_t = 0.001
/"
    for n in plain p0 p1 s1; do run_swirl $n || finish; done
    near "$(final_etot p0.out)" "$(final_etot plain.out)" 1e-9 || fail "0 GPa: etot $(final_etot p0.out) against $(final_etot plain.out)"
    v0=$(last_after p0.out "ab-initio volume = ") v1=$(last_after p1.out "ab-initio volume = ")
    echo "volume at 0 GPa $v0, at 1 GPa $v1"
    below "volume at 1 GPa over the one at 0 GPa" "$(awk -v a="$v1" -v b="$v0" 'BEGIN {printf "%.10f", a / b}')" 0.9999
    above "the cluster volume" "$v1" 10
    pv=$(last_after p1.out "PV = ")
    want=$(awk -v v="$v1" 'BEGIN {printf "%.12e", v / 29421.010803719048}')
    near_rel "$pv" "$want" 1e-6 "PV against P V"
    [ "$(grep -c 'PV = ' p1.out)" -ge 400 ] || fail "PV not on every step"
    lacks p1.out "P = "
    # The step line's etot leaves out P V.
    near "$(step_etot p1.out)" "$(awk -v e="$(final_etot p1.out)" -v p="$pv" 'BEGIN {printf "%.12f", e - p}')" 2e-9 \
      || fail "step etot $(step_etot p1.out) is not etot $(final_etot p1.out) less PV $pv"
    has p1.out " # of electrons within the isosurface = "
    has s1.out "ab-initio surface = "
    has s1.out "spherical surface = "
    has s1.out "t*S = "
    s=$(last_after s1.out "ab-initio surface = ") vs=$(last_after s1.out "ab-initio volume = ")
    sph=$(last_after s1.out "spherical surface = ")
    near_rel "$sph" "$(awk -v v="$vs" 'BEGIN {printf "%.12e", 12.566370614359172 * (0.75 * v / 3.141592653589793) ^ (2 / 3)}')" 1e-6 "spherical surface"
    # The isosurface of a water molecule is nearly a sphere: its area near that of the sphere of
    # the volume (the smoothed volume also holds a little of the vacuum).
    ratio=$(awk -v a="$s" -v b="$sph" 'BEGIN {printf "%.6f", a / b}')
    above "surface over the spherical one" "$ratio" 0.9
    below "surface over the spherical one" "$ratio" 1.3
    ;;
  *) die "unknown case $case_name" ;;
esac
finish

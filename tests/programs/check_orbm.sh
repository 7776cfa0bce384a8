#!/usr/bin/env bash
# Orbital magnetization (lorbm) of spinor runs: an SCF, then a band run on the full 2x2x2 grid of
# silicon with one atom moved (no inversion), each case in a fresh directory:
#   noncollinear: two-component spinors without spin-orbit against the spin-unpolarized run (the
#     same occupied bands, once per spin): both terms of the spinor run are twice those of the
#     unpolarized run, here both 0 (time reversal), within 2e-2 A/m, the remainder of the bands'
#     convergence (a few 1e-3 A/m); also on 4 processes (G vectors spread: the wrapped
#     neighbours along b1 and b2 through the global maps, both spinor components);
#   spin-orbit: silicon with a true spin-orbit splitting of its p channel in a Zeeman field along
#     z (b_field): the terms are not 0 (above 1 A/m); reversing the field and the starting
#     magnetization gives the time-reversed ground state, whose terms are the opposite ones
#     (sum within 2e-2 A/m); the terms of one saved band run are invariant under a random unitary
#     mixing of all spinor bands (1e-9 A/m) and the same on 1, 2 and 4 processes (1e-8 A/m).
# Usage: check_orbm.sh CASE MPIEXEC TARVEL WRITE_TEST_PSEUDO BERRY_PROBE SI_GTH
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 writer=$4 probe=$5 si_gth=$6
check_label=$case_name
make_work tarvel_orbm
cd "$work" || exit 1
cp "$si_gth" Si.gth

# make_input NAME CALC PREFIX: the environment gives SPECIES (the species file), EXTRA (more
# &SYSTEM lines), CONTROL (more &CONTROL lines).
make_input() {
  local orbm=""
  [ "$2" = nscf ] && orbm="lorbm = .true."
  cat > "$1.in" <<IN
&CONTROL
  calculation = '$2', prefix = '$3', outdir = './out_$3', pseudo_dir = '.'
  $orbm ${CONTROL:-}
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20
  nat = 2, ntyp = 1, ecutwfc = 12, ecutrho = 48
  ${EXTRA:-}
/
&ELECTRONS
  conv_thr = 1.0d-11, mixing_beta = 0.5
/
ATOMIC_SPECIES
  Si 28.0855 ${SPECIES:-Si.gth}
ATOMIC_POSITIONS alat
  Si 0.0 0.0 0.0
  Si 0.27 0.24 0.265
K_POINTS automatic
  2 2 2 0 0 0
IN
}
run() { run_ok "$1" "$2" "$tarvel"; } # NAME NP
# orbm NAME [NP]: SCF and band run with prefix NAME.
orbm() {
  make_input "$1_scf" scf "$1" && make_input "$1" nscf "$1"
  run "$1_scf" "${2:-1}" && run "$1" "${2:-1}"
}
# The six values M_LC, M_IC of the (A/m) lines of a report.
terms() { awk '/\(A\/m\)/ {printf "%s %s %s ", $3, $4, $5}' "$1"; }
# terms_within A B SCALE_B TOL: |a_i - SCALE_B b_i| <= TOL for all six values.
terms_within() {
  awk -v a="$1" -v b="$2" -v s="$3" -v t="$4" 'BEGIN {
    n = split(a, x, " "); m = split(b, y, " "); if (n != 6 || m != 6) exit 1;
    for (i = 1; i <= 6; i++) {d = x[i] - s * y[i]; if (d > t || d < -t) exit 1}}'
}
zero="0 0 0 0 0 0"

case $case_name in
  noncollinear)
    EXTRA="nbnd = 4" orbm cl
    EXTRA="nbnd = 8, noncolin = .true." orbm nc
    EXTRA="nbnd = 8, noncolin = .true." orbm nc4 4
    grep -q "ORBITAL MAGNETIZATION (KUBO TERMS)" nc.out || fail "no orbital magnetization report"
    echo "unpolarized: $(terms cl.out)"
    echo "spinors: $(terms nc.out)"
    echo "spinors, 4 processes: $(terms nc4.out)"
    terms_within "$(terms cl.out)" "$zero" 0 2e-2 || fail "unpolarized terms are not 0"
    terms_within "$(terms nc.out)" "$(terms cl.out)" 2 2e-2 || fail "spinor terms are not twice the unpolarized ones"
    terms_within "$(terms nc4.out)" "$(terms cl.out)" 2 2e-2 ||
      fail "4 processes: spinor terms are not twice the unpolarized ones"
    ;;
  spin-orbit)
    # The relativistic test silicon has equal j = 1/2 and 3/2 p channels; its j = 3/2 D lowered
    # by 10% splits them.
    "$writer" Si_rel.upf relativistic || fail "no species"
    awk '/<PP_DIJ/ {d = 1; r = 0; print; next} d && /<\/PP_DIJ>/ {d = 0}
      d {if (++r == 4) $4 = sprintf("%.15E", 0.9 * $4)} {print}' Si_rel.upf > Si_so.upf
    cmp -s Si_rel.upf Si_so.upf && fail "the j = 3/2 channel is not split"
    export SPECIES=Si_so.upf
    field() { # B THETA
      echo "noncolin = .true., lspinorb = .true., starting_magnetization(1) = 0.1," \
        "angle1(1) = $2, b_field(3) = $1"
    }
    EXTRA=$(field 0.02 0) CONTROL="wf_collect = .true." orbm up
    EXTRA=$(field -0.02 180) orbm down
    echo "field +z: $(terms up.out)"
    echo "field -z: $(terms down.out)"
    awk -v a="$(terms up.out)" 'BEGIN {n = split(a, v, " "); big = 0;
      for (i = 1; i <= n; i++) if (v[i] > 1 || v[i] < -1) big = 1; exit !(n == 6 && big)}' ||
      fail "the orbital magnetization in the field is 0: nothing to compare"
    terms_within "$(terms up.out)" "$(terms down.out)" -1 2e-2 ||
      fail "the reversed field does not reverse the orbital magnetization"
    # One saved band run (the wavefunctions collected in the data directory).
    rm -f out_up/up.wfc*
    BERRY_OUTDIR=./out_up/ BERRY_PREFIX=up BERRY_MODE=orbm-gauge "$probe" > up.gauge 2>&1 ||
      fail "orbm probe failed: $(grep -m1 -A1 'Error in routine' up.gauge)"
    t1=$(awk '/\(A\/m\)/ && n++ < 2 {printf "%s %s %s ", $3, $4, $5}' up.gauge)
    t2=$(awk '/\(A\/m\)/ && n++ >= 2 {printf "%s %s %s ", $3, $4, $5}' up.gauge)
    echo "saved run: $t1"
    echo "bands mixed: $t2"
    terms_within "$t1" "$t2" 1 1e-9 || fail "the terms change under a unitary mixing of the spinor bands"
    terms_within "$t1" "$(terms up.out)" 1 1e-8 || fail "the saved run's terms differ from the band run's"
    for np in 2 4; do
      BERRY_OUTDIR=./out_up/ BERRY_PREFIX=up BERRY_MODE=orbm "$mpiexec" -n $np "$probe" > "up_$np.orbm" 2>&1 ||
        fail "orbm probe on $np processes failed: $(grep -m1 -A1 'Error in routine' "up_$np.orbm")"
      echo "$np processes: $(terms "up_$np.orbm")"
      terms_within "$(terms "up_$np.orbm")" "$t1" 1 1e-8 || fail "$np processes differ from 1 process"
    done
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
finish "PASS [$case_name]"

#!/usr/bin/env bash
# The per-q initialization on a saved run of diamond silicon (GTH, LDA, 16 Ry, 2x2x2 shifted
# grid) through phq_init_probe, in a fresh directory: at Gamma and at X, on one process and in two
# pools, becp1 and alphap equal the projections of the loaded bands computed by plain loops,
# eprec is 1.35 times their kinetic energy, eigqts the phases, vlocq at Gamma the ground-state
# local potential, the dipoles of the norm-conserving species are zero; a response density goes
# through davcio_drho and back bit for bit; a k+q point moved off
# k + q stops with "wrong order of k points"; a small group cleared before the set-up stops it
# with "The small group of q is no more calculated in phq_setup"; the summary prints "No symmetry!" for nsymq 1, the
# count 2 with minus_q, lists 99 k points and not 100, and ten frequencies on lines of 8 and 2.
# Usage: check_phq_init.sh MPIEXEC TARVEL PROBE EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 probe=$3 example=$4
make_work phq_init
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1
cat > scf.in <<IN
&CONTROL
  calculation = 'scf'
  prefix = 'si'
  outdir = './out'
  pseudo_dir = '.'
  wf_collect = .true.
/
&SYSTEM
  ibrav = 2
  celldm(1) = 10.20
  nat = 2
  ntyp = 1
  ecutwfc = 16.0
  nbnd = 6
  input_dft = 'PZ'
/
&ELECTRONS
  conv_thr = 1.0d-10
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS automatic
  2 2 2 1 1 1
IN
"$mpiexec" -n 1 "$tarvel" -i scf.in < /dev/null > scf.out 2>&1 || fail "tarvel ended with status $?"
phin() {  # NAME OUTDIR Q
  printf 'phonons of silicon\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s, only_init = .true.\n/\n%s\n' \
    "'si'" "'./$2'" "'si.dyn'" "$3" > "$1.in"
}
value() { awk -v k="$2" '$1 == "PROBE" && $2 == k {print $3}' "$1.out"; }
small() {  # NAME KEY LIMIT
  local v
  v=$(value "$1" "$2")
  [ -n "$v" ] && awk -v v="$v" -v l="$3" 'BEGIN {exit !(v >= 0 && v <= l)}' ||
    fail "$1: $2 = '$v', not within $3"
}
probe_run() {  # NAME NP [options]
  local name=$1 np=$2
  shift 2
  rm -f CRASH
  # shellcheck disable=SC2086
  "$mpiexec" -n "$np" "$probe" "$@" -i "$name.in" < /dev/null > "$name.out" 2>&1
  status=$?
}
for q in g x; do
  for np in 1 2; do
    name=$q$np
    cp -r out out$name
    phin "$name" "out$name" "$([ $q = g ] && echo '0.0 0.0 0.0' || echo '1.0 0.0 0.0')"
    if [ "$np" = 1 ]; then probe_run "$name" 1; else probe_run "$name" 2 -nk 2; fi
    [ "$status" -eq 0 ] || fail "$name: status $status: $(sed -n 4p CRASH 2>/dev/null)"
    small "$name" becp_dev 1e-12
    small "$name" alphap_dev 1e-11
    small "$name" eprec_dev 1e-12
    small "$name" eigqts_dev 1e-14
    small "$name" dpqq_max 0
    small "$name" davcio_dev 0
    v=$(value "$name" becp_max)
    awk -v v="${v:-0}" 'BEGIN {exit !(v > 0.01)}' || fail "$name: becp1 is empty ($v)"
    [ $q = g ] && small "$name" vlocq_dev 1e-12
    want=$([ $q = g ] && echo 48 || echo 16)
    [ "$(value "$name" nsymq | awk '{printf "%d", $1}')" = "$want" ] || fail "$name: nsymq $(value "$name" nsymq), not $want"
  done
done
# The small group cleared before the set-up (as after an earlier q point) is not found again:
# the set-up stops.
cp -r out outn
phin n outn "1.0 0.0 0.0"
PROBE_MODE=nsymq0 probe_run n 1
[ "$status" -eq 1 ] || fail "n: status $status, expected 1"
grep -qx "     The small group of q is no more calculated in phq_setup" CRASH 2>/dev/null ||
  fail "n: no stop 'The small group of q is no more calculated in phq_setup'"
grep -qF "from phq_setup : error #" CRASH 2>/dev/null || fail "n: the stop is not from phq_setup"
# A k+q point that is not k + q.
cp -r out outw
phin w outw "1.0 0.0 0.0"
PROBE_MODE=wrong-order probe_run w 1
[ "$status" -eq 1 ] || fail "w: status $status, expected 1"
grep -qx "     wrong order of k points" CRASH 2>/dev/null || fail "w: no stop 'wrong order of k points'"
grep -qF "from phq_init : error #" CRASH 2>/dev/null || fail "w: the stop is not from phq_init"
grep -q "     Expected q  1.0000000 0.0000000 0.0000000" w.out || fail "w: no 'Expected q' line"
grep -q "     Found       1.0010000" w.out || fail "w: no 'Found' line"
# The edges of the summary.
cp -r out outs
phin s outs "0.0 0.0 0.0"
PROBE_MODE=summary probe_run s 1
[ "$status" -eq 0 ] || fail "s: status $status: $(sed -n 4p CRASH 2>/dev/null)"
# Each section in a file of its own (no pipes into grep -q, which may end them early).
for sec in nosym nosym-mq k99 k100 fpol; do
  awk -v s="$sec" '$1 == "PROBE-SECTION" {on = ($2 == s); next} on' s.out > "sec.$sec"
done
grep -qx -- "     No symmetry!" sec.nosym || fail "s: nsymq 1 does not print 'No symmetry!'"
grep -q -- "Sym.Ops." sec.nosym && fail "s: nsymq 1 prints a count"
grep -qx -- "      2 Sym.Ops. (with q -> -q+G )" sec.nosym-mq || fail "s: nsymq 1 with minus_q is not '2 Sym.Ops.'"
[ "$(grep -c -- '^        k(' sec.k99)" -eq 99 ] || fail "s: 99 k points are not listed: $(grep -c -- '^        k(' sec.k99)"
grep -qx -- "     number of k points=    99" sec.k99 || fail "s: no count 99"
[ "$(grep -c -- '^        k(' sec.k100)" -eq 0 ] || fail "s: 100 k points are listed"
grep -qx -- "     number of k points=   100" sec.k100 || fail "s: no count 100"
grep -qx -- "     Frequency Dependent Polarizability at (Ry) " sec.fpol || fail "s: no fpol heading"
grep -qx -- "        0.1000i   0.2000i   0.3000i   0.4000i   0.5000i   0.6000i   0.7000i   0.8000i" sec.fpol ||
  fail "s: the first line of frequencies is not 8 values"
# Format reversion starts the second line at the repeated group, without the 5x.
grep -qx -- "   0.9000i   1.0000i" sec.fpol || fail "s: the second line of frequencies is not 2 values"
finish PASS

#!/usr/bin/env bash
# The response operations of cubrix (d3_response_probe) on diamond silicon with a core-corrected
# norm-conserving species (LDA, 12 Ry, 16^3 grid for the full group, shifted 2x2x2 k points),
# after vibrax at Gamma and at X with fildrho and fildvscf: every CHECK line of the probe passes
# at Gamma and at X (vibrax's response densities, rewritten in place by the set-up, against
# copies taken before), and vibrax's potentials are left as they were; on one process, on two
# sharing the plane waves and grid planes, and on two pools.
# Usage: check_d3_response.sh MPIEXEC TARVEL VIBRAX PROBE DATA_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 vibrax=$3 probe=$4 data=$5
make_work d3_response
cp "$data"/pseudo/Si_nc_nlcc_pz.UPF "$work"/
cd "$work" || exit 1

cat > scf.in <<IN
&CONTROL
  calculation = 'scf', prefix = 'si', outdir = './out', pseudo_dir = '.'
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, ecutwfc = 12.0, input_dft = 'PZ',
  nr1 = 16, nr2 = 16, nr3 = 16
/
&ELECTRONS
  conv_thr = 1.0d-14
/
ATOMIC_SPECIES
  Si  28.0855  Si_nc_nlcc_pz.UPF
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS automatic
  2 2 2 1 1 1
IN
# layout NAME NP [OPTIONS]: the ground state, vibrax and the probe on NP processes (the bands
# stay on disk per process, so every program of a set runs on the same layout).
layout() {
  local name=$1 np=$2 opts=${3-}
  mkdir -p $name && cp scf.in Si_nc_nlcc_pz.UPF $name/ && cd $name || return
  "$mpiexec" -n $np "$tarvel" $opts -i scf.in < /dev/null > scf.out 2>&1 || fail "$name: tarvel ended with status $?"
  for q in G X; do
    if [ $q = G ]; then xq="0.0 0.0 0.0"; else xq="1.0 0.0 0.0"; fi
    printf "phonons of silicon\n&inputph\n  prefix = 'si', outdir = './out', fildyn = 'si.dyn%s', fildrho = 'drho%s',\n  fildvscf = 'dvscf%s', tr2_ph = 1.0d-18\n/\n%s\n" \
      $q $q $q "$xq" > ph_$q.in
    "$mpiexec" -n $np "$vibrax" $opts -i ph_$q.in < /dev/null > ph_$q.out 2>&1 || fail "$name: vibrax ($q) ended with status $?"
  done
  md5sum out/_ph0/si.dvscf* > vibrax.md5
  for q in G X; do cp out/_ph0/si.drho${q}1 out/_ph0/si.drho$q.orig1; done
  for q in G X; do
    if [ $q = G ]; then xq="0.0 0.0 0.0"; else xq="1.0 0.0 0.0"; fi
    printf "third derivatives of silicon\n&inputph\n  prefix = 'si', outdir = './out', fildyn = 'd3%s', fildrho = 'drho%s',\n  fild0rho = 'drhoG', ethr_ph = 1.0d-12\n/\n%s\n" \
      $q $q "$xq" > d3_$q.in
    "$mpiexec" -n $np "$probe" $opts -i d3_$q.in < /dev/null > probe_$q.out 2>&1
    status=$?
    [ $status -eq 0 ] || fail "$name: probe ($q) ended with status $status"
    grep "^CHECK" probe_$q.out | sed "s/^/$name $q: /"
    grep -q "^PROBE done" probe_$q.out || fail "$name: probe ($q) did not finish: $(tail -5 probe_$q.out)"
    grep -q "^CHECK .* FAIL$" probe_$q.out && fail "$name: probe ($q): $(grep '^CHECK .* FAIL$' probe_$q.out)"
  done
  [ "$(grep -c '^CHECK' probe_G.out)" -eq 12 ] || fail "$name: Gamma: $(grep -c '^CHECK' probe_G.out) checks instead of 12"
  [ "$(grep -c '^CHECK' probe_X.out)" -eq 15 ] || fail "$name: X: $(grep -c '^CHECK' probe_X.out) checks instead of 15"
  md5sum -c --quiet vibrax.md5 || fail "$name: the potentials of vibrax changed"
  cd ..
}
layout serial 1
# Two q = 0 modes of six at X.
sed "s/ethr_ph = 1.0d-12/ethr_ph = 1.0d-12, q0mode_todo = 4, 2/" serial/d3_X.in > serial/d3_modes.in
(cd serial && "$mpiexec" -n 1 "$probe" -i d3_modes.in < /dev/null > probe_modes.out 2>&1) || fail "probe (modes) ended with status $?"
grep "^CHECK" serial/probe_modes.out | sed "s/^/serial X modes: /"
[ "$(grep -c '^CHECK .* PASS$' serial/probe_modes.out)" -eq 10 ] || fail "probe (modes): $(grep '^CHECK' serial/probe_modes.out | grep -vc PASS) failed"
layout planes 2
layout pools 2 "-nk 2"

finish "all d3 response checks passed"

#!/usr/bin/env bash
# The exact-exchange energy of tarvel against exx_oracle.py, which computes it from the saved
# plane-wave coefficients alone (numpy FFTs, its own k+q matching, kernels and divergence term):
#   si_gb, si_sph: PBE0 diamond silicon (GTH), the whole 2x2x2 k grid (nosym, noinv) with a
#     2x2x2 q grid, the Gygi-Baldereschi treatment with the extrapolation to q = 0 and the
#     spherical cut: the final "+ Fock energy" within 2e-8 Ry (its printed digits);
#   hatom: one electron (a spin-polarized hydrogen atom in a box, Gamma only, 'hf', the
#     spherical cut): the Fock energy equals the oracle's, and cancels the Hartree energy of
#     |phi|^2 with the same truncated kernel within 1e-6 Ry: no self-interaction.
# The saved-run loader does not take hybrid runs yet: the probe reads a copy of the save whose
# functional is named PBE, without its exact-exchange block (the coefficients are the run's).
# One process each (the probe reads the files of one process).
# Usage: check_exx_oracle.sh MPIEXEC TARVEL PROBE PYTHON EXAMPLE_DIR PSEUDO_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 probe=$3 python=$4 example=$5 pseudo=$6
oracle=$(dirname "$0")/exx_oracle.py
oracle=$(cd "$(dirname "$oracle")" && pwd)/exx_oracle.py
make_work tarvel_exx_oracle
cp "$example"/Si.gth "$pseudo"/H_nc_pz.UPF "$work"/
cd "$work" || exit 1

si() { # NAME [kernel settings]
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf'
  prefix = '$1'
  outdir = './out_$1'
  pseudo_dir = '.'
  verbosity = 'high'
/
&SYSTEM
  ibrav = 2
  celldm(1) = 10.20
  nat = 2
  ntyp = 1
  ecutwfc = 12
  input_dft = 'pbe0'
  nosym = .true.
  noinv = .true.
  nqx1 = 2, nqx2 = 2, nqx3 = 2
  ${2:-}
/
&ELECTRONS
  conv_thr = 1.0d-10
  mixing_beta = 0.7
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS automatic
  2 2 2 0 0 0
IN
}
# The run, then its coefficients in NAME.dump.
run_and_dump() { # NAME NP
  "$mpiexec" -n "$2" "$tarvel" -i "$1.in" > "$1.out" 2>&1 || fail "$1 ended with status $?"
  mkdir -p "copy_$1"
  cp -r "out_$1"/. "copy_$1"/
  "$python" - "copy_$1/$1.save/data-file.xml" <<'PY'
import re, sys
p = sys.argv[1]
s = open(p).read()
s = re.sub(r"(<DFT [^>]*>\n)[^\n]*", lambda m: m.group(1) + "PBE".ljust(20), s)
s = re.sub(r"<EXACT_EXCHANGE>.*?</EXACT_EXCHANGE>\n", "", s, flags=re.S)
open(p, "w").write(s)
PY
  WFC_OUTDIR="$PWD/copy_$1/" WFC_PREFIX="$1" WFC_FILE="$1.dump" "$probe" > "$1.probe" 2>&1 ||
    fail "$1: the probe ended with status $?"
}
fock() { grep "+ Fock energy" "$1.out" | tail -1 | awk '{print $(NF-1)}'; }

si si_gb
si si_sph "exxdiv_treatment = 'vcut_spherical', x_gamma_extrapolation = .false."
for name in si_gb si_sph; do
  run_and_dump $name 1
  grep -q "EXX self-consistency reached" $name.out || fail "$name: no EXX self-consistency"
  kernel=gb
  [ $name = si_sph ] && kernel=spherical
  result=$("$python" "$oracle" $name.dump $name.out $kernel 2 2 2 12 0.25 4)
  close "$(echo "$result" | awk '/^fock/ {print $2}')" "$(fock $name)" 2e-8 "$name: Fock energy"
done

cat > hatom.in <<IN
&CONTROL
  calculation = 'scf'
  prefix = 'hatom'
  outdir = './out_hatom'
  pseudo_dir = '.'
  verbosity = 'high'
/
&SYSTEM
  ibrav = 1
  celldm(1) = 10.0
  nat = 1
  ntyp = 1
  ecutwfc = 20
  nspin = 2
  tot_magnetization = 1
  occupations = 'fixed'
  input_dft = 'hf'
  exxdiv_treatment = 'vcut_spherical'
  x_gamma_extrapolation = .false.
  ecutvcut = 0.7
/
&ELECTRONS
  conv_thr = 1.0d-10
/
ATOMIC_SPECIES
  H  1.008  H_nc_pz.UPF
ATOMIC_POSITIONS bohr
  H  0.0 0.0 0.0
K_POINTS gamma
IN
run_and_dump hatom 1
result=$("$python" "$oracle" hatom.dump hatom.out spherical 1 1 1 20 1.0 1 0)
oracle_fock=$(echo "$result" | awk '/^fock/ {print $2}')
hartree=$(echo "$result" | awk '/^hartree/ {print $2}')
close "$oracle_fock" "$(fock hatom)" 2e-8 "hatom: Fock energy"
awk -v h="$hartree" 'BEGIN {exit !(h > 0.3)}' || fail "hatom: Hartree energy $hartree"
close "$(fock hatom)" "-$hartree" 1e-6 "hatom: Fock energy against minus the Hartree energy of |phi|^2"

finish "exx oracle: all checks passed (hatom: Fock $(fock hatom), Hartree $hartree Ry)"

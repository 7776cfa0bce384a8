#!/usr/bin/env bash
# The PAW exact exchange of an isolated atom against its all-electron value. atomforge makes a
# silicon PAW dataset (Perdew-Zunger LDA, two projectors in s and in p, 3s2 3p2 spherical) and
# writes the all-electron orbitals of the same atom; valence_exchange_oracle.py computes from
# them the exchange energy among the valence states (radial Slater integrals with their 3j
# weights). tarvel puts the atom alone in a 20 bohr cubic box at k = 0, spin-unpolarized, the
# three p bands sharing two electrons by a narrow smearing, the Coulomb kernel cut on a sphere
# (exxdiv_treatment='vcut_spherical'), and input_dft='hf-pz' (full exact exchange; before the
# exchange starts it is Perdew-Zunger LDA, the functional of the dataset). The first Fock
# energy of the outer loop is that of the LDA orbitals, the orbitals the all-electron atom has;
# it is read from the second outer pass (dexx = fock_cross - (fock_old + fock_new)/2, with
# fock_cross = -"averaged Fock potential", fock_new/2 = "Fock energy") and must equal the
# all-electron value within 1 mRy, with the Gamma tricks and in the k-point form. The PAW
# one-centre term of this atom is about +6 mRy: with its sign reversed the run misses by 13 mRy.
# Usage: check_exx_paw_atom.sh MPIEXEC ATOMFORGE TARVEL
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 atomforge=$2 tarvel=$3
oracle=$(cd "$(dirname "$0")" && pwd)/valence_exchange_oracle.py
python=/usr/bin/python3
make_work tarvel_exx_paw_atom
cd "$work" || exit 1

cat > si.in <<'IN'
&input
 title='Si', atom='Si', config='[Ne] 3s2 3p2', iswitch=3, prefix='si', dft='PZ', rel=0
/
&inputp
 pseudotype=3, lpaw=.true., file_pseudopw='Si_paw_sp.UPF', lloc=-1, rcloc=1.6,
 tm=.false., nlcc=.true., rcore=1.2, which_augfun='BESSEL'
/
4
3S 1 0 2.00 0.00 1.50 2.00
3S 1 0 0.00 0.30 1.50 2.00
3P 2 1 2.00 0.00 1.40 2.10
3P 2 1 0.00 0.30 1.40 2.10
IN
"$mpiexec" -n 1 "$atomforge" -i si.in > atomforge.out 2>&1 ||
  { fail "atomforge: $(tail -5 atomforge.out)"; exit 1; }
[ -s Si_paw_sp.UPF ] && [ -s si.wfc ] || { fail "atomforge wrote no dataset or orbitals"; exit 1; }

"$python" "$oracle" si.wfc 3S=2 3P=2 > oracle.out || { fail "oracle: $(cat oracle.out)"; exit 1; }
cat oracle.out
# The orbital file carries 12 decimals: the norms hold to 1e-8.
while read -r _ label n; do
  awk -v n="$n" 'BEGIN {d = n - 1; exit !(d < 1e-8 && d > -1e-8)}' || fail "norm of $label: $n"
done < <(grep '^norm' oracle.out)
ae=$(awk '/^exchange/ {print $2}' oracle.out)

input() { # NAME INPUT_DFT OUTDIR K_POINTS_CARD [extra &ELECTRONS line]
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf'
  prefix = 'si'
  outdir = './$3'
  pseudo_dir = '.'
/
&SYSTEM
  ibrav = 1
  celldm(1) = 20.0
  nat = 1
  ntyp = 1
  ecutwfc = 20
  input_dft = '$2'
  nqx1 = 1, nqx2 = 1, nqx3 = 1
  exxdiv_treatment = 'vcut_spherical'
  x_gamma_extrapolation = .false.
  occupations = 'smearing'
  smearing = 'gaussian'
  degauss = 0.005
  nbnd = 4
/
&ELECTRONS
  conv_thr = 1.0d-10
  mixing_beta = 0.5
  ${5:-}
/
ATOMIC_SPECIES
  Si  28.0855  Si_paw_sp.UPF
ATOMIC_POSITIONS bohr
  Si  0.0  0.0  0.0
$4
IN
}
run() { run_ok "$1" 2 "$tarvel"; }
# Exchange energy of the orbitals of the first outer pass, from the second pass's report.
first_fock() {
  awk '/est. exchange err/ {d = $(NF-1); n++} /averaged Fock potential/ {a = $(NF-1)}
       /\+ Fock energy/ {f = $(NF-1)} END {if (n) printf "%.8f\n", -a - d - f}' "$1"
}

for form in gamma kpoint; do
  card='K_POINTS gamma'
  [ $form = kpoint ] && card=$'K_POINTS automatic\n  1 1 1 0 0 0'
  # The LDA atom converged once; the hybrid run starts from it, makes the LDA pass again in one
  # or two iterations, and stops after the second outer pass (whose inner pass need not
  # converge: the first Fock energy follows from its report whatever its orbitals are).
  input lda_$form pz out_$form "$card"
  input hf_$form hf-pz out_$form "$card" \
    "electron_maxstep = 2, scf_must_converge = .false., startingwfc = 'file', startingpot = 'file'"
  run lda_$form
  grep -q 'convergence has been achieved' lda_$form.out || fail "lda_$form did not converge"
  run hf_$form
  paw=$(first_fock hf_$form.out)
  echo "$form: PAW exchange of the LDA orbitals $paw Ry, all-electron valence exchange $ae Ry"
  # Tolerance: at cut-offs of 20 to 35 Ry and boxes of 18 to 24 bohr the PAW value stays within
  # 2e-4 Ry of the all-electron one; a reversed one-centre term (about 6 mRy) is 13 mRy off.
  awk -v a="$paw" -v b="$ae" 'BEGIN {d = a - b; if (d < 0) d = -d; exit !(a != "" && d < 1e-3)}' ||
    fail "$form: PAW exchange $paw Ry against the all-electron $ae Ry (tolerance 1e-3)"
done

finish PASS

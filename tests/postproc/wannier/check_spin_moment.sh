#!/usr/bin/env bash
# Wannier90's postw90 on the spin matrices of locilink (label slow, minutes): a noncollinear bcc
# iron run (a norm-conserving iron made by atomforge, 45 Ry; the magnetization along z) on a
# 16x16x16 mesh (the moment of iron converges slowly with the mesh: 2.36, 2.23 and 2.29 Bohr
# magnetons on 8^3, 16^3 and 20^3 meshes with a 0.01 Ry smearing), a band run with 28 spinor
# bands on the full 8x8x8 mesh, Wannier90 -pp, locilink with write_spn (.mmn, .amn, .eig, .spn),
# Wannier90 (18 spinor s, p, d functions from the 28 bands, disentanglement with a frozen window
# up to 2 eV above the Fermi energy) and postw90 with spin_moment on a 30^3 mesh: its spin
# moment is tarvel's magnetization within 0.05 Bohr magnetons.
# Usage: check_spin_moment.sh MPIEXEC TARVEL LOCILINK ATOMFORGE PYTHON [WANNIER90 POSTW90]
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
mpiexec=$1 tarvel=$2 locilink=$3 atomforge=$4 python=$5 w90=${6:-wannier90.x} pw90=${7:-postw90.x}
check="$python $(cd "$(dirname "$0")" && pwd)/spin_moment_check.py"
check_label=spin_moment
make_work spin_moment
cd "$work" || exit 1
np=${NP:-4}

cat > fe_nc.in <<'IN'
&input
 title='Fe', atom='Fe', config='[Ar] 3d6 4s2 4p0', iswitch=3, dft='PZ', rel=1
/
&inputp
 pseudotype=2, file_pseudopw='Fe_nc_pz.UPF', author='Sorvane test', lloc=-1, rcloc=2.2,
 tm=.true., nlcc=.true., new_core_ps=.true., rcore=1.2
/
3
4S 1 0 2.00 0.00 2.20 2.20
4P 2 1 0.00 0.00 2.40 2.40
3D 3 2 6.00 0.00 1.90 1.90
IN
"$atomforge" -i fe_nc.in > atomforge.out 2>&1 || die "atomforge ended with status $?"
# fe_input KIND MESH [SYSTEM lines]
fe_input() {
  cat <<IN
&CONTROL
  calculation = '$1', prefix = 'fe', outdir = './out', pseudo_dir = '.', wf_collect = .true.,
  verbosity = 'high'
/
&SYSTEM
  ibrav = 3, celldm(1) = 5.42, nat = 1, ntyp = 1, ecutwfc = 45.0,
  occupations = 'smearing', smearing = 'mv', degauss = 0.02,
  noncolin = .true., starting_magnetization(1) = 0.5, angle1(1) = 0.0, angle2(1) = 0.0
  ${3:-}
/
&ELECTRONS
  conv_thr = 1.0d-10, mixing_beta = 0.3, diago_full_acc = .true.
/
ATOMIC_SPECIES
  Fe 55.845 Fe_nc_pz.UPF
ATOMIC_POSITIONS crystal
  Fe 0.0 0.0 0.0
K_POINTS automatic
  $2 $2 $2 0 0 0
IN
}
fe_input scf 16 > scf.in
"$mpiexec" -n "$np" "$tarvel" -i scf.in > scf.out 2>&1 || die "scf ended with status $?"
grep -q 'convergence has been achieved' scf.out || die "scf: no convergence"
fe_input nscf 8 "nbnd = 28, nosym = .true., noinv = .true." > nscf.in
"$mpiexec" -n "$np" "$tarvel" -i nscf.in > nscf.out 2>&1 || die "band run ended with status $?"
ef=$(awk '/the Fermi energy is/ {e = $5} END {print e}' scf.out)
[ -n "$ef" ] || die "no Fermi energy"
r=$($check win scf.out nscf.out "$ef" 30 fe.win) || die "$r"
"$w90" -pp fe > w90pp.log 2>&1 || die "wannier90.x -pp ended with status $?"
printf "&inputpp\n  outdir = './out', prefix = 'fe', seedname = 'fe', write_spn = .true.\n/\n" > fe.li
"$mpiexec" -n 1 "$locilink" -i fe.li > locilink.out 2>&1 || die "locilink ended with status $?"
[ -f fe.spn ] || die "no fe.spn"
OPENBLAS_NUM_THREADS=1 "$w90" fe > w90.log 2>&1 || die "wannier90.x ended with status $?"
OPENBLAS_NUM_THREADS=1 "$pw90" fe > pw90.log 2>&1 || die "postw90.x ended with status $?"
r=$($check compare scf.out fe.wpout 0.05) || die "$r"
echo "$r"
echo "PASS [spin_moment]"

#!/usr/bin/env bash
# cubrix on a metal: the two-atom aluminium cell of P4mm (Al_nc_pz.UPF, 12 Ry, Methfessel-Paxton
# smearing of 0.05 Ry, 4x4x3 k grid, atom 2 at (0.5, 0.5, 0.45) in crystal axes). vibrax at
# Gamma with fildrho, cubrix at Gamma. The Fermi-energy shifts of the two z patterns (the totally
# symmetric displacements, "efs") equal dE_F/du of tarvel runs with atom 2 displaced by +-h along z
# to 2% (opposite signs); the tensor contracted with the z displacement of atom 2 equals the
# central difference of vibrax's Gamma dynamical matrices of the two displaced structures at the
# same smearing to 3% (cubrix_silicon_oracle.py fd).
# Usage: check_cubrix_metal.sh MPIEXEC TARVEL VIBRAX CUBRIX PYTHON DATA_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 vibrax=$3 cubrix=$4 python=$5 data=$6
here=$(cd "$(dirname "$0")" && pwd)
oracle="$here/cubrix_silicon_oracle.py"
make_work cubrix_al
cp "$data"/pseudo/Al_nc_pz.UPF "$work"/
cd "$work" || exit 1
value() { awk -v k="$1" '$1 == k {print $2}' "$2"; }

a=5.3033 ca=1.41421 h=0.01 z0=0.45
c=$(awk -v a=$a -v r=$ca 'BEGIN {printf "%.10f", a * r}')
dz=$(awk -v h=$h -v c=$c 'BEGIN {printf "%.12f", h / c}')
# scf NAME Z: the ground state with atom 2 at crystal height Z, in ./NAME.
scf() {
  cat > "scf_$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = 'al', outdir = './$1', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 6, celldm(1) = $a, celldm(3) = $ca, nat = 2, ntyp = 1, ecutwfc = 12.0,
  occupations = 'smearing', smearing = 'mp', degauss = 0.05
/
&ELECTRONS
  conv_thr = 1.0d-14
/
ATOMIC_SPECIES
  Al  26.98  Al_nc_pz.UPF
ATOMIC_POSITIONS crystal
  Al 0.0 0.0 0.0
  Al 0.5 0.5 $2
K_POINTS automatic
  4 4 3 1 1 1
IN
  "$mpiexec" -n 1 "$tarvel" -i "scf_$1.in" < /dev/null > "scf_$1.out" 2>&1 ||
    fail "tarvel ($1) ended with status $?: $(tail -3 "scf_$1.out")"
}
ph() { # OUTDIR
  printf "phonons of aluminium\n&inputph\n  prefix = 'al', outdir = './%s', fildyn = '%s.dynG', fildrho = 'drhoG', tr2_ph = 1.0d-18\n/\n0.0 0.0 0.0\n" \
    "$1" "$1" > "ph_$1.in"
  "$mpiexec" -n 1 "$vibrax" -i "ph_$1.in" < /dev/null > "ph_$1.out" 2>&1 ||
    fail "vibrax ($1) ended with status $?: $(tail -3 "ph_$1.out")"
}
fermi() { awk '/<FERMI_ENERGY/ {getline; printf "%.15e\n", 2 * $1}' "$1/al.save/data-file.xml"; }

scf out $z0
scf plus "$(awk -v z=$z0 -v d=$dz 'BEGIN {printf "%.12f", z + d}')"
scf minus "$(awk -v z=$z0 -v d=$dz 'BEGIN {printf "%.12f", z - d}')"
ph out
ph plus
ph minus
printf "third derivatives of aluminium\n&inputph\n  prefix = 'al', outdir = './out', fildyn = 'run.d3', fildrho = 'drhoG', fild0rho = 'drhoG', ethr_ph = 1.0d-14\n/\n0.0 0.0 0.0\n" > run.in
"$mpiexec" -n 1 "$cubrix" -i run.in < /dev/null > run.out 2>&1 ||
  { fail "cubrix ended with status $?: $(grep -A3 'Error in' run.out | head -5)"; }

# The Fermi shifts of cubrix: the shifts of the one-pattern representations 1 and 2 printed by
# vibrax name the z patterns; cubrix's "efs" record holds ef_sh of every pattern.
efs=$(ls out/*efs* 2>/dev/null | head -1)
if [ -n "$efs" ]; then
  shifts=$("$python" - "$efs" <<'PY'
import struct, sys
raw = open(sys.argv[1], "rb").read()
n = struct.unpack("<i", raw[:4])[0] // 8
print(" ".join("%.10e" % v for v in struct.unpack("<%dd" % n, raw[4:4 + 8 * n])))
PY
)
else
  fail "no efs file in out/"
  shifts=""
fi
def=$(awk -v p="$(fermi plus)" -v m="$(fermi minus)" -v h=$h 'BEGIN {printf "%.8e", (p - m) / (2 * h)}')
echo "cubrix ef_sh: $shifts; dE_F/du(2z) = $def"
s1=$(echo "$shifts" | awk '{print $1}') s2=$(echo "$shifts" | awk '{print $2}')
abs() { awk -v x="$1" 'BEGIN {print x < 0 ? -x : x}'; }
near_rel "$(abs "$s1")" "$(abs "$def")" 0.02 "ef_sh of pattern 1 against dE_F/du"
near_rel "$(abs "$s2")" "$(abs "$def")" 0.02 "ef_sh of pattern 2 against dE_F/du"
near_rel "$s1" "$(awk -v x="$s2" 'BEGIN {print -x}')" 0.02 "the two z shifts opposite"

if [ -f run.d3 ]; then
  "$python" "$oracle" fd run.d3 plus.dynG minus.dynG $h 0 0 0 0 0 0 0 0 1 > fd.out 2>&1 ||
    fail "oracle fd: $(tail -3 fd.out)"
  echo "FD at Gamma: fd_max $(value fd_max fd.out) t_max $(value t_max fd.out) fd_err $(value fd_err fd.out)"
  awk -v e="$(value fd_err fd.out)" 'BEGIN {exit !(e != "" && e <= 0.03)}' ||
    { fail "tensor against the finite difference: fd_err $(value fd_err fd.out)"; cat fd.out; }
else
  fail "no tensor file run.d3"
fi
finish "all cubrix metal checks passed"

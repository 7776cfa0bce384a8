#!/usr/bin/env bash
# The saved ground states of the response library's tests, made once by tarvel (and the
# ultrasoft oxygen by atomforge) into DEST/<name>/out/<name>.save; each test copies what it
# reads. Saves (Gamma storage unless said): h2 (local-only GTH, 10-bohr box), h2b (the same at
# a bond length of 1.5 bohr), h2o (GTH with an
# s projector, 4 occupied and 8 empty bands) and h2o_nc (the same without collected
# wavefunctions), us (H2O with atomforge's ultrasoft oxygen, one empty band), si2 (ultrasoft
# silicon, 4x4x4 mesh), and the saves the response refuses: metal (smeared H2), lsda, paw
# (PAW silicon), meta (TPSS), hubbard (DFT+U on O); hybrid (PBE0 H2, which the input reader
# loads); tiny (the ultrasoft molecule on a basis of a few hundred plane waves, for
# td_dense), h2tiny (H2 on a few dozen plane waves, for td_dense and the Lanczos chain against
# dense matrices), h2mini (H2 on a handful of plane waves: a Lanczos chain that exhausts its
# space), h2full (the same with four bands, complete for the x dipole: the completeness of the
# transition strengths), h2all (all seven real orbitals of that basis) and usall (the ultrasoft
# molecule on that basis, all seven orbitals; both completed by complete_bands from the occupied
# bands of tarvel), for the projections of the charge-response analysis; for the Liouvillian:
# h2o_pbe and us_pbe (the same molecules with PBE) and h6 (three H2 molecules: three occupied
# bands, an odd count); h2soft (H2 on a soft local potential in a 32-bohr box, for the two routes
# of the dipole).
# Usage: make_saves.sh MPIEXEC TARVEL ATOMFORGE COMPLETE_BANDS TESTDATA DEST
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 atomforge=$3 complete=$4 data=$5 dest=$6
here=$(cd "$(dirname "$0")" && pwd)
check_label=td_saves
rm -rf "$dest"
mkdir -p "$dest" || die "cannot create $dest"
cd "$dest" || exit 1
cp "$data"/H.gth "$here"/data/O.gth "$here"/data/H_soft.gth "$data"/pseudo/H_nc_pz.UPF "$data"/pseudo/O_nc_pz.UPF \
  "$data"/pseudo/Si_us_pz.UPF "$data"/pseudo/Si_paw_pz.UPF . || die "no pseudopotential"

# The ultrasoft oxygen, generated here from its committed input.
"$mpiexec" -n 1 "$atomforge" -i "$data"/pseudo/inputs/O_us_pz.in > atomforge.out 2>&1 ||
  die "atomforge: $(tail -5 atomforge.out)"
present O_us_pz.UPF

molecule() { # NAME SPECIES ATOMS SYSTEM_EXTRA [COLLECT]
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './$1/out', pseudo_dir = '.'
  wf_collect = ${5:-.true.}
/
&SYSTEM
  ibrav = 1, celldm(1) = ${CELLDM:-10.0}, $4
/
&ELECTRONS
  conv_thr = 1.0d-12, ${ELECTRONS:-}
/
ATOMIC_SPECIES
$2
ATOMIC_POSITIONS bohr
$3
K_POINTS gamma
IN
}
h2_atoms='  H 0.0 0.0 0.0
  H 1.4 0.0 0.0'
h2o_atoms='  O 0.0 0.0 0.0
  H 1.43 1.11 0.0
  H -1.43 1.11 0.0'
molecule h2 '  H 1.008 H.gth' "$h2_atoms" 'nat = 2, ntyp = 1, ecutwfc = 25.0'
# The same molecule, cell and grid at another bond length.
molecule h2b '  H 1.008 H.gth' '  H 0.0 0.0 0.0
  H 1.5 0.0 0.0' 'nat = 2, ntyp = 1, ecutwfc = 25.0'
molecule h2o '  O 15.999 O.gth
  H 1.008 H.gth' "$h2o_atoms" 'nat = 3, ntyp = 2, ecutwfc = 30.0, nbnd = 12'
molecule h2o_nc '  O 15.999 O.gth
  H 1.008 H.gth' "$h2o_atoms" 'nat = 3, ntyp = 2, ecutwfc = 30.0' .false.
molecule us '  O 15.999 O_us_pz.UPF
  H 1.008 H_nc_pz.UPF' "$h2o_atoms" 'nat = 3, ntyp = 2, ecutwfc = 25.0, ecutrho = 200.0, nbnd = 5'
molecule metal '  H 1.008 H.gth' "$h2_atoms" \
  "nat = 2, ntyp = 1, ecutwfc = 25.0, nbnd = 4, occupations = 'smearing', degauss = 0.02"
molecule lsda '  H 1.008 H.gth' "$h2_atoms" \
  'nat = 2, ntyp = 1, ecutwfc = 25.0, nspin = 2, tot_magnetization = 0.0'
# Only the functional of this save matters (the response refuses it before anything else): a few
# iterations, unconverged (exit status 2), suffice.
molecule hybrid '  H 1.008 H.gth' "$h2_atoms" "nat = 2, ntyp = 1, ecutwfc = 20.0, input_dft = 'PBE0'"
ELECTRONS='electron_maxstep = 3' molecule meta '  H 1.008 H_nc_pz.UPF' "$h2_atoms" "nat = 2, ntyp = 1, ecutwfc = 25.0, input_dft = 'TPSS'"
molecule hubbard '  O 15.999 O_nc_pz.UPF
  H 1.008 H_nc_pz.UPF' "$h2o_atoms" \
  "nat = 3, ntyp = 2, ecutwfc = 25.0, lda_plus_u = .true., Hubbard_U(1) = 2.0, U_projection_type = 'atomic'"

molecule h2o_pbe '  O 15.999 O.gth
  H 1.008 H.gth' "$h2o_atoms" "nat = 3, ntyp = 2, ecutwfc = 30.0, input_dft = 'PBE'"
molecule us_pbe '  O 15.999 O_us_pz.UPF
  H 1.008 H_nc_pz.UPF' "$h2o_atoms" "nat = 3, ntyp = 2, ecutwfc = 25.0, ecutrho = 200.0, input_dft = 'PBE'"
molecule h6 '  H 1.008 H.gth' '  H 0.0 0.0 0.0
  H 1.4 0.0 0.0
  H 0.0 3.5 0.0
  H 0.0 4.9 0.0
  H 0.0 0.0 3.5
  H 0.0 0.0 4.9' 'nat = 6, ntyp = 1, ecutwfc = 20.0'
# The dipole's two routes: H2 in a 16-bohr box, its density negligible at the faces.
# H2 on a soft local potential (no Fourier components beyond the basis) in a 32-bohr box: the
# two routes of the dipole agree to 1e-3 only where the orbital vanishes at the faces of the
# cell (the position jumps there) and the basis holds the potential's Fourier components.
CELLDM=32.0 molecule h2soft '  H 1.008 H_soft.gth' "$h2_atoms" 'nat = 2, ntyp = 1, ecutwfc = 20.0'
# H2 on a basis so small that the Lanczos chain of a dipole exhausts its space in a few steps.
CELLDM=6.0 molecule h2mini '  H 1.008 H.gth' "$h2_atoms" 'nat = 2, ntyp = 1, ecutwfc = 1.2, ecutrho = 40.0'
# The same basis with four bands (1 occupied, 3 virtual): complete for the x dipole only, the
# basis holding seven real orbitals (G = 0, the cosine and sine of three G). Four bands fill the
# four plane waves of the half sphere: CG, whose space is the bands themselves.
ELECTRONS="diagonalization = 'cg'" CELLDM=6.0 molecule h2full '  H 1.008 H.gth' "$h2_atoms" 'nat = 2, ntyp = 1, ecutwfc = 1.2, ecutrho = 40.0, nbnd = 4'
# All seven real orbitals of that basis (G = 0 and the cosine and sine of three G): a complete
# set of empty bands in every direction, for the projections of the charge-response analysis.
# tarvel holds the occupied bands; complete_bands adds the rest of the basis (below).
CELLDM=6.0 molecule h2all '  H 1.008 H.gth' "$h2_atoms" 'nat = 2, ntyp = 1, ecutwfc = 1.2, ecutrho = 40.0'
# The ultrasoft molecule on the same 4-plane-wave basis with all seven orbitals (4 occupied).
ELECTRONS="diagonalization = 'cg'" CELLDM=6.0 molecule usall '  O 15.999 O_us_pz.UPF
  H 1.008 H_nc_pz.UPF' "$h2o_atoms" 'nat = 3, ntyp = 2, ecutwfc = 1.2, ecutrho = 40.0'
CELLDM=6.0 molecule h2tiny '  H 1.008 H.gth' "$h2_atoms" 'nat = 2, ntyp = 1, ecutwfc = 5.0, nbnd = 4'

# The tiny basis of td_dense: the ultrasoft molecule in a 7-bohr box at 6 Ry.
CELLDM=7.0 molecule tiny '  O 15.999 O_us_pz.UPF
  H 1.008 H_nc_pz.UPF' "$h2o_atoms" 'nat = 3, ntyp = 2, ecutwfc = 6.0, ecutrho = 48.0, nbnd = 6'

crystal() { # NAME SPECIES SYSTEM_EXTRA KPOINTS
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './$1/out', pseudo_dir = '.'
  wf_collect = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, $3
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  Si 28.0855 $2
ATOMIC_POSITIONS alat
  Si 0.00 0.00 0.00
  Si 0.25 0.25 0.25
K_POINTS $4
IN
}
crystal si2 Si_us_pz.UPF 'ecutwfc = 16.0, ecutrho = 128.0, nbnd = 6' 'automatic
  4 4 4 0 0 0'
crystal paw Si_paw_pz.UPF 'ecutwfc = 16.0, ecutrho = 128.0' 'gamma'

for name in h2 h2b h2o h2o_nc us h2o_pbe us_pbe h6 h2soft h2mini h2full h2all usall h2tiny tiny metal lsda meta hubbard hybrid si2 paw; do
  mkdir -p "$name"
  "$mpiexec" -n 1 "$tarvel" -i "$name.in" > "$name.out" 2> "$name.err"
  status=$?
  if [ "$name" = meta ]; then
    [ $status -eq 2 ] || [ $status -eq 0 ] || fail "$name: tarvel status $status"
  else
    [ $status -eq 0 ] || fail "$name: tarvel status $status ($(first_error "$name.out"))"
    grep -q 'convergence has been achieved' "$name.out" || fail "$name: no convergence"
  fi
  present "$name/out/$name.save/data-file.xml"
done
# h2all and usall: every band of the basis, exact eigenpairs of the saved density.
for name in h2all usall; do
  FULL_OUTDIR=./$name/out/ FULL_PREFIX=$name "$mpiexec" -n 1 "$complete" > "$name.complete.out" \
    2> "$name.complete.err" || fail "$name: complete_bands ($(first_error "$name.complete.out"))"
  awk '$1 == "bands" { n = $3 } $1 == "residual" { r = $2 + 0 } END { exit !(n == 7 && r <= 1e-10) }' \
    "$name.complete.out" || fail "$name: not 7 exact bands after completing"
done
finish "saves made in $dest"

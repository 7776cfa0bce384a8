#!/usr/bin/env bash
# orbitcast on saved tarvel runs (the analytic norm-conserving silicon of write_test_pseudo,
# whose file carries 3s and 3p pseudo-orbitals), each case in a fresh directory:
#   si: diamond Si, 12 Ry, 4x4x4: the report (state list, band compositions, Lowdin charges,
#     spilling), the files; atomic_proj.xml read with xml.etree (element order, shapes,
#     sum_i |p|^2 <= 1); the PDOS sum rules and the total DOS against one computed from the
#     eigenvalues; the printed charges against nelec (1 - spilling) and against the occupied
#     projections of the file; lsym off: the same total charges, no PDOS files, the text file
#     against the structured one; lbinary_data writes atomic_proj.dat holding the values of
#     the .xml (converted to text by the toolkit's strata tool).
#   spin: an isolated Si atom in a 20-bohr box at Gamma, nspin = 2 (real arithmetic):
#     EIG.1/EIG.2, SPIN.1/SPIN.2, the .up/.down text files, the spin lines of the charges, the
#     PDOS sums per spin; the projections equal those of the same run with complex
#     wavefunctions at k = 0.
#   atom: an isolated Si atom in a 20-bohr box with the pseudo-orbitals of the same atom solved
#     by solve_atom_orbitals.py: its 3s and 3p states project >= 0.99 on their orbitals, the
#     spilling is below 0.01, the PDOS of the bands integrates to the DOS less the spilling.
#   two-species: Si and H in one cell at a general k point with every band of the basis
#     (nbnd = plane waves): sum_n p_in conj(p_jn) = <phi~_i|phi~_j> = delta_ij (1e-10) while
#     the written overlap is complex; the state list names both species.
#   ultrasoft: the ultrasoft silicon (S is not the identity): sum_i |p|^2 <= 1, the PDOS sum
#     rules and the charges, as for the norm-conserving crystal.
#   pools: a spin-polarized crystal saved with wf_collect: -nk 2 on 2 processes and 4
#     processes in one pool write the text and PDOS files of 1 process, and the same
#     structured file (1e-12).
#   defaults: an empty namelist names the files after "tarvel" and prints the
#     "(default values)" broadening; degauss given prints "(read from input)".
#   errors: pawproj on a norm-conserving run; a changed process count without wf_collect; a
#     species without atomic wavefunctions; a bad namelist: status 1, the message and the CRASH
#     file; an atomic_proj.xml that cannot be opened is skipped (status 0, the PDOS files). lquasiel without bands.dat (energies
#     kept) and with one (band energies of the first k point replaced, the others kept).
# Usage: check_orbitcast.sh CASE MPIEXEC TARVEL ORBITCAST WRITE_TEST_SPECIES PYTHON EXAMPLE_DIR
#   STRATA
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 orbitcast=$4 writer=$5 python=$6 example=$7 strata=$8
check_label=$case_name
here=$(cd "$(dirname "$0")" && pwd)
oracle="$python $here/orbitcast_oracle.py"
make_work orbitcast
cd "$work" || exit 1
"$writer" Si.upf || die "no species file"
rytoev=13.605691930242388

# crystal NAME [SYSTEM lines] [KGRID] [CONTROL lines]
crystal() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './out', pseudo_dir = '.'
  ${4:-}
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, ecutwfc = 12.0, nbnd = 8
  ${2:-}
/
&ELECTRONS
  conv_thr = 1.0d-10
/
ATOMIC_SPECIES
  Si  28.0855  ${SPECIES:-Si.upf}
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS automatic
  ${3:-4 4 4 1 1 1}
IN
}
# atom NAME KPOINTS-CARD-LINES
atom() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './out', pseudo_dir = '.'
/
&SYSTEM
  ibrav = 1, celldm(1) = 20.0, nat = 1, ntyp = 1, ecutwfc = 12.0, nbnd = 6, nspin = 2,
  starting_magnetization(1) = 0.5, occupations = 'smearing', degauss = 0.01
/
&ELECTRONS
  conv_thr = 1.0d-10, mixing_beta = 0.3
/
ATOMIC_SPECIES
  Si  28.0855  Si.upf
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
$2
IN
}
scf() { # NAME NP
  "$mpiexec" -n "$2" "$tarvel" -i "$1.in" > "$1.out" 2>&1 || fail "tarvel $1 ended with status $?"
}
# project NAME NP NAMELIST-BODY [options]: orbitcast must end with status 0
project() {
  local name=$1 np=$2 body=$3
  shift 3
  printf "&orbitcast %s /\n" "$body" > "$name.oc"
  "$mpiexec" -n "$np" "$orbitcast" "$@" -i "$name.oc" > "$name.report" 2>&1
  local status=$?
  [ $status -eq 0 ] || fail "orbitcast $name ended with status $status: $(grep -A1 'Error in' "$name.report" | tail -1)"
}
check() { local r; r=$($oracle "$@") || fail "$1: $r"; }
refused() { # NAME NP NAMELIST-BODY MESSAGE
  rm -f CRASH
  printf "&orbitcast %s /\n" "$3" > "$1.oc"
  "$mpiexec" -n "$2" "$orbitcast" -i "$1.oc" > "$1.report" 2>&1
  local status=$?
  [ $status -eq 1 ] || fail "$1: status $status, expected 1"
  has "$1.report" "$4"
  [ -f CRASH ] && grep -qF -- "$4" CRASH || fail "$1: no CRASH record"
}

case $case_name in
  si)
    crystal si
    scf si 1
    project si 1 "prefix='si' outdir='./out' deltae=0.05"
    r=si.report
    has $r "     Calling projwave .... "
    has $r "     state #   1: atom   1 (Si ), wfc  1 (l=0 m= 1)"
    has $r "     state #   8: atom   2 (Si ), wfc  2 (l=1 m= 3)"
    has $r "==== e(   1) = "
    has $r "     psi = "
    has $r "    |psi|^2 = "
    has $r "Lowdin Charges: "
    has $r "     Spilling Parameter: "
    has $r "Gaussian broadening (default values)"
    for f in si.pdos_tot "si.pdos_atm#1(Si)_wfc#1(s)" "si.pdos_atm#1(Si)_wfc#2(p)" \
      "si.pdos_atm#2(Si)_wfc#1(s)" "si.pdos_atm#2(Si)_wfc#2(p)" out/si.save/atomic_proj.xml; do
      [ -s "$f" ] || fail "no file $f"
    done
    xml=out/si.save/atomic_proj.xml
    check xml $xml 1
    check pdos si $xml "$(awk -v r=$rytoev 'BEGIN { printf "%.15g", 0.05 / r }')" 0.05
    check charges $r $xml 4
    # Every printed |psi|^2 is at most 1.
    awk '/\|psi\|\^2 =/ && $3 > 1.0005 { bad = 1 } END { exit bad }' $r || fail "|psi|^2 above 1"
    # Both atoms carry the same charge, with and without symmetrization.
    charges() { awk '/Atom #/ { sub(/,.*/, ""); print $NF }' "$1" | sort -u | wc -l; }
    [ "$(charges $r)" -eq 1 ] || fail "lsym: the two atoms differ"
    mkdir nosym && cp -r out nosym/ && cd nosym || exit 1
    project si 1 "prefix='si' outdir='./out' lsym=.false. filproj='si.proj'"
    [ "$(charges si.report)" -eq 1 ] || fail "no lsym: the two atoms differ"
    ls si.pdos* > /dev/null 2>&1 && fail "lsym=.false. wrote PDOS files"
    [ -s si.proj ] || fail "no text projection file"
    check text si.proj out/si.save/atomic_proj.xml 1
    check charges si.report out/si.save/atomic_proj.xml 4
    project bin 1 "prefix='si' outdir='./out' lsym=.false. lbinary_data=.true."
    [ -s out/si.save/atomic_proj.dat ] || fail "lbinary_data wrote no atomic_proj.dat"
    printf "convert\n-t\nout/si.save/atomic_proj.dat\nconverted.xml\n" | "$strata" > /dev/null ||
      fail "strata cannot convert atomic_proj.dat"
    check close converted.xml out/si.save/atomic_proj.xml 0
    cd ..
    ;;
  spin)
    atom atom "K_POINTS gamma"
    scf atom 1
    project atom 1 "prefix='atom' outdir='./out' filproj='atom.proj'"
    r=atom.report
    has $r "gamma-point specific algorithms are used"
    has $r "Gaussian broadening (read from file)"
    has $r "  spin up      = "
    has $r "  spin down    = "
    has $r "  polarization = "
    xml=out/atom.save/atomic_proj.xml
    check xml $xml 2
    check pdos atom $xml 0.01 0.01
    check charges $r $xml 0
    check text atom.proj.up $xml 1
    check text atom.proj.down $xml 2
    [ -e atom.proj ] && fail "a single text file in a spin-polarized run"
    grep -q "<EIG.2 " $xml || fail "no EIG.2"
    grep -q "<SPIN.2>" $xml || fail "no SPIN.2"
    # The same atom with complex wavefunctions at k = 0: the real-arithmetic path agrees.
    atom atomk "K_POINTS automatic
  1 1 1 0 0 0"
    scf atomk 1
    project atomk 1 "prefix='atomk' outdir='./out'"
    has atomk.report "     Calling projwave .... "
    grep -q "gamma-point specific" atomk.report && fail "complex run used the Gamma path"
    check same-projections $xml out/atomk.save/atomic_proj.xml 1e-4
    ;;
  atom)
    OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 $python "$here/solve_atom_orbitals.py" Si.upf \
      Si_atom.upf > solve.out || fail "solving the atom: $(tail -1 solve.out)"
    atom free "K_POINTS gamma"
    sed -i -e "s/Si.upf/Si_atom.upf/" -e "s/nspin = 2,//" -e "s/starting_magnetization(1) = 0.5,//" free.in
    scf free 1
    project free 1 "prefix='free' outdir='./out'"
    check atom free.report out/free.save/atomic_proj.xml free
    check pdos free out/free.save/atomic_proj.xml 0.01 0.01
    ;;
  two-species)
    "$writer" H.upf hydrogen || fail "no hydrogen species file"
    cat > full.in <<IN
&CONTROL
  calculation = 'scf', prefix = 'full', outdir = './out', pseudo_dir = '.'
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 2, ecutwfc = 3.0, nbnd = 20, nosym = .true.,
  occupations = 'smearing', degauss = 0.05
/
&ELECTRONS
  conv_thr = 1.0d-8, mixing_beta = 0.3, diagonalization = 'cg'
/
ATOMIC_SPECIES
  Si  28.0855  Si.upf
  H   1.008    H.upf
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  H   0.21  0.27  0.24
K_POINTS tpiba
  1
  0.13 0.27 0.31 1.0
IN
    scf full 1
    grep -q "(    20 PWs)" full.out || fail "the basis is not 20 plane waves: $(grep PWs full.out)"
    project full 1 "prefix='full' outdir='./out' lwrite_overlaps=.true."
    has full.report "     state #   5: atom   2 (H  ), wfc  1 (l=0 m= 1)"
    check complete out/full.save/atomic_proj.xml
    check xml out/full.save/atomic_proj.xml 1
    ;;
  ultrasoft)
    "$writer" Si_us.upf ultrasoft || fail "no ultrasoft species file"
    SPECIES=Si_us.upf crystal us "ecutrho = 80.0" "2 2 2 1 1 1"
    sed -i "s/ecutwfc = 12.0/ecutwfc = 20.0/" us.in
    scf us 1
    project us 1 "prefix='us' outdir='./out'"
    xml=out/us.save/atomic_proj.xml
    check xml $xml 1
    check pdos us $xml "$(awk -v r=$rytoev 'BEGIN { printf "%.15g", 0.01 / r }')" 0.01
    check charges us.report $xml 4
    ;;
  pools)
    crystal sis "nspin = 2, starting_magnetization(1) = 0.5, occupations = 'smearing', degauss = 0.02" \
      "2 2 2 1 1 1" "wf_collect = .true."
    scf sis 1
    body="prefix='sis' outdir='./out' filproj='sis.proj'"
    project sis 1 "$body"
    mkdir one && cp sis.pdos* sis.proj.* out/sis.save/atomic_proj.xml one/
    for layout in "2 -nk 2" "4"; do
      set -- $layout
      np=$1
      shift
      project sis "$np" "$body" "$@"
      for f in one/sis.*; do
        cmp -s "$f" "$(basename "$f")" || fail "-n $layout: $(basename "$f") differs"
      done
      check close one/atomic_proj.xml out/sis.save/atomic_proj.xml 1e-12
    done
    ;;
  defaults)
    crystal tarvel "" "2 2 2 1 1 1"
    sed -i "s|outdir = './out'|outdir = './'|" tarvel.in
    scf tarvel 1
    project empty 1 ""
    has empty.report "Gaussian broadening (default values)"
    [ -s tarvel.pdos_tot ] || fail "empty namelist: no tarvel.pdos_tot"
    [ -s "tarvel.pdos_atm#1(Si)_wfc#2(p)" ] || fail "empty namelist: no group file"
    project given 1 "degauss=0.02 filpdos='given'"
    has given.report "Gaussian broadening (read from input): ngauss,degauss=   0    0.020000"
    [ -s given.pdos_tot ] || fail "filpdos: no given.pdos_tot"
    ;;
  errors)
    crystal si "" "2 2 2 1 1 1"
    scf si 2
    refused pawproj 2 "prefix='si' outdir='./out' pawproj=.true." "option pawproj only for PAW"
    refused procs 1 "prefix='si' outdir='./out'" \
      "tarvel.x run with a different number of procs/pools. Use wf_collect=.true."
    refused namelist 2 "prefix='si' outdir='./out' nonsense=1" "reading orbitcast namelist"
    # A structured file that cannot be opened is skipped: the run goes on and ends normally.
    mkdir out/si.save/atomic_proj.xml
    project unwritable 2 "prefix='si' outdir='./out' filpdos='unw'"
    [ -d out/si.save/atomic_proj.xml ] || fail "unwritable: atomic_proj.xml replaced"
    [ -s unw.pdos_tot ] || fail "unwritable: the run did not go on to the densities of states"
    rmdir out/si.save/atomic_proj.xml
    # lquasiel: no bands.dat leaves the energies; a bands.dat replaces those of the first k
    # point only.
    project noqp 2 "prefix='si' outdir='./out' lquasiel=.true. filpdos='noqp'"
    has noqp.report "The file bands.dat does not exist."
    { echo 8; for b in 1 2 3 4 5 6 7 8; do echo "$b 0.0 0.0 10$b.0 0.0"; done; } > bands.dat
    project qp 2 "prefix='si' outdir='./out' lquasiel=.true. filpdos='qp'"
    has qp.report "Read the file bands.dat => GWA Eigenvalues used."
    [ "$(grep -c ' =   101.00000 eV' qp.report)" = 1 ] || fail "lquasiel: band 1 of k point 1 not 101 eV once"
    [ "$(grep -c '^ k = ' qp.report)" -gt 1 ] || fail "lquasiel: the run has one k point only"
    rm -f bands.dat
    cp "$example"/Si.gth .
    SPECIES=Si.gth crystal gth "input_dft = 'PZ'" "2 2 2 1 1 1"
    scf gth 1
    refused gth 1 "prefix='gth' outdir='./out'" "Cannot project on zero atomic wavefunctions!"
    ;;
  *)
    fail "unknown case"
    ;;
esac
finish "PASS [$case_name]"

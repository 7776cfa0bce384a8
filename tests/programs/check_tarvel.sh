#!/usr/bin/env bash
# One whole-program case of tarvel, run under mpiexec in a fresh directory with the shipped
# silicon example: the exit status, report lines and files the case must show.
# Usage: check_tarvel.sh CASE MPIEXEC TARVEL TARVEL_SCRIPTED EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 scripted=$4 example=$5
check_label=$case_name
reference=$(cd "$(dirname "$0")" && pwd)/si_reference.txt
make_work tarvel_case
cp "$example"/* "$work"/
cd "$work" || exit 1

status_is() { [ "$status" -eq "$1" ] || fail "exit status $status, expected $1"; }
ends_with_job_done() {
  [ "$(grep -v '^ *=\?-*=\? *$' out.txt | tail -n 1 | tr -d ' ')" = "JOBDONE." ] ||
    fail "output does not end with JOB DONE."
}
run() { "$mpiexec" -n 2 "$@" > out.txt 2> err.txt; status=$?; }
# The value after "=" on the last line of a run's output that holds the label.
value() { grep -F -- "$2" "$1" | tail -n 1 | sed 's/.*=//' | awk '{print $1}'; }
total() { value "$1" "!    total energy"; }
# value of the reference file's quantity within its tolerance.
meets_reference() {
  local want tol
  want=$(awk -v q="$1" '$1 == q {print $2}' "$reference")
  tol=$(awk -v q="$1" '$1 == q {print $3}' "$reference")
  [ -n "$want" ] || { fail "no reference value for $1"; return; }
  awk -v a="$2" -v b="$want" -v t="$tol" 'BEGIN {d = a - b; exit !(a != "" && d <= t && -d <= t)}' ||
    fail "$1 = $2, reference $want within $tol"
}
# The example's input with one more line in a namelist (after its first line matching $2).
input_with() {
  awk -v p="$2" -v l="  $3" '{print} !done && index($0, p) {print l; done = 1}' si.scf.in > "$1"
}
work_files=(out/si.restart out/si.restart2 out/si.update out/si.para)

case $case_name in
  example)
    # The shipped input: the SCF cycle from the atomic density to convergence, then the forces
    # (zero at the ideal positions).
    run "$tarvel" -i si.scf.in
    status_is 0
    has out.txt "Program TARVEL v."
    has out.txt "Reading input from si.scf.in"
    has out.txt "     Self-consistent Calculation"
    has out.txt "     iteration #  1     ecut=    30.00 Ry     beta=0.70"
    has out.txt "     iteration #  2     ecut=    30.00 Ry     beta=0.70"
    has out.txt "     total energy              ="
    has out.txt "     estimated scf accuracy    <"
    has out.txt "     End of self-consistent calculation"
    has out.txt "     highest occupied level (ev):"
    has out.txt "!    total energy              ="
    has out.txt "     one-electron contribution ="
    has out.txt "     hartree contribution      ="
    has out.txt "     xc contribution           ="
    has out.txt "     ewald contribution        ="
    has out.txt "     convergence has been achieved in"
    has out.txt "     Forces acting on atoms (Ry/au):"
    has out.txt "     Total force =     0.000000     Total SCF correction =     0.000000"
    lacks out.txt "not yet available"
    ends_with_job_done
    [ "$(grep -c '^!' out.txt)" -eq 1 ] || fail "expected one converged total energy"
    ;;
  reference)
    # The total energy and its terms against an independent plane-wave code, with the crystal's
    # symmetry and without it.
    run "$tarvel" -i si.scf.in
    status_is 0
    has out.txt "     number of k points=    10"
    meets_reference total_energy "$(total out.txt)"
    meets_reference one_electron "$(value out.txt "one-electron contribution =")"
    meets_reference hartree "$(value out.txt "hartree contribution      =")"
    meets_reference xc "$(value out.txt "xc contribution           =")"
    meets_reference ewald "$(value out.txt "ewald contribution        =")"
    input_with nosym.in "ecutwfc" "nosym = .true."
    run "$tarvel" -i nosym.in
    status_is 0
    meets_reference total_energy_nosym "$(total out.txt)"
    ;;
  pools-and-solvers)
    # The same total energy on 4 processes in 2 pools, and with conjugate-gradient bands.
    run "$tarvel" -i si.scf.in
    cp out.txt base.txt
    "$mpiexec" -n 4 "$tarvel" -nk 2 -i si.scf.in > out.txt 2> err.txt
    status=$?
    status_is 0
    has out.txt "     K-points division:     npool     =       2"
    agree "2 pools" "$(total base.txt)" "$(total out.txt)" 1.1e-8
    input_with cg.in "mixing_beta" "diagonalization = 'cg'"
    run "$tarvel" -i cg.in
    status_is 0
    agree "conjugate gradient" "$(total base.txt)" "$(total out.txt)" 1.0e-6
    ;;
  occupations-over-pools)
    # Metallic occupations (tetrahedra; cold smearing) with 8 bands: the weights computed on
    # the full k list or per pool and moved between 4 pools give the same run (no forces or
    # stress: the tetrahedron method refuses them).
    for occ in "occupations = 'tetrahedra'" \
        "occupations = 'smearing', smearing = 'mv', degauss = 0.05"; do
      input_with metal.tmp "ecutwfc" "$occ, nbnd = 8"
      grep -v -e tprnfor -e tstress metal.tmp > metal.in
      run "$tarvel" -i metal.in
      status_is 0
      cp out.txt base.txt
      "$mpiexec" -n 4 "$tarvel" -nk 4 -i metal.in > out.txt 2> err.txt
      status=$?
      status_is 0
      has out.txt "     K-points division:     npool     =       4"
      agree "$occ over 4 pools" "$(total base.txt)" "$(total out.txt)" 1.1e-8
      grep -F "the Fermi energy is" base.txt > ef1.txt
      grep -F "the Fermi energy is" out.txt > ef4.txt
      # Two runs converged to 1e-10 Ry can still part in the last printed digit (0.1 meV).
      [ -s ef1.txt ] && [ -s ef4.txt ] || fail "$occ: no Fermi energy"
      agree "$occ: Fermi energy (eV) over 4 pools" "$(awk 'END {print $5}' ef1.txt)" \
        "$(awk 'END {print $5}' ef4.txt)" 1.5e-4
    done
    ;;
  fixed-magnetization)
    # A fixed total magnetization of a spin-polarized run: two Fermi energies, the magnetization
    # held at its value.
    input_with mag.tmp "ecutwfc" "nspin = 2, starting_magnetization(1) = 0.5, tot_magnetization = 2"
    awk -v l="  occupations = 'smearing', degauss = 0.02, nbnd = 8" '{print} !d && index($0, "ecutwfc") {print l; d = 1}' mag.tmp > mag.in
    grep -v -e tprnfor -e tstress mag.in > mag2.in
    run "$tarvel" -i mag2.in
    status_is 0
    has out.txt "     the spin up/dw Fermi energies are "
    has out.txt "     total magnetization       =     2.00 Bohr mag/cell"
    ;;
  translation)
    # All atoms moved by a vector of the 25-point FFT grid, a(1)/25: the same total energy.
    run "$tarvel" -i si.scf.in
    cp out.txt base.txt
    sed -e 's/^  Si  0.00  0.00  0.00$/  Si -0.02  0.00  0.02/' \
      -e 's/^  Si  0.25  0.25  0.25$/  Si  0.23  0.25  0.27/' si.scf.in > moved.in
    grep -q "Si  0.23  0.25  0.27" moved.in || fail "positions not moved"
    run "$tarvel" -i moved.in
    status_is 0
    agree "translated atoms" "$(total base.txt)" "$(total out.txt)" 1.1e-8
    ;;
  cutoffs)
    # The variational total energy falls as the basis grows.
    previous=""
    for ecut in 20 25 30 35; do
      sed "s/ecutwfc = 30.0/ecutwfc = $ecut.0/" si.scf.in > ecut.in
      run "$tarvel" -i ecut.in
      status_is 0
      e=$(total out.txt)
      [ -n "$e" ] || fail "no total energy at $ecut Ry"
      if [ -n "$previous" ]; then
        awk -v a="$e" -v b="$previous" 'BEGIN {exit !(a < b)}' ||
          fail "total energy $e at $ecut Ry not below $previous"
      fi
      previous=$e
    done
    ;;
  scf-limit)
    # Two iterations are not enough: the run says so and ends with status 2.
    input_with limit.in "mixing_beta" "electron_maxstep = 2"
    run "$tarvel" -i limit.in
    status_is 2
    has out.txt "     iteration #  2"
    lacks out.txt "     iteration #  3"
    has out.txt "     End of self-consistent calculation"
    has out.txt "     convergence NOT achieved after   2 iterations: stopping"
    lacks out.txt "convergence has been achieved"
    lacks out.txt "!    total energy"
    ends_with_job_done
    ;;
  scf-limit-go-on)
    # scf_must_converge = .false.: the run goes on after the limit, and says it is unconverged.
    input_with limit.in "mixing_beta" "electron_maxstep = 2"
    sed -i "s/  electron_maxstep = 2/&\n  scf_must_converge = .false./" limit.in
    run "$tarvel" -i limit.in
    status_is 0
    lacks out.txt "     iteration #  3"
    has out.txt "     convergence NOT achieved after   2 iterations: going on"
    lacks out.txt "convergence has been achieved"
    ends_with_job_done
    ;;
  summary)
    # The run summary and the memory estimate of the shipped input, against values computed
    # here: the cell, the checksum of the file, the G vectors of the 120 Ry sphere counted by
    # brute force, the wavefunction estimate from its dimensions.
    run "$tarvel" -i si.scf.in
    status_is 0
    has out.txt "     bravais-lattice index     =            2"
    has out.txt "     lattice parameter (alat)  =      10.2000  a.u."
    has out.txt "     unit-cell volume          =     265.3020 (a.u.)^3"
    has out.txt "     number of atoms/cell      =            2"
    has out.txt "     number of electrons       =         8.00"
    has out.txt "     number of Kohn-Sham states=            4"
    has out.txt "     kinetic-energy cutoff     =      30.0000  Ry"
    has out.txt "     charge density cutoff     =     120.0000  Ry"
    has out.txt "     convergence threshold     =      1.0E-10"
    has out.txt "     mixing beta               =       0.7000"
    has out.txt "     crystal axes: (cart. coord. in units of alat)"
    has out.txt "               a(1) = (  -0.500000   0.000000   0.500000 )  "
    has out.txt "               a(2) = (   0.000000   0.500000   0.500000 )  "
    has out.txt "               a(3) = (  -0.500000   0.500000   0.000000 )  "
    has out.txt "     reciprocal axes: (cart. coord. in units 2 pi/alat)"
    has out.txt "               b(1) = ( -1.000000 -1.000000  1.000000 )  "
    has out.txt "               b(2) = (  1.000000  1.000000  1.000000 )  "
    has out.txt "               b(3) = ( -1.000000  1.000000 -1.000000 )  "
    has out.txt "     PseudoPot. # 1 for Si read from file:"
    has out.txt "     ./Si.gth"
    has out.txt "     MD5 check sum: $(md5sum Si.gth | cut -c1-32)"
    has out.txt "     Pseudo is Norm-conserving, Zval =  4.0"
    has out.txt "        Si             4.00    28.08550     Si( 1.00)"
    # On a 25-point grid the translations of a quarter cell do not fit: half the group is kept.
    has out.txt "     24 Sym. Ops. (no inversion) found"
    has out.txt "          (note: 24 additional sym.ops. were found but ignored"
    has out.txt "         2           Si  tau(   2) = (   0.2500000   0.2500000   0.2500000  )"
    has out.txt "     number of k points=    10"
    nk=$(grep -c '^        k(' out.txt)
    [ "$nk" -eq 10 ] || fail "$nk k-point lines, expected 10"
    wsum=$(awk -F'wk =' '/^        k\(/ {s += $2} END {printf "%.6f", s}' out.txt)
    [ "$wsum" = "2.000000" ] || fail "k-point weights sum to $wsum, expected 2"
    ngm=$(awk 'BEGIN {
      t = 2 * atan2(0, -1) / 10.2; c = 120 / (t * t); n = 0
      for (i = -20; i <= 20; i++) for (j = -20; j <= 20; j++) for (k = -20; k <= 20; k++) {
        x = -i + j - k; y = -i + j + k; z = i + j - k
        if (x * x + y * y + z * z <= c * (1 + 1e-10)) n++
      }
      print n }')
    has out.txt "$(printf '     Dense  grid: %8d G-vectors     FFT dimensions: (  25,  25,  25)' "$ngm")"
    has out.txt "     Largest allocated arrays     est. size (Mb)     dimensions"
    line=$(grep -F "        Kohn-Sham Wavefunctions   " out.txt)
    want=$(echo "$line" | awk -F'[(,)]' '{printf "%10.2f Mb", 16 * $2 * $3 / 1048576}')
    case $line in *"$want"*) ;; *) fail "wavefunction estimate: $line, expected $want" ;; esac
    has out.txt "        Arrays for rho mixing     "
    lacks out.txt "isym = "
    # The summary and the estimate come before the electronic step.
    [ "$(grep -n 'Self-consistent Calculation' out.txt | head -1 | cut -d: -f1)" -gt \
      "$(grep -n 'Arrays for rho mixing' out.txt | cut -d: -f1)" ] ||
      fail "the memory estimate does not come before the SCF"
    ;;
  summary-high)
    # At high verbosity, with a cut-off whose grid (24 points) fits the translations: the full
    # group with every operation, its classes and character table, the crystal coordinates.
    sed -e 's/ecutwfc = 30.0/ecutwfc = 25.0/' -e "s/pseudo_dir = '.'/&\n  verbosity = 'high'/" \
      si.scf.in > high.in
    run "$tarvel" -i high.in
    status_is 0
    has out.txt "     48 Sym. Ops., with inversion, found (24 have fractional translation)"
    nops=$(grep -c '^      isym = ' out.txt)
    [ "$nops" -eq 48 ] || fail "$nops operations listed, expected 48"
    [ "$(grep -c 'f =( ' out.txt)" -eq 48 ] || fail "expected 24 translated operations"
    has out.txt "      isym =  1     identity                                     "
    has out.txt " cryst.   s( 1) = (     1          0          0      )"
    has out.txt "     point group O_h (m-3m)"
    has out.txt "     there are 10 classes"
    has out.txt "     the character table:"
    has out.txt "   Crystallographic axes"
    has out.txt "                       cryst. coord."
    has out.txt "     kinetic-energy cutoff     =      25.0000  Ry"
    has out.txt "     Dense  grid: "
    has out.txt "FFT dimensions: (  24,  24,  24)"
    ;;
  missing-input)
    run "$tarvel" -i nothere.in
    status_is 1
    has out.txt "Error in routine read_input"
    has out.txt "opening input file"
    has out.txt "Open_input_file: error opening nothere.in"
    lacks out.txt "JOB DONE."
    ;;
  fft-order)
    # The FFT library's fatal stop passes the order (4096 = 16 * 256) as its code: the status
    # must still tell failure, whatever the code is modulo 256.
    input_with big.in "ecutwfc" "nr1 = 4096, nr2 = 4096, nr3 = 4096"
    run "$tarvel" -i big.in
    [ "$status" -ne 0 ] || fail "a fatal stop ended with status 0"
    has out.txt "good_fft_order (4096):"
    has out.txt "fft order too large"
    lacks out.txt "JOB DONE."
    ;;
  converged)
    TARVEL_SCRIPT=converged run "$scripted" -i si.scf.in
    status_is 0
    has out.txt "     scripted save: all"
    has out.txt "     Called by init_run:"
    has out.txt "     General routines"
    ends_with_job_done
    absent "${work_files[@]}"
    present out
    ;;
  scf-unconverged)
    TARVEL_SCRIPT=scf-unconverged run "$scripted" -i si.scf.in
    status_is 2
    has out.txt "     scripted save: config"
    lacks out.txt "scripted save: all"
    has out.txt "     Called by init_run:"
    ends_with_job_done
    present "${work_files[@]}"
    ;;
  exit-file)
    echo > si.EXIT
    TARVEL_SCRIPT=converged run "$scripted" -i si.scf.in
    status_is 255
    has out.txt "Program stopped by user request"
    has out.txt "     scripted save: config"
    lacks out.txt "scripted save: all"
    ends_with_job_done
    absent si.EXIT
    present "${work_files[@]}"
    ;;
  relax-nstep0)
    TARVEL_SCRIPT=relax-nstep0 run "$scripted" -i si.scf.in
    status_is 3
    # No ionic step: the data directory of the starting state is still written.
    has out.txt "     scripted save: all"
    lacks out.txt "scripted save: config"
    ends_with_job_done
    ;;
  *)
    fail "unknown case"
    ;;
esac

if [ "$failures" -gt 0 ]; then
  echo "---- output of the run ----"
  cat out.txt
  echo "---- standard error ----"
  cat err.txt
  exit 1
fi
echo "[$case_name] passed"

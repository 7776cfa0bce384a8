#!/usr/bin/env bash
# importria on a saved tarvel run of diamond silicon (Si.gth, LDA PZ, 12 Ry, 4x4x4 grid, 8
# bands): exportria writes WFN and RHO, importria reads them into a copy of the data directory.
# Cases:
#   roundtrip: the report (call/done write_evc and write_cd), every rewritten file (gvectors.dat,
#     the K0000n directories) equal to the saved run's byte for byte; the loader reads the copy
#     (tests/savedrun/loader_probe: <psi|H|psi> of every band against et, the charge, Hartree
#     and xc energies of the loaded density, all as for the saved run to 1e-10); exportria
#     from it gives the WFN and RHO of the saved run (1e-12, 1e-10), and tarvel
#     restarted from it converges in one iteration to the same energy; files whose G vectors
#     python has shuffled (the G list, each k point's plane waves and the density) warn
#     "reordering G-vectors" and give the same directory; wfng_nband = 4 keeps 4 bands and
#     leaves data-file.xml as saved (8 bands); a NaN band energy and a NaN cell volume are
#     imported; -n 1 and
#     -n 4 -nk 2 give identical directories; two spin components and the real flavour (its
#     occupied bands) read by the loader as saved.
#   failures: a missing file, the other flavour, a file whose k points differ from the run's, a
#     Miller triple outside the run's basis, bad namelist values: status 1, the message, a
#     "CRASH" record, the data directory untouched and no staging directory left.
# Usage: check_importria.sh CASE MPIEXEC TARVEL EXPORTRIA IMPORTRIA LOADER_PROBE PYTHON
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 exportria=$4 importria=$5 loader_probe=$6 python=$7
check_label=$case_name
oracle="$python $here/check_bgw.py"
make_work "importria_${case_name}"
cd "$work" || exit 1
cp "$test_data/Si.gth" . || die "no pseudopotential"

si_scf_input si.in 12 "4 4 4 0 0 0" "0.00  0.00  0.00" "nbnd = 8"
run_ok si 2 "$tarvel" || die "tarvel failed"
printf "&input_exportria\n  outdir = './out', prefix = 'si'\n  wfng_flag = .true., rhog_flag = .true.\n/\n" > ex.in
run_ok ex 1 "$exportria" || die "exportria failed"

# copy DIR: a copy of the saved run in DIR (the data directory and the wavefunction buffer)
copy() { rm -rf "$1" && mkdir -p "$1" && cp -r out/si.save "$1/" && cp out/WFN out/RHO "$1/"; }
# import NAME NP DIR BODY [options]: importria -i NAME.in, status 0 expected
import_ok() {
  local name=$1 np=$2 dir=$3 body=$4
  shift 4
  printf "&input_importria\n  outdir = './%s', prefix = 'si'\n  %s\n/\n" "$dir" "$body" > "$name.in"
  run_ok "$name" "$np" "$importria" "$@"
}
# same_dir A B: the files of two data directories equal byte for byte, but the density files
same_dir() {
  local f
  (cd "$1" && find . -type f ! -name 'charge-density*' | sort) > files_a
  (cd "$2" && find . -type f ! -name 'charge-density*' | sort) > files_b
  cmp -s files_a files_b || { fail "$1 and $2 hold different files"; return; }
  while read -r f; do cmp -s "$1/$f" "$2/$f" || fail "$2/$f differs from $1/$f"; done < files_a
}
# reexport DIR NAME: WFN and RHO of the run saved in DIR as DIR/WFN_NAME, DIR/RHO_NAME
reexport() {
  printf "&input_exportria\n  outdir = './%s', prefix = 'si'\n  wfng_flag = .true., rhog_flag = .true., wfng_file = 'WFN_%s', rhog_file = 'RHO_%s'\n/\n" \
    "$1" "$2" "$2" > "re_$2.in"
  run_ok "re_$2" 2 "$exportria" || fail "exportria from $1 failed"
}
both="wfng_flag = .true., rhog_flag = .true."
# probe DIR: the loader's figures of the run saved in DIR, one "name value" a line
probe() {
  LOADER_OUTDIR=./$1/ LOADER_PREFIX=si LOADER_MODE=full launch 2 "$loader_probe" 2>&1 |
    awk '$1 == "PROBE" && NF == 3 {print $2, $3}'
}
# same_probe A B: the loader finds the same band energies and density in both
same_probe() {
  probe "$1" > "probe_$1" && probe "$2" > "probe_$2"
  [ "$(wc -l < "probe_$1")" -ge 5 ] || { fail "the loader probe of $1 printed nothing"; return; }
  local name a b
  while read -r name a; do
    b=$(awk -v n="$name" '$1 == n {print $2}' "probe_$2")
    agree "loader $name of $2" "$a" "${b:-nan}" 1e-10
  done < "probe_$1"
}

case $case_name in
  roundtrip)
    copy c1
    import_ok i1 2 c1 "$both" || die "importria failed"
    for line in "     call write_evc" "     done write_evc" "     call write_cd" "     done write_cd"; do
      has_line i1.out "$line"
    done
    lacks i1.out "WARNING: reordering"
    has_match i1.out "^     write_evc  *:"
    present c1/si.save/gvectors.dat c1/si.save/K00001/evc.dat c1/si.save/charge-density.dat
    absent c1/si.importria.save
    same_dir out/si.save c1/si.save
    same_probe out c1
    reexport c1 c1
    r=$($oracle bands out/WFN c1/WFN_c1 8) || fail "WFN after the import: $r"
    r=$($oracle rho out/RHO c1/RHO_c1) || fail "RHO after the import: $r"
    # tarvel from the imported wavefunctions and density: one iteration, the same energy.
    sed -e "s|outdir = './out'|outdir = './c1'|" \
      -e "s|conv_thr = 1.0d-12|conv_thr = 1.0d-12, startingwfc = 'file', startingpot = 'file'|" si.in > restart.in
    run_ok restart 2 "$tarvel" || fail "tarvel from the import failed"
    has restart.out "convergence has been achieved in   1 iterations"
    agree "total energy after the import" "$(energy si)" "$(energy restart)" 1e-8
    # Shuffled G vectors.
    copy c2
    $oracle mutate out/WFN c2/WFN permute && $oracle mutate out/RHO c2/RHO permute || die "mutate failed"
    import_ok i2 3 c2 "$both" -nk 3 || die "importria of shuffled files failed"
    [ "$(grep -c '^     WARNING: reordering G-vectors$' i2.out)" -eq 2 ] ||
      fail "i2.out: not two reordering warnings"
    same_dir out/si.save c2/si.save
    same_probe out c2
    reexport c2 c2
    r=$($oracle rho out/RHO c2/RHO_c2) || fail "RHO after the shuffled import: $r"
    # Four bands.
    copy c3
    import_ok i3 2 c3 "wfng_flag = .true., wfng_nband = 4" || die "wfng_nband = 4 failed"
    # The run's main data file is not rewritten: it keeps the saved run's 8 bands.
    cmp -s out/si.save/data-file.xml c3/si.save/data-file.xml || fail "data-file.xml was rewritten"
    has c3/si.save/K00001/eigenval.xml '<INFO nbnd="4" ik="1"/>'
    # Layouts.
    copy c4
    copy c5
    import_ok i4 1 c4 "$both" || die "-n 1 failed"
    import_ok i5 4 c5 "$both" -nk 2 || die "-n 4 -nk 2 failed"
    same_dir c4/si.save c5/si.save
    cmp -s c4/si.save/charge-density.dat c5/si.save/charge-density.dat ||
      fail "charge-density.dat of -n 4 -nk 2 differs from -n 1"
    # Two spin components: eigenval1/2.xml and evc1/2.dat per k point, read by the loader as
    # saved (the wavefunction files' INFO counts the file's k points: compared through the
    # loader, not byte for byte).
    mkdir -p spin && cd spin && cp ../Si.gth . || die "no spin directory"
    si_scf_input si.in 12 "2 2 2 0 0 0" "0.00  0.00  0.00" "nbnd = 8, nspin = 2, tot_magnetization = 0"
    run_ok si 2 "$tarvel" || die "tarvel with two spins failed"
    printf "&input_exportria\n  outdir = './out', prefix = 'si'\n  wfng_flag = .true., rhog_flag = .true.\n/\n" > ex.in
    run_ok ex 2 "$exportria" || die "exportria with two spins failed"
    copy c6
    import_ok i6 3 c6 "$both" || die "importria with two spins failed"
    present c6/si.save/K00001/eigenval2.xml c6/si.save/K00001/evc2.dat c6/si.save/spin-polarization.dat
    has c6/si.save/K00001/eigenval2.xml '<INFO nbnd="8" ik="1" ispin="2"/>'
    same_probe out c6
    reexport c6 c6
    r=$($oracle bands out/WFN c6/WFN_c6 8) || fail "two spins, WFN after the import: $r"
    r=$($oracle rho out/RHO c6/RHO_c6) || fail "two spins, RHO after the import: $r"
    cd ..
    # The real flavour (silicon centred on a bond, the four occupied bands only): the real bands
    # and the density read by the loader as the saved run's.
    mkdir -p real && cd real && cp ../Si.gth . || die "no real directory"
    si_scf_input si.in 12 "2 2 2 0 0 0" "-0.125 -0.125 -0.125" "nbnd = 4"
    sed -i 's/^  Si  0.25  0.25  0.25$/  Si  0.125  0.125  0.125/' si.in
    run_ok si 2 "$tarvel" || die "tarvel on the bond-centred cell failed"
    printf "&input_exportria\n  outdir = './out', prefix = 'si', real_or_complex = 1\n  wfng_flag = .true., rhog_flag = .true.\n/\n" > ex.in
    run_ok ex 2 "$exportria" || die "exportria of the real flavour failed"
    copy c7
    import_ok i7 3 c7 "$both, real_or_complex = 1" || die "importria of the real flavour failed"
    lacks i7.out "WARNING: Inversion"
    same_probe out c7
    cd ..
    ;;
  failures)
    # refused NAME DIR BODY ROUTINE CODE MESSAGE: status 1, the frame, a CRASH record, DIR's
    # data directory as saved and no staging directory
    refused() {
      local name=$1 dir=$2 body=$3 routine=$4 code=$5 message=$6
      rm -f CRASH
      printf "&input_importria\n  outdir = './%s', prefix = 'si'\n  %s\n/\n" "$dir" "$body" > "$name.in"
      launch 2 "$importria" -i "$name.in" > "$name.out" 2>&1
      local status=$?
      [ $status -eq 1 ] || fail "$name: status $status, expected 1"
      has "$name.out" "Error in routine $routine ($code):"
      has "$name.out" "$message"
      [ -s CRASH ] && has CRASH "$message" || fail "$name: no CRASH record"
      absent "$dir/si.importria.save"
      diff -r out/si.save "$dir/si.save" > /dev/null || fail "$name: the data directory changed"
    }
    copy f
    refused missing f "wfng_flag = .true., wfng_file = 'NOFILE'" write_evc 1 "cannot open ./f/NOFILE"
    refused missing_rho f "rhog_flag = .true., rhog_file = 'NOFILE'" write_cd 1 "cannot open ./f/NOFILE"
    refused flavour f "wfng_flag = .true., real_or_complex = 1" write_evc 1 "file header"
    refused flavour_rho f "rhog_flag = .true., real_or_complex = 1" write_cd 1 "file header"
    $oracle mutate out/WFN f/WFN_k kpoint && $oracle mutate out/WFN f/WFN_m miller || die "mutate failed"
    refused kpoint f "wfng_flag = .true., wfng_file = 'WFN_k'" write_evc 2 "k point 2 differs from the run's"
    refused miller f "wfng_flag = .true., wfng_file = 'WFN_m'" write_evc 1 "the plane waves of k point 1 are not the run's"
    # A band energy that is no finite number is imported as it stands.
    copy n
    $oracle mutate out/WFN n/WFN_e nan_energy || die "mutate failed"
    import_ok nan_energy 2 n "wfng_flag = .true., wfng_file = 'WFN_e'" || fail "a NaN energy was refused"
    grep -qi "nan" n/si.save/K00001/eigenval.xml || fail "the NaN energy was not imported"
    # A NaN cell volume exceeds no limit of the cell check: the file is imported.
    copy c
    $oracle mutate out/WFN c/WFN_c nan_cell || die "mutate failed"
    import_ok nan_cell 2 c "wfng_flag = .true., wfng_file = 'WFN_c'" || fail "a NaN cell volume was refused"
    refused nband f "wfng_flag = .true., wfng_nband = -1" IMPORTRIA 1 "wfng_nband"
    refused choice f "wfng_flag = .true., real_or_complex = 3" IMPORTRIA 1 "real_or_complex"
    refused namelist f "wfng_flagg = .true." IMPORTRIA 18 "input_importria"
    ;;
  *) die "unknown case $case_name" ;;
esac
finish "importria $case_name: all checks passed"

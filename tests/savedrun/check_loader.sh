#!/usr/bin/env bash
# The loader of a saved ground state on tarvel runs of diamond silicon (GTH, LDA, 12 Ry,
# shifted 4x4x4 grid, collected wavefunctions), each case in a fresh directory:
#   load-layouts (the SCF converged to 1e-16, so that the bands are those of the potential of
#     the saved density within 1e-9 Ry): saved on 1 process and on 4 (2 pools); each save loaded with read_file on
#     1, 2 (2 pools) and 4 (2 pools) processes: the report of the directory read, <psi|H|psi>
#     of every band equal to the saved eigenvalue within 1e-8 Ry, the loaded charge equal to
#     the number of electrons within 1e-10, the Hartree and xc energies of the loaded density
#     equal to those tarvel printed within 1e-8 Ry, the buffer file kept; read_xml_file gives
#     the same eigenvalue sum on every layout as on 1 process; read_xml_file_nobs gives et and wg of the
#     pool's k points without values.
#   edges: one table of saves (density cutoff 4 and 4.04 times the wave cutoff; spin-polarized;
#     a moving cell saved with cell factor 0; no tetrahedra)
#     and what read_xml_file derives from each; on a save with tqr it sets up no real-space
#     augmentation.
#   damaged: a save without its data file, with a broken header, with a negative number of
#     atoms and without the dimensions: exit 1 with the messages of the loader; a prefix that
#     is not a plain name is refused.
# Usage: check_loader.sh CASE MPIEXEC TARVEL PROBE EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 probe=$4 example=$5
check_label=$case_name
make_work loader
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1

input() { # NAME OUTDIR [extra &SYSTEM lines]
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf'
  prefix = 'si'
  outdir = '$2'
  pseudo_dir = '.'
  wf_collect = .true.
/
&SYSTEM
  ibrav = 2
  celldm(1) = 10.20
  nat = 2
  ntyp = 1
  ecutwfc = 12.0
  input_dft = 'PZ'
  ${3:-}
/
&ELECTRONS
  conv_thr = 1.0d-16
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS automatic
  4 4 4 1 1 1
IN
}
save() { # NAME OUTDIR NP [options]
  local name=$1 outdir=$2 np=$3
  shift 3
  input "$name" "$outdir" "${system_extra:-}"
  "$mpiexec" -n "$np" "$tarvel" "$@" -i "$name.in" < /dev/null > "$name.out" 2> "$name.err" ||
    fail "$name: tarvel ended with status $?"
}
# probe NAME OUTDIR MODE NP [options]: status in $status
probe() {
  local name=$1 outdir=$2 mode=$3 np=$4
  shift 4
  LOADER_OUTDIR="$outdir/" LOADER_PREFIX=si LOADER_MODE=$mode \
    "$mpiexec" -n "$np" "$probe" "$@" < /dev/null > "$name.out" 2> "$name.err"
  status=$?
}
value() { awk -v k="$2" '$1 == "PROBE" && $2 == k {print $3}' "$1.out"; }
printed() { awk -v k="$2" 'index($0, k) {v = $(NF - 1)} END {print v}' "$1.out"; }

case $case_name in
  load-layouts)
    save save1 ./out1 1
    save save4 ./out4 4 -nk 2
    for s in 1 4; do
      for layout in "1" "2 -nk 2" "4 -nk 2"; do
        set -- $layout
        np=$1
        shift
        tag="s${s}_n${np}"
        probe "full_$tag" "./out$s" full "$np" "$@"
        [ "$status" -eq 0 ] || { fail "full_$tag ended with status $status"; continue; }
        grep -A1 -x "     Reading data from directory:" "full_$tag.out" | tail -n 1 |
          grep -qx "     ./out$s/si.save" || fail "full_$tag: no report of the directory read"
        agree "full_$tag <psi|H|psi> - et (Ry)" "$(value "full_$tag" maxdev_et)" 0 1e-8
        agree "full_$tag charge" "$(value "full_$tag" charge)" "$(value "full_$tag" nelec)" 1e-10
        agree "full_$tag Hartree (Ry)" "$(value "full_$tag" hartree)" "$(printed save$s "hartree contribution")" 1e-8
        agree "full_$tag xc (Ry)" "$(value "full_$tag" xc)" "$(printed save$s "xc contribution")" 1e-8
        agree "full_$tag buffer file kept" "$(value "full_$tag" wfc_file_kept)" 1 0
        probe "xml_$tag" "./out$s" xml "$np" "$@"
        [ "$status" -eq 0 ] || fail "xml_$tag ended with status $status"
        agree "xml_$tag eigenvalue sum against 1 process" "$(value "xml_$tag" et_sum)" "$(value "xml_s${s}_n1" et_sum)" 1e-9
        agree "xml_$tag Hartree (Ry)" "$(value "xml_$tag" hartree)" "$(printed save$s "hartree contribution")" 1e-8
        probe "nobs_$tag" "./out$s" nobs "$np" "$@"
        [ "$status" -eq 0 ] || fail "nobs_$tag ended with status $status"
        agree "nobs_$tag values in et and wg" "$(value "nobs_$tag" et_wg_values)" 0 0
      done
    done
    echo "k points of the pool on 4 processes: $(value nobs_s1_n4 nks), of the whole: $(value nobs_s1_n1 nks)"
    agree "pools split the k points" "$(value nobs_s1_n4 nks)" "$(awk -v n="$(value nobs_s1_n1 nks)" 'BEGIN {print n / 2}')" 0 ;;
  edges)
    # save | &SYSTEM additions | figure=expected ...
    rows=0
    while IFS='|' read -r name extra expected; do
      rows=$((rows + 1))
      system_extra=$extra save "$name" "./$name" 1
      if [ "$name" = cellfactor ]; then
        perl -0pi -e 's#  </CELL>#  </CELL>\n  <MOVING_CELL>\n    <CELL_FACTOR type="real" size="1">\n 0.0\n    </CELL_FACTOR>\n  </MOVING_CELL>#' "$name/si.save/data-file.xml"
      fi
      probe "edges_$name" "./$name" edges 1
      [ "$status" -eq 0 ] || { fail "edges_$name ended with status $status"; continue; }
      for pair in $expected; do
        k=${pair%%=*} v=${pair#*=}
        case $v in
          gcutm) v=$(value "edges_$name" gcutm) ;;
          four) v=$(value "edges_$name" four_ecutwfc_over_tpiba2) ;;
        esac
        agree "edges_$name $k" "$(value "edges_$name" "$k")" "$v" 1e-12
      done
    done <<'TABLE'
dual4|ecutrho = 48.0|double_grid=0 gcut_smooth=gcutm tetra_rows=4 tetra_columns=1 nspin=1 npol=1 cell_factor=1 variable_cell=0
dual404|ecutrho = 48.48|double_grid=1 gcut_smooth=four nspin=1 nspin_mag=1 nspin_channels=1 nspin_grad=1
lsda|nspin = 2, starting_magnetization(1) = 0.5, occupations = 'smearing', degauss = 0.02|nspin=2 npol=1 nspin_mag=2 nspin_channels=2 nspin_grad=2
cellfactor||cell_factor=1 variable_cell=1
TABLE
    [ "$rows" -eq 4 ] || fail "$rows rows of the table ran, not 4"
    # A run saved with the augmentation in real space (tqr): read_xml_file sets up no real-space
    # augmentation, so it prints nothing of it.
    input tqr ./tqr
    sed -i 's/conv_thr = 1.0d-16/conv_thr = 1.0d-10, tqr = .true./' tqr.in
    "$mpiexec" -n 1 "$tarvel" -i tqr.in < /dev/null > tqr.out 2> tqr.err ||
      fail "tqr: tarvel ended with status $?"
    grep -q "Real space treatment of Q(r)" tqr.out || fail "tqr: the save is not of a tqr run"
    probe tqr_xml ./tqr xml 1
    [ "$status" -eq 0 ] || fail "tqr_xml ended with status $status"
    grep -q "Initializing real-space augmentation" tqr_xml.out &&
      fail "tqr_xml: read_xml_file set up the real-space augmentation" ;;
  damaged)
    save save1 ./out 1
    keep() { rm -rf ./bad && cp -r ./out ./bad; }
    expect_crash() { # NAME TEXT
      probe "$1" ./bad xml 1
      [ "$status" -eq 1 ] || fail "$1: status $status, expected 1"
      grep -qF -- "$2" CRASH 2> /dev/null || fail "$1: no \"$2\" in CRASH"
      rm -f CRASH
    }
    keep
    rm bad/si.save/data-file.xml
    expect_crash nofile "error opening xml data file"
    keep
    sed -i '0,/<HEADER>/s//<HEADRE>/; s#</HEADER>#</HEADRE>#' bad/si.save/data-file.xml
    expect_crash header "unable to determine svxml version"
    keep
    perl -0pi -e 's#<NUMBER_OF_ATOMS[^>]*>\s*2\s*</NUMBER_OF_ATOMS>#<NUMBER_OF_ATOMS type="integer" size="1">\n-2\n</NUMBER_OF_ATOMS>#' bad/si.save/data-file.xml
    grep -q -- "-2" bad/si.save/data-file.xml || fail "the atom count was not replaced"
    expect_crash atoms "file ./bad/si.save/data-file.xml: IONS/NUMBER_OF_ATOMS = -2 is below 0"
    keep
    perl -0pi -e 's#<NUMBER_OF_BANDS.*?</NUMBER_OF_BANDS>##s' bad/si.save/data-file.xml
    expect_crash dim "problem reading file ./bad/si.save"
    # A prefix that climbs out of the scratch directory is refused before anything is read.
    LOADER_OUTDIR=./out/ LOADER_PREFIX=../si LOADER_MODE=xml "$mpiexec" -n 1 "$probe" < /dev/null > escape.out 2>&1
    status=$?
    [ "$status" -eq 1 ] || fail "escape: status $status, expected 1"
    grep -qF "prefix ../si must be a plain name, without" CRASH 2> /dev/null || fail "escape: no refusal in CRASH"
    rm -f CRASH ;;
  *)
    fail "unknown case" ;;
esac
if [ "$failures" -gt 0 ]; then
  for f in *.out; do echo "---- $f"; tail -n 30 "$f"; done
  exit 1
fi
echo "PASS [$case_name]"

#!/usr/bin/env bash
# exportra, spillway, gridspill and dataswap on saved tarvel runs of diamond silicon (Si.gth, LDA
# PZ, 12 Ry, 2x2x2 grid, 8 bands), each case in a fresh directory. exportria's wavefunction file
# WFN, read by the independent reader bgw_read.py, is the source of the bands the files are
# checked against (gw_files_check.py, numpy, written from the file layouts).
# Cases:
#   exportra: what = 'gw' on -n 1 and -n 3: QPLDA's cell, k points, energies and occupations
#     equal WFN's (single precision, 1e-6), its coefficients rebuild every matrix element of
#     "matrixelements" (1e-5 of the largest), vxcdiag.dat equals the diagonal of exportria's
#     vxc.dat (1e-4 eV), each eps file has 600 lines from 0.025 eV equal to numpy's spectrum of
#     the matrix elements (1e-6); the layouts write equal files; the projector diagnostic, one
#     stream per process whose plane-wave counts add up to -n 1's; any other what ('GW' too)
#     writes one map per process and no QPLDA; use_gmaps collects the bands through
#     the maps, each read up to its first header (k point 1 found, the others left zero: their
#     matrix elements 0; the buffer still open for vxcdiag.dat), on -n 1 and from the maps of
#     -n 4 on -n 4 (1e-6), a missing buffer of another process created empty and its read
#     stopping in davcio; refusals: two spins,
#     pools, use_gmaps without maps, a bad namelist.
#   gridspill: every record, read by numpy.fromfile, is the inverse transform of WFN's band
#     (1e-10) on -n 1 and -n 2 (equal files); the report lines; -nk 2 stops with "pools not
#     implemented".
#   spillway: the default directory prefix.export with index.xml, mgrid, grid.N and wfc.N;
#     xmllint accepts every textual file; the binary, ascii and single_file forms hold the same
#     values; -n 4 -nk 2 is cmp-equal to -n 1; the single file against WFN (cell, k points,
#     G list, energies, occupations, every coefficient at its Miller index, 1e-12); a
#     noncollinear run (10 Ry): all 8 bands of every k point written, each with both spinor
#     components of igwx values, orthonormal (1e-6), S psi = psi, -n 2 -nk 2 equal; pp_file
#     leaving outdir refused; uspp_spsi on an ultrasoft run: <psi_i|S psi_j> = delta_ij from the
#     wfc and swfc files (1e-10), S psi = psi for silicon's GTH projectors, no S block without
#     the switch; the index records the pseudopotential directory of the saved run.
#   dataswap: EXPORT (in mixed case) then IMPORT: xmllint accepts the textual density, which
#     holds the source's density (1e-12) and 8 electrons; the import is binary again with the
#     same density; data-file.xml and the pseudopotential file are cmp-identical; the NOTE line;
#     no band files; the default "./export/"; direction 'sideways' and a target that is the
#     source (also through "..") stop with status 1 and leave the source untouched.
# Usage: check_gwfiles.sh CASE MPIEXEC TARVEL EXPORTRIA PROGRAM PYTHON
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 exportria=$4 program=$5 python=$6
check_label=$case_name
oracle="$python $here/gw_files_check.py"
make_work "gwfiles_${case_name}"
cd "$work" || exit 1
cp "$test_data/Si.gth" "$test_data/pseudo/Si_us_pz.UPF" . || die "no pseudopotentials"

# ground NAME [ECUT [SYSTEM_LINE [SED]]]: the silicon SCF saved as prefix NAME in ./out
ground() {
  local name=$1
  si_scf_input "$name.in" "${2:-12}" "2 2 2 0 0 0" "0.00  0.00  0.00" "nbnd = 8${3:+, $3}"
  sed -i "s/prefix = 'si'/prefix = '$name'/${4:+; $4}" "$name.in"
  run_ok "$name" 2 "$tarvel" || die "tarvel $name failed"
}
# wfn NAME: exportria's WFN (and the diagonal of vxc.dat) of run NAME in out/NAME.WFN
wfn() {
  printf "&input_exportria\n  prefix = '%s', outdir = './out', wfng_flag = .true., wfng_file = '%s.WFN'\n  vxc_flag = .true., vxc_file = '%s.vxc.dat', vxc_diag_nmin = 1, vxc_diag_nmax = 8\n/\n" \
    "$1" "$1" "$1" > "wfn_$1.in"
  run_ok "wfn_$1" 1 "$exportria" || die "exportria $1 failed"
}
# pp NAME NP BODY [options]: PROGRAM -i NAME.in with &inputpp BODY on NP processes
pp() {
  local name=$1 np=$2 body=$3
  shift 3
  printf "&inputpp\n  %s\n/\n" "$body" > "$name.in"
  run_ok "$name" "$np" "$program" "$@"
}
# refused NAME NP BODY ROUTINE CODE MESSAGE [options]: status 1, the framed message
refused() {
  local name=$1 np=$2 body=$3 routine=$4 code=$5 message=$6
  shift 6
  rm -f CRASH
  printf "&inputpp\n  %s\n/\n" "$body" > "$name.in"
  launch "$np" "$program" -i "$name.in" "$@" < "$name.in" > "$name.out" 2>&1
  local status=$?
  [ $status -eq 1 ] || fail "$name: status $status, expected 1"
  has "$name.out" "Error in routine $routine ($code):"
  has "$name.out" "$message"
}
xml_ok() { local f; for f in "$@"; do xmllint --noout "$f" 2> /dev/null || fail "xmllint refuses $f"; done; }

case $case_name in
  exportra)
    ground si
    wfn si
    # exportra reads its namelist from standard input.
    gw_run() {
      local dir=$1 np=$2 body=$3
      shift 3
      mkdir -p "$dir"
      printf "&inputpp\n  prefix = 'si', outdir = '../out', %s\n/\n" "$body" > "$dir/in"
      (cd "$dir" && launch "$np" "$program" "$@" < in > out 2> err)
    }
    gw_run n1 1 "what = 'gw'" || die "exportra -n 1 failed"
    gw_run n3 3 "what = 'gw'" || die "exportra -n 3 failed"
    for d in n1 n3; do
      present $d/QPLDA $d/matrixelements $d/k.dat $d/vxcdiag.dat $d/epsX.dat $d/epsY.dat $d/epsZ.dat $d/epsTOT.dat
      r=$($oracle gw $d out/si.WFN out/si.vxc.dat) || fail "$d: $r"
      absent $d/fort.100
    done
    cmp -s n1/k.dat n3/k.dat || fail "k.dat of -n 3 differs from -n 1"
    # The projector diagnostic: one stream per process, of its own plane waves; the counts of
    # the three streams of -n 3 add up to those of -n 1 at every k point.
    present n3/exportra.vkb0 n3/exportra.vkb0.1 n3/exportra.vkb0.2
    absent n1/exportra.vkb0.1
    npw_of() { awk '$1 == "npw" {print $2}' "$@"; }
    [ "$(npw_of n1/exportra.vkb0 | wc -l)" -eq "$(wc -l < n1/k.dat)" ] ||
      fail "exportra.vkb0: not one npw line per k point"
    [ "$(paste <(npw_of n3/exportra.vkb0) <(npw_of n3/exportra.vkb0.1) <(npw_of n3/exportra.vkb0.2) |
      awk '{print $1 + $2 + $3}')" = "$(npw_of n1/exportra.vkb0)" ] ||
      fail "the npw of the -n 3 streams do not add up to those of -n 1"
    r=$($python - n1/vxcdiag.dat n3/vxcdiag.dat <<'PY'
import sys
import numpy as np
a, b = (np.loadtxt(f, skiprows=1) for f in sys.argv[1:])
if a.shape != b.shape or np.abs(a - b).max() > 1e-10:
    print("vxcdiag.dat of -n 3 differs from -n 1")
PY
    )
    [ -z "$r" ] || fail "$r"
    [ "$(head -1 n1/epsX.dat | awk '{print $1}')" = "0.025000" ] || fail "epsX.dat does not start at 0.025 eV"
    [ "$(tail -1 n1/epsX.dat | awk '{print $1}')" = "29.975000" ] || fail "epsX.dat does not end at 29.975 eV"
    # The maps, then the collection through them.
    gw_run maps 1 "what = 'GW'" || die "exportra maps failed"
    present maps/fort.100
    absent maps/QPLDA maps/matrixelements
    has_line maps/out "WRITING G-MAPS for each processor"
    gw_run maps 1 "use_gmaps = .true." || fail "use_gmaps failed: $(first_error maps/out)"
    cmp -s maps/vxcdiag.dat n1/vxcdiag.dat || fail "use_gmaps changed vxcdiag.dat"
    # Each map is read up to its first header: only k point 1 (the first of the one pool's map)
    # is collected, the others keep zero coefficients and so zero matrix elements.
    first_k_only() { # DIR REF TOL
      $python - "$here" "$1" "$2" "$3" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import numpy as np
import gw_files_check as g
a, b = (g.read_matrixelements(d + "/matrixelements") for d in sys.argv[2:4])
tol = float(sys.argv[4])
if [r[:3] for r in a] != [r[:3] for r in b]:
    print("the rows differ")
big = max(max(abs(v) for v in r[3:6]) for r in b)
for r, s in zip(a, b):
    want = s[3:6] if r[0] == 1 else (0.0, 0.0, 0.0)
    if np.abs(np.array(r[3:6]) - np.array(want)).max() > tol * big:
        print("k point %d, bands %d %d: %s, expected %s" % (r[0], r[1], r[2], r[3:6], want))
        break
if not any(r[0] > 1 for r in a) or not any(max(r[3:6]) > 0 for r in b if r[0] > 1):
    print("no matrix element beyond k point 1 to tell")
PY
    }
    r=$(first_k_only maps n1 0) ; [ -z "$r" ] || fail "use_gmaps: $r"
    r=$($python - "$here" maps/QPLDA <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import gw_files_check as g
q = g.read_qplda(sys.argv[2], with_bands=False)
print(q["e"].shape)
PY
    ) || fail "QPLDA of use_gmaps holds band records: $r"
    gw_run m4 4 "what = 'maps'" || die "exportra maps -n 4 failed"
    present m4/fort.100 m4/fort.101 m4/fort.102 m4/fort.103
    # Collected on four processes, each keeping its own G vectors: the files of -n 1.
    gw_run m4 4 "use_gmaps = .true." || fail "use_gmaps on -n 4 failed: $(first_error m4/out)"
    r=$($python - n1 m4 <<'PY'
import sys
import numpy as np
a, b = sys.argv[1:]
x, y = (np.loadtxt(d + "/vxcdiag.dat", skiprows=1) for d in (a, b))
if x.shape != y.shape or np.abs(x - y).max() > 1e-6 * max(np.abs(x).max(), 1):
    print("use_gmaps on -n 4 changed vxcdiag.dat")
PY
    )
    [ -z "$r" ] || fail "$r"
    r=$(first_k_only m4 n1 1e-6) ; [ -z "$r" ] || fail "use_gmaps on -n 4: $r"
    # The maps of -n 4 collected on -n 1 without the buffer of process 1: it is opened (created
    # empty) and its read stops in davcio.
    mkdir -p miss && cp m4/fort.10[0-3] miss/ && mv out/si.wfc2 si.wfc2.kept
    gw_run miss 1 "use_gmaps = .true."
    status=$?
    [ $status -eq 1 ] || fail "a missing buffer: status $status, expected 1"
    has miss/out "Error in routine davcio"
    has miss/out "error while reading from file \"../out/si.wfc2\""
    [ -f out/si.wfc2 ] && [ ! -s out/si.wfc2 ] || fail "a missing buffer: no empty si.wfc2 created"
    mv si.wfc2.kept out/si.wfc2
    # Refusals.
    ground spin 12 "nspin = 2, starting_magnetization(1) = 0.5, occupations = 'smearing', degauss = 0.02"
    gw_bad() {
      local dir=$1 np=$2 body=$3 message=$4
      shift 4
      gw_run "$dir" "$np" "$body" "$@"
      local status=$?
      [ $status -eq 1 ] || fail "$dir: status $status, expected 1"
      has "$dir/out" "$message"
      absent "$dir/QPLDA"
    }
    gw_bad b_spin 1 "prefix = 'spin'" "Spin polarization not implemented"
    gw_bad b_pools 2 "what = 'gw'" "parallel run with pools not allowed yet" -nk 2
    gw_bad b_nomaps 1 "use_gmaps = .true." "cannot open fort.100"
    gw_bad b_namelist 1 "whta = 'gw'" "reading inputpp namelist"
    ;;
  gridspill)
    ground si
    wfn si
    pp g1 1 "prefix = 'si', outdir = './out'" || die "gridspill -n 1 failed"
    r=$($oracle wfc_r out/si.wfc_r1 out/si.WFN) || fail "-n 1: $r"
    has g1.out "length of wfc in real space/per band"
    has g1.out "length of wfc in k space"
    has_match g1.out "^ filename=wfc_r"
    mv out/si.wfc_r1 n1.wfc_r
    pp g2 2 "prefix = 'si', outdir = './out'" || die "gridspill -n 2 failed"
    cmp -s n1.wfc_r out/si.wfc_r1 || fail "-n 2 differs from -n 1"
    refused pools 2 "prefix = 'si', outdir = './out'" bands 2 "pools not implemented" -nk 2
    refused namelist 1 "prefix = 'si', outdir = './out', bogus = 1" GRIDSPILL 18 "reading inputpp namelist"
    ;;
  spillway)
    ground si
    wfn si
    pp s1 1 "prefix = 'si', outdir = './out'" || die "spillway -n 1 failed"
    e=out/si.export
    present $e/index.xml $e/mgrid $e/grid.1 $e/grid.3 $e/wfc.1 $e/wfc.3
    absent $e/swfc.1 $e/grid.4
    xml_ok $e/index.xml
    has s1.err "Writing Eigenvectors"
    has s1.err "Opening file si.export/index.xml"
    mv $e n1
    pp s4 4 "prefix = 'si', outdir = './out'" -nk 2 || die "spillway -n 4 -nk 2 failed"
    for f in n1/*; do cmp -s "$f" "$e/$(basename "$f")" || fail "-n 4 -nk 2: $(basename "$f") differs"; done
    mkdir -p out/asc
    pp asc 2 "prefix = 'si', outdir = './out', pp_file = 'asc/index.xml', ascii = .true." || die "ascii failed"
    xml_ok out/asc/index.xml out/asc/mgrid out/asc/grid.2 out/asc/wfc.2
    pp one 2 "prefix = 'si', outdir = './out', pp_file = 'one.xml', single_file = .true." || die "single_file failed"
    xml_ok out/one.xml
    absent out/mgrid out/wfc.1
    r=$($oracle forms out/one.xml n1/index.xml out/asc/index.xml) || fail "forms: $r"
    r=$($oracle export out/one.xml out/si.WFN) || fail "export: $r"
    r=$($oracle bands out/one.xml 1) || fail "bands: $r"
    # A noncollinear run: Wfc.j holds both spinor components of band j, every band is written.
    ground ncl 10 "noncolin = .true."
    pp ncl1 1 "prefix = 'ncl', outdir = './out', pp_file = 'ncl1.xml', single_file = .true., ascii = .true., uspp_spsi = .true." ||
      die "spillway on the noncollinear run failed"
    r=$($oracle bands out/ncl1.xml 2) || fail "noncollinear: $r"
    r=$($oracle spsi out/ncl1.xml norm-conserving) || fail "noncollinear uspp_spsi: $r"
    pp ncl2 2 "prefix = 'ncl', outdir = './out', pp_file = 'ncl2.xml', single_file = .true., ascii = .true., uspp_spsi = .true." -nk 2 ||
      die "spillway -nk 2 on the noncollinear run failed"
    r=$($oracle forms out/ncl1.xml out/ncl2.xml) || fail "noncollinear -nk 2: $r"
    refused leave 1 "prefix = 'si', outdir = './out', pp_file = '../x.xml'" spillway 1 "leaves outdir"
    # S applied to the bands of an ultrasoft run, saved with its pseudopotentials in ./pp.
    mkdir -p pp && cp Si_us_pz.UPF pp/
    ground us 20 "" "s/Si\.gth/Si_us_pz.UPF/; s|pseudo_dir = '.'|pseudo_dir = './pp'|"
    mkdir -p out/us out/nc
    pp spsi 2 "prefix = 'us', outdir = './out', uspp_spsi = .true., pp_file = 'us/index.xml'" ||
      die "uspp_spsi failed"
    present out/us/swfc.1 out/us/swfc.3
    has spsi.err "Writing Eigenvectors_Spsi"
    r=$($oracle spsi out/us/index.xml) || fail "uspp_spsi: $r"
    pp nc 1 "prefix = 'si', outdir = './out', uspp_spsi = .true., pp_file = 'nc/index.xml'" || fail "uspp_spsi without S failed"
    # Silicon's GTH projectors carry no augmentation: S is 1.
    present out/nc/swfc.1
    r=$($oracle spsi out/nc/index.xml norm-conserving) || fail "uspp_spsi, norm-conserving: $r"
    pp plain 1 "prefix = 'us', outdir = './out', pp_file = 'us_plain.xml', single_file = .true., pseudo_dir = './elsewhere/'" ||
      fail "ultrasoft run without uspp_spsi failed"
    lacks out/us_plain.xml "Eigenvectors_Spsi"
    # The index records the pseudopotential directory of the loaded run, not the namelist's.
    has out/us_plain.xml 'pseudo_dir="./pp/"'
    ;;
  dataswap)
    ground si
    src=out/si.save
    cp -r $src pristine
    pp ex 2 "prefix = 'si', outdir = './out', newoutdir = './exp', direction = 'Export'" || die "EXPORT failed"
    present exp/si.save/charge-density.xml exp/si.save/data-file.xml exp/si.save/Si.gth
    absent exp/si.save/charge-density.dat exp/si.save/K00001
    xml_ok exp/si.save/charge-density.xml
    has_line ex.out "   NOTE! The band structure (files eigenval.xml) are not copied!"
    omega=$(awk '/unit-cell volume/ {print $4; exit}' si.out)
    r=$($oracle density $src/charge-density.dat exp/si.save/charge-density.xml 8 "$omega") || fail "export: $r"
    pp im 2 "prefix = 'si', outdir = './exp', newoutdir = './imp', direction = 'IMPORT'" || die "IMPORT failed"
    present imp/si.save/charge-density.dat
    absent imp/si.save/charge-density.xml
    r=$($oracle density $src/charge-density.dat imp/si.save/charge-density.dat 8 "$omega") || fail "import: $r"
    for f in data-file.xml Si.gth; do cmp -s $src/$f imp/si.save/$f || fail "$f is not copied unchanged"; done
    pp def 1 "prefix = 'si', outdir = './out', direction = 'export'" || fail "default newoutdir failed"
    present export/si.save/charge-density.xml
    refused sideways 1 "prefix = 'si', outdir = './out', direction = 'sideways'" dataswap 1 \
      "wrong direction (must be either IMPORT or EXPORT)"
    refused self 1 "prefix = 'si', outdir = './out', newoutdir = './out/', direction = 'import'" dataswap 1 \
      "is the directory of the run"
    refused dotdot 1 "prefix = 'si', outdir = './out', newoutdir = './exp/../out', direction = 'import'" dataswap 1 \
      "is the directory of the run"
    diff -r pristine $src > /dev/null || fail "the source directory was written"
    ;;
  *) die "unknown case $case_name" ;;
esac
finish "$case_name: all checks passed"

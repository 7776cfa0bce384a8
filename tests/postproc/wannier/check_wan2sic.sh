#!/usr/bin/env bash
# locilink's wannier2sic mode on a saved run of diamond Si (GTH, LDA, 12 Ry, the
# full unshifted 2x2x2 mesh without symmetry, six bands), each case in a fresh directory. The
# .nnkp file (four sp3 trial orbitals, the first shell of neighbours) comes from
# locilink_oracle.py, the rotation file si.dat from wan2sic_oracle.py. Cases:
#   rotations: a random unitary rotation per k point: the records of si.wan2sic1 are the rotated
#     first four bands (1e-12 against the saved coefficients), one "npw" line per k point and
#     a trace line per plane wave, function and band; two processes sharing the plane waves end
#     with status 0 and one file each.
#   errors: no si.dat (an empty one is created and its first value is missing), a short si.dat, ten trial orbitals for six bands,
#     no .nnkp file: status 1 and the message; no trial orbital and no
#     si.dat: an empty one is created and the run ends with status 0.
# Usage: check_wan2sic.sh CASE MPIEXEC TARVEL LOCILINK DUMP_PROBE EXAMPLE_DIR PYTHON LOCILINK_ORACLE
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 locilink=$4 probe=$5 example=$6 python=$7 nnkp_oracle=$8
check_label=$case_name
here=$(cd "$(dirname "$0")" && pwd)
make_work "wan2sic_${case_name}"
cd "$work" || exit 1
cp "$example/Si.gth" . || die "no pseudopotential"

cat > si.in <<IN
&CONTROL
  calculation = 'scf', prefix = 'si', outdir = './out', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, ecutwfc = 12.0, input_dft = 'PZ',
  nbnd = 6, nosym = .true., noinv = .true.
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS automatic
  2 2 2 0 0 0
IN
"$mpiexec" -n 1 "$tarvel" -i si.in > si.out 2>&1 || fail "tarvel ended with status $?"
WFC_OUTDIR=./out/ WFC_PREFIX=si WFC_FILE=si.dump "$mpiexec" -n 1 "$probe" > si.probe 2>&1 ||
  fail "dump ended with status $?"
# sic NAME NP MODE [seed]: locilink in MODE; the status is left in $status
sic() {
  printf "&inputpp\n  outdir = './out', prefix = 'si', seedname = '%s', wan_mode = '%s'\n/\n" \
    "${4:-si}" "$3" > "$1.li"
  "$mpiexec" -n "$2" "$locilink" -i "$1.li" > "$1.report" 2>&1
  status=$?
}
refused() {
  sic "$1" 1 "$2" "${4:-si}"
  [ $status -eq 1 ] || fail "$1: status $status, expected 1"
  has "$1.report" "$3"
}
"$python" "$nnkp_oracle" nnkp si.dump si.nnkp --proj sp3 || fail "no .nnkp file"
kpb=$(awk '/begin nnkpts/ {getline; print $1}' si.nnkp)

case $case_name in
  rotations)
    "$python" "$here/wan2sic_oracle.py" dat 8 4 "$kpb" si.dat
    sic one 1 wannier2sic
    [ $status -eq 0 ] || fail "locilink ended with status $status"
    has one.report " wannier plot "
    has one.report " dealloc u "
    has one.report " dealloc orbital "
    [ "$(grep -c '^ npw ' one.report)" -eq 8 ] || fail "not one npw line per k point"
    # One trace line per plane wave, function and band: 4 x 4 per plane wave of each k point.
    awk '/^ npw / { want += 16 * $2 } /^ +[0-9]+ +[0-9]+ +[0-9]+ +[0-9]+ +\(/ { got++ }
      END { exit !(got > 0 && got == want) }' one.report || fail "not npw x 16 trace lines per k point"
    r=$("$python" "$here/wan2sic_oracle.py" check si.dump si.dat 4 "$kpb" out/si.wan2sic1) || fail "$r"
    rm -f out/si.wan2sic*
    sic two 2 wannier2sic
    [ $status -eq 0 ] || fail "two processes: status $status"
    [ -f out/si.wan2sic1 ] && [ -f out/si.wan2sic2 ] || fail "not one file per process"
    [ "$(grep -c '^ npw ' two.report)" -eq 8 ] || fail "two processes: not one npw line per k point"
    ;;
  errors)
    # A missing si.dat is created empty; its first value is then missing.
    refused nodat wannier2sic "reading si.dat, line 1 (rotation(1,1,1))"
    [ -f si.dat ] && [ ! -s si.dat ] || fail "no empty si.dat was created"
    # No trial orbital: nothing to read, the empty si.dat is created and the run goes through.
    "$python" "$nnkp_oracle" nnkp si.dump none.nnkp --proj none || fail "no .nnkp file"
    sic none0 1 wannier2sic none
    [ $status -eq 0 ] || fail "no trial orbital: status $status"
    [ -f none.dat ] && [ ! -s none.dat ] || fail "no empty none.dat was created"
    has none0.report " dealloc orbital "
    [ "$(grep -c '^ npw ' none0.report)" -eq 8 ] || fail "no trial orbital: not one npw line per k point"
    [ -f out/si.wan2sic1 ] && [ ! -s out/si.wan2sic1 ] || fail "no trial orbital: no empty si.wan2sic1"
    "$python" "$here/wan2sic_oracle.py" dat 8 4 "$kpb" si.dat --short
    refused short wannier2sic "reading si.dat, line"
    "$python" "$nnkp_oracle" nnkp si.dump many.nnkp --proj zona || fail "no .nnkp file"
    refused many wannier2sic "exceeds the 6 bands of the run" many
    refused nonnkp wannier2sic "Could not find the file absent.nnkp" absent
    ;;
  *)
    fail "unknown case"
    ;;
esac
finish "PASS [$case_name]"

#!/usr/bin/env bash
# absorbix in a full run, on a saved ground state of fcc aluminium made by tarvel with
# a norm-conserving pseudopotential of atomforge that has no GIPAW data, so that the absorbing
# species' partial waves come from the reconstruction file atomforge wrote with it
# (file_recon); the core file is the 1s of a bare nucleus of charge 13 (2 Z^1.5 r exp(-Z r)),
# written by python on the mesh of that pseudopotential.
# Usage: check_reconstruction.sh CASE ABSORBIX TARVEL ATOMFORGE MPIEXEC PYTHON DATA_DIR
#   run: with verbosity 'high' the radii report ("r_paw(l=" lines, 1.5 for channels without a
#     radius), the projector check (the duality <phi|p> = 1 of every channel, 1 x 1 overlaps with
#     their eigenvalue), then STEP 1 and STEP 2 to the end (status 0); the same report on
#     two processes (the Bessel tables split over the pool); r_paw(1) given: no line for l = 1;
#     verbosity 'low': no check.
#   refusals: a missing core file, a directory in its place (a core file with a NaN radius and
#     an infinite value is read and runs), a core file name of 81 characters, a reconstruction file
#     whose closing tags are missing, an absorbing species without atoms: status 1 and the message.
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 absorbix=$2 tarvel=$3 atomforge=$4 mpiexec=$5 python=$6 data=$7
check_label="absorbix reconstruction $case_name"
make_work "xray_reconstruction_$case_name"
cd "$work" || exit 1

sed -e "s/file_pseudopw='Al_nc_pz.UPF'/file_pseudopw='Al.UPF', file_recon='Al.recon'/" \
  "$data/pseudo/inputs/Al_nc_pz.in" > al.in
"$atomforge" < al.in > al.out 2>&1 || die "atomforge ended with status $?"
present Al.UPF Al.recon
cat > scf.in <<IN
&CONTROL
  calculation = 'scf', prefix = 'al', outdir = './out', pseudo_dir = '.'
/
&SYSTEM
  ibrav = 2, celldm(1) = 7.65, nat = 1, ntyp = 1, ecutwfc = 12.0,
  occupations = 'smearing', degauss = 0.05
/
&ELECTRONS
  conv_thr = 1.0d-8
/
ATOMIC_SPECIES
  Al  26.98  Al.UPF
ATOMIC_POSITIONS alat
  Al  0.00  0.00  0.00
K_POINTS automatic
  2 2 2 0 0 0
IN
launch 1 "$tarvel" -i scf.in < /dev/null > scf.out 2>&1 || die "tarvel ended with status $?"
"$python" - <<'PY' || die "python could not write the core file"
import re
import numpy as np
t = open("Al.UPF").read()
r = np.array(re.search(r"<PP_R [^>]*>(.*?)</PP_R>", t, re.S).group(1).split(), float)
Z = 13.0
with open("Core.wfc", "w") as f:
    f.write("# 1s of a bare nucleus, Z = 13\n")
    for a in r:
        f.write("%.17e %.17e\n" % (a, 2 * Z**1.5 * a * np.exp(-Z * a)))
PY

# input NAME INPUT_ABSORBIX PSEUDOS: NAME.in for a full run of the saved aluminium.
input() {
  printf "&input_absorbix\n  prefix = 'al', outdir = './out/', %s\n/\n&plot\n/\n&pseudos\n  %s\n/\n&cut_occ\n/\n2 2 2 0 0 0\n" \
    "$2" "$3" > "$1.in"
}
# ends NAME NP: absorbix -i NAME.in on NP processes ends with status 0 after STEP 2.
ends() {
  launch "$2" "$absorbix" -i "$1.in" < /dev/null > "$1.out" 2> "$1.err"
  local status=$?
  [ "$status" -eq 0 ] || fail "$1: status $status, expected 0: $(first_error "$1.out")"
  has "$1.out" "... End STEP 2 ..."
}
# stops NAME NP TEXT: absorbix -i NAME.in on NP processes ends with status 1, TEXT in its report.
stops() {
  launch "$2" "$absorbix" -i "$1.in" < /dev/null > "$1.out" 2> "$1.err"
  local status=$?
  [ "$status" -eq 1 ] || fail "$1: status $status, expected 1"
  has "$1.out" "$3"
}
files="filerecon(1) = 'Al.recon', filecore = 'Core.wfc'"

case $case_name in
run)
  input high "verbosity = 'high'" "$files"
  ends high 1
  for text in "Attributing the PAW radii" "Core.wfc successfully read" \
    "PAW proj 1: r_paw(l= 1)= 1.50  (set to 1.5)" "PAW proj 2: r_paw(l= 0)= 1.50  (set to 1.5)" \
    "Verification of the PAW relations" "Checking normalization of pseudo,ae wfc and projectors" \
    "Eigenvalues S matrix:" "... Begin STEP 1 ..."; do
    has high.out "$text"
  done
  # Duality: every <phi_n|p_n> is 1 (the spline integral of the check against the Simpson
  # normalisation of the set-up); the 1 x 1 overlaps are 1 and so are their eigenvalues.
  n=0
  while read -r v; do
    n=$((n + 1))
    abs_below "overlap $n" "$(awk -v v="$v" 'BEGIN {print v - 1}')" 1e-4
  done < <(awk '/<tilde\{phi\}_/ && /\|tilde\{p\}_/ {print $NF}' high.out)
  [ "$n" -eq 2 ] || fail "high: $n overlap lines, expected 2"
  [ "$(grep -c '^             1    1.00000000$' high.out)" -eq 2 ] || fail "high: eigenvalues"
  # The same report on two processes.
  input high2 "verbosity = 'high'" "$files"
  ends high2 2
  sed -n '/Attributing the PAW radii/,/Starting XANES/p' high.out > one.txt
  sed -n '/Attributing the PAW radii/,/Starting XANES/p' high2.out > two.txt
  cmp -s one.txt two.txt || fail "the reports of one and two processes differ"
  input given "verbosity = 'low'" "$files, r_paw(1) = 1.2"
  ends given 1
  lacks given.out "r_paw(l= 1)"
  has given.out "PAW proj 2: r_paw(l= 0)= 1.50"
  lacks given.out "Verification of the PAW relations"
  ;;
refusals)
  input nocore "" "filerecon(1) = 'Al.recon', filecore = 'nothere.wfc'"
  stops nocore 2 "ERROR: core wavefunction file nothere.wfc does not exist or is not located in the right folder !"
  # A directory in place of the file.
  mkdir -p coredir
  input dircore "" "filerecon(1) = 'Al.recon', filecore = 'coredir'"
  stops dircore 2 "ERROR reading the core wavefunction file"
  # A radius or a value that is no finite number is read as it stands.
  awk 'NR == 40 { $1 = "NaN"; $2 = "Infinity" } { print }' Core.wfc > nan.wfc
  input nancore "" "filerecon(1) = 'Al.recon', filecore = 'nan.wfc'"
  ends nancore 2
  has nancore.out "nan.wfc successfully read"
  long=$(printf 'c%.0s' $(seq 1 81))
  input longcore "" "filerecon(1) = 'Al.recon', filecore = '$long'"
  # Only the first 80 characters name the file.
  stops longcore 2 "ERROR: core wavefunction file ${long:0:80} does not exist"
  grep -v '</PP_kkbeta>' Al.recon > open.recon
  input open "" "filerecon(1) = 'open.recon', filecore = 'Core.wfc'"
  stops open 1 "No REC block"
  input norecon "" "filerecon(1) = 'missing.recon', filecore = 'Core.wfc'"
  stops norecon 1 "No PAW block"
  input wrong "xiabs = 2" "$files"
  stops wrong 1 "Wrong xiabs!!!"
  ;;
*) die "unknown case $case_name" ;;
esac
finish

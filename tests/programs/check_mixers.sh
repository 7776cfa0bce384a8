#!/usr/bin/env bash
# virtual and interpolate as programs, their dialogues answered with printf: the virtual atom of a
# file with itself, the ends x = 1 and x = 0 of a mixture with a second silicon made by atomforge
# with other radii, repeated weights, re-meshing, and answers that are missing or unusable.
# Usage: check_mixers.sh VIRTUAL INTERPOLATE WRITE_V1_FIXTURE PSEUDO_DIR MPIEXEC ATOMFORGE
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
virtual=$1 interpolate=$2 v1=$3 pseudo=$4 mpiexec=$5 atomforge=$6
make_work mixers_case
cd "$work" || exit 1

section() { sed -n "/^<PP_$2>/,/^<\/PP_$2>/p" "$1"; }

"$v1" "$pseudo/Si_us_pz.UPF" Si.UPF > /dev/null || exit 1
"$v1" "$pseudo/Si_nc_pz.UPF" SiA.UPF > /dev/null || exit 1
# A second norm-conserving silicon with larger radii.
cat > b.in <<'IN'
&input
 title='Si', atom='Si', config='[Ne] 3s2 3p2 3d-2', iswitch=3, dft='PZ', rel=0
/
&inputp
 pseudotype=2, file_pseudopw='SiB2.UPF', author='Sorvane test fixtures', lloc=-1, rcloc=1.7,
 tm=.false., nlcc=.false., lgipaw_reconstruction=.false.
/
3
3S 1 0 2.00 0.00 1.60 1.60
3P 2 1 2.00 0.00 1.50 1.50
3D 3 2 0.00 -0.10 1.80 1.80
IN
"$mpiexec" -n 1 "$atomforge" -i b.in > b.out 2>&1 || { echo "atomforge failed"; tail b.out; exit 1; }
"$v1" SiB2.UPF SiB.UPF > /dev/null || exit 1

check_label="virtual of a file with itself"
printf 'Si.UPF\nSi.UPF\n0.5\n' | "$virtual" > out.txt 2>&1
status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
has out.txt "  Input PP file #  1 in UPF format > "
has out.txt " New Pseudo = x Si.UPF + (1-x) Si.UPF"
has out.txt " INTERPOLATE = F"
grep -qx "Output PP file in UPF format :  NewPseudo.UPF *" out.txt || fail "no output-name line"
grep -q "^Pseudo = x Si.UPF + (1-x) Si.UPF, with x=0.500 *$" NewPseudo.UPF || fail "comment line"
grep -q "^    2   12 *Number of Wavefunctions, Number of Projectors" NewPseudo.UPF ||
  fail "not twice the projectors"
[ "$(section NewPseudo.UPF LOCAL)" = "$(section Si.UPF LOCAL)" ] || fail "PP_LOCAL differs"

check_label="the ends of a mixture"
[ "$(section SiA.UPF LOCAL)" != "$(section SiB.UPF LOCAL)" ] || fail "A and B alike"
for x in 1 0; do
  printf 'SiA.UPF\nSiB.UPF\n%s\n' $x | "$virtual" > out.txt 2>&1 || fail "x = $x: exit status $?"
  ref=SiA.UPF
  [ $x = 0 ] && ref=SiB.UPF
  [ "$(section NewPseudo.UPF LOCAL)" = "$(section $ref LOCAL)" ] || fail "x = $x: PP_LOCAL"
  [ "$(section NewPseudo.UPF RHOATOM)" = "$(section $ref RHOATOM)" ] || fail "x = $x: PP_RHOATOM"
done

check_label="a weight outside 0..1 is asked again"
printf 'Si.UPF\nSi.UPF\n1.5\n-1\n0.25\n' | "$virtual" > out.txt 2>&1 || fail "exit status $?"
[ "$(grep -o 'mixing parameter x' out.txt | wc -l)" -eq 3 ] || fail "not asked three times"
grep -q ", with x=0.250" NewPseudo.UPF || fail "weight 0.250 not in the comment"

check_label="missing answers"
rm -f NewPseudo.UPF
printf 'Si.UPF\n' | "$virtual" > out.txt 2>&1
[ $? -eq 1 ] || fail "end of input after one name: not status 1"
lacks out.txt "Error"  # the end of the input stops at once, without a message
printf 'Si.UPF\nSi.UPF\n' | "$virtual" > out.txt 2>&1
[ $? -eq 1 ] || fail "no weight: not status 1"
has out.txt "no mixing parameter read"
printf 'nothing.UPF\n' | "$virtual" > out.txt 2>&1
[ $? -eq 1 ] || fail "missing file: not status 1"
lacks out.txt "Error"  # an open failure stops at once, without a message
[ -f NewPseudo.UPF ] && fail "an output file was made"

check_label="cut files"
# The end of the file inside PP_R is met by the search for PP_RAB; inside PP_RHOATOM the read
# stops (the rest of the atomic charge would be missing).
rline=$(grep -n "^ *<PP_R>" Si.UPF | head -1 | cut -d: -f1)
head -n $((rline + 3)) Si.UPF > cutR.UPF
printf 'cutR.UPF\n-7.0 0.0125\n' | "$interpolate" > out.txt 2>&1
[ $? -eq 1 ] || fail "cut in PP_R: not status 1"
has out.txt "No RAB block"
lacks out.txt "Reading pseudo file"
aline=$(grep -n "^ *<PP_RHOATOM>" Si.UPF | head -1 | cut -d: -f1)
head -n $((aline + 3)) Si.UPF > cutA.UPF
printf 'cutA.UPF\n-7.0 0.0125\n' | "$interpolate" > out.txt 2>&1
[ $? -eq 1 ] || fail "cut in PP_RHOATOM: not status 1"
has out.txt "read_pseudo_rhoatom"
has out.txt "Reading pseudo file"

check_label="interpolate"
printf 'Si.UPF\n-7.0 0.0125\n' | "$interpolate" > out.txt 2>&1
status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
has out.txt " Input PP file in UPF format > "
has out.txt " INTERPOLATE = T"
has out.txt " interpolate vloc0  done"
grep -q "^Pseudo Si.UPF on mesh r(i) = exp ( -7.00 + (i-1)\*.0125 )/Z_ion" NewPseudo.UPF ||
  fail "comment line"
grep -q "^Pseudopotential interpolated using interpolate code" NewPseudo.UPF || fail "generated"

check_label="interpolate refusals"
rm -f NewPseudo.UPF
printf 'Si.UPF\n-7.0 0\n' | "$interpolate" > out.txt 2>&1
[ $? -eq 1 ] || fail "dx 0: not status 1"
printf 'Si.UPF\n' | "$interpolate" > out.txt 2>&1
[ $? -eq 1 ] || fail "no mesh: not status 1"
has out.txt "no xmin and dx read"
[ -f NewPseudo.UPF ] && fail "an output file was made"

finish "mixers: all cases passed"

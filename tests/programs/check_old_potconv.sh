#!/usr/bin/env bash
# potconve, potconvi, potconvj and potconvf as programs: conversions of atomforge's silicon and
# of the analytic fixture, the dialogue of potconvj, the namelist of potconvf and "fort.10",
# failures with status 1 and no output.
# Usage: check_old_potconv.sh POTCONVE POTCONVI POTCONVJ POTCONVF WRITE_FIXTURE DATA_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
potconve=$1 potconvi=$2 potconvj=$3 potconvf=$4 fixture=$5 data=$6
make_work old_potconv
cd "$work" || exit 1

run() {  # run PROGRAM ARGS... with in.txt on standard input
  "$@" < in.txt > out.txt 2> err.txt
  status=$?
}
"$fixture" || exit 1
cp "$data/Si.ncpp" "$data/Si.rrkj3" . || exit 1
: > in.txt

check_label="potconve"
run "$potconve" Si.ncpp
[ "$status" -eq 0 ] || fail "exit status $status"
grep -qx "Output PP file in US format :  Si.ncpp.UPF *" out.txt || fail "no output-name line"
has out.txt "Pseudopotential successfully read"
grep -q "^  Si  *Element" Si.ncpp.UPF || fail "no element in Si.ncpp.UPF"

check_label="potconve analytic"
run "$potconve" si_an.ncpp
[ "$status" -eq 0 ] || fail "exit status $status"
[ -f si_an.ncpp.UPF ] || fail "no si_an.ncpp.UPF"

check_label="potconve Wrong nlc or nnl"
sed '2s/  *1  *0  *0  *F/ 1 3 0 F/' Si.ncpp > bad.ncpp
run "$potconve" bad.ncpp
[ "$status" -eq 1 ] || fail "exit status $status, expected 1"
has out.txt "Wrong nlc or nnl"
[ -f bad.ncpp.UPF ] && fail "an output for a bad file"

check_label="potconvi"
run "$potconvi" Si.rrkj3
[ "$status" -eq 0 ] || fail "exit status $status"
grep -qx "Output PP file in UPF format :  Si.rrkj3.UPF *" out.txt || fail "no output-name line"
grep -q "US  *Ultrasoft pseudopotential" Si.rrkj3.UPF || fail "not ultrasoft"

check_label="potconvi read error"
sed '7s/.*/    6    x/' Si.rrkj3 > bad.rrkj3
run "$potconvi" bad.rrkj3
[ "$status" -eq 1 ] || fail "exit status $status, expected 1"
has out.txt "read_rrkj: error reading pseudopotential file"
lacks out.txt "Error in routine"
[ -f bad.rrkj3.UPF ] && fail "an output for a bad file"

check_label="potconvi cut short"
head -c 2000 Si.rrkj3 > short.rrkj3
run "$potconvi" short.rrkj3
[ "$status" -eq 1 ] || fail "exit status $status, expected 1"
has out.txt "end of file"
lacks out.txt "read_rrkj: error reading pseudopotential file"
[ -f short.rrkj3.UPF ] && fail "an output for a cut file"

check_label="potconvi blank name"
run "$potconvi"
[ "$status" -eq 1 ] || fail "exit status $status, expected 1"
has out.txt "usage: potconvi \"file-to-be-converted\""

check_label="potconvj"
printf '3S 2.0\n3P 2.0\n' > in.txt
run "$potconvj" si.pot
[ "$status" -eq 0 ] || fail "exit status $status"
has out.txt "Wavefunction # 1: label, occupancy > "
has out.txt "Wavefunction # 2: label, occupancy > "
has out.txt "Pseudopotential successfully converted"
grep -qx "Output PP file in UPF format :  si.pot.UPF *" out.txt || fail "no output-name line"
grep -q "^ *3P  *1  *2.00" si.pot.UPF || fail "no 3P in the header"

check_label="potconvj answers missing"
mv si.pot.UPF first.UPF
printf '3S 2.0\n' > in.txt
run "$potconvj" si.pot
[ "$status" -eq 1 ] || fail "exit status $status, expected 1"
has out.txt "no label and occupancy read for wavefunction 2"
[ -f si.pot.UPF ] && fail "an output without the answers"

check_label="potconvf"
cat > in.txt << 'NML'
&dravol_pseudo
  psfile = 'si_an.dravol', nwfs = 2, wfl = '3S', '3P', wfoc = 2.0, 2.0,
  psd = 'Si', iexch = 1, icorr = 1, zp = 3.0
/
NML
run "$potconvf"
[ "$status" -eq 0 ] || fail "exit status $status"
[ -f fort.10 ] || fail "no fort.10"
has out.txt "amesh (dx) = "
has out.txt "Pseudopotential successfully converted"
grep -q "4.00000000000  *Z valence" fort.10 || fail "zv of the file does not replace zp"
# The same pseudopotential as potconvj's: the local potential and projectors agree.
sed -n '/<PP_LOCAL>/,/<\/PP_LOCAL>/p' fort.10 > a.txt
sed -n '/<PP_LOCAL>/,/<\/PP_LOCAL>/p' first.UPF > b.txt
[ "$(wc -l < a.txt)" -gt 70 ] || fail "no PP_LOCAL in fort.10"
cmp -s a.txt b.txt || fail "PP_LOCAL differs from potconvj's"

check_label="potconvf -i"
mv fort.10 first.10
cp in.txt nml.in
: > in.txt
run "$potconvf" -i nml.in
[ "$status" -eq 0 ] || fail "exit status $status"
cmp -s fort.10 first.10 || fail "fort.10 differs when the namelist comes from a file"

check_label="potconvf bad file"
rm -f fort.10
sed 's/si_an.dravol/missing.dravol/' nml.in > in.txt
run "$potconvf"
[ "$status" -eq 1 ] || fail "exit status $status, expected 1"
has out.txt "missing.dravol"
[ -f fort.10 ] && fail "fort.10 written for a missing file"

check_label="potconvf dravol code 6"
sed 's/NUMERIC 3 2 1 2/NUMERIC 1 2 1 3/' si_num.dravol > bad.dravol
sed 's/si_an.dravol/bad.dravol/' nml.in > in.txt
run "$potconvf"
[ "$status" -eq 1 ] || fail "exit status $status, expected 1"
has out.txt "Error in routine  readpseudo (6):"
has out.txt " LLOC.EQ.L NON LOCAL!!"
[ -f fort.10 ] && fail "fort.10 written for a bad file"

check_label="potconvf no namelist"
: > in.txt
run "$potconvf"
[ "$status" -eq 1 ] || fail "exit status $status, expected 1"

finish "all potconv cases passed"

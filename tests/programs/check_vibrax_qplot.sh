#!/usr/bin/env bash
# The plot data of a qplot list (X and L) by vibrax on saved diamond silicon (GTH, LDA, 12 Ry):
# "si.dyn.freq" headed " &plot nbnd=   6, nks=   2 /", each point's coordinates and the six
# frequencies printed by the run; an older file is overwritten. The same list on two images (one
# q point each) writes no plot file.
# Usage: check_vibrax_qplot.sh MPIEXEC TARVEL VIBRAX PYTHON EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 vibrax=$3 python=$4 example=$5
make_work vibrax_qplot
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1

si_scf_input si.scf.in 12.0 "4 4 4 1 1 1"
"$mpiexec" -n 1 "$tarvel" -i si.scf.in < /dev/null > si.scf.out 2>&1 || fail "tarvel ended with status $?"
# runph NAME NP OUTDIR [options]
runph() {
  local name=$1 np=$2 outdir=$3
  shift 3
  printf 'phonons of silicon\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s\n  ldisp = .true., qplot = .true.\n/\n2\n1.0 0.0 0.0 1\n0.5 0.5 0.5 1\n' \
    "'si'" "'$outdir'" "'$name.dyn'" > "$name.in"
  # shellcheck disable=SC2068
  "$mpiexec" -n "$np" "$vibrax" $@ -i "$name.in" < /dev/null > "$name.out" 2>&1
  local status=$?
  [ "$status" -eq 0 ] || fail "$name: status $status: $(tail -3 "$name.out")"
}
for i in $(seq 1 40); do echo "an older, longer file"; done > one.dyn.freq
runph one 1 ./out
[ "$(head -1 one.dyn.freq)" = " &plot nbnd=   6, nks=   2 /" ] || fail "header: $(head -1 one.dyn.freq)"
[ "$(wc -l < one.dyn.freq)" -eq 5 ] || fail "one.dyn.freq has $(wc -l < one.dyn.freq) lines, not 5"
cp -r out out2
runph two 2 ./out2 -nimage 2
[ -f two.dyn.freq ] && fail "two.dyn.freq written by the image run"

"$python" - one.dyn.freq one.out > oracle.out 2>&1 <<'PY' || fail "oracle: $(cat oracle.out)"
import re, sys
freq1, out1 = sys.argv[1:3]
def parse(f):
    lines = open(f).read().split("\n")
    qs, ws = [], []
    for k in (1, 3):
        qs.append([float(x) for x in lines[k].split()])
        ws.append([float(x) for x in lines[k + 1].split()])
    # Layout: 10 blanks then 3f10.6; 6f10.4.
    assert lines[1].startswith(" " * 10) and len(lines[1]) == 40, repr(lines[1])
    assert len(lines[2]) == 60, repr(lines[2])
    return qs, ws
qs, ws = parse(freq1)
print("q", max(abs(a - b) for a, b in zip(qs[0] + qs[1], [1, 0, 0, 0.5, 0.5, 0.5])))
# The frequencies printed by the run, per q point in the order of the list.
printed = [float(x) for x in re.findall(r"^     freq \(\s*\d+\) =.*\] =\s*(\S+) \[cm-1\]$", open(out1).read(), re.M)]
assert len(printed) == 12, printed
print("freq", max(abs(a - b) for a, b in zip(ws[0] + ws[1], printed)))
PY
cat oracle.out
value() { awk -v k="$1" '$1 == k {print $2}' oracle.out; }
below "coordinates" "$(value q)" 1e-9
below "frequencies against the printout (cm-1)" "$(value freq)" 1e-4
finish "PASS"

#!/usr/bin/env bash
# The response-density files of vibrax on saved diamond silicon at X (GTH, LDA, 12 Ry, 16^3 grid so
# that all 48 operations are kept), with fildrho = 'auto:drho' and drho_star%open:
# - the file of X is named through the index of the scratch directory, and a rerun (on two
#   processes) finds that entry again instead of adding one; the star directory's index keeps its
#   three entries;
# - the star directory holds one file per member of the star of X (-X is in it: no conjugates),
#   each with its pattern file;
# - the rotated file of X itself carries the same Cartesian response as the file of the run;
# - the rotated files of (0,0,1) and (0,1,0) equal the response of direct vibrax runs at those
#   q points (each in its own patterns), to the accuracy of the self-consistent response (a few
#   1e-6 relative, as between the runs at X on one and on two processes), and a member compared
#   with the wrong direct run differs.
# - dvscf_star%open on a Gamma run and a 2x2x2 dispersion from the second q on fills one index
#   with the eight q of the grid (q indices 1, 2 and 3); a Wannier electron-phonon run on a
#   smeared (metallic) save of the same cell, on two processes, then opens the rotated potential
#   of Gamma from that index (exact match) on every band group and goes on to the next stage.
# Usage: check_vibrax_star.sh MPIEXEC TARVEL VIBRAX PYTHON EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 vibrax=$3 python=$4 example=$5
make_work vibrax_star
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1

cat > si.scf.in <<IN
&CONTROL
  calculation = 'scf'
  prefix = 'si'
  outdir = './out'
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
  nr1 = 16, nr2 = 16, nr3 = 16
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
  4 4 4 1 1 1
IN
"$mpiexec" -n 1 "$tarvel" -i si.scf.in < /dev/null > si.scf.out 2>&1 || fail "tarvel ended with status $?"
cp -r out out_y
cp -r out out_z
# runph NAME NP OUTDIR EXTRA Q
runph() {
  printf "phonons of silicon\n&inputph\n  prefix = 'si', outdir = '%s', fildyn = '%s.dyn', %s\n/\n%s\n" \
    "$3" "$1" "$4" "$5" > "$1.in"
  "$mpiexec" -n "$2" "$vibrax" -i "$1.in" < /dev/null > "$1.out" 2>&1
  local status=$?
  [ "$status" -eq 0 ] || fail "$1: status $status: $(tail -3 "$1.out")"
  grep -qF "JOB DONE." "$1.out" || fail "$1: no JOB DONE."
}
lines() { [ -f "$1" ] && grep -c . "$1" || echo 0; }

star="fildrho = 'auto:drho', drho_star%open = .true., drho_star%dir = './rot/'"
runph x 1 ./out "$star" "1.0 0.0 0.0"
[ "$(lines out/_ph0/si.drho.dfile_dir)" = 1 ] || fail "scratch index: $(lines out/_ph0/si.drho.dfile_dir) lines"
[ "$(lines rot/si.drho.dfile_dir)" = 3 ] || fail "star index: $(lines rot/si.drho.dfile_dir) lines"
[ "$(grep -c 'Writing drho for q' x.out)" = 3 ] || fail "x: not three files written"
for f in drho.-1o2_0_-1o2 drho.0_1o2_1o2 drho.1o2_1o2_0; do
  [ -f "rot/si.${f}1" ] || fail "no rot/si.${f}1"
  [ -f "rot/si.$f.pat" ] || fail "no rot/si.$f.pat"
done
cp out/_ph0/si.drho.-1o2_0_-1o21 first_run.drho

# Direct runs at the other two members.
runph y 1 ./out_y "fildrho = 'auto:drho'" "0.0 1.0 0.0"
runph z 1 ./out_z "fildrho = 'auto:drho'" "0.0 0.0 1.0"

# The rerun on two processes finds its entries.
runph x2 2 ./out "$star" "1.0 0.0 0.0"
[ "$(lines out/_ph0/si.drho.dfile_dir)" = 1 ] || fail "rerun: scratch index has $(lines out/_ph0/si.drho.dfile_dir) lines"
[ "$(lines rot/si.drho.dfile_dir)" = 3 ] || fail "rerun: star index has $(lines rot/si.drho.dfile_dir) lines"

"$python" - <<'PY' || fail "response comparison"
import re, sys
import numpy as np

def pattern(path):
    text = open(path).read()
    nirr = int(text.split()[0])
    cplx = [complex(float(a), float(b)) for a, b in re.findall(r"\(\s*([^,\s]+)\s*,\s*([^)\s]+)\s*\)", text)]
    n = int(round(len(cplx) ** 0.5))
    return np.array(cplx[: n * n]).reshape((n, n), order="F")

def records(path, n):
    return np.fromfile(path, dtype=np.complex128).reshape((n, -1))

def cartesian(data, pat):
    u, n = pattern(pat), None
    d = records(data, u.shape[0])
    return np.conj(u) @ d  # row i: sum_m conj(u(i, m)) record m

def rel(a, b):
    return np.abs(a - b).max() / np.abs(b).max()

bad = 0
def check(label, err, limit):
    global bad
    print(f"{label}: {err:.3e} (limit {limit:.0e})")
    if not err < limit:
        print(f"FAIL: {label}")
        bad += 1

own = cartesian("out/_ph0/si.drho.-1o2_0_-1o21", "out/_ph0/si.drho.-1o2_0_-1o2.pat")
rot_x = cartesian("rot/si.drho.-1o2_0_-1o21", "rot/si.drho.-1o2_0_-1o2.pat")
check("rotated X against the file of X", rel(rot_x, own), 1e-12)
first = records("first_run.drho", 6)
check("rerun against the first run", rel(records("out/_ph0/si.drho.-1o2_0_-1o21", 6), first), 1e-5)
rot_y = cartesian("rot/si.drho.0_1o2_1o21", "rot/si.drho.0_1o2_1o2.pat")
rot_z = cartesian("rot/si.drho.1o2_1o2_01", "rot/si.drho.1o2_1o2_0.pat")
dir_y = cartesian("out_y/_ph0/si.drho.0_1o2_1o21", "out_y/_ph0/si.drho.0_1o2_1o2.pat")
dir_z = cartesian("out_z/_ph0/si.drho.1o2_1o2_01", "out_z/_ph0/si.drho.1o2_1o2_0.pat")
check("rotated (0,1,0) against the direct run", rel(rot_y, dir_y), 1e-5)
check("rotated (0,0,1) against the direct run", rel(rot_z, dir_z), 1e-5)
wrong = rel(rot_y, dir_z)
print(f"rotated (0,1,0) against the run at (0,0,1): {wrong:.3e}")
if wrong < 1e-2:
    print("FAIL: the comparison does not tell the members apart")
    bad += 1
sys.exit(1 if bad else 0)
PY

# The Wannier mode reads the rotated potentials of the grid.
printf "phonons of silicon\n&inputph\n  prefix = 'si', outdir = './out_y', fildyn = 'g.dyn', dvscf_star%%open = .true., dvscf_star%%dir = './rotv/'\n/\n0.0 0.0 0.0\n" > g.in
"$mpiexec" -n 2 "$vibrax" -i g.in < /dev/null > g.out 2>&1 || fail "gamma run: $(tail -3 g.out)"
printf "phonons of silicon\n&inputph\n  prefix = 'si', outdir = './out_y', fildyn = 'd.dyn', ldisp = .true., nq1 = 2, nq2 = 2, nq3 = 2, start_q = 2, dvscf_star%%open = .true., dvscf_star%%dir = './rotv/'\n/\n" > d.in
"$mpiexec" -n 2 "$vibrax" -i d.in < /dev/null > d.out 2>&1 || fail "dispersion run: $(tail -3 d.out)"
indices=$(awk '{print $7}' rotv/si.dvscf.dfile_dir | tr '\n' ' ')
[ "$indices" = "1 2 2 2 2 3 3 3 " ] || fail "dvscf index q indices: $indices"
sed "s#outdir = './out'#outdir = './out_m'#; s#  input_dft = 'PZ'#  input_dft = 'PZ'\n  occupations = 'smearing', smearing = 'mv', degauss = 0.05#" si.scf.in > m.scf.in
"$mpiexec" -n 1 "$tarvel" -i m.scf.in < /dev/null > m.scf.out 2>&1 || fail "smeared tarvel run: $?"
: > rotv/si.wfc_r1  # the real-space bands of the Wannier mode (only opened here)
printf "phonons of silicon\n&inputph\n  prefix = 'si', outdir = './out_m', fildyn = 'w.dyn', ldisp = .true., nq1 = 2, nq2 = 2, nq3 = 2, electron_phonon = 'Wannier', dvscf_star%%dir = './rotv/'\n/\n" > w.in
"$mpiexec" -n 2 "$vibrax" -i w.in < /dev/null > w.out 2>&1
grep -qF "Opening dvscf file 'dvscf.0_0_0' (for reading) in directory './rotv/'" w.out ||
  fail "wannier: no opening line: $(grep -A1 'Error in' w.out | head -2)"
grep -qE "Error in routine (dfile_name|diropn|openfilq)" w.out &&
  fail "wannier: $(grep -A1 'Error in' w.out | head -2)"

finish "vibrax star files: all checks passed"

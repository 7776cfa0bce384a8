#!/usr/bin/env bash
# stepwise and finiforce on a saved tarvel run, the displaced runs replaced by a harmonic
# spring model (fd_spring_model.py), each case in a fresh directory:
#   si:  diamond silicon, 2x2x2 supercell: the generated files and report lines, every input
#        read back by the run-input reader; finiforce recovers the model and agrees with
#        phonopy, for the four settings of noatsym and nodispsym (the same .fc within 1e-9);
#        a missing force file is named and ends with status 1; ld3 writes the .fc file, then says
#        third-order constants are not implemented and stops plainly (no error frame), non-zero
#        status; the verbose outdir line is outdir as given.
#   hex: one atom in a hexagonal cell (hex test directions, y rebuilt from the 120-degree
#        image of x), 2x2x2 supercell.
# Usage: check_forceconst.sh CASE MPIEXEC BIN PYTHON TESTDIR EXAMPLE_DIR PROBE
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
case_name=$1 mpiexec=$2 bin=$3 python=$4 testdir=$5 example=$6 probe=$7
check_label=$case_name
make_work forceconst
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1
model="$python $testdir/fd_spring_model.py"

if [ "$case_name" = si ]; then
  system="ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, ecutwfc = 8, input_dft = 'PZ',
  nr1 = 16, nr2 = 16, nr3 = 16"
  positions="Si 0.00 0.00 0.00
  Si 0.25 0.25 0.25"
  kgrid="2 2 2 0 0 0"; hex=.false.; nat=2
else
  system="ibrav = 4, celldm(1) = 7.0, celldm(3) = 1.1, nat = 1, ntyp = 1, ecutwfc = 8,
  input_dft = 'PZ', occupations = 'smearing', degauss = 0.05"
  positions="Si 0.00 0.00 0.00"
  kgrid="2 2 2 0 0 0"; hex=.true.; nat=1
fi
cat > scf.in <<IN
&CONTROL
  calculation = 'scf', prefix = 'cell', outdir = './out', pseudo_dir = '.'
/
&SYSTEM
  $system
/
&ELECTRONS
  conv_thr = 1.0d-8
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  $positions
K_POINTS automatic
  $kgrid
IN
"$mpiexec" -n 1 "$bin/tarvel" -i scf.in > scf.out 2>&1 || { fail "tarvel scf: status $?"; exit 1; }

# stepwise INPUT_NAME DIR NOATSYM NODISPSYM
stepwise() {
  cat > "$1.in" <<IN
&inputfd
  fd_prefix = 'cell', fd_outdir = './out', fd_outfile = 'disp', fd_outfile_dir = '$2',
  nrx1 = 2, nrx2 = 2, nrx3 = 2, de = 0.01, noatsym = $3, nodispsym = $4, hex = $hex,
  verbose = .true.
/
&verbatim
  control = "prefix = 'disp', pseudo_dir = '../', outdir = './tmp'",
  system2 = "input_dft = 'PZ'", electrons = "conv_thr = 1d-8",
  kpoints = "K_POINTS automatic*1 1 1 0 0 0"
/
IN
  "$mpiexec" -n 1 "$bin/stepwise" -i "$1.in" > "$1.out" 2>&1
  local status=$?
  case $1 in nodir | longpath) [ $status -eq 1 ] || fail "$1: status $status, expected 1" ;;
    *) [ $status -eq 0 ] || fail "$1: stepwise status $status" ;; esac
}
finiforce() { # NAME DIR NOATSYM NODISPSYM
  cat > "$1.fin" <<IN
&input
  prefix = 'cell', outdir = './out', de = 0.01, nrx1 = 2, nrx2 = 2, nrx3 = 2,
  noatsym = $3, nodispsym = $4, hex = $hex, file_force = '$2/disp', file_out = '$1'
/
IN
  "$mpiexec" -n 1 "$bin/finiforce" -i "$1.fin" > "$1.fout" 2>&1
}

first=""
for setting in "F F" "T F" "F T" "T T"; do
  set -- $setting
  na=$([ "$1" = T ] && echo .true. || echo .false.)
  nd=$([ "$2" = T ] && echo .true. || echo .false.)
  name="s$1$2"
  stepwise "$name" "dir$1$2" "$na" "$nd"
  grep -q "Number of independent atoms: " "$name.out" || fail "$name: no independent-atom line"
  grep -q "Atoms to be displaced:" "$name.out" || fail "$name: no displaced-atom line"
  for f in "dir$1$2/header.txt" "dir$1$2/disp.0.0.0.in" "dir$1$2/disp.1.1.1.in" "dir$1$2/disp.2.1.1.in"; do
    [ -s "$f" ] || fail "$name: missing $f"
  done
  $model forces "dir$1$2" disp || fail "$name: spring model"
  finiforce "$name" "dir$1$2" "$na" "$nd" || fail "$name: finiforce status $?"
  $model check "dir$1$2" disp "$name.fc" $nat || fail "$name: force constants"
  if [ -z "$first" ]; then first="$name.fc"; else $model same "$first" "$name.fc" || fail "$name: differs from $first"; fi
done

# The free-format lines of a generated input begin with one blank; the system2 text, the
# species and the positions are written with formats of their own and do not.
f=dirFF/disp.1.1.1.in
for l in " &CONTROL" ' calculation="scf"' " tprnfor    = .true." \
  " prefix = 'disp', pseudo_dir = '../', outdir = './tmp'" " /" " &SYSTEM" " ibrav  = 0" \
  "input_dft = 'PZ'" " &ELECTRONS" " conv_thr = 1d-8" " ATOMIC_SPECIES" \
  " ATOMIC_POSITIONS {angstrom}" " K_POINTS automatic" "1 1 1 0 0 0" " CELL_PARAMETERS {angstrom}"; do
  grep -qxF -- "$l" "$f" || fail "$f: no line '$l'"
done
grep -qE "^ nat    = +$((8 * nat))$" "$f" || fail "$f: no free-format nat line"
[ "$(grep -c '^   Si        28.085      ' "$f")" = 1 ] || fail "$f: the species line"
# Every generated input is read by the ground-state input reader, with the supercell's atoms.
for f in dirFF/*.in; do
  out=$("$mpiexec" -n 1 "$probe" "$f" 2>&1) || { fail "input reader on $f: $out"; continue; }
  echo "$out" | grep -q "nat $((8 * nat)) ntyp 1" || fail "input reader on $f: $out"
done
if [ "$case_name" = si ]; then
  # The default pair: stepwise with its defaults (symmetry-reduced directions), finiforce too.
  grep -q "Number of independent atoms: 1" sFF.out || fail "silicon has one independent atom"
  grep -q "^     outdir=  ./out$" sFF.out || fail "the outdir line is not fd_outdir as given"
  # finiforce's own default nodispsym (true) asks for the directions stepwise's default left
  # out: the first missing file is created empty and its read fails.
  printf "&input\n  prefix = 'cell', outdir = './out', de = 0.01, nrx1 = 2, nrx2 = 2, nrx3 = 2,\n  file_force = 'dirFF/disp', file_out = 'alldirs'\n/\n" > alldirs.fin
  if "$mpiexec" -n 1 "$bin/finiforce" -i alldirs.fin > alldirs.fout 2>&1; then fail "nodispsym default: status 0"; fi
  grep -q "short or unreadable force file dirFF/disp.1.2.1" alldirs.fout || fail "nodispsym default: no failed read of disp.1.2.1"
  [ -f dirFF/disp.1.2.1 ] && [ ! -s dirFF/disp.1.2.1 ] || fail "nodispsym default: disp.1.2.1 not created empty"
  # With nodispsym = .false. and the other defaults finiforce reads what stepwise's defaults wrote.
  printf "&input\n  prefix = 'cell', outdir = './out', de = 0.01, nrx1 = 2, nrx2 = 2, nrx3 = 2,\n  nodispsym = .false., file_force = 'dirFF/disp', file_out = 'defaults', verbose = .true.\n/\n" > defaults.fin
  "$mpiexec" -n 1 "$bin/finiforce" -i defaults.fin > defaults.fout 2>&1 || fail "default pair: status $?"
  $model same sFF.fc defaults.fc || fail "default pair: another .fc"
  grep -q "^     outdir=  ./out$" defaults.fout || fail "finiforce: the outdir line is not outdir as given"
  # Third-order constants are not built: the .fc file is still written, then the run says so and
  # ends with a non-zero status.
  sed 's/file_out = .defaults./ld3 = .true., file_out = '"'"'third'"'"'/' defaults.fin > third.fin
  rm -f CRASH
  if "$mpiexec" -n 1 "$bin/finiforce" -i third.fin > third.fout 2>&1; then fail "ld3: status 0"; fi
  grep -q "THIS IS NOT IMPLEMENTED YET" third.fout || fail "ld3: no message"
  # A plain stop: no error frame, no CRASH file.
  ! grep -q "Error in routine" third.fout || fail "ld3: an error frame"
  [ ! -e CRASH ] || fail "ld3: a CRASH file"
  $model same sFF.fc third.fc || fail "ld3: the .fc file differs or is missing"
  # A directory that cannot be made, and a generated path over 100 characters, stop with status 1.
  if stepwise nodir "dirFF/header.txt/sub" .false. .false.; then :; fi
  grep -q "cannot open dirFF/header.txt/sub/header.txt" nodir.out || fail "uncreatable fd_outfile_dir: no failed open"
  long=$(printf 'd%.0s' $(seq 1 95))
  if stepwise longpath "$long" .false. .false.; then :; fi
  grep -q "generated path longer than 100 characters" longpath.out || fail "long path not refused"
  # A missing force file is created empty; its read fails, named, status 1.
  rm -f dirFF/disp.1.1.1
  if finiforce missing dirFF .false. .false.; then fail "missing force file: status 0"; fi
  grep -q "short or unreadable force file dirFF/disp.1.1.1" missing.fout || fail "missing force file not named"
fi
finish "check_forceconst $case_name: all checks passed"

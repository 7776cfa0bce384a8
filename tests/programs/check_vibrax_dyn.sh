#!/usr/bin/env bash
# The completion of a q point by vibrax on saved diamond silicon (GTH, LDA, 12 Ry, shifted 4x4x4
# grid, the crystal's own symmetry), in a fresh directory per case.
#   gamma: "Diagonalizing the dynamical matrix", six "freq (" lines, the mode-symmetry block,
#     "JOB DONE." and status 0; the text file si.dynG holds the header, one matrix block and the
#     frequencies; the status file records "dynmatrix." with code 30. The optical mode is triply
#     degenerate to 1e-4 cm-1 and equals the frozen-phonon frequency from the forces of two
#     tarvel runs (atom 1 moved by +-0.005 bohr along x) to 0.5%; the acoustic modes are
#     triply degenerate and small without any sum rule; the matrix in the file is Hermitian and
#     real, with block (1, 1) proportional to the unit matrix.
#   xpoint: "Number of q in the star =    3", three matrix blocks in si.dynX at the three X
#     points, whose blocks are the rotated images of each other; the six frequencies form three
#     degenerate pairs (the pair split by the symmetry the FFT grid drops to 0.05 cm-1).
# Usage: check_vibrax_dyn.sh CASE MPIEXEC TARVEL VIBRAX PYTHON EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 vibrax=$4 python=$5 example=$6
check_label=$case_name
make_work vibrax_dyn
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1

# save PREFIX [x of atom 1 in bohr]
save() {
  local prefix=$1 x=${2:-0.0}
  cat > "$prefix.scf.in" <<IN
&CONTROL
  calculation = 'scf'
  prefix = '$prefix'
  outdir = './out'
  pseudo_dir = '.'
  tprnfor = .true.
  wf_collect = .true.
/
&SYSTEM
  ibrav = 2
  celldm(1) = 10.20
  nat = 2
  ntyp = 1
  ecutwfc = 12.0
  input_dft = 'PZ'
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS bohr
  Si  $x  0.00  0.00
  Si  2.55  2.55  2.55
K_POINTS automatic
  4 4 4 1 1 1
IN
  "$mpiexec" -n 1 "$tarvel" -i "$prefix.scf.in" < /dev/null > "$prefix.scf.out" 2>&1 ||
    fail "tarvel $prefix ended with status $?"
}
# runph NAME NP FILDYN "q line"
runph() {
  printf 'phonons of silicon\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s\n/\n%s\n' \
    "'si'" "'./out'" "'$3'" "$4" > "$1.in"
  "$mpiexec" -n "$2" "$vibrax" -i "$1.in" < /dev/null > "$1.out" 2>&1
  status=$?
  [ "$status" -eq 0 ] || fail "$1: status $status: $(tail -3 "$1.out")"
  has_line "$1.out" "     Diagonalizing the dynamical matrix"
  grep -qF "JOB DONE." "$1.out" || fail "$1: no JOB DONE."
  [ "$(grep -c '^     freq (    [1-6]) =' "$1.out")" -eq 6 ] || fail "$1: not six frequencies"
  grep -q "^     Mode symmetry, .* point group:" "$1.out" || fail "$1: no mode-symmetry block"
  grep -A1 "<STOPPED_IN" out/_ph0/si.phsave/status_run.xml | grep -qx "dynmatrix." ||
    fail "$1: status file does not record dynmatrix."
  grep -A1 "<RECOVER_CODE" out/_ph0/si.phsave/status_run.xml | grep -qE "^ +30$" ||
    fail "$1: status file does not record code 30"
}
freqs() { sed -n 's/^     freq (    [1-6]) = .*\] = *\([-0-9.]*\) \[cm-1\]$/\1/p' "$1.out"; }

case $case_name in
  gamma)
    save si
    runph ph 1 si.dynG "0.0 0.0 0.0"
    [ -f si.dynG ] || fail "no si.dynG"
    [ "$(head -1 si.dynG)" = "Dynamical matrix file" ] || fail "si.dynG: no header"
    # The species line: index, the name between " '" and " ' ", the mass in Rydberg units.
    grep -qE "^ +1 +'Si  ' +[0-9.]+ *$" si.dynG || fail "si.dynG: species line $(sed -n 4p si.dynG)"
    [ "$(grep -c "Dynamical  Matrix in cartesian axes" si.dynG)" -eq 1 ] || fail "not one block"
    [ "$(grep -c "^     freq (" si.dynG)" -eq 6 ] || fail "si.dynG: not six frequencies"
    save sip 0.005
    save sim -0.005
    "$python" - ph.out si.dynG sip.scf.out sim.scf.out > oracle.out 2>&1 <<'PY' || fail "oracle: $(cat oracle.out)"
import re, sys
import numpy as np
out, dynf, fp, fm = sys.argv[1:5]
w = [float(m) for m in re.findall(r"^     freq \(\s*\d\) =.*\] =\s*(\S+) \[cm-1\]$", open(out).read(), re.M)]
assert len(w) == 6, w
def forces(f):
    t = re.findall(r"atom\s+(\d) type\s+1\s+force =\s+(\S+)\s+(\S+)\s+(\S+)", open(f).read())
    return np.array([[float(x) for x in r[1:]] for r in t[:2]])
d = 0.005
c = -(forces(fp) - forces(fm)) / (2 * d)   # column 1x of the force constants, Ry/bohr^2
mass = 28.0855 * 911.4442421322725
# With two equal masses the optical mode at q = 0 along x is the difference of the two columns.
w2 = (c[0, 0] - c[1, 0]) / mass
frozen = np.sqrt(w2) * 109737.31570111268
# The file's matrix: Hermitian, real, block (1, 1) a multiple of the unit matrix.
lines = open(dynf).read().split("\n")
k = next(i for i, l in enumerate(lines) if "Dynamical  Matrix" in l)
phi = np.zeros((6, 6), complex)
i = k + 4
for blk in range(4):
    na, nb = map(int, lines[i].split()); i += 1
    for a in range(3):
        v = list(map(float, lines[i].split())); i += 1
        for b in range(3):
            phi[3 * (na - 1) + a, 3 * (nb - 1) + b] = v[2 * b] + 1j * v[2 * b + 1]
print("optical", *w[3:])
print("acoustic", *w[:3])
print("frozen", frozen)
print("frozen_err", abs(w[3] - frozen) / frozen)
print("opt_split", max(w[3:]) - min(w[3:]))
print("ac_split", max(w[:3]) - min(w[:3]))
print("ac_max", max(abs(x) for x in w[:3]))
print("herm", np.abs(phi - phi.conj().T).max())
print("imag", np.abs(phi.imag).max())
print("b11_iso", np.abs(phi[:3, :3] - phi[0, 0] * np.eye(3)).max())
# The file holds the matrix whose mass-scaled eigenvalues are the printed frequencies.
m = phi / mass
ev = np.sort(np.linalg.eigvalsh((m + m.conj().T) / 2))
print("file_freq_err", max(abs(np.sign(e) * np.sqrt(abs(e)) * 109737.31570111268 - x) for e, x in zip(ev, w)))
PY
    cat oracle.out
    value() { awk -v k="$1" '$1 == k {print $2}' oracle.out; }
    below "optical against frozen phonon" "$(value frozen_err)" 5e-3
    below "optical triplet split (cm-1)" "$(value opt_split)" 1e-4
    below "acoustic triplet split (cm-1)" "$(value ac_split)" 1e-4
    # The sum rule is not imposed: what remains is the grid's exchange-correlation error.
    below "acoustic |omega| (cm-1)" "$(value ac_max)" 10
    below "file matrix Hermitian" "$(value herm)" 1e-8
    below "file matrix real" "$(value imag)" 1e-8
    below "block (1, 1) isotropic" "$(value b11_iso)" 1e-8
    below "file frequencies (cm-1)" "$(value file_freq_err)" 0.05
    ;;
  xpoint)
    save si
    runph ph 1 si.dynX "1.0 0.0 0.0"
    has_line ph.out "     Number of q in the star =    3"
    [ "$(grep -c "Dynamical  Matrix in cartesian axes" si.dynX)" -eq 3 ] || fail "not three blocks"
    "$python" - ph.out si.dynX > oracle.out 2>&1 <<'PY' || fail "oracle: $(cat oracle.out)"
import re, sys
import numpy as np
out, dynf = sys.argv[1:3]
w = [float(m) for m in re.findall(r"^     freq \(\s*\d\) =.*\] =\s*(\S+) \[cm-1\]$", open(out).read(), re.M)]
lines = open(dynf).read().split("\n")
qs, mats = [], []
for k, l in enumerate(lines):
    if "Dynamical  Matrix" not in l:
        continue
    qs.append([float(x) for x in lines[k + 2].split()[3:6]])
    phi = np.zeros((6, 6), complex)
    i = k + 4
    for blk in range(4):
        na, nb = map(int, lines[i].split()); i += 1
        for a in range(3):
            v = list(map(float, lines[i].split())); i += 1
            for b in range(3):
                phi[3 * (na - 1) + a, 3 * (nb - 1) + b] = v[2 * b] + 1j * v[2 * b + 1]
    mats.append(phi)
qs = np.array(qs)
# The three X points, each along one Cartesian axis.
print("star", np.abs(np.sort(np.abs(qs), axis=1) - [0, 0, 1]).max())
axes = [int(np.argmax(np.abs(q))) for q in qs]
print("axes_distinct", len(set(axes)) == 3)
# The members are images of each other under the crystal's operations: their mass-scaled
# spectra agree.
mass = 28.0855 * 911.4442421322725
spectra = [np.sort(np.linalg.eigvalsh((m + m.conj().T) / 2 / mass)) for m in mats]
print("star_spectra", max(np.abs(s - spectra[0]).max() for s in spectra) / np.abs(spectra[0]).max())
print("herm", max(np.abs(m - m.conj().T).max() for m in mats))
w = np.array(w)
print("pairs", max(abs(w[0] - w[1]), abs(w[2] - w[3]), abs(w[4] - w[5])))
print("file_freq", np.abs(np.sign(spectra[0]) * np.sqrt(np.abs(spectra[0])) * 109737.31570111268 - np.sort(w)).max())
PY
    cat oracle.out
    value() { awk -v k="$1" '$1 == k {print $2}' oracle.out; }
    below "star members on the axes" "$(value star)" 1e-8
    [ "$(value axes_distinct)" = True ] || fail "the star members are not the three axes"
    below "star members have the same spectrum" "$(value star_spectra)" 1e-7
    below "file matrices Hermitian" "$(value herm)" 1e-8
    below "degenerate pairs (cm-1)" "$(value pairs)" 0.05
    below "file frequencies (cm-1)" "$(value file_freq)" 0.05
    ;;
  *) fail "unknown case" ;;
esac
finish "PASS [$case_name]"

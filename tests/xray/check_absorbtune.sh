#!/usr/bin/env bash
# absorbtune on cross-section files written here (the xanes.dat layout), against closed forms.
# Usage: check_absorbtune.sh CASE ABSORBTUNE MPIEXEC PYTHON
#   cut: xe0 = 0 zeroes every point below 0, keeps the rest; with shift_spectrum the energies move
#     by xe0 (exact: the file round-trips the values); a file of its header alone gives four empty
#     records.
#   l23: Fe, L2 - L3 of the edge table (719.9 - 706.8 in single precision) printed; a 10 eV
#     spectrum gives the two blocks, a 30 eV one the index-offset sum (1e-12).
#   convolution: a spectrum of one nonzero point convolved with constant width g equals
#     g/pi/((e - E0)^2 + g^2) dE on the default window (1e-10); lorentz_atan widths against the
#     arctangent law and the unbroadened points below xe0 equal to the input row of their index.
#   refusals: each bad input ends with status 1 and its message, run directly and under the
#     launcher, and writes nothing; a curve that no memory holds ends with the allocation
#     failure.
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 tool=$2 mpiexec=$3 python=$4
check_label="absorbtune $case_name"
make_work "xray_absorbtune_$case_name"
cd "$work" || exit 1

# spectrum FILE N E_FIRST E_LAST KIND: four header lines and N rows; KIND ramp (sigma = 1 + E^2/10)
# or delta (1 at row N/2, else 0).
spectrum() {
  awk -v n="$2" -v a="$3" -v b="$4" -v kind="$5" 'BEGIN {
    print "# Final state angular momentum:   1"; print "# Broadening parameter (in eV):    0.100"
    print "# Absorbing atom type (xiabs):   1"; print "# Energy (eV)   sigma"
    for (i = 0; i < n; i++) {
      e = a + i * (b - a) / (n - 1)
      s = kind == "delta" ? (i == int(n / 2) ? 1 : 0) : 1 + e * e / 10
      printf "%14.8f%14.8f\n", e, s
    }
  }' > "$1"
}
# tune NAME NAMELIST: absorbtune -i NAME.in (serial, no launcher), report NAME.out.
tune() {
  printf '&input_manip\n  %s\n/\n' "$2" > "$1.in"
  "$tool" -i "$1.in" > "$1.out" 2>&1
}
# compare PYTHON-CODE: a check in numpy; its exit status is the verdict.
compare() { "$python" -c "$1"; }

case $case_name in
cut)
  spectrum s.dat 41 -4 4 ramp
  tune cut "cross_section_file = 's.dat', option = 'cut_occ_states', xe0 = 0.0" || fail "cut: status $?"
  has cut.out "CALCULATION TYPE:cut_occ_states"
  compare '
import numpy as np, sys
s = np.loadtxt("s.dat", comments="#"); c = np.loadtxt("s.dat.cut")
ok = np.array_equal(c[:, 0], s[:, 0]) and np.array_equal(c[:, 1], np.where(s[:, 0] >= 0, s[:, 1], 0))
sys.exit(0 if ok and len(open("s.dat.cut").read().split("\n")[:4]) == 4 else 1)' || fail "cut: s.dat.cut"
  [ "$(head -4 s.dat.cut | tr -d ' \n')" = "" ] || fail "cut: four empty records first"
  tune shift "cross_section_file = 's.dat', option = 'cut_occ_states', xe0 = 1.5, shift_spectrum = .true." ||
    fail "shift: status $?"
  compare '
import numpy as np, sys
s = np.loadtxt("s.dat", comments="#"); c = np.loadtxt("s.dat.cut")
ok = np.allclose(c[:, 0], s[:, 0] - 1.5, rtol=0, atol=1e-14) and \
     np.array_equal(c[:, 1], np.where(s[:, 0] >= 1.5, s[:, 1], 0))
sys.exit(0 if ok else 1)' || fail "shift: s.dat.cut"
  # Values that are no numbers are read as they stand: an energy zero of NaN cuts every point,
  # a NaN row is a row.
  tune nanxe0 "cross_section_file = 's.dat', option = 'cut_occ_states', xe0 = NaN" ||
    fail "nanxe0: status $?"
  [ "$(awk 'NF == 2 && $2 != 0' s.dat.cut | wc -l)" -eq 0 ] || fail "nanxe0: points kept"
  { cat s.dat; printf '%14s%14s\n' NaN 1.0; } > nan.dat
  tune nanrow "cross_section_file = 'nan.dat', option = 'cut_occ_states', xe0 = 0.0" ||
    fail "nanrow: status $?"
  [ "$(awk 'NF == 2' nan.dat.cut | wc -l)" -eq 42 ] || fail "nanrow: 42 rows expected"
  # A file of its header alone: a .cut file of the four empty records.
  spectrum none.dat 0 0 1 ramp
  tune none "cross_section_file = 'none.dat', option = 'cut_occ_states'" || fail "none: status $?"
  [ "$(wc -l < none.dat.cut)" -eq 4 ] && [ "$(tr -d ' \n' < none.dat.cut)" = "" ] ||
    fail "none: none.dat.cut is not four empty records"
  ;;
l23)
  split=$("$python" -c 'import numpy as np; print(repr(float(np.float32(719.9)) - float(np.float32(706.8))))')
  spectrum ten.dat 51 0 10 ramp
  tune ten "cross_section_file = 'ten.dat', option = 'add_L2_L3', element = 'Fe'" || fail "ten: status $?"
  has ten.out "SO splitting           = "
  got=$(awk '/SO splitting/ {print $NF}' ten.out)
  close "$got" "$split" 1e-12 "L2 - L3 splitting of Fe"
  close "$(awk '/Energy of L3 edge/ {print $NF}' ten.out)" 706.79998779296875 1e-12 "Fe L3 edge"
  lacks ten.out "case B"
  compare "
import numpy as np, sys
s = np.loadtxt('ten.dat', comments='#'); split = $split
rows = [l.split() for l in open('ten.dat.L23').read().split('\n')[4:]]
first = np.array([list(map(float, r)) for r in rows[:51]])
blank = rows[51]
second = np.array([list(map(float, r)) for r in rows[52:103]])
ok = blank == [] and np.allclose(first[:, 0], s[:, 0] - split, atol=1e-12, rtol=0) and \
     np.allclose(first[:, 1], 2 * s[:, 1], atol=1e-12, rtol=0) and np.allclose(second, s, atol=1e-12, rtol=0)
sys.exit(0 if ok else 1)" || fail "ten: the two blocks of ten.dat.L23"
  spectrum thirty.dat 61 0 30 ramp
  tune thirty "cross_section_file = 'thirty.dat', option = 'add_L2_L3', element = 'Fe'" || fail "thirty: status $?"
  has thirty.out "case B"
  istart=$(awk '/istart=/ {print $NF}' thirty.out)
  compare "
import numpy as np, sys
s = np.loadtxt('thirty.dat', comments='#'); split = $split
es = s[:, 0] - split
istart = int(np.sum(es < s[0, 0]))
want = 2 * s[:, 1].copy()
want[istart:] += s[:len(s) - istart, 1]
got = np.loadtxt('thirty.dat.L23')
ok = istart == int('$istart') and np.allclose(got[:, 0], es, atol=1e-12, rtol=0) and \
     np.allclose(got[:, 1], want, atol=1e-12, rtol=0)
print('istart', istart)
sys.exit(0 if ok else 1)" || fail "thirty: the sum of thirty.dat.L23"
  ;;
convolution)
  spectrum d.dat 101 0 20 delta
  tune lorentz "cross_section_file = 'd.dat', option = 'convolution', gamma_hole = 0.7" || fail "lorentz: status $?"
  has lorentz.out "Convolution with constant lorentz broadening gamma_hole="
  compare '
import numpy as np, sys
s = np.loadtxt("d.dat", comments="#"); c = np.loadtxt("d.dat.convoluted")
n = len(s); de = s[1, 0] - s[0, 0]; e0 = s[np.argmax(s[:, 1]), 0]; g = 0.7
lo, hi = s[:, 0].min() - 1, s[:, 0].max() + 1
grid = lo + np.arange(n) * (hi - lo) / n
want = g / np.pi / ((grid - e0) ** 2 + g * g) * de
ok = c.shape == (n, 3) and np.allclose(c[:, 0], grid, atol=1e-12, rtol=0) and \
     np.max(np.abs(c[:, 1] - want)) < 1e-10 and np.all(c[:, 2] == g)
print("largest difference %.3e" % np.max(np.abs(c[:, 1] - want)))
sys.exit(0 if ok else 1)' || fail "lorentz: d.dat.convoluted against the Lorentzian"
  spectrum r.dat 81 -2 14 ramp
  tune atan "cross_section_file = 'r.dat', option = 'convolution', conv_type = 'lorentz_atan',
  gamma_hole = 0.4, gamma_max = 3.0, xe0 = 1.0, ectr = 6.0, emin_conv = -1.0, emax_conv = 12.0,
  nenergy_conv = 131" || fail "atan: status $?"
  has atan.out "Convolution with variable (atan) lorentz broadening"
  compare '
import numpy as np, sys
s = np.loadtxt("r.dat", comments="#"); c = np.loadtxt("r.dat.atan_convoluted")
grid = -1.0 + np.arange(131) * 13.0 / 131
x = (grid - 1.0) / 5.0
with np.errstate(divide="ignore", invalid="ignore"):
    w = np.where(grid > 1.0, 0.4 + 3.0 * (0.5 + np.arctan(x - 1 / x ** 2) / np.pi), 0.0)
de = s[1, 0] - s[0, 0]
val = np.array([np.sum(g * s[:, 1] / ((e - s[:, 0]) ** 2 + g * g)) * de / np.pi if g >= 1e-6
                else s[k, 1] for k, (e, g) in enumerate(zip(grid, w))])
ok = c.shape == (131, 3) and np.allclose(c[:, 2], w, atol=1e-12, rtol=0) and \
     np.allclose(c[:, 1], val, atol=1e-10, rtol=1e-12)
sys.exit(0 if ok else 1)' || fail "atan: widths and values of r.dat.atan_convoluted"
  ;;
refusals)
  spectrum s.dat 21 -2 2 ramp
  while IFS='|' read -r -u 3 name namelist text; do
    for how in direct launcher; do
      rm -f s.dat.*
      printf '&input_manip\n  %s\n/\n' "$namelist" > "$name.in"
      if [ "$how" = direct ]; then
        "$tool" -i "$name.in" > "$name.out" 2>&1 < /dev/null
      else
        launch 1 "$tool" -i "$name.in" > "$name.out" 2>&1
      fi
      status=$?
      [ "$status" -eq 1 ] || fail "$name ($how): status $status, expected 1"
      has "$name.out" "$text"
      absent s.dat.cut s.dat.L23 s.dat.convoluted s.dat.atan_convoluted
    done
  done 3<<'TABLE'
option|cross_section_file = 's.dat', option = 'smooth'|Option not recognized
nofile|cross_section_file = 'none.dat', option = 'cut_occ_states'|cross-section file none.dat not found
element|cross_section_file = 's.dat', option = 'add_L2_L3', element = 'Xx'|Could not find the element Xx in the table of edge energies!
lower|cross_section_file = 's.dat', option = 'add_L2_L3', element = 'fe'|Could not find the element fe
hole|cross_section_file = 's.dat', option = 'convolution'|Please specify core-hole width gamma_hole (eV)
gmax|cross_section_file = 's.dat', option = 'convolution', conv_type = 'lorentz_atan', gamma_hole = 0.1|Please specify width gamma_max (eV)
ectr|cross_section_file = 's.dat', option = 'convolution', conv_type = 'lorentz_atan', gamma_hole = 0.1, gamma_max = 1, xe0 = 2, ectr = 2|Please specify Ectr different from xe0
ctype|cross_section_file = 's.dat', option = 'convolution', conv_type = 'gauss', gamma_hole = 0.1|conv_type 'gauss' is neither
npts|cross_section_file = 's.dat', option = 'convolution', gamma_hole = 0.1, emin_conv = -1, emax_conv = 3|nenergy_conv must be given
namelist|cross_section_file = 's.dat', opt = 'cut_occ_states'|reading input_absorbix namelist
TABLE
  has option.out "Program is stopped"
  # A curve longer than the process can hold (its address space limited to 4 GB here, so that
  # the verdict does not depend on the machine's memory): the allocation fails.
  printf '&input_manip\n  %s\n/\n' "cross_section_file = 's.dat', option = 'convolution', gamma_hole = 0.1, emin_conv = -1, emax_conv = 3, nenergy_conv = 2000000000" > hugepts.in
  (ulimit -v 4000000 && "$tool" -i hugepts.in > hugepts.out 2>&1 < /dev/null)
  status=$?
  [ "$status" -eq 1 ] || fail "hugepts: status $status, expected 1"
  has hugepts.out "Allocation would exceed memory limit"
  absent s.dat.convoluted
  ;;
*)
  die "unknown case $case_name"
  ;;
esac
finish "PASS [absorbtune $case_name]"

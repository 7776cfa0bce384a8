#!/usr/bin/env bash
# ballistra as a user runs it. Cases:
#   na-wire       a one-atom Na wire saved by tarvel (15 Ry): lwrite_cond prints the geometry, the
#                 radii of the nonlocal spheres and writes the region file; the radii against the
#                 closed form of the analytic projectors, the Fermi energy against tarvel's, the
#                 orbital groups against the geometry; lread_cond reprints the same orbitals and
#                 slabs and the number of plane waves within ecut2d (15 and 48 Ry, the second
#                 a wide basis of the slab eigenproblems); an ewind that leaves the local basis
#                 empty stops in the slab eigen-solver ("info =/= 0"); the complex bands: the band
#                 files with their headings, the state at the Fermi energy at a quarter of the
#                 zone (one electron in one band), k and -k; every real wave number on tarvel's
#                 bands at that k_z (2 meV); the Bloch states normalized to one
#                 electron per cell, their XSF file read by ase, Nelec of the running charge; a
#                 region file rewritten from itself and one written on 2 processes are
#                 byte-identical; cut-offs that differ between lead and scattering region are
#                 refused.
#   free-electron region files written by python (cosine potentials, no orbitals): the summary of
#                 identical leads, the automatic k grid of a square cell, an empty orbital range
#                 of the projections (the header alone), a NaN denergy, cutplot or k weight
#                 read as it stands, the local basis, slab
#                 matching and complex bands, the files of local functions written and read back
#                 to the same bands.
#   transmission  a free-electron barrier between free-electron leads: T of every k point of a
#                 4 x 4 grid and energy against the closed form of each plane-wave channel
#                 (tunnelling included), per-channel T_j and R_j = 1 - T_j, the tran file and the
#                 T(k) files against T_tot; a perfect lead (T = 2 nchan, every channel whole);
#                 plots of the states of region files (lorb, lcharge) refused; a soft stop
#                 (status 0) resumed with recover to the tran file of an uninterrupted run; a
#                 changed energy list refused.
#   ultrasoft     a wire of ultrasoft iron (atom inside the cell, or its spheres across both ends):
#                 the charge per cell of every unit-current Bloch state, augmentation included,
#                 equals 2 pi dk/dE from the wave numbers at five energies; normalized states
#                 integrate to 1 and their XSF data too (ase); in the perfect lead the scattering
#                 states of each incidence carry the summed charge of the Bloch states; plots of
#                 states of region files (no augmentation functions) are refused.
#   ultrasoft-nc  the same charges in a noncollinear run (4 processes).
#   ultrasoft-so  the same charges for a platinum wire with spin-orbit (fully relativistic
#                 ultrasoft, its spheres across both ends; 4 processes).
#   plus-u        DFT+U: with the atomic projection the d atom of the scattering region brings 5
#                 more inside orbitals and changes T, a +U lead is refused; with the pseudized
#                 projection (PAW iron) the perfect lead keeps T = 2 nchan.
#   refusals      status 1 with the message for each bad input or layout.
# Usage: check_ballistra.sh CASE MPIEXEC BALLISTRA TARVEL PYTHON
set -u
case_name=$1 mpiexec=$2 ballistra=$3 tarvel=$4 python=$5
check_label=$case_name
. "$(dirname "$0")/../support/check-lib.sh"
here=$(cd "$(dirname "$0")" && pwd)
make_work "ballistra_$case_name"
cd "$work" || die "no work directory"
rytoev=13.605691930242388

# input NAME BODY [LISTS]: a ballistra input NAME.in with the namelist BODY and the lines after it
# (default: one k point (0, 0) of weight 1 and one energy 0).
input() {
  printf '&inputcond\n%s\n/\n%b' "$2" "${3:-1\n0.0 0.0 1.0\n1\n0.0\n}" > "$1.in"
}

# refused NAME NP MESSAGE [ARGS]: ballistra on NAME.in ends with status 1 and MESSAGE.
refused() {
  local name=$1 np=$2 message=$3
  shift 3
  launch "$np" "$ballistra" -i "$name.in" "$@" > "$name.out" 2> "$name.err"
  local status=$?
  [ "$status" -eq 1 ] || fail "$name: exit status $status, expected 1"
  has "$name.out" "$message"
}

na_wire_input() {  # na_wire_input PREFIX ECUT
  cat > "$1.scf.in" << EOF2
&CONTROL
  calculation = 'scf'
  prefix = '$1'
  outdir = './out'
  pseudo_dir = '$test_data'
/
&SYSTEM
  ibrav = 6, celldm(1) = 12.0, celldm(3) = 0.7
  nat = 1, ntyp = 1
  ecutwfc = $2
  occupations = 'smearing', smearing = 'mv', degauss = 0.02
  input_dft = 'PZ'
/
&ELECTRONS
  conv_thr = 1.0d-8
/
ATOMIC_SPECIES
  Na  22.99  Na.gth
ATOMIC_POSITIONS alat
  Na  0.0  0.0  0.05
K_POINTS automatic
  1 1 8 0 0 0
EOF2
}

# The radius (alat) of a GTH projector r^(l+2(i-1)) exp(-r^2/2 rl^2) (times r for beta): the
# outermost r where |beta/r| falls to 1e-4 of its largest value, by bisection beyond the maximum.
gth_radius() {  # l i rl alat
  awk -v l="$1" -v i="$2" -v rl="$3" -v a="$4" 'function f(r) { return r^(l + 2 * (i - 1)) * exp(-r * r / (2 * rl * rl)) }
    BEGIN { n = l + 2 * (i - 1); rm = (n > 0) ? rl * sqrt(n) : 0; t = 1e-4 * f(rm > 0 ? rm : 1e-9);
            lo = (rm > 0 ? rm : 1e-9); hi = 50;
            for (k = 0; k < 200; k++) { m = (lo + hi) / 2; if (f(m) > t) lo = m; else hi = m }
            printf "%.6f", lo / a }'
}

# fe_wire PREFIX Z SPECIES [SYSTEM]: a tarvel input PREFIX.scf.in of an iron wire (cross section
# 8 x 8 bohr, 20 / 140 Ry) with the ATOMIC_SPECIES lines SPECIES, more &SYSTEM lines SYSTEM and
# one atom at z = Z alat; the environment may set CELL (c/a), NAT, NTYP, ATOMS (the position
# lines) and KZ (k points along z).
fe_wire() {
  cat > "$1.scf.in" << EOF2
&CONTROL
  calculation = 'scf'
  prefix = '$1'
  outdir = './out'
  pseudo_dir = './'
/
&SYSTEM
  ibrav = 6, celldm(1) = 8.0, celldm(3) = ${CELL:-0.6}
  nat = ${NAT:-1}, ntyp = ${NTYP:-1}
  ecutwfc = 20.0, ecutrho = 140.0
  occupations = 'smearing', smearing = 'mv', degauss = 0.03
  ${4:-}
/
&ELECTRONS
  conv_thr = 1.0d-8, mixing_beta = 0.2
/
ATOMIC_SPECIES
$3
ATOMIC_POSITIONS alat
${ATOMS:-  Fe  0.0  0.0  $2}
K_POINTS automatic
  1 1 ${KZ:-6} 0 0 0
EOF2
}

# The charge of each Bloch state of a ballistra report, in the order of the states: every
# "Channel" block of n(z) integrated over the cell of length L (bohr), one list per plot call.
cat > charges.py << 'PY'
import math


def plot_charges(path, length):
    lines = open(path).read().split("\n")
    calls, current, values = [], None, None
    for l in lines:
        if "MOVING" in l and "(integrated in XY)" in l:
            current = {"right": l.strip().startswith("RIGHT"), "q": []}
            calls.append(current)
            values = None
            continue
        if current is None:
            continue
        f = l.split()
        if l.startswith(" Channel"):
            values = []
            current["q"].append(values)
        elif values is not None and len(f) in (2, 5) and f[0][0].isdigit():
            values.append(float(f[1]))
        elif values is not None:
            values = None
            if "Total" in l:
                current = None
    for c in calls:
        c["q"] = [sum(v) / len(v) * length for v in c["q"]]
    return calls


def right_k(path):
    """The wave numbers (2 pi/d) of the right-moving states of each energy."""
    lines = open(path).read().split("\n")
    out = []
    for i, l in enumerate(lines):
        if "Right moving states:" in l:
            ks, j = [], i + 2
            while j < len(lines) and len(lines[j].split()) == 3 and "moving" not in lines[j]:
                ks.append(float(lines[j].split()[0]))
                j += 1
            out.append(ks)
    return out

def unit_current(path, length):
    """0 when the charge per cell of every unit-current Bloch state at the middle of five energies
    (spacing 5 meV) equals 2 pi dk/dE (k in 2 pi/L, E in Ry) within 2e-3, dk/dE by the five-point
    rule; states near a band edge, where it and the three-point rule differ by more than 1e-2,
    are left out; at least four states checked."""
    h = 0.005 / 13.605691930242388
    calls = [c for c in plot_charges(path, length) if c["right"]]
    ks = right_k(path)
    assert len(calls) == 5 and len(ks) == 5, (len(calls), len(ks))
    checked, worst = 0, 0.0
    for n, k0 in enumerate(ks[2]):
        k = [min(kk, key=lambda x: abs(x - k0)) for kk in ks]
        five = (k[0] - 8 * k[1] + 8 * k[3] - k[4]) / (12 * h)
        three = (k[3] - k[1]) / (2 * h)
        if abs(five - three) > 1e-2 * abs(five):
            continue
        want, got = 2 * math.pi * abs(five), calls[2]["q"][n]
        print("k %.7f: charge %.5f, 2 pi dk/dE %.5f" % (k0, got, want))
        checked += 1
        worst = max(worst, abs(got - want) / want)
    print(checked, "states, largest relative deviation", worst)
    return 0 if checked >= 4 and worst < 2e-3 else 1
PY

case $case_name in
na-wire)
  na_wire_input na 15.0
  run_ok na.scf 1 "$tarvel" || finish
  input write "  outdir = './out'\n  prefixl = 'na'\n  lwrite_cond = .true.\n  save_file = 'na_wire'"
  sed -i 's/\\n/\n/g' write.in
  run_ok write 1 "$ballistra" || finish
  for text in "===== INPUT FILE containing the left lead =====" "     GEOMETRY:" \
    " Radii of nonlocal spheres: " "information needed for BALLISTRA has been written in file"; do
    has write.out "$text"
  done
  # The report opens with an empty line; the 3-character label "Na " sits right-justified in
  # six columns.
  [ "$(grep -B1 -F '===== INPUT FILE containing the left lead' write.out | head -1)" = "" ] || fail "no empty line before the report"
  has write.out "          1           Na  tau(  1)=("
  grep -q '^          Na      1         0' write.out || fail "the radii lines: $(grep -F ' Na ' write.out)"
  present na_wire.l
  absent na_wire.s na_wire.r
  close "$(awk '/the cross section/ {print $5}' write.out)" 144.0 0.00005 "cross section a^2 (bohr^2)"
  close "$(awk '/l of the unit cell/ {print $7}' write.out)" 0.7 0.00005 "cell length (alat)"
  close "$(awk '/lattice parameter/ {print $5}' write.out)" 12.0 0.00005 "alat (bohr)"
  # Radii: s1, s2, p of the Na file (rs 0.661104, rp 0.857119), to one step of the log mesh.
  read -r r1 r2 r3 < <(awk '/radius \(alat units\)/ {on = 1; next} on && NF == 4 {printf "%s ", $4}' write.out)
  near_rel "$r1" "$(gth_radius 0 1 0.661104 12)" 0.013 "radius of the first s projector"
  near_rel "$r2" "$(gth_radius 0 2 0.661104 12)" 0.013 "radius of the second s projector"
  near_rel "$r3" "$(gth_radius 1 1 0.857119 12)" 0.013 "radius of the p projector"
  # The region file: Fermi energy (line 8) against tarvel's, the slab count against nr3s, and
  # the orbital counts against the geometry: every sphere (radius above 0.05, below 0.65) crosses
  # z = 0 and its image crosses z = L, so the 1 + 1 + 3 orbitals appear twice, none inside.
  ef_ev=$(awk '/the Fermi energy is/ {print $5}' na.scf.out)
  close "$(sed -n 8p na_wire.l)" "$(awk -v e="$ef_ev" -v c=$rytoev 'BEGIN {printf "%.10f", e / c}')" 0.00001 "Fermi energy (Ry)"
  nr3s=$(awk '$1 == "nr3s" {print $3}' write.out)
  [ "$(sed -n 9p na_wire.l | awk '{print $3}')" = "$nr3s" ] || fail "slab count of the file is not nr3s = $nr3s"
  [ "$(sed -n 10p na_wire.l | awk '{print $1, $2, $3}')" = "5 0 10" ] || fail "orbital counts: $(sed -n 10p na_wire.l)"

  # The same regions from the file: the summary reprints the orbitals and slabs.
  input read "  lread_cond = .true.\n  save_file = 'na_wire'\n  ecut2d = 15.0"
  sed -i 's/\\n/\n/g' read.in
  run_ok read 1 "$ballistra"
  has read.out "ngper, n2d = "
  has read.out "Nchannels of the left tip = "
  has read.out "----- Complex band structure calculation -----"
  # No slab state below E + ewind: the local basis is empty and the eigen-solver of the slab
  # problems stops the run.
  input empty "  lread_cond = .true.\n  save_file = 'na_wire'\n  ecut2d = 15.0\n  ewind = -5.0"
  sed -i 's/\\n/\n/g' empty.in
  refused empty 1 "info =/= 0"
  has empty.out "ngper, n2d = "
  [ "$(awk '/^ +nrx +=/ {print $3}' read.out)" = "$(awk '$1 == "nr1s" {print $3}' write.out)" ] || fail "nrx of the summary"
  [ "$(awk '/^ +nocros +=/ {print $3}' read.out)" = 5 ] || fail "nocros of the summary"
  [ "$(awk '/^ +nrz +=/ {print $3}' read.out)" = "$nr3s" ] || fail "nrz of the summary"
  # Orbital centres of the summary against the file's taunew (every fourth value from the third).
  awk '/taunew\(/ {sub(/.*=\(/, ""); sub(/\)/, ""); print $3}' read.out > centres.txt
  [ "$(wc -l < centres.txt)" = 10 ] || fail "the summary lists $(wc -l < centres.txt) orbitals"
  close "$(sed -n 1p centres.txt)" 0.05 0.00005 "centre of the first orbital (alat)"
  close "$(sed -n 10p centres.txt)" 0.75 0.00005 "centre of the last orbital: z + L (alat)"
  # Slab table: 24 slabs of 0.7/24 alat, the last ending at L.
  close "$(awk '/k slab/ {on = 1; next} on && NF == 5 && $1 ~ /^[0-9]+$/ {z = $3} END {print z}' read.out)" 0.7 0.00005 "last slab boundary"
  # Plane waves within ecut2d = 15 Ry at k = 0: |G|^2 (2 pi/alat)^2 <= 15 on the 30 x 30 grid.
  ng=$(awk 'BEGIN {t = (2 * 3.14159265358979 / 12)^2; for (i = -14; i <= 15; i++) for (j = -14; j <= 15; j++) if ((i * i + j * j) * t <= 15) n++; print n}')
  [ "$(awk '/ngper, shell number =/ {print $5}' read.out)" = "$ng" ] || fail "ngper: $(grep 'ngper,' read.out), expected $ng"
  # A cut-off of 48 Ry (553 plane waves at k = 0): the slab eigenproblems of the wide basis run
  # to the complex bands; a sanitizer build reports any read past the solver's arrays.
  input wide "  lread_cond = .true.\n  save_file = 'na_wire'\n  ecut2d = 48.0"
  sed -i 's/\\n/\n/g' wide.in
  run_ok wide 1 "$ballistra"
  ng=$(awk 'BEGIN {t = (2 * 3.14159265358979 / 12)^2; for (i = -14; i <= 15; i++) for (j = -14; j <= 15; j++) if ((i * i + j * j) * t <= 48) n++; print n}')
  [ "$(awk '/ngper, shell number =/ {print $5}' wide.out)" = "$ng" ] || fail "ngper at 48 Ry: $(grep 'ngper,' wide.out), expected $ng"
  has wide.out "Nchannels of the left tip = "

  # The complex bands of the wire from its ground state: the band files with their headings, one
  # right- and one left-moving state at the Fermi energy, with Re k = 1/4 (one electron per cell
  # in one band half fills it; the smearing moves it by little), and k = -k'.
  input bands "  outdir = './out'\n  prefixl = 'na'\n  band_file = 'na_bands'\n  nz1 = 11" "1\n0.0 0.0 1.0\n3\n-0.1\n0.0\n0.1\n"
  sed -i 's/\\n/\n/g' bands.in
  run_ok bands 2 "$ballistra" || finish
  has bands.out "----- General information -----"
  has bands.out "----- Complex band structure calculation -----"
  present na_bands.re na_bands.im na_bands.co_re na_bands.co_im na_bands.3d
  [ "$(sed -n 1p na_bands.re)" = "# Re(k), E-Ef" ] || fail "heading of .re: $(sed -n 1p na_bands.re)"
  [ "$(sed -n 1p na_bands.3d)" = "# Re(k), Im(k), E-Ef" ] || fail "heading of .3d"
  [ "$(sed -n 1p na_bands.im)" = "# Im(k), E-Ef" ] || fail "heading of .im"
  [ "$(grep -c '^ *[-0-9]' na_bands.re)" = 6 ] || fail "the .re file holds $(grep -c '^ *[-0-9]' na_bands.re) states, expected 2 per energy"
  read -r kr ki e0 < <(awk '/Right moving states:/ {getline; getline; n++; if (n == 2) print}' bands.out)
  close "$kr" 0.25 0.005 "Re k of the right-moving state at the Fermi energy (2 pi/d)"
  close "$ki" 0 0.0000001 "Im k of a propagating state"
  kl=$(awk '/Left moving states:/ {getline; getline; n++; if (n == 2) print $1}' bands.out)
  close "$kl" "$(awk -v k="$kr" 'BEGIN {print -k}')" 0.0000002 "left-moving state at -k"
  # Every evanescent state of the .3d file has |Im k| within cutplot; the band lines plot.
  awk 'NF == 3 && $1 !~ /#/ && ($2 > 2.0 || $2 < -2.0) {exit 1}' na_bands.3d || fail "a state beyond cutplot in .3d"
  if command -v gnuplot > /dev/null; then
    gnuplot -e "set terminal dumb; plot 'na_bands.re' using 1:2, 'na_bands.im' using 1:2" > /dev/null 2>&1 || fail "gnuplot cannot plot the band files"
  fi

  # Every real wave number of the lead lies on tarvel's bands at that k_z: ballistra at three
  # energies (local basis window 3 Ry, wide enough for meV accuracy), then tarvel's band
  # structure at k_z = Re k / (c/a) (2 pi/alat), where a band must sit at Ef + E within 2 meV.
  input kz "  outdir = './out'\n  prefixl = 'na'\n  ewind = 3.0\n  epsproj = 1.0e-6" "1\n0.0 0.0 1.0\n3\n-0.3\n0.0\n1.0\n"
  sed -i 's/\\n/\n/g' kz.in
  run_ok kz 1 "$ballistra" || finish
  awk '/Right moving states:/ {getline; on = 1; next} /Left moving states:/ {on = 0} on && NF == 3 {print $1, $3}' kz.out > kz.txt
  [ "$(wc -l < kz.txt)" -ge 3 ] || fail "propagating states of the wire: $(cat kz.txt)"
  sed -e "s/'scf'/'bands'/" -e '/K_POINTS/,$d' -e "s/input_dft = 'PZ'/input_dft = 'PZ', nbnd = 4/" na.scf.in > na.nscf.in
  { echo "K_POINTS tpiba"; wc -l < kz.txt; awk '{printf "0.0 0.0 %.10f 1\n", $1 / 0.7}' kz.txt; } >> na.nscf.in
  run_ok na.nscf 1 "$tarvel" || finish
  awk '/bands \(ev\)/ {getline; getline; print}' na.nscf.out > nscf_bands.txt
  [ "$(wc -l < nscf_bands.txt)" = "$(wc -l < kz.txt)" ] || fail "tarvel's bands: $(wc -l < nscf_bands.txt) k points"
  paste -d ' ' kz.txt nscf_bands.txt | awk -v ef="$ef_ev" '{
      best = 1e9; for (i = 3; i <= NF; i++) { d = $i - (ef + $2); if (d < 0) d = -d; if (d < best) best = d }
      printf "k %s, E-Ef %s: nearest band %.4f eV away\n", $1, $2, best; if (best > 0.002) bad = 1 }
    END {exit bad}' > kz_check.txt || fail "a wave number off tarvel's bands: $(cat kz_check.txt)"

  # The Bloch states of the wire in real space: each propagating state normalized to one
  # electron per cell (Sum n(z) dz = 1 over the cell), its XSF file read by ase; with lcharge the
  # states are not normalized and "Nelec " is the integral of the printed total charge.
  input plots "  outdir = './out'\n  prefixl = 'na'\n  lorb3d = .true." "1\n0.0 0.0 1.0\n1\n0.0\n"
  input charge "  outdir = './out'\n  prefixl = 'na'\n  lcharge = .true." "1\n0.0 0.0 1.0\n1\n0.0\n"
  sed -i 's/\\n/\n/g' plots.in charge.in
  run_ok plots 2 "$ballistra"
  has plots.out "RIGHT MOVING Bloch states (integrated in XY) as a function of z:"
  has plots.out "LEFT MOVING Bloch states (integrated in XY) as a function of z:"
  present wfc_lr_k1e1n1 wfc_rl_k1e1n1
  nr3=$(awk '/RIGHT MOVING Bloch/ {on = 1; next} on && /Channel/ {n++} on && n == 1 && NF == 2 && $1 ~ /^[0-9.]+$/ {c++} /LEFT MOVING Bloch/ {print c; exit}' plots.out)
  [ "${nr3:-0}" -gt 10 ] || fail "n(z) of the Bloch state: ${nr3:-0} planes"
  close "$(awk -v n="$nr3" '/RIGHT MOVING Bloch/ {on = 1; next} on && NF == 2 && $1 ~ /^[0-9.]+$/ {s += $2; c++} c == n {printf "%.6f", s * 0.7 * 12 / n; exit}' plots.out)" 1.0 0.00002 "electrons of a normalized Bloch state per cell"
  "$python" -c "
import sys, ase.io
atoms = ase.io.read('wfc_lr_k1e1n1', format='xsf')
data = ase.io.read('wfc_lr_k1e1n1', format='xsf', read_data=True)
assert len(atoms) == 1 and atoms.get_chemical_symbols() == ['Na'], atoms
assert abs(atoms.cell[2][2] - 0.7 * 12 * 0.529177) < 1e-3, atoms.cell
assert data.shape[2] == $nr3 + 1 and data.min() >= -1e-6, data.shape
" 2> ase.err || fail "ase cannot read the XSF file: $(tail -1 ase.err)"
  run_ok charge 2 "$ballistra"
  "$python" - charge.out << 'PY' || fail "Nelec is not the integral of the printed total charge"
import sys
lines = open(sys.argv[1]).read().split("\n")
i = max(j for j, l in enumerate(lines) if "-- Total charge --" in l)
vals = []
for l in lines[i + 2:]:
    f = l.split()
    if len(f) != 2 or f[0] == "Nelec":
        break
    vals.append(float(f[1]))
nelec = float([l for l in lines if l.startswith("Nelec ")][-1].split()[1])
want = sum(vals) / len(vals) * 0.7 * 12
sys.exit(0 if abs(nelec - want) < 1e-4 * max(1, abs(want)) and nelec > 0 else 1)
PY

  # Read and write again: the same bytes; and the same file from 2 processes.
  input rewrite "  lread_cond = .true.\n  lwrite_cond = .true.\n  save_file = 'na_wire'"
  sed -i 's/\\n/\n/g' rewrite.in
  cp na_wire.l first.l
  run_ok rewrite 1 "$ballistra"
  cmp -s first.l na_wire.l || fail "the region file rewritten from itself differs"
  sed "s/save_file = 'na_wire'/save_file = 'na_wire_np2'/" write.in > write2.in
  run_ok write2 2 "$ballistra"
  # On 2 processes the slab potentials are sums in another order: equal to rounding.
  "$python" "$(dirname "$0")/../support/numdiff.py" --rtol 1e-12 na_wire.l na_wire_np2.l > np2.diff ||
    fail "the region file of 2 processes differs: $(tail -1 np2.diff)"

  # A scattering region saved with another cut-off.
  na_wire_input na16 16.0
  run_ok na16.scf 1 "$tarvel" || finish
  input cutoffs "  outdir = './out'\n  prefixl = 'na'\n  prefixs = 'na16'\n  ikind = 1\n  lwrite_cond = .true.\n  save_file = 'cut'"
  sed -i 's/\\n/\n/g' cutoffs.in
  refused cutoffs 1 "different cut-offs on left lead and scattering region"
  absent cut.l cut.s
  # An unpolarized ground state has one spin channel.
  input spin "  outdir = './out'\n  prefixl = 'na'\n  iofspin = 2\n  lwrite_cond = .true.\n  save_file = 'spin'"
  sed -i 's/\\n/\n/g' spin.in
  refused spin 1 "iofspin must be 1 or 2 in a spin-polarized run, 1 otherwise"
  absent spin.l
  # The left lead from the whole cell and again from its own run: its arrays exist already.
  input twice "  outdir = './out'\n  prefixt = 'na'\n  prefixl = 'na'\n  lwrite_cond = .true.\n  save_file = 'twice'"
  sed -i 's/\\n/\n/g' twice.in
  refused twice 1 "vppotl is already allocated"
  # A window of the local basis that ends below its start (-10 Ry): the eigensolver refuses it.
  input window "  outdir = './out'\n  prefixl = 'na'\n  ewind = -20.0" "1\n0.0 0.0 1.0\n1\n0.0\n"
  sed -i 's/\\n/\n/g' window.in
  refused window 1 "Error in routine hev_ab (8):"
  ;;

free-electron)
  "$python" "$here/cond_region_file.py" free .l cosine 12 12 10 > /dev/null || die "python region file"
  "$python" "$here/cond_region_file.py" free .s cosine 12 12 10 > /dev/null || die "python region file"
  # An empty range of orbitals (orbj_in above orbj_fin) prints the projections' header alone;
  # a max_seconds that is no number leaves the default time limit.
  input grid "  lread_cond = .true.\n  save_file = 'free'\n  ikind = 1\n  ecut2d = 4.0\n  orbj_in = 3\n  orbj_fin = 1\n  max_seconds = NaN" "0\n2 2 0 0\n1\n0.0\n"
  sed -i 's/\\n/\n/g' grid.in
  run_ok grid 1 "$ballistra"
  has grid.out "Nchannel, Norbital, projection"
  has grid.out "ngper, n2d = "
  has grid.out "--- T calc. with identical leads (ikind=1) --- "
  has grid.out "----- Information about scattering region -----"
  # A 2 x 2 grid of the square cell, identity and time reversal: the four points, weight 1/4.
  [ "$(awk '/number of k_\|\| points=/ {print $NF}' grid.out)" = 4 ] || fail "$(grep 'k_||' grid.out)"
  awk '/wk =/ {print $NF}' grid.out | while read -r w; do close "$w" 0.25 0.0000001 "k weight"; done
  # The first k point's plane waves: |G|^2 (2 pi/10)^2 <= 4 Ry.
  ng=$(awk 'BEGIN {t = (2 * 3.14159265358979 / 10)^2; for (i = -5; i <= 6; i++) for (j = -5; j <= 6; j++) if ((i * i + j * j) * t <= 4) n++; print n}')
  [ "$(awk '/ngper, shell number =/ {print $5; exit}' grid.out)" = "$ng" ] || fail "ngper: $(grep 'ngper,' grid.out), expected $ng"
  # A NaN denergy reads the energies one per line; a NaN cutplot writes no evanescent state; a
  # NaN weight gives NaN totals.
  input nanband "  lread_cond = .true.\n  save_file = 'free'\n  ecut2d = 4.0\n  denergy = NaN\n  cutplot = NaN\n  band_file = 'nb'" "1\n0.0 0.0 1.0\n2\n0.0\n0.1\n"
  input nanweight "  lread_cond = .true.\n  save_file = 'free'\n  ikind = 1\n  ecut2d = 4.0\n  tran_file = 'nt.dat'" "2\n0.0 0.0 1.0\n0.25 0.0 NaN\n1\n0.0\n"
  sed -i 's/\\n/\n/g' nanband.in nanweight.in
  run_ok nanband 1 "$ballistra"
  has nanband.out "---  E-Ef =    0.1000000  k =    0.0000000   0.0000000"
  [ "$(grep -vc '^#' nb.im)" = 0 ] || fail "evanescent states beyond a NaN cutplot: $(cat nb.im)"
  [ "$(grep -vc '^#' nb.re)" -gt 0 ] || fail "no propagating state in nb.re"
  run_ok nanweight 1 "$ballistra"
  [ "$(awk '!/^#/ {print $2}' nt.dat)" = NaN ] || fail "the total of a NaN weight: $(cat nt.dat)"
  # With energies as the outer loop the pair lines come first.
  input ek "  lread_cond = .true.\n  save_file = 'free'\n  ikind = 0\n  ecut2d = 4.0\n  loop_ek = .true."
  sed -i 's/\\n/\n/g' ek.in
  run_ok ek 2 "$ballistra"
  has ek.out "---  E-Ef =    0.0000000  k =    0.0000000   0.0000000"
  # The local functions written per k point and energy and read back: the reading run solves no
  # slab eigenproblem (no basis line) and finds the same bands; another name is not found.
  input wloc "  lread_cond = .true.\n  save_file = 'free'\n  ecut2d = 4.0\n  fil_loc = 'loc'\n  lwrite_loc = .true.\n  outdir = './'"
  sed -i 's/\\n/\n/g' wloc.in
  run_ok wloc 2 "$ballistra"
  [ -f os.loc.k1.e1_ ] || fail "no file of local functions of k point 1, energy 1: $(ls)"
  [ -f os.loc.k1.e1_2 ] || fail "no file of local functions of the second process: $(ls)"
  sed 's/lwrite_loc/lread_loc/' wloc.in > rloc.in
  run_ok rloc 2 "$ballistra"
  grep -q "ngper, n2d = " rloc.out && fail "the reading run built the basis again"
  [ "$(grep -A3 'Right moving' rloc.out)" = "$(grep -A3 'Right moving' wloc.out)" ] || fail "the bands from the file of local functions differ"
  sed 's/lwrite_loc/lread_loc/; s/fil_loc = .loc./fil_loc = '"'"'other'"'"'/' wloc.in > nloc.in
  refused nloc 2 "fil_loc not found"
  # Files of 2 processes read on 1: refused, not read past their slabs.
  cp rloc.in rloc1.in
  refused rloc1 1 "the file of local functions was written for another run layout"
  ;;

transmission)
  # A free-electron barrier: V0 = -0.3 Ry in the leads and the scattering region, V1 = -0.2 Ry in
  # its slabs 3..6 (w = 4 slabs of 0.8 bohr); the potential has no in-plane part, so every
  # in-plane wave G is a channel of its own with longitudinal energy E_n = E - |k+G|^2.
  "$python" "$here/cond_region_file.py" bar .l constant 8 8 10 > /dev/null || die "python region file"
  "$python" "$here/cond_region_file.py" bar .s "barrier:-0.2:3:6" 8 8 10 > /dev/null || die "python region file"
  base="  lread_cond = .true.\n  save_file = 'bar'\n  ikind = 1\n  ecut2d = 1.0\n  ewind = 200.0"
  input barrier "$base\n  tran_file = 'bar.dat'\n  tk_plot = 1" "0\n4 4 0 0\n3\n0.5\n2.0\n8.0\n"
  sed -i 's/\\n/\n/g' barrier.in
  run_ok barrier 2 "$ballistra" || finish
  "$python" - barrier.out << 'PY' || fail "barrier transmissions against the closed form"
import math, re, sys
ry, ef, v0, v1, w, tpiba, ecut = 13.605691930242388, -0.25, -0.3, -0.2, 3.2, 2 * math.pi / 10, 1.0
text = open(sys.argv[1]).read()
kpts = [(float(a), float(b)) for a, b in re.findall(r"k\(\s*\d+\) = \(\s*(\S+)\s+(\S+)\), wk", text)]
def t_channel(en):
    if en <= v0:
        return 0.0
    q = complex(en - v1) ** 0.5
    s2 = abs(math_sin(q * w)) ** 2
    return 1 / (1 + (v1 - v0) ** 2 * s2 / (4 * (en - v0) * abs(en - v1)))
import cmath
def math_sin(z):
    return cmath.sin(z)
def t_total(e, k):
    e_ry, t = e / ry + ef, 0.0
    for i in range(-3, 4):
        for j in range(-3, 4):
            g2 = ((k[0] + i) ** 2 + (k[1] + j) ** 2) * tpiba ** 2
            if g2 <= ecut:
                t += t_channel(e_ry - g2)
    return 2 * t
pairs = re.findall(r"---  E-Ef =\s+(\S+)\s+k =\s+(\S+)\s+(\S+)", text)
values = re.findall(r"E-Ef\(ev\), T(?:\(x2 spins\))? =\s+\S+\s+(\S+)", text)
assert len(pairs) == 3 * len(kpts) == len(values), (len(pairs), len(kpts), len(values))
worst = max(abs(float(v) - t_total(float(e), (float(x), float(y)))) for (e, x, y), v in zip(pairs, values))
print("largest deviation from the closed form", worst)
sys.exit(0 if worst < 1e-6 else 1)
PY
  # The same transmissions on one process (the slab blocks joined otherwise).
  sed "s/tran_file = 'bar.dat'/tran_file = 'bar1.dat'/" barrier.in > barrier1.in
  run_ok barrier1 1 "$ballistra"
  paste <(awk '/E-Ef\(ev\), T/ {print $NF}' barrier.out) <(awk '/E-Ef\(ev\), T/ {print $NF}' barrier1.out) > np.txt
  [ "$(wc -l < np.txt)" = 30 ] || fail "T lines of the two layouts: $(wc -l < np.txt)"
  while read -r a b; do close "$b" "$a" 0.0000001 "T on 1 and 2 processes"; done < np.txt
  # The channels at k = 0 and 8 eV: T_j of the open plane wave G = 0 and of the four of the first
  # shell, R_j = 1 - T_j.
  awk '/---  ie =          3  ik =          1$/ {on = 1} on && /Total T_j, R_j/ {print $5, $6} on && /T\(x2 spins\)/ {exit}' barrier.out > channels.txt
  [ "$(wc -l < channels.txt)" = 5 ] || fail "channels at k = 0, 8 eV: $(cat channels.txt)"
  "$python" - channels.txt << 'PY' || fail "per-channel T at k = 0"
import cmath, sys
ry, ef, v0, v1, w, g1 = 13.605691930242388, -0.25, -0.3, -0.2, 3.2, (2 * cmath.pi / 10) ** 2
def t(en):
    s2 = abs(cmath.sin(cmath.sqrt(en - v1) * w)) ** 2
    return 1 / (1 + (v1 - v0) ** 2 * s2 / (4 * (en - v0) * abs(en - v1)))
e = 8.0 / ry + ef
want = sorted([t(e), t(e - g1.real), t(e - g1.real), t(e - g1.real), t(e - g1.real)])
got = sorted(float(l.split()[0]) for l in open(sys.argv[1]))
ref = [float(l.split()[1]) for l in open(sys.argv[1])]
ok = all(abs(a - b) < 1e-5 for a, b in zip(got, want))
ok = ok and all(abs(float(l.split()[0]) + float(l.split()[1]) - 1) < 2e-5 for l in open(sys.argv[1]))
sys.exit(0 if ok else 1)
PY
  # The totals: the tran file equals the T_tot lines; Sum over the full-zone file / 16 and
  # Sum w T over the IBZ (weights of the summary) equal T_tot.
  for ie in 1 2 3; do
    present "ibz_cryst_bar.dat_e$ie" "bz_cryst_bar.dat_e$ie" "bz_cart_bar.dat_e$ie"
    tot=$(awk -v n=$ie '$1 == "T_tot" {c++; if (c == n) print $3}' barrier.out)
    close "$(awk -v n=$((ie + 1)) 'NR == n {print $2}' bar.dat)" "$tot" 0.0000001 "tran file, energy $ie"
    close "$(awk '$1 !~ /#/ {s += $3; n++} END {printf "%.8f", s / n}' "bz_cryst_bar.dat_e$ie")" "$tot" 0.0002 "full-zone mean of T, energy $ie"
    awk '/wk =/ {print $NF}' barrier.out > weights.txt
    close "$(awk 'NR == FNR {w[FNR] = $1; next} $1 !~ /#/ {i++; s += w[i] * $3} END {printf "%.8f", s}' weights.txt "ibz_cryst_bar.dat_e$ie")" "$tot" 0.0002 "IBZ sum of w T, energy $ie"
  done

  # A perfect lead: the scattering region a copy of the lead. T = 2 nchan at every energy and
  # every channel goes through whole.
  cp bar.l perfect.l
  sed '8s/^0 0 0 0$/-1 0 0 0/' bar.l > perfect.s
  input perfect "  lread_cond = .true.\n  save_file = 'perfect'\n  ikind = 1\n  ecut2d = 1.0\n  ewind = 200.0\n  tran_file = 'perfect.dat'" "1\n0.1 0.2 1.0\n4\n0.5\n2.0\n5.0\n8.0\n"
  sed -i 's/\\n/\n/g' perfect.in
  run_ok perfect 1 "$ballistra"
  paste <(awk '/Nchannels of the left tip/ {print $NF}' perfect.out) \
    <(awk '/T\(x2 spins\) =/ {print $NF}' perfect.out) > steps.txt
  [ "$(wc -l < steps.txt)" = 4 ] || fail "perfect lead: $(cat steps.txt)"
  while read -r n t; do close "$t" "$((2 * n))" 0.0000001 "T of $n open channels"; done < steps.txt
  [ "$(awk '/Nchannels/ {print $NF}' perfect.out | sort -u | wc -l)" -ge 2 ] || fail "the energies open only one channel count"
  awk '/Total T_j, R_j/ && ($5 != "1.00000" || $6 != "0.00000") {exit 1}' perfect.out || fail "a channel not transmitted whole"
  paste <(awk '/T\(x2 spins\) =/ {print $NF}' perfect.out) <(awk '$1 !~ /#/ {print $2}' perfect.dat) |
    while read -r a b; do close "$b" "$a" 0.00001 "tran file against the printed T"; done

  # Regions read from their files hold no ground state, hence no dense grid: their states are
  # not plotted (lorb, and lcharge, which sets it).
  input lorb "$base\n  lorb = .true." "1\n0.0 0.0 1.0\n1\n0.5\n"
  input charge "  lread_cond = .true.\n  save_file = 'perfect'\n  ikind = 1\n  ecut2d = 1.0\n  ewind = 200.0\n  lcharge = .true." "1\n0.0 0.0 1.0\n2\n0.5\n0.7\n"
  sed -i 's/\\n/\n/g' lorb.in charge.in
  refused lorb 2 "scat_states_plot: states of regions read from their files are not plotted: a region file holds no ground state, hence no dense grid"
  refused charge 1 "scat_states_plot: states of regions read from their files are not plotted"

  # Restart: a soft stop after the first pair ends with status 0 and no summary; recover takes
  # the stored pair and computes the others: the same tran file as an uninterrupted run. A
  # changed energy list is refused.
  input whole "$base\n  tran_file = 'whole.dat'" "1\n0.1 0.0 1.0\n3\n0.5\n2.0\n8.0\n"
  input stopped "$base\n  tran_file = 'resumed.dat'\n  tran_prefix = 'bar'\n  outdir = './'\n  max_seconds = 1.0e-6" "1\n0.1 0.0 1.0\n3\n0.5\n2.0\n8.0\n"
  input resumed "$base\n  tran_file = 'resumed.dat'\n  tran_prefix = 'bar'\n  outdir = './'\n  recover = .true." "1\n0.1 0.0 1.0\n3\n0.5\n2.0\n8.0\n"
  input changed "$base\n  tran_file = 'changed.dat'\n  tran_prefix = 'bar'\n  outdir = './'\n  recover = .true." "1\n0.1 0.0 1.0\n3\n0.5\n2.5\n8.0\n"
  sed -i 's/\\n/\n/g' whole.in stopped.in resumed.in changed.in
  run_ok whole 2 "$ballistra"
  launch 2 "$ballistra" -i stopped.in > stopped.out 2> stopped.err
  status=$?
  [ "$status" -eq 0 ] || fail "soft stop: exit status $status, expected 0"
  grep -q "ballistra stopped before its end" stopped.out && fail "soft stop: a closing message"
  absent resumed.dat
  present bar.cond_save/data-file.xml bar.cond_save/transmission_k1_e1
  absent bar.cond_save/transmission_k1_e2
  run_ok resumed 2 "$ballistra"
  has resumed.out "Reading transmission from restart file:"
  [ "$(grep -c 'File not found' resumed.out)" = 2 ] || fail "resumed run: $(grep -c 'File not found' resumed.out) pairs computed, expected 2"
  cmp -s whole.dat resumed.dat || fail "the resumed tran file differs from the uninterrupted one"
  refused changed 2 "error while reading energies from info file"
  ;;

ultrasoft)
  cp "$test_data/pseudo/Fe_us_nlcc_pz.UPF" . || die "no iron file"
  # inside: the atom in the middle of the cell, every sphere inside (the orbital projections from
  # the slab integrals); across: the atom at 0.05 alat, every sphere crosses both ends (the
  # projections from the lead's states, the augmentation across z = 0 from the image orbital).
  CELL=0.65 fe_wire inside 0.325 "  Fe  55.845  Fe_us_nlcc_pz.UPF"
  CELL=0.65 fe_wire across 0.05 "  Fe  55.845  Fe_us_nlcc_pz.UPF"
  run_ok inside.scf 2 "$tarvel" || finish
  run_ok across.scf 2 "$tarvel" || finish
  length=$(awk 'BEGIN {printf "%.10f", 0.65 * 8}')
  for p in inside across; do
    # Unit-current Bloch states (lcharge: not normalized): the charge per cell equals L / v with
    # v = dE/dk, that is 2 pi dk/dE for k in units of 2 pi/L and E in Ry; dk/dE by the five-point
    # rule (states near a band edge, where that rule and the three-point one differ by more than
    # 1e-2, are left out). Without the augmentation charge the d states fall short by half.
    input "${p}_charge" "  outdir = './out'\n  prefixl = '$p'\n  lcharge = .true.\n  ewind = 3.0\n  epsproj = 1.0e-6" "1\n0.0 0.0 1.0\n5\n-0.01\n-0.005\n0.0\n0.005\n0.01\n"
    sed -i 's/\\n/\n/g' "${p}_charge.in"
    run_ok "${p}_charge" 2 "$ballistra" || continue
    "$python" -c "import sys; sys.path.insert(0, '.'); import charges; sys.exit(charges.unit_current('${p}_charge.out', $length))" ||
      fail "$p: the charge of a unit-current Bloch state is not 2 pi dk/dE"
    # The same states normalized (the wire across the ends): one electron per cell each; the XSF
    # data of one of them (the grid with its periodic copies, read by ase) integrates to 1 too.
    if [ "$p" = across ]; then
      input "${p}_plots" "  outdir = './out'\n  prefixl = '$p'\n  lorb3d = .true.\n  ewind = 3.0\n  epsproj = 1.0e-6"
      sed -i 's/\\n/\n/g' "${p}_plots.in"
      mkdir -p "$p.plots" && cd "$p.plots" && ln -sf ../out out && ln -sf ../charges.py charges.py
      run_ok "../${p}_plots" 2 "$ballistra"
      "$python" - "../${p}_plots.out" "$length" << 'PY' || fail "$p: a normalized state does not hold one electron (report or XSF)"
import sys
sys.path.insert(0, ".")
import ase.io
from charges import plot_charges
q = [x for c in plot_charges(sys.argv[1], float(sys.argv[2])) for x in c["q"]]
print("charges of the normalized states", q)
assert len(q) >= 4 and all(abs(x - 1) < 1e-5 for x in q), q
atoms = ase.io.read("wfc_lr_k1e1n1", format="xsf")
data = ase.io.read("wfc_lr_k1e1n1", format="xsf", read_data=True)
assert atoms.get_chemical_symbols() == ["Fe"], atoms
cell = data[:-1, :-1, :-1]
total = cell.sum() * atoms.get_volume() / 0.529177210903 ** 3 / cell.size
print("XSF charge", total)
sys.exit(0 if abs(total - 1) < 1e-4 else 1)
PY
      cd "$work" || die "no work directory"
    fi
    # The perfect lead: the scattering states of each incidence, eigenchannel combinations of the
    # unit-current Bloch states, carry together the charge of those states.
    input "${p}_perfect" "  outdir = './out'\n  prefixl = '$p'\n  prefixs = '$p'\n  ikind = 1\n  lorb = .true.\n  ewind = 3.0\n  epsproj = 1.0e-6"
    sed -i 's/\\n/\n/g' "${p}_perfect.in"
    run_ok "${p}_perfect" 2 "$ballistra" || continue
    n=$(awk '/Nchannels of the left tip/ {print $NF}' "${p}_perfect.out")
    close "$(awk '/T\(x2 spins\) =/ {print $NF}' "${p}_perfect.out")" "$((2 * ${n:-0}))" 0.000001 "$p: T of the perfect lead"
    "$python" - "${p}_perfect.out" "${p}_charge.out" "$length" << 'PY' || fail "$p: the scattering states do not carry the charge of the Bloch states"
import sys
sys.path.insert(0, ".")
from charges import plot_charges
L = float(sys.argv[3])
scatt = plot_charges(sys.argv[1], L)
bloch = plot_charges(sys.argv[2], L)[4:6]  # the right- and left-moving states at E = 0
assert len(scatt) == 2 and [c["right"] for c in bloch] == [True, False], (len(scatt), bloch)
ok = True
for s, b in zip(scatt, bloch):
    print(s["right"], sum(s["q"]), sum(b["q"]))
    ok = ok and abs(sum(s["q"]) - sum(b["q"])) < 1e-3 * sum(b["q"])
sys.exit(0 if ok else 1)
PY
  done
  # The region files hold no augmentation functions: plots of their states are refused.
  input usfile "  outdir = './out'\n  prefixl = 'across'\n  lwrite_cond = .true.\n  save_file = 'across'"
  input usread "  lread_cond = .true.\n  save_file = 'across'\n  ecut2d = 20.0\n  lorb = .true."
  sed -i 's/\\n/\n/g' usfile.in usread.in
  run_ok usfile 2 "$ballistra"
  refused usread 2 "scat_states_plot: states of regions with augmentation charges read from their files are not plotted: a region file holds no ground state"
  ;;

ultrasoft-nc)
  # The wire across the ends in a noncollinear run: the spinor projections give the augmentation
  # charge, each state of the Kramers pairs its unit-current charge.
  cp "$test_data/pseudo/Fe_us_nlcc_pz.UPF" . || die "no iron file"
  CELL=0.65 fe_wire across 0.05 "  Fe  55.845  Fe_us_nlcc_pz.UPF" "noncolin = .true."
  run_ok across.scf 4 "$tarvel" || finish
  input across_charge "  outdir = './out'\n  prefixl = 'across'\n  lcharge = .true.\n  ewind = 3.0\n  epsproj = 1.0e-6" "1\n0.0 0.0 1.0\n5\n-0.01\n-0.005\n0.0\n0.005\n0.01\n"
  sed -i 's/\\n/\n/g' across_charge.in
  run_ok across_charge 4 "$ballistra" || finish
  has across_charge.out "--- z, Ang       n(z)       m_x(z)      m_y(z)      m_z(z) ---"
  "$python" -c "import sys; sys.path.insert(0, '.'); import charges; sys.exit(charges.unit_current('across_charge.out', $(awk 'BEGIN {print 0.65 * 8}')))" ||
    fail "the charge of a unit-current noncollinear Bloch state is not 2 pi dk/dE"
  ;;

ultrasoft-so)
  # The spinor projections of a species with spin-orbit data go through its spin-orbit
  # coefficients: each unit-current Bloch state carries its charge 2 pi dk/dE.
  cp "$test_data/pseudo/Pt_rel_us_pz.UPF" . || die "no platinum file"
  ATOMS="  Pt  0.0  0.0  0.05" CELL=0.65 fe_wire pt 0.05 "  Pt  195.078  Pt_rel_us_pz.UPF" \
    "noncolin = .true., lspinorb = .true."
  run_ok pt.scf 4 "$tarvel" || finish
  input pt_charge "  outdir = './out'\n  prefixl = 'pt'\n  lcharge = .true.\n  ewind = 3.0\n  epsproj = 1.0e-6" "1\n0.0 0.0 1.0\n5\n-0.01\n-0.005\n0.0\n0.005\n0.01\n"
  sed -i 's/\\n/\n/g' pt_charge.in
  run_ok pt_charge 4 "$ballistra" || finish
  "$python" -c "import sys; sys.path.insert(0, '.'); import charges; sys.exit(charges.unit_current('pt_charge.out', $(awk 'BEGIN {print 0.65 * 8}')))" ||
    fail "the charge of a unit-current spin-orbit Bloch state is not 2 pi dk/dE"
  ;;

plus-u)
  cp "$test_data/pseudo/Fe_us_nlcc_pz.UPF" "$test_data/pseudo/Fe_paw_pz.UPF" . || die "no iron files"
  # The Hubbard sphere of the iron 3d wavefunction reaches 10 bohr; confined within 3.2 bohr it
  # fits a scattering region of two atoms.
  "$python" "$here/cond_confined_chi.py" Fe_us_nlcc_pz.UPF Fe_d.UPF 2 2.0 3.2 || die "confined wavefunction"
  fe_wire lead 0.05 "  Fe  55.845  Fe_us_nlcc_pz.UPF"
  CELL=1.2 NAT=2 NTYP=2 KZ=2 ATOMS="  Fe   0.0  0.0  0.05
  Fe1  0.0  0.0  0.65" fe_wire hub 0 "  Fe  55.845  Fe_us_nlcc_pz.UPF
  Fe1 55.845  Fe_d.UPF" "lda_plus_u = .true., Hubbard_U(2) = 3.0, U_projection_type = 'atomic'"
  run_ok lead.scf 2 "$tarvel" || finish
  run_ok hub.scf 2 "$tarvel" || finish
  input atomic "  outdir = './out'\n  prefixl = 'lead'\n  prefixs = 'hub'\n  ikind = 1" "1\n0.0 0.0 1.0\n2\n0.0\n0.3\n"
  sed -i 's/\\n/\n/g' atomic.in
  run_ok atomic 2 "$ballistra" || finish
  has atomic.out "Simplified LDA+U calculation (l_max = 2) with parameters (eV):"
  has atomic.out "atomic species    L          U    alpha       J0     beta"
  [ "$(awk '$1 == "Fe1" && NF == 6 {print $2, $3, $4}' atomic.out)" = "2 3.0000 0.0000" ] || fail "the Hubbard table: $(grep -A3 'atomic species' atomic.out)"
  close "$(awk '/Scatt. region L =/ {print $NF}' atomic.out)" 1.2 0.0000001 "length of the scattering region"
  # Each atom brings the 18 orbitals of its projectors (all 18 cross the ends of the lead); in the
  # scattering region the first atom's cross its left end and its images its right end, the d
  # atom's lie inside with the 5 Hubbard orbitals after them.
  nat_orb=$(awk '/Information about left\/right lead/ {on = 1} on && /nocros/ {print $NF; exit}' atomic.out)
  [ "$(awk '/Information about left\/right lead/ {on = 1} on && $1 == "norb" {print $NF; exit}' atomic.out)" = "$((2 * nat_orb))" ] || fail "orbitals of the lead"
  [ "$(awk '/Information about scattering region/ {on = 1} on && $1 == "noins" {print $NF; exit}' atomic.out)" = "$((nat_orb + 5))" ] || fail "inside orbitals of the +U scattering region: $(grep -A4 'Information about scattering region' atomic.out)"
  [ "$(awk '/Information about scattering region/ {on = 1} on && $1 == "norb" {print $NF; exit}' atomic.out)" = "$((3 * nat_orb + 5))" ] || fail "orbitals of the +U scattering region"
  # U = 3 eV on the d shell of one atom of a wire that transmits nearly all its channels.
  n=$(awk '/Nchannels of the left tip/ {print $NF; exit}' atomic.out)
  t=$(awk '/T\(x2 spins\) =/ {print $NF; exit}' atomic.out)
  awk -v t="$t" -v n="${n:-0}" 'BEGIN {exit !(t > 0 && t < 2 * n - 0.5)}' || fail "T = $t of the +U region with $n channels"
  # A lead computed with the atomic projection is refused.
  input hublead "  outdir = './out'\n  prefixl = 'hub'"
  sed -i 's/\\n/\n/g' hublead.in
  refused hublead 2 "+U atoms are allowed only in scatt. region"
  # The pseudized projection: the Hubbard term is in the nonlocal coefficients of the ground
  # state, every region keeps its orbitals, and the perfect lead transmits every channel.
  fe_wire paw 0.05 "  Fe  55.845  Fe_paw_pz.UPF" "lda_plus_u = .true., Hubbard_U(1) = 3.0, U_projection_type = 'pseudo'"
  run_ok paw.scf 2 "$tarvel" || finish
  input pseudo "  outdir = './out'\n  prefixl = 'paw'\n  prefixs = 'paw'\n  ikind = 1\n  ewind = 3.0" "1\n0.0 0.0 1.0\n2\n-0.5\n0.5\n"
  sed -i 's/\\n/\n/g' pseudo.in
  run_ok pseudo 2 "$ballistra" || finish
  [ "$(awk '$1 == "Fe" && NF == 6 {print $2, $3}' pseudo.out | sort -u)" = "2 3.0000" ] || fail "the Hubbard table of the pseudized projection"
  grep -q "Scatt. region L =" pseudo.out && fail "the pseudized projection built Hubbard orbitals"
  [ "$(awk '/Information about left\/right lead/ {on = 1} on && $1 == "norb" {print $NF; exit}' pseudo.out)" = \
    "$(awk '/Information about scattering region/ {on = 1} on && $1 == "norb" {print $NF; exit}' pseudo.out)" ] || fail "orbitals of the pseudized +U region"
  paste <(awk '/Nchannels of the left tip/ {print $NF}' pseudo.out) <(awk '/T\(x2 spins\) =/ {print $NF}' pseudo.out) > steps.txt
  [ "$(wc -l < steps.txt)" = 2 ] || fail "pseudized +U perfect lead: $(cat steps.txt)"
  while read -r n t; do close "$t" "$((2 * n))" 0.000001 "T of $n open channels, pseudized +U"; done < steps.txt
  ;;

refusals)
  "$python" "$here/cond_region_file.py" free .l constant 6 6 8 > /dev/null || die "python region file"
  "$python" "$here/cond_region_file.py" free .s constant 6 6 8 > /dev/null || die "python region file"
  "$python" "$here/cond_region_file.py" free .r constant 6 6 8 > /dev/null || die "python region file"
  base="  lread_cond = .true.\n  save_file = 'free'\n  ecut2d = 4.0"
  input layout "$base"
  sed -i 's/\\n/\n/g' layout.in
  refused layout 3 "you should use 2^N number of CPUs"
  refused layout 2 "pools not implemented" -nk 2
  input energies "$base\n  start_e = 6" "1\n0.0 0.0 1.0\n5\n0.0\n0.1\n0.2\n0.3\n0.4\n"
  input tkplot "$base\n  tk_plot = -1\n  ikind = 1" "0\n2 2 0 0\n1\n0.0\n"
  input restart "$base\n  ikind = 1\n  recover = .true."
  input lorb "$base\n  ikind = 2\n  lorb = .true."
  input ikind "$base\n  ikind = 3"
  input negative "$base" "-1\n2 2 0 0\n1\n0.0\n"
  input weights "$base" "2\n0.0 0.0 0.0\n0.5 0.0 0.0\n1\n0.0\n"
  input missing "  lread_cond = .true.\n  save_file = 'nothing'\n  ecut2d = 4.0"
  input noecut "  lread_cond = .true.\n  save_file = 'free'"
  input long "  prefixl = '$(printf 'p%.0s' $(seq 300))'"
  input namelist "  ikind = 1\n  no_such_variable = 2"
  input noregion "  ikind = 0\n  lwrite_cond = .true."
  input tkname "$base\n  ikind = 1\n  tk_plot = 1\n  tran_file = '$(printf 't%.0s' $(seq 40))'" "0\n2 2 0 0\n1\n0.0\n"
  input orbj "$base\n  ikind = 1\n  orbj_in = 1\n  orbj_fin = 3"
  for f in energies tkplot restart lorb ikind negative weights missing noecut long namelist noregion tkname orbj; do
    sed -i 's/\\n/\n/g' "$f.in"
  done
  refused energies 1 "wrong value of start_e"
  refused tkplot 1 "tk_plot should be > 0"
  refused restart 1 "you must specify tran_prefix in order to restart"
  refused lorb 1 "lorb not working with ikind = 2"
  refused ikind 1 "ikind must be 0, 1 or 2"
  refused negative 1 "wrong number of k points"
  refused weights 1 "the weights of the k points sum to zero"
  # A missing region file is created empty, and its first read meets the end.
  refused missing 1 "reading nothing.l: end of file"
  present nothing.l
  [ -s nothing.l ] && fail "nothing.l is not empty"
  refused noecut 1 "ecut2d must be given"
  refused long 1 "prefixl is longer than 256 characters"
  refused namelist 1 "reading inputcond namelist"
  refused noregion 1 "no ground state of the left lead"
  refused tkname 1 "is longer than 50 characters"
  absent "ibz_cryst_$(printf 't%.0s' $(seq 40))_e1"
  refused orbj 1 "orbj_in, orbj_fin must select orbitals of the scattering region"
  absent .l
  # An empty energy list, and a count the input does not hold.
  input noenergy "$base" "1\n0.0 0.0 1.0\n0\n"
  input manyenergies "$base" "1\n0.0 0.0 1.0\n2000000000\n0.0\n"
  input manyk "$base" "2000000000\n0.0 0.0 1.0\n1\n0.0\n"
  input hugeenergies "$base\n  denergy = 0.1" "1\n0.0 0.0 1.0\n2147483647\n"
  input nanenergy "$base" "1\n0.0 0.0 1.0\n2\n0.0\nNaN\n"
  input nanewind "$base\n  ewind = NaN"
  # Region files with a value that is not finite (read as it stands: the lattice parameter must
  # be positive, the eigen-solvers of the slab problems stop on the rest), or counts the file
  # cannot hold (the lines of
  # the python file: 2 alat, 7 sarea, 8 the Fermi energy, 9 the grid and slabs, 10 the orbitals,
  # 19 the first line of the potential).
  sed '8s/.*/NaN/' free.l > nanef.l
  sed '2s/^[^ ]*/NaN/' free.l > nanalat.l
  sed '7s/.*/Infinity/' free.l > nanarea.l
  sed '9s/.*/6 6 800000000/' free.l > hugenrz.l
  sed '9s/.*/200000 200000 8/' free.l > hugegrid.l
  sed '10s/.*/0 100000000 100000000 100000000/' free.l > hugeorb.l
  awk 'NR == 19 {sub(/^ *[^ ]+/, "                 NaN")} {print}' free.l > nanpot.l
  for f in nanef nanalat nanarea hugenrz hugegrid hugeorb nanpot; do
    input "r$f" "  lread_cond = .true.\n  save_file = '$f'\n  ecut2d = 4.0"
  done
  for f in noenergy manyenergies manyk hugeenergies nanenergy nanewind rnanef rnanalat rnanarea rhugenrz rhugegrid rhugeorb rnanpot; do
    sed -i 's/\\n/\n/g' "$f.in"
  done
  refused noenergy 1 "the number of energies must be positive"
  refused manyenergies 1 "reading energy list"
  refused manyk 1 "2D k-point"
  # An energy list beyond the memory is refused before it is allocated (34 GB here).
  refused hugeenergies 1 "reading energy list: 2147483647 energies need about"
  # A NaN energy or ewind is taken as read: the NaN energy reaches the lead's eigenproblem, the
  # NaN window selects no eigenvalue bound and the run ends.
  refused nanenergy 1 "error on zggev"
  run_ok nanewind 1 "$ballistra"
  # A region boundary gives the slab counts: one that is no number is refused.
  input nanbds "  lread_cond = .true.\n  save_file = 'free'\n  ecut2d = 4.0\n  bds = NaN"
  sed -i 's/\\n/\n/g' nanbds.in
  refused nanbds 1 "bds must be a finite number"
  # A NaN ecut2d counts no plane wave beyond G = 0.
  input nanecut "  lread_cond = .true.\n  save_file = 'free'\n  ecut2d = NaN"
  sed -i 's/\\n/\n/g' nanecut.in
  run_ok nanecut 1 "$ballistra" && has nanecut.out "ngper, n2d =            1           1"
  refused rnanef 1 "info =/= 0"
  refused rnanalat 1 "region file nanalat.l: the lattice parameter and 2 pi / alat must be positive"
  refused rnanarea 1 "the energy is too close to a band edge"
  refused rhugenrz 1 "region file hugenrz.l: the slab potential of 800000000 slabs"
  refused rhugegrid 1 "region file hugegrid.l: the slab potential of 8 slabs on a 200000 x 200000 grid"
  refused rhugeorb 1 "region file hugeorb.l: the tables of 100000000 orbitals"
  refused rnanpot 1 "error on zggev"
  # A cut-off beyond the in-plane grid: every plane wave of the 6 x 6 grid, the slab problems of
  # the whole basis.
  input wide "  lread_cond = .true.\n  save_file = 'free'\n  ecut2d = 48.0"
  sed -i 's/\\n/\n/g' wide.in
  run_ok wide 1 "$ballistra"
  [ "$(awk '/ngper, shell number =/ {print $5; exit}' wide.out)" = 36 ] || fail "ngper: $(grep 'ngper,' wide.out), expected the 36 points of the grid"
  ;;
*)
  die "unknown case $case_name"
  ;;
esac
finish "ballistra $case_name: all checks passed"

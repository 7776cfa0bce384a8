#!/usr/bin/env bash
# quasiprep on the CH4 fixture (tests/data/gw/ch4, saved by tarvel in SAVE by the fixture
# gw_ch4_save). Each case copies the save into a fresh directory of its own.
#   restart7:   restart_quasiel=7 on 1, 2 and 4 processes: status 0, "MAX_NGM:" with the G
#               vectors below 15 Ry of the Gamma-point half sphere (counted by python from the
#               cube's reciprocal lattice), the
#               "USE RESTART" lines 1, 3, 4, 5 in order, "QUASIPREP COMPLETED".
#   input:      no inputquasiprep group, or another group: status 1 and "reading inputquasiprep
#               namelist"; an empty group reads the default prefix "export" (not there: the
#               loader's refusal).
#   outdir:     without outdir the save is found in $SORVANE_TMPDIR, or in "./" when it is empty
#               or unset.
#   selfconsistent: l_selfconsistent without "bands.dat": a non-zero status naming the file;
#               a file of one leading count with a line short of a value is refused naming
#               the line; with one count and free-form lines, and with quasiel's layout (two
#               counts, fixed columns that touch below -100 eV), the run completes.
#   energies:   l_verbose prints the band energies, gathered on 1 and 2 processes: the same
#               lines as tarvel's report and the saved eigenvalues (Ha) within the 1e-4 eV of
#               the print.
#   stops:      a fresh run with l_exchange on 4 processes: the Coulomb kernel first ("V(G=0) = "
#               within 1e-3 of 8 pi/(tpiba2 omega) times the mean of 1/q^2 over the reciprocal
#               cube, 3 times a two-dimensional integral computed by python), one "vgq" file per
#               process, then the 8 "Exchange energy" lines of the periodic kernel (all <= 0),
#               then stage 1 with its ".vpot_no" and (lanczos_restart 4: no Lanczos bases)
#               the stop of stage 3 naming the head program's ".e_head", status 1; without
#               l_exchange stage 0 runs and the run stops there too.
#   exchange:   restart_quasiel=3 with the truncated interaction: one "Exchange energy" line per
#               state, all <= 0, ".exchange" with 1 + nspin records holding the printed values;
#               nset 1, 7 and 250 and 1, 2 and 4 processes give the same file to 1e-12; with the
#               periodic kernel (computed by an l_exchange run first) stage 3 stops naming the
#               head program's missing ".e_head".
#   fock:       Hartree-Fock runs of tarvel with the spherically cut interaction (H2 in a 12-bohr
#               cube, one band; the fixture's CH4, four bands): the "Exchange energy" of the
#               state (the sum over the occupied states) from restart_quasiel=3 with the
#               truncated interaction of radius 0.49 of the cell edge equals tarvel's last
#               "+ Fock energy" to 1e-5 Ry.
#   hybrid:     the same methane in PBE0 (saved by tarvel here): the exact-exchange set-up of the
#               driver runs on 2 processes and the run completes; stage 0's "KS energy:" (H with
#               the exact exchange) are tarvel's last band energies within the 1e-4 eV of its print.
#   stage0:     stage 0 on a tightly converged save of the fixture (tarvel here), checked by
#               check_stage0.py against the saved states: ".wannier" and ".dft_xc" (records,
#               rotation, Spread, position-matrix functional, centres on the C-H bonds, the LDA
#               and Hartree elements in numpy, "KS energy:" against the eigenvalues), "real_whole"
#               (Parseval, back to the coefficients) for 8 and for 7 bands; nset 1, 3 and 250
#               give the same files, 4 processes the same values; two spins of the unpolarized
#               molecule give the files of both and the one-spin elements; a translation of the molecule
#               by a grid vector moves every centre by it; a cell that is not orthorhombic and a
#               "bands.dat" longer than the bands are refused, and so is a run that is not
#               Gamma-only (status 1).
#   fast:       l_verbose with the truncated interaction (restart_quasiel=3) on 1 and 4
#               processes: the two custom grids have one size, the 8 "EXCHANGE FAST" values are
#               positive and equal minus the "Exchange energy" lines within 1e-3 relative for
#               the occupied states (5e-3 for the empty ones), and agree between the runs. The
#               driver's state grid holds only the 15 Ry wave sphere, so the pair products lose
#               their components out to 60 Ry (the dense sphere of "Exchange energy"); the
#               largest loss, 3.9e-3, is that of the empty state 8. The agreement to
#               rounding on the dense grid, and its approach with the product cutoff, are
#               checked by mpi_test_exchange_custom.
#   refusals:   num_nbnds above the 8 bands, a prefix with "/", nset = 0, nprow *
#               npcol not the process count: status 1 and the message naming the option.
#   fake:       pmat_type 4 on 4 processes (lanczos_restart 4: the run ends at stage 3's wings):
#               "Number of projected orthonormalized plane waves:", one "FK state:" and one
#               "FK GS" per valence state, "Calculate FK matrix"; "fcw", "fmat" per process,
#               ".nfcws", "oap", "fsr", ".restart_fk0_status" with -1; gwprep_dump: Gram error
#               of "fcw" below 1e-10, "fmat" asymmetry below 1e-12; a restart from "2, N2, 5000"
#               and one from the last valence state give the fresh "fcw" and "fmat" (1e-12, numpy);
#               1 against 4 processes (s_pmat 1e-10): the top 20 eigenvalues of "fmat" within
#               1e-7; l_iter_algorithm false against true: below and within 1e-4 relative (the
#               diagonalization keeps at most numpw_pw / 2 states per valence state).
#   fake_real:  the real-space builders against the plane-wave one on 4 processes (s_pmat
#               1e-10): the plane-wave builder's "fcw" orthonormal (1e-10); l_real and lwannier
#               with wannier_thres 0 (both keep the products whole on the grid) the same "fcw"
#               and "fmat" (1e-10); their top 20 "fmat" eigenvalues not below the plane-wave
#               ones, their sum above; no restart files of lwannier; l_real restarted from
#               "2, N2, 5000" gives the fresh "fcw" and "fmat" (1e-12); wannier_thres 93 (the
#               I/O process keeps no point of orbitals 1 and 3) and 1e-3 complete, the Gram
#               matrix of "fcw" (the sphere part of states orthonormal on the grid) between 0
#               and 1, "fmat" symmetric.
#   basis:      the optimal polarizability basis and "wiwjwfc_red" (lanczos_restart 4: stage 1
#               completes, no Lanczos bases follow). pmat_type 4 with numw_prod at the largest
#               eigenvalue gap of "fmat" between 8 and 24: the "POLARIZABILITY eigen:" values
#               are the top numw_prod eigenvalues of gwprep_dump fmat-eig (1e-8 relative);
#               gwprep_dump basis (the record words of all processes: 2 x the G vectors of
#               the half sphere below 15 Ry, counted by python): numw_prod + 1 records, the last
#               the G = 0 unit vector, every other G = 0 entry 0, Gram error below 1e-10;
#               pmat_type 3 on the same processes: projector distance to type 4 below the
#               accuracy of its solver's threshold, 3 sqrt(2 numw 1e-8 / gap); 1
#               process: the same eigenvalues (1e-7); l_truncated_coulomb: numw_prod records;
#               extra_pw_cutoff 1 Ry: "Number of G states added to the polarizability basis"
#               2 (n_G - 1), n_G counted by python, that many more records, orthonormal.
#               pmat_type 5 (pmat_cutoff 2 Ry): "Number of G states" 2 (n_G - 1); one fewer
#               numw_prod: "numw_prod too small:" and status 1; extra_pw_cutoff = pmat_cutoff:
#               the duplicates dropped and counted, the file orthonormal. pmat_type 1: every
#               "Eig prod:" within 1e-4 of -1.
#   coulomb:    the Coulomb matrix of the basis (pmat_type 4, numw_prod 12, lanczos_restart 4)
#               on 1 and 4 processes: ".uterms" holds 13 records, record i of i values, that
#               mirrored are ".vpot_no" as the GW program's reader gives it (gwprep_dump vpot),
#               symmetric and positive definite (numpy Cholesky); the G = 0 unit vector (last)
#               has the printed "V(G=0) = " on the diagonal and zeros beside it; 4 processes
#               give the eigenvalues of 1 (1e-8 relative), nset 5 and 1 the matrix of nset 250
#               (1e-14). Restarted at stage 6 with l_full and
#               l_simple (1 process): 13 records each; on the grid the plain records are
#               orthonormal, (1/N) sum_r w_i(r) (v w_j)(r) is ".vpot_no" (1e-10), and the last
#               Coulomb record is the constant "V(G=0) = ". l_v_basis: the "v_basis:" values
#               ascending above v_cutoff, one record more in ".uterms" than there are values,
#               the basis file orthonormal.
#   restarts:   the restart table of the driver on whole runs (truncated interaction, l_full and
#               l_simple, 2 processes): a fresh run, then copies of it restarted at
#               restart_quasiel -1, 1, 2, 3, 6, 7 with lanczos_restart 0 to 4 and l_bse. The
#               files a run writes are exactly those of the stages the table says must run
#               (stage 0 ".wannier", ".dft_xc", "real_whole"; 1 the fake-conduction files,
#               ".uterms", ".vpot_no", "wiwjwfc_red"; the four Lanczos sub-stages; 3
#               ".exchange"; 6 "basis2full", "basis2simple"; l_bse the Bethe-Salpeter files),
#               each the fresh run's file byte for byte (the same program, input and
#               processes), and the "USE RESTART", skip and completion lines come in order. The
#               periodic kernel with l_exchange: the fresh run computes the kernel, prints the
#               exchange energies and stops at stage 3 without the head program's wings; a copy
#               restarted at 2 with lanczos_restart 2 reads the kernel ("vgq") before the same
#               exchange energies, counts the G = 0 vector once more in numw_prod (the
#               self-energy Lanczos files equal the fresh run's) and completes.
# Usage: check_quasiprep.sh CASE MPIEXEC QUASIPREP SAVE PYTHON [TARVEL]
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
case_name=$1 mpiexec=$2 quasiprep=$3 save=$4 python=$5 tarvel=${6-}
check_label=$case_name
make_work "quasiprep_$case_name"
cd "$work" || exit 1
cp -r "$save/ch4.save" .
unset SORVANE_TMPDIR

# input NAME TEXT: NAME.in holding TEXT
input() { printf '%s\n' "$2" > "$1.in"; }
# quasiprep NAME NP: the run of NAME.in; its status
quasiprep() {
  launch "$2" "$quasiprep" -i "$1.in" > "$1.out" 2> "$1.err"
}
# status_is NAME NP STATUS TEXT: the run ends with STATUS and its report (or CRASH) says TEXT
status_is() {
  local name=$1 np=$2 want=$3 text=$4 status
  rm -f CRASH
  quasiprep "$name" "$np"
  status=$?
  [ "$status" -eq "$want" ] || fail "$name: status $status, $want expected"
  grep -qF -- "$text" "$name.out" CRASH 2> /dev/null || fail "$name: no \"$text\" in the report"
}
# stage_lines NAME: the lines of the driver's stages, blanks collapsed
stage_lines() { grep -E 'USE RESTART|SKIPPED|QUASIPREP COMPLETED' "$1.out" | awk '{$1 = $1; print}'; }

case $case_name in
restart7)
  # G vectors of the cube with |G|^2 (2 pi/10)^2 below 15 Ry: the polarizability basis.
  max_ngm=$("$python" -c '
import math
t = (2 * math.pi / 10.0) ** 2
r = int(math.sqrt(15.0 / t)) + 1
n = sum(1 for i in range(-r, r + 1) for j in range(-r, r + 1) for k in range(-r, r + 1)
        if (i * i + j * j + k * k) * t < 15.0)
print((n + 1) // 2)  # the Gamma-point half sphere: G = 0 and one of each pair G, -G')
  want=$'USE RESTART: 1\nUSE RESTART: 3 LANCZOS_RESTART /=2,3\nUSE RESTART: 4 LANCZOS_RESTART /=2,3\nUSE RESTART: 5 LANCZOS_RESTART /=2,3\nQUASIPREP COMPLETED'
  for np in 1 2 4; do
    name=r7_np$np
    input "$name" "&inputquasiprep
  prefix = 'ch4', outdir = './', num_nbndv = 4, num_nbnds = 8, restart_quasiel = 7
/"
    quasiprep "$name" "$np" || fail "$name: status $?: $(first_error "$name.out")"
    [ "$(stage_lines "$name")" = "$want" ] || fail "$name: stage lines: $(stage_lines "$name" | tr '\n' '|')"
    # MAX_NGM: counts this process's share (the root's); the sum over processes is the whole set.
    got=$(awk '/MAX_NGM:/ {print $2; exit}' "$name.out")
    if [ "$np" -eq 1 ]; then
      [ "$got" = "$max_ngm" ] || fail "$name: MAX_NGM $got, $max_ngm expected"
    else
      between "$got" 1 "$((max_ngm - 1))" || fail "$name: MAX_NGM $got is not a share of $max_ngm"
    fi
  done
  ;;
input)
  printf '' > none.in
  status_is none 1 1 "reading inputquasiprep namelist"
  input other "&inputpp
  prefix = 'ch4'
/"
  status_is other 1 1 "reading inputquasiprep namelist"
  input empty "&inputquasiprep
/"
  quasiprep empty 1 && fail "empty: the default prefix 'export' has no save here, yet status 0"
  # S applied to the wavefunctions in the index pass (norm-conserving projectors): the run goes on.
  input spsi "&inputquasiprep
  prefix = 'ch4', outdir = './', num_nbndv = 4, num_nbnds = 8, restart_quasiel = 7,
  uspp_spsi = .true.
/"
  quasiprep spsi 2 || fail "spsi: status $?: $(first_error spsi.out)"
  has spsi.out "QUASIPREP COMPLETED"
  grep -q "export.save" empty.out CRASH 2> /dev/null || fail "empty: the loader did not look for ./export.save"
  ;;
outdir)
  mkdir -p scratch sub
  mv ch4.save scratch/
  input env "&inputquasiprep
  prefix = 'ch4', restart_quasiel = 7
/"
  SORVANE_TMPDIR=$work/scratch quasiprep env 1 || fail "SORVANE_TMPDIR: status $?: $(first_error env.out)"
  has env.out "$work/scratch/ch4.save"
  cp env.in scratch/here.in
  (cd scratch && SORVANE_TMPDIR='' launch 1 "$quasiprep" -i here.in > here.out 2>&1) ||
    fail "empty SORVANE_TMPDIR: status $?: $(first_error scratch/here.out)"
  has scratch/here.out "./ch4.save"
  (cd scratch && launch 1 "$quasiprep" -i here.in > unset.out 2>&1) ||
    fail "unset SORVANE_TMPDIR: status $?: $(first_error scratch/unset.out)"
  has scratch/unset.out "QUASIPREP COMPLETED"
  ;;
selfconsistent)
  input sc "&inputquasiprep
  prefix = 'ch4', outdir = './', num_nbndv = 4, num_nbnds = 8, restart_quasiel = 7,
  l_selfconsistent = .true.
/"
  rm -f CRASH
  quasiprep sc 2 && fail "sc: status 0 without bands.dat"
  grep -q 'bands.dat' sc.out CRASH 2> /dev/null || fail "sc: the message does not name bands.dat"
  lacks sc.out "QUASIPREP COMPLETED"
  # one leading count, then free-form lines of five values: a line short of a value is refused,
  # naming the line; the whole file is taken
  printf '%s\n' 2 '1 -16.09 0.0 -17.5 0.0' '2 -7.98 0.0 -9.0' > bands.dat
  quasiprep sc 2 && fail "sc: status 0 with a bands.dat line of four values"
  grep -q 'line 3 of "bands.dat"' sc.out CRASH 2> /dev/null || fail "sc: the refusal names no line"
  printf '%s\n' 2 '1, -16.09, 0.0, -17.5, 0.0' '  2 -7.98 0.0   -9.0 0.0' > bands.dat
  quasiprep sc 2 || fail "sc with a bands.dat of one count: status $?: $(first_error sc.out)"
  has sc.out "QUASIPREP COMPLETED"
  # quasiel's layout: two counts, then (i5,4f10.5) lines whose columns touch below -100 eV
  { printf '%8d\n%8d\n' 2 1; printf '%5d%10.5f%10.5f%10.5f%10.5f\n' 1 -116.09 0 -117.5 0 \
    2 -7.98 0 -9.0 0; } > bands.dat
  quasiprep sc 2 || fail "sc with bands.dat: status $?: $(first_error sc.out)"
  has sc.out "QUASIPREP COMPLETED"
  ;;
energies)
  # the energy lines between a k-point header ("bands (ev):", "band energies (ev):") and
  # "highest occupied"
  tarvel_bands() { sed -n '/(ev):$/,/highest occupied/p' "$1" | grep -E '^ +-?[0-9]'; }
  saved=$(sed -n '/<EIGENVALUES/,/<\/EIGENVALUES>/p' ch4.save/K00001/eigenval.xml | grep -v '<')
  for np in 1 2; do
    name=ks_np$np
    input "$name" "&inputquasiprep
  prefix = 'ch4', outdir = './', num_nbndv = 4, num_nbnds = 8, restart_quasiel = 7,
  l_verbose = .true.
/"
    quasiprep "$name" "$np" || fail "$name: status $?: $(first_error "$name.out")"
    has "$name.out" "To check, we print the KS eigenvalues:"
    [ "$(tarvel_bands "$name.out")" = "$(tarvel_bands "$save/ch4.scf.out")" ] ||
      fail "$name: the band energies differ from tarvel's report"
    "$python" - "$name.out" <<PY || fail "$name: band energies against the saved eigenvalues"
import re, sys
text = open(sys.argv[1]).read()
block = text.split("KS eigenvalues:")[1].split("(ev):")[1].split("highest")[0]
printed = [float(v) for v in block.split()]
saved = [float(v) * 27.211383860484776 for v in """$saved""".split()]
if len(printed) != 8 or len(saved) != 8:
    sys.exit(f"{len(printed)} printed, {len(saved)} saved energies")
worst = max(abs(a - b) for a, b in zip(printed, saved))
if worst > 1.1e-4:
    sys.exit(f"largest difference {worst:.2e} eV")
PY
  done
  ;;
stops)
  input exchange "&inputquasiprep
  prefix = 'ch4', outdir = './', num_nbndv = 4, num_nbnds = 8, l_exchange = .true.,
  lanczos_restart = 4
/"
  status_is exchange 4 1 "ch4.e_head"
  present ch4.vpot_no
  [ "$(grep -c 'Exchange energy' exchange.out)" -eq 8 ] || fail "exchange: not 8 exchange energies"
  awk '/Exchange energy/ && $NF + 0 > 0 {bad = 1} END {exit bad}' exchange.out ||
    fail "exchange: a positive exchange energy"
  [ "$(grep -n 'V(G=0) =' exchange.out | head -1 | cut -d: -f1)" -lt \
    "$(grep -n 'Exchange energy' exchange.out | head -1 | cut -d: -f1)" ] ||
    fail "exchange: the energies came before the kernel"
  v0=$(awk '/V\(G=0\) =/ {print $NF; exit}' exchange.out)
  truth=$("$python" -c '
import math
# 3 * integral over [-1/2, 1/2]^2 of 1/(x^2 + y^2 + 1/4) by Gauss-Legendre, 200 points a side
n = 200
def legendre(n):
    xs, ws = [], []
    for i in range(n):
        z = math.cos(math.pi * (i + 0.75) / (n + 0.5))
        for _ in range(100):
            p0, p1 = 1.0, z
            for k in range(2, n + 1):
                p0, p1 = p1, ((2 * k - 1) * z * p1 - (k - 1) * p0) / k
            dp = n * (z * p1 - p0) / (z * z - 1)
            dz = p1 / dp
            z -= dz
            if abs(dz) < 1e-15:
                break
        xs.append(0.5 * z)
        ws.append(1.0 / ((1 - z * z) * dp * dp))
    return xs, ws
xs, ws = legendre(n)
mean = 3 * sum(wi * wj / (xi * xi + xj * xj + 0.25) for xi, wi in zip(xs, ws) for xj, wj in zip(xs, ws))
tpiba2 = (2 * math.pi / 10.0) ** 2
print(8 * math.pi / (tpiba2 * 1000.0) * mean)')
  near_rel "$v0" "$truth" 1e-3 "V(G=0) against the cube mean"
  for p in 1 2 3 4; do present "ch4.vgq$p"; done
  before=$(grep -n 'V(G=0) =' exchange.out | cut -d: -f1)
  [ -n "$before" ] || fail "exchange: no V(G=0) line before the stop"
  input fresh "&inputquasiprep
  prefix = 'ch4', outdir = './', num_nbndv = 4, num_nbnds = 8, lanczos_restart = 4
/"
  status_is fresh 4 1 "ch4.e_head"
  has fresh.out "USE RESTART: 1"
  has fresh.out "MAX_NGM:"
  ;;
hybrid)
  [ -x "$tarvel" ] || die "hybrid: no tarvel given"
  mkdir -p pbe0
  cp "$test_data/pseudo/C_nc_pz.UPF" "$test_data/pseudo/H_nc_pz.UPF" pbe0/
  sed "s/nbnd = 8/nbnd = 8, input_dft = 'PBE0'/" "$test_data/gw/ch4/ch4.scf.in" > pbe0/ch4.scf.in
  (cd pbe0 && launch 2 "$tarvel" -i ch4.scf.in > ch4.scf.out 2>&1) ||
    die "hybrid: tarvel PBE0 failed: $(first_error pbe0/ch4.scf.out)"
  cd pbe0 || exit 1
  input pbe0 "&inputquasiprep
  prefix = 'ch4', outdir = './', num_nbndv = 4, num_nbnds = 8, restart_quasiel = 7
/"
  quasiprep pbe0 2 || fail "pbe0: status $?: $(first_error pbe0.out)"
  has pbe0.out "EXX: grid of k+q points"
  has pbe0.out "QUASIPREP COMPLETED"
  # Stage 0: H with the exact exchange of the orbitals gives tarvel's last band energies.
  input pbe0s0 "&inputquasiprep
  prefix = 'ch4', outdir = './', num_nbndv = 4, num_nbnds = 8
/"
  quasiprep pbe0s0 2
  has pbe0s0.out "USE RESTART: 1"
  [ "$(grep -c 'Exact exchange :' pbe0s0.out)" -eq 8 ] || fail "pbe0s0: not 8 exact-exchange elements"
  "$python" - pbe0s0.out ch4.scf.out <<'PY' || fail "pbe0s0: KS energies against tarvel's"
import re, sys
ks = [float(v) for v in re.findall(r"KS energy:\s+\d+\s+(\S+)", open(sys.argv[1]).read())]
last = open(sys.argv[2]).read().split("bands (ev):")[-1].split("highest")[0]
bands = [float(v) for v in last.split()]
if len(ks) != 8 or len(bands) != 8:
    sys.exit(f"{len(ks)} and {len(bands)} energies")
worst = max(abs(a - b) for a, b in zip(ks, bands))
if worst > 1.1e-4:
    sys.exit(f"largest difference {worst:.2e} eV")
PY
  ;;
stage0)
  [ -x "$tarvel" ] || die "stage0: no tarvel given"
  strata=$(dirname "$quasiprep")/strata
  checker=$(dirname "$0")/check_stage0.py
  # save DIR SED: tarvel on the fixture input edited by SED, converged tightly, in DIR; the
  # textual forms of its states in DIR/txt
  save() {
    mkdir -p "$1/txt"
    cp "$test_data/pseudo/C_nc_pz.UPF" "$test_data/pseudo/H_nc_pz.UPF" "$1/"
    sed -e 's/conv_thr = 1.0d-10/conv_thr = 1.0d-15/' -e "$2" "$test_data/gw/ch4/ch4.scf.in" > "$1/ch4.scf.in"
    (cd "$1" && launch 2 "$tarvel" -i ch4.scf.in > ch4.scf.out 2>&1) ||
      die "stage0: tarvel failed in $1: $(first_error "$1/ch4.scf.out")"
    local f
    # (a save with two spins keeps its states elsewhere; its runs are not checked against them)
    [ -f "$1/ch4.save/K00001/evc.dat" ] || return 0
    for f in K00001/evc.dat:evc.xml K00001/gkvectors.dat:gk.xml gvectors.dat:gv.xml; do
      printf '%s\n' convert "$1/ch4.save/${f%%:*}" "$1/txt/${f##*:}" | "$strata" > /dev/null ||
        die "stage0: strata convert of ${f%%:*}"
    done
    cp "$1/ch4.save/K00001/eigenval.xml" "$1/txt/"
  }
  # stage0 RUN SAVE NP NBNDS OPTIONS: quasiprep from scratch in RUN (a copy of SAVE's ch4.save);
  # stage 0 completes and a later stage stops where its code is not yet in the program
  stage0() {
    mkdir -p "$1"
    cp -r "$2/ch4.save" "$1/"
    printf '%s\n' "&inputquasiprep" "  prefix = 'ch4', outdir = './', num_nbndv = 4, num_nbnds = $4, $5" / > "$1/s0.in"
    (cd "$1" && launch "$3" "$quasiprep" -i s0.in > s0.out 2>&1)
    grep -q "USE RESTART: 1" "$1/s0.out" || fail "$1: stage 0 did not complete: $(first_error "$1/s0.out")"
  }
  check() { # RUN SAVE OPTIONS...: check_stage0.py; the centres into RUN/centres
    "$python" "$checker" "$1/." "$1/s0.out" "$2/txt" 4 "${@:3}" > "$1/check.out" 2>&1 ||
      fail "$1: $(tail -1 "$1/check.out")"
    tail -1 "$1/check.out" > "$1/centres"
  }
  save tight ''
  stage0 np1 tight 1 8 "nset = 250"
  check np1 tight --grid --bonds
  for nset in 1 3; do
    stage0 "nset$nset" tight 1 8 "nset = $nset"
    for f in ch4.wannier ch4.dft_xc; do
      cmp -s "np1/$f" "nset$nset/$f" || fail "nset $nset: $f differs from nset 250"
    done
  done
  stage0 np4 tight 4 8 "nset = 3"
  check np4 tight --bonds
  "$python" - np1 np4 <<'PY' || fail "np 4 against np 1"
import struct, sys
def recs(path):
    d, p, out = open(path, "rb").read(), 0, []
    while p < len(d):
        n = struct.unpack_from("<i", d, p)[0]
        out.append(d[p + 4:p + 4 + n])
        p += 8 + n
    return out
for name in ("ch4.wannier", "ch4.dft_xc"):
    a, b = recs(f"{sys.argv[1]}/{name}"), recs(f"{sys.argv[2]}/{name}")
    if len(a) != len(b):
        sys.exit(f"{name}: {len(a)} and {len(b)} records")
    for i, (x, y) in enumerate(zip(a, b)):
        if len(x) != len(y):
            sys.exit(f"{name}: record {i + 1} lengths")
        if len(x) == 4:
            if x != y:
                sys.exit(f"{name}: record {i + 1} differs")
            continue
        u = struct.unpack(f"<{len(x) // 8}d", x)
        v = struct.unpack(f"<{len(y) // 8}d", y)
        worst = max(abs(p - q) for p, q in zip(u, v))
        if worst > 1e-9:
            sys.exit(f"{name}: record {i + 1} differs by {worst:.2e}")
PY
  # An odd band count: the last state from a transform of its own.
  save odd 's/nbnd = 8/nbnd = 7/'
  stage0 odd_run odd 1 7 "nset = 2"
  check odd_run odd --grid --bonds
  # The molecule moved by the grid vector (3, 0, 2) of the 25-point grid of the 10-bohr cube.
  save moved 's/^  C   0.000000   0.000000   0.000000/  C 1.200000 0.000000 0.800000/
s/^  H   1.188000   1.188000   1.188000/  H 2.388000 1.188000 1.988000/
s/^  H  -1.188000  -1.188000   1.188000/  H 0.012000 -1.188000 1.988000/
s/^  H  -1.188000   1.188000  -1.188000/  H 0.012000 1.188000 -0.388000/
s/^  H   1.188000  -1.188000  -1.188000/  H 2.388000 -1.188000 -0.388000/'
  [ "$(grep -c '^  [CH] [-0-9.]* [-0-9.]* [-0-9.]*$' moved/ch4.scf.in)" -eq 5 ] || die "stage0: moving the molecule"
  stage0 moved_run moved 1 8 "nset = 250"
  check moved_run moved
  "$python" - "$(cat np1/centres)" "$(cat moved_run/centres)" <<'PY' || fail "translation: the centres did not move with the molecule"
import sys
a = [float(v) for v in sys.argv[1].split()[1:]]
b = [float(v) for v in sys.argv[2].split()[1:]]
shift = [1.2, 0.0, 0.8]
if len(a) != 12 or len(b) != 12:
    sys.exit("four centres expected")
for i in range(4):
    want = [(a[3 * i + k] + shift[k]) % 10.0 for k in range(3)]
    got = b[3 * i:3 * i + 3]
    d = max(abs((g - w + 5.0) % 10.0 - 5.0) for g, w in zip(got, want))
    if d > 1e-4:
        sys.exit(f"centre {i + 1}: {got} instead of {want}")
PY
  # Two spins of the unpolarized molecule: the files of both spins, each spin's valence elements
  # those of the unpolarized run, the centres of both spins on the same four points.
  save lsda 's/nbnd = 8/nbnd = 8, nspin = 2, starting_magnetization(1) = 0.0, tot_magnetization = 0/'
  stage0 lsda_run lsda 2 8 "num_nbndv(2) = 4"
  "$python" - lsda_run np1 <<'PY' || fail "two spins"
import re, struct, sys
def recs(path):
    d, p, out = open(path, "rb").read(), 0, []
    while p < len(d):
        n = struct.unpack_from("<i", d, p)[0]
        out.append(d[p + 4:p + 4 + n])
        p += 8 + n
    return out
two, one = sys.argv[1], sys.argv[2]
w, x = recs(f"{two}/ch4.wannier"), recs(f"{two}/ch4.dft_xc")
if len(w) != 2 + 2 * (4 + 8) or len(x) != 1 + 2 * 8:
    sys.exit(f"{len(w)} .wannier and {len(x)} .dft_xc records")
e2 = [struct.unpack("<d", r)[0] for r in x[1:]]
e1 = [struct.unpack("<d", r)[0] for r in recs(f"{one}/ch4.dft_xc")[1:]]
worst = max(abs(e2[i] - e1[i]) for i in range(4)) + max(abs(e2[8 + i] - e1[i]) for i in range(4))
if worst > 1e-5:
    sys.exit(f"valence e_xc of the two spins against one spin: {worst:.2e} Ry")
def centres(path):
    return [[float(v) for v in l.split()[2:5]] for l in open(path) if "Center Wannier:" in l]
c2, c1 = centres(f"{two}/s0.out"), centres(f"{one}/s0.out")
if len(c2) != 8:
    sys.exit(f"{len(c2)} centres")
for c in c2:
    if min(max(abs((a - b + 5) % 10 - 5) for a, b in zip(c, d)) for d in c1) > 1e-4:
        sys.exit(f"centre {c} is none of the one-spin centres")
PY
  # An fcc cell is localized with the diagonal of its lattice vectors; more quasi-particle
  # energies than bands are refused.
  save fcc 's/ibrav = 1, celldm(1) = 10.0/ibrav = 2, celldm(1) = 14.0/'
  mkdir -p fcc_run && cp -r fcc/ch4.save fcc_run/
  printf '%s\n' "&inputquasiprep" "  prefix = 'ch4', outdir = './', num_nbndv = 4, num_nbnds = 8" / > fcc_run/s0.in
  # (the run then goes on and stops later for want of the head program's ".e_head").
  (cd fcc_run && rm -f CRASH && launch 1 "$quasiprep" -i s0.in > s0.out 2>&1)
  [ "$(grep -c 'Center Wannier:' fcc_run/s0.out)" -eq 4 ] || fail "fcc: not 4 centres"
  # A run with a k-point list (the point Gamma, but not a Gamma-only run): the line and a plain
  # stop (status 1, no error frame, no CRASH file).
  save kpoints 's/K_POINTS gamma/K_POINTS automatic\n1 1 1 0 0 0/'
  mkdir -p kpoints_run && cp -r kpoints/ch4.save kpoints_run/
  cp fcc_run/s0.in kpoints_run/
  (cd kpoints_run && launch 1 "$quasiprep" -i s0.in > s0.out 2>&1)
  [ $? -eq 1 ] || fail "k points: status other than 1"
  grep -qx " wfc_gamma_real only for GAMMA" kpoints_run/s0.out || fail "k points: no stop line"
  ! grep -q "Error in routine" kpoints_run/s0.out || fail "k points: an error frame"
  [ ! -e kpoints_run/CRASH ] || fail "k points: a CRASH file"
  mkdir -p long && cp -r tight/ch4.save long/
  { printf '%8d\n%8d\n' 9 1; for i in 1 2 3 4 5 6 7 8 9; do
    printf '%5d%10.5f%10.5f%10.5f%10.5f\n' "$i" -1.0 0 -1.5 0; done; } > long/bands.dat
  printf '%s\n' "&inputquasiprep" "  prefix = 'ch4', outdir = './', num_nbndv = 4, num_nbnds = 8, l_selfconsistent = .true." / > long/s0.in
  (cd long && launch 1 "$quasiprep" -i s0.in > s0.out 2>&1) && fail "long bands.dat: status 0"
  has long/s0.out '"bands.dat" holds 9 energies, more than the 8 bands'
  ;;
exchange)
  # xrun NAME NP NSET: restart 3 with the truncated interaction in NAME (a copy of the save)
  xrun() {
    mkdir -p "$1" && cp -r ch4.save "$1/"
    printf '%s\n' "&inputquasiprep" "  prefix = 'ch4', outdir = './', num_nbndv = 4, num_nbnds = 8," \
      "  restart_quasiel = 3, l_truncated_coulomb = .true., truncation_radius = 4.9, nset = $3" / > "$1/x.in"
    (cd "$1" && launch "$2" "$quasiprep" -i x.in > x.out 2>&1) || fail "$1: status $?: $(first_error "$1/x.out")"
    has "$1/x.out" "QUASIPREP COMPLETED"
  }
  xrun np1 1 250
  xrun np2 2 250
  xrun np4 4 250
  xrun nset1 1 1
  xrun nset7 2 7
  # The periodic kernel: the kernel of a fresh run first, then stage 3 needs the head program's
  # wings and stops naming them.
  mkdir -p periodic && cp -r ch4.save periodic/
  printf '%s\n' "&inputquasiprep" "  prefix = 'ch4', outdir = './', num_nbndv = 4, num_nbnds = 8, l_exchange = .true.," "  lanczos_restart = 4" / > periodic/k.in
  (cd periodic && launch 2 "$quasiprep" -i k.in > k.out 2>&1)
  grep -q "USE RESTART: 2 LANCZOS RESTART:0" periodic/k.out || fail "periodic: the kernel run did not complete stage 1"
  printf '%s\n' "&inputquasiprep" "  prefix = 'ch4', outdir = './', num_nbndv = 4, num_nbnds = 8, restart_quasiel = 3" / > periodic/w.in
  (cd periodic && rm -f CRASH && launch 2 "$quasiprep" -i w.in > w.out 2>&1)
  [ $? -eq 1 ] || fail "periodic: status other than 1 without the wings"
  grep -q 'cannot open ".*_ph0/ch4.e_head"' periodic/w.out || fail "periodic: the stop does not name the head program's file"
  has periodic/w.out "Routine calculate_wing"
  "$python" - np1 np2 np4 nset1 nset7 <<'PY' || fail "the exchange files"
import re, struct, sys
def recs(path):
    d, p, out = open(path, "rb").read(), 0, []
    while p < len(d):
        n = struct.unpack_from("<i", d, p)[0]
        if struct.unpack_from("<i", d, p + 4 + n)[0] != n:
            sys.exit(f"{path}: bad record frame")
        out.append(d[p + 4:p + 4 + n])
        p += 8 + n
    return out
ref = None
for run in sys.argv[1:]:
    r = recs(f"{run}/ch4.exchange")
    if len(r) != 2 or len(r[0]) != 4 or struct.unpack("<i", r[0])[0] != 8 or len(r[1]) != 64:
        sys.exit(f"{run}: {len(r)} records, not the count 8 and one spin of 8 values")
    e = struct.unpack("<8d", r[1])
    printed = [float(m.group(2)) for m in
               re.finditer(r"Exchange energy\s+(\d+)\s+1\s+(\S+)", open(f"{run}/x.out").read())]
    if len(printed) != 8:
        sys.exit(f"{run}: {len(printed)} printed energies")
    if max(abs(a - b) for a, b in zip(e, printed)) > 1e-12 * max(map(abs, e)):
        sys.exit(f"{run}: the file differs from the printed energies")
    if max(e) > 0:
        sys.exit(f"{run}: a positive exchange energy {max(e)}")
    if ref is None:
        ref = e
    elif max(abs(a - b) for a, b in zip(e, ref)) > 1e-12:
        sys.exit(f"{run}: differs from {sys.argv[1]} by {max(abs(a - b) for a, b in zip(e, ref)):.2e}")
PY
  ;;
fock)
  [ -x "$tarvel" ] || die "fock: no tarvel given"
  # fock DIR NBANDV EDGE: tarvel's Hartree-Fock run in DIR, then quasiprep from restart 3 with the
  # truncated interaction of the radius of the spherical cut (0.49 of the cell edge); the sum of
  # the exchange energies of the NBANDV occupied states against the last Fock energy
  fock() {
    local radius fock sum
    radius=$("$python" -c "print(0.49 * $3)")
    (cd "$1" && launch 2 "$tarvel" -i scf.in > scf.out 2>&1) || die "fock: tarvel failed in $1: $(first_error "$1/scf.out")"
    printf '%s\n' "&inputquasiprep" "  prefix = 'hf', outdir = './', num_nbndv = $2, num_nbnds = $2," \
      "  restart_quasiel = 3, l_truncated_coulomb = .true., truncation_radius = $radius" / > "$1/x.in"
    (cd "$1" && launch 2 "$quasiprep" -i x.in > x.out 2>&1) || fail "$1: status $?: $(first_error "$1/x.out")"
    fock=$(awk '/\+ Fock energy/ {e = $(NF - 1)} END {print e}' "$1/scf.out")
    sum=$(awk '/Exchange energy/ {s += $NF; n++} END {if (n) printf "%.10f", s}' "$1/x.out")
    near "$sum" "$fock" 1e-5 || fail "$1: the exchange energies $sum against the Fock energy $fock of tarvel"
  }
  hf="input_dft = 'hf', exxdiv_treatment = 'vcut_spherical', x_gamma_extrapolation = .false., ecutfock = 60.0"
  mkdir -p h2 ch4hf
  cp "$test_data/pseudo/H_nc_pz.UPF" h2/
  printf '%s\n' "&CONTROL" \
    "  calculation = 'scf', prefix = 'hf', outdir = './', pseudo_dir = './', wf_collect = .true." / \
    "&SYSTEM" "  ibrav = 1, celldm(1) = 12.0, nat = 2, ntyp = 1, ecutwfc = 15.0, nbnd = 1, $hf" / \
    "&ELECTRONS" "  conv_thr = 1.0d-12" / "ATOMIC_SPECIES" "  H 1.008 H_nc_pz.UPF" \
    "ATOMIC_POSITIONS bohr" "  H 0.0 0.0 0.0" "  H 0.0 0.0 1.4" "K_POINTS gamma" > h2/scf.in
  fock h2 1 12.0
  cp "$test_data/pseudo/C_nc_pz.UPF" "$test_data/pseudo/H_nc_pz.UPF" ch4hf/
  sed -e "s/nbnd = 8/nbnd = 8, $hf/" -e "s/prefix = 'ch4'/prefix = 'hf'/" \
    "$test_data/gw/ch4/ch4.scf.in" > ch4hf/scf.in
  fock ch4hf 4 10.0
  ;;
fast)
  # vrun NAME NP: restart 3 with the truncated interaction and l_verbose in NAME
  vrun() {
    mkdir -p "$1" && cp -r ch4.save "$1/"
    printf '%s\n' "&inputquasiprep" "  prefix = 'ch4', outdir = './', num_nbndv = 4, num_nbnds = 8," \
      "  restart_quasiel = 3, l_truncated_coulomb = .true., truncation_radius = 4.9, l_verbose = .true." / > "$1/x.in"
    (cd "$1" && launch "$2" "$quasiprep" -i x.in > x.out 2>&1) || fail "$1: status $?: $(first_error "$1/x.out")"
    has "$1/x.out" "QUASIPREP COMPLETED"
  }
  vrun np1 1
  vrun np4 4
  "$python" - np1 np4 <<'PY' || fail "EXCHANGE FAST against Exchange energy"
import re, sys
runs = []
for d in sys.argv[1:]:
    text = open(d + "/x.out").read()
    slow = {int(i): float(v) for i, s, v in re.findall(r"Exchange energy\s+(\d+)\s+(\d+)\s+(\S+)", text)}
    fast = {int(i): float(v) for i, v in re.findall(r"EXCHANGE FAST\s+(\d+)\s+(\S+)", text)}
    sizes = re.findall(r"GRID (G to R|R to G)\s+(\d+)\s+(\d+)\s+(\d+)\n", text)
    assert len(sizes) == 2 and sizes[0][1:] == sizes[1][1:], (d, sizes)
    assert sorted(fast) == list(range(1, 9)) and sorted(slow) == list(range(1, 9)), d
    for i in range(1, 9):
        # The fast integral carries no minus sign; products are kept within the 15 Ry wave
        # sphere, which costs the occupied states below 1e-3 of their value (8e-4 for 2-4) and
        # the extended empty state 8 about 4e-3.
        tol = 1e-3 if i <= 4 else 5e-3
        assert fast[i] > 0 and abs(fast[i] + slow[i]) <= tol * abs(slow[i]), (d, i, fast[i], slow[i])
    runs.append(fast)
for i in range(1, 9):
    assert abs(runs[0][i] - runs[1][i]) <= 1e-9 * abs(runs[0][i]), ("processes", i)
PY
  ;;
refusals)
  refuse() { # NAME NP TEXT OPTIONS
    input "$1" "&inputquasiprep
  prefix = 'ch4', outdir = './', num_nbndv = 4, num_nbnds = 8, restart_quasiel = 7, $4
/"
    status_is "$1" "$2" 1 "$3"
    lacks "$1.out" "QUASIPREP COMPLETED"
  }
  refuse bands 1 "num_nbnds = 9 exceeds the 8 bands" "num_nbnds = 9"
  refuse valence 1 "num_nbndv(1) = 9 exceeds num_nbnds" "num_nbndv = 9"
  refuse nset 2 "nset must be positive" "nset = 0"
  refuse lanczos 1 "s_self_lanczos must be positive" "s_self_lanczos = 0.0"
  refuse grid 2 "must equal the 2 processes" "l_pmatrix = .true., nprow = 2, npcol = 2"
  input slash "&inputquasiprep
  prefix = '../ch4', outdir = './'
/"
  status_is slash 1 1 "must be a plain name"
  ;;
fake)
  dump=$(dirname "$quasiprep")/../tests/gwprep_dump
  [ -x "$dump" ] || die "fake: no gwprep_dump"
  # frun DIR NP OPTIONS: stage 1 of pmat_type 4 in DIR (a copy of the save, or its own files)
  frun() {
    mkdir -p "$1" && [ -d "$1/ch4.save" ] || cp -r ch4.save "$1/"
    printf '%s\n' "&inputquasiprep" "  prefix = 'ch4', outdir = './', num_nbndv = 4, num_nbnds = 8," \
      "  pmat_type = 4, lanczos_restart = 4, $3" / > "$1/f.in"
    (cd "$1" && rm -f CRASH && launch "$2" "$quasiprep" -i f.in > f.out 2>&1)
    has "$1/f.out" "USE RESTART: 2 LANCZOS RESTART:0"
  }
  files() { local p; for p in $(seq 1 "$2"); do printf '%s ' "$1/ch4.$3$p"; done; }
  # eigenvalues_of DIR NP: the fmat eigenvalues printed by the dump tool
  eigenvalues_of() { "$dump" fmat "$1/ch4.nfcws" $(files "$1" "$2" fmat) | sed -n 's/^eigenvalues: //p'; }
  frun gs 4 "s_pmat = 0.01"
  [ "$(grep -c 'Number of projected orthonormalized plane waves:' gs/f.out)" -eq 1 ] || fail "gs: no plane-wave count"
  [ "$(grep -c 'FK state:' gs/f.out)" -eq 4 ] || fail "gs: not 4 FK state lines"
  [ "$(grep -c 'FK GS' gs/f.out)" -eq 4 ] || fail "gs: not 4 FK GS lines"
  order=$(grep -oE 'Number of projected|FK state:|FK GS|Calculate FK matrix' gs/f.out | uniq | tr '\n' '|')
  [ "$order" = "Number of projected|FK state:|FK GS|FK state:|FK GS|FK state:|FK GS|FK state:|FK GS|Calculate FK matrix|" ] ||
    fail "gs: lines out of order: $order"
  present gs/ch4.nfcws gs/ch4.restart_fk0_status $(files gs 4 fcw) $(files gs 4 fmat) $(files gs 4 oap) $(files gs 4 fsr)
  [ "$(head -1 gs/ch4.restart_fk0_status | tr -d ' ')" = "-1" ] || fail "gs: status line 1 is not -1"
  g=$("$dump" fcw gs/ch4.nfcws $(files gs 4 fcw) | sed -n 's/^gram error: //p')
  "$python" -c "import sys; sys.exit(0 if float('$g') < 1e-10 else 1)" || fail "gs: fcw Gram error $g"
  a=$("$dump" fmat gs/ch4.nfcws $(files gs 4 fmat) | sed -n 's/^asymmetry: //p')
  "$python" -c "import sys; sys.exit(0 if float('$a') < 1e-12 else 1)" || fail "gs: fmat asymmetry $a"
  # Restarts: from the second valence state, then from the last.
  n2=$(grep 'FK GS' gs/f.out | head -2 | awk '{s += $NF} END {print s}')
  ntot=$(cat gs/ch4.nfcws | tr -d ' ')
  for restart in "2 $n2" "4 $ntot"; do
    set -- $restart
    d=restart$1 && rm -rf "$d" && cp -r gs "$d" && rm -f "$d"/ch4.fcw* "$d"/ch4.fmat* "$d"/ch4.nfcws
    printf '%s\n' "$1" "$2" 5000 > "$d/ch4.restart_fk0_status"
    frun "$d" 4 "s_pmat = 0.01"
    [ "$(grep -c 'FK GS' "$d/f.out")" -eq $((4 - $1)) ] || fail "$d: not resumed after state $1"
    "$python" - gs "$d" "$ntot" << 'PY' || fail "$d: not the fresh result"
import sys, numpy as np
a, b, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
for p in range(1, 5):
    for kind in ("fcw", "fmat"):
        x = np.fromfile(f"{a}/ch4.{kind}{p}", dtype=float)
        y = np.fromfile(f"{b}/ch4.{kind}{p}", dtype=float)
        if x.shape != y.shape or (x.size and np.max(np.abs(x - y)) > 1e-12):
            sys.exit(f"{kind}{p} differs")
PY
  done
  # 1 against 4 processes, and the two compressions: the top 20 eigenvalues. The
  # diagonalization keeps at most numpw_pw / 2 states per valence state (40 here), so
  # it is a truncated compression: its eigenvalues lie below and within 1e-4 relative.
  frun gs10 4 "s_pmat = 1.0d-10"
  frun one10 1 "s_pmat = 1.0d-10"
  frun dg10 4 "s_pmat = 1.0d-10, l_iter_algorithm = .false."
  "$python" - "$(eigenvalues_of gs10 4)" "$(eigenvalues_of one10 1)" "$(eigenvalues_of dg10 4)" << 'PY' || fail "fmat eigenvalues differ"
import sys
s = [sorted(map(float, a.split()), reverse=True)[:20] for a in sys.argv[1:]]
if min(map(len, s)) < 20:
    sys.exit("fewer than 20 eigenvalues")
d = max(abs(a - b) for a, b in zip(s[0], s[1]))
if d > 1e-7:
    sys.exit(f"4 against 1 processes: {d:.2e}")
for a, b in zip(s[0], s[2]):
    if b > a + 1e-7 or abs(a - b) > 1e-4 * abs(a):
        sys.exit(f"Gram-Schmidt {a} against diagonalization {b}")
PY
  ;;
basis)
  dump=$(dirname "$quasiprep")/../tests/gwprep_dump
  [ -x "$dump" ] || die "basis: no gwprep_dump"
  # brun DIR NP OPTIONS [FROM]: stage 1 in DIR (a copy of the save), stopping after the basis
  # file; with FROM (a finished run on as many processes) the fake-conduction states are taken
  # from its restart files and only their product matrix is formed again.
  brun() {
    if [ -n "${4-}" ]; then
      rm -rf "$1" && cp -r "$4" "$1" && rm -f "$1"/ch4.wiwjwfc_red* "$1"/b.out
      printf '%s\n' 4 "$(tr -d ' ' < "$4/ch4.nfcws")" 5000 > "$1/ch4.restart_fk0_status"
    fi
    mkdir -p "$1" && [ -d "$1/ch4.save" ] || cp -r ch4.save "$1/"
    printf '%s\n' "&inputquasiprep" "  prefix = 'ch4', outdir = './', num_nbndv = 4, num_nbnds = 8," \
      "  lanczos_restart = 4, $3" / > "$1/b.in"
    (cd "$1" && rm -f CRASH && launch "$2" "$quasiprep" -i b.in > b.out 2>&1)
    has "$1/b.out" "USE RESTART: 2 LANCZOS RESTART:0"
  }
  files() { local p; for p in $(seq 1 "$2"); do printf '%s ' "$1/ch4.$3$p"; done; }
  # G vectors of the half sphere: below 15 Ry (the basis file), up to CUT Ry (the plane waves).
  count_g() {
    "$python" -c '
import math, sys
t = (2 * math.pi / 10.0) ** 2
cut, strict = float(sys.argv[1]), sys.argv[2] == "1"
r = int(math.sqrt(cut / t)) + 1
n = sum(1 for i in range(-r, r + 1) for j in range(-r, r + 1) for k in range(-r, r + 1)
        if ((i * i + j * j + k * k) * t < cut if strict else (i * i + j * j + k * k) * t <= cut))
print((n + 1) // 2)' "$1" "$2"
  }
  words=$((2 * $(count_g 15.0 1)))
  field() { sed -n "s/^$2: //p" "$1"; }
  # dump_basis DIR NP [ARGS]: the dump tool's report on DIR's basis files
  dump_basis() { local d=$1 np=$2; shift 2; "$dump" basis "$words" $(files "$d" "$np" wiwjwfc_red) "$@"; }
  printed() { awk -v key="$2" 'index($0, key) {print $NF}' "$1"; }
  # The product matrix first, and the basis size at its largest gap between 8 and 24.
  brun g 4 "pmat_type = 4, numw_prod = 1, s_pmat = 1.0d-10"
  n=$(cat g/ch4.nfcws | tr -d ' ')
  top=$("$dump" fmat-eig g/ch4.nfcws 25 $(files g 4 fmat) | sed -n 's/^top: //p')
  numw=$("$python" -c '
import sys
e = sorted(map(float, sys.argv[1].split()), reverse=True)
gaps = [((e[k - 1] - e[k]) / e[0], k) for k in range(8, 25)]
print(max(gaps)[1])' "$top")
  brun t4 4 "pmat_type = 4, numw_prod = $numw, s_pmat = 1.0d-10" g
  "$python" - "$(printed t4/b.out 'POLARIZABILITY eigen:' | tr '\n' ' ')" \
    "$("$dump" fmat-eig t4/ch4.nfcws "$numw" $(files t4 4 fmat) | sed -n 's/^top: //p')" << 'PY' ||
import sys
a = list(map(float, sys.argv[1].split()))
b = list(map(float, sys.argv[2].split()))
if len(a) != len(b) or not a:
    sys.exit(f"{len(a)} printed, {len(b)} from fmat")
d = max(abs(x - y) / abs(y) for x, y in zip(a, b))
if d > 1e-8:
    sys.exit(f"relative difference {d:.2e}")
PY
    fail "t4: the printed eigenvalues are not those of fmat"
  dump_basis t4 4 > t4/dump.txt || fail "t4: the dump tool refused the basis files"
  [ "$(field t4/dump.txt records)" = "$((numw + 1))" ] || fail "t4: $(field t4/dump.txt records) records, $((numw + 1)) expected"
  [ "$(field t4/dump.txt 'unit last')" = 1 ] || fail "t4: the last record is not the G = 0 unit vector"
  below "t4: a G = 0 entry of a basis record" "$(field t4/dump.txt 'g0 entry max')" 0
  below "t4: Gram error" "$(field t4/dump.txt 'gram error')" 1e-10
  brun t3 4 "pmat_type = 3, numw_prod = $numw, s_pmat = 1.0d-10" g
  # Type 3's conjugate gradients stop when an eigenvalue moves by less than 1e-8: each vector is
  # off by about sqrt(1e-8 / gap), the bound below.
  limit=$("$python" -c '
import math, sys
e = sorted(map(float, sys.argv[1].split()), reverse=True)
k = int(sys.argv[2])
print(3 * math.sqrt(2 * k * 1e-8 / (e[k - 1] - e[k])))' "$top" "$numw")
  dump_basis t3 4 --against $(files t4 4 wiwjwfc_red) > t3/dump.txt || fail "t3: the dump tool refused"
  below "type 3 against type 4: projector distance" "$(field t3/dump.txt 'projector distance')" "$limit"
  brun o4 1 "pmat_type = 4, numw_prod = $numw, s_pmat = 1.0d-10"
  paste <(printed t4/b.out 'POLARIZABILITY eigen:') <(printed o4/b.out 'POLARIZABILITY eigen:') |
    awk '{d = $1 - $2; if (d < 0) d = -d; if (d > 1e-7 * ($2 < 0 ? -$2 : $2)) bad = 1} END {exit bad}' ||
    fail "1 against 4 processes: the eigenvalues differ"
  brun tr 1 "pmat_type = 4, numw_prod = $numw, s_pmat = 1.0d-10, l_truncated_coulomb = .true." o4
  dump_basis tr 1 > tr/dump.txt || fail "tr: the dump tool refused"
  [ "$(field tr/dump.txt records)" = "$numw" ] || fail "tr: $(field tr/dump.txt records) records, $numw expected"
  below "tr: Gram error" "$(field tr/dump.txt 'gram error')" 1e-10
  # Plane waves up to 1 Ry appended to the type-4 basis.
  add=$((2 * ($(count_g 1.0 0) - 1)))
  brun x4 4 "pmat_type = 4, numw_prod = $numw, s_pmat = 1.0d-10, extra_pw_cutoff = 1.0" g
  [ "$(printed x4/b.out 'Number of G states added to the polarizability basis')" = "$add" ] ||
    fail "x4: not $add plane waves added"
  dump_basis x4 4 > x4/dump.txt || fail "x4: the dump tool refused"
  [ "$(field x4/dump.txt records)" = "$((numw + add + 1))" ] || fail "x4: $(field x4/dump.txt records) records"
  below "x4: Gram error" "$(field x4/dump.txt 'gram error')" 1e-10
  # The plane-wave basis.
  need=$((2 * ($(count_g 2.0 0) - 1)))
  brun p5 2 "pmat_type = 5, pmat_cutoff = 2.0, numw_prod = $need"
  [ "$(printed p5/b.out 'Number of G states')" = "$need" ] || fail "p5: not $need plane-wave states"
  dump_basis p5 2 > p5/dump.txt || fail "p5: the dump tool refused"
  [ "$(field p5/dump.txt records)" = "$((need + 1))" ] || fail "p5: $(field p5/dump.txt records) records"
  below "p5: Gram error (the single-precision 1/sqrt 2)" "$(field p5/dump.txt 'gram error')" 1e-6
  mkdir -p small && cp -r ch4.save small/
  printf '%s\n' "&inputquasiprep" "  prefix = 'ch4', outdir = './', num_nbndv = 4, num_nbnds = 8," \
    "  pmat_type = 5, pmat_cutoff = 2.0, numw_prod = $((need - 1))" / > small/b.in
  (cd small && rm -f CRASH && launch 2 "$quasiprep" -i b.in > b.out 2>&1)
  [ $? -eq 1 ] || fail "small: not status 1"
  has small/b.out "numw_prod too small:"
  brun d5 2 "pmat_type = 5, pmat_cutoff = 2.0, numw_prod = $need, extra_pw_cutoff = 2.0"
  [ "$(printed d5/b.out 'UPDATED DIMESION OF POLARIZABILITY BASIS:' | tail -1)" = "$need" ] ||
    fail "d5: the $need duplicates were not dropped"
  dump_basis d5 2 > d5/dump.txt || fail "d5: the dump tool refused"
  [ "$(field d5/dump.txt records)" = "$((need + 1))" ] || fail "d5: $(field d5/dump.txt records) records"
  grep -qi nan d5/dump.txt && fail "d5: NaN in the basis file"
  below "d5: Gram error" "$(field d5/dump.txt 'gram error')" 1e-6
  # The projection-only operator: its eigenvectors.
  brun p1 4 "pmat_type = 1, numw_prod = 4"
  [ "$(printed p1/b.out 'Eig prod:' | wc -l)" -eq 4 ] || fail "p1: not 4 Eig prod lines"
  printed p1/b.out 'Eig prod:' | awk '{d = $1 + 1; if (d < 0) d = -d; if (d > 1e-4) bad = 1} END {exit bad}' ||
    fail "p1: Eig prod not within 1e-4 of -1: $(printed p1/b.out 'Eig prod:' | tr '\n' ' ')"
  ;;
coulomb)
  dump=$(dirname "$quasiprep")/../tests/gwprep_dump
  [ -x "$dump" ] || die "coulomb: no gwprep_dump"
  # crun DIR NP OPTIONS: stage 1 in DIR (a copy of the save), on to stage 3's wings
  crun() {
    mkdir -p "$1" && [ -d "$1/ch4.save" ] || cp -r ch4.save "$1/"
    printf '%s\n' "&inputquasiprep" "  prefix = 'ch4', outdir = './', num_nbndv = 4, num_nbnds = 8," \
      "  numw_prod = 12, s_pmat = 1.0d-10, $3" / > "$1/c.in"
    (cd "$1" && rm -f CRASH && launch "$2" "$quasiprep" -i c.in > c.out 2>&1)
    has "$1/c.out" "USE RESTART: 2 LANCZOS RESTART:0"
  }
  # matrices DIR: the checks of ".uterms" and ".vpot_no" in DIR; the eigenvalues of V in DIR/eig
  matrices() {
    "$dump" vpot "$1/" ch4 > "$1/vpot.txt" || fail "$1: the reader refused .vpot_no"
    "$python" - "$1" "$(awk '/V\(G=0\) =/ {print $NF; exit}' "$1/c.out")" <<'PY' || fail "$1: the Coulomb matrix"
import sys, numpy as np
d, v0 = sys.argv[1], float(sys.argv[2])
raw = open(f"{d}/ch4.uterms", "rb").read()
recs, at = [], 0
while at < len(raw):
    n = int(np.frombuffer(raw, np.int32, 1, at)[0])
    recs.append(np.frombuffer(raw, float, n // 8, at + 4))
    if int(np.frombuffer(raw, np.int32, 1, at + 4 + n)[0]) != n:
        sys.exit("a record of .uterms is not framed")
    at += n + 8
n = len(recs)
if n != 13 or any(len(r) != i + 1 for i, r in enumerate(recs)):
    sys.exit(f"records of .uterms: {[len(r) for r in recs]}")
u = np.zeros((n, n))
for i, r in enumerate(recs):
    u[: i + 1, i] = r
    u[i, : i + 1] = r
lines = open(f"{d}/vpot.txt").read().splitlines()
if lines[0] != f"numpw: {n}":
    sys.exit("the reader: " + lines[0])
v = np.array([[float(x) for x in l.split()[1:]] for l in lines[1:]]).T
scale = np.abs(v).max()
if np.abs(v - u).max() > 1e-15 * scale:
    sys.exit(".vpot_no is not the mirrored .uterms")
if np.abs(v - v.T).max() != 0.0:
    sys.exit(".vpot_no is not symmetric")
np.linalg.cholesky(v)
if abs(v[-1, -1] - v0) > 1e-12 * v0:
    sys.exit(f"G = 0 diagonal {v[-1, -1]} against the printed {v0}")
if np.abs(v[-1, :-1]).max() != 0.0:
    sys.exit("the G = 0 unit vector has off-diagonal elements")
open(f"{d}/eig", "w").write(" ".join(f"{x:.17e}" for x in np.linalg.eigvalsh(v)))
PY
  }
  crun c1 1 "l_full = .true., l_simple = .true."
  matrices c1
  crun c4 4 ""
  matrices c4
  "$python" -c '
import sys
a, b = (list(map(float, x.split())) for x in sys.argv[1:3])
sys.exit(0 if len(a) == len(b) and max(abs(x - y) / abs(x) for x, y in zip(a, b)) < 1e-8 else 1)' \
    "$(cat c1/eig)" "$(cat c4/eig)" ||
    fail "4 against 1 processes: the eigenvalues of V differ"
  # Blocks of 5 vectors (the last one partial) and of 1: the matrix of one block of 250.
  for nset in 5 1; do
    crun "c4n$nset" 4 "nset = $nset"
    "$python" - c4 "c4n$nset" <<'PY' || fail "nset $nset: another Coulomb matrix"
import sys, numpy as np
a, b = (np.fromfile(f"{d}/ch4.vpot_no", np.uint8) for d in sys.argv[1:3])
if a.size != b.size:
    sys.exit("sizes differ")
def cols(d):
    raw = open(f"{d}/ch4.vpot_no", "rb").read()
    n = int(np.frombuffer(raw, np.int32, 1, 4)[0])
    return np.array([np.frombuffer(raw, float, n, 12 + j * (8 * n + 8) + 4) for j in range(n)])
x, y = cols(sys.argv[1]), cols(sys.argv[2])
if np.abs(x - y).max() > 1e-14 * np.abs(x).max():
    sys.exit(f"difference {np.abs(x - y).max():.2e}")
PY
  done
  # The real-space files: a run restarted at stage 6.
  sed 's/numw_prod = 12,/numw_prod = 12, restart_quasiel = 6,/' c1/c.in > c1/r6.in
  (cd c1 && launch 1 "$quasiprep" -i r6.in > r6.out 2>&1) || fail "c1: stage 6: status $?: $(first_error c1/r6.out)"
  "$python" - c1 "$(awk '/V\(G=0\) =/ {print $NF; exit}' c1/c.out)" <<'PY' || fail "c1: the real-space basis files"
import sys, numpy as np
d, v0 = sys.argv[1], float(sys.argv[2])
n = 13
s = np.fromfile(f"{d}/ch4.basis2simple1", float)
f = np.fromfile(f"{d}/ch4.basis2full1", float)
if s.size % n or f.size != s.size:
    sys.exit(f"sizes {s.size} and {f.size} are not {n} records of one length")
s, f = s.reshape(n, -1), f.reshape(n, -1)
npts = s.shape[1]
gram = s @ s.T / npts
if np.abs(gram - np.eye(n)).max() > 1e-10:
    sys.exit(f"plain records: Gram error {np.abs(gram - np.eye(n)).max():.2e}")
lines = open(f"{d}/vpot.txt").read().splitlines()
v = np.array([[float(x) for x in l.split()[1:]] for l in lines[1:]]).T
m = s @ f.T / npts
if np.abs(m - v).max() > 1e-10 * np.abs(v).max():
    sys.exit(f"(1/N) w . v w against .vpot_no: {np.abs(m - v).max():.2e}")
if np.abs(f[-1] - v0).max() > 1e-12 * v0:
    sys.exit("the G = 0 Coulomb record is not the constant V(G=0)")
PY
  # The Coulomb-weighted basis.
  crun vb 4 "l_v_basis = .true., v_cutoff = 0.01"
  "$python" - vb/c.out "$("$dump" records vb/ch4.uterms | sed -n 's/^records: //p')" <<'PY' || fail "vb: the v_basis lines"
import sys
vals = [float(l.split()[-1]) for l in open(sys.argv[1]) if "v_basis:" in l]
if not vals or vals != sorted(vals) or min(vals) <= 0.01:
    sys.exit(f"v_basis values {vals}")
if int(sys.argv[2]) != len(vals) + 1:
    sys.exit(f"{sys.argv[2]} records of .uterms for {len(vals)} vectors")
PY
  words=$(( $(stat -c %s vb/ch4.wiwjwfc_red1) + $(stat -c %s vb/ch4.wiwjwfc_red2) + $(stat -c %s vb/ch4.wiwjwfc_red3) + $(stat -c %s vb/ch4.wiwjwfc_red4) ))
  records=$("$dump" records vb/ch4.uterms | sed -n 's/^records: //p')
  words=$((words / 8 / records))
  "$dump" basis "$words" vb/ch4.wiwjwfc_red1 vb/ch4.wiwjwfc_red2 vb/ch4.wiwjwfc_red3 vb/ch4.wiwjwfc_red4 > vb/dump.txt ||
    fail "vb: the dump tool refused the basis files"
  [ "$(sed -n 's/^records: //p' vb/dump.txt)" = "$records" ] || fail "vb: the basis file does not hold $records records"
  below "vb: Gram error" "$(sed -n 's/^gram error: //p' vb/dump.txt)" 1e-10
  ;;
fake_real)
  dump=$(dirname "$quasiprep")/../tests/gwprep_dump
  [ -x "$dump" ] || die "fake_real: no gwprep_dump"
  # frun DIR NP OPTIONS: stage 1 of pmat_type 4 in DIR (a copy of the save, or its own files)
  frun() {
    mkdir -p "$1" && [ -d "$1/ch4.save" ] || cp -r ch4.save "$1/"
    printf '%s\n' "&inputquasiprep" "  prefix = 'ch4', outdir = './', num_nbndv = 4, num_nbnds = 8," \
      "  pmat_type = 4, lanczos_restart = 4, s_pmat = 1.0d-10, $3" / > "$1/f.in"
    # Stage 3 then stops for want of the head program's ".e_head": stage 1 is what counts.
    (cd "$1" && rm -f CRASH && launch "$2" "$quasiprep" -i f.in > f.out 2>&1)
    has "$1/f.out" "USE RESTART: 2 LANCZOS RESTART:0"
  }
  files() { local p; for p in $(seq 1 "$2"); do printf '%s ' "$1/ch4.$3$p"; done; }
  eigenvalues_of() { "$dump" fmat "$1/ch4.nfcws" $(files "$1" "$2" fmat) | sed -n 's/^eigenvalues: //p'; }
  gram_of() { "$dump" fcw "$1/ch4.nfcws" $(files "$1" "$2" fcw) | sed -n 's/^gram error: //p'; }
  frun pw 4 "l_real = .false."
  frun rs 4 "l_real = .true."
  frun wr 4 "lwannier = .true., wannier_thres = 0.0"
  has rs/f.out "Number of projected orthonormalized plane waves:"
  has wr/f.out "Number of fake conduction states:"
  has wr/f.out "Start products"
  [ -e wr/ch4.oap1 ] && fail "wr: the thresholded builder wrote restart files"
  below "pw: fcw Gram error" "$(gram_of pw 4)" 1e-10
  # The real-space builders keep their products whole on the grid points: with wannier_thres 0
  # the thresholded builder makes the real-space builder's states, and their product matrix
  # holds the products beyond the sphere too, so its leading eigenvalues are not below the
  # plane-wave ones (those of the products cut to the sphere) and their sum is above.
  "$python" - rs wr "$(eigenvalues_of pw 4)" "$(eigenvalues_of rs 4)" << 'PY' || fail "real-space builders"
import sys, numpy as np
def fcw(d):
    n = int(open(f"{d}/ch4.nfcws").read())
    return np.concatenate([np.fromfile(f"{d}/ch4.fcw{p}", dtype=complex).reshape(n, -1)
                           for p in range(1, 5)], axis=1)
def fmat(d):
    return np.concatenate([np.fromfile(f"{d}/ch4.fmat{p}", dtype=float) for p in range(1, 5)])
rs, wr = (fcw(d) for d in sys.argv[1:3])
if rs.shape != wr.shape:
    sys.exit(f"lwannier: {wr.shape[0]} fcw states, l_real {rs.shape[0]}")
if np.abs(rs - wr).max() > 1e-10 or np.abs(fmat("rs") - fmat("wr")).max() > 1e-10:
    sys.exit("thresholded at 0 against real space: not the same fcw and fmat")
e = [sorted(map(float, a.split()), reverse=True)[:20] for a in sys.argv[3:5]]
if min(map(len, e)) < 20:
    sys.exit("fewer than 20 eigenvalues")
low = min(a - b for a, b in zip(e[1], e[0]))
if low < -1e-8 * e[0][0]:
    sys.exit(f"l_real: an fmat eigenvalue {-low:.2e} below the plane-wave one")
if not sum(e[1]) > sum(e[0]) * (1 + 1e-6):
    sys.exit("l_real: the product matrix holds no more than the products cut to the sphere")
PY
  # The real-space builder restarted after valence state 2 gives the fresh fcw and fmat.
  n2=$(grep 'FK GS' rs/f.out | head -2 | awk '{s += $NF} END {print s}')
  d=rs_restart && rm -rf "$d" && cp -r rs "$d" && rm -f "$d"/ch4.fcw* "$d"/ch4.fmat* "$d"/ch4.nfcws
  printf '%s\n' 2 "$n2" 5000 > "$d/ch4.restart_fk0_status"
  frun "$d" 4 "l_real = .true."
  [ "$(grep -c 'FK GS' "$d/f.out")" -eq 2 ] || fail "$d: not resumed after state 2"
  "$python" - rs "$d" << 'PY' || fail "$d: not the fresh result"
import sys, numpy as np
a, b = sys.argv[1], sys.argv[2]
for p in range(1, 5):
    for kind in ("fcw", "fmat"):
        x = np.fromfile(f"{a}/ch4.{kind}{p}", dtype=float)
        y = np.fromfile(f"{b}/ch4.{kind}{p}", dtype=float)
        if x.shape != y.shape or (x.size and np.max(np.abs(x - y)) > 1e-12):
            sys.exit(f"{kind}{p} differs")
PY
  # A positive threshold keeps only the points near the molecule. At 93 the I/O process (the
  # planes at the cell's corner) keeps no point of orbitals 1 and 3 and some of 2 and 4: every
  # process still ends with one count ("fcw" and "fmat" of that many records on each), the run
  # completes, "fmat" is symmetric and "fcw" holds the sphere part of states orthonormal on the
  # grid: its Gram matrix lies between 0 and 1. At 1e-3 the same checks.
  for t in 93.0 1.0d-3; do
    d=wt$t
    frun "$d" 4 "lwannier = .true., wannier_thres = $t"
    [ "$(tr -d ' ' < "$d/ch4.nfcws")" -ge 4 ] || fail "$d: fewer fcw states than processes"
    "$python" - "$d" << 'PY' || fail "$d: the Gram matrix of fcw is not between 0 and 1"
import sys, numpy as np
d = sys.argv[1]
n = int(open(f"{d}/ch4.nfcws").read())
f = np.concatenate([np.fromfile(f"{d}/ch4.fcw{p}", dtype=complex).reshape(n, -1)
                    for p in range(1, 5)], axis=1)
g = np.linalg.eigvalsh(2 * np.real(f.conj() @ f.T))  # G = 0 is cleared
if g.min() < -1e-10 or g.max() > 1 + 1e-10:
    sys.exit(f"{d}: Gram eigenvalues {g.min():.3e} .. {g.max():.3e}")
PY
    below "$d: fmat asymmetry" "$("$dump" fmat "$d/ch4.nfcws" $(files "$d" 4 fmat) | sed -n 's/^asymmetry: //p')" 1e-12
  done
  kept=$(awk '/Start products/ {printf "%s ", $3}' wt93.0/f.out)
  read -r k1 k2 k3 k4 k5 <<< "$kept"
  [ -z "$k5" ] && [ "$k1" = 0 ] && [ "$k3" = 0 ] && [ "${k2:-0}" -gt 0 ] && [ "${k4:-0}" -gt 0 ] ||
    fail "wt93.0: the I/O process keeps $kept points of the four orbitals, not none of 1 and 3"
  ;;
restarts)
  # The files each stage writes (the names without their trailing counters).
  declare -A group=(
    [s0]="dft_xc real_whole wannier"
    [s1]="fcw fmat fsr nfcws oap restart_fk0_status uterms vpot_no wiwjwfc_red"
    [l0]="p_eig_lanczos p_mat_lanczos vw_lanczos" [l1]="p_iter_lanczos pt_mat_lanczos"
    [l2]="s_eig_lanczos s_mat_lanczos vw_lanczos_ss" [l3]="s_iter_lanczos_ s_vectors sreal2full st_mat_lanczos"
    [s3]="exchange" [s6]="basis2full basis2simple" [bse]="iwwbse vww_bse wbse zbse")
  common="  prefix = 'ch4', outdir = './', num_nbndv = 4, num_nbnds = 8, pmat_type = 4, pmat_cutoff = 2.0,
  s_pmat = 1.0d-4, numw_prod = 20, n_pola_lanczos = 20, nsteps_lanczos_pola = 10, n_self_lanczos = 20,
  nsteps_lanczos_self = 10, l_full = .true., l_simple = .true."
  truncated="l_truncated_coulomb = .true., truncation_radius = 4.9"
  # prun DIR NAME OPTIONS: quasiprep on 2 processes in DIR with OPTIONS; its status. DIR/written
  # lists the stage files the run wrote (newer than the mark made before it).
  prun() {
    printf '%s\n' "&inputquasiprep" "$common" "  $3" / > "$1/$2.in"
    touch "$1/mark" && sleep 1.1
    (cd "$1" && rm -f CRASH && launch 2 "$quasiprep" -i "$2.in" > "$2.out" 2>&1)
    local status=$?
    find "$1" -maxdepth 1 -type f -name 'ch4.*' ! -name 'ch4.wfc*' -newer "$1/mark" -printf '%f\n' |
      sort > "$1/written"
    return $status
  }
  # sorted NAME...: the names sorted, each once, on one line
  sorted() { printf '%s\n' "$@" | sed '/^$/d' | sort -u | tr '\n' ' '; }
  # names FILE: the stage names of the files listed in FILE
  names() { sorted $(sed 's/^ch4\.//; s/[0-9.]*$//' "$1"); }
  mkdir -p ref && cp -r ch4.save ref/
  prun ref fresh "$truncated" || die "the fresh run: status $?: $(first_error ref/fresh.out)"
  for row in "-1 0 0" "-1 2 0" "-1 4 1" "1 0 0" "1 3 0" "2 0 0" "2 1 0" "2 2 1" "2 3 0" "2 4 0" \
      "3 0 0" "3 2 0" "3 4 1" "6 0 0" "6 2 0" "7 0 1" "7 3 0"; do
    set -- $row
    restart=$1 lanczos=$2 bse=$3 d="r$1_l$2_b$3"
    rm -rf "$d" && cp -r ref "$d"
    options="$truncated, restart_quasiel = $restart, lanczos_restart = $lanczos"
    [ "$bse" = 1 ] && options="$options, l_bse = .true."
    prun "$d" run "$options" || { fail "$d: status $?: $(first_error "$d/run.out")"; continue; }
    first=$((restart <= 0 ? 0 : restart))
    runs() { [ "$1" -ge "$first" ] && [ "$first" -le 6 ]; }
    skip35=$((lanczos == 2 || lanczos == 3))
    want="" lines="USE RESTART: 1"
    runs 0 && want="$want ${group[s0]}"
    runs 1 && want="$want ${group[s1]}"
    if runs 2; then
      for k in 0 1 2 3; do [ "$lanczos" -le "$k" ] && want="$want ${group[l$k]}"; done
      lines="$lines"$'\nUSE RESTART: 2 LANCZOS RESTART:0\nUSE RESTART: 2 LANCZOS_RESTART:1\nUSE RESTART: 2 LANCZOS_RESTART:2\nUSE RESTART: 2 LANCZOS_RESTART:3'
    fi
    runs 3 && [ "$skip35" = 0 ] && want="$want ${group[s3]}"
    runs 6 && want="$want ${group[s6]}"
    [ "$bse" = 1 ] && want="$want ${group[bse]}"
    lines="$lines"$'\nUSE RESTART: 3 LANCZOS_RESTART /=2,3\nUSE RESTART: 4 LANCZOS_RESTART /=2,3\nUSE RESTART: 5 LANCZOS_RESTART /=2,3'
    lines="$lines"$'\nQUASIPREP COMPLETED'
    want=$(sorted $want)
    [ "$(names "$d/written")" = "$want" ] ||
      fail "$d: wrote [$(names "$d/written")], the stages to run write [$want]"
    [ "$(stage_lines "$d/run")" = "$lines" ] || fail "$d: the stage lines: $(stage_lines "$d/run" | tr '\n' '|')"
    # The fresh run wrote no Bethe-Salpeter files; every other file is the fresh run's.
    while read -r f; do
      [ -e "ref/$f" ] || continue
      cmp -s "ref/$f" "$d/$f" || fail "$d: $f differs from the fresh run's"
    done < "$d/written"
  done
  # The periodic kernel with l_exchange.
  mkdir -p pref && cp -r ch4.save pref/
  prun pref fresh "l_exchange = .true."
  [ $? -eq 1 ] || fail "pref: status other than 1 without the head program's wings"
  has pref/fresh.out "Routine calculate_wing"
  energies() { grep 'Exchange energy' "$1" | awk '{$1 = $1; print}'; }
  [ "$(energies pref/fresh.out | wc -l)" = 8 ] || fail "pref: not 8 exchange energies"
  rm -rf p2 && cp -r pref p2
  prun p2 run "l_exchange = .true., restart_quasiel = 2, lanczos_restart = 2" ||
    fail "p2: status $?: $(first_error p2/run.out)"
  [ "$(energies p2/run.out)" = "$(energies pref/fresh.out)" ] ||
    fail "p2: the exchange energies of the restarted run differ (kernel not read before them)"
  [ "$(names p2/written)" = "$(sorted ${group[s3]} ${group[l2]} ${group[l3]} ${group[s6]})" ] ||
    fail "p2: wrote [$(names p2/written)]"
  # The exchange energies on file need the kernel; the self-energy bases the raised numw_prod.
  for f in $(grep -E '^ch4\.(exchange|(s_mat|s_eig|st_mat)_lanczos)' p2/written); do
    cmp -s "pref/$f" "p2/$f" || fail "p2: $f differs from the fresh run's"
  done
  ;;
*)
  die "unknown case $case_name"
  ;;
esac
finish

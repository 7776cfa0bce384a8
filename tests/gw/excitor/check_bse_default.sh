#!/usr/bin/env bash
# The default route of excitor (the lowest excitons by steepest descent and conjugate gradients,
# their strengths, the absorption files, restarts, plots) on one process.
# F2 is the complete-manifold CH4 (tests/data/gw/f2, made by the fixture gw_f2_data in F2DIR):
# each case copies its save and runs quasiprep (its prep.in with l_bse) and quasiel (its
# quasiel.in, stopped after stage 4) in the work folder. F1 is F3 of the Hamiltonian tests
# (tests/data/gw/ch4/f3 with ../prep and the save of gw_ch4_save).
#   f2_rpa, f2_full_cg, f2_full_sd: with l_rpa (both solvers) and with the whole kernel (one
#                    solver each), n_eig 4: the last "sd. eig#" and "CG: eig#" energy of each
#                    state equals the four lowest eigenvalues of the transition-space route
#                    (1e-3 eV), where both routes span the same space; no solver reaches its
#                    bound; the four absorption files of 200 lines.
#   f1:              on F1 the iterative route works in the complete conduction manifold: its four
#                    energies (conjugate gradients) lie at or below the four lowest of l_tspace.
#   restart:         (F2, l_rpa, conjugate gradients) l_restart 1 with n_eig_start 4 after a run
#                    of 3 states reloads states 1-3 and computes 4-9 (a whole degenerate group,
#                    so that the spectrum is unique), and its spectrum files equal those of a
#                    run of all 9 within 1e-6 of their largest value; l_restart 2 rewrites
#                    identical files (cmp); n_eig_start 0 with l_restart 1 computes from state 1;
#                    l_restart 3 and n_eig_start 8 with n_eig 6 are refused before any solver;
#                    n_eig 0 runs no solver and stops in build_spectrum (at least one exciton).
#   plot:            (F2, l_rpa) l_plotexc nmin = nmax = 3 writes one ".exc.xsf00003" whose
#                    DATAGRID holds (n1+1)(n2+1)(n3+1) values (the closed periodic grid) with the
#                    last planes repeating the first, none negative, not all zero;
#                    "exc_average.xsf" of states 1 and 2 (reloaded with l_restart 2) is the mean
#                    of their two files (check_bse_plot.py); an r_hole outside the cell is
#                    refused.
#   finite:          CH4 of tests/data/gw/ch4 at 12 Ry in cubes of 16 and 20 bohr (tarvel in the
#                    test, 2 processes), l_rpa: the strengths of the three lowest excitons along
#                    x, y, z from the dipole right-hand side and, on the same states
#                    (l_restart 2), from the position operator (l_finite): their ratio is one
#                    number for all nine (1e-3), between 0.85 and 1, and nearer 1 in the larger
#                    cube (the diffuse lowest empty state still feels the 16-bohr cell).
#   independent:     (F2, l_rpa) n_eig the count of the lowest transitions below a gap of 0.01 Ry in
#                    e_c - e_v (whole degenerate groups, from the band energies the probe prints):
#                    the unbroadened eps2 of x, y, z equals (8 pi / Omega) sum_vc A_vc gamma /
#                    ((E - w)^2 + gamma^2) over those transitions, A_vc the squared projection of
#                    the dipole right-hand side of v on band c (the probe, bse_hamiltonian_probe
#                    with BSE_PROBE=dipole), 1e-6 of the largest value; E is the exciton's energy,
#                    within 1e-6 Ry of e_c - e_v (the band energies of the save against <c|H|c>).
# Usage: check_bse_default.sh CASE MPIEXEC EXCITOR QUASIPREP QUASIEL F2DIR CH4SAVE PYTHON [TARVEL]
#        [PROBE]
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
case_name=$1 mpiexec=$2 excitor=$3 quasiprep=$4 quasiel=$5 f2=$6 ch4save=$7 python=$8 tarvel=${9-} probe=${10-}
here=$(cd "$(dirname "$0")" && pwd)
check_label=$case_name
make_work "bse_default_$case_name"
cd "$work" || exit 1
unset SORVANE_TMPDIR

# F2 with the files of the Bethe-Salpeter program.
make_f2() {
  cp -r "$f2/ch4.save" "$f2"/*.UPF "$f2/quasiel.in" .
  sed 's/truncation_radius = 4.9/truncation_radius = 4.9, l_bse = .true./' "$f2/prep.in" > prep.in
  grep -q "l_bse" prep.in || die "no truncation_radius in F2's prep.in"
  launch 1 "$quasiprep" -i prep.in > prep.out 2> prep.err || die "quasiprep: $(first_error prep.out)"
  launch 1 "$quasiel" < quasiel.in > quasiel.out 2> quasiel.err || die "quasiel: $(first_error quasiel.out)"
  [ -f ch4.vww_bse1.1 ] && [ -f ch4-polaw.00000 ] || die "no Bethe-Salpeter or label-0 files"
  numw=40
}
make_f1() {
  cp -r "$ch4save/ch4.save" .
  cp "$here"/../../data/gw/ch4/prep/ch4.* "$here"/../../data/gw/ch4/f3/ch4-polaw.00000 \
    "$here"/../../data/gw/ch4/f3/ch4-polawd.00000 .
  numw=60
}
# input NAME OPTIONS: NAME.in
input() {
  printf '%s\n' "&inputbse" "  prefix = 'ch4', outdir = './', num_nbndv(1) = 4, numw_prod = $numw, dual_bse = 4.0," \
    "  l_truncated_coulomb = .true., truncation_radius = 4.9, spectra_e_min = 0.0," \
    "  spectra_e_max = 40.0, spectra_nstep = 200," "  $2" / > "$1.in"
}
# bse NAME OPTIONS: excitor on NAME.in, report NAME.out, or a failure
bse() {
  input "$1" "$2"
  launch 1 "$excitor" -i "$1.in" > "$1.out" 2> "$1.err" || { fail "$1: $(first_error "$1.out")"; return 1; }
  has "$1.out" "BSE COMPLETED"
}
# refused NAME TEXT OPTIONS: excitor stops with TEXT and no solver runs
refused() {
  input "$1" "$3"
  launch 1 "$excitor" -i "$1.in" > "$1.out" 2> "$1.err"
  local status=$?
  [ "$status" -eq 1 ] || fail "$1: status $status, 1 expected"
  has "$1.out" "$2"
  lacks "$1.out" "sd. eig#"
  lacks "$1.out" "CG: eig#"
  lacks "$1.out" "BSE COMPLETED"
}
# tspace NAME: the eigenvalues (eV) of NAME.out, one a line
tspace() { awk '/Eigenvalue number/ {print $4}' "$1.out"; }
# last NAME KEY: the last energy (eV) of each state of the solver lines KEY ("sd. eig#", "CG: eig#")
last() {
  awk -v k="$2" 'index($0, k) {n = (k == "sd. eig#") ? $4 + 0 : $3 + 0; e[n] = $NF}
    END {for (i = 1; i in e; ++i) print e[i]}' "$1.out"
}
# meet TRUTH MINE WHAT: the first four lines of both agree to 1e-3 eV
meet() {
  paste <(echo "$1" | head -4) <(echo "$2" | head -4) > pairs.txt
  [ "$(grep -c . pairs.txt)" -eq 4 ] || { fail "$3: 4 energies expected, got $(echo "$2" | tr '\n' ' ')"; return; }
  while read -r a b; do close "$b" "$a" 1e-3 "$3 (eV)"; done < pairs.txt
}

case $case_name in
f2_rpa | f2_full_cg | f2_full_sd)
  make_f2
  kernel=$([ "$case_name" = f2_rpa ] && echo "l_rpa = .true." || echo "l_fullbse = .true.")
  bse ts "l_tspace = .true., $kernel"
  truth=$(tspace ts)
  if [ "$case_name" != f2_full_sd ]; then
    # With the whole kernel the fourth state is the first of a threefold group just above the
    # threefold lowest one: conjugate gradients take about 130 iterations to it (maxit 400).
    bse cg "n_eig = 4, l_cgrad = .true., eps = 1.0d-7, eps_eig = 1.0d-10, maxit = 400, $kernel"
    meet "$truth" "$(last cg "CG: eig#")" "conjgrad"
    lacks cg.out "Max iteration reached"
  fi
  if [ "$case_name" != f2_full_cg ]; then
    bse sd "n_eig = 4, lambda = 0.3, eps = 1.0d-7, eps_eig = 1.0d-5, $kernel"
    meet "$truth" "$(last sd "sd. eig#")" "sdescent"
    lacks sd.out "Max iteration reached"
  fi
  for f in eps2x eps2y eps2z excdos; do present "ch4.$f.dat"; done
  [ "$(grep -c . ch4.eps2x.dat)" -eq 200 ] || fail "200 lines in ch4.eps2x.dat"
  ;;
f1)
  make_f1
  bse ts "l_tspace = .true."
  bse cg "n_eig = 4, l_cgrad = .true., maxit = 40"
  paste <(tspace ts | head -4) <(last cg "CG: eig#") > pairs.txt
  [ "$(grep -c . pairs.txt)" -eq 4 ] || fail "4 energies expected"
  while read -r a b; do below "an F1 exciton (eV) against the transition space" "$b" "$a"; done < pairs.txt
  ;;
restart)
  # States 4-9 are one degenerate group of l_rpa: the spectrum of whole groups is unique.
  make_f2
  opts="l_rpa = .true., l_cgrad = .true., eps = 1.0d-8, eps_eig = 1.0d-12"
  bse whole "n_eig = 9, $opts"
  mkdir whole_files && cp ch4.eps2?.dat ch4.excdos.dat whole_files/
  bse first "n_eig = 3, $opts"
  bse rest "n_eig = 9, l_restart = 1, n_eig_start = 4, $opts"
  for n in 1 2 3; do lacks rest.out "Looking for eigenvalue number:           $n"; done
  for n in 4 5 6 7 8 9; do has rest.out "Looking for eigenvalue number:           $n"; done
  "$python" - whole_files . << 'PY' || fail "the restarted spectrum differs from the whole run's"
import sys
import numpy as np
a, b = sys.argv[1], sys.argv[2]
for f in ["eps2x", "eps2y", "eps2z", "excdos"]:
    x, y = np.loadtxt(f"{a}/ch4.{f}.dat"), np.loadtxt(f"{b}/ch4.{f}.dat")
    d = np.abs(x - y).max() / np.abs(x).max()
    print(f, "largest deviation", d)
    assert x.shape == y.shape and d <= 1e-6, f
PY
  mkdir rest_files && cp ch4.eps2?.dat ch4.excdos.dat rest_files/
  bse again "n_eig = 9, l_restart = 2, $opts"
  lacks again.out "Looking for eigenvalue number"
  # The reloaded states give the spectra again to rounding (the energies come back through the
  # amplitude files and their unit conversion: the last digit of a few values may move).
  "$python" - rest_files . << 'PY' || fail "l_restart 2 rewrote the spectrum files differently"
import sys
import numpy as np
a, b = sys.argv[1], sys.argv[2]
for f in ["eps2x", "eps2y", "eps2z", "excdos"]:
    x, y = np.loadtxt(f"{a}/ch4.{f}.dat"), np.loadtxt(f"{b}/ch4.{f}.dat")
    assert x.shape == y.shape and np.abs(x - y).max() <= 1e-12 * np.abs(x).max(), f
PY
  bse zero "n_eig = 2, l_restart = 1, n_eig_start = 0, $opts"
  has zero.out "Looking for eigenvalue number:           1"
  # No states: every loop of the route is empty, no solver runs, and the spectrum's own limit
  # (at least one exciton) ends the run.
  refused none "the strengths and the energies of 0 excitons" "n_eig = 0, $opts"
  refused three "l_restart = 3: 0 (compute)" "n_eig = 2, l_restart = 3"
  refused beyond "n_eig_start = 8 lies beyond n_eig + 1 = 7" "n_eig = 6, l_restart = 1, n_eig_start = 8"
  ;;
plot)
  make_f2
  opts="l_rpa = .true., l_cgrad = .true., n_eig = 3, r_hole(1) = 0.1, r_hole(2) = 0.05, r_hole(3) = 0.0"
  bse one "$opts, l_plotexc = .true., plotn_min = 3, plotn_max = 3"
  present ch4.exc.xsf00003
  [ "$(ls ch4.exc.xsf* | wc -l)" -eq 1 ] || fail "one plot file expected: $(ls ch4.exc.xsf*)"
  for n in 1 2; do
    input "p$n" "$opts, l_restart = 2, l_plotexc = .true., plotn_min = $n, plotn_max = $n"
    launch 1 "$excitor" -i "p$n.in" > "p$n.out" 2> "p$n.err" || fail "p$n: $(first_error "p$n.out")"
  done
  bse avg "$opts, l_restart = 2, l_plotexc = .true., l_plotaverage = .true., plotn_min = 1, plotn_max = 2"
  "$python" "$here/check_bse_plot.py" ch4.exc.xsf00003 ch4.exc.xsf00001 ch4.exc.xsf00002 \
    exc_average.xsf || fail "the exciton plots"
  refused outside "lies outside the cell" "$opts, l_plotexc = .true., plotn_min = 1, plotn_max = 1, r_hole(1) = 1.5"
  ;;
finite)
  [ -n "$tarvel" ] || die "finite needs tarvel"
  for box in 16 20; do
    mkdir "b$box" && cd "b$box" || die "no folder b$box"
    cp "$here"/../../data/pseudo/C_nc_pz.UPF "$here"/../../data/pseudo/H_nc_pz.UPF .
    sed "s/celldm(1) = 10.0/celldm(1) = $box.0/; s/ecutwfc = 15.0/ecutwfc = 12.0/" \
      "$here/../../data/gw/ch4/ch4.scf.in" > scf.in
    grep -q "celldm(1) = $box.0" scf.in || die "no celldm in the CH4 input"
    launch 2 "$tarvel" -i scf.in > scf.out 2> scf.err || die "tarvel: $(first_error scf.out)"
    numw=1
    opts="dual_bse = 4.0, l_rpa = .true., n_eig = 3, l_cgrad = .true., eps = 1.0d-8, eps_eig = 1.0d-12"
    input per "$opts"
    launch 2 "$excitor" -i per.in > per.out 2> per.err || fail "b$box per: $(first_error per.out)"
    input fin "$opts, l_finite = .true., l_restart = 2"
    launch 2 "$excitor" -i fin.in > fin.out 2> fin.err || fail "b$box fin: $(first_error fin.out)"
    paste <(awk '$1 == "#" && $3 == "E=" {print $6}' per.out) <(awk '$1 == "#" && $3 == "E=" {print $6}' fin.out) > ratio.txt
    [ "$(grep -c . ratio.txt)" -eq 9 ] || fail "b$box: 9 strengths expected"
    cd .. || exit 1
  done
  "$python" - b16/ratio.txt b20/ratio.txt << 'PY' || fail "the finite-system strengths against the periodic ones"
import sys
import numpy as np
r = []
for path in sys.argv[1:3]:
    per, fin = np.loadtxt(path, unpack=True)
    big = per > 1e-3 * per.max()  # directions the state hardly absorbs carry rounding only
    q = fin[big] / per[big]
    print(path, "finite / periodic:", q.min(), q.max())
    assert q.max() - q.min() <= 1e-3 * q.mean()
    r.append(q.mean())
assert 0.85 <= r[0] <= 1.0 and 0.85 <= r[1] <= 1.0 and abs(1 - r[1]) < abs(1 - r[0]), r
PY
  ;;
independent)
  [ -n "$probe" ] || die "independent needs the probe"
  make_f2
  input dip "l_tspace = .true., l_rpa = .true."
  BSE_PROBE=dipole launch 1 "$probe" -i dip.in > dip.out 2> dip.err || die "probe: $(first_error dip.out)"
  n_eig=$("$python" - dip.out << 'PY'
import sys
p = {l.split()[1]: float(l.split()[2]) for l in open(sys.argv[1]) if l.startswith("PROBE")}
e = [p[f"e_{b}"] for b in range(1, 148)]
t = sorted(e[c] - e[v] for v in range(4) for c in range(4, 147))
n = next(i for i in range(1, len(t)) if t[i] - t[i - 1] > 0.01)
print(n)
PY
  ) || die "no transition count"
  [ "$n_eig" -ge 1 ] 2> /dev/null || die "transition count '$n_eig'"
  bse ipa "l_rpa = .true., l_cgrad = .true., n_eig = $n_eig, eps = 1.0d-9, eps_eig = 1.0d-14"
  "$python" - dip.out "$n_eig" << 'PY' || fail "the independent-particle spectrum"
import sys
import numpy as np
p = {l.split()[1]: float(l.split()[2]) for l in open(sys.argv[1]) if l.startswith("PROBE")}
n_eig = int(sys.argv[2])
e = [p[f"e_{b}"] for b in range(1, 148)]
pairs = sorted(((e[c - 1] - e[v - 1], v, c) for v in range(1, 5) for c in range(5, 148)))[:n_eig]
gamma = float(np.float32(0.001))
# The excitons' own energies: they lie some 3e-8 Ry above e_c - e_v of the save here, and the
# Lorentzians of half-width 0.001 Ry on this grid carry that difference 300-fold.
ene = [float(l.split()[3]) for l in open("ipa.out") if l.split()[:1] == ["#"] and "E=" in l][:n_eig]
for j, (de, v, c) in enumerate(pairs):
    print("transition", v, "->", c, de, "exciton", ene[j])
    assert abs(ene[j] - de) <= 1e-6
pairs = [(ene[j], v, c) for j, (de, v, c) in enumerate(pairs)]
for d, axis in enumerate("xyz", start=1):
    data = np.loadtxt(f"ch4.eps2{axis}.dat")
    w = data[:, 0] / 13.605691930242388
    truth = np.zeros_like(w)
    for de, v, c in pairs:
        a = p[f"dip_{d}_{v}_{c}"] ** 2
        truth += a * gamma / ((de - w) ** 2 + gamma ** 2)
    truth *= 8 * np.pi / p["omega"]
    dev = np.abs(data[:, 2] - truth).max() / np.abs(truth).max()
    print(axis, n_eig, "transitions, largest", np.abs(truth).max(), "deviation", dev)
    assert np.abs(truth).max() > 0 and dev <= 1e-6, axis
PY
  ;;
*)
  die "unknown case $case_name"
  ;;
esac
finish

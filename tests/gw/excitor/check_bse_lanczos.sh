#!/usr/bin/env bash
# The Lanczos route of excitor on F2, the complete-manifold CH4 (tests/data/gw/f2, made by the
# fixture gw_f2_data in F2DIR), with the whole kernel: each case copies its save and runs
# quasiprep (its prep.in with l_bse) and quasiel (its quasiel.in) in the work folder.
#   cross:  the chains of nit_lcz = 572 steps (the transition count) against the eigenvector
#           route of the three lowest excitons (conjugate gradients) on 0 .. 2.5 eV, below the
#           next exciton: the three are the threefold lowest level of methane, one peak at
#           2.2 eV, where the unbroadened eps2 of x, y and z of the two routes are equal (1e-3
#           relative); the six files carry their header and spectra_nstep lines, the report the 3 x 572
#           coefficients of a and b. A continuation with nlcz_restart = nit_lcz does no step and
#           gives eps1 at w1 = 20 eV above the largest Ritz value of the chains (the last
#           transition) and at w2 = 100 w1: eps1 < 1 at both, 1 - eps1(w2) below 1e-3, and
#           (1 - eps1) w the same at both to within the bound w1 / (w1 - E_last) (1 - eps1
#           decays as 1/w). A restart without the coefficient file stops naming it and leaves no file.
#   ranks:  nit_lcz = 25 on 1 and on 4 processes (each with the files of quasiprep on as many):
#           the same coefficients (1e-10; without reorthogonalization the rounding of the two
#           grows along the chains, past 1e-10 from about step 31 on this threefold spectrum)
#           and the same six spectra (1e-9 of their largest value:
#           the lines of half-width 0.001 Ry carry the rounding of the coefficients, 1e-11 Ry,
#           into the grid values); one pair of vector files per direction and process.
# Usage: check_bse_lanczos.sh CASE MPIEXEC EXCITOR QUASIPREP QUASIEL F2DIR PYTHON
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
case_name=$1 mpiexec=$2 excitor=$3 quasiprep=$4 quasiel=$5 f2=$6 python=$7
check_label=bse_lanczos_$case_name
make_work "bse_lanczos_$case_name"
cd "$work" || exit 1
unset SORVANE_TMPDIR

# make_f2 NP: F2 with the files of the Bethe-Salpeter program, prepared on NP processes.
make_f2() {
  cp -r "$f2/ch4.save" "$f2"/*.UPF "$f2/quasiel.in" .
  sed 's/truncation_radius = 4.9/truncation_radius = 4.9, l_bse = .true./' "$f2/prep.in" > prep.in
  grep -q "l_bse" prep.in || die "no truncation_radius in F2's prep.in"
  launch "$1" "$quasiprep" -i prep.in > prep.out 2> prep.err || die "quasiprep: $(first_error prep.out)"
  launch "$1" "$quasiel" < quasiel.in > quasiel.out 2> quasiel.err || die "quasiel: $(first_error quasiel.out)"
  [ -f ch4.vww_bse1.1 ] && [ -f ch4-polaw.00000 ] || die "no Bethe-Salpeter or label-0 files"
}
# input NAME EMIN EMAX NSTEP OPTIONS: NAME.in
input() {
  printf '%s\n' "&inputbse" "  prefix = 'ch4', outdir = './', num_nbndv(1) = 4, numw_prod = 40, dual_bse = 4.0," \
    "  l_truncated_coulomb = .true., truncation_radius = 4.9, spectra_e_min = $2," \
    "  spectra_e_max = $3, spectra_nstep = $4," "  $5" / > "$1.in"
}
# bse NAME NP: excitor on NAME.in, report NAME.out, or a failure
bse() {
  launch "$2" "$excitor" -i "$1.in" > "$1.out" 2> "$1.err" || { fail "$1: $(first_error "$1.out")"; return 1; }
  has "$1.out" "BSE COMPLETED"
}
# headers N: the six files hold their header and N lines
headers() {
  local k ax
  for k in 1 2; do
    for ax in x y z; do
      present "ch4.eps$k$ax.dat"
      [ "$(head -1 "ch4.eps$k$ax.dat")" = " # Energy(eV)   Eps$k Eps$k(Nogaussbroad)" ] || fail "the header of ch4.eps$k$ax.dat"
      [ "$(grep -c . "ch4.eps$k$ax.dat")" -eq $(($1 + 1)) ] || fail "$1 lines in ch4.eps$k$ax.dat"
    done
  done
}

case $case_name in
cross)
  make_f2 1
  input eig 0.0 2.5 251 "n_eig = 3, l_cgrad = .true., eps = 1.0d-9, eps_eig = 1.0d-14, maxit = 200"
  bse eig 1
  lacks eig.out "Max iteration reached"
  mkdir eig_files && cp ch4.eps2?.dat eig_files/
  input lcz 0.0 2.5 251 "l_lanczos = .true., nit_lcz = 572"
  bse lcz 1
  headers 251
  [ "$(grep -c "^ ipol, it, a" lcz.out)" -eq 1716 ] || fail "3 x 572 coefficients a in the report"
  [ "$(grep -c "^ ipol, it, b" lcz.out)" -eq 1716 ] || fail "3 x 572 coefficients b in the report"
  present ch4.lczrestart_ab.dat ch4.lcz_is.00003.00000 ch4.lcz_ip1s.00003.00000
  "$python" - eig_files << 'PY' || fail "the Lanczos eps2 against the eigenvector route"
import sys
import numpy as np
for axis in "xyz":
    e = np.loadtxt(f"{sys.argv[1]}/ch4.eps2{axis}.dat")
    l = np.loadtxt(f"ch4.eps2{axis}.dat", comments="#")
    assert e.shape == l.shape and np.abs(e[:, 0] - l[:, 0]).max() < 1e-12, axis
    r = e[:, 2]
    peaks = [i for i in range(1, len(r) - 1) if r[i] >= r[i - 1] and r[i] >= r[i + 1]]
    dev = [abs(l[i, 2] - r[i]) / r[i] for i in peaks]
    print(axis, "peaks at", [round(e[i, 0], 2) for i in peaks], "deviations", dev)
    # One threefold level: one peak.
    assert len(peaks) == 1 and max(dev) <= 1e-3, axis
PY
  # The largest Ritz value of the chains, then eps1 far above it.
  grid=$("$python" - lcz.out << 'PY'
import sys
import numpy as np
c = {}
for line in open(sys.argv[1]):
    p = line.split()
    if line.startswith(" ipol, it, "):
        c[(p[2], int(p[3]), int(p[4]))] = float(p[5])
top = 0.0
for d in (1, 2, 3):
    a = [c[("a", d, i)] for i in range(1, 573)]
    b = [c[("b", d, i)] for i in range(1, 572)]
    top = max(top, np.linalg.eigvalsh(np.diag(a) + np.diag(b, 1) + np.diag(b, -1)).max())
w1 = top * 13.605691930242388 + 20.0
print(f"{w1:.10f} {100 * w1:.10f}")
PY
  ) || die "no Ritz values"
  read -r w1 w2 <<< "$grid"
  input far "$w1" "$w2" 2 "l_lanczos = .true., nit_lcz = 572, l_restart_lcz = .true., nlcz_restart = 572"
  bse far 1
  has far.out "Restarting lanczos"
  lacks far.out "lanczos iteration #"
  lacks far.out "before dvpsi"
  "$python" - << 'PY' || fail "eps1 far above the last transition"
import numpy as np
for axis in "xyz":
    (w1, _, e1), (w2, _, e2) = np.loadtxt(f"ch4.eps1{axis}.dat", comments="#")
    r = (1 - e1) * w1 / ((1 - e2) * w2)
    print(axis, "eps1", e1, "at", w1, "eV;", e2, "at", w2, "eV; ratio of (1 - eps1) w", r)
    assert e1 < 1 and e2 < 1 and 1 - e2 < 1e-3, axis
    assert 1 <= r <= w1 / 20, axis  # sum_j A_j / (w - E_j) lies between W / w and W / (w - E_last)
PY
  rm -f ch4.lczrestart_ab.dat
  input again 0.0 2.5 251 "l_lanczos = .true., nit_lcz = 572, l_restart_lcz = .true., nlcz_restart = 572"
  launch 1 "$excitor" -i again.in > again.out 2> again.err && fail "again: a restart without its coefficient file ran"
  has again.out "the Lanczos coefficient file \"./ch4.lczrestart_ab.dat\" is missing"
  absent ch4.lczrestart_ab.dat
  ;;
ranks)
  for np in 1 4; do
    mkdir "np$np" && cd "np$np" || die "no folder np$np"
    make_f2 "$np"
    input lcz 0.0 40.0 200 "l_lanczos = .true., nit_lcz = 25"
    bse lcz "$np"
    headers 200
    for ((r = 0; r < np; ++r)); do
      for d in 1 2 3; do present "ch4.lcz_is.0000$d.0000$r" "ch4.lcz_ip1s.0000$d.0000$r"; done
    done
    absent "ch4.lcz_is.00001.0000$np"
    cd .. || exit 1
  done
  "$python" - << 'PY' || fail "1 and 4 processes"
import numpy as np
def coefficients(path):
    return {tuple(l.split()[2:5]): float(l.split()[5]) for l in open(path) if l.startswith(" ipol, it, ")}
c1, c4 = coefficients("np1/lcz.out"), coefficients("np4/lcz.out")
assert len(c1) == 150 and c1.keys() == c4.keys()
dev = max(abs(c1[k] - c4[k]) for k in c1)
print("coefficients: largest deviation", dev)
assert dev <= 1e-10
for k in (1, 2):
    for axis in "xyz":
        a = np.loadtxt(f"np1/ch4.eps{k}{axis}.dat", comments="#")
        b = np.loadtxt(f"np4/ch4.eps{k}{axis}.dat", comments="#")
        d = np.abs(a - b).max() / np.abs(a).max()
        print(f"eps{k}{axis}", d)
        # Lines of half-width 0.001 Ry carry a shift of the coefficients (1e-11 Ry) up to
        # 100-fold into the values on the grid.
        assert a.shape == b.shape and d <= 1e-9
PY
  ;;
*)
  die "unknown case $case_name"
  ;;
esac
finish

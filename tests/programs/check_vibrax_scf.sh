#!/usr/bin/env bash
# The self-consistent response of vibrax at Gamma on saved runs of diamond silicon (GTH, LDA,
# 12 Ry, shifted 4x4x4 grid, nosym: identity patterns, six representations), in a fresh
# directory per case. Every run that finishes the representations completes the q point
# ("Diagonalizing the dynamical matrix", status 0).
#   gamma: the report of every representation (header, "Self-consistent Calculation", the
#     iterations, starting at thresh 1.000E-02 and ending below tr2_ph, "End of self-consistent
#     calculation", "Convergence has been achieved "); dynmat.1.1.xml .. dynmat.1.6.xml saved.
#   frozen: a save with the whole k grid (noinv too): the bare and partial matrices added into
#     Cartesian force constants are Hermitian to 1e-6 (relative); their first row equals
#     -(F(+) - F(-))/2 delta of two tarvel runs with atom 1 moved by +-0.005 bohr along x to 0.5%,
#     and the response potential in fildvscf equals (V(+) - V(-))/2 delta to 1% (scf_oracle.py).
#   xpoint: the same at q = X = (1, 0, 0) 2 pi/a (after the band calculation at k and k+q)
#     against two runs of the 8-atom cubic cell, sampled at exactly the primitive cell's k points
#     folded into the cubic zone, whose four copies of atom 1 move by +-0.005 bohr along x with
#     the signs of the phase at X: Hermitian to 1e-5 (the bands at k+q come from the band
#     calculation), row 1 to 0.5%, the response potential
#     (as exp(i X.r) dv(r), component by component in the density sphere) to 1%.
#   recover: niter_ph = 3 ends with "No convergence has been achieved " and status 1; the rerun
#     with recover prints "Restart in Phonon calculation" and continues with iteration 4; its
#     partial matrices and fildvscf equal those of an uninterrupted run to 1e-10.
#   layouts: one process, -nk 2, -n 4 -nk 2 and -nb 2 print the same residuals and save the same
#     partial matrices to 1e-10.
#   noncollinear: a noncollinear save without magnetization gives the partial matrices of the
#     collinear one to 1e-6 (both on the whole k grid; the kernels differ at a few 1e-7) and
#     writes its dynamical matrix as XML (si.dyn.xml, four spin components with the moments)
#     with the collinear optical frequencies.
# Usage: check_vibrax_scf.sh CASE MPIEXEC TARVEL VIBRAX VSCF_PROBE PYTHON EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 vibrax=$4 vprobe=$5 python=$6 example=$7
check_label=$case_name
here=$(cd "$(dirname "$0")" && pwd)
make_work vibrax_scf
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1

# save PREFIX "system additions" [x of atom 1 in bohr]
save() {
  local prefix=$1 extra=$2 x=${3:-0.0}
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
  nosym = .true.
  $extra
/
&ELECTRONS
  conv_thr = ${conv_thr:-1.0d-12}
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
# phin NAME PREFIX OUTDIR "namelist additions"
phin() {
  printf 'phonons of silicon\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s\n  %s\n/\n0.0 0.0 0.0\n' \
    "'$2'" "'$3'" "'si.dyn'" "$4" > "$1.in"
}
runph() {  # NAME NP [options]
  local name=$1 np=$2
  shift 2
  # shellcheck disable=SC2086
  "$mpiexec" -n "$np" "$vibrax" "$@" -i "$name.in" < /dev/null > "$name.out" 2>&1
  status=$?
}
count() { grep -cxF -- "$2" "$1.out"; }
completes() {
  [ "$status" -eq 0 ] || fail "$1: status $status: $(tail -5 "$1.out")"
  grep -qxF "     Diagonalizing the dynamical matrix" "$1.out" ||
    fail "$1: did not complete the q point: $(tail -5 "$1.out")"
}
residuals() { sed -n 's/.*|ddv_scf|^2 = *//p' "$1.out"; }

case $case_name in
  gamma)
    save si ""
    phin ph si ./out ""
    runph ph 1
    completes ph
    for r in 1 2 3 4 5 6; do
      has_line ph.out "$(printf '     Representation #%3d mode # %3d' "$r" "$r")"
      [ -f "out/_ph0/si.phsave/dynmat.1.$r.xml" ] || fail "dynmat.1.$r.xml is missing"
    done
    [ "$(count ph "     Self-consistent Calculation")" -eq 6 ] || fail "not six cycles"
    [ "$(count ph "     End of self-consistent calculation")" -eq 6 ] || fail "not six ends"
    [ "$(count ph "     Convergence has been achieved ")" -eq 6 ] || fail "not six convergences"
    # Each cycle: the first thresh is 1.000E-02, the last residual is below tr2_ph = 1e-12, and
    # the residual falls.
    awk '/Self-consistent Calculation/ {n++; first[n] = 1}
         / thresh=/ {
           if (first[n]) { if ($2 != "1.000E-02") bad = bad " first thresh " $2; first[n] = 0 }
           v = $NF; if (start[n] == "") start[n] = v; last[n] = v }
         END {
           if (n != 6) bad = bad " cycles " n
           for (i = 1; i <= n; i++) {
             if (last[i] + 0 >= 1e-12) bad = bad " last residual " last[i]
             if (last[i] + 0 >= start[i] + 0) bad = bad " not falling " i }
           if (bad != "") { print bad; exit 1 } }' ph.out || fail "iterations: $(awk '/Self-consistent Calculation/ {n++; first[n] = 1} / thresh=/ {print}' ph.out | head -3)"
    grep -q "^      iter #   1 total cpu time :" ph.out || fail "no iteration line"
    ;;
  frozen)
    save si "noinv = .true."
    save sip "noinv = .true." 0.005
    save sim "noinv = .true." -0.005
    phin ph si ./out "tr2_ph = 1.0d-14, fildvscf = 'dvscf'"
    runph ph 1
    completes ph
    for p in sip sim; do
      PROBE_OUTDIR=./out/ PROBE_PREFIX=$p PROBE_FILE=$p.v "$mpiexec" -n 1 "$vprobe" < /dev/null \
        > "$p.probe" 2>&1 || fail "vscf_probe $p ended with status $?"
    done
    # The density sphere: ecutrho = 48 Ry in units (2 pi/a)^2; the reciprocal vectors of fcc.
    gcut=$(awk 'BEGIN {t = 2 * 3.14159265358979 / 10.2; print 48 / (t * t)}')
    "$python" "$here/scf_oracle.py" frozen out/_ph0/si.phsave 2 sip.scf.out sim.scf.out 0.005 \
      out/_ph0/si.dvscf1 sip.v sim.v 15 "$gcut" "-1 -1 1 1 1 1 -1 1 -1" > oracle.out 2>&1 ||
      fail "oracle: $(cat oracle.out)"
    cat oracle.out
    value() { awk -v k="$1" '$1 == k {print $2}' oracle.out; }
    below "Hermitian before symmetrization" "$(value herm)" 1e-6
    below "row 1 against -dF/2 delta" "$(value row)" 5e-3
    below "response potential against dV/2 delta" "$(value dv)" 1e-2
    below "response potential is real" "$(value dv_imag)" 1e-6
    ;;
  xpoint)
    conv_thr=1.0d-15
    save si "noinv = .true."
    phin ph si ./out "tr2_ph = 1.0d-16, fildvscf = 'dvscf'"
    sed -i 's/^0.0 0.0 0.0$/1.0 0.0 0.0/' ph.in
    runph ph 1
    completes ph
    kcard=$("$python" "$here/scf_oracle.py" kfold)
    for p in cp cm; do
      if [ $p = cp ]; then d=0.005; else d=-0.005; fi
      cat > "$p.scf.in" <<IN
&CONTROL
  calculation = 'scf'
  prefix = '$p'
  outdir = './out'
  pseudo_dir = '.'
  tprnfor = .true.
/
&SYSTEM
  ibrav = 1
  celldm(1) = 10.20
  nat = 8
  ntyp = 1
  ecutwfc = 12.0
  input_dft = 'PZ'
  nosym = .true.
  noinv = .true.
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS bohr
  Si  $d  0.00  0.00
  Si  $d  5.10  5.10
  Si  $(awk -v d="$d" 'BEGIN {print 5.10 - d}')  0.00  5.10
  Si  $(awk -v d="$d" 'BEGIN {print 5.10 - d}')  5.10  0.00
  Si  2.55  2.55  2.55
  Si  2.55  7.65  7.65
  Si  7.65  2.55  7.65
  Si  7.65  7.65  2.55
$kcard
IN
      "$mpiexec" -n 2 "$tarvel" -i "$p.scf.in" < /dev/null > "$p.scf.out" 2>&1 ||
        fail "tarvel $p ended with status $?"
      PROBE_OUTDIR=./out/ PROBE_PREFIX=$p PROBE_FILE=$p.v "$mpiexec" -n 1 "$vprobe" < /dev/null \
        > "$p.probe" 2>&1 || fail "vscf_probe $p ended with status $?"
    done
    gcut=$(awk 'BEGIN {t = 2 * 3.14159265358979 / 10.2; print 48 / (t * t)}')
    nrc=$(awk 'END {print int(NR ^ (1 / 3) + 0.5)}' cp.v)
    "$python" "$here/scf_oracle.py" xfrozen out/_ph0/si.phsave cp.scf.out cm.scf.out 0.005 \
      out/_ph0/si.dvscf1 cp.v cm.v 15 "$nrc" "$gcut" > oracle.out 2>&1 || fail "oracle: $(cat oracle.out)"
    cat oracle.out
    value() { awk -v k="$1" '$1 == k {print $2}' oracle.out; }
    # The bands at k+q come from the band calculation (threshold 1e-9/nelec): the defect is a
    # few 1e-6 here, against 1e-7 at Gamma where they are the saved ones.
    below "Hermitian before symmetrization" "$(value herm)" 1e-5
    below "row 1 against -dF/2 delta" "$(value row)" 5e-3
    below "response potential against dV/2 delta" "$(value dv)" 1e-2
    ;;
  recover)
    save si ""
    cp -r out whole
    phin full si ./whole "fildvscf = 'dvscf'"
    runph full 1
    completes full
    phin part si ./out "fildvscf = 'dvscf', niter_ph = 3"
    runph part 1
    [ "$status" -eq 1 ] || fail "part: status $status, not 1"
    has_line part.out "     No convergence has been achieved "
    grep -q "^      iter #   4" part.out && fail "part: ran a fourth iteration"
    phin again si ./out "fildvscf = 'dvscf', recover = .true."
    runph again 1
    completes again
    has_line again.out "     Restart in Phonon calculation"
    first=$(grep -m1 "^      iter #" again.out | awk '{print $3}')
    [ "$first" = "4" ] || fail "again: the first iteration is $first, not 4"
    d=$("$python" "$here/scf_oracle.py" same whole/_ph0/si.phsave out/_ph0/si.phsave 2)
    below "partial matrices of the resumed run" "$d" 1e-10
    d=$("$python" "$here/scf_oracle.py" samefile whole/_ph0/si.dvscf1 out/_ph0/si.dvscf1)
    below "fildvscf of the resumed run" "$d" 1e-10
    ;;
  layouts)
    save si ""
    i=0
    for layout in "1" "2 -nk 2" "4 -nk 2" "2 -nb 2"; do
      i=$((i + 1))
      cp -r out "out$i"
      phin "l$i" si "./out$i" ""
      # shellcheck disable=SC2086
      runph "l$i" $layout
      completes "l$i"
      residuals "l$i" > "l$i.res"
      if [ "$i" -gt 1 ]; then
        paste l1.res "l$i.res" | awk -v l="$layout" '
          NF != 2 || ($1 - $2) > 1e-8 * $1 || ($2 - $1) > 1e-8 * $1 {bad = 1}
          END {exit bad}' || fail "layout $layout: residuals differ: $(paste l1.res "l$i.res" | head -3)"
        [ "$(wc -l < l1.res)" -eq "$(wc -l < "l$i.res")" ] || fail "layout $layout: iteration counts differ"
        d=$("$python" "$here/scf_oracle.py" same out1/_ph0/si.phsave "out$i/_ph0/si.phsave" 2)
        below "layout $layout: partial matrices" "$d" 1e-10
      fi
    done
    ;;
  noncollinear)
    # Both on the whole k grid (a noncollinear magnetic-capable run never halves it).
    # Ground states converged tightly: the bare parts must agree as well.
    conv_thr=1.0d-16
    save si "noinv = .true."
    save sinc "noncolin = .true., noinv = .true."
    phin col si ./out "tr2_ph = 1.0d-18"
    runph col 1
    completes col
    phin nc sinc ./out "tr2_ph = 1.0d-18"
    runph nc 1
    # Noncollinear runs write the dynamical matrix as XML: si.dyn.xml with the four spin
    # components of the save (it allows magnetization), each atom followed by its starting
    # moment, and the optical frequencies of the collinear run (the acoustic ones, near zero
    # without a sum rule, differ by the kernels' few 1e-7 amplified by the square root).
    completes nc
    xmllint --noout si.dyn.xml || fail "nc: xmllint rejects si.dyn.xml"
    grep -A1 "<SPIN_COMPONENTS" si.dyn.xml | tail -1 | grep -qE "^ +4$" ||
      fail "nc: SPIN_COMPONENTS is not 4"
    [ "$(grep -A1 '<ATOM\.' si.dyn.xml | grep -c '<STARTING_MAG_\.[12] ')" -eq 2 ] ||
      fail "nc: not one STARTING_MAG_ after each ATOM"
    fd=$("$python" - si.dyn.xml col.out <<'PY'
import re, sys
import xml.etree.ElementTree as ET
f = ET.parse(sys.argv[1]).getroot().find("FREQUENCIES_THZ_CMM1")
om = [float(f.find("OMEGA.%d" % n).text.split()[1]) for n in range(1, 7)]
w = [float(x) for x in re.findall(r"^     freq \(\s*\d+\) =.*\] =\s*(\S+) \[cm-1\]$", open(sys.argv[2]).read(), re.M)]
print(max(abs(a - b) for a, b in zip(om[3:], w[3:])) if len(w) == 6 else "none")
PY
)
    below "noncollinear XML optical frequencies against the collinear run (cm-1)" "$fd" 0.01
    d=$("$python" "$here/scf_oracle.py" same out/_ph0/si.phsave out/_ph0/sinc.phsave 2)
    # The noncollinear xc kernel is a numerical derivative (relative steps near 1e-6), the
    # collinear LDA one analytic: they agree to a few parts in 1e-7.
    below "noncollinear against collinear partial matrices" "$d" 1e-6
    ;;
  *) echo "unknown case $case_name"; exit 2 ;;
esac
finish "PASS [$case_name]"

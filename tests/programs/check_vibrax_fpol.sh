#!/usr/bin/env bash
# The polarizability of vibrax at imaginary frequencies (fpol with a FREQUENCIES card) on saved
# diamond silicon (GTH, LDA, 12 Ry, shifted 4x4x4 grid, 16^3 dense grid), each case in a fresh
# directory; frequencies 1e-4, 0.04, 0.5 and 2.0 Ry in that order:
#   fpol: the frequencies are done from the last to the first, then the static field response;
#     every tensor is cubic (off-diagonal below 1e-8, equal diagonal); alpha(i omega) falls
#     strictly with omega; at 1e-4 Ry it equals the Clausius-Mossotti polarizability
#     3 Omega / (4 pi) (eps - 1) / (eps + 2) of the static tensor of the same run to 1e-4
#     (relative); polarization.1..4.xml hold each frequency, its value and the printed tensor
#     (1e-8); the status ends at code 2. The frequency in the middle band (0.5 Ry) runs without
#     preconditioning and still converges.
#   restart: a si.EXIT made before the run stops it after the first iteration of the last
#     frequency (status 1, "Program stopped by user request", no polarization file); the rerun with
#     recover resumes after the set-up of the q point ("Modes are read from file"), computes
#     every frequency again and gives the tensors and the static tensor of the uninterrupted
#     run (1e-8).
#   layouts: one process, 2 processes (plane waves split: the GMRES products summed) and 4 with
#     2 pools give the same tensors (1e-8).
#   stale: the same stopped run with its restart code set to -10 (a restart after the static
#     response): the rerun still iterates every frequency and the static response, and
#     gives the values of the uninterrupted run (1e-8): no stale "dwf" is taken as a response.
#   paw: PAW silicon (the fixture Si_paw_pz.UPF, 16/128 Ry, shifted 2x2x2) on 4 processes,
#     frequencies 0, 0.04, 0.3 and 2.0 Ry: every tensor is cubic, alpha(i omega) falls strictly
#     with omega, and alpha(0) equals the Clausius-Mossotti polarizability of the static
#     dielectric tensor of the same run (the field response solved by conjugate gradients) to
#     1e-6 relative (1e-10 found). Without the one-centre change of the D coefficients alpha(0)
#     is 2.4e-4 too small; without the symmetrization of the projector-sum change, or with the
#     band sums taken as the whole change (not half of it), it is off by 1.5e-4 and 1.2e-4.
# Usage: check_vibrax_fpol.sh CASE MPIEXEC TARVEL VIBRAX EXAMPLE_DIR [PSEUDO_DIR]
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 vibrax=$4 example=$5 pseudo=${6-}
check_label=$case_name
make_work vibrax_fpol
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1

save() {
  cat > scf.in <<IN
&CONTROL
  calculation = 'scf', prefix = 'si', outdir = './$1', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, ecutwfc = 12.0, input_dft = 'PZ'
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
  "$mpiexec" -n 1 "$tarvel" -i scf.in < /dev/null > "scf_$1.out" 2>&1 ||
    fail "tarvel $1 ended with status $?"
}
# input NAME OUTDIR "switches"
input() {
  cat > "$1.in" <<IN
polarizability of silicon
&inputph
  prefix = 'si', outdir = './$2', fildyn = 'si.dyn_$1', epsil = .true., zeu = .false.,
  trans = .false., fpol = .true., tr2_ph = 1.0d-16$3
/
0.0 0.0 0.0
FREQUENCIES
4
1.0d-4
0.04
0.5
2.0
IN
}
run() {
  "$mpiexec" -n 1 "$vibrax" -i "$1.in" < /dev/null > "$1.out" 2>&1
  status=$?
}
# tensors FILE HEADER: every tensor printed after HEADER, one line of nine numbers each.
tensors() {
  awk -v h="$2" 'index($0, h) {n = 0; t = ""; on = 1; next}
    on && /^ *\(/ {gsub(/[()]/, ""); t = t " " $1 " " $2 " " $3; if (++n == 3) {on = 0; print t}}' "$1"
}
polar() { tensors "$1" "Polarizability in cartesian axis at frequency"; }
epsilon() { tensors "$1" "Dielectric constant in cartesian axis" | tail -1; }
# The polarizability of frequency iu (1..4) from the run's printout of write_polariz.
polar_of() {
  awk -v f="$2" '$1 == "Frequency" && $2 == f {on = 1; n = 0; t = ""; next}
    on && /Polarizability \(a.u.\)/ {rows = 1; next}
    on && rows && NF == 6 {t = t " " $1 " " $2 " " $3; if (++n == 3) {on = 0; rows = 0; last = t}}
    END {print last}' "$1"
}
check_cubic() {
  echo "$1" | awk '{if (NF != 9) exit 1
    for (i = 1; i <= 9; i++) if (i != 1 && i != 5 && i != 9 && ($i > 1e-8 || $i < -1e-8)) exit 1
    d1 = $1 - $5; d2 = $1 - $9
    exit (d1 > 1e-8 || d1 < -1e-8 || d2 > 1e-8 || d2 < -1e-8 || $1 <= 0)}' ||
    fail "not a cubic tensor: $1"
}
same() {
  paste <(echo "$1" | tr -s ' ' '\n' | grep .) <(echo "$2" | tr -s ' ' '\n' | grep .) |
    awk -v t="$3" '{d = $1 - $2; if (d < 0) d = -d; if (d > t) bad = 1; n++}
      END {exit bad || n == 0 || n % 9}' || fail "values differ: $1 / $2"
}
file_polar() { # polarization.IU.xml -> nine numbers (rows of the file: polar(1..3, j))
  awk '/<POLARIZATION_IU/ {on = 1; next} /<\/POLARIZATION_IU/ {on = 0} on {printf " %s %s %s", $1, $2, $3}
    END {print ""}' "$1" | sed 's/E/e/g'
}
phsave=out/_ph0/si.phsave
freqs="0.00010i 0.04000i 0.50000i 2.00000i"

case $case_name in
  fpol)
    save out
    input f out ""
    run f
    [ "$status" -eq 0 ] || fail "run: status $status: $(tail -3 f.out)"
    has_line f.out "     Frequency Dependent Polarizability Calculation"
    has_line f.out "     End of Frequency Dependent Polarizability Calculation"
    order=$(grep "Polarizability in cartesian axis at frequency" f.out | awk '{print $NF}' | tr '\n' ' ')
    [ "$order" = "2.00 0.50 0.04 0.00 " ] || fail "frequency order: $order"
    end_line=$(grep -n "End of Frequency Dependent" f.out | cut -d: -f1)
    static_line=$(grep -n "Electric Fields Calculation" f.out | cut -d: -f1)
    [ -n "$end_line" ] && [ -n "$static_line" ] && [ "$static_line" -gt "$end_line" ] ||
      fail "the static response does not follow the frequencies"
    grep -q "root not converged" f.out && fail "GMRES did not converge"
    polar f.out > p.txt
    [ "$(wc -l < p.txt)" -eq 4 ] || fail "$(wc -l < p.txt) tensors, not 4"
    while read -r t; do check_cubic "$t"; done < p.txt
    # Printed from the last frequency to the first: the diagonal must grow down the list.
    awk '{if (NR > 1 && !($1 > prev)) bad = 1; prev = $1} END {exit bad}' p.txt ||
      fail "alpha(i omega) not falling with omega: $(awk '{printf "%s ", $1}' p.txt)"
    eps=$(epsilon f.out)
    check_cubic "$eps"
    vol=$(awk '/unit-cell volume/ {print $4; exit}' f.out)
    a0=$(tail -1 p.txt | awk '{print $1}')
    awk -v e="$(echo "$eps" | awk '{print $1}')" -v v="$vol" -v a="$a0" 'BEGIN {
      cm = 3 * v / (16 * atan2(1, 1)) * (e - 1) / (e + 2); d = (a - cm) / cm; if (d < 0) d = -d
      exit !(d < 1e-4)}' || fail "alpha(1e-4) = $a0, not Clausius-Mossotti of eps = $eps (vol $vol)"
    for iu in 1 2 3 4; do
      f=$phsave/polarization.$iu.xml
      [ -f "$f" ] || { fail "no $f"; continue; }
      tr -d ' \n' < "$f" | grep -qF '<CALCULATED_FREQUENCYtype="logical"size="1">T<' ||
        fail "$f: not done"
      w=$(echo "$freqs" | awk -v i=$iu '{print $i}')
      same "$(file_polar "$f")" "$(sed -n "$((5 - iu))p" p.txt)" 1e-8
      same "$(polar_of f.out "${w%i}i")" "$(sed -n "$((5 - iu))p" p.txt)" 0.006
    done
    tr -d ' \n' < $phsave/status_run.xml | grep -qF '<RECOVER_CODEtype="integer"size="1">2</RECOVER_CODE>' ||
      fail "status: not code 2"
    ;;
  layouts)
    save out
    cp -r out out2
    cp -r out out4
    input l out ""
    run l
    [ "$status" -eq 0 ] || fail "serial run: status $status"
    input l2 out2 ""
    "$mpiexec" -n 2 "$vibrax" -i l2.in < /dev/null > l2.out 2>&1 || fail "-n 2: status $?"
    input l4 out4 ""
    "$mpiexec" -n 4 "$vibrax" -nk 2 -i l4.in < /dev/null > l4.out 2>&1 || fail "-n 4 -nk 2: status $?"
    [ "$(polar l.out | wc -l)" -eq 4 ] || fail "serial: not four tensors"
    same "$(polar l.out | tr '\n' ' ')" "$(polar l2.out | tr '\n' ' ')" 1e-8
    same "$(polar l.out | tr '\n' ' ')" "$(polar l4.out | tr '\n' ' ')" 1e-8
    ;;
  restart | stale)
    save full
    input full full ""
    run full
    [ "$status" -eq 0 ] || fail "full run: status $status"
    save out
    # The frequencies are solved from the last of the list.
    first_freq=$(awk '/Polarizability in cartesian axis at frequency/ {print $NF; exit}' full.out)
    [ "$first_freq" = 2.00 ] || fail "the last frequency was not done first: $first_freq"
    # The stop file is there before the run: the first check, after the first iteration of the
    # last frequency, ends the run, whatever the machine's load.
    input stopped out ""
    : > si.EXIT
    run stopped
    [ "$status" -eq 1 ] || fail "stopped run: status $status, not 1: $(tail -3 stopped.out)"
    has_line stopped.out "     Program stopped by user request"
    [ "$(grep -c "^      iter # " stopped.out)" -eq 1 ] || fail "the stop came after another iteration"
    ndone=$(ls $phsave/polarization.*.xml 2> /dev/null | wc -l)
    [ "$ndone" -eq 0 ] || fail "$ndone frequencies done before the stop"
    if [ "$case_name" = stale ]; then
      sed -i '/<RECOVER_CODE/{n;s/-40/-10/}' $phsave/status_run.xml
      tr -d ' \n' < $phsave/status_run.xml | grep -qF '<RECOVER_CODEtype="integer"size="1">-10<' ||
        fail "restart code not set"
    fi
    input resumed out ", recover = .true."
    run resumed
    [ "$status" -eq 0 ] || fail "resumed run: status $status: $(tail -3 resumed.out)"
    if [ "$case_name" = restart ]; then
      has_line resumed.out "     Modes are read from file "
    else
      has_line resumed.out "     Restart in Raman calculation"
      grep -q "Electric Fields Calculation" resumed.out || fail "no static response"
    fi
    computed=$(grep -c "Polarizability in cartesian axis at frequency" resumed.out)
    [ "$computed" -eq 4 ] || fail "$computed frequencies computed, not 4"
    for w in $freqs; do
      same "$(polar_of full.out "$w")" "$(polar_of resumed.out "$w")" 1e-8
    done
    for iu in 1 2 3 4; do
      same "$(file_polar full/_ph0/si.phsave/polarization.$iu.xml)" \
        "$(file_polar $phsave/polarization.$iu.xml)" 1e-8
    done
    same "$(epsilon full.out)" "$(epsilon resumed.out)" 1e-8
    ;;
  paw)
    cp "$pseudo"/Si_paw_pz.UPF . || exit 1
    cat > scf.in <<IN
&CONTROL
  calculation = 'scf', prefix = 'si', outdir = './out', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.2, nat = 2, ntyp = 1, ecutwfc = 16.0, ecutrho = 128.0
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  Si  28.086  Si_paw_pz.UPF
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS automatic
  2 2 2 1 1 1
IN
    "$mpiexec" -n 1 "$tarvel" -i scf.in < /dev/null > scf_out.out 2>&1 ||
      fail "tarvel ended with status $?: $(tail -3 scf_out.out)"
    input p out ""
    sed -i '/^FREQUENCIES$/,$d' p.in
    printf 'FREQUENCIES\n4\n0.0\n0.04\n0.3\n2.0\n' >> p.in
    "$mpiexec" -n 4 "$vibrax" -i p.in < /dev/null > p.out 2>&1 ||
      fail "vibrax ended with status $?: $(tail -3 p.out)"
    grep -q "root not converged" p.out && fail "GMRES did not converge"
    order=$(grep "Polarizability in cartesian axis at frequency" p.out | awk '{print $NF}' | tr '\n' ' ')
    [ "$order" = "2.00 0.30 0.04 0.00 " ] || fail "frequency order: $order"
    polar p.out > p.txt
    [ "$(wc -l < p.txt)" -eq 4 ] || fail "$(wc -l < p.txt) tensors, not 4"
    while read -r t; do check_cubic "$t"; done < p.txt
    # A sum over excitations of 2 d |M|^2 / (d^2 + omega^2): it falls strictly with omega.
    awk '{if (NR > 1 && !($1 > prev)) bad = 1; prev = $1} END {exit bad}' p.txt ||
      fail "alpha(i omega) not falling with omega: $(awk '{printf "%s ", $1}' p.txt)"
    eps=$(epsilon p.out)
    check_cubic "$eps"
    vol=$(awk '/unit-cell volume/ {print $4; exit}' p.out)
    a0=$(tail -1 p.txt | awk '{print $1}')
    # Both responses converge the potential to about sqrt(tr2_ph) = 1e-8; 1e-6 leaves room for
    # the conditioning of the tensor and lies far below the one-centre term (2.4e-4).
    awk -v e="$(echo "$eps" | awk '{print $1}')" -v v="$vol" -v a="$a0" 'BEGIN {
      cm = 3 * v / (16 * atan2(1, 1)) * (e - 1) / (e + 2); d = (a - cm) / cm; if (d < 0) d = -d
      exit !(d < 1e-6)}' || fail "alpha(0) = $a0, not Clausius-Mossotti of eps = $eps (vol $vol)"
    ;;
  *)
    fail "unknown case"
    ;;
esac

finish "PASS [$case_name]"

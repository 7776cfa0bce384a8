#!/usr/bin/env bash
# The electric-field stage of vibrax (epsil) at Gamma on saved diamond silicon (GTH, LDA, 12 Ry,
# shifted 4x4x4 grid, 16^3 dense grid so that the ground state keeps all 48 operations), each
# case in a fresh directory:
#   gamma: with the phonons (trans): the iteration lines, "Dielectric constant in cartesian axis "
#     with a diagonal tensor of equal elements (off-diagonal below 1e-8, between 10 and 20), the
#     "Dielectric Tensor:" section with the same tensor in the dynamical-matrix file, followed
#     by "Effective Charges E-U" with zero charges (not computed: zeu = .false.); the
#     frequencies follow.
#   status: without phonons the status records stage 2 ("after_diel"); the field perturbation is
#     solved once per k point and direction (the solver's call count); a rerun with recover
#     computes nothing and prints the stored tensor; the effective charges (the default with
#     epsil) are printed after the tensor.
#   lnoloc: "Dielectric constant in cartesian axis (DV_Hxc=0)", converged after one iteration,
#     below the self-consistent tensor (local fields screen the response).
#   layouts: one process and -n 4 -nk 2 on the same save give the same tensor (1e-8) and the
#     same plot files of the response densities (1e-8 of the largest value).
#   fildrho: with fildrho = 'drho' the response-density file <prefix>.drho.E (three records of
#     the dense grid) and the plot files drho_e1 .. drho_e3 are written; efield_drho_oracle.py
#     checks the record layout, the zero cell average of each record, the plot headers, the
#     plotted values against Re(sum_j b_j drho_j) evaluated from the records, and the cubic
#     symmetry of the Cartesian responses (x<->y takes drho_e1 into drho_e2, x<->z into drho_e3,
#     y<->z and the inversion leave drho_e1 even and odd). A fildrho of 79 characters gives three
#     plot files with the whole name and its "_e1" .. "_e3"; fildrho = 'auto:dd' names both
#     files literally (si.auto:dd.E, auto:dd_e1 ..).
#   fildrho_lsda: a spin-polarized save of zero magnetization: two equal spin components per
#     record, plots of their sum (checked by the oracle) equal to the unpolarized plots (1e-5).
#   fildrho_rerun: a lnoloc run (converged in one iteration) stopped by si.EXIT after that
#     iteration leaves the response-density file; the rerun with recover iterates no more, reads
#     the densities back from that file, and writes the plot files of the uninterrupted run.
#   exit: a si.EXIT file made before the run ends it with status 1 after iteration 1 (the first
#     stop check); the rerun with recover prints "Restart in Electric Field calculation",
#     continues with the next iteration and gives the tensor of the uninterrupted run (1e-8).
#   finite (slow): on unshifted grids the tensor (from above) and the finite-field 1 + 4 pi dP/dE
#     of tarvel runs in fields +-5e-4 along x (the discrete Berry phase, from below) converge to
#     one value: 13.61 against 11.19 on 8^3, 12.69 against 11.85 on 12^3, 12.58 against 12.14 on
#     16^3; the tensor on 16^3 equals the finite-field value extrapolated in 1/NK^2 from 12^3 and
#     16^3 (12.51) to 2%.
# Usage: check_vibrax_efield.sh CASE MPIEXEC TARVEL VIBRAX EXAMPLE_DIR [PYTHON3]
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 vibrax=$4 example=$5 python=${6:-python3}
check_label=$case_name
oracle=$(cd "$(dirname "$0")" && pwd)/efield_drho_oracle.py
make_work vibrax_efield
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1

# save OUTDIR [NP]: the ground state of silicon.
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
  "$mpiexec" -n "${2:-1}" "$tarvel" -i scf.in < /dev/null > "scf_$1.out" 2>&1 ||
    fail "tarvel $1 ended with status $?"
}
# input NAME OUTDIR "switches": a field input at Gamma.
input() {
  printf 'field of silicon\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s%s\n/\n0.0 0.0 0.0\n' \
    "'si'" "'./$2'" "'si.dyn_$1'" "$3" > "$1.in"
}
# run NAME: one process; status in $status, output in NAME.out.
run() {
  "$mpiexec" -n 1 "$vibrax" -i "$1.in" < /dev/null > "$1.out" 2>&1
  status=$?
}
# The printed tensor (the last one of the output): nine numbers, row j = epsilon(1..3, j).
tensor() {
  awk '/Dielectric constant in cartesian axis/ {n = 0; t = ""; on = 1; next}
    on && /^ *\(/ {gsub(/[()]/, ""); t = t " " $1 " " $2 " " $3; if (++n == 3) on = 0}
    END {print t}' "$1"
}
# check_cubic TENSOR: off-diagonal below 1e-8, equal diagonal (1e-8), between 10 and 20.
check_cubic() {
  echo "$1" | awk '{for (i = 1; i <= 9; i++) e[i] = $i
    if (NF != 9) exit 1
    for (i = 1; i <= 9; i++) if (i != 1 && i != 5 && i != 9 && (e[i] > 1e-8 || e[i] < -1e-8)) exit 1
    d1 = e[1] - e[5]; d2 = e[1] - e[9]
    if (d1 > 1e-8 || d1 < -1e-8 || d2 > 1e-8 || d2 < -1e-8) exit 1
    exit !(e[1] > 10 && e[1] < 20)}' || fail "not a cubic dielectric tensor: $1"
}
# same A B TOL: two lists of numbers equal element by element.
same() {
  paste <(echo "$1" | tr -s ' ' '\n' | grep .) <(echo "$2" | tr -s ' ' '\n' | grep .) |
    awk -v t="$3" '{d = $1 - $2; if (d < 0) d = -d; if (d > t) bad = 1; n++}
      END {exit bad || n != 9}' || fail "tensors differ: $1 / $2"
}
iterations() { grep -c "^      iter # " "$1"; }
# same_plot A B [TOL]: two plot files with the same values (TOL, default 1e-8, of the largest),
# headers skipped.
same_plot() {
  paste <(tail -n +8 "$1" | tr -s ' ' '\n' | grep .) <(tail -n +8 "$2" | tr -s ' ' '\n' | grep .) |
    awk -v t="${3:-1e-8}" '{d = $1 - $2; if (d < 0) d = -d; if (d > e) e = d
      m = $1 < 0 ? -$1 : $1; if (m > big) big = m; n++}
      END {exit !(n == 4096 && big > 0 && e <= t * big)}' || fail "plots differ: $1 / $2"
}
NOZEU=", epsil = .true., zeu = .false."

case $case_name in
  gamma)
    save out
    input g out "$NOZEU"
    run g
    [ "$status" -eq 0 ] || fail "run: status $status: $(tail -3 g.out)"
    has_line g.out "     Electric Fields Calculation"
    has_line g.out "     End of electric fields calculation"
    has_line g.out "          Dielectric constant in cartesian axis "
    grep -qE "^      iter #   1 total cpu time : +[0-9.]+ secs   av.it.: +[0-9.]+$" g.out ||
      fail "no first iteration line"
    grep -qE "^      thresh= 1.000E-02 alpha_mix =  0.700 \|ddv_scf\|\^2 = " g.out ||
      fail "no first threshold line"
    [ "$(iterations g.out)" -ge 3 ] || fail "fewer than three iterations"
    eps=$(tensor g.out)
    check_cubic "$eps"
    has_line si.dyn_g "     Dielectric Tensor:"
    has_line si.dyn_g "     Effective Charges E-U: Z_{alpha}{s,beta}"
    # Charges not computed stand as zeros in the section the readers expect after the tensor.
    zsum=$(awk '/Effective Charges E-U/ {on = 1; next}
      on && /Diagonalizing|Dynamical|Effective|Raman/ {on = 0}
      on && NF == 3 && $1 ~ /^-?[0-9.]+$/ {for (i = 1; i <= 3; i++) {s += ($i < 0 ? -$i : $i); n++}}
      END {print n, s + 0}' si.dyn_g)
    [ "$zsum" = "18 0" ] || fail "not 2 x 9 zero charges: $zsum"
    # The file's rows are epsilon(i, 1..3), the printout's rows epsilon(1..3, j): the same for
    # a symmetric tensor.
    file_eps=$(awk '/Dielectric Tensor:/ {on = 1; n = 0; next}
      on && NF == 3 {t = t " " $1 " " $2 " " $3; if (++n == 3) on = 0} END {print t}' si.dyn_g)
    same "$eps" "$file_eps" 1e-8
    grep -qF "Diagonalizing the dynamical matrix" g.out || fail "no phonons after the field"
    ;;
  status)
    save out
    input s out "$NOZEU, trans = .false."
    run s
    [ "$status" -eq 0 ] || fail "run: status $status: $(tail -3 s.out)"
    st=out/_ph0/si.phsave/status_run.xml
    [ -f "$st" ] || st=$(find out -name status_run.xml | head -1)
    tr -d ' \n' < "$st" | grep -qF ">after_diel</STOPPED_IN>" || fail "status: not after_diel"
    tr -d ' \n' < "$st" | grep -qF '<RECOVER_CODEtype="integer"size="1">2</RECOVER_CODE>' ||
      fail "status: recover code not 2"
    eps=$(tensor s.out)
    check_cubic "$eps"
    # The field perturbation of each k point and direction is solved once and then read back:
    # the linear solver runs 3 nksq times for it plus 3 nksq times per iteration.
    nks=$(awk '/number of k points=/ {print $NF; exit}' s.out)
    solves=$(awk '$1 == "cgsolve" {print $(NF - 1); exit}' s.out)
    [ -n "$nks" ] && [ "$solves" = "$((3 * nks * ($(iterations s.out) + 1)))" ] ||
      fail "$solves solver calls for $nks k points and $(iterations s.out) iterations"
    input again out "$NOZEU, trans = .false., recover = .true."
    run again
    [ "$status" -eq 0 ] || fail "rerun: status $status: $(tail -3 again.out)"
    has_line again.out "     Restart after Electric Field calculation"
    grep -qF "iter #" again.out && fail "the rerun iterated"
    same "$eps" "$(tensor again.out)" 1e-12
    # The effective charges (zeu, on by default with epsil) come after the tensor.
    save o_zeu
    input zeu o_zeu ", epsil = .true., trans = .false."
    run zeu
    [ "$status" -eq 0 ] || fail "zeu: status $status: $(tail -3 zeu.out)"
    grep -qF "Effective charges (d Force / dE) in cartesian axis" zeu.out ||
      fail "zeu: no \"Effective charges (d Force / dE) in cartesian axis\""
    check_cubic "$(tensor zeu.out)"
    ;;
  lnoloc)
    save out
    input full out "$NOZEU, trans = .false."
    run full
    input ip out "$NOZEU, trans = .false., lnoloc = .true."
    run ip
    [ "$status" -eq 0 ] || fail "lnoloc: status $status: $(tail -3 ip.out)"
    has_line ip.out "          Dielectric constant in cartesian axis (DV_Hxc=0)"
    [ "$(iterations ip.out)" -eq 1 ] || fail "lnoloc: $(iterations ip.out) iterations, not one"
    ip=$(tensor ip.out | awk '{print $1}') sc=$(tensor full.out | awk '{print $1}')
    check_cubic "$(tensor full.out)"
    awk -v a="$ip" -v b="$sc" 'BEGIN {exit !(a > b + 0.1)}' ||
      fail "independent particles $ip not above the screened $sc"
    ;;
  layouts)
    save out
    input one out "$NOZEU, trans = .false., fildrho = 'drho1'"
    run one
    [ "$status" -eq 0 ] || fail "one process: status $status"
    cp -r out out4
    input four out4 "$NOZEU, trans = .false., fildrho = 'drho4'"
    "$mpiexec" -n 4 "$vibrax" -nk 2 -i four.in < /dev/null > four.out 2>&1 ||
      fail "-n 4 -nk 2: status $?: $(tail -3 four.out)"
    check_cubic "$(tensor one.out)"
    same "$(tensor one.out)" "$(tensor four.out)" 1e-8
    for i in 1 2 3; do same_plot "drho1_e$i" "drho4_e$i"; done
    ;;
  fildrho)
    save out
    input d out "$NOZEU, trans = .false., fildrho = 'drho'"
    run d
    [ "$status" -eq 0 ] || fail "run: status $status: $(tail -3 d.out)"
    has_line d.out "     Calling punch_plot_e"
    grep -qE "^     Writing on file  drho *$" d.out || fail "no \"Writing on file  drho\""
    "$python" "$oracle" out/_ph0/si.drho.E1 drho 16 "field of silicon" 10.2 12.0 ||
      fail "response densities"
    long=$(printf 'd%.0s' $(seq 79))
    input long out ", epsil = .true., zeu = .false., trans = .false., lnoloc = .true., fildrho = '$long'"
    run long
    [ "$status" -eq 0 ] || fail "long name: status $status: $(tail -3 long.out)"
    for i in 1 2 3; do [ -s "${long}_e$i" ] || fail "no plot file ${long:0:8}..._e$i"; done
    cmp -s "${long}_e1" "${long}_e2" && fail "long name: the x and y plots are one file"
    [ "$(ls | grep -c "^$long")" -eq 3 ] || fail "long name: not three plot files: $(ls)"
    # The field's files take fildrho as it stands, also a name that begins with "auto:".
    input auto out ", epsil = .true., zeu = .false., trans = .false., lnoloc = .true., fildrho = 'auto:dd'"
    run auto
    [ "$status" -eq 0 ] || fail "auto: status $status: $(tail -3 auto.out)"
    "$python" "$oracle" out/_ph0/si.auto:dd.E1 auto:dd 16 "field of silicon" 10.2 12.0 ||
      fail "auto: response densities"
    ;;
  fildrho_lsda)
    # A spin-polarized save of zero magnetization: two components per record, equal, and plots of
    # their sum equal to those of the unpolarized run (the ground states agree to their
    # convergence, 1e-5).
    save out
    input u out "$NOZEU, trans = .false., fildrho = 'drho'"
    run u
    [ "$status" -eq 0 ] || fail "unpolarized: status $status: $(tail -3 u.out)"
    mv scf.in scf_u.in
    sed -e "s#outdir = './out'#outdir = './lsda'#" \
      -e "s#nr3 = 16#nr3 = 16, nspin = 2, starting_magnetization(1) = 0.3, tot_magnetization = 0#" \
      scf_u.in > scf.in
    "$mpiexec" -n 1 "$tarvel" -i scf.in < /dev/null > scf_lsda.out 2>&1 || fail "tarvel lsda: $?"
    input l lsda "$NOZEU, trans = .false., fildrho = 'spin'"
    run l
    [ "$status" -eq 0 ] || fail "spin-polarized: status $status: $(tail -3 l.out)"
    "$python" "$oracle" lsda/_ph0/si.spin.E1 spin 16 "field of silicon" 10.2 12.0 2 ||
      fail "spin-polarized response densities"
    for i in 1 2 3; do same_plot "drho_e$i" "spin_e$i" 1e-5; done
    ;;
  fildrho_rerun)
    IP=", epsil = .true., zeu = .false., trans = .false., lnoloc = .true."
    save full
    input full full "$IP, fildrho = 'whole'"
    run full
    [ "$status" -eq 0 ] || fail "uninterrupted run: status $status: $(tail -3 full.out)"
    save stop
    input stopped stop "$IP, fildrho = 'ip'"
    : > si.EXIT
    run stopped
    [ "$status" -eq 1 ] || fail "stopped run: status $status, not 1: $(tail -3 stopped.out)"
    [ "$(iterations stopped.out)" -eq 1 ] || fail "stopped run: not after one iteration"
    [ -e ip_e1 ] && fail "the stopped run wrote plot files"
    [ -s stop/_ph0/si.ip.E1 ] || fail "the stopped run left no response-density file"
    input resumed stop "$IP, fildrho = 'ip', recover = .true."
    run resumed
    [ "$status" -eq 0 ] || fail "resumed run: status $status: $(tail -3 resumed.out)"
    has_line resumed.out "     Restart in Electric Field calculation"
    grep -qF "iter #" resumed.out && fail "the resumed run iterated"
    has_line resumed.out "     Calling punch_plot_e"
    for i in 1 2 3; do same_plot "whole_e$i" "ip_e$i"; done
    "$python" "$oracle" stop/_ph0/si.ip.E1 ip 16 "field of silicon" 10.2 12.0 ||
      fail "response densities of the resumed run"
    ;;
  exit)
    save full
    input full full "$NOZEU, trans = .false."
    run full
    save stop
    input stopped stop "$NOZEU, trans = .false."
    # The stop file is there before the run: the first check, after iteration 1 and its restart
    # record, ends the run, whatever the machine's load.
    : > si.EXIT
    run stopped
    [ "$status" -eq 1 ] || fail "stopped run: status $status, not 1: $(tail -3 stopped.out)"
    has_line stopped.out "     Program stopped by user request"
    last=$(iterations stopped.out)
    [ "$last" -eq 1 ] || fail "stopped after iteration $last, not 1"
    [ -e si.EXIT ] && fail "the stop file was left"
    grep -qF "Dielectric constant in cartesian" stopped.out && fail "the stopped run printed a tensor"
    input resumed stop "$NOZEU, trans = .false., recover = .true."
    run resumed
    [ "$status" -eq 0 ] || fail "resumed run: status $status: $(tail -3 resumed.out)"
    has_line resumed.out "     Restart in Electric Field calculation"
    first=$(grep -m1 "^      iter # " resumed.out | awk '{print $3}')
    [ "$first" = "$((last + 1))" ] || fail "resumed with iteration $first, not $((last + 1))"
    same "$(tensor full.out)" "$(tensor resumed.out)" 1e-8
    ;;
  finite)
    # Unshifted grids of NK^3 points: vibrax's tensor on 16^3 against the finite-field
    # susceptibility 1 + 4 pi (d(+E) - d(-E)) / (2 E omega) of the electronic Cartesian dipoles of
    # lelfield runs, E = 5e-4 Ry a.u. along x, on 12^3 and 16^3 strings, extrapolated in 1/NK^2.
    save_grid() { # NAME NK "control additions" "electrons additions"
      cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './$1', pseudo_dir = '.', $3
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, ecutwfc = 12.0, input_dft = 'PZ'
/
&ELECTRONS
  conv_thr = 1.0d-12, mixing_beta = 0.5 $4
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS automatic
  $2 $2 $2 0 0 0
IN
      "$mpiexec" -n 2 "$tarvel" -i "$1.in" < /dev/null > "$1.out" 2>&1 || fail "tarvel $1: status $?"
    }
    dipole() {
      awk '/Electronic Dipole on Cartesian/ {n = 0; on = 1; next}
        on && n < 3 {n++; if ($1 == 1) v = $2; if (n == 3) on = 0} END {print v}' "$1.out"
    }
    finite_eps() { # NK
      save_grid "plus$1" "$1" "lelfield = .true." ", efield_cart(1) = 5e-4"
      save_grid "minus$1" "$1" "lelfield = .true." ", efield_cart(1) = -5e-4"
      awk -v a="$(dipole "plus$1")" -v b="$(dipole "minus$1")" 'BEGIN {if (a == "" || b == "") exit
        print 1 + 4 * 3.141592653589793 * (a - b) / (2 * 5e-4) / (10.2 ^ 3 / 4)}'
    }
    f12=$(finite_eps 12) f16=$(finite_eps 16)
    ff=$(awk -v a="$f12" -v b="$f16" 'BEGIN {if (a != "" && b != "") print (256 * b - 144 * a) / 112}')
    save_grid si 16 "wf_collect = .true." ""
    printf 'field\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s%s, trans = .false.\n/\n0.0 0.0 0.0\n' \
      "'si'" "'./si'" "'si.dyn'" "$NOZEU" > ph.in
    "$mpiexec" -n 2 "$vibrax" -nk 2 -i ph.in < /dev/null > ph.out 2>&1 || fail "vibrax: status $?"
    eps=$(tensor ph.out | awk '{print $1}')
    awk -v e="$eps" -v f="$ff" 'BEGIN {d = (e - f) / f; if (d < 0) d = -d; exit !(e != "" && f != "" && d < 0.02)}' ||
      fail "vibrax epsilon $eps, finite fields $ff (12^3 $f12, 16^3 $f16)"
    echo "vibrax $eps, finite fields $ff (12^3 $f12, 16^3 $f16)"
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac

finish "PASS [$case_name]"

#!/usr/bin/env bash
# vibragrad's Raman step on Gamma-only saves of CO in a 10-bohr box at 25 Ry (GTH species:
# carbon from tests/data, oxygen written here), deltatau 0.01 bohr, each case in a fresh
# directory:
#   fd_lda, fd_pbe, fd_cc: all modes without trans (cg_dchi alone): "Starting calculation of
#     Raman coefficients", twelve displaced ground states, the block of the new fildyn against
#     central differences of the dielectric tensors of separate tarvel + vibragrad runs at the
#     twelve displaced geometries (2e-2 A^2: the displaced ground states are converged to
#     1e-8 Ry), symmetric in i, j, its sum over the two atoms small
#     (translation: 1% of the largest value, 2% with PBE, whose grid term is larger); the table printed equals the file's block. With the local functional, PBE,
#     and a core-corrected carbon.
#   routes: with trans and asr: the cg_dchi + raman_cs route (the block appended to fildyn,
#     after its dielectric section; the stretch's tensor equal to the block
#     projected on numpy's eigenvector of the file's matrix, in A^2/amu^1/2), then raman_cs2 with
#     first = last = 6 gives the same tensor (1e-3), and nderiv 4 the same as nderiv 2 (1e-2);
#     the cross-section table (frequencies, 45 Q^2 + 7 O, zero outside the range, the stretch's IR
#     from the file's charges and numpy's eigenvector), the Clausius-Mossotti factor of the last
#     displaced geometry's dielectric tensor; one process and three give the tensor of two (1e-6).
#   resume: raman_cs2 on modes 5..6 killed once "restart_d" (record 1 the next step, record 2 the
#     tensor) names mode 6: the rerun with recover prints "Restarting from mode   6, nd=1" and
#     ends with the tensors of an uninterrupted run; a further rerun prints "Reading saved
#     data", solves nothing, and prints the same tables (the cross sections at the equilibrium
#     dielectric tensor); cg_dchi cannot read the file of the other route: "Restart failed,
#     starting new calculation", the file deleted; a damaged restart_d gives the same message
#     and a complete run. cg_dchi killed after atom 1: "Restarting from atom  2,  pol 1, nd=1"
#     and the block of the uninterrupted run, the fildyn matrix part byte for byte; a further
#     rerun appends the block again after the file's content.
#   refusals: a range of modes without trans, last above 3 nat; taken: a range without epsil
#     (raman_cs2 with its own dielectric tensors, zero infrared), first above last (an empty
#     range: no ground state, every Raman cross section 0).
# Usage: check_vibragrad_raman.sh CASE MPIEXEC TARVEL VIBRAGRAD
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 vibragrad=$4
check_label=raman_$case_name
make_work vibragrad_raman
cd "$work" || exit 1
unset SORVANE_TMPDIR
cp "$test_data/C.gth" "$test_data/pseudo/C_gth_nlcc_tab.upf" .
py="/usr/bin/python3 $(dirname "$0")/vibragrad_raman.py"
cat > O.gth <<'GTH'
O Goedecker-Teter-Hutter LDA pseudopotential
8.0 6.0 961231                 zatom, zion, date
10 1 1 0 2001 0.0              format, pspxc, lmax, lloc, mmax, r2well
0.2476210 2 -16.5803180 2.3957010   rloc, nloc, c1, c2
2                              number of non-local channels
0.2217860 1 18.2669170         rs, ns, h11s
0.2568290 0                    rp, np
GTH

# co_input NAME DFT [CARBON]: CO along z in the 10-bohr box, Gamma-only.
co_input() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './out', pseudo_dir = './', wf_collect = .true.
/
&SYSTEM
  ibrav = 1, celldm(1) = 10.0, nat = 2, ntyp = 2, ecutwfc = 25.0, input_dft = '$2'
/
&ELECTRONS
  conv_thr = 1.0d-13
/
ATOMIC_SPECIES
  C 12.011 ${3:-C.gth}
  O 15.999 O.gth
ATOMIC_POSITIONS bohr
  C 0.0 0.0 3.935
  O 0.0 0.0 6.065
K_POINTS gamma
IN
}
# vg_input NAME PREFIX SWITCHES: a vibragrad input.
vg_input() {
  printf "%s\n&inputph\n  prefix = '%s', outdir = './out', tr2_ph = 1.0d-16%s\n/\n" \
    "vibragrad $1" "$2" "${3-}" > "$1.in"
}
# kill_when NAME LINE COUNT: runs vibragrad on NAME.in and kills it as soon as the first line of
# out/co.restart_d reads LINE (blanks squeezed) and COUNT numbers of the tensor follow it; with
# COUNT 0, as soon as the report holds the line LINE.
kill_when() {
  /usr/bin/python3 - "$mpiexec" "$vibragrad" "$1" "$2" "$3" <<'PY'
import os, signal, subprocess, sys, time
p = subprocess.Popen([sys.argv[1], "-n", "2", sys.argv[2], "-i", sys.argv[3] + ".in"],
                     stdout=open(sys.argv[3] + ".out", "w"), stderr=subprocess.STDOUT,
                     start_new_session=True)
t0 = time.time()
caught = False
while p.poll() is None and time.time() - t0 < 120:
    try:
        lines = open("out/co.restart_d").read().splitlines()
    except OSError:
        lines = []
    if int(sys.argv[5]) == 0:
        try:
            report = open(sys.argv[3] + ".out").read().splitlines()
        except OSError:
            report = []
        if sys.argv[4] in report:
            os.killpg(p.pid, signal.SIGKILL)
            caught = True
            break
    elif (len(lines) > 1 and " ".join(lines[0].split()) == sys.argv[4]
            and sum(len(l.split()) for l in lines[1:]) == int(sys.argv[5])):
        os.killpg(p.pid, signal.SIGKILL)
        caught = True
        break
    time.sleep(0.002)
p.wait()
sys.exit(0 if caught else 1)
PY
}
tensor_rows() { sed -n '/Raman tensor dX_{alpha,beta}/,/IR cross sections/p' "$1"; }
cross_rows() { sed -n '/^#  mode   \[cm-1\]/,/VIBRAGRAD  /p' "$1" | grep '^ *[0-9]'; }

case $case_name in
  fd_lda | fd_pbe | fd_cc)
    # The egg-box term of the 25-Ry grid breaks the translation sum, more with PBE.
    dft=PZ carbon=C.gth sum_tol=0.01
    [ "$case_name" = fd_pbe ] && dft=PBE sum_tol=0.02
    [ "$case_name" = fd_cc ] && carbon=C_gth_nlcc_tab.upf
    co_input co $dft $carbon
    run_ok co 2 "$tarvel" || finish
    # A fildyn with a leading blank: the block goes to the file of that very name.
    vg_input ph co ", trans = .false., raman = .true., deltatau = 0.01, fildyn = ' co.dyn'"
    run_ok ph 2 "$vibragrad" || finish
    absent co.dyn
    mv " co.dyn" co.dyn
    has_line ph.out "     Starting calculation of Raman coefficients"
    [ "$(grep -c 'Self-consistent Calculation' ph.out)" -eq 12 ] || fail "$(grep -c 'Self-consistent Calculation' ph.out) ground states instead of 12"
    has_line ph.out "     Raman tensor (A^2)"
    lacks ph.out "Raman tensor for mode nu"
    lacks co.dyn "Dynamical  Matrix"
    present out/co.restart_d
    # Record 1 the next step (beyond the last atom), record 2 the 54 values of the tensor.
    [ "$(sed -n 1p out/co.restart_d | tr -s ' ' | sed 's/^ //')" = "3 1 1" ] || fail "restart_d step: $(sed -n 1p out/co.restart_d)"
    [ "$(sed 1d out/co.restart_d | wc -w)" -eq 54 ] || fail "restart_d: not 54 tensor values"
    $py block_vs_table co.dyn ph.out || fail "the file's block against the printed table"
    # The truth: separate ground states and field responses at the twelve displaced geometries.
    for a in 1 2; do
      for k in 1 2 3; do
        for s in p m; do
          h=0.01
          [ $s = m ] && h=-0.01
          $py displaced co.in $a $k $h d_${a}_${k}_$s.in
          run_ok d_${a}_${k}_$s 2 "$tarvel" || finish
          vg_input v_${a}_${k}_$s co_d_${a}_${k}_$s ", trans = .false."
          run_ok v_${a}_${k}_$s 2 "$vibragrad" || finish
        done
      done
    done
    # The displaced ground states are converged to 1e-8 Ry: their dielectric tensors carry errors
    # near 1e-5, which the difference quotient over deltatau 0.01 bohr makes about 1e-2 A^2.
    $py dchi_fd co.dyn 0.01 1000.0 2e-2 "out/co_d_%d_%d_%s.restart_e" $sum_tol || fail "$case_name: the block against the differences"
    ;;
  routes)
    co_input co PZ
    run_ok co 2 "$tarvel" || finish
    vg_input all co ", asr = .true., raman = .true., deltatau = 0.01, fildyn = 'all.dyn'"
    run_ok all 2 "$vibragrad" || finish
    has_line all.out "     Raman tensor for mode nu : dX_{alpha,beta}/d nu"
    # The block follows the whole file of this run.
    awk '/Dielectric Tensor:/ {d = NR} /Effective Charges E-U/ {e = NR} /Raman: D X_\{alpha,beta\}\/D tau_\{s,gamma\} \(units: A\^2\)/ {r = NR}
         END {exit !(d && e && r > e)}' all.dyn || fail "all.dyn: the Raman block is not after the dielectric section"
    [ "$(grep -c 'Dynamical  Matrix' all.dyn)" -eq 1 ] || fail "all.dyn: not one matrix"
    $py block_vs_table all.dyn all.out || fail "the file's block against the printed table"
    $py mode_tensor all.dyn all.out 6 1e-3 || fail "the stretch's tensor against the projection"
    vg_input one co ", asr = .true., raman = .true., deltatau = 0.01, fildyn = 'one.dyn', first = 6, last = 6"
    run_ok one 2 "$vibragrad" || finish
    has_line one.out "     Starting calculation of Raman coeficients"
    [ "$(grep -c 'Self-consistent Calculation' one.out)" -eq 2 ] || fail "raman_cs2: $(grep -c 'Self-consistent Calculation' one.out) ground states instead of 2"
    has_line one.out "     Raman tensor dX_{alpha,beta}/dQ_nu (A^2/amu^1/2)"
    has_line one.out "     IR cross sections are in (D/A)^2/amu units"
    has_line one.out "#  mode   [cm-1]     [THz]       IR      Raman"
    [ "$(sed -n 1p out/co.restart_d | tr -s ' ' | sed 's/^ //')" = "7 1" ] || fail "restart_d step: $(sed -n 1p out/co.restart_d)"
    t_route=$($py route_tensor all.out 6)
    t_one=$($py range_tensor one.out 6)
    $py same_tensor "$t_route" "$t_one" 1e-3 || fail "raman_cs against raman_cs2 for the stretch"
    above "stretch zz" "$(echo "$t_one" | awk '{print ($9 < 0 ? -$9 : $9)}')" 0.1
    $py cross one.out one.dyn 6 6 1e-3 || fail "the cross-section table"
    # The Clausius-Mossotti factor of the tensor of the last displaced geometry (its table is the
    # last one printed), which differs from the equilibrium one of the dielectric stage.
    cm() {
      awk -v which="$2" '/dielectric constant/ {n = NR; k++} n && NR == n + 1 {a = $1} n && NR == n + 2 {b = $2}
        n && NR == n + 3 {c = $3; if (which == "first" && k == 1) {l = 3 / ((a + b + c) / 3 + 2); printf "%.6f", l * l; exit}}
        END {if (which == "last") {l = 3 / ((a + b + c) / 3 + 2); printf "%.6f", l * l}}' "$1"
    }
    has_line one.out "     multiply by $(cm one.out last) for Clausius-Mossotti correction"
    [ "$(cm one.out last)" != "$(cm one.out first)" ] || fail "the factor does not tell the last tensor from the equilibrium one"
    # One process and three give the tensor of two.
    for np in 1 3; do
      vg_input np$np co ", asr = .true., raman = .true., deltatau = 0.01, fildyn = 'np$np.dyn', first = 6, last = 6"
      run_ok np$np $np "$vibragrad" || finish
      $py same_tensor "$t_one" "$($py range_tensor np$np.out 6)" 1e-6 || fail "raman_cs2 on $np processes"
    done
    vg_input four co ", asr = .true., raman = .true., deltatau = 0.01, nderiv = 4, fildyn = 'four.dyn', first = 6, last = 6"
    run_ok four 2 "$vibragrad" || finish
    [ "$(grep -c 'Self-consistent Calculation' four.out)" -eq 4 ] || fail "nderiv 4: $(grep -c 'Self-consistent Calculation' four.out) ground states instead of 4"
    # Each displaced ground state to 1e-8 Ry: the two quotients agree to about 1e-2.
    $py same_tensor "$t_one" "$($py range_tensor four.out 6)" 1e-2 || fail "nderiv 4 against nderiv 2"
    ;;
  resume)
    co_input co PZ
    run_ok co 2 "$tarvel" || finish
    sw=", asr = .true., raman = .true., deltatau = 0.01, first = 5, last = 6"
    vg_input full co "$sw, fildyn = 'full.dyn'"
    run_ok full 2 "$vibragrad" || finish
    rm -f out/co.restart_d out/co.restart_e out/co.restartph
    vg_input cut co "$sw, fildyn = 'cut.dyn'"
    kill_when cut "6 1" 18 || fail "the run was not caught at mode 6"
    vg_input cut co "$sw, fildyn = 'cut.dyn', recover = .true."
    run_ok cut 2 "$vibragrad" || finish
    has_line cut.out "     Restarting from mode   6, nd=1"
    lacks cut.out "omega("
    [ "$(grep -c 'Self-consistent Calculation' cut.out)" -eq 2 ] || fail "resumed: $(grep -c 'Self-consistent Calculation' cut.out) ground states instead of 2"
    for m in 5 6; do
      # The resumed ground state starts from other states; both are converged to 1e-8 Ry only.
      $py same_tensor "$($py range_tensor full.out $m)" "$($py range_tensor cut.out $m)" 1e-2 || fail "mode $m after the resume"
    done
    $py cross cut.out full.dyn 5 6 1e-3 || fail "the cross sections after restoring restartph"
    vg_input done co "$sw, fildyn = 'cut.dyn', recover = .true."
    run_ok done 2 "$vibragrad" || finish
    has_line done.out "     Reading saved data"
    for l in "Self-consistent Calculation" "Starting Conjugate" "omega(" "dielectric constant"; do lacks done.out "$l"; done
    [ "$(tensor_rows done.out)" = "$(tensor_rows cut.out)" ] || fail "the saved tensors printed differently"
    [ "$(cross_rows done.out)" = "$(cross_rows cut.out)" ] || fail "the cross sections printed differently"
    # The other route cannot read this file (its record 1 holds two integers): it starts afresh
    # and deletes the file (the run is stopped there); a damaged file starts afresh.
    cp out/co.restart_d restart_d.cs2
    vg_input other co ", asr = .true., raman = .true., deltatau = 0.01, recover = .true., fildyn = 'other.dyn'"
    kill_when other "     Restart failed, starting new calculation" 0 || fail "cg_dchi did not start afresh on the other route's file"
    absent out/co.restart_d
    head -1 restart_d.cs2 > out/co.restart_d
    vg_input again co "$sw, fildyn = 'cut.dyn', recover = .true."
    run_ok again 2 "$vibragrad" || finish
    has_line again.out "     Restart failed, starting new calculation"
    [ "$(grep -c 'Self-consistent Calculation' again.out)" -eq 4 ] || fail "after the damaged file: $(grep -c 'Self-consistent Calculation' again.out) ground states"
    $py same_tensor "$($py range_tensor full.out 6)" "$($py range_tensor again.out 6)" 1e-4 || fail "mode 6 after the damaged file"
    # cg_dchi killed once atom 1 is done, then resumed.
    rm -f out/co.restart_d out/co.restart_e out/co.restartph
    vg_input dfull co ", asr = .true., raman = .true., deltatau = 0.01, fildyn = 'dfull.dyn'"
    run_ok dfull 2 "$vibragrad" || finish
    rm -f out/co.restart_d out/co.restart_e out/co.restartph
    vg_input dcut co ", asr = .true., raman = .true., deltatau = 0.01, fildyn = 'dcut.dyn'"
    kill_when dcut "2 1 1" 54 || fail "cg_dchi was not caught at atom 2"
    vg_input dcut co ", asr = .true., raman = .true., deltatau = 0.01, fildyn = 'dcut.dyn', recover = .true."
    run_ok dcut 2 "$vibragrad" || finish
    has_line dcut.out "     Restarting from atom  2,  pol 1, nd=1"
    [ "$(grep -c 'Self-consistent Calculation' dcut.out)" -eq 6 ] || fail "cg_dchi resumed: $(grep -c 'Self-consistent Calculation' dcut.out) ground states instead of 6"
    # The second line is the run's title.
    [ "$(sed '2d; /Raman: D X/,$d' dfull.dyn)" = "$(sed '2d; /Raman: D X/,$d' dcut.dyn)" ] || fail "the resumed fildyn's matrix part differs"
    [ "$(grep -c 'Raman: D X' dcut.dyn)" -eq 1 ] || fail "dcut.dyn: not one Raman block"
    $py same_tensor "$($py route_tensor dfull.out 6)" "$($py route_tensor dcut.out 6)" 1e-4 || fail "the stretch after the cg_dchi resume"
    # A rerun after the complete run computes nothing and appends the block again to fildyn as
    # it stands.
    cp dcut.dyn dcut_before.dyn
    vg_input dagain co ", asr = .true., raman = .true., deltatau = 0.01, fildyn = 'dcut.dyn', recover = .true."
    run_ok dagain 2 "$vibragrad" || finish
    has_line dagain.out "     Reading saved data"
    [ "$(grep -c 'Raman: D X' dcut.dyn)" -eq 2 ] || fail "dcut.dyn after the rerun: not two Raman blocks"
    [ "$(head -n "$(wc -l < dcut_before.dyn)" dcut.dyn)" = "$(cat dcut_before.dyn)" ] ||
      fail "the rerun did not keep the file's earlier content"
    ;;
  refusals)
    co_input co PZ
    run_ok co 2 "$tarvel" || finish
    refuse() {
      vg_input "$1" co "$2"
      launch 2 "$vibragrad" -i "$1.in" > "$1.out" 2>&1
      local status=$?
      [ $status -eq 1 ] || fail "$1: status $status"
      grep -q "Error in routine cg_readin (" "$1.out" || fail "$1: no error from cg_readin: $(first_error "$1.out")"
      has "$1.out" "$3"
      lacks "$1.out" "Starting Conjugate"
    }
    r=", raman = .true., deltatau = 0.01"
    refuse notrans "$r, trans = .false., first = 6, last = 6" "raman with a range of modes needs trans"
    refuse beyond "$r, last = 7" "raman: the modes first to last must lie within 1 to 3 nat"
    # Without epsil the range runs: each displaced geometry has its own dielectric tensor, the
    # infrared cross sections are zero (no effective charges).
    vg_input noeps co "$r, epsil = .false., first = 6, last = 6, fildyn = 'noeps.dyn'"
    run_ok noeps 2 "$vibragrad" || finish
    [ "$(grep -c 'Self-consistent Calculation' noeps.out)" -eq 2 ] || fail "noeps: $(grep -c 'Self-consistent Calculation' noeps.out) ground states instead of 2"
    [ "$(grep -c 'dielectric constant' noeps.out)" -eq 2 ] || fail "noeps: not one dielectric table per displaced geometry"
    above "noeps: stretch zz" "$($py range_tensor noeps.out 6 | awk '{print ($9 < 0 ? -$9 : $9)}')" 0.1
    [ "$(cross_rows noeps.out | awk '$4 + 0 != 0' | wc -l)" -eq 0 ] || fail "noeps: a non-zero infrared cross section"
    # first above last: an empty range, no ground state, every Raman cross section 0.
    vg_input order co "$r, first = 5, last = 4, fildyn = 'order.dyn'"
    run_ok order 2 "$vibragrad" || finish
    lacks order.out "Self-consistent Calculation"
    has_line order.out "#  mode   [cm-1]     [THz]       IR      Raman"
    [ "$(cross_rows order.out | wc -l)" -eq 6 ] || fail "order: not 6 rows"
    [ "$(cross_rows order.out | awk '$5 + 0 != 0' | wc -l)" -eq 0 ] || fail "order: a non-zero Raman cross section"

    ;;
  *) die "unknown case $case_name" ;;
esac
finish

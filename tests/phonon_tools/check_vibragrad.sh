#!/usr/bin/env bash
# vibragrad, the Gamma-point phonon program, on Gamma-only saves of tarvel (GTH LDA species:
# carbon from tests/data, oxygen written here), each case in a fresh directory:
#   report: CO in a 10-bohr box at 25 Ry with epsil on two processes: the start line, one
#     " ***  pol. #" line per direction, the dielectric / polarizability table (its fields: the
#     tensor in fixed form, the polarizability in 0.ddddddE+dd form; the printed
#     polarizability is the Clausius-Mossotti value of the printed tensor, xx = yy, off-diagonal
#     zero), the two z* blocks, "restart_e" (the tensors as printed), the filbar and
#     fildwx files of the root deleted and those of process 2 kept, the timer table and no
#     closing banner; with trans and
#     asr the mode lines (three "using asr"), the two violation lines, the six "omega(" lines: the
#     stretch above 1000 cm^-1 and the three translations below 5 cm^-1, the same values in THz
#     and cm^-1; the timer "dynmat_init" once, between "solve_ph" and "rhod2vkb" (absent without
#     trans); fildyn (header, four 7-line blocks, the dielectric section) and a complete
#     "restartph" written; a rerun with recover and the complete file prints no phonon output.
#   dyn_lda, dyn_pbe, dyn_cc, dyn_pbe_cc: CO with the local functional, with PBE, with a
#     core-corrected carbon, and with both: every element of fildyn against central differences
#     (+-0.01 bohr) of tarvel's forces to 1e-3 Ry/bohr^2 (vibragrad_dyn.py; the net force of each
#     column removed, as the forces have none).
#   patterns: two explicit patterns (C z, O z): the frequencies equal those of the zz block of
#     the full run's matrix with the two masses (1e-3 cm^-1), no sum-rule line; the file named
#     by a fildyn with leading blanks keeps them.
#   unconverged: niter_ph 3: every mode prints the solver's "not converged after   3
#     iterations" and its count, and the run completes; the same run stopped by a fildyn it
#     cannot open leaves restartph at mode 6, and a rerun with recover and the default limit
#     solves no mode again ("using previous run") and writes the same fildyn byte for byte.
#   phonon_si8: eight-atom silicon: the 24 frequencies equal vibrax's at q = 0 on the k = 0 save
#     (0.5 cm^-1); the matrix with symmetry (15 modes "using symmetry") equals the one of a
#     save without symmetry (1e-6); the frequencies of the file's matrix (before the self-block
#     sum rule) recomputed by numpy equal vibrax's, acoustic modes included (0.05 cm^-1).
#   phonon_si8_pbe_cc: Si8 with PBE and a core-corrected silicon: the frequencies of fildyn's
#     matrix equal vibrax's at q = 0 on the k = 0 save (0.05 cm^-1).
#   phonon_restart: Si8 without symmetry killed once restartph holds mode 5; a rerun with
#     recover prints "modes up to mode   5 already done" and " ***  mode #   1 : using previous
#     run", and writes the same fildyn byte for byte as an uninterrupted run.
#   field: CO in a 16-bohr box at 50 Ry against tarvel runs in a sawtooth field of +-E along the
#     axis with the dipole correction: alpha_zz from the dipoles (dp/dE) within 5% of the printed
#     polarizability, Z*_zz of C within 2e-2 of (F_z(+E) - F_z(-E))/2E (forces in Ry/bohr taken
#     to Hartree units), and the sum of Z* over the atoms below 0.05 per component: charge
#     neutrality is not imposed, and a Gamma-only sampling of the box and the basis break it by
#     about 0.03 here.
#   field_pbe: the same with the PBE functional (the gradient-corrected response kernel).
#   si8: eight-atom cubic silicon at 12 Ry: a diagonal tensor of equal entries (1e-6), and the
#     tensor and the effective charges of every atom equal to vibrax's at q = 0 on the same cell
#     saved with an explicit k = 0 list (1e-3).
#   symmetry: CH4 (Td, 24 operations): the effective charges of the three hydrogens generated
#     from the first by the operations equal the ones computed directly on a save without
#     symmetry (restart_e, 1e-6), the off-diagonal charges of a hydrogen not small.
#   refusals: exit 1 with the routine and message: a save without the Gamma-only representation,
#     an ultrasoft species, a dense grid finer than the smooth one, nothing to do, epsil with
#     nmodes 3, nderiv 3, raman with deltatau 0 or NaN, two equal input patterns, nmodes above
#     3 nat, a save with empty bands; reals taken as read: tr2_ph NaN (never met: every system
#     runs niter_ph iterations) or infinite, deltatau infinite without raman, a NaN in an input
#     pattern (NaN frequencies; with raman the displaced ground state stops in c_bands), a save
#     with a zero mass (it stops in the generalized eigensolver of the modes); then a
#     well-formed run with amass and deltatau given prints the dielectric table.
#   recover: a second run with recover after a complete field stage prints no table and solves
#     nothing, restart_e unchanged; the same file read by a run with trans as well: the field
#     stage silent, the modes solved; a restart_e cut after its first line is recomputed and
#     written again.
#   layouts: one process and four give the same tensors in restart_e (1e-8), and one, three and
#     four the same dynamical matrix with a core-corrected species (1e-8).
#   cg_operators: vibragrad_cg_probe on the CO save, one process and two: a_h on odd and even
#     band counts, its symmetry and positivity, the bands as eigenstates of h_h, cgsolve's
#     solution orthogonal to the bands with a residual in their span; on CO (PZ) no gradient
#     kernel, on CO with PBE and a core-corrected carbon the kernels, and the density equal before
#     and after the gradient set-up runs again; gradient1 against gradrho, grad_dot1 of the
#     density gradient against the Laplacian, dgradcor1 against the q = 0 response of vibrax's
#     kernel code.
# Usage: check_vibragrad.sh CASE MPIEXEC TARVEL VIBRAGRAD VIBRAX PROBE
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 vibragrad=$4 vibrax=$5 probe=$6
check_label=$case_name
make_work vibragrad
cd "$work" || exit 1
unset SORVANE_TMPDIR
cp "$test_data/C.gth" "$test_data/Si.gth" "$test_data/H.gth" "$test_data/pseudo/C_gth_nlcc_tab.upf" .
dynpy="$(dirname "$0")/vibragrad_dyn.py"
# Oxygen, Goedecker-Teter-Hutter form: r_loc, C1, C2, one s projector (r_s, h11), no p projector.
cat > O.gth <<'GTH'
O Goedecker-Teter-Hutter LDA pseudopotential
8.0 6.0 961231                 zatom, zion, date
10 1 1 0 2001 0.0              format, pspxc, lmax, lloc, mmax, r2well
0.2476210 2 -16.5803180 2.3957010   rloc, nloc, c1, c2
2                              number of non-local channels
0.2217860 1 18.2669170         rs, ns, h11s
0.2568290 0                    rp, np
GTH

# co_input NAME L ECUT ZC [CONTROL [SYSTEM]]: CO along z in a cubic box of side L (C at ZC,
# bond 2.13 bohr), Gamma-only, functional $dft.
co_input() {
  local zo
  zo=$(awk -v z="$4" 'BEGIN {printf "%.3f", z + 2.13}')
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './out', pseudo_dir = './', wf_collect = .true.
  ${5-}
/
&SYSTEM
  ibrav = 1, celldm(1) = $2, nat = 2, ntyp = 2, ecutwfc = $3, input_dft = '$dft'
  ${6-}
/
&ELECTRONS
  conv_thr = 1.0d-13
/
ATOMIC_SPECIES
  C 12.011 C.gth
  O 15.999 O.gth
ATOMIC_POSITIONS bohr
  C 0.0 0.0 $4
  O 0.0 0.0 $zo
K_POINTS gamma
IN
}
# si8_input NAME ECUT KPOINTS [SYSTEM] [SPECIES]: eight-atom cubic silicon.
si8_input() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './out', pseudo_dir = './', wf_collect = .true.
/
&SYSTEM
  ibrav = 1, celldm(1) = 10.26, nat = 8, ntyp = 1, ecutwfc = $2, input_dft = 'PZ'
  ${4-}
/
&ELECTRONS
  conv_thr = 1.0d-13
/
ATOMIC_SPECIES
  Si 28.0855 ${5:-Si.gth}
ATOMIC_POSITIONS alat
  Si 0.00 0.00 0.00
  Si 0.50 0.50 0.00
  Si 0.50 0.00 0.50
  Si 0.00 0.50 0.50
  Si 0.25 0.25 0.25
  Si 0.75 0.75 0.25
  Si 0.75 0.25 0.75
  Si 0.25 0.75 0.75
$3
IN
}
# vg_input NAME PREFIX SWITCHES: a vibragrad input.
vg_input() {
  printf "%s\n&inputph\n  prefix = '%s', outdir = './out', tr2_ph = 1.0d-16%s\n/\n" \
    "vibragrad $1" "$2" "${3-}" > "$1.in"
}
# Tensors of a report: eps I J, chi I J (printed polarizability, A^3), zstar ATOM I J.
eps() { awk -v i="$2" -v j="$3" '/dielectric constant/ {n = NR} n && NR == n + i {print $j; exit}' "$1"; }
chi() { awk -v i="$2" -v j="$3" '/dielectric constant/ {n = NR} n && NR == n + i {print $(3 + j); exit}' "$1"; }
zstar() {
  awk -v a="$2" -v i="$3" -v j="$4" '
    $1 ~ /^z\*\(/ {gsub(/z\*\(|\)/, " "); split($0, f); if (f[1] == a) {n = 1; if (i == 1) {print f[1 + j]; exit}}; next}
    n >= 1 && n < 3 {n++; if (n == i) {print $j; exit}}' "$1"
}
# The numbers of restart_e, one per line.
restart_numbers() { tr -s ' ,' '\n\n' < "$1" | grep .; }
# The cm^-1 value of the "omega(" line of mode M of a report (the fields may touch the "=").
omega_cm() { awk -v m="$2" '/^     omega\(/ {gsub(/[()=]/, " "); if ($2 == m) {print $5; exit}}' "$1"; }
calc() { awk "BEGIN {printf \"%.10g\", $1}"; }
dipole() { awk '/Dipole  / {d = $2} END {print d}' "$1"; }
force_z() { awk -v a="$2" '/Forces acting on atoms/ {on = 1; next} on && $1 == "atom" && $2 == a {print $9; exit}' "$1"; }

dft=PZ
[ "$case_name" = field_pbe ] && dft=PBE
case $case_name in
  report)
    co_input co 10.0 25.0 3.935
    run_ok co 2 "$tarvel" || finish
    vg_input ph co ", trans = .false."
    run_ok ph 2 "$vibragrad" || finish
    has_line ph.out " ***  Starting Conjugate Gradient minimization         ***"
    for a in 1 2 3; do has_match ph.out "^ \*\*\*  pol\. #   $a :  *[0-9]* iterations$"; done
    has_line ph.out "     dielectric constant                    polarizability (A^3)"
    has_line ph.out "ATOMIC_POSITIONS"
    has_match ph.out "^     z\*( 1)"
    has_match ph.out "^     z\*( 2)"
    has_match ph.out "VIBRAGRAD    :"
    lacks ph.out "JOB DONE"
    lacks ph.out "dynmat_init"
    present out/co.restart_e
    # The root deletes its own work files; those of process 2 (its number appended) stay.
    for w in filbar fildwx; do
      for a in 1 2 3; do
        absent out/co.$w$a
        present out/co.$w${a}2
      done
    done
    # The three table rows: the tensor in fixed form, the polarizability as 0.ddddddE+dd.
    awk '/dielectric constant/ {n = NR; next} n && NR <= n + 3' ph.out > rows.txt
    [ "$(grep -cE '^( {1,9}-?[0-9]\.[0-9]{6}){3} {5}( {1,3}-?0\.[0-9]{6}E[-+][0-9]{2}){3}$' rows.txt)" -eq 3 ] ||
      fail "dielectric table rows: $(tr '\n' ';' < rows.txt)"
    # The printed polarizability is the Clausius-Mossotti value of the printed tensor.
    for i in 1 2 3; do
      e=$(eps ph.out $i $i)
      close "$(chi ph.out $i $i)" "$(calc "3 * 1000 * ($e - 1) / (4 * 3.141592653589793 * ($e + 2)) * 0.1481847095290449")" 2e-5 "chi($i,$i)"
    done
    close "$(eps ph.out 1 1)" "$(eps ph.out 2 2)" 1e-6 "eps xx against yy"
    for ij in "1 2" "1 3" "2 3" "2 1" "3 1" "3 2"; do abs_below "eps($ij)" "$(eps ph.out $ij)" 1e-6; done
    above "eps zz - 1" "$(calc "$(eps ph.out 3 3) - 1")" 0.01
    # restart_e: eps column by column and Z* (9 numbers per atom), nothing else.
    [ "$(restart_numbers out/co.restart_e | wc -l)" -eq 27 ] || fail "restart_e: $(restart_numbers out/co.restart_e | wc -l) numbers instead of 27"
    close "$(restart_numbers out/co.restart_e | sed -n 9p)" "$(eps ph.out 3 3)" 1e-6 "restart_e eps zz"
    close "$(restart_numbers out/co.restart_e | sed -n 18p)" "$(zstar ph.out 1 3 3)" 1e-4 "restart_e z*(1) zz"
    # With trans and asr: the displacement stage, the frequencies, fildyn and restartph.
    vg_input ph2 co ", asr = .true., fildyn = 'co.dyn'"
    run_ok ph2 2 "$vibragrad" || finish
    has_line ph2.out "     dielectric constant                    polarizability (A^3)"
    has_line ph2.out "     d2ion: alpha =   0.50"
    for m in 1 2 3; do has_line ph2.out " ***  mode #   $m : using asr"; done
    for m in 4 5 6; do has_match ph2.out "^ \*\*\*  mode #   $m :  *[0-9]* iterations$"; done
    has_match ph2.out "^  Symmetry violation  sum_ij |D_ij-D_ji| : *[0-9.]*$"
    has_match ph2.out "^  ASR violation  sum_i |D_ij| : *[0-9.]*$"
    has_line ph2.out "     diagonalizing the dynamical matrix ..."
    # The static terms are timed once, inside solve_ph and around rhod2vkb.
    has_match ph2.out "^     dynmat_init  : .*WALL (       1 calls)$"
    awk '$1 == "solve_ph" && $2 == ":" {a = NR} $1 == "dynmat_init" {b = NR} $1 == "rhod2vkb" {c = NR}
         END {exit !(a && a < b && b < c)}' ph2.out || fail "timer order: $(grep -E '^     (solve_ph|dynmat_init|rhod2vkb) ' ph2.out | tr -s ' ' | tr '\n' ';')"
    [ "$(grep -c '^     omega(' ph2.out)" -eq 6 ] || fail "$(grep -c '^     omega(' ph2.out) omega lines"
    awk '/^     omega\(/ {gsub(/[()=]/, " "); t = $3; c = $5; if (c > 1000) s++; else if (c < 5 && c > -5) z++;
         if (t * 109737.31570111268 / 3289.8419608358563 - c > 1e-3 || c - t * 109737.31570111268 / 3289.8419608358563 > 1e-3) bad++}
         END {exit !(s == 1 && z >= 3 && !bad)}' ph2.out || fail "frequencies: $(grep '^     omega(' ph2.out | tr -s ' ' | tr '\n' ';')"
    present co.dyn out/co.restartph
    [ "$(grep -c '^  *[12]  *[12]$' co.dyn)" -eq 4 ] || fail "co.dyn: not four atom-pair blocks"
    has_line co.dyn "     Dielectric Tensor:"
    has_line co.dyn "     Effective Charges E-U: Z_{alpha}{s,beta}"
    [ "$(sed -n 1p out/co.restartph | tr -d ' ')" = 7 ] || fail "restartph: not the complete layout"
    # The numpy frequencies of the file agree with the printed ones (the file holds the matrix
    # before the self-block sum rule: the stretch to 1 cm^-1).
    close "$(/usr/bin/python3 "$dynpy" freqs co.dyn | tail -1)" "$(omega_cm ph2.out 6)" 1.0 "stretch from co.dyn"
    cp co.dyn first.dyn
    vg_input ph3 co ", asr = .true., fildyn = 'co.dyn', recover = .true."
    run_ok ph3 2 "$vibragrad" || finish
    for l in "mode #" "omega(" "violation" "Starting Conjugate" "d2ion" "dynmat_init" "dielectric constant"; do lacks ph3.out "$l"; done
    cmp -s first.dyn co.dyn || fail "co.dyn changed by the recovering run"
    ;;
  dyn_lda | dyn_pbe | dyn_cc | dyn_pbe_cc)
    case $case_name in dyn_pbe | dyn_pbe_cc) dft=PBE ;; esac
    co_input co 10.0 25.0 3.935
    case $case_name in dyn_cc | dyn_pbe_cc) sed -i 's/C\.gth/C_gth_nlcc_tab.upf/' co.in ;; esac
    run_ok co 2 "$tarvel" || finish
    vg_input ph co ", epsil = .false., fildyn = 'co.dyn'"
    run_ok ph 2 "$vibragrad" || finish
    /usr/bin/python3 "$dynpy" fd "$mpiexec" "$tarvel" co.in 0.01 fd.txt || fail "force differences"
    /usr/bin/python3 "$dynpy" compare co.dyn fd.txt 1e-3 || fail "$case_name: dyn against the force differences"
    ;;
  patterns)
    co_input co 10.0 25.0 3.935
    run_ok co 2 "$tarvel" || finish
    vg_input full co ", epsil = .false., fildyn = 'full.dyn'"
    run_ok full 2 "$vibragrad" || finish
    # fildyn is taken as it stands: its leading blanks are part of the name.
    vg_input pat co ", epsil = .false., nmodes = 2, fildyn = '  pat.dyn'"
    printf "0 0 1  0 0 0\n0 0 0  0 0 1\n" >> pat.in
    run_ok pat 2 "$vibragrad" || finish
    present "  pat.dyn"
    absent pat.dyn
    [ "$(grep -c '^     omega(' pat.out)" -eq 2 ] || fail "patterns: $(grep -c '^     omega(' pat.out) omega lines"
    lacks pat.out "ASR violation"
    /usr/bin/python3 "$dynpy" pattern_freqs full.dyn 3,6 > truth.txt
    close "$(omega_cm pat.out 1)" "$(sed -n 1p truth.txt)" 1e-3 "pattern frequency 1"
    close "$(omega_cm pat.out 2)" "$(sed -n 2p truth.txt)" 1e-3 "pattern frequency 2"
    above "stretch" "$(sed -n 2p truth.txt)" 1000
    ;;
  unconverged)
    co_input co 10.0 25.0 3.935
    run_ok co 2 "$tarvel" || finish
    # niter_ph 3: every mode keeps its last iterate after the solver's warning, its count is
    # printed and the run completes. All three runs carry one title (the file has it).
    vg_input run co ", epsil = .false., niter_ph = 3, fildyn = 'full.dyn'"
    mv run.in full.in
    run_ok full 2 "$vibragrad" || finish
    [ "$(grep -c '^   \*\*\* Conjugate Gradient minimization not converged after   3 iterations$' full.out)" -eq 6 ] ||
      fail "unconverged warnings: $(grep -c 'not converged after' full.out)"
    for m in 1 2 3 4 5 6; do has_line full.out " ***  mode #   $m :   3 iterations"; done
    [ "$(grep -c '^     omega(' full.out)" -eq 6 ] || fail "$(grep -c '^     omega(' full.out) omega lines"
    [ "$(sed -n 1p out/co.restartph | tr -d ' ')" = 7 ] || fail "restartph not complete"
    # The same run stopped after its last mode (fildyn cannot be opened): the unconverged modes
    # are in restartph as done, and a rerun with recover and the default limit solves none of
    # them and writes the first run's fildyn.
    rm -f out/co.restartph
    vg_input run co ", epsil = .false., niter_ph = 3, fildyn = 'missing/cut.dyn'"
    mv run.in cut.in
    launch 2 "$vibragrad" -i cut.in > cut.out 2>&1
    status=$?
    [ $status -eq 1 ] || fail "fildyn in a missing directory: status $status"
    grep -q "Error in routine writedyn (" cut.out || fail "no error from writedyn: $(first_error cut.out)"
    has_line cut.out " ***  mode #   6 :   3 iterations"
    [ "$(sed -n 1p out/co.restartph | tr -d ' ')" = 6 ] || fail "restartph after the stop: $(sed -n 1p out/co.restartph)"
    vg_input run co ", epsil = .false., recover = .true., fildyn = 'again.dyn'"
    mv run.in again.in
    run_ok again 2 "$vibragrad" || finish
    has_line again.out "  Phonon: modes up to mode   6 already done"
    for m in 1 2 3 4 5 6; do has_line again.out " ***  mode #   $m : using previous run"; done
    lacks again.out "not converged"
    lacks again.out "dynmat_init"
    cmp -s full.dyn again.dyn || fail "the resumed run's fildyn differs from the unconverged run's"
    ;;
  phonon_si8)
    si8_input sig 12.0 "K_POINTS gamma"
    si8_input sin 12.0 "K_POINTS gamma" "nosym = .true."
    si8_input sik 12.0 "K_POINTS tpiba
1
0.0 0.0 0.0 1.0"
    for s in sig sin sik; do run_ok $s 2 "$tarvel" || finish; done
    has sig.out "24 Sym. Ops."
    for s in sig sin; do
      vg_input vg_$s $s ", fildyn = '$s.dyn'"
      run_ok vg_$s 2 "$vibragrad" || finish
    done
    [ "$(grep -c 'using symmetry' vg_sig.out)" -eq 15 ] || fail "$(grep -c 'using symmetry' vg_sig.out) modes by symmetry"
    lacks vg_sin.out "using symmetry"
    d=$(/usr/bin/python3 "$dynpy" maxdiff sig.dyn sin.dyn)
    abs_below "symmetry against nosym" "$d" 1e-6
    printf "Si8\n&inputph\n  prefix = 'sik', outdir = './out', tr2_ph = 1.0d-18, fildyn = 'vx.dyn'\n/\n0.0 0.0 0.0\n" > vx.in
    run_ok vx 2 "$vibrax" || finish
    awk '/^     omega\(/ {gsub(/[()=]/, " "); print $5}' vg_sig.out > vg.txt
    awk '/^     freq \( *[0-9]*\) =/ {gsub(/[()=]/, " "); print $5}' vx.out > vx.txt
    [ "$(wc -l < vg.txt)" -eq 24 ] && [ "$(wc -l < vx.txt)" -eq 24 ] || fail "frequency counts $(wc -l < vg.txt) $(wc -l < vx.txt)"
    # vibrax imposes no sum rule: its acoustic modes (7-9) sit at a few cm^-1; the others agree.
    paste vg.txt vx.txt | awk 'NR < 7 || NR > 9 {d = $1 - $2; if (d < 0) d = -d; if (d > 0.5) bad++} END {exit bad > 0}' ||
      fail "frequencies against vibrax: $(paste vg.txt vx.txt | tr '\t\n' ' ;')"
    # The file holds the matrix before the self-block sum rule: its numpy frequencies are
    # vibrax's, acoustic modes included.
    /usr/bin/python3 "$dynpy" freqs sig.dyn > np.txt
    paste np.txt vx.txt | awk '{d = $1 - $2; if (d < 0) d = -d; if (d > 0.05) bad++} END {exit bad > 0}' ||
      fail "numpy frequencies of sig.dyn against vibrax: $(paste np.txt vx.txt | tr '\t\n' ' ;')"
    ;;
  phonon_si8_pbe_cc)
    # PBE with a core-corrected silicon: the Gamma-only save for vibragrad, the k = 0 list for
    # vibrax; the frequencies of vibragrad's matrix (before the self-block sum rule) against
    # vibrax's at q = 0.
    cp "$test_data/pseudo/Si_nc_nlcc_pz.UPF" .
    si8_input sig 12.0 "K_POINTS gamma" "" Si_nc_nlcc_pz.UPF
    si8_input sik 12.0 "K_POINTS tpiba
1
0.0 0.0 0.0 1.0" "" Si_nc_nlcc_pz.UPF
    sed -i "s/input_dft = 'PZ'/input_dft = 'PBE'/" sig.in sik.in
    for s in sig sik; do run_ok $s 2 "$tarvel" || finish; done
    vg_input vg sig ", epsil = .false., fildyn = 'sig.dyn'"
    run_ok vg 2 "$vibragrad" || finish
    lacks vg.out "not yet available"
    printf "Si8\n&inputph\n  prefix = 'sik', outdir = './out', tr2_ph = 1.0d-18, fildyn = 'vx.dyn'\n/\n0.0 0.0 0.0\n" > vx.in
    run_ok vx 2 "$vibrax" || finish
    awk '/^     freq \( *[0-9]*\) =/ {gsub(/[()=]/, " "); print $5}' vx.out > vx.txt
    /usr/bin/python3 "$dynpy" freqs sig.dyn > np.txt
    [ "$(wc -l < np.txt)" -eq 24 ] && [ "$(wc -l < vx.txt)" -eq 24 ] || fail "frequency counts $(wc -l < np.txt) $(wc -l < vx.txt)"
    paste np.txt vx.txt | awk '{d = $1 - $2; if (d < 0) d = -d; if (d > 0.05) bad++} END {exit bad > 0}' ||
      fail "numpy frequencies of sig.dyn against vibrax: $(paste np.txt vx.txt | tr '\t\n' ' ;')"
    ;;
  phonon_restart)
    si8_input sin 12.0 "K_POINTS gamma" "nosym = .true."
    run_ok sin 2 "$tarvel" || finish
    # The same title as the interrupted run's (the file carries it).
    vg_input cut sin ", epsil = .false., fildyn = 'full.dyn'"
    mv cut.in full.in
    run_ok full 2 "$vibragrad" || finish
    rm -f out/sin.restartph
    vg_input cut sin ", epsil = .false., fildyn = 'cut.dyn'"
    # Killed (its process group) as soon as restartph holds mode 5.
    /usr/bin/python3 - "$mpiexec" "$vibragrad" <<'PY' || fail "the run was not caught at mode 5"
import os, signal, subprocess, sys, time
p = subprocess.Popen([sys.argv[1], "-n", "2", sys.argv[2], "-i", "cut.in"], stdout=open("cut.out", "w"),
                     stderr=subprocess.STDOUT, start_new_session=True)
t0 = time.time()
caught = False
while p.poll() is None and time.time() - t0 < 120:
    try:
        lines = open("out/sin.restartph").read().splitlines()
    except OSError:
        lines = []
    if len(lines) > 1 and lines[0].strip() == "5":
        os.killpg(p.pid, signal.SIGKILL)
        caught = True
        break
    time.sleep(0.002)
p.wait()
sys.exit(0 if caught else 1)
PY
    [ "$(sed -n 1p out/sin.restartph | tr -d ' ')" = 5 ] || fail "restartph after the kill: mode $(sed -n 1p out/sin.restartph)"
    absent cut.dyn
    vg_input cut sin ", epsil = .false., fildyn = 'cut.dyn', recover = .true."
    run_ok cut 2 "$vibragrad" || finish
    has_line cut.out "  Phonon: modes up to mode   5 already done"
    has_line cut.out " ***  mode #   1 : using previous run"
    has_line cut.out " ***  mode #   5 : using previous run"
    has_match cut.out "^ \*\*\*  mode #   6 :  *[0-9]* iterations$"
    lacks cut.out "d2ion"
    cmp -s full.dyn cut.dyn || fail "the resumed run's fildyn differs from the uninterrupted one"
    ;;
  field | field_pbe)
    co_input co 16.0 50.0 6.935
    run_ok co 2 "$tarvel" || finish
    vg_input ph co ", trans = .false."
    run_ok ph 2 "$vibragrad" || finish
    E=0.005
    for s in p m; do
      amp=$E
      [ $s = m ] && amp=-$E
      co_input "f$s" 16.0 50.0 6.935 "tefield = .true., dipfield = .true., tprnfor = .true." \
        "edir = 3, eamp = $amp, emaxpos = 0.9, eopreg = 0.05"
      run_ok "f$s" 2 "$tarvel" || finish
    done
    # alpha = dp/dE (bohr^3; dipoles in e bohr, the field in Hartree atomic units).
    alpha=$(calc "($(dipole fp.out) - $(dipole fm.out)) / (2 * $E) * 0.1481847095290449")
    near_rel "$(chi ph.out 3 3)" "$alpha" 0.05 "alpha_zz against the sawtooth dipoles"
    zc=$(calc "($(force_z fp.out 1) - $(force_z fm.out 1)) / (2 * 2 * $E)")
    close "$(zstar ph.out 1 3 3)" "$zc" 2e-2 "Z*_zz(C) against the sawtooth forces"
    for ij in "1 1" "2 2" "3 3" "1 2" "1 3" "2 3"; do
      abs_below "sum of Z*($ij)" "$(calc "$(zstar ph.out 1 $ij) + $(zstar ph.out 2 $ij)")" 0.05
    done
    ;;
  si8)
    si8_input sig 12.0 "K_POINTS gamma"
    si8_input sik 12.0 "K_POINTS tpiba
1
0.0 0.0 0.0 1.0"
    run_ok sig 2 "$tarvel" || finish
    run_ok sik 2 "$tarvel" || finish
    vg_input ph sig ", trans = .false."
    run_ok ph 2 "$vibragrad" || finish
    printf "Si8\n&inputph\n  prefix = 'sik', outdir = './out', trans = .false., epsil = .true.,\n  tr2_ph = 1.0d-18, fildyn = 'si8.dyn'\n/\n0.0 0.0 0.0\n" > vx.in
    run_ok vx 2 "$vibrax" || finish
    e11=$(eps ph.out 1 1)
    for i in 2 3; do close "$(eps ph.out $i $i)" "$e11" 1e-6 "eps($i,$i) against eps(1,1)"; done
    for ij in "1 2" "1 3" "2 3" "2 1" "3 1" "3 2"; do abs_below "eps($ij)" "$(eps ph.out $ij)" 1e-6; done
    vx_eps=$(awk '/Dielectric constant in cartesian axis/ {n = NR} n && NR == n + 2 {gsub(/[()]/, ""); print $1; exit}' vx.out)
    close "$e11" "$vx_eps" 1e-3 "eps against vibrax"
    for a in 1 2 5 8; do
      for i in 1 2 3; do
        for j in 1 2 3; do
          vz=$(awk -v a="$a" -v i="$i" -v j="$j" '/Effective charges \(d Force \/ dE\) in cartesian axis/ {on = 1}
            on && $1 == "atom" && $2 == a {n = NR} on && n && NR == n + i {gsub(/[()]/, ""); print $(1 + j); exit}' vx.out)
          close "$(zstar ph.out $a $i $j)" "$vz" 1e-3 "z*($a) $i $j against vibrax"
        done
      done
    done
    ;;
  symmetry)
    for s in sym nosym; do
      extra=""
      [ $s = nosym ] && extra="nosym = .true."
      cat > $s.in <<IN
&CONTROL
  calculation = 'scf', prefix = '$s', outdir = './out', pseudo_dir = './', wf_collect = .true.
/
&SYSTEM
  ibrav = 1, celldm(1) = 12.0, nat = 5, ntyp = 2, ecutwfc = 30.0, input_dft = 'PZ' $extra
/
&ELECTRONS
  conv_thr = 1.0d-13
/
ATOMIC_SPECIES
  C 12.011 C.gth
  H 1.008 H.gth
ATOMIC_POSITIONS bohr
  C 6.0 6.0 6.0
  H 7.2 7.2 7.2
  H 7.2 4.8 4.8
  H 4.8 7.2 4.8
  H 4.8 4.8 7.2
K_POINTS gamma
IN
      run_ok $s 2 "$tarvel" || finish
      vg_input vg_$s $s ", trans = .false."
      run_ok vg_$s 2 "$vibragrad" || finish
      restart_numbers out/$s.restart_e > $s.txt
    done
    has sym.out "24 Sym. Ops."
    [ "$(wc -l < sym.txt)" -eq 54 ] || fail "restart_e: $(wc -l < sym.txt) numbers instead of 54"
    paste sym.txt nosym.txt | awk '{d = $1 - $2; if (d < 0) d = -d; if (d > 1e-6) bad++} END {exit bad > 0}' ||
      fail "generated and computed charges differ"
    above "|Z*_xy(H2)|" "$(zstar vg_sym.out 2 1 2 | tr -d -)" 0.01
    ;;
  refusals)
    si8_input sig 12.0 "K_POINTS gamma"
    si8_input sik 12.0 "K_POINTS tpiba
1
0.0 0.0 0.0 1.0"
    si8_input sid 12.0 "K_POINTS gamma" "ecutrho = 96.0"
    si8_input sie 12.0 "K_POINTS gamma" "nbnd = 20"
    cp "$test_data/pseudo/Si_us_pz.UPF" .
    si8_input siu 12.0 "K_POINTS gamma" "ecutrho = 48.0" Si_us_pz.UPF
    for s in sig sik sid sie siu; do run_ok $s 2 "$tarvel" || finish; done
    # refuse NAME PREFIX SWITCHES ROUTINE MESSAGE [PATTERNS]
    refuse() {
      vg_input "$1" "$2" "$3"
      [ -z "${6-}" ] || printf "%b" "$6" >> "$1.in"
      launch 2 "$vibragrad" -i "$1.in" > "$1.out" 2>&1
      local status=$?
      [ $status -eq 1 ] || fail "$1: status $status"
      grep -q "Error in routine $4 (" "$1.out" || fail "$1: no error from $4: $(first_error "$1.out")"
      has "$1.out" "$5"
    }
    refuse complex sik "" cg_readin "need tarvel.x data file produced using Gamma tricks"
    refuse ultrasoft siu "" cg_readin "ultrasoft pseudopotential not implemented"
    refuse double sid "" cg_readin "double grid not implemented"
    refuse nothing sig ", trans = .false., epsil = .false." cg_readin "nothing to do"
    refuse nmodes sig ", nmodes = 3" cg_readin "not allowed"
    refuse nmodes_big sig ", epsil = .false., nmodes = 25" cg_readin "wrong number of normal modes"
    refuse nderiv sig ", nderiv = 3" cg_readin "nderiv not allowed"
    refuse raman sig ", raman = .true., deltatau = 0.0" cg_readin "deltatau > 0 needed for raman CS"
    # A NaN deltatau is not positive.
    refuse deltatau_nan sig ", raman = .true., deltatau = NaN" cg_readin "deltatau > 0 needed for raman CS"
    # The other reals are taken as read. A NaN threshold is never met.
    vg_input tr2_nan sig ", trans = .false., tr2_ph = NaN, niter_ph = 2"
    run_ok tr2_nan 2 "$vibragrad" || finish
    has tr2_nan.out " not converged after "
    has_line tr2_nan.out "     dielectric constant                    polarizability (A^3)"
    for r in "tr2_inf|, trans = .false., tr2_ph = Infinity" "deltatau_inf|, trans = .false., deltatau = -Infinity"; do
      vg_input "${r%%|*}" sig "${r#*|}"
      run_ok "${r%%|*}" 2 "$vibragrad" || finish
      has_line "${r%%|*}.out" "     dielectric constant                    polarizability (A^3)"
    done
    refuse empty sie "" cg_readin "every band must be doubly occupied"
    refuse blank_outdir sig ", outdir = ' '" trimcheck " input name empty"
    pattern="1 0 0  0 0 0  0 0 0  0 0 0  0 0 0  0 0 0  0 0 0  0 0 0\n"
    refuse equal sig ", epsil = .false., nmodes = 2" phonon "wrong data read" "$pattern$pattern"
    # A NaN in an input pattern runs through to NaN frequencies.
    vg_input pattern_nan sig ", epsil = .false., nmodes = 1"
    printf "%b" "${pattern/1 0 0/1 NaN 0}" >> pattern_nan.in
    run_ok pattern_nan 2 "$vibragrad" || finish
    has pattern_nan.out "NaN"
    # With raman its NaN mode displaces the atoms by NaN: the new ground state stops.
    refuse raman_nan sig ", epsil = .false., raman = .true., deltatau = 0.01, nmodes = 1" \
      c_bands "too many bands are not converged" "${pattern/1 0 0/1 NaN 0}"
    has raman_nan.out "Starting calculation of Raman coeficients"
    # A save whose mass is zero (the masses used are the saved run's): the mass matrix of the
    # modes is not positive definite.
    cp -r out/sig.save out/sim.save
    sed -i '/<MASS /{n;s/.*/ 0.000000000000000E+000/}' out/sim.save/data-file.xml
    refuse mass_saved sim "" rdiaghg "S matrix not positive definite"
    # A well-formed run with the same reals given finite: the masses given are the saved run's,
    # deltatau without raman is not used.
    vg_input good sig ", trans = .false., amass(1) = 28.0855, deltatau = 0.01"
    run_ok good 2 "$vibragrad" || finish
    has_line good.out "     dielectric constant                    polarizability (A^3)"
    lacks good.out "Error"
    # A zero threshold is never met: every system runs niter_ph iterations and the run goes on.
    vg_input tr2_zero sig ", trans = .false., tr2_ph = 0.0, niter_ph = 2"
    run_ok tr2_zero 2 "$vibragrad" || finish
    has tr2_zero.out " not converged after "
    has_line tr2_zero.out "     dielectric constant                    polarizability (A^3)"
    ;;
  recover)
    co_input co 10.0 25.0 3.935
    run_ok co 2 "$tarvel" || finish
    vg_input ph co ", trans = .false."
    run_ok ph 2 "$vibragrad" || finish
    cp out/co.restart_e first.restart_e
    vg_input again co ", trans = .false., recover = .true."
    run_ok again 2 "$vibragrad" || finish
    lacks again.out "dielectric constant"
    lacks again.out "Starting Conjugate Gradient"
    lacks again.out "pol. #"
    lacks again.out "cgsolve"
    cmp -s first.restart_e out/co.restart_e || fail "restart_e changed by the recovering run"
    # The same file read by a run with trans as well: the tensors taken from it, the modes solved.
    vg_input trans co ", recover = .true."
    run_ok trans 2 "$vibragrad" || finish
    lacks trans.out "dielectric constant"
    lacks trans.out "pol. #"
    has_match trans.out "^ \*\*\*  mode #   1 :  *[0-9]* iterations$"
    cmp -s first.restart_e out/co.restart_e || fail "restart_e changed by the run with trans"
    # A file cut after its first line: recomputed and written again.
    head -1 first.restart_e > out/co.restart_e
    run_ok again 2 "$vibragrad" || finish
    has_line again.out "     dielectric constant                    polarizability (A^3)"
    [ "$(restart_numbers out/co.restart_e | wc -l)" -eq 27 ] || fail "restart_e not written again"
    ;;
  layouts)
    co_input co 10.0 25.0 3.935
    run_ok co 2 "$tarvel" || finish
    vg_input ph co ", trans = .false."
    for np in 1 4; do
      run_ok ph $np "$vibragrad" || finish
      restart_numbers out/co.restart_e > np$np.txt
    done
    [ "$(wc -l < np1.txt)" -eq 27 ] || fail "one process: $(wc -l < np1.txt) numbers"
    paste np1.txt np4.txt | awk '{d = $1 - $2; if (d < 0) d = -d; if (d > 1e-8) bad++} END {exit bad > 0}' ||
      fail "one and four processes differ: $(paste np1.txt np4.txt | tr '\n' ';')"
    # The dynamical matrix with a core-corrected carbon (every static term) on 1, 3 and 4.
    sed 's/C\.gth/C_gth_nlcc_tab.upf/; s/prefix = .co./prefix = '"'cc'"'/' co.in > cc.in
    run_ok cc 2 "$tarvel" || finish
    for np in 1 3 4; do
      vg_input dyn$np cc ", epsil = .false., fildyn = 'np$np.dyn'"
      run_ok dyn$np $np "$vibragrad" || finish
    done
    for np in 3 4; do abs_below "dyn on 1 and $np processes" "$(/usr/bin/python3 "$dynpy" maxdiff np1.dyn np$np.dyn)" 1e-8; done
    ;;
  cg_operators)
    co_input co 10.0 25.0 3.935
    run_ok co 2 "$tarvel" || finish
    # PBE with a core-corrected carbon: the gradient kernels and the core share of the density.
    dft=PBE
    co_input cg 10.0 25.0 3.935
    sed -i 's/C\.gth/C_gth_nlcc_tab.upf/' cg.in
    run_ok cg 2 "$tarvel" || finish
    for p in co cg; do
      vg_input probe_$p $p ", trans = .false."
      for np in 1 2; do
        launch $np "$probe" -i probe_$p.in > probe_${p}_$np.out 2>&1 || fail "probe $p on $np: status $?: $(tail -3 probe_${p}_$np.out)"
        grep "^CHECK" probe_${p}_$np.out | sed "s/^/$p np $np: /"
        has probe_${p}_$np.out "PROBE done"
        [ "$(grep -c '^CHECK .* PASS$' probe_${p}_$np.out)" -eq 10 ] || fail "probe $p on $np: $(grep '^CHECK' probe_${p}_$np.out | grep -v PASS)"
      done
    done
    has_line probe_cg_2.out "CHECK kernels    1.000e+00 PASS"
    has_line probe_co_2.out "CHECK kernels    0.000e+00 PASS"
    ;;
  *) die "unknown case $case_name" ;;
esac
finish "vibragrad $case_name checks passed"

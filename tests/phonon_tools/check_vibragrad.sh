#!/usr/bin/env bash
# vibragrad, the Gamma-point phonon program, on Gamma-only saves of tarvel (GTH LDA species:
# carbon from tests/data, oxygen written here), each case in a fresh directory:
#   report: CO in a 10-bohr box at 25 Ry with epsil on two processes: the start line, one
#     " ***  pol. #" line per direction, the dielectric / polarizability table (the printed
#     polarizability is the Clausius-Mossotti value of the printed tensor, xx = yy, off-diagonal
#     zero), the two z* blocks, "restart_e" (header, then the tensors as printed), no filbar or
#     fildwx file of either process left, the timer table and no closing banner; with trans the
#     field stage still reports and the displacement stage stops, "solve_ph: not yet available".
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
#     nmodes 3, nderiv 3, raman with deltatau 0, two equal input patterns, nmodes above 3 nat, a
#     save with empty bands.
#   recover: a second run with recover after a complete field stage prints no table and solves
#     nothing, restart_e unchanged; a restart_e of another run (another cut-off, or epsil/trans)
#     is refused; a restart_e cut after its header is recomputed and written again.
#   layouts: one process and four give the same tensors in restart_e (1e-8).
#   cg_operators: vibragrad_cg_probe on the CO save, one process and two: a_h on odd and even
#     band counts, its symmetry and positivity, the bands as eigenstates of h_h, cgsolve's
#     solution orthogonal to the bands with a residual in their span.
# Usage: check_vibragrad.sh CASE MPIEXEC TARVEL VIBRAGRAD VIBRAX PROBE
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 vibragrad=$4 vibrax=$5 probe=$6
check_label=$case_name
make_work vibragrad
cd "$work" || exit 1
unset SORVANE_TMPDIR
cp "$test_data/C.gth" "$test_data/Si.gth" "$test_data/H.gth" .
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
# The numbers of restart_e after its header, one per line.
restart_numbers() { tail -n +2 "$1" | tr -s ' ,' '\n\n' | grep .; }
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
    present out/co.restart_e
    [ -z "$(ls out | grep 'filbar\|fildwx')" ] || fail "work files left: $(ls out | grep 'filbar\|fildwx' | tr '\n' ' ')"
    # The printed polarizability is the Clausius-Mossotti value of the printed tensor.
    for i in 1 2 3; do
      e=$(eps ph.out $i $i)
      close "$(chi ph.out $i $i)" "$(calc "3 * 1000 * ($e - 1) / (4 * 3.141592653589793 * ($e + 2)) * 0.1481847095290449")" 2e-5 "chi($i,$i)"
    done
    close "$(eps ph.out 1 1)" "$(eps ph.out 2 2)" 1e-6 "eps xx against yy"
    for ij in "1 2" "1 3" "2 3" "2 1" "3 1" "3 2"; do abs_below "eps($ij)" "$(eps ph.out $ij)" 1e-6; done
    above "eps zz - 1" "$(calc "$(eps ph.out 3 3) - 1")" 0.01
    # restart_e: the header, then eps column by column and Z* (9 numbers per atom).
    has_match out/co.restart_e "^ *vibragrad restart: nat 2 nmodes 6 epsil T trans F ecutwfc 25.0000"
    [ "$(restart_numbers out/co.restart_e | wc -l)" -eq 27 ] || fail "restart_e: $(restart_numbers out/co.restart_e | wc -l) numbers instead of 27"
    close "$(restart_numbers out/co.restart_e | sed -n 9p)" "$(eps ph.out 3 3)" 1e-6 "restart_e eps zz"
    close "$(restart_numbers out/co.restart_e | sed -n 18p)" "$(zstar ph.out 1 3 3)" 1e-4 "restart_e z*(1) zz"
    # With trans: the field stage reports, the displacement stage is not available yet.
    vg_input ph2 co ""
    launch 2 "$vibragrad" -i ph2.in > ph2.out 2>&1
    status=$?
    [ $status -eq 1 ] || fail "with trans: status $status"
    has_line ph2.out "     dielectric constant                    polarizability (A^3)"
    has ph2.out "solve_ph: not yet available"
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
    refuse complex sik "" cg_readin "need a tarvel data directory with the Gamma-only representation"
    refuse ultrasoft siu "" cg_readin "ultrasoft pseudopotential not implemented"
    refuse double sid "" cg_readin "double grid not implemented"
    refuse nothing sig ", trans = .false., epsil = .false." cg_readin "nothing to do"
    refuse nmodes sig ", nmodes = 3" cg_readin "not allowed"
    refuse nmodes_big sig ", epsil = .false., nmodes = 25" cg_readin "wrong number of normal modes"
    refuse nderiv sig ", nderiv = 3" cg_readin "nderiv not allowed"
    refuse raman sig ", raman = .true., deltatau = 0.0" cg_readin "deltatau > 0 needed for raman CS"
    refuse empty sie "" cg_readin "every band must be doubly occupied"
    pattern="1 0 0  0 0 0  0 0 0  0 0 0  0 0 0  0 0 0  0 0 0  0 0 0\n"
    refuse equal sig ", epsil = .false., nmodes = 2" phonon "wrong data read" "$pattern$pattern"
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
    # Another run's file: another cut-off in the header.
    sed '1s/ecutwfc 25.0000/ecutwfc 30.0000/' first.restart_e > out/co.restart_e
    launch 2 "$vibragrad" -i again.in > other.out 2>&1
    [ $? -eq 1 ] || fail "another cut-off: not refused"
    has other.out "restart_e describes another run"
    # The same file read by a run with trans: the header says epsil only.
    cp first.restart_e out/co.restart_e
    vg_input trans co ", recover = .true."
    launch 2 "$vibragrad" -i trans.in > trans.out 2>&1
    [ $? -eq 1 ] || fail "trans against an epsil-only restart_e: not refused"
    has trans.out "restart_e describes another run"
    # A file cut after its header: recomputed and written again.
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
    ;;
  cg_operators)
    co_input co 10.0 25.0 3.935
    run_ok co 2 "$tarvel" || finish
    vg_input probe co ", trans = .false."
    for np in 1 2; do
      launch $np "$probe" -i probe.in > probe_$np.out 2>&1 || fail "probe on $np: status $?: $(tail -3 probe_$np.out)"
      grep "^CHECK" probe_$np.out | sed "s/^/np $np: /"
      has probe_$np.out "PROBE done"
      [ "$(grep -c '^CHECK .* PASS$' probe_$np.out)" -eq 5 ] || fail "probe on $np: $(grep '^CHECK' probe_$np.out | grep -v PASS)"
    done
    ;;
  *) die "unknown case $case_name" ;;
esac
finish "vibragrad $case_name checks passed"

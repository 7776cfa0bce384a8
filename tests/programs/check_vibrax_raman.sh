#!/usr/bin/env bash
# The Raman step of vibrax (lraman, elop) at Gamma on saved diamond silicon (GTH, PZ LDA, 12 Ry,
# shifted 4x4x4 grid, 16^3 dense grid keeping the 48 operations), each case in a fresh directory:
#   tensors: "Dielectric constant from finite-differences" within 1e-3 of the self-consistent
#     tensor, and it replaces it: it is the one of the dynamical-matrix file (1e-8); the
#     electro-optic tensor and its two contributions vanish (inversion, 1e-8); the Raman
#     tensor of atom 2 is minus that of atom 1 (the sum over atoms vanishes, 1e-8), has the one
#     independent Td element R_xyz (others below 1e-8, |R_xyz| > 1); "Raman tensor (A^2)"
#     follows in the text file with R Omega / (4 pi) a0^2 (1e-6 relative), in the standard
#     output too.
#   layouts: one process and -n 4 -nk 2 give the same finite-difference tensor (1e-7) and Raman
#     tensor (1e-8), with dek = 5e-3. Pools alone (-n 2 -nk 2) reproduce one process to the
#     printed digits, and the thresholds of the self-consistent cycles (tr2_ph, eth_rps) leave
#     the differences unchanged: they come from the plane-wave split of the non-self-consistent
#     diagonalizations at k +- dek (converged to eth_ns on the eigenvalues), the k derivative
#     amplifying the rounding of the distributed sums by 1/dek. With the default 1e-3 the two
#     layouts differ by 1.2e-7 and 2e-8; with 5e-3 by 1e-8 and below 1e-9 (4e-3: 7e-9, 5e-9).
#   recover: runs started with a stop file, each resuming the last, end with status 1 at their
#     first check until one ends in the second-order cycle; the rerun with recover prints "Restart in Raman calculation" and "Skipping computation of
#     Pc [DH,Drho] |psi>", resumes the cycle and gives the Raman tensor of the uninterrupted run
#     (1e-6); a resume of a copy limited to one iteration (niter_ph = 1) ends its cycle
#     unconverged and still prints the tensor, with status 0.
#   displaced: the Raman tensor R_xyz of atom 1 on the shifted 8x8x8 grid against the
#     finite difference d epsilon_xy / d u_z of two field runs on cells with atom 1 displaced by
#     +-0.005 bohr along z (2%; -3.235 against -3.262 bohr^-1). The two discretizations of the
#     k derivative converge together only on dense grids: 4x4x4 shifted gives -3.16 against
#     -4.13, 6x6x6 unshifted -3.69 against -6.10.
#   disp: a dispersion run (2x2x2 q mesh) writes the Raman block into the file of Gamma only.
#   pw: an LDA save other than PZ (Slater + PW) with lraman runs the Raman step through: the
#     Raman tensor is printed, that of atom 2 minus that of atom 1 (1e-8).
# Usage: check_vibrax_raman.sh CASE MPIEXEC TARVEL VIBRAX EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 vibrax=$4 example=$5
check_label=$case_name
make_work vibrax_raman
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1

# save OUTDIR [DFT [Z [GRID]]]: the ground state of silicon (atom 1 at z alat, k grid GRID).
save() {
  cat > "scf_$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = 'si', outdir = './$1', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, ecutwfc = 12.0, input_dft = '${2:-PZ}'
  nr1 = 16, nr2 = 16, nr3 = 16
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si  0.00  0.00  ${3:-0.00}
  Si  0.25  0.25  0.25
K_POINTS automatic
  ${4:-4 4 4} 1 1 1
IN
  "$mpiexec" -n 1 "$tarvel" -i "scf_$1.in" < /dev/null > "scf_$1.out" 2>&1 ||
    fail "tarvel $1 ended with status $?"
}
# input NAME OUTDIR "switches": a Raman input at Gamma.
input() {
  printf 'raman of silicon\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s, fildrho = %s, zeu = .false.%s\n/\n0.0 0.0 0.0\n' \
    "'si'" "'./$2'" "'si.dyn_$1'" "'drho'" "$3" > "$1.in"
}
run() { # NAME [NP [POOLS]]
  if [ -n "${3-}" ]; then
    "$mpiexec" -n "$2" "$vibrax" -nk "$3" -i "$1.in" < /dev/null > "$1.out" 2>&1
  else
    "$mpiexec" -n "${2:-1}" "$vibrax" -i "$1.in" < /dev/null > "$1.out" 2>&1
  fi
  status=$?
}
# block FILE HEADER LINES: the numbers of the LINES "( a b c )" lines after the last HEADER.
block() {
  awk -v h="$2" -v n="$3" 'index($0, h) {t = ""; k = 0; on = 1; next}
    on && /^ *\(/ {gsub(/[()]/, ""); t = t " " $1 " " $2 " " $3; if (++k == n) on = 0}
    END {print t}' "$1"
}
# same A B TOL: two lists of numbers equal element by element.
same() {
  paste <(echo "$1" | tr -s ' ' '\n' | grep .) <(echo "$2" | tr -s ' ' '\n' | grep .) |
    awk -v t="$3" '{d = $1 - $2; if (d < 0) d = -d; if (d > t) bad = 1; n++}
      END {exit bad || n == 0}' || fail "tensors differ (tol $3): $1 / $2"
}
small() { # LIST TOL NAME
  echo "$1" | tr -s ' ' '\n' | grep . |
    awk -v t="$2" '{x = $1 < 0 ? -$1 : $1; if (x > t) bad = 1; n++} END {exit bad || n == 0}' ||
    fail "$3 not zero: $1"
}
raman_au() { block "$1" "Raman tensor (au^-1) in cartesian axis" 18; }
# raman_a2 FILE: the 54 values of the "Raman tensor (A^2)" section.
raman_a2() {
  awk '/Raman tensor \(A\^2\)/ {on = 1; t = ""; next}
    on && /atom #/ {next} on && NF == 3 {t = t " " $1 " " $2 " " $3; if (++k == 18) on = 0}
    END {print t}' "$1"
}

case $case_name in
  tensors)
    save out
    input t out ", lraman = .true., elop = .true."
    run t
    [ "$status" -eq 0 ] || fail "run: status $status: $(tail -3 t.out)"
    has_line t.out "     Computing Pc [DH,Drho] |psi> "
    has_line t.out "     Computing Second order response "
    eps=$(block t.out "Dielectric constant in cartesian axis" 3)
    fd=$(block t.out "Dielectric constant from finite-differences" 3)
    same "$eps" "$fd" 1e-3
    file_eps=$(awk '/Dielectric Tensor:/ {on = 1; n = 0; next}
      on && NF == 3 {t = t " " $1 " " $2 " " $3; if (++n == 3) on = 0} END {print t}' si.dyn_t)
    same "$fd" "$file_eps" 1e-8
    small "$(block t.out "Electro-optic tensor in cartesian axis" 9)" 1e-8 "electro-optic tensor"
    small "$(block t.out "Electro-optic tensor: contribution #   1" 9)" 1e-8 "contribution 1"
    small "$(block t.out "Electro-optic tensor: contribution #   2" 9)" 1e-8 "contribution 2"
    r=$(raman_au t.out)
    # Printed layout per atom: block k, line j, values i. R_xyz sits in k=3, j=1, i=2 (and its
    # permutations); the rest vanish.
    echo "$r" | awk '{if (NF != 54) exit 1
      for (a = 0; a < 2; a++) {
        for (i = 1; i <= 27; i++) v[a, i] = $(27 * a + i)
        s = a == 0 ? 1 : -1
        x = v[a, 20]; if (x < 0) x = -x; if (x < 1) exit 1
      }
      for (i = 1; i <= 27; i++) { d = v[0, i] + v[1, i]; if (d > 1e-8 || d < -1e-8) exit 1 }
      # Indices (i, j, k) of the off-diagonal all-different entries: the six permutations.
      split("6 8 12 16 20 22", p, " ")
      for (i = 1; i <= 27; i++) {
        perm = 0; for (q in p) if (p[q] == i) perm = 1
        x = v[0, i]; if (x < 0) x = -x
        if (!perm && x > 1e-8) exit 1
        if (perm) { d = v[0, i] - v[0, 20]; if (d > 1e-8 || d < -1e-8) exit 1 }
      }}' || fail "not a Td Raman tensor summing to zero: $r"
    has_line si.dyn_t "     Raman tensor (A^2)"
    has_line t.out "     Raman tensor (A^2)"
    a2=$(raman_a2 si.dyn_t)
    # Omega / (4 pi) a0^2 with Omega = 10.2^3 / 4; file order per atom and k: j rows, i columns.
    conv=$(awk 'BEGIN {printf "%.15g", 10.2^3 / 4 / 12.566370614359172 * 0.2800285180911043}')
    expect=$(echo "$r" | awk -v c="$conv" '{for (i = 1; i <= NF; i++) printf " %.12e", $i * c}')
    paste <(echo "$a2" | tr -s ' ' '\n' | grep .) <(echo "$expect" | tr -s ' ' '\n' | grep .) |
      awk '{d = $1 - $2; if (d < 0) d = -d; if (d > 1e-6 * 20 + 1e-8) bad = 1; n++}
        END {exit bad || n != 54}' || fail "A^2 section is not R Omega/(4 pi) a0^2: $a2"
    ;;
  layouts)
    save out
    input one out ", lraman = .true., trans = .false., dek = 5e-3"
    run one
    [ "$status" -eq 0 ] || fail "one process: status $status: $(tail -3 one.out)"
    input four out ", lraman = .true., trans = .false., dek = 5e-3"
    run four 4 2
    [ "$status" -eq 0 ] || fail "-n 4 -nk 2: status $status: $(tail -3 four.out)"
    same "$(block one.out "Dielectric constant from finite-differences" 3)" \
      "$(block four.out "Dielectric constant from finite-differences" 3)" 1e-7
    same "$(raman_au one.out)" "$(raman_au four.out)" 1e-8
    ;;
  recover)
    save full
    input full full ", lraman = .true., trans = .false."
    run full
    [ "$status" -eq 0 ] || fail "full run: status $status: $(tail -3 full.out)"
    save stop
    # Stopped in the second-order cycle whatever the machine's load: every run starts with the
    # stop file made, so it ends at its first check, and the next one resumes it, until a run
    # ends in that cycle.
    input stopped stop ", lraman = .true., trans = .false."
    for k in $(seq 1 30); do
      : > si.EXIT
      run stopped
      [ "$status" -eq 1 ] || fail "stopped run $k: status $status, not 1: $(tail -3 stopped.out)"
      grep -qF "Computing Second order response" stopped.out && break
      input stopped stop ", lraman = .true., trans = .false., recover = .true."
    done
    grep -qF "Computing Second order response" stopped.out ||
      fail "no stop in the second-order cycle after $k runs"
    echo "recover: stopped in the second-order cycle by run $k"
    grep -qF "Raman tensor (au^-1)" stopped.out && fail "the stopped run printed a Raman tensor"
    # A resumed cycle limited to one more iteration (on a copy of the stopped run) does not
    # converge: the cycle simply ends and the tensor is made from its last solutions.
    cp -r stop short
    input short short ", lraman = .true., trans = .false., recover = .true., niter_ph = 1"
    run short
    [ "$status" -eq 0 ] || fail "unconverged second-order cycle: status $status: $(tail -3 short.out)"
    grep -qF "Raman tensor (au^-1)" short.out || fail "the unconverged cycle printed no Raman tensor"
    input resumed stop ", lraman = .true., trans = .false., recover = .true."
    run resumed
    [ "$status" -eq 0 ] || fail "resumed run: status $status: $(tail -3 resumed.out)"
    has_line resumed.out "     Restart in Raman calculation"
    has_line resumed.out "     Skipping computation of Pc [DH,Drho] |psi> "
    grep -qF "Computing Pc [DH,Drho]" resumed.out && fail "the resumed run recomputed step 1"
    same "$(raman_au full.out)" "$(raman_au resumed.out)" 1e-6
    ;;
  displaced)
    # 0.005 bohr in units of alat = 10.2 bohr.
    { save plus PZ 0.000490196078431 "8 8 8"; input plus plus ", epsil = .true., trans = .false."
      run plus; echo "$status" > plus.status; } &
    { save minus PZ -0.000490196078431 "8 8 8"
      input minus minus ", epsil = .true., trans = .false."; run minus
      echo "$status" > minus.status; } &
    { save zero PZ 0.00 "8 8 8"; input zero zero ", lraman = .true., trans = .false."; run zero
      echo "$status" > zero.status; } &
    wait
    for n in plus minus zero; do
      [ "$(cat $n.status)" = 0 ] || fail "$n: status $(cat $n.status): $(tail -3 $n.out)"
    done
    ep=$(block plus.out "Dielectric constant in cartesian axis" 1 | awk '{print $2}')
    em=$(block minus.out "Dielectric constant in cartesian axis" 1 | awk '{print $2}')
    rxyz=$(raman_au zero.out | awk '{print $20}')
    awk -v p="$ep" -v m="$em" -v r="$rxyz" 'BEGIN {fd = (p - m) / 0.01; d = (r - fd) / fd
      if (d < 0) d = -d; exit !(d < 0.02 && (fd > 1 || fd < -1))}' ||
      fail "Raman tensor $rxyz against finite difference ($ep - $em) / 0.01"
    ;;
  disp)
    # A dispersion run computes the Raman tensor at Gamma only: its block is in the file of
    # Gamma and in none of the files of the other q points.
    save out
    printf 'raman of silicon\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s, zeu = .false., lraman = .true., ldisp = .true., nq1 = 2, nq2 = 2, nq3 = 2\n/\n' \
      "'si'" "'./out'" "'si.dyn_d'" > d.in
    run d
    [ "$status" -eq 0 ] || fail "dispersion run: status $status: $(tail -3 d.out)"
    for f in si.dyn_d1 si.dyn_d2 si.dyn_d3; do [ -f "$f" ] || fail "no $f"; done
    grep -q "Dynamical  Matrix in cartesian axes" si.dyn_d1 || fail "si.dyn_d1 holds no matrix"
    [ "$(grep -c 'Raman tensor (A^2)' si.dyn_d1)" -eq 1 ] || fail "no Raman block at Gamma"
    for f in si.dyn_d2 si.dyn_d3; do
      grep -qF "Raman tensor (A^2)" "$f" && fail "$f (q not Gamma) holds a Raman tensor"
    done
    ;;
  pw)
    save out PW
    input p out ", lraman = .true., trans = .false."
    run p
    [ "$status" -eq 0 ] || fail "a PW run with lraman: status $status: $(tail -5 p.out)"
    has_line p.out "     Raman tensor (A^2)"
    r=$(raman_au p.out)
    a1=$(echo "$r" | awk '{for (i = 1; i <= 27; i++) printf " %s", $i}')
    a2=$(echo "$r" | awk '{for (i = 28; i <= 54; i++) printf " %.9f", -$i}')
    same "$a1" "$a2" 1e-8
    ;;
  *)
    fail "unknown case"
    ;;
esac

finish "PASS [$case_name]"

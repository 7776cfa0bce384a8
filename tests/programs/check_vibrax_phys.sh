#!/usr/bin/env bash
# The physics of vibrax's frequencies on saved diamond silicon (GTH, LDA, 12 Ry), in a fresh
# directory per case. Unless a case says otherwise the save uses the shifted 4x4x4 grid and a
# 16^3 dense grid (nr1 = nr2 = nr3 = 16): the cutoff alone gives 15^3, on which the fractional
# translation (-1/4, 3/4, -1/4) of the 24 operations that exchange the two atoms falls between
# grid points, so the ground state keeps only T_d; on 16^3 it keeps all 48. The response is
# converged to tr2_ph = 1e-16: at the default 1e-12 the acoustic modes at Gamma are 15 cm-1
# (8.7 on the 15^3 grid), at 1e-16 they are the 4.6 cm-1 that translation invariance predicts.
#   gamma: the ground state finds 48 operations; vibrax at Gamma finds 2 representations, prints
#     the "Mode symmetry, O_h (m-3m)  point group:" block with T_1u (acoustic) and T_2g (optical);
#     the acoustic |omega| are below 5 cm-1 without any sum rule and the sum of the force
#     constants over the atoms equals -dF/d(delta) of two nosym tarvel runs of the rigidly moved
#     crystal (+-0.01 bohr, the printed force terms added without removing the net force) to
#     10%, so the acoustic frequency is the one the grid's exchange-correlation leaves (the ionic
#     term sums to zero).
#   gamma_gamma: a single k point at Gamma on the 15^3 grid (24 operations: the two atoms are not
#     equivalent, so atom 1 can absorb the sum rule; on 16^3 they are one class and none is imposed) with asr = .true.: "k=gamma and q=gamma tricks are used", atom 1 "Calculated
#     using asr"; in the file the rows of atom 1 are minus those of atom 2 (2e-8), and the acoustic
#     frequencies are those of the Hermitian part of that matrix, -|a - b| / sqrt(4 (a + b) M)
#     with a and b the diagonal blocks of the two atoms (1%; -0.07 cm-1, 8.7 without the rule).
#   xfrozen: at X (3 representations, three degenerate pairs) the six frequencies equal those of
#     the X-phased force constants of the 8-atom cubic cell (twelve tarvel runs, +-0.005 bohr,
#     the k points of the primitive run - the shifted grid completed by the 48 operations - folded
#     into the cubic zone) to 1% (4e-4 found); the frozen pairs are degenerate to 0.1 cm-1.
#   nosym: on the unshifted 4x4x4 grid (the same k points with or without symmetry) the
#     symmetric runs (2 representations at Gamma, 3 at X) and runs on a nosym save (identity
#     patterns, 6 representations) give the same frequencies to 0.05 cm-1.
#   nosym_q: at q = (1/4,1/4,1/4), where -q is not q + G, a save with nosym keeps time reversal
#     (36 of the 64 k points of the unshifted 4x4x4 grid, 10 Ry): the response run there needs
#     both k and -k (128 points with k+q); its frequencies equal those of the symmetric save (4
#     representations, two degenerate pairs) and of a nosym + noinv save to 0.1 cm-1, and its
#     two lowest modes are degenerate to 0.1 cm-1 (66.3 and 74.1 cm-1 when -k was missing).
#   star: at 20 Ry, the matrices of the star members (0, 1, 0) and (0, 0, 1) written by the run
#     at X equal those of direct runs at these points (relative 1e-5).
#   layouts: one process, -nk 2 and -n 4 -nk 2 give the same frequencies, at Gamma to 1e-4
#     cm-1, at X (bands from the band calculation) to 1e-3 cm-1.
# Usage: check_vibrax_phys.sh CASE MPIEXEC TARVEL VIBRAX PYTHON EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 vibrax=$4 python=$5 example=$6
check_label=$case_name
here=$(cd "$(dirname "$0")" && pwd)
oracle="$here/vibrax_phys_oracle.py"
make_work vibrax_phys
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1
value() { awk -v k="$1" '$1 == k {print $2}' oracle.out; }

# save PREFIX "system additions" "k-point card" [x of atom 1] [x of atom 2] [control additions]
#   [ecutwfc]
save() {
  local prefix=$1 extra=$2 kcard=$3 x1=${4:-0.00} x2=${5:-2.55} control=${6:-} ecut=${7:-12.0}
  cat > "$prefix.scf.in" <<IN
&CONTROL
  calculation = 'scf'
  prefix = '$prefix'
  outdir = './out'
  pseudo_dir = '.'
  tprnfor = .true.
  wf_collect = .true.
  $control
/
&SYSTEM
  ibrav = 2
  celldm(1) = 10.20
  nat = 2
  ntyp = 1
  ecutwfc = $ecut
  input_dft = 'PZ'
  $extra
/
&ELECTRONS
  conv_thr = 1.0d-13
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS bohr
  Si  $x1  0.00  0.00
  Si  $x2  2.55  2.55
$kcard
IN
  "$mpiexec" -n 2 "$tarvel" -i "$prefix.scf.in" < /dev/null > "$prefix.scf.out" 2>&1 ||
    fail "tarvel $prefix ended with status $?"
}
shifted=$'K_POINTS automatic\n  4 4 4 1 1 1'
unshifted=$'K_POINTS automatic\n  4 4 4 0 0 0'
grid16="nr1 = 16, nr2 = 16, nr3 = 16"

# runph NAME PREFIX OUTDIR FILDYN "q line" NP [input additions] [program options]
runph() {
  printf 'phonons of silicon\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s\n  tr2_ph = 1.0d-16\n  %s\n/\n%s\n' \
    "'$2'" "'$3'" "'$4'" "${7:-}" "$5" > "$1.in"
  # shellcheck disable=SC2086
  "$mpiexec" -n "$6" "$vibrax" ${8:-} -i "$1.in" < /dev/null > "$1.out" 2>&1
  local status=$?
  [ "$status" -eq 0 ] || fail "$1: status $status: $(tail -3 "$1.out")"
  grep -qF "JOB DONE." "$1.out" || fail "$1: no JOB DONE."
  [ "$(grep -c '^     freq (    [1-6]) =' "$1.out")" -eq 6 ] || fail "$1: not six frequencies"
}
irreps() { has_line "$1.out" "     There are   $2 irreducible representations"; }

case $case_name in
  gamma)
    save si "$grid16" "$shifted"
    has_line si.scf.out "     48 Sym. Ops., with inversion, found (24 have fractional translation)"
    runph ph si ./out si.dynG "0.0 0.0 0.0" 1
    irreps ph 2
    [ "$(grep -c "^     Mode symmetry, O_h (m-3m)  point group:" ph.out)" -ge 1 ] ||
      fail "no O_h mode-symmetry block"
    grep -qE "^     freq \(  1 -  3\) = +[0-9.]+  \[cm-1\]   --> T_1u" ph.out ||
      fail "the acoustic triplet is not T_1u"
    grep -qE "^     freq \(  4 -  6\) = +[0-9.]+  \[cm-1\]   --> T_2g" ph.out ||
      fail "the optical triplet is not T_2g"
    save tp "nosym = .true., $grid16" "$shifted" 0.01 2.56 "verbosity = 'high'"
    save tm "nosym = .true., $grid16" "$shifted" -0.01 2.54 "verbosity = 'high'"
    "$python" "$oracle" translation si.dynG tp.scf.out tm.scf.out 0.01 > oracle.out 2>&1 ||
      fail "oracle: $(cat oracle.out)"
    cat oracle.out
    abs_below "acoustic |omega| (cm-1) without sum rule" "$(value ac_max)" 5
    abs_below "acoustic against the translation prediction" "$(value ac_err)" 0.05
    abs_below "sum over atoms against translation" "$(value sum_err)" 0.1
    abs_below "ionic term summed over atoms" "$(value ion_sum)" 1e-6
    ;;
  gamma_gamma)
    save si "" $'K_POINTS tpiba\n  1\n  0.0 0.0 0.0 1.0'
    # 12 Ry gives the 15^3 grid, on which 15 * 3/4 is no grid point.
    grep -qF "FFT dimensions: (  15,  15,  15)" si.scf.out || fail "the grid is not 15^3"
    has_line si.scf.out "     24 Sym. Ops. (no inversion) found"
    has_line si.scf.out "           their fractional translations are incommensurate with FFT grid)"
    runph ph si ./out si.dynG "0.0 0.0 0.0" 1 "asr = .true."
    has_line ph.out "     k=gamma and q=gamma tricks are used"
    for irr in 1 2 3; do
      has_line ph.out "     Representation     $irr      1 modes - Calculated using asr"
    done
    # The rows of atom 1 in the file are minus those of atom 2 (every column sums to zero).
    # The diagonalization takes the Hermitian part: per direction, with a = D(1,1) = -D(2,1)
    # and b = D(2,2) = -D(1,2), its acoustic eigenvalue is -(a - b)^2 / (4 (a + b)) / M.
    blocks=$(awk '/^ +[12] +[12]$/ {key = $1 $2; getline; v[key] = $1; n++}
      END {if (n == 4) print v["11"], v["12"], v["21"], v["22"]}' si.dynG)
    read -r d11 d12 d21 d22 <<< "$blocks"
    agree "D(1,1) + D(2,1)" "$d11" "$(awk -v x="$d21" 'BEGIN {printf "%.10f", -x}')" 2e-8
    agree "D(1,2) + D(2,2)" "$d12" "$(awk -v x="$d22" 'BEGIN {printf "%.10f", -x}')" 2e-8
    mass=$(awk '/'"'"'Si *'"'"'/ {print $NF; exit}' si.dynG)
    predicted=$(awk -v a="$d11" -v b="$d22" -v m="$mass" \
      'BEGIN {printf "%.8f", -sqrt((a - b) ^ 2 / (4 * (a + b) * m)) * 109737.31570111268}')
    echo "acoustic prediction $predicted cm-1 (a - b = $(awk -v a="$d11" -v b="$d22" 'BEGIN {print a - b}'))"
    for m in 1 2 3; do
      f=$(sed -n "s/^     freq (    $m) = .*\] = *\([-0-9.]*\) \[cm-1\]$/\1/p" ph.out)
      near_rel "$f" "$predicted" 1e-2 "acoustic mode $m (cm-1) with asr"
      abs_below "acoustic mode $m (cm-1) with asr" "$f" 0.2
    done
    ;;
  xfrozen)
    save si "$grid16" "$shifted"
    runph ph si ./out si.dynX "1.0 0.0 0.0" 1
    irreps ph 3
    kcard=$("$python" "$oracle" kfold)
    d=0.005
    runs=()
    for col in 1x 1y 1z 2x 2y 2z; do
      for sign in p m; do
        s=1
        [ $sign = m ] && s=-1
        "$python" - "$col" "$s" "$d" > pos.txt <<'PY'
import sys
col, s, d = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
sites = [(0, 0, 0), (0, 5.1, 5.1), (5.1, 0, 5.1), (5.1, 5.1, 0)]
axis = "xyz".index(col[1])
for a, shift in ((1, (0, 0, 0)), (2, (2.55, 2.55, 2.55))):
    for n, r in enumerate(sites):
        p = [r[i] + shift[i] for i in range(3)]
        if str(a) == col[0]:
            p[axis] += s * d * (1 if r[0] == 0 else -1)  # cos(X.R)
        print("  Si  %.6f  %.6f  %.6f" % tuple(p))
PY
        p=c$col$sign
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
$(cat pos.txt)
$kcard
IN
        "$mpiexec" -n 2 "$tarvel" -i "$p.scf.in" < /dev/null > "$p.scf.out" 2>&1 ||
          fail "tarvel $p ended with status $?"
        rm -rf "out/$p.save" out/"$p".wfc* 2> /dev/null
        runs+=("$p.scf.out")
      done
    done
    "$python" "$oracle" xfrozen si.dynX "$d" "${runs[@]}" > oracle.out 2>&1 ||
      fail "oracle: $(cat oracle.out)"
    cat oracle.out
    abs_below "X against the frozen phonon of the cubic cell" "$(value rel)" 1e-2
    abs_below "frozen phonon pairs (cm-1)" "$(value pairs)" 0.1
    ;;
  nosym)
    save si "$grid16" "$unshifted"
    save sn "nosym = .true., $grid16" "$unshifted"
    for q in G X; do
      line="0.0 0.0 0.0"
      [ $q = X ] && line="1.0 0.0 0.0"
      runph sym$q si ./out si.dyn$q "$line" 1
      runph nos$q sn ./out sn.dyn$q "$line" 1
      irreps nos$q 6
      "$python" "$oracle" freqs sym$q.out nos$q.out > oracle.out 2>&1 || fail "oracle: $(cat oracle.out)"
      cat oracle.out
      abs_below "$q: symmetric against nosym (cm-1)" "$(value freq_diff)" 0.05
    done
    irreps symG 2
    irreps symX 3
    ;;
  nosym_q)
    save si "$grid16" "$unshifted" 0.00 2.55 "" 10.0
    save sn "nosym = .true., $grid16" "$unshifted" 0.00 2.55 "" 10.0
    save sv "nosym = .true., noinv = .true., $grid16" "$unshifted" 0.00 2.55 "" 10.0
    grep -q "number of k points=    36" sn.scf.out || fail "the nosym save does not hold 36 k points"
    line="0.25 0.25 0.25"
    runph symL si ./out si.dynL "$line" 1
    runph nosL sn ./out sn.dynL "$line" 1
    runph noiL sv ./out sv.dynL "$line" 1
    irreps symL 4
    irreps nosL 6
    grep -q "number of k points=   128" nosL.out || fail "nosL: the response list is not 64 pairs"
    for other in nosL noiL; do
      "$python" "$oracle" freqs symL.out $other.out > oracle.out 2>&1 ||
        fail "oracle: $(cat oracle.out)"
      cat oracle.out
      abs_below "symmetric against $other (cm-1)" "$(value freq_diff)" 0.1
    done
    w1=$(sed -n 's/^     freq (    1) = .*\] = *\([-0-9.]*\) \[cm-1\]$/\1/p' nosL.out)
    w2=$(sed -n 's/^     freq (    2) = .*\] = *\([-0-9.]*\) \[cm-1\]$/\1/p' nosL.out)
    abs_below "nosym: splitting of the lowest pair (cm-1, $w1 and $w2)" \
      "$(awk -v a="$w1" -v b="$w2" 'BEGIN {print a - b}')" 0.1
    ;;
  star)
    # 20 Ry (its 24^3 grid keeps the 48 operations): at 12 Ry the members differ from the direct
    # runs by 2e-5 of the largest element, a cutoff effect (6e-7 at 20 Ry) that neither tr2_ph,
    # the band threshold nor the density cutoff changes.
    save si "" "$shifted" 0.00 2.55 "" 20.0
    has_line si.scf.out "     48 Sym. Ops., with inversion, found (24 have fractional translation)"
    runph ph si ./out si.dynX "1.0 0.0 0.0" 1
    has_line ph.out "     Number of q in the star =    3"
    for q in y z; do
      line="0.0 1.0 0.0"
      [ $q = z ] && line="0.0 0.0 1.0"
      runph ph$q si ./out si.dyn$q "$line" 1
      # Only the first block of the direct run is its own q.
      awk '/Dynamical  Matrix/ {n++} n < 2' si.dyn$q > first.$q
      "$python" "$oracle" same si.dynX first.$q > oracle.out 2>&1 || fail "oracle: $(cat oracle.out)"
      cat oracle.out
      [ "$(value found)" = 1 ] || fail "$q: the star holds no block at ($line)"
      abs_below "star member ($line) against the direct run" "$(value same)" 1e-5
    done
    ;;
  layouts)
    # At X the bands at k and k+q come from the band calculation, whose random starting vectors
    # follow the k points of each pool and whose threshold (1e-9 / nelec) leaves the bands
    # accurate to 1e-5: the frequencies there agree to 1e-3 cm-1 (7e-6 with a threshold of
    # 1e-13 / nelec). At Gamma the saved bands are used.
    save si "$grid16" "$shifted"
    for q in G X; do
      line="0.0 0.0 0.0" limit=1e-4
      [ $q = X ] && line="1.0 0.0 0.0" limit=1e-3
      for l in n1 nk2 n4nk2; do rm -rf out_$l; cp -r out out_$l; done
      runph n1$q si ./out_n1 si.dyn1 "$line" 1
      runph nk2$q si ./out_nk2 si.dyn2 "$line" 2 "" "-nk 2"
      runph n4nk2$q si ./out_n4nk2 si.dyn4 "$line" 4 "" "-nk 2"
      for l in nk2 n4nk2; do
        has_line $l$q.out "     K-points division:     npool     =       2"
        "$python" "$oracle" freqs n1$q.out $l$q.out > oracle.out 2>&1 ||
          fail "oracle: $(cat oracle.out)"
        cat oracle.out
        abs_below "$q: $l against one process (cm-1)" "$(value freq_diff)" $limit
      done
    done
    ;;
  *) fail "unknown case" ;;
esac
finish "PASS [$case_name]"

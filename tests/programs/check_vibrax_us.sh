#!/usr/bin/env bash
# vibrax with an ultrasoft species: diamond silicon of the ultrasoft fixture Si_us_pz.UPF (LDA,
# 12 Ry, 48 Ry density cutoff, 16^3 dense grid so that all 48 operations stay; the unshifted 4x4x4
# grid, whose k points are the same with or without symmetry), tr2_ph = 1e-16.
#   gamma: the force constants of atom 1 along x, C(1x,1x) and C(2x,1x) of the matrix file, equal
#     -dF/d(delta) of two nosym tarvel runs with atom 1 moved by +-0.005 bohr to 0.5%; the three
#     acoustic |omega| are below 5 cm-1; the matrix of the file is Hermitian to 1e-10 Ry/bohr^2.
#   layouts: one process and -n 4 -nk 2 give the frequencies at Gamma to 1e-6 cm-1 and at X
#     (bands from the band calculation at k+q, converged to its own threshold) to 1e-4 cm-1.
#   exit: a si.EXIT file made while representation 2 at X is being solved stops the run (a
#     "solve_lint" record); the rerun with recover = .true. resumes there and gives the
#     frequencies of the uninterrupted run to 1e-6 cm-1.
#   split: last_irr = 1 at X stops after representation 1 (a "done_drhod" record); start_irr = 2
#     with recover = .true. computes the rest: the frequencies of the uninterrupted run (1e-6).
#   noncollinear: a noncollinear save without magnetization goes through the same response: the
#     |ddv_scf|^2 of the first three iterations of both representations at Gamma (where the
#     solver thresholds of the two runs still agree) are those of the collinear run times one
#     common factor (2e-3, four printed digits); when the run reaches its frequencies (the
#     XML matrix file it writes exists) they equal the collinear ones to 1e-3 cm-1 (optical),
#     otherwise it stops with "write_dyn_mat_header: not yet available".
#   xfrozen: on the shifted 4x4x4 grid, the six frequencies at X equal those of the X-phased
#     force constants of the 8-atom cubic cell (twelve tarvel runs, +-0.005 bohr, the k points of
#     the primitive run folded into the cubic zone; vibrax_phys_oracle.py) to 0.5% (4.6e-3 found,
#     the transverse acoustic pair). The gap is the discretization at 48 Ry, not a fault: the
#     sums at X run over q + G of the sphere |G| below the cutoff, those of the cubic cell over
#     the sphere |q + G| below it (the all-electron augmentation functions are far from
#     converged at 48 Ry), and the two dense grids differ.
#   xfold: the same comparison without frozen phonons and at 144 Ry: vibrax at X of nosym
#     two-atom silicon (eight k points, 40^3 grid) against vibrax at Gamma of the nosym 8-atom
#     cubic cell (the two k points that unfold to those eight, 60^3 grid): the cubic
#     matrix folded with the phases exp(i X.R) equals the matrix at X to 2e-4 of its
#     largest element (1.3e-4 found; 1.2e-4 with an 80^3 cubic grid: the rest is the grids).
# Usage: check_vibrax_us.sh CASE MPIEXEC TARVEL VIBRAX PSEUDO_DIR PYTHON
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 vibrax=$4 pseudo=$5 python=${6:-python3}
check_label=$case_name
oracle="$(cd "$(dirname "$0")" && pwd)/vibrax_phys_oracle.py"
make_work vibrax_us
cp "$pseudo"/Si_us_pz.UPF "$work"/
cd "$work" || exit 1

# save PREFIX X1 "system additions": the ground state with atom 1 at (X1, 0, 0) bohr.
save() {
  cat > "$1.scf.in" <<IN
&CONTROL
  calculation = 'scf'
  prefix = '$1'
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
  ecutrho = 48.0
  nr1 = 16, nr2 = 16, nr3 = 16
  $3
/
&ELECTRONS
  conv_thr = 1.0d-13
/
ATOMIC_SPECIES
  Si  28.0855  Si_us_pz.UPF
ATOMIC_POSITIONS bohr
  Si  $2  0.00  0.00
  Si  2.55  2.55  2.55
K_POINTS automatic
  ${4:-4 4 4 0 0 0}
IN
  "$mpiexec" -n 1 "$tarvel" -i "$1.scf.in" < /dev/null > "$1.scf.out" 2>&1 ||
    fail "tarvel $1 ended with status $?: $(tail -3 "$1.scf.out")"
}
# input NAME "q" "extra switches": a phonon input of the saved run si.
input() {
  printf 'phonons\n&inputph\n  prefix = %s, outdir = %s, fildyn = %s\n  tr2_ph = 1.0d-16%s\n/\n%s\n' \
    "'si'" "'./out'" "'si.dyn_$1'" "$3" "$2" > "$1.in"
}
# run NAME [processes [switches]]: status in $status, output in NAME.out.
run() {
  # shellcheck disable=SC2086
  "$mpiexec" -n "${2:-1}" "$vibrax" ${3:-} -i "$1.in" < /dev/null > "$1.out" 2>&1
  status=$?
}
freqs() { sed -n 's/^     freq (    [1-6]) = .*\] = *\([-0-9.]*\) \[cm-1\]$/\1/p' "$1.out"; }
# same_freqs A B TOL: six frequencies each, equal to TOL cm-1.
same_freqs() {
  local a b
  a=$(freqs "$1") b=$(freqs "$2")
  [ "$(echo "$a" | grep -c .)" -eq 6 ] || fail "$1: not six frequencies"
  [ "$(echo "$b" | grep -c .)" -eq 6 ] || fail "$2: not six frequencies"
  paste <(echo "$a") <(echo "$b") | awk -v t="$3" '{d = $1 - $2; if (d < 0) d = -d; if (d > t) bad = 1}
    END {exit bad}' || fail "$1 and $2 differ: $(echo $a) / $(echo $b)"
}
# force N COMPONENT FILE: the force on atom N of a tarvel output.
force() { awk -v n="$1" -v c="$2" '$1 == "atom" && $2 == n && $5 == "force" {print $(6 + c)}' "$3"; }
# block I J FILE: the first matrix of the file, real part of row 1, column 1 of block (I, J).
block() {
  awk -v i="$1" -v j="$2" 'NF == 2 && $1 == i && $2 == j {getline; print $1; exit}' "$3"
}

if [ "$case_name" = xfrozen ]; then
  save si 0.00 "" "4 4 4 1 1 1"
elif [ "$case_name" != xfold ]; then
  save si 0.00 ""
fi

case $case_name in
  noncollinear)
    # The two runs reach the same optical frequency only with a tighter response threshold.
    input c "0.0 0.0 0.0" ", tr2_ph = 1.0d-19"
    run c
    [ "$status" -eq 0 ] || fail "collinear run: status $status: $(tail -3 c.out)"
    save sn 0.00 "noncolin = .true."
    sed -e "s/'si'/'sn'/" -e "s/si.dyn_c/sn.dyn_n/" c.in > n.in
    run n
    if grep -qF "write_dyn_mat_header: not yet available" n.out; then
      [ "$status" -ne 0 ] || fail "the stop ended with status 0"
    else
      [ "$status" -eq 0 ] || fail "noncollinear run: status $status: $(tail -3 n.out)"
      freqs c | tail -3 > cf.txt
      freqs n | tail -3 > nf.txt
      paste cf.txt nf.txt | awk '{d = $1 - $2; if (d < 0) d = -d; if (d > 1e-3) bad = 1}
        END {exit bad || NR != 3}' || fail "optical frequencies differ: $(paste cf.txt nf.txt)"
    fi
    [ "$(grep -c "End of self-consistent calculation" n.out)" -eq 2 ] ||
      fail "the noncollinear run did not converge both representations"
    # Iterations of each representation, tagged: "rep iter value".
    tag() {
      awk '/Representation #/ {r++} /iter #/ {i = $3} /ddv_scf/ && i <= 3 {print r, i, $NF}' "$1"
    }
    tag c.out > ct.txt
    tag n.out > nt.txt
    join -j 1 <(awk '{print $1 "_" $2, $3}' ct.txt | sort) <(awk '{print $1 "_" $2, $3}' nt.txt | sort) |
      awk '{r = $3 / $2; if (NR == 1) r0 = r; d = r / r0 - 1; if (d < 0) d = -d; if (d > 2e-3) bad = 1; n++}
        END {exit bad || n != 6}' || fail "the responses differ: $(paste ct.txt nt.txt | tr '\n' ';')"
    ;;
  xfrozen)
    input x "1.0 0.0 0.0" ""
    run x
    [ "$status" -eq 0 ] || fail "vibrax at X: status $status: $(tail -3 x.out)"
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
  ecutrho = 48.0
  nosym = .true.
  noinv = .true.
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  Si  28.0855  Si_us_pz.UPF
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
    "$python" "$oracle" xfrozen si.dyn_x "$d" "${runs[@]}" > oracle.out 2>&1 ||
      fail "oracle: $(cat oracle.out)"
    cat oracle.out
    rel=$(awk '$1 == "rel" {print $2}' oracle.out)
    awk -v r="$rel" 'BEGIN {exit !(r != "" && r < 5e-3)}' ||
      fail "X against the frozen phonon of the cubic cell: rel $rel"
    ;;
  xfold)
    # fold_save PREFIX IBRAV NAT GRID "positions" "k points": a nosym save at 144 Ry.
    fold_save() {
      cat > "$1.scf.in" <<IN
&CONTROL
  calculation = 'scf'
  prefix = '$1'
  outdir = './out'
  pseudo_dir = '.'
/
&SYSTEM
  ibrav = $2
  celldm(1) = 10.20
  nat = $3
  ntyp = 1
  ecutwfc = 12.0
  ecutrho = 144.0
  nr1 = $4, nr2 = $4, nr3 = $4
  nosym = .true.
  noinv = .true.
/
&ELECTRONS
  conv_thr = 1.0d-13
/
ATOMIC_SPECIES
  Si  28.0855  Si_us_pz.UPF
ATOMIC_POSITIONS bohr
$5
K_POINTS tpiba
$6
IN
      "$mpiexec" -n 2 "$tarvel" -i "$1.scf.in" < /dev/null > "$1.scf.out" 2>&1 ||
        fail "tarvel $1 ended with status $?: $(tail -3 "$1.scf.out")"
    }
    fold_save si 2 2 40 "  Si  0.00  0.00  0.00
  Si  2.55  2.55  2.55" "8
  0.1 0.2 0.3 1.0
  1.1 0.2 0.3 1.0
  0.1 1.2 0.3 1.0
  0.1 0.2 1.3 1.0
  -0.1 -0.2 -0.3 1.0
  -1.1 -0.2 -0.3 1.0
  -0.1 -1.2 -0.3 1.0
  -0.1 -0.2 -1.3 1.0"
    fold_save cub 1 8 60 "  Si  0.00  0.00  0.00
  Si  0.00  5.10  5.10
  Si  5.10  0.00  5.10
  Si  5.10  5.10  0.00
  Si  2.55  2.55  2.55
  Si  2.55  7.65  7.65
  Si  7.65  2.55  7.65
  Si  7.65  7.65  2.55" "2
  0.1 0.2 0.3 1.0
  -0.1 -0.2 -0.3 1.0"
    input x "1.0 0.0 0.0" ""
    run x 2
    [ "$status" -eq 0 ] || fail "vibrax at X: status $status: $(tail -3 x.out)"
    sed -e "s/'si'/'cub'/" -e "s/si.dyn_x/cub.dyn_g/" -e "s/^1.0 0.0 0.0$/0.0 0.0 0.0/" x.in > g.in
    run g 2
    [ "$status" -eq 0 ] || fail "vibrax at Gamma of the cubic cell: status $status: $(tail -3 g.out)"
    "$python" "$oracle" xfold si.dyn_x cub.dyn_g > oracle.out 2>&1 || fail "oracle: $(cat oracle.out)"
    cat oracle.out
    dev=$(awk '$1 == "fold" {print $2}' oracle.out)
    awk -v r="$dev" 'BEGIN {exit !(r != "" && r < 2e-4)}' ||
      fail "X against Gamma of the cubic cell: fold $dev"
    ;;
  gamma)
    input g "0.0 0.0 0.0" ""
    run g
    [ "$status" -eq 0 ] || fail "vibrax: status $status: $(tail -3 g.out)"
    has g.out "JOB DONE."
    save plus 0.005 "nosym = .true."
    save minus -0.005 "nosym = .true."
    for a in 1 2; do
      want=$(awk -v p="$(force $a 1 plus.scf.out)" -v m="$(force $a 1 minus.scf.out)" \
        'BEGIN {printf "%.10f", -(p - m) / 0.01}')
      got=$(block $a 1 si.dyn_g)
      awk -v w="$want" -v g="$got" 'BEGIN {d = (g - w) / w; if (d < 0) d = -d; exit !(w != 0 && d < 5e-3)}' ||
        fail "C(${a}x,1x) = $got, frozen phonon $want"
    done
    freqs g | head -3 | awk '{a = $1 < 0 ? -$1 : $1; if (a >= 5) bad = 1} END {exit bad}' ||
      fail "acoustic frequencies $(freqs g | head -3 | tr '\n' ' ') not below 5 cm-1"
    # The 6 x 6 matrix of the file (rows of three complex pairs per block) is Hermitian.
    awk '/Dynamical  Matrix/ {m++} m == 1 && NF == 2 && $1 ~ /^[0-9]+$/ {i = $1; j = $2; r = 0; next}
      m == 1 && NF == 6 && i {r++; for (c = 1; c <= 3; c++) {re[3*(i-1)+r, 3*(j-1)+c] = $(2*c-1);
        im[3*(i-1)+r, 3*(j-1)+c] = $(2*c)}; if (r == 3) i = 0}
      END {for (a = 1; a <= 6; a++) for (b = 1; b <= 6; b++) {
        d = re[a, b] - re[b, a]; e = im[a, b] + im[b, a]; if (d * d + e * e > 1e-20) bad = 1;
        if (!((a, b) in re)) bad = 1}; exit bad}' si.dyn_g || fail "the matrix is not Hermitian"
    ;;
  layouts)
    input g "0.0 0.0 0.0" ""
    run g
    cp g.in g4.in
    run g4 4 "-nk 2"
    [ "$status" -eq 0 ] || fail "-n 4 -nk 2 at Gamma: status $status: $(tail -3 g4.out)"
    same_freqs g g4 1e-6
    input x "1.0 0.0 0.0" ""
    run x
    cp x.in x4.in
    run x4 4 "-nk 2"
    [ "$status" -eq 0 ] || fail "-n 4 -nk 2 at X: status $status: $(tail -3 x4.out)"
    same_freqs x x4 1e-4
    ;;
  exit)
    input full "1.0 0.0 0.0" ""
    run full
    [ "$status" -eq 0 ] || fail "uninterrupted run: status $status: $(tail -3 full.out)"
    rm -rf out/_ph0
    # Stopped in representation 2 whatever the machine's load: a run of representation 1 alone
    # (last_irr = 1), then its recover with the stop file made before it starts, which stops at
    # its first check, after the first iteration of representation 2.
    input first "1.0 0.0 0.0" ", last_irr = 1"
    run first
    [ "$status" -eq 0 ] || fail "run of representation 1: status $status: $(tail -3 first.out)"
    input stopped "1.0 0.0 0.0" ", recover = .true."
    : > si.EXIT
    run stopped
    [ "$status" -eq 1 ] || fail "stopped run: status $status, not 1: $(tail -3 stopped.out)"
    has stopped.out "Program stopped by user request"
    grep -qF "Representation #  3" stopped.out && fail "the stop came after representation 2"
    input resumed "1.0 0.0 0.0" ", recover = .true."
    run resumed
    [ "$status" -eq 0 ] || fail "resumed run: status $status: $(tail -3 resumed.out)"
    grep -qF "Representation #  1" resumed.out && fail "resumed run solved representation 1 again"
    has resumed.out "Representation #  3"
    same_freqs full resumed 1e-6
    ;;
  split)
    input full "1.0 0.0 0.0" ""
    run full
    [ "$status" -eq 0 ] || fail "uninterrupted run: status $status: $(tail -3 full.out)"
    rm -rf out/_ph0
    input first "1.0 0.0 0.0" ", last_irr = 1"
    run first
    [ "$status" -eq 0 ] || fail "first part: status $status: $(tail -3 first.out)"
    grep -qF "Representation #  2" first.out && fail "first part solved representation 2"
    input second "1.0 0.0 0.0" ", start_irr = 2, recover = .true."
    run second
    [ "$status" -eq 0 ] || fail "second part: status $status: $(tail -3 second.out)"
    grep -qF "Representation #  1" second.out && fail "second part solved representation 1 again"
    has second.out "Representation #  2"
    same_freqs full second 1e-6
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac

finish "PASS [$case_name]"

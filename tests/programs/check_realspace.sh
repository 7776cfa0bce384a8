#!/usr/bin/env bash
# Whole tarvel runs with the augmentation functions (tqr) and the projectors (real_space) on the
# real-space grid, against the reciprocal-space runs, with an ultrasoft silicon species whose
# augmentation functions are given per angular momentum (write_test_pseudo ultrasoft-l). Each
# case in a fresh directory:
#   tqr-crystal: diamond at 2x2x2 k points, one atom displaced: energy (1e-7 Ry), forces and
#     stress of tqr equal the reciprocal-space ones; the force difference falls from ecutrho 80
#     to 160 (or is at the last printed digit at both) and is below 1e-6 Ry/bohr there;
#   tqr-molecule: Si2 at Gamma, nspin = 2, an odd number of bands: energy and forces as above,
#     and the printed force against -[E(x+d) - E(x-d)]/2d of tqr runs (2e-4 Ry/bohr);
#   real-space: Si2 at Gamma, 5 bands, real_space and tqr: energy within 1e-6 Ry, falling from
#     ecutwfc 20 to 40; band energies within 1e-3 eV; forces within 1e-5 Ry/bohr;
#   relax: a relaxation with real_space ends at the energy and positions of the reciprocal-space
#     relaxation (the projector points follow the atoms);
#   parallel: tqr on 4 processes in 2 pools and on 2 band groups equal one process (1e-8);
#     real_space on 4 processes: energy 1e-8, forces 1e-7 (as close as reciprocal-space runs);
#   errors: real_space with norm-conserving species only, with a norm-conserving species beside
#     an ultrasoft one, and with k points, are refused.
# Usage: check_realspace.sh CASE MPIEXEC TARVEL WRITE_TEST_SPECIES
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 writer=$4
check_label=$case_name
make_work tarvel_rs
cd "$work" || exit 1
"$writer" Si_us.upf ultrasoft-l || die "no species file"
"$writer" Si_nc.upf || die "no species file"

# make_input NAME X Y Z: atom 1 at (X, Y, Z) bohr. Environment: CELL ("diamond" or "box"),
# ELECTRONS (more &ELECTRONS lines), SYSTEM (more &SYSTEM lines), ECUT, ECUTRHO, CONV, CALC,
# SPECIES (file), KPOINTS (for the box: "gamma" or "automatic").
make_input() {
  local cell=${CELL:-diamond}
  {
    echo "&CONTROL"
    echo "  calculation = '${CALC:-scf}', prefix = '$1', outdir = './out_$1', disk_io = 'none'"
    echo "  pseudo_dir = '.', tprnfor = .true., tstress = .true."
    echo "/"
    echo "&SYSTEM"
    if [ "$cell" = diamond ]; then
      echo "  ibrav = 2, celldm(1) = 10.20"
    else
      echo "  ibrav = 1, celldm(1) = 9.0, nbnd = 5"
      echo "  occupations = 'smearing', smearing = 'gaussian', degauss = 0.05"
    fi
    echo "  ecutwfc = ${ECUT:-20.0}, ecutrho = ${ECUTRHO:-80.0}, nat = 2, ntyp = 1"
    echo "  ${SYSTEM:-}"
    echo "/"
    echo "&ELECTRONS"
    echo "  conv_thr = ${CONV:-1.0d-12}, mixing_beta = 0.4"
    echo "  ${ELECTRONS:-}"
    echo "/"
    [ "${CALC:-scf}" = relax ] && printf '&IONS\n/\n'
    echo "ATOMIC_SPECIES"
    echo "  Si  28.0855  ${SPECIES:-Si_us.upf}"
    if [ "$cell" = diamond ]; then
      echo "ATOMIC_POSITIONS bohr"
      echo "  Si  $2 $3 $4"
      echo "  Si  2.55 2.55 2.55"
      echo "K_POINTS automatic"
      echo "  2 2 2 0 0 0"
    else
      echo "ATOMIC_POSITIONS bohr"
      echo "  Si  $2 $3 $4"
      echo "  Si  0.0 0.0 0.0"
      if [ "${KPOINTS:-gamma}" = gamma ]; then
        echo "K_POINTS gamma"
      else
        printf 'K_POINTS automatic\n  1 1 1 0 0 0\n'
      fi
    fi
  } > "$1.in"
}
run() { run_ok "$1" "${NP:-1}" "$tarvel" "${@:2}"; } # name [layout options...]
force_of() { awk -v a="$2" -v i="$3" '/Forces acting on atoms/ {on = 1; next}
  on && $1 == "atom" && $2 == a {print $(6 + i); exit}' "$1.out"; }
entry() { grep -A3 'total   stress' "$1.out" | tail -n 3 | awk -v r="$2" -v c="$3" 'NR == r {print $(c + 3)}'; }
absdiff() { awk -v x="$1" -v y="$2" 'BEGIN {d = x - y; if (d < 0) d = -d; printf "%.3e", d}'; }
less() { awk -v x="$1" -v y="$2" 'BEGIN {exit !(x < y)}'; }
# Largest difference of the printed forces of two runs.
force_difference() {
  local m=0 d
  for a in 1 2; do
    for i in 1 2 3; do
      d=$(absdiff "$(force_of "$1" $a $i)" "$(force_of "$2" $a $i)")
      less "$m" "$d" && m=$d
    done
  done
  echo "$m"
}
# Largest difference of the band energies printed last in two runs.
band_difference() {
  paste <(awk '/bands \(ev\)/ {getline; getline; print}' "$1.out" | tail -n 1 | tr -s ' ' '\n' | sed '/^$/d') \
    <(awk '/bands \(ev\)/ {getline; getline; print}' "$2.out" | tail -n 1 | tr -s ' ' '\n' | sed '/^$/d') |
    awk 'BEGIN {m = 0; n = 0} {d = $1 - $2; if (d < 0) d = -d; if (d > m) m = d; ++n}
      END {if (n == 0) m = 1e9; printf "%.3e", m}'
}
# Compare tqr (or real_space) run B with reciprocal-space run A: energy within TE, forces
# within TF; the largest force difference is left in df.
df=0
compare() {
  local a=$1 b=$2 te=$3 tf=$4
  near "$(energy "$a")" "$(energy "$b")" "$te" || fail "$b: energy $(energy "$b"), reciprocal $(energy "$a")"
  df=$(force_difference "$a" "$b")
  less "$df" "$tf" || fail "$b: forces differ by $df from $a"
  echo "$b: energy $(energy "$b") (reciprocal $(energy "$a")), forces within $df"
}

case $case_name in
  tqr-crystal)
    for ec in 80 160; do
      ECUTRHO=$ec make_input g$ec 0.05 0.02 -0.03
      ECUTRHO=$ec ELECTRONS="tqr = .true." make_input q$ec 0.05 0.02 -0.03
      run g$ec
      run q$ec
    done
    compare g80 q80 1e-7 1e-4
    d80=$df
    compare g160 q160 1e-7 1e-6
    d160=$df
    # Falling, unless they are at the last printed digit already at ecutrho 80.
    less "$d160" "$d80" || less "$d80" 2e-8 ||
      fail "force differences do not fall with ecutrho: $d80, $d160"
    for ij in "1 1" "1 2" "2 3"; do
      set -- $ij
      near "$(entry g160 "$1" "$2")" "$(entry q160 "$1" "$2")" 0.01 ||
        fail "stress ($1,$2): $(entry q160 "$1" "$2") kbar, reciprocal $(entry g160 "$1" "$2")"
    done
    ;;
  tqr-molecule)
    export CELL=box SYSTEM="nspin = 2, starting_magnetization(1) = 0.4"
    ECUTRHO=160 make_input g 4.3 0.3 0.1
    ECUTRHO=160 ELECTRONS="tqr = .true." make_input q 4.3 0.3 0.1
    run g
    run q
    compare g q 1e-7 1e-6
    d=0.01
    ECUTRHO=160 ELECTRONS="tqr = .true." make_input p 4.31 0.3 0.1
    ECUTRHO=160 ELECTRONS="tqr = .true." make_input m 4.29 0.3 0.1
    run p
    run m
    fd=$(awk -v a="$(energy p)" -v b="$(energy m)" -v d=$d 'BEGIN {printf "%.8f", -(a - b) / (2 * d)}')
    echo "force $(force_of q 1 1), difference of energies $fd"
    near "$(force_of q 1 1)" "$fd" 2e-4 || fail "force $(force_of q 1 1), difference of energies $fd"
    ;;
  real-space)
    export CELL=box
    rs="tqr = .true., real_space = .true."
    for ew in 20 40; do
      ECUT=$ew ECUTRHO=$((4 * ew)) make_input g$ew 4.3 0.3 0.1
      ECUT=$ew ECUTRHO=$((4 * ew)) ELECTRONS=$rs make_input r$ew 4.3 0.3 0.1
      run g$ew
      run r$ew
    done
    compare g20 r20 1e-6 1e-5
    compare g40 r40 1e-6 1e-5
    e20=$(absdiff "$(energy g20)" "$(energy r20)")
    e40=$(absdiff "$(energy g40)" "$(energy r40)")
    less "$e40" "$e20" || fail "energy differences do not fall with the cutoff: $e20, $e40"
    db=$(band_difference g20 r20)
    less "$db" 1e-3 || fail "band energies differ by $db eV"
    echo "energy differences $e20, $e40 Ry; band energies within $db eV"
    ;;
  relax)
    export CELL=box CALC=relax CONV=1.0d-10
    make_input g 4.6 0.4 0.2
    ELECTRONS="tqr = .true., real_space = .true." make_input r 4.6 0.4 0.2
    run g
    run r
    near "$(energy g)" "$(energy r)" 2e-6 || fail "final energy $(energy r), reciprocal $(energy g)"
    pg=$(grep -A1 'ATOMIC_POSITIONS' g.out | tail -n 1)
    pr=$(grep -A1 'ATOMIC_POSITIONS' r.out | tail -n 1)
    steps=$(grep -c '^!' r.out)
    [ "$steps" -ge 3 ] || fail "the relaxation took $steps steps"
    for c in 2 3 4; do
      near "$(echo "$pg" | awk -v c=$c '{print $c}')" "$(echo "$pr" | awk -v c=$c '{print $c}')" 1e-3 ||
        fail "final positions: $pr, reciprocal $pg"
    done
    echo "final energies $(energy g) and $(energy r) after $steps steps"
    ;;
  parallel)
    export CONV=1.0d-15
    ELECTRONS="tqr = .true." make_input q 0.05 0.02 -0.03
    run q
    cp q.out one.out
    NP=4 run q -nk 2
    cp q.out pools.out
    NP=2 run q -nb 2
    cp q.out bands.out
    for other in pools bands; do
      near "$(energy one)" "$(energy $other)" 1.1e-8 || fail "$other: energy $(energy $other), one process $(energy one)"
      df=$(force_difference one $other)
      less "$df" 1.1e-8 || fail "$other: forces differ by $df"
    done
    CELL=box ELECTRONS="tqr = .true., real_space = .true." make_input r 4.3 0.3 0.1
    run r
    cp r.out rone.out
    NP=4 run r
    near "$(energy rone)" "$(energy r)" 1.1e-8 || fail "real_space: energy $(energy r), one process $(energy rone)"
    # The smeared molecule's forces differ by some 3e-8 between 1 and 4 processes in
    # reciprocal-space runs as well.
    df=$(force_difference rone r)
    less "$df" 1e-7 || fail "real_space: forces differ by $df"
    ;;
  errors)
    # Norm-conserving species alone: the real-space projectors are for ultrasoft species only.
    CELL=box SPECIES=Si_nc.upf ELECTRONS="real_space = .true." make_input nc 4.3 0.3 0.1
    "$tarvel" -i nc.in > nc.out 2>&1 && fail "norm-conserving species with real_space ran"
    grep -q "real space routines for USPP only" nc.out ||
      fail "no message for the norm-conserving species: $(grep -m1 -A1 'Error in' nc.out)"
    # Beside an ultrasoft species, a norm-conserving one would lose its non-local term.
    sed -e 's/ntyp = 1/ntyp = 2/' -e 's/^  Si  28.0855  Si_nc.upf/&\n  Sj  28.0855  Si_us.upf/' \
      -e 's/^  Si  0.0 0.0 0.0/  Sj  0.0 0.0 0.0/' nc.in > mix.in
    "$tarvel" -i mix.in > mix.out 2>&1 && fail "a norm-conserving species beside an ultrasoft one ran"
    grep -q "real_space needs ultrasoft species: species Si is norm-conserving" mix.out ||
      fail "no message for the mixed species: $(grep -m1 -A1 'Error in' mix.out)"
    CELL=box KPOINTS=automatic ELECTRONS="real_space = .true." make_input kp 4.3 0.3 0.1
    "$tarvel" -i kp.in > kp.out 2>&1 && fail "real_space with k points ran"
    grep -q "Real space only with Gamma point" kp.out || fail "no message for k points"
    ;;
  *) fail "unknown case" ;;
esac
finish "PASS [$case_name]"

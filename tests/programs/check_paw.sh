#!/usr/bin/env bash
# Whole tarvel runs with the PAW datasets made by atomforge (tests/data/pseudo), each case in a
# fresh directory:
#   scf: diamond silicon prints the one-centre term among the energy terms and converges; the
#     saved run, read back by paw_probe, has an augmented charge equal to nelec (1e-10) and
#     S-orthonormal bands (1e-10) and its PAW sums give the printed one-centre energy, for the
#     BESSEL, GAUSS, PSQ and QVAN shapes, and spin-polarized;
#   forces-k: one atom displaced, 2x2x2 k points: every force component of the displaced atom
#     against -[E(x+d) - E(x-d)]/2d (d = 0.01 bohr) within 2e-4 Ry/bohr;
#   forces-gga: the same with the PBE functional (gradient-corrected one-centre terms);
#   stress: the xx and xy entries against -[E(+e) - E(-e)]/(2 e omega), e = 0.002, in 0.5 kbar;
#   layouts: runs on 1, 2 and 7 processes (more than atoms) print the same energies; paw_probe
#     on 1, 2 and 7 processes gives the same one-centre D coefficients and energy (1e-12) of the
#     saved sums of one run;
#   restart: a run started from the saved density and PAW sums ("paw" file), on another
#     number of processes, starts at the converged energy and ends at it (also spin-polarized);
#   oxygen: an O2 molecule at Gamma (smearing): the force along the bond against the energy
#     difference, and the charge of the saved run;
#   magnetic: the O2 triplet collinear and noncollinear (two axes): equal energies, one-centre
#     terms, magnetizations and forces; the collinear force along the bond against the energy
#     difference.
# Usage: check_paw.sh CASE MPIEXEC TARVEL PAW_PROBE PSEUDO_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 probe=$4 pseudo=$5
check_label=$case_name
make_work tarvel_paw
cd "$work" || exit 1
cp "$pseudo"/Si_paw*_pz.UPF "$pseudo"/O_paw_pz.UPF . || die "no datasets"
ry_kbar=147105.05401859523

# make_input NAME X Y Z [I J EPS]: silicon atom 1 at (X, Y, Z) bohr in diamond (a = 10.20);
# the environment gives DATASET, SYSTEM (more &SYSTEM lines), ECUT, ECUTRHO, CONV, DISK,
# ELECTRONS (more &ELECTRONS lines). With I J EPS the cell vectors are strained,
# a_v + eps e_I (a_v)_J, the atoms moving with the cell.
make_input() {
  local i=${5:-0} j=${6:-0} e=${7:-0}
  {
    echo "&CONTROL"
    echo "  calculation = 'scf', prefix = '$1', outdir = './out_$1', disk_io = '${DISK:-none}'"
    [ "${DISK:-none}" = none ] || echo "  wf_collect = .true."
    echo "  pseudo_dir = '.', tprnfor = .true., tstress = .true."
    echo "/"
    echo "&SYSTEM"
    echo "  ibrav = 0, celldm(1) = 10.20"
    echo "  ecutwfc = ${ECUT:-25.0}, ecutrho = ${ECUTRHO:-100.0}, nat = 2, ntyp = 1"
    echo "  ${SYSTEM:-}"
    echo "/"
    echo "&ELECTRONS"
    echo "  conv_thr = ${CONV:-1.0d-12}, mixing_beta = 0.5"
    echo "  ${ELECTRONS:-}"
    echo "/"
    echo "ATOMIC_SPECIES"
    echo "  Si  28.0855  ${DATASET:-Si_paw_pz.UPF}"
    echo "CELL_PARAMETERS alat"
    awk -v i="$i" -v j="$j" -v e="$e" 'BEGIN {
      split("-0.5 0 0.5 0 0.5 0.5 -0.5 0.5 0", a, " ");
      for (v = 0; v < 3; ++v) {
        for (c = 1; c <= 3; ++c) x[c] = a[3 * v + c];
        if (i > 0) x[i] += e * a[3 * v + j];
        printf "  %.12f %.12f %.12f\n", x[1], x[2], x[3];
      }
    }'
    echo "ATOMIC_POSITIONS crystal"
    awk -v x="$2" -v y="$3" -v z="$4" 'BEGIN {
      a = 10.20; x /= a; y /= a; z /= a;
      printf "  Si  %.12f %.12f %.12f\n", -x - y + z, x + y + z, -x + y - z;
    }'
    echo "  Si  0.25 0.25 0.25"
    echo "K_POINTS automatic"
    echo "  2 2 2 0 0 0"
  } > "$1.in"
}
# make_o2 NAME Z: an O2 molecule along z, the second atom at Z bohr, in a cubic box, Gamma
# (the environment gives SYSTEM, more &SYSTEM lines, and KPOINTS, the K_POINTS card).
make_o2() {
  cat > "$1.in" << EOF
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './out_$1', disk_io = '${DISK:-none}'
  pseudo_dir = '.', tprnfor = .true., wf_collect = .true.
/
&SYSTEM
  ibrav = 1, celldm(1) = 8.0, nat = 2, ntyp = 1, nbnd = 8
  ecutwfc = 30.0, ecutrho = 120.0
  occupations = 'smearing', smearing = 'gaussian', degauss = ${DEGAUSS:-0.05}
  ${SYSTEM:-}
/
&ELECTRONS
  conv_thr = 1.0d-12, mixing_beta = 0.3
/
ATOMIC_SPECIES
  O  15.999  O_paw_pz.UPF
ATOMIC_POSITIONS bohr
  O  0.0 0.0 0.0
  O  0.1 -0.05 $2
${KPOINTS:-K_POINTS gamma}
EOF
}
run() { # name [launcher options...]
  local name=$1
  shift
  "$mpiexec" -n "${NP:-2}" "$tarvel" -i "$name.in" "$@" > "$name.out" 2> "$name.err"
  local status=$?
  [ $status -eq 0 ] || fail "$name: exit status $status: $(grep -m1 -A1 'Error in routine' "$name.out")"
  grep -q "WRONG CHARGE" "$name.out" && fail "$name: $(grep -m1 'WRONG CHARGE' "$name.out")"
  grep -q "convergence has been achieved" "$name.out" || fail "$name: no convergence"
}
probe() { # name outdir processes
  PAW_OUTDIR="./out_$1/" PAW_PREFIX=$1 "$mpiexec" -n "${2:-1}" "$probe" > "$1.probe" 2> "$1.probe.err" ||
    fail "$1: the probe failed: $(grep -m1 -A1 'Error in routine' "$1.probe")"
}
term() { awk -v t="$2" 'index($0, t) {e = $(NF - 1)} END {print e}' "$1.out"; }
volume() { grep 'unit-cell volume' "$1.out" | tail -n 1 | awk '{print $4}'; }
force_of() { awk -v a="$2" -v i="$3" '/Forces acting on atoms/ {on = 1; next}
  on && $1 == "atom" && $2 == a {print $(6 + i); exit}' "$1.out"; }
entry() { grep -A3 'total   stress' "$1.out" | tail -n 3 | awk -v r="$2" -v c="$3" 'NR == r {print $c}'; }

# The probe's charge and overlap lines of a saved run.
check_saved() { # name
  probe "$1" 2
  local q w n x
  read -r q w n < <(awk '$1 == "charge" {print $2, $3, $4}' "$1.probe")
  x=$(awk '$1 == "overlap" {print $2}' "$1.probe")
  echo "$1: charge $q, occupations $w, nelec $n, largest |<i|S|j> - delta| $x"
  # With smearing the occupations meet nelec to the precision of the Fermi energy.
  near "$q" "$w" 1e-10 || fail "$1: charge $q, sum of the occupations $w"
  near "$w" "$n" 1e-9 || fail "$1: sum of the occupations $w, nelec $n"
  [ -z "${SMEARED:-}" ] && { near "$q" "$n" 1e-10 || fail "$1: charge $q, nelec $n"; }
  near "$x" 0 1e-10 || fail "$1: bands not S-orthonormal: $x"
  # The saved PAW sums give the printed one-centre energy.
  local e t
  e=$(awk '$1 == "epaw" {print $2}' "$1.probe")
  t=$(term "$1" 'one-center paw contrib.')
  near "$e" "$t" 2e-8 || fail "$1: one-centre energy of the saved sums $e, printed $t"
}

finite_differences() {
  local x0=$1 y0=$2 z0=$3 d=0.01
  make_input c "$x0" "$y0" "$z0"
  run c
  local p=("$x0" "$y0" "$z0")
  for i in 1 2 3; do
    local plus=("${p[@]}") minus=("${p[@]}")
    plus[i - 1]=$(awk -v v="${p[i - 1]}" -v d=$d 'BEGIN {printf "%.6f", v + d}')
    minus[i - 1]=$(awk -v v="${p[i - 1]}" -v d=$d 'BEGIN {printf "%.6f", v - d}')
    make_input p$i "${plus[@]}"
    make_input m$i "${minus[@]}"
    run p$i
    run m$i
    local fd f1
    fd=$(awk -v a="$(energy p$i)" -v b="$(energy m$i)" -v d=$d 'BEGIN {printf "%.8f", -(a - b) / (2 * d)}')
    f1=$(force_of c 1 $i)
    echo "component $i: force $f1, difference of energies $fd"
    near "$f1" "$fd" 2e-4 || fail "component $i: force $f1, difference of energies $fd"
  done
  near "$(force_of c 1 1)" 0 1e-3 && fail "the displaced atom has no force to check"
}

strain() { # I J
  local i=$1 j=$2 e=0.002
  make_input c 0.05 0.02 -0.03
  make_input p 0.05 0.02 -0.03 "$i" "$j" $e
  make_input m 0.05 0.02 -0.03 "$i" "$j" -$e
  run c; run p; run m
  local an fd
  an=$(awk -v s="$(entry c "$i" "$j")" -v k=$ry_kbar 'BEGIN {print s * k}')
  fd=$(awk -v p="$(energy p)" -v m="$(energy m)" -v o="$(volume c)" -v e=$e -v k=$ry_kbar \
    'BEGIN {print -(p - m) / (2 * e * o) * k}')
  echo "($i,$j): stress $an kbar, energy difference $fd kbar"
  near "$an" "$fd" 0.5 || fail "($i,$j): stress $an kbar, energy difference $fd kbar"
}

case $case_name in
  scf)
    export DISK=low
    for set in Si_paw_pz Si_paw_gauss_pz Si_paw_psq_pz Si_paw_qvan_pz; do
      DATASET=$set.UPF make_input "$set" 0.0 0.0 0.0
      run "$set"
      grep -q "one-center paw contrib\." "$set.out" || fail "$set: no one-centre energy term"
      echo "$set: total $(energy "$set") Ry, one-centre $(term "$set" 'one-center paw contrib.') Ry"
      check_saved "$set"
    done
    # A spin-polarized run of the same crystal.
    SYSTEM="nspin = 2, starting_magnetization(1) = 0.3, occupations = 'smearing', degauss = 0.02" \
      make_input spin 0.05 0.02 -0.03
    run spin
    SMEARED=1 check_saved spin
    ;;
  forces-k) finite_differences 0.05 0.02 -0.03 ;;
  forces-gga) SYSTEM="input_dft = 'PBE'" finite_differences 0.05 0.02 -0.03 ;;
  stress)
    # At 25 Ry the change of the plane-wave count with the strain shows in the energy
    # differences (0.6 kbar); at 30 Ry it stays below 0.05 kbar.
    export ECUT=30.0 ECUTRHO=120.0
    strain 1 1
    strain 2 1
    ;;
  layouts)
    # Separate runs differ by their convergence (D by a few 1e-9 at conv_thr 1e-14): the
    # one-centre terms are compared on the saved sums of one run, read on 1, 2 and 7 processes.
    CONV=1.0d-14 DISK=low make_input c 0.05 0.02 -0.03
    for np in 7 2 1; do
      NP=$np run c
      cp c.out c$np.out
    done
    for np in 2 7; do
      near "$(energy c1)" "$(energy c$np)" 1.1e-8 || fail "$np processes: energy $(energy c$np), 1 process $(energy c1)"
      for t in 'one-center paw contrib.' 'hartree contribution' 'xc contribution'; do
        near "$(term c1 "$t")" "$(term c$np "$t")" 1.1e-8 ||
          fail "$np processes: $t $(term c$np "$t"), 1 process $(term c1 "$t")"
      done
    done
    for np in 1 2 7; do
      probe c $np
      grep -E '^(epaw|ddd) ' c.probe > c$np.values
    done
    for np in 2 7; do
      paste -d ' ' c1.values c$np.values | awk -v np=$np '
        {
          n = $1 == "epaw" ? 2 : 5; x = $n; y = $(n + NF / 2); d = x - y; if (d < 0) d = -d;
          if (d > worst) worst = d; ++count }
        END { printf "%d processes: %d values, largest difference %.3e\n", np, count, worst;
              exit !(count > 1 && worst <= 1e-12) }' || fail "$np processes: D or energy differ"
    done
    ;;
  restart)
    # Unpolarized and spin-polarized: the first run on 2 processes, the restart on 3.
    for kind in plain spin; do
      sys=""
      [ $kind = spin ] && sys="nspin = 2, starting_magnetization(1) = 0.3, occupations = 'smearing', degauss = 0.02"
      SYSTEM=$sys DISK=low make_input first_$kind 0.05 0.02 -0.03
      run first_$kind
      [ -s out_first_$kind/first_$kind.paw ] || fail "$kind: no PAW file first_$kind.paw: $(ls out_first_$kind)"
      # The same run started from the saved density and PAW sums.
      sed -e "s/conv_thr/startingpot = 'file', conv_thr/" first_$kind.in > again_$kind.in
      NP=3 run again_$kind
      # The first energy printed (the converged one when the first iteration converges).
      start=$(awk '/total energy  / {for (i = 1; i < NF; ++i) if ($i == "=") {print $(i + 1); exit}}' again_$kind.out)
      echo "$kind: first run $(energy first_$kind) Ry; restarted: first iteration $start, final $(energy again_$kind)"
      near "$(energy first_$kind)" "$(energy again_$kind)" 1.1e-8 || fail "$kind: restart ends at $(energy again_$kind)"
      near "$(energy first_$kind)" "$start" 1e-5 || fail "$kind: restart starts at $start"
    done
    ;;
  oxygen)
    d=0.01 z=2.3
    DISK=low make_o2 c $z
    run c
    make_o2 p "$(awk -v z=$z -v d=$d 'BEGIN {printf "%.6f", z + d}')"
    make_o2 m "$(awk -v z=$z -v d=$d 'BEGIN {printf "%.6f", z - d}')"
    run p; run m
    fd=$(awk -v a="$(energy p)" -v b="$(energy m)" -v d=$d 'BEGIN {printf "%.8f", -(a - b) / (2 * d)}')
    f=$(force_of c 2 3)
    echo "O2: force $f, difference of energies $fd"
    near "$f" "$fd" 2e-4 || fail "O2: force $f, difference of energies $fd"
    near "$f" 0 1e-3 && fail "O2: no force to check"
    SMEARED=1 check_saved c
    ;;
  magnetic)
    # The O2 triplet: collinear, and noncollinear along z and along a tilted axis (no
    # spin-orbit coupling, so the direction does not matter): the same energy, one-centre term,
    # magnetization and forces.
    export DEGAUSS=0.02 KPOINTS="K_POINTS automatic
  1 1 1 0 0 0"
    SYSTEM="nspin = 2, starting_magnetization(1) = 0.5" make_o2 col 2.3
    SYSTEM="noncolin = .true., starting_magnetization(1) = 0.5, nbnd = 20" make_o2 ncz 2.3
    SYSTEM="noncolin = .true., starting_magnetization(1) = 0.5, angle1(1) = 90, angle2(1) = 40, nbnd = 20" \
      make_o2 ncx 2.3
    NP=3 run col; NP=3 run ncz; NP=3 run ncx
    for n in ncz ncx; do
      echo "$n: energy $(energy $n), collinear $(energy col)"
      near "$(energy col)" "$(energy $n)" 2e-8 || fail "$n: energy $(energy $n), collinear $(energy col)"
      near "$(term col 'one-center paw contrib.')" "$(term $n 'one-center paw contrib.')" 1e-6 ||
        fail "$n: one-centre term $(term $n 'one-center paw contrib.'), collinear $(term col 'one-center paw contrib.')"
      m=$(awk '/total magnetization/ {x = $4; y = $5; z = $6} END {printf "%.4f", sqrt(x * x + y * y + z * z)}' $n.out)
      near "$m" 2.0 0.011 || fail "$n: magnetization $m"
      for a in 1 2; do
        for i in 1 2 3; do
          near "$(force_of col $a $i)" "$(force_of $n $a $i)" 1e-5 ||
            fail "$n: atom $a component $i: $(force_of $n $a $i), collinear $(force_of col $a $i)"
        done
      done
    done
    grep -q "total magnetization       =     2.00" col.out || fail "collinear: no triplet"
    # The collinear force along the bond against the energy difference.
    SYSTEM="nspin = 2, starting_magnetization(1) = 0.5" make_o2 p 2.31
    SYSTEM="nspin = 2, starting_magnetization(1) = 0.5" make_o2 m 2.29
    NP=3 run p; NP=3 run m
    fd=$(awk -v a="$(energy p)" -v b="$(energy m)" 'BEGIN {printf "%.8f", -(a - b) / 0.02}')
    echo "collinear O2: force $(force_of col 2 3), difference of energies $fd"
    near "$(force_of col 2 3)" "$fd" 2e-4 || fail "collinear O2: force $(force_of col 2 3), difference of energies $fd"
    ;;
  *) fail "unknown case" ;;
esac
finish "PASS [$case_name]"

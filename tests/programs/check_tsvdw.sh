#!/usr/bin/env bash
# Whole tarvel runs with the Tkatchenko-Scheffler correction (PBE, GTH silicon, whose atomic
# charge gives the free-atom density), each in a fresh directory:
#   dimer-forces: two Si atoms 7.9 bohr apart in a box (isolated pairs; the T-S force, about
#     6e-4 Ry/bohr there, is near its largest), atom 1 displaced: every printed force component
#     against -[E(x+d) - E(x-d)]/2d of two SCF runs (d = 0.01 bohr) within 5e-5 Ry/bohr; the
#     set-up report and the T-S energy line are printed.
#   crystal-stress: three atoms in a small periodic cell: the stress entries (1,1) and (2,1)
#     against -[E(+e) - E(-e)]/(2 e omega) (e = 0.01) within 2 kbar, after the same
#     comparison without the correction has been subtracted (the discretization error of a
#     strained basis is common to both). The cell derivative of the volumes holds the grid
#     points' membership of the spheres fixed, while the strained energies see the half-grid
#     points that the strain carries across the sphere surfaces, where the free-atom density of
#     silicon is not yet zero: about a fifth of the T-S stress of -7.5 kbar in (1,1).
#   processes: the three-atom cell on 1, 2 and 3 processes gives the same printed T-S energy
#     and total energy, and forces within 1e-6 Ry/bohr (the self-consistent density itself
#     differs in its last digits between process counts).
#   spin: nspin = 2 without magnetization gives the T-S energy of the unpolarized run.
#   vc-relax: a variable-cell relaxation of diamond silicon on 2 processes converges and its
#     final SCF at the relaxed cell sets the correction up again (a second set-up report) and
#     ends normally with a T-S energy.
# Usage: check_tsvdw.sh CASE MPIEXEC TARVEL EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 example=$4
check_label=$case_name
make_work tarvel_tsvdw
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1
ry_kbar=147105.05401859523

# dimer NAME X Y Z: Si2 in a 16 bohr box, atom 1 at (X, Y, Z) bohr.
dimer() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './out_$1', disk_io = 'none'
  pseudo_dir = '.', tprnfor = .true.
/
&SYSTEM
  ibrav = 1, celldm(1) = 16.0, ecutwfc = 14.0, nbnd = 8
  occupations = 'smearing', smearing = 'gaussian', degauss = 0.05
  nat = 2, ntyp = 1, input_dft = 'PBE'
  vdw_corr = 'ts', ts_vdw_isolated = .true.
/
&ELECTRONS
  conv_thr = 1.0d-12, mixing_beta = 0.4
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS bohr
  Si  $2 $3 $4
  Si  0.0 0.0 0.0
K_POINTS gamma
IN
}

# crystal NAME VDW I J EPS [EXTRA]: three atoms in an orthorhombic cell strained by
# a_v + eps e_i (a_v)_j; VDW 'ts' or 'none'.
crystal() {
  local name=$1 vdw=$2 i=$3 j=$4 eps=$5 extra=${6:-}
  {
    cat <<IN
&CONTROL
  calculation = 'scf', prefix = '$name', outdir = './out_$name', disk_io = 'none'
  pseudo_dir = '.', tprnfor = .true., tstress = ${tstress:-.false.}
/
&SYSTEM
  ibrav = 0, celldm(1) = 1.0, ecutwfc = ${ecut:-12.0}, nbnd = 10
  occupations = 'smearing', smearing = 'gaussian', degauss = 0.05
  nat = 3, ntyp = 1, input_dft = 'PBE', vdw_corr = '$vdw'
  $extra
/
&ELECTRONS
  conv_thr = 1.0d-12, mixing_beta = 0.4
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
CELL_PARAMETERS alat
IN
    awk -v i="$i" -v j="$j" -v e="$eps" 'BEGIN {
      split("8.6 0 0 0 9.0 0 0 0 9.4", a, " ");
      for (v = 0; v < 3; ++v) {
        for (c = 1; c <= 3; ++c) x[c] = a[3 * v + c];
        if (i > 0) x[i] += e * a[3 * v + j];
        printf "  %.12f %.12f %.12f\n", x[1], x[2], x[3];
      }
    }'
    cat <<IN
ATOMIC_POSITIONS crystal
  Si  0.02 0.03 0.01
  Si  0.27 0.08 0.12
  Si  0.14 0.30 0.21
K_POINTS automatic
  1 1 1 0 0 0
IN
  } > "$name.in"
}

run() { run_ok "$1" "${2:-1}" "$tarvel"; } # NAME [NP]
ts_energy() { awk '/Dispersion T-S Correction =/ {e = $5} END {print e}' "$1.out"; }
volume() { grep 'unit-cell volume' "$1.out" | tail -n 1 | awk '{print $4}'; }
entry() { grep -A3 'total   stress' "$1.out" | tail -n 3 | awk -v r="$2" -v c="$3" 'NR == r {print $c}'; }
force_of() { awk -v a="$2" -v i="$3" '/Forces acting on atoms/ {on = 1; next}
  on && $1 == "atom" && $2 == a {print $(6 + i); exit}' "$1.out"; }

case $case_name in
  dimer-forces)
    p=(7.90 0.35 0.20) d=0.01
    dimer c "${p[@]}"
    run c
    grep -q "   TS-vdW initialization" c.out || fail "no set-up report"
    grep -q "     sR =  0.940000" c.out || fail "no sR line for PBE"
    e_ts=$(ts_energy c)
    awk -v e="$e_ts" 'BEGIN {exit !(e != "" && e < 0)}' || fail "T-S energy '$e_ts' not negative"
    for i in 1 2 3; do
      plus=("${p[@]}") minus=("${p[@]}")
      plus[i - 1]=$(awk -v v="${p[i - 1]}" -v d=$d 'BEGIN {printf "%.6f", v + d}')
      minus[i - 1]=$(awk -v v="${p[i - 1]}" -v d=$d 'BEGIN {printf "%.6f", v - d}')
      dimer p$i "${plus[@]}"
      dimer m$i "${minus[@]}"
      run p$i
      run m$i
      fd=$(awk -v a="$(energy p$i)" -v b="$(energy m$i)" -v d=$d 'BEGIN {printf "%.8f", -(a - b) / (2 * d)}')
      echo "component $i: force $(force_of c 1 $i), energy difference $fd"
      agree "component $i (Ry/bohr)" "$(force_of c 1 $i)" "$fd" 5e-5
    done ;;
  crystal-stress)
    # 20 Ry and a strain of 1 %: the grid points crossing the sphere surfaces make the T-S
    # energy a staircase in the strain, which smaller strains on coarser grids resolve.
    tstress=.true. ecut=20.0
    for vdw in ts none; do
      crystal "c_$vdw" "$vdw" 0 0 0
      run "c_$vdw"
    done
    for ij in "1 1" "2 1"; do
      set -- $ij
      declare -A dev
      for vdw in ts none; do
        crystal "p_$vdw" "$vdw" "$1" "$2" 0.01
        crystal "m_$vdw" "$vdw" "$1" "$2" -0.01
        run "p_$vdw"
        run "m_$vdw"
        dev[$vdw]=$(awk -v s="$(entry "c_$vdw" "$1" "$2")" -v p="$(energy "p_$vdw")" \
          -v m="$(energy "m_$vdw")" -v o="$(volume "c_$vdw")" -v k=$ry_kbar \
          'BEGIN {print s * k + (p - m) / (2 * 0.01 * o) * k}')
      done
      echo "($1,$2): stress minus energy difference ${dev[ts]} kbar with T-S, ${dev[none]} without"
      agree "($1,$2) T-S stress against the energy difference (kbar)" "${dev[ts]}" "${dev[none]}" 2.0
    done ;;
  processes)
    crystal c ts 0 0 0
    for np in 1 2 3; do
      run c "$np"
      cp c.out "np$np.out"
    done
    for np in 2 3; do
      agree "T-S energy on $np processes" "$(ts_energy np$np)" "$(ts_energy np1)" 2e-8
      agree "total energy on $np processes" "$(energy np$np)" "$(energy np1)" 2e-8
      for a in 1 2 3; do
        for i in 1 2 3; do
          agree "force $a,$i on $np processes" "$(force_of np$np $a $i)" "$(force_of np1 $a $i)" 1e-6
        done
      done
    done ;;
  spin)
    crystal u ts 0 0 0
    crystal s ts 0 0 0 "nspin = 2, starting_magnetization(1) = 0.0"
    run u
    run s
    agree "T-S energy, spin-polarized against unpolarized" "$(ts_energy s)" "$(ts_energy u)" 2e-8
    agree "total energy, spin-polarized against unpolarized" "$(energy s)" "$(energy u)" 2e-7 ;;
  vc-relax)
    cat > vc.in <<IN
&CONTROL
  calculation = 'vc-relax', prefix = 'vc', outdir = './out_vc', disk_io = 'none'
  pseudo_dir = '.'
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.40, nat = 2, ntyp = 1, ecutwfc = 16.0
  input_dft = 'PBE', vdw_corr = 'ts'
/
&ELECTRONS
  conv_thr = 1.0d-10, mixing_beta = 0.7
/
&IONS
/
&CELL
  press_conv_thr = 5.0
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.26  0.25  0.25
K_POINTS automatic
  2 2 2 1 1 1
IN
    run vc 2
    has vc.out "A final scf calculation at the relaxed structure."
    lacks vc.out "Error in routine"
    final=$(grep -n "A final scf calculation at the relaxed structure." vc.out | cut -d: -f1)
    tail -n +"$final" vc.out > final.out
    has final.out "   TS-vdW initialization"
    has final.out "Dispersion T-S Correction ="
    has final.out "JOB DONE."
    [ "$(grep -c "   TS-vdW initialization" vc.out)" -eq 2 ] || fail "not two set-up reports" ;;
  *) echo "unknown case $case_name"; exit 2 ;;
esac
finish "PASS [$case_name]"

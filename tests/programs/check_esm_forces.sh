#!/usr/bin/env bash
# Forces of whole tarvel runs with the screening medium on an Si2 molecule in a slab cell, each
# run in a fresh directory: under bc1 and bc2 the printed forces equal minus the central
# differences of SCF total energies (atom 1 moved along x and along z); the in-plane net force
# is removed while the net force along the normal survives (bc2, an off-centre cation between
# the metal planes: it equals the energy change of a rigid shift); the planar averages of
# ".esm1" have the slope of the condition in the vacuum; a bc1 and a bc2 relaxation end normally.
# Usage: check_esm_forces.sh MPIEXEC TARVEL EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 example=$3
make_work tarvel_esm_forces
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1


# $1 name, $2 calculation, $3 medium line, $4 $5 $6 atom 1 (bohr), $7 $8 $9 atom 2
make_input() {
  cat > "$1.in" <<EOI
&CONTROL
  calculation = '$2', prefix = '$1', outdir = './out_$1', disk_io = 'none', pseudo_dir = '.'
  tprnfor = .true., forc_conv_thr = 1.0d-3, nstep = 30
/
&SYSTEM
  ibrav = 0, celldm(1) = 8.0, ecutwfc = 12.0, nat = 2, ntyp = 1, input_dft = 'PZ', nbnd = 8
  occupations = 'smearing', smearing = 'gaussian', degauss = 0.05
  $3
/
&ELECTRONS
  conv_thr = 1.0d-12, mixing_beta = 0.4
/
&IONS
/
CELL_PARAMETERS alat
 1.0 0.0 0.0
 0.0 1.0 0.0
 0.0 0.0 3.0
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS bohr
  Si  $4 $5 $6
  Si  $7 $8 $9
K_POINTS gamma
EOI
}
run() { run_ok "$1" "${NP:-2}" "$tarvel"; }
# Component $3 (1..3) of the force on atom $2 in the first force block of run $1.
force() { awk -v a="$2" -v c="$3" '$1 == "atom" && $2 == a && $5 == "force" {print $(6 + c); exit}' "$1.out"; }
calc() { awk "BEGIN {printf \"%.10f\", $1}"; }

d=0.01
for bc in bc1 bc2; do
  esm="assume_isolated = 'esm', esm_bc = '$bc', esm_w = 1.0"
  # A cation nearer the upper metal plane is pulled towards its image.
  [ $bc = bc2 ] && esm="assume_isolated = 'esm', esm_bc = 'bc2', esm_w = 0.0, tot_charge = 1.0"
  make_input $bc scf "$esm" 0.3 0.2 2.6 0.0 0.0 -1.6
  run $bc
  # Atom 1 along x and along z.
  for c in 1 3; do
    for s in p m; do
      x=0.3 z=2.6
      sign=$([ $s = p ] && echo 1 || echo -1)
      [ $c = 1 ] && x=$(calc "0.3 + $sign * $d")
      [ $c = 3 ] && z=$(calc "2.6 + $sign * $d")
      make_input $bc$c$s scf "$esm" "$x" 0.2 "$z" 0.0 0.0 -1.6
      run $bc$c$s
    done
    fd=$(calc "-($(energy $bc${c}p) - ($(energy $bc${c}m))) / (2 * $d)")
    f=$(force $bc 1 $c)
    near "$f" "$fd" 2e-4 || fail "$bc atom 1 component $c: force $f, energy difference $fd"
  done
  # Net forces: in-plane removed; along z the rigid shift's energy change.
  netx=$(calc "$(force $bc 1 1) + $(force $bc 2 1)")
  near "$netx" 0 1e-7 || fail "$bc: in-plane net force $netx"
  for s in p m; do
    sign=$([ $s = p ] && echo 1 || echo -1)
    make_input ${bc}shift$s scf "$esm" 0.3 0.2 "$(calc "2.6 + $sign * $d")" 0.0 0.0 \
      "$(calc "-1.6 + $sign * $d")"
    run ${bc}shift$s
  done
  netz=$(calc "$(force $bc 1 3) + $(force $bc 2 3)")
  fdz=$(calc "-($(energy ${bc}shiftp) - ($(energy ${bc}shiftm))) / (2 * $d)")
  near "$netz" "$fdz" 2e-4 || fail "$bc: net force along z $netz, rigid shift $fdz"
  if [ $bc = bc2 ]; then
    awk -v z="$netz" 'BEGIN {exit !(z > 1e-3 || z < -1e-3)}' || fail "bc2: no net force along z"
  fi
  # The planar averages: one header and one line per plane; in the vacuum (outside the fit
  # window at the cell edge) the potential is flat for the neutral molecule under bc1, and under
  # bc2 linear with zero at the metal plane z1 = Lz/2 = 6.35 A.
  esm1=out_$bc/$bc.esm1
  nr3=$(awk '/Dense  grid:/ {gsub(/[(),]/, " "); print $9; exit}' $bc.out)
  [ "$(wc -l < $esm1)" -eq $((nr3 + 1)) ] || fail "$bc: $(wc -l < $esm1) lines in $esm1, $nr3 planes"
  if [ $bc = bc1 ]; then
    awk 'NR > 1 && ($1 < -4.7 || $1 > 4.7) && ($1 > -5.9 && $1 < 5.9) {
           if ($5 > 0.02 || $5 < -0.02) bad = 1; n++ }
         END {exit !(n >= 8 && !bad)}' $esm1 || fail "bc1: vacuum potential not flat in $esm1"
  else
    awk 'NR > 1 && $1 >= 4.6 && $1 <= 5.5 {n++; sx += $1; sy += $5; sxx += $1 * $1; sxy += $1 * $5}
         END {b = (n * sxy - sx * sy) / (n * sxx - sx * sx); a = (sy - b * sx) / n;
              v = a + b * 6.35013; if (v < 0) v = -v;
              exit !(n >= 3 && (b > 1 || b < -1) && v < 0.05)}' $esm1 ||
      fail "bc2: vacuum potential does not vanish at the metal plane in $esm1"
  fi
done

# Relaxations of the centred molecule (no net force along the normal under bc2 either).
for bc in bc1 bc2; do
  make_input relax$bc relax "assume_isolated = 'esm', esm_bc = '$bc', esm_w = 1.0" \
    0.1 0.0 2.3 0.0 0.0 -2.3
  run relax$bc
  grep -q "End of BFGS Geometry Optimization" relax$bc.out || fail "relax $bc: not converged"
  # The averages of the last converged cycle, the file rewritten (not appended to) at each.
  [ "$(grep -c 'convergence has been achieved' relax$bc.out)" -gt 1 ] || fail "relax $bc: one SCF"
  [ "$(grep -c '^#z' out_relax$bc/relax$bc.esm1)" -eq 1 ] || fail "relax $bc: .esm1 appended"
done

finish "all ESM force checks passed"

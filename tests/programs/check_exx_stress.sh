#!/usr/bin/env bash
# The exchange stress of a PBE0 run of diamond silicon (GTH, 2x2x2 k points, one q point):
# the pressure against -dE/dV from cells of lattice parameter (1 +- 0.002) a, for PBE0 minus
# PBE so that the basis-set (Pulay) error of the finite difference cancels, within 0.5 kbar,
# with the Gygi-Baldereschi divergence treatment and with the spherical and Wigner-Seitz
# truncated kernels (whose radius and cell follow the strain); the EXX block of the stress
# report; at the Gamma point alone, the Gamma-only form (real orbitals, two per transform)
# gives the energy and the EXX stress of the complex form, also with the spherical cut; the EXX
# stress of HSE with and without the extrapolation of the Gamma term within 20 kbar; a run
# with two pools stops with a message, and so does a noncollinear Hartree-Fock run (a functional
# without gradient corrections, which the noncollinear stress would refuse first) at the
# exchange stress.
# Usage: check_exx_stress.sh MPIEXEC TARVEL EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 example=$3
make_work tarvel_exx_stress
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1

input() { # NAME CELLDM DFT [kernel settings]
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf'
  prefix = '$1'
  outdir = './out_$1'
  pseudo_dir = '.'
  tstress = .true.
  verbosity = 'high'
/
&SYSTEM
  ibrav = 2
  celldm(1) = $2
  nat = 2
  ntyp = 1
  ecutwfc = 30
  input_dft = '$3'
  nqx1 = 1, nqx2 = 1, nqx3 = 1
  ${4:-}
/
&ELECTRONS
  conv_thr = 1.0d-12
  mixing_beta = 0.7
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS automatic
  2 2 2 0 0 0
IN
}
energy() { awk '/^!/ && /total energy/ {e = $(NF-1)} END {print e}' "$1.out"; }
pressure() { awk '/P=/ {p = $NF} END {print p}' "$1.out"; }

a0=10.2
spherical="exxdiv_treatment = 'vcut_spherical', x_gamma_extrapolation = .false."
ws="exxdiv_treatment = 'vcut_ws', x_gamma_extrapolation = .false., ecutvcut = 0.7"
for a in 10.1796 10.2 10.2204; do
  for dft in pbe0 pbe pbe0_sph pbe0_ws; do
    case $dft in
      pbe0_sph) input "${dft}_$a" "$a" pbe0 "$spherical" ;;
      pbe0_ws) input "${dft}_$a" "$a" pbe0 "$ws" ;;
      *) input "${dft}_$a" "$a" "$dft" ;;
    esac
    "$mpiexec" -n 2 "$tarvel" -i "${dft}_$a.in" > "${dft}_$a.out" 2>&1 ||
      fail "${dft}_$a ended with status $?"
  done
done
grep -q "EXX     stress (kbar)" pbe0_$a0.out || fail "no EXX stress block"
summary=""
for hybrid in pbe0 pbe0_sph pbe0_ws; do
  result=$(awk -v ep0="$(energy ${hybrid}_10.2204)" -v em0="$(energy ${hybrid}_10.1796)" \
    -v ep1="$(energy pbe_10.2204)" -v em1="$(energy pbe_10.1796)" \
    -v p0="$(pressure ${hybrid}_$a0)" -v p1="$(pressure pbe_$a0)" 'BEGIN {
      vp = 10.2204 ^ 3 / 4; vm = 10.1796 ^ 3 / 4; kbar = 147105.08
      fd = -((ep0 - em0) - (ep1 - em1)) / (vp - vm) * kbar
      d = (p0 - p1) - fd
      printf "%.3f %.3f %d\n", p0 - p1, fd, (d < 0.5 && d > -0.5 && ep0 != "" && ep1 != "")
    }')
  read -r analytic difference ok <<< "$result"
  [ "$ok" = 1 ] ||
    fail "$hybrid: P(hybrid) - P(pbe) = $analytic kbar, -dE/dV difference $difference kbar"
  summary="$summary $hybrid $analytic/$difference"
done

# A screened kernel is finite at q + G = 0, where the divergence term takes away what the point
# holds: the exchange stress of HSE is nearly the same with and without the extrapolation of the
# Gamma term (-171 and -180 kbar here); the point's own kernel value alone would add 1000 kbar.
input hse $a0 hse
input hse_noext $a0 hse "x_gamma_extrapolation = .false."
for name in hse hse_noext; do
  "$mpiexec" -n 2 "$tarvel" -i "$name.in" > "$name.out" 2>&1 || fail "$name ended with status $?"
done
exx_diag() { awk '/EXX     stress/ {print $4}' "$1.out"; }
awk -v a="$(exx_diag hse)" -v b="$(exx_diag hse_noext)" \
  'BEGIN {d = a - b; exit !(a != "" && b != "" && a < -100 && d < 20 && d > -20)}' ||
  fail "hse: EXX stress $(exx_diag hse) kbar with the extrapolation, $(exx_diag hse_noext) kbar without"

# The Gamma point alone: K_POINTS gamma against an automatic 1 1 1 grid.
for kernel in gb sph; do
  settings=""
  [ $kernel = sph ] && settings=$spherical
  input complex_$kernel $a0 pbe0 "$settings"
  sed 's/^  2 2 2 0 0 0/  1 1 1 0 0 0/' complex_$kernel.in > c.tmp && mv c.tmp complex_$kernel.in
  sed -e 's/^K_POINTS automatic/K_POINTS gamma/' -e '/^  1 1 1 0 0 0/d' \
    -e "s/'complex_$kernel'/'gamma_$kernel'/" complex_$kernel.in > gamma_$kernel.in
  for name in complex_$kernel gamma_$kernel; do
    "$mpiexec" -n 2 "$tarvel" -i "$name.in" > "$name.out" 2>&1 || fail "$name ended with status $?"
  done
  exx_xx() { awk '/EXX     stress/ {print $4}' "$1.out"; }
  g=gamma_$kernel c=complex_$kernel
  awk -v a="$(energy $g)" -v b="$(energy $c)" -v s="$(exx_xx $g)" -v t="$(exx_xx $c)" \
    'BEGIN {d = a - b; e = s - t; exit !(a != "" && s != "" && d < 1e-8 && d > -1e-8 && e < 0.01 && e > -0.01)}' ||
    fail "$kernel: Gamma-only $(energy $g) Ry, $(exx_xx $g) kbar against complex $(energy $c) Ry, $(exx_xx $c) kbar"
done

input pools $a0 pbe0
"$mpiexec" -n 2 "$tarvel" -nk 2 -i pools.in > pools.out 2>&1 && fail "two pools: the stress run did not stop"
grep -q "not available with pools" pools.out || fail "two pools: no message"

input noncollinear $a0 hf "noncolin = .true."
sed -i -e "/verbosity = 'high'/d" -e 's/ecutwfc = 30/ecutwfc = 12/' noncollinear.in
"$mpiexec" -n 2 "$tarvel" -i noncollinear.in > noncollinear.out 2>&1 &&
  fail "noncollinear: the stress run did not stop"
grep -q "noncolinear stress not implemented" noncollinear.out || fail "noncollinear: no message"

finish "exx stress: all checks passed (analytic/finite difference:$summary kbar)"

#!/usr/bin/env bash
# Finite homogeneous electric field (lelfield) in whole tarvel SCF runs, each case in a fresh
# directory:
#   si: silicon (GTH), field along x on the 3x3x3 strings of all three directions: converges and
#     prints the electronic and ionic dipoles of the three directions in every iteration; efield
#     0 gives the energy and forces of the plain SCF (1e-8 Ry, 1e-6 Ry/bohr); fields of +-1e-3 and
#     +-5e-4 give dipole changes odd in the field (1e-3 relative) and one susceptibility (1 %);
#     the phase file written with efield_phase 'write' and read back with 'read' gives an
#     electronic dipole of 0 (1e-6) in every direction; two collinear spins without a moment
#     and spinors give the energy (1e-8) and dipoles (1e-5) of the unpolarized run; read mode
#     without the file stops naming it; smearing and a variable cell are refused by the input
#     transfer (the field term of the stress is not computed), a fixed-cell stress prints the
#     notice of the missing term and, at high verbosity, the two zero field blocks;
#   strings: silicon on one listed string of four points along b3 (gdir, nppstr, efield): the
#     dipole odd in the field; converged to 1e-16 Ry on 1 and 2 processes: the same forces (1e-8)
#     and dipole (1e-6: the dipole is first order in the bands, converged to a band threshold of
#     1e-13, and the random starting bands differ between the process counts);
#   zincblende: SiC from the published GTH parameters: the Born charges (F(+E) - F(-E)) / 2E of
#     the field forces equal the dP/du of Berry-phase band runs (lberry) on the same crystal and
#     strings (1e-2), and those sum to zero over the atoms (1e-3);
#   ultrasoft: SiC with the ultrasoft silicon: efield 0 gives the plain SCF energy; the Born charge
#     of Si from the field forces (with the augmentation term of forces_us_efield) equals the
#     dP/du of lberry band runs on the same strings, extrapolated from displacements of 0.005
#     and 0.0025 alat (3e-4; the two agree to 6e-5 here, as for the norm-conserving silicon,
#     while projector derivatives without the k of each point miss by 6e-3); with noncolin and
#     lspinorb (species without spin-orbit
#     data, so every augmentation term takes its spin-orbit form) the energy, forces and dipoles
#     are those of the collinear run; 1 and 2 processes give the same forces (1e-8);
#     noncollinear without spin-orbit is refused;
#   rotated: SiC displaced off its site, and the same crystal, field and k points rotated by 50
#     degrees about (1, 2, 2): the Cartesian dipoles and the forces of the three-direction run,
#     and the dipoles along b3 and the forces of a one-string run (field along lattice direction
#     3 of an oblique cell) are the rotated ones (1e-6);
#   parallel: SiC with a field along a general direction converged to 1e-16 Ry on 1 and 2 processes
#     (plane waves split, G shifts of directions 1 and 2 through the global maps): the same
#     dipoles of the last iteration (5e-8) and forces (1e-8).
# Usage: check_efield.sh CASE MPIEXEC TARVEL SI_GTH
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 si_gth=$4
check_label=$case_name
make_work tarvel_efield
cd "$work" || exit 1
cp "$si_gth" Si.gth

# Carbon, Goedecker-Teter-Hutter 1996 LDA parameters.
cp "$test_data/C.gth" C.gth

# make_input NAME: the environment gives CALC, CONTROL (more &CONTROL lines), SYSTEM (more
# &SYSTEM lines), ELECTRONS (more &ELECTRONS lines), CELL (cell lines of &SYSTEM), CELLCARD (a
# CELL_PARAMETERS card), SPECIES, NTYP, ATOMS (alat), KPTS (the K_POINTS card).
make_input() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = '${CALC:-scf}', prefix = '${PREFIX:-$1}', outdir = './out_${PREFIX:-$1}',
  pseudo_dir = '.', tprnfor = .true.
  ${CONTROL:-}
/
&SYSTEM
  ${CELL:-ibrav = 2, celldm(1) = 10.20}
  nat = 2, ntyp = ${NTYP:-1}, ecutwfc = ${ECUT:-12}, ecutrho = ${ECUTRHO:-48}
  ${SYSTEM:-}
/
&ELECTRONS
  conv_thr = 1.0d-12, mixing_beta = 0.5
  ${ELECTRONS:-}
/
${IONS:-}
${CELLNL:-}
ATOMIC_SPECIES
${SPECIES:-  Si 28.0855 Si.gth}
${CELLCARD:-}
ATOMIC_POSITIONS alat
${ATOMS}
${KPTS:-K_POINTS automatic
  3 3 3 0 0 0}
IN
}
run() { run_ok "$1" "${2:-1}" "$tarvel"; } # NAME [NP]
# stops NAME TEXT [NP]: the run ends with a nonzero status and an error naming TEXT.
stops() {
  "$mpiexec" -n "${3:-1}" "$tarvel" -i "$1.in" > "$1.out" 2> "$1.err"
  local status=$?
  [ $status -ne 0 ] || fail "$1: the run did not stop"
  grep -qF -- "$2" "$1.out" || fail "$1: no \"$2\" in the error: $(grep -m1 -A1 'Error in routine' "$1.out")"
}
energy() { awk '/^!/ {e = $(NF-1)} END {print e}' "$1.out"; }
# force NAME ATOM COMPONENT
force() { awk -v a="$2" -v c="$3" '/Forces acting on atoms/ {f = 1} f && $1 == "atom" && $2 == a && /force =/ {print $(6 + c); exit}' "$1.out"; }
# The last Cartesian electronic (KIND el) or ionic (ion) dipole component C.
cart_dipole() {
  awk -v c="$3" -v k="$2" '/Electronic Dipole on Cartesian/ {m = "el"; n = 0; next}
    /Ionic Dipole on Cartesian/ {m = "ion"; n = 0; next}
    m != "" && n < 3 {n++; if ($1 == c) v[m] = $2; if (n == 3) m = ""}
    END {print v[k]}' "$1.out"
}
# The last electronic dipole of the run's one direction, and the last of direction D (1..3) in a
# three-direction run.
last_dipole() { awk '/Electronic Dipole per cell/ {v = $NF} END {print v}' "$1.out"; }
dir_dipole() {
  awk -v d="$2" '/Electronic Dipole per cell/ {n++; if ((n - 1) % 3 + 1 == d) v = $NF} END {print v}' "$1.out"
}
ion_dipole() { awk '/Ionic Dipole per cell/ {v = $NF} END {print v}' "$1.out"; }

si_atoms() { printf "  Si 0 0 0\n  Si %s 0.25 0.25\n" "${1:-0.25}"; }
sic_atoms() { # DX of Si, DX of C (alat)
  awk -v a="$1" -v b="$2" 'BEGIN {printf "  Si %.8f 0 0\n  C %.8f 0.25 0.25\n", a, 0.25 + b}'
}
SIC_SPECIES="  Si 28.0855 Si.gth
  C 12.011 C.gth"

case "$case_name" in
  si)
    export ATOMS=$(si_atoms 0.26)
    make_input plain && run plain
    CONTROL="lelfield = .true." ELECTRONS="efield_cart(1) = 0.0" make_input zero && run zero
    near "$(energy zero)" "$(energy plain)" 1.5e-8 ||
      fail "zero field: energy $(energy zero) against the plain SCF $(energy plain)"
    for c in 1 2 3; do
      near "$(force zero 2 $c)" "$(force plain 2 $c)" 1e-6 ||
        fail "zero field: force component $c $(force zero 2 $c) against $(force plain 2 $c)"
    done
    # Every iteration reports the dipoles of the three directions.
    iters=$(grep -c "total energy  " zero.out)
    [ "$(grep -c 'Electronic Dipole per cell (Ry a.u.)' zero.out)" -eq $((3 * iters)) ] &&
      [ "$(grep -c 'Ionic Dipole per cell (Ry a.u.)' zero.out)" -eq $((3 * iters)) ] &&
      [ "$iters" -ge 3 ] || fail "zero field: not three dipole lines of each kind per iteration"

    export ATOMS=$(si_atoms 0.25)
    for e in 0 1e-3 -1e-3 5e-4 -5e-4; do
      CONTROL="lelfield = .true." ELECTRONS="efield_cart(1) = $e" make_input "f$e" && run "f$e"
    done
    d0=$(cart_dipole f0 el 1)
    chi() { awk -v a="$(cart_dipole "f$1" el 1)" -v b="$(cart_dipole "f-$1" el 1)" -v z="$d0" -v e="$1" \
      'BEGIN {printf "%.10f %.10f\n", (a - b) / (2 * e), (a + b - 2 * z) / (a - b)}'; }
    read -r chi1 odd1 <<< "$(chi 1e-3)"
    read -r chi2 odd2 <<< "$(chi 5e-4)"
    near "$odd1" 0 1e-3 && near "$odd2" 0 1e-3 || fail "dipole change not odd: $odd1 $odd2"
    near "$chi1" "$chi2" "$(awk -v c="$chi1" 'BEGIN {print 0.01 * (c < 0 ? -c : c)}')" &&
      awk -v c="$chi1" 'BEGIN {exit !(c > 10)}' || fail "susceptibilities $chi1 and $chi2"
    # The strings along b1, b2, b3 are mapped onto each other by the mirror y <-> z (not by every
    # cubic operation): the dipole along y equals the one along z, and both are small.
    py=$(cart_dipole f1e-3 el 2) pz=$(cart_dipole f1e-3 el 3) px=$(cart_dipole f1e-3 el 1)
    near "$py" "$pz" 1e-5 && awk -v y="$py" -v x="$px" 'BEGIN {exit !(y * y < 0.0025 * x * x)}' ||
      fail "field along x: dipoles along y and z $py $pz (x $px)"

    # Two collinear spins (no moment) and spinors give the unpolarized run's state.
    CONTROL="lelfield = .true." ELECTRONS="efield_cart(1) = 1e-3" \
      SYSTEM="nspin = 2, starting_magnetization(1) = 0, tot_magnetization = 0" make_input lsda &&
      run lsda
    CONTROL="lelfield = .true." ELECTRONS="efield_cart(1) = 1e-3" SYSTEM="noncolin = .true." \
      make_input spinor && run spinor
    for r in lsda spinor; do
      near "$(energy $r)" "$(energy f1e-3)" 1.5e-8 || fail "$r: energy $(energy $r) against $(energy f1e-3)"
      for d in 1 2 3; do
        near "$(dir_dipole $r $d)" "$(dir_dipole f1e-3 $d)" 1e-5 ||
          fail "$r: dipole $d $(dir_dipole $r $d) against $(dir_dipole f1e-3 $d)"
      done
    done

    # The phase file: written, then read back by the same state.
    CONTROL="lelfield = .true." ELECTRONS="efield_cart(1) = 1e-3, efield_phase = 'write'" \
      PREFIX=ph make_input phw && run phw
    [ -s out_ph/ph.phase.data1 ] && [ -s out_ph/ph.phase.data3 ] || fail "no phase files written"
    [ "$(wc -l < out_ph/ph.phase.data2)" -eq 9 ] || fail "phase file: not one line per string"
    CONTROL="lelfield = .true." ELECTRONS="efield_cart(1) = 1e-3, efield_phase = 'read'" \
      PREFIX=ph make_input phr && run phr
    for d in 1 2 3; do
      near "$(dir_dipole phr $d)" 0 1e-6 || fail "read back: dipole $d is $(dir_dipole phr $d)"
    done
    near "$(dir_dipole phw 1)" 0 1e-3 && fail "the written run's dipole 1 is already 0"
    CONTROL="lelfield = .true." ELECTRONS="efield_cart(1) = 1e-3, efield_phase = 'read'" \
      PREFIX=none make_input phm && stops phm "none.phase.data1"

    CONTROL="lelfield = .true." SYSTEM="occupations = 'smearing', degauss = 0.01" \
      ELECTRONS="efield_cart(1) = 1e-3" make_input smear &&
      stops smear "Berry Phase/electric fields only for insulators!"
    CONTROL="lelfield = .true., tstress = .true., verbosity = 'high'" \
      ELECTRONS="efield_cart(1) = 1e-3" make_input fixed && run fixed
    # The stress is evaluated without a field term, and without a notice.
    grep -q "total   stress  (Ry/bohr\*\*3)" fixed.out || fail "fixed cell: no stress printed"
    grep -q "field term is not computed" fixed.out && fail "fixed cell: a notice on the field term"
    # The field blocks of the detailed report: twice the label, each followed by three zero rows.
    [ "$(grep -c "Stress tensor electronic el field part:" fixed.out)" -eq 2 ] ||
      fail "fixed cell: not two field blocks in the stress report"
    grep -A3 "Stress tensor electronic el field part:" fixed.out |
      awk '!/el field/ && !/^--/ { for (i = 1; i <= NF; i++) if ($i + 0 != 0) bad = 1; n++ }
           END { exit (bad || n != 6) }' || fail "fixed cell: the field blocks are not zero rows"
    CALC=vc-relax CONTROL="lelfield = .true." ELECTRONS="efield_cart(1) = 1e-3" IONS="&IONS
/" CELLNL="&CELL
/" make_input vc && stops vc "Berry Phase/electric fields not implemented with variable cell"
    ;;

  strings)
    # One string of four points along b3 = (-1, 1, -1) (2 pi/a) through Gamma.
    kp="K_POINTS tpiba
  4
  0 0 0 1
  -0.25 0.25 -0.25 1
  -0.5 0.5 -0.5 1
  -0.75 0.75 -0.75 1"
    export ATOMS=$(si_atoms 0.25) KPTS=$kp
    for e in 0 2e-3 -2e-3; do
      CONTROL="lelfield = .true., gdir = 3, nppstr = 4" ELECTRONS="efield = $e" make_input "s$e" &&
        run "s$e"
    done
    for np in 1 2; do
      CONTROL="lelfield = .true., gdir = 3, nppstr = 4" ELECTRONS="efield = 2e-3, conv_thr = 1d-16" \
        PREFIX=t$np make_input "t$np" && run "t$np" $np
    done
    a=$(last_dipole s2e-3) b=$(last_dipole s-2e-3) z=$(last_dipole s0)
    awk -v a="$a" -v b="$b" -v z="$z" 'BEGIN {d = a - b; if (d < 0) d = -d;
      o = a + b - 2 * z; if (o < 0) o = -o; exit !(d > 1e-3 && o < 1e-3 * d)}' ||
      fail "one string: dipoles $a $b around $z not odd"
    near "$(last_dipole t2)" "$(last_dipole t1)" 1e-6 ||
      fail "one string on 2 processes: dipole $(last_dipole t2) against $(last_dipole t1)"
    for c in 1 2 3; do
      near "$(force t2 1 $c)" "$(force t1 1 $c)" 1e-8 ||
        fail "one string on 2 processes: force $c $(force t2 1 $c) against $(force t1 1 $c)"
    done
    ;;

  zincblende)
    export SPECIES=$SIC_SPECIES NTYP=2 ECUT=25 ECUTRHO=100 CELL="ibrav = 2, celldm(1) = 8.24"
    # Born charges from the field forces.
    for e in 1e-3 -1e-3; do
      ATOMS=$(sic_atoms 0 0) CONTROL="lelfield = .true." ELECTRONS="efield_cart(1) = $e" \
        make_input "z$e" && run "z$e"
    done
    zf_si=$(awk -v a="$(force z1e-3 1 1)" -v b="$(force z-1e-3 1 1)" 'BEGIN {printf "%.8f", (a - b) / (2e-3 * sqrt(2))}')
    zf_c=$(awk -v a="$(force z1e-3 2 1)" -v b="$(force z-1e-3 2 1)" 'BEGIN {printf "%.8f", (a - b) / (2e-3 * sqrt(2))}')
    # dP/du from Berry-phase band runs along b1 on the same strings (3 intervals).
    berry() { # NAME DXSI DXC
      ATOMS=$(sic_atoms "$2" "$3") PREFIX=$1 make_input "$1_scf" && run "$1_scf" &&
        ATOMS=$(sic_atoms "$2" "$3") PREFIX=$1 CALC=nscf CONTROL="lberry = .true., gdir = 1, nppstr = 4" \
          make_input "$1" && run "$1"
    }
    berry sp 0.005 0 && berry sm -0.005 0 && berry cp 0 0.005 && berry cm 0 -0.005
    phase() {
      awk '/TOTAL PHASE:/ {m = $NF; gsub(/\)/, "", m)} /\(e\/Omega\)\.bohr/ {p = $3; r = $5}
        END {printf "%.10f %d\n", p / (r / m), m}' "$1.out"
    }
    gx() { awk '/G-vector along string/ {print $(NF-2); exit}' "$1.out"; }
    born() { # PLUS MINUS: d(phase) / d(tau . g_par) with tau moved by +-0.005 alat along x
      read -r a m <<< "$(phase "$1")"
      read -r b _ <<< "$(phase "$2")"
      awk -v a="$a" -v b="$b" -v m="$m" -v g="$(gx "$1")" 'BEGIN {d = a - b;
        while (d > m / 2) d -= m; while (d <= -m / 2) d += m; printf "%.8f\n", d / (2 * 0.005 * g)}'
    }
    zb_si=$(born sp sm) zb_c=$(born cp cm)
    echo "Born charges: forces Si $zf_si C $zf_c; Berry phase Si $zb_si C $zb_c"
    near "$zf_si" "$zb_si" 1e-2 && near "$zf_c" "$zb_c" 1e-2 ||
      fail "Born charges of the forces ($zf_si, $zf_c) and of the Berry phase ($zb_si, $zb_c)"
    near "$(awk -v a="$zb_si" -v b="$zb_c" 'BEGIN {print a + b}')" 0 1e-3 ||
      fail "Berry-phase Born charges $zb_si + $zb_c do not sum to zero"
    awk -v z="$zb_si" 'BEGIN {exit !(z > 2)}' || fail "Born charge of Si $zb_si is not large"
    ;;

  ultrasoft)
    # SiC with the ultrasoft silicon of the fixtures (Perdew-Zunger LDA, as the GTH carbon).
    cp "$(dirname "$si_gth")/pseudo/Si_us_pz.UPF" . || fail "no ultrasoft fixture"
    export SPECIES="  Si 28.0855 Si_us_pz.UPF
  C 12.011 C.gth" NTYP=2 ECUT=25 ECUTRHO=150 CELL="ibrav = 2, celldm(1) = 8.24"
    ATOMS=$(sic_atoms 0.006 0) make_input plain && run plain
    ATOMS=$(sic_atoms 0.006 0) CONTROL="lelfield = .true." ELECTRONS="efield_cart(1) = 0" \
      make_input zero && run zero
    near "$(energy zero)" "$(energy plain)" 1.5e-8 ||
      fail "zero field: energy $(energy zero) against the plain SCF $(energy plain)"
    for e in 1e-3 -1e-3; do
      ATOMS=$(sic_atoms 0 0) CONTROL="lelfield = .true." ELECTRONS="efield_cart(1) = $e" \
        make_input "z$e" && run "z$e"
    done
    zf=$(awk -v a="$(force z1e-3 1 1)" -v b="$(force z-1e-3 1 1)" 'BEGIN {printf "%.8f", (a - b) / (2e-3 * sqrt(2))}')
    for d in 0.005 -0.005 0.0025 -0.0025; do
      ATOMS=$(sic_atoms $d 0) PREFIX=b$d ELECTRONS="conv_thr = 1d-14" make_input "b${d}_scf" &&
        run "b${d}_scf" &&
        ATOMS=$(sic_atoms $d 0) PREFIX=b$d CALC=nscf CONTROL="lberry = .true., gdir = 1, nppstr = 4" \
          make_input "b$d" && run "b$d"
    done
    # d(phase) / d(tau . g_par) from the runs at +-H (alat), the jump of a phase quantum removed.
    born_us() { # H
      local a b m g
      read -r a m g <<< "$(awk '/TOTAL PHASE:/ {m = $NF; gsub(/\)/, "", m)} /\(e\/Omega\)\.bohr/ {p = $3; r = $5}
        /G-vector along string/ {g = $(NF-2)} END {printf "%.10f %d %s\n", p / (r / m), m, g}' "b$1.out")"
      b=$(awk '/TOTAL PHASE:/ {m = $NF; gsub(/\)/, "", m)} /\(e\/Omega\)\.bohr/ {p = $3; r = $5}
        END {printf "%.10f", p / (r / m)}' "b-$1.out")
      awk -v a="$a" -v b="$b" -v m="$m" -v g="$g" -v h="$1" 'BEGIN {d = a - b; while (d > m / 2) d -= m;
        while (d <= -m / 2) d += m; printf "%.8f", d / (2 * h * g)}'
    }
    # Richardson's extrapolation of the two steps removes the h^2 term of the displacement.
    zb=$(awk -v a="$(born_us 0.005)" -v b="$(born_us 0.0025)" 'BEGIN {printf "%.8f", (4 * b - a) / 3}')
    echo "Born charge of the ultrasoft Si: forces $zf, Berry phase $zb"
    near "$zf" "$zb" 3e-4 && awk -v z="$zb" 'BEGIN {exit !(z > 2)}' ||
      fail "ultrasoft Born charges: forces $zf, Berry phase $zb"
    # The spin-orbit form of every augmentation term, with species without spin-orbit data: the
    # spinor run is the collinear one.
    ATOMS=$(sic_atoms 0 0) CONTROL="lelfield = .true." ELECTRONS="efield_cart(1) = 1e-3" \
      SYSTEM="noncolin = .true., lspinorb = .true." make_input so && run so
    near "$(energy so)" "$(energy z1e-3)" 1.5e-8 || fail "spin-orbit form: energy $(energy so)"
    for c in 1 2 3; do
      near "$(force so 1 $c)" "$(force z1e-3 1 $c)" 2e-8 || fail "spin-orbit form: force $c"
      near "$(dir_dipole so $c)" "$(dir_dipole z1e-3 $c)" 1e-7 || fail "spin-orbit form: dipole $c"
    done
    # One and two processes (plane waves split), converged to 1e-16 Ry: the same forces.
    for np in 1 2; do
      ATOMS=$(sic_atoms 0.006 0) CONTROL="lelfield = .true." PREFIX=n$np \
        ELECTRONS="efield_cart(1) = 1e-3, efield_cart(3) = -1e-3, conv_thr = 1d-16" \
        make_input "n$np" && run "n$np" $np
    done
    for a in 1 2; do
      for c in 1 2 3; do
        near "$(force n1 $a $c)" "$(force n2 $a $c)" 1e-8 ||
          fail "force $a $c: $(force n1 $a $c) on 1, $(force n2 $a $c) on 2 processes"
      done
    done
    ATOMS=$(sic_atoms 0 0) CONTROL="lelfield = .true." ELECTRONS="efield_cart(1) = 1e-3" \
      SYSTEM="noncolin = .true." make_input nc &&
      stops nc "ultrasoft species in a noncollinear run without spin-orbit are not supported"
    ;;

  rotated)
    export SPECIES=$SIC_SPECIES NTYP=2 ECUT=20 ECUTRHO=80
    # The fcc vectors and the positions (alat), then the same rotated by R (rows of R given).
    rot() { # R11 R12 R13 R21 R22 R23 R31 R32 R33, then lines "label x y z" on stdin
      awk -v r="$*" 'BEGIN {split(r, m, " ")} {printf "  %s %.12f %.12f %.12f\n", $1,
        m[1] * $2 + m[2] * $3 + m[3] * $4, m[4] * $2 + m[5] * $3 + m[6] * $4,
        m[7] * $2 + m[8] * $3 + m[9] * $4}'
    }
    cell="a -0.5 0 0.5
a 0 0.5 0.5
a -0.5 0.5 0"
    atoms="Si 0.01 -0.004 0.003
C 0.25 0.25 0.25"
    ident="1 0 0 0 1 0 0 0 1"
    # A general rotation: about (1, 2, 2)/3 by 50 degrees.
    rg=$(awk 'BEGIN {t = 50 * atan2(1, 1) / 45; x = 1 / 3; y = 2 / 3; z = 2 / 3; c = cos(t); s = sin(t); u = 1 - c;
      printf "%.15f %.15f %.15f %.15f %.15f %.15f %.15f %.15f %.15f",
      c + x*x*u, x*y*u - z*s, x*z*u + y*s, y*x*u + z*s, c + y*y*u, y*z*u - x*s,
      z*x*u - y*s, z*y*u + x*s, c + z*z*u}')
    setup() { # NAME ROTATION EFIELD_CONTROL KPTS
      local r=$2
      CELL="ibrav = 0, celldm(1) = 8.24" CELLCARD="CELL_PARAMETERS alat
$(echo "$cell" | rot $r | sed 's/^  a//')" ATOMS=$(echo "$atoms" | rot $r) \
        CONTROL="lelfield = .true. ${5:-}" ELECTRONS="$3" KPTS="${4:-K_POINTS automatic
  3 3 3 0 0 0}" make_input "$1" && run "$1"
    }
    e=(0.002 -0.001 0.0015)
    ecart() { # ROTATION
      echo "E ${e[0]} ${e[1]} ${e[2]}" | rot $1 |
        awk '{printf "efield_cart(1) = %.12f, efield_cart(2) = %.12f, efield_cart(3) = %.12f", $2, $3, $4}'
    }
    setup r0 "$ident" "$(ecart "$ident")" && setup r1 "$rg" "$(ecart "$rg")"
    # Rotated dipoles and forces of the three-direction run.
    for kind in el ion force1 force2; do
      case $kind in
        el | ion) v0="E $(cart_dipole r0 $kind 1) $(cart_dipole r0 $kind 2) $(cart_dipole r0 $kind 3)"
          v1="$(cart_dipole r1 $kind 1) $(cart_dipole r1 $kind 2) $(cart_dipole r1 $kind 3)" ;;
        force*) a=${kind#force}
          v0="E $(force r0 $a 1) $(force r0 $a 2) $(force r0 $a 3)"
          v1="$(force r1 $a 1) $(force r1 $a 2) $(force r1 $a 3)" ;;
      esac
      want=$(echo "$v0" | rot $rg | awk '{print $2, $3, $4}')
      paste <(echo "$want" | tr ' ' '\n') <(echo "$v1" | tr ' ' '\n') |
        awk '{d = $1 - $2; if (d < 0) d = -d; if (d > 1e-6 || $2 == "") bad = 1} END {exit bad}' ||
        fail "three directions, $kind: rotated $want, computed $v1"
    done
    # One string of four points along b3, the field along the lattice direction 3.
    kpts() { # ROTATION
      printf "K_POINTS tpiba\n  4\n"
      for j in 0 1 2 3; do
        echo "k $(awk -v j=$j 'BEGIN {print -j / 4, j / 4, -j / 4}')" | rot $1 | awk '{print "  "$2, $3, $4, 1}'
      done
    }
    setup o0 "$ident" "efield = 3e-3" "$(kpts "$ident")" ", gdir = 3, nppstr = 4" &&
      setup o1 "$rg" "efield = 3e-3" "$(kpts "$rg")" ", gdir = 3, nppstr = 4"
    # The ionic dipole of one direction is the Cartesian component 3 of the ions' dipole (the
    # one the three-direction runs print), also when a3 is off the axis.
    ion0=$(cart_dipole r0 ion 3)
    ion1=$(echo "E $(cart_dipole r0 ion 1) $(cart_dipole r0 ion 2) $ion0" | rot $rg | awk '{print $4}')
    near "$(last_dipole o0)" "$(last_dipole o1)" 1e-6 && near "$(ion_dipole o0)" "$ion0" 1e-6 &&
      near "$(ion_dipole o1)" "$ion1" 1e-6 ||
      fail "one string: dipoles $(last_dipole o0) $(ion_dipole o0) rotated to $(last_dipole o1) $(ion_dipole o1), ionic $ion0 $ion1 expected"
    for a in 1 2; do
      want=$(echo "E $(force o0 $a 1) $(force o0 $a 2) $(force o0 $a 3)" | rot $rg | awk '{print $2, $3, $4}')
      got="$(force o1 $a 1) $(force o1 $a 2) $(force o1 $a 3)"
      paste <(echo "$want" | tr ' ' '\n') <(echo "$got" | tr ' ' '\n') |
        awk '{d = $1 - $2; if (d < 0) d = -d; if (d > 1e-6 || $2 == "") bad = 1} END {exit bad}' ||
        fail "one string, atom $a: rotated force $want, computed $got"
    done
    ;;

  parallel)
    export SPECIES=$SIC_SPECIES NTYP=2 ECUT=20 ECUTRHO=80 CELL="ibrav = 2, celldm(1) = 8.24"
    export ATOMS=$(sic_atoms 0.01 -0.005) CONTROL="lelfield = .true."
    export ELECTRONS="efield_cart(1) = 1e-3, efield_cart(2) = -2e-3, efield_cart(3) = 5e-4,
  conv_thr = 1d-16"
    PREFIX=p1 make_input p1 && run p1 1
    PREFIX=p2 make_input p2 && run p2 2
    # The dipoles of the last iteration (the iterations before follow the random starting bands).
    paste <(grep "Dipole per cell" p1.out | tail -6 | awk '{print $NF}') \
      <(grep "Dipole per cell" p2.out | tail -6 | awk '{print $NF}') |
      awk '{d = $1 - $2; if (d < 0) d = -d; if (d > 5e-8 || $2 == "") bad = 1; n++}
        END {exit bad || n < 6}' || fail "the dipoles differ between 1 and 2 processes"
    for a in 1 2; do
      for c in 1 2 3; do
        near "$(force p1 $a $c)" "$(force p2 $a $c)" 1e-8 ||
          fail "force $a $c: $(force p1 $a $c) on 1, $(force p2 $a $c) on 2 processes"
      done
    done
    ;;

  *) fail "unknown case" ;;
esac
finish "PASS [$case_name]"

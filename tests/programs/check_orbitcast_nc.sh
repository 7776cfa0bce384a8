#!/usr/bin/env bash
# orbitcast on noncollinear, spin-orbit and PAW runs of diamond Si, each case in a fresh
# directory (oracle: orbitcast_nc_oracle.py):
#   nc: a noncollinear run without spin-orbit and the collinear run of the same crystal at two
#     general k points (no symmetry): the s_z state list, and the spin-up plus spin-down copies
#     of every orbital equal the collinear projections band by band; the symmetric 2x2x2 run
#     with lsym: ldosup = ldosdw and the ldos columns of the group files sum to .pdos_tot, the
#     Lowdin charges per spin half of the collinear run's, no polarization; two pools write the
#     same atomic_proj.xml and PDOS files as one.
#   so: a spin-orbit run (fully relativistic species): the "(j=", "l=", "m_j=" state list, one
#     j = 0.5 file with two "pdos(E)_" columns and one j = 1.5 file with four for the p shell,
#     the ldos sum rule; with equal j channels the charges equal those of the nc run.
#   star: noncollinear and spin-orbit runs on the symmetric 3x3x3 grid with lsym against the
#     same runs on the full grid without symmetry: the symmetrized projections of every point
#     are the averages of the unsymmetrized ones over its star (orbital by orbital, per Kramers
#     pair), which tests the spinor rotations and the time-reversed partners (stars from the 48
#     rotations of the cube).
#   magnetic: the same for a Si atom magnetized along z (2 Bohr magnetons), whose operations that
#     reverse the moment go with time reversal (stars from the 16 that keep the moment axis).
#   forcet: lforcet writes the band energies per spin orbital and "eband_tot, eband_proj_tot
#     (eV) = " with the sum of the atoms' lines (without filproj into the unit file fort.4);
#     lforcet with lsym and a collinear run stop.
#   paw: pawproj on the PAW silicon: "Calling projwave_paw .... ", the "pcharge: " lines against
#     the partial-wave overlaps integrated in numpy, the PDOS file and no atomic_proj.xml; a
#     Gamma-only run and a norm-conserving species next to the PAW one stop.
# Usage: check_orbitcast_nc.sh CASE MPIEXEC TARVEL ORBITCAST WRITE_TEST_SPECIES PYTHON PSEUDO_DIR
#   STRATA
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 orbitcast=$4 writer=$5 python=$6 pseudo=$7 strata=$8
check_label=$case_name
here=$(cd "$(dirname "$0")" && pwd)
oracle="$python $here/orbitcast_nc_oracle.py"
make_work orbitcast_nc
cd "$work" || exit 1
"$writer" Si.upf || fail "no species file"
"$writer" Si.rel.upf relativistic || fail "no relativistic species file"
cp "$pseudo/Si_paw_pz.UPF" . || fail "no PAW species file"

# crystal NAME SPECIES NBND SYSTEM-LINES KPOINTS-CARD [ELECTRONS-LINES]
crystal() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './out', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, nbnd = $3, $4
/
&ELECTRONS
  ${6:-conv_thr = 1.0d-10}
/
ATOMIC_SPECIES
  Si  28.0855  $2
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
$5
IN
}
general_k="K_POINTS tpiba
2
 0.11 0.23 0.37 1.0
 0.41 0.07 0.19 1.0"
grid_k="K_POINTS automatic
 2 2 2 1 1 1"
tight="conv_thr = 1.0d-14, diago_full_acc = .true."
scf() { "$mpiexec" -n 2 "$tarvel" -i "$1.in" > "$1.out" 2>&1 || fail "tarvel $1 ended with status $?"; }
project() { # NAME NAMELIST-BODY [OPTIONS]: status 0
  local name=$1 body=$2
  shift 2
  printf "&orbitcast %s /\n" "$body" > "$name.oc"
  "$mpiexec" -n 2 "$orbitcast" "$@" -i "$name.oc" > "$name.report" 2>&1 ||
    fail "orbitcast $name ended with status $?: $(grep -A1 'Error in' "$name.report" | tail -1)"
}
refused() { # NAME NAMELIST-BODY MESSAGE
  printf "&orbitcast %s /\n" "$2" > "$1.oc"
  "$mpiexec" -n 2 "$orbitcast" -i "$1.oc" > "$1.report" 2>&1
  local status=$?
  [ $status -eq 1 ] || fail "$1: status $status, expected 1"
  grep -qF -- "$3" "$1.report" || fail "$1 lacks: $3"
}
check() { local r; r=$($oracle "$@") || fail "$1: $r"; }

case $case_name in
  nc)
    crystal col Si.upf 8 "ecutwfc = 12.0, nosym = .true." "$general_k" "$tight"
    crystal nc Si.upf 16 "ecutwfc = 12.0, nosym = .true., noncolin = .true." "$general_k" "$tight"
    scf col
    scf nc
    project col "prefix='col' outdir='./out' lsym=.false."
    project nc "prefix='nc' outdir='./out' lsym=.false."
    has nc.report "     Calling projwave_nc .... "
    has nc.report "     state #  1: atom   1 (Si ), wfc  1 (l=0 m= 1 s_z= 0.5)"
    has nc.report "     state #  2: atom   1 (Si ), wfc  1 (l=0 m= 1 s_z=-0.5)"
    has nc.report "     state #  8: atom   1 (Si ), wfc  2 (l=1 m= 3 s_z=-0.5)"
    check copies col.report out/col.save/atomic_proj.xml nc.report out/nc.save/atomic_proj.xml 4 \
      5e-8 5e-8
    crystal colg Si.upf 8 "ecutwfc = 12.0" "$grid_k"
    crystal ncg Si.upf 16 "ecutwfc = 12.0, noncolin = .true." "$grid_k"
    scf colg
    scf ncg
    project colg "prefix='colg' outdir='./out' deltae=0.05"
    project ncg "prefix='ncg' outdir='./out' deltae=0.05"
    has "ncg.pdos_atm#1(Si)_wfc#2(p)" \
      "# E(eV)  ldosup(E)  ldosdw(E) pdosup(E)  pdosdw(E)  pdosup(E)  pdosdw(E)  pdosup(E)  pdosdw(E) "
    has ncg.pdos_tot "# E (eV)  dos(E)   pdosup(E)  pdosdw(E)"
    check ldos ncg 2 equal
    # Two pools give the files of one.
    cp out/ncg.save/atomic_proj.xml ncg-1pool.xml
    mkdir pools && (cd pools && ln -s ../out out && ln -s ../ncg.oc . &&
      "$mpiexec" -n 2 "$orbitcast" -nk 2 -i ncg.oc > ncg.report 2>&1) ||
      fail "orbitcast with two pools ended with status $?"
    $python "$here/orbitcast_oracle.py" close ncg-1pool.xml out/ncg.save/atomic_proj.xml 1e-12 \
      > /dev/null || fail "two pools changed atomic_proj.xml"
    for f in ncg.pdos_*; do cmp -s "$f" "pools/$f" || fail "two pools changed $f"; done
    # total charges per atom: the same numbers as the collinear run; no polarization
    c1=$(grep -oE "total charge = +[0-9.]+" colg.report | sort -u)
    c2=$(grep -oE "total charge = +[0-9.]+" ncg.report | sort -u)
    [ -n "$c1" ] && [ "$c1" = "$c2" ] || fail "charges: collinear '$c1', noncollinear '$c2'"
    grep -E "polarization = " ncg.report | grep -qvE "= +-?0\.0000, s, p, d, f = +-?0\.0000 +-?0\.0000$" &&
      fail "a polarization in a run without magnetization"
    up=$(grep "spin up" ncg.report | sed 's/.*spin up *= *//')
    dw=$(grep "spin down" ncg.report | sed 's/.*spin down *= *//')
    [ -n "$up" ] && [ "$up" = "$dw" ] || fail "spin up '$up' and spin down '$dw' differ"
    ;;
  so)
    crystal ncg Si.upf 16 "ecutwfc = 12.0, noncolin = .true." "$grid_k"
    crystal so Si.rel.upf 16 "ecutwfc = 12.0, noncolin = .true., lspinorb = .true." "$grid_k"
    scf ncg
    scf so
    project ncg "prefix='ncg' outdir='./out' deltae=0.05"
    project so "prefix='so' outdir='./out' deltae=0.05 filproj='so.proj'"
    r=so.report
    has $r "     state #  1: atom   1 (Si ), wfc  1 (j=0.5 l=0 m_j=-0.5)"
    has $r "     state #  4: atom   1 (Si ), wfc  2 (j=0.5 l=1 m_j= 0.5)"
    has $r "     state #  5: atom   1 (Si ), wfc  3 (j=1.5 l=1 m_j=-1.5)"
    has $r "     state #  8: atom   1 (Si ), wfc  3 (j=1.5 l=1 m_j= 1.5)"
    has so.proj "     state #  6: atom   1 (Si ), wfc  3 (j=1.5 l=1 m_j=-0.5)"
    f1="so.pdos_atm#1(Si)_wfc#2(p_j0.5)" f3="so.pdos_atm#1(Si)_wfc#3(p_j1.5)"
    [ "$(head -1 "$f1")" = "# E(eV)   ldos(E)   pdos(E)_1   pdos(E)_2   " ] ||
      fail "j = 0.5 header: $(head -1 "$f1")"
    [ "$(head -1 "$f3")" = "# E(eV)   ldos(E)   pdos(E)_1   pdos(E)_2   pdos(E)_3   pdos(E)_4   " ] ||
      fail "j = 1.5 header: $(head -1 "$f3")"
    [ "$(awk 'NR == 2 { print NF }' "$f1")" = 4 ] || fail "$f1: not 2 + 2 columns"
    [ "$(awk 'NR == 2 { print NF }' "$f3")" = 6 ] || fail "$f3: not 2 + 4 columns"
    [ "$(ls so.pdos_atm* | wc -l)" = 6 ] || fail "expected s_j0.5, p_j0.5, p_j1.5 of two atoms"
    has so.pdos_tot "# E (eV)  dos(E)    pdos(E)"
    check ldos so 1
    # The species' j channels are equal: the charges are those of the scalar run.
    c1=$(grep -E "total charge" ncg.report)
    c2=$(grep -E "total charge" so.report)
    [ -n "$c1" ] && [ "$c1" = "$c2" ] || fail "charges: nc '$c1', spin-orbit '$c2'"
    ;;
  star)
    full_k="K_POINTS automatic
 3 3 3 0 0 0"
    for kind in nc so; do
      if [ $kind = nc ]; then sp=Si.upf flags="noncolin = .true."; else
        sp=Si.rel.upf flags="noncolin = .true., lspinorb = .true."; fi
      crystal ${kind}sym $sp 16 "ecutwfc = 12.0, $flags" "$full_k" "conv_thr = 1.0d-12"
      crystal ${kind}full $sp 16 "ecutwfc = 12.0, $flags, nosym = .true., noinv = .true." \
        "$full_k" "conv_thr = 1.0d-12"
      scf ${kind}sym
      scf ${kind}full
      project ${kind}sym "prefix='${kind}sym' outdir='./out' filproj='${kind}sym.proj'"
      project ${kind}full "prefix='${kind}full' outdir='./out' lsym=.false. filproj='${kind}full.proj'"
      check star out/${kind}sym.save/atomic_proj.xml ${kind}sym.proj \
        out/${kind}full.save/atomic_proj.xml ${kind}full.proj 8 1e-5 cubic:${kind}sym.out
    done
    ;;
  magnetic)
    # A Si atom in a cubic box, magnetized along z: half of the operations go with time
    # reversal. The run without symmetry keeps the symmetry of the state to about 1e-4.
    for kind in sym full; do
      [ $kind = full ] && extra=", nosym = .true., noinv = .true." || extra=""
      cat > at$kind.in <<IN
&CONTROL
  calculation = 'scf', prefix = 'at$kind', outdir = './out', pseudo_dir = '.'
/
&SYSTEM
  ibrav = 1, celldm(1) = 12.0, nat = 1, ntyp = 1, ecutwfc = 12.0, nbnd = 12,
  noncolin = .true., starting_magnetization(1) = 0.5, angle1(1) = 0, angle2(1) = 0,
  occupations = 'smearing', degauss = 0.02 $extra
/
&ELECTRONS
  conv_thr = 1.0d-12, mixing_beta = 0.3
/
ATOMIC_SPECIES
  Si  28.0855  Si.upf
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
K_POINTS automatic
 3 3 3 0 0 0
IN
      scf at$kind
    done
    grep -qE "total magnetization += +-?0\.00 +-?0\.00 +2\.00" atsym.out ||
      fail "the atom is not magnetized along z"
    project atsym "prefix='atsym' outdir='./out' filproj='atsym.proj'"
    project atfull "prefix='atfull' outdir='./out' lsym=.false. filproj='atfull.proj'"
    check star out/atsym.save/atomic_proj.xml atsym.proj out/atfull.save/atomic_proj.xml \
      atfull.proj 4 2e-4 cubic-z:atsym.out
    ;;
  forcet)
    crystal ncg Si.upf 16 "ecutwfc = 12.0, noncolin = .true." "$grid_k"
    crystal colg Si.upf 8 "ecutwfc = 12.0" "$grid_k"
    scf ncg
    scf colg
    project ft "prefix='ncg' outdir='./out' lsym=.false. lforcet=.true. filproj='ft.txt' ef_0=6.0"
    has ft.report "     Calling projwave_nc .... "
    has ft.txt "eband_tot, eband_proj_tot (eV) = "
    has ft.txt " ... {p_up}, {p_down}"
    ls ft.pdos* ncg.pdos* > /dev/null 2>&1 && fail "lforcet wrote densities of states"
    # The total of the projected energies is the sum of the atoms' lines; without a
    # magnetization up and down agree.
    awk '/^eband_atom/ { s += $NF } /^eband_tot/ { t = $NF }
         NF == 2 && $1 ~ /E/ { d = $1 - $2; if (d < 0) d = -d; if (d > 1e-6 * (1 + ($1 < 0 ? -$1 : $1))) bad = 1 }
         END { r = s - t; if (r < 0) r = -r; exit (r > 1e-8 * (1 + (t < 0 ? -t : t)) || bad) }' ft.txt ||
      fail "atom lines do not sum to eband_proj_tot, or up and down differ"
    refused ft-sym "prefix='ncg' outdir='./out' lforcet=.true. filproj='ft.txt'" \
      "Force Theorem    implemented only with lsym=.false."
    refused ft-col "prefix='colg' outdir='./out' lsym=.false. lforcet=.true. filproj='ft.txt'" \
      "called in the wrong case"
    # Without filproj the file is opened under a blank name: the file layer's unit file.
    rm -f fort.4
    project ft-nofile "prefix='ncg' outdir='./out' lsym=.false. lforcet=.true."
    has fort.4 "eband_tot, eband_proj_tot (eV) = "
    ;;
  paw)
    crystal paw Si_paw_pz.UPF 8 "ecutwfc = 20.0, ecutrho = 80.0" "$grid_k"
    scf paw
    project paw "prefix='paw' outdir='./out' pawproj=.true. deltae=0.05"
    has paw.report "     Calling projwave_paw .... "
    check pcharge Si_paw_pz.UPF paw.report 1e-8
    [ -e out/paw.save/atomic_proj.xml ] && fail "pawproj wrote atomic_proj.xml"
    [ -f "paw.pdos_atm#1(Si)_wfc#3(p)" ] || fail "no PDOS file of the first p projector"
    crystal pawg Si_paw_pz.UPF 8 "ecutwfc = 20.0, ecutrho = 80.0" "K_POINTS gamma"
    scf pawg
    refused pawg "prefix='pawg' outdir='./out' pawproj=.true." "not gamma_only"
    # A PAW species next to a norm-conserving one: the latter has no partial waves.
    sed -e "s/prefix = 'paw'/prefix = 'mix'/" -e "s/ntyp = 1/ntyp = 2/" \
      -e "s/^  Si  0.25/  Sj  0.25/" -e "/^  Si  28.0855/a\\  Sj  28.0855  Si.upf" paw.in > mix.in
    scf mix
    refused mix "prefix='mix' outdir='./out' pawproj=.true." \
      "species 2 has no all-electron partial waves (not PAW)"
    ;;
  *)
    fail "unknown case"
    ;;
esac
finish "PASS [$case_name]"

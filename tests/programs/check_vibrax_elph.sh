#!/usr/bin/env bash
# vibrax electron-phonon matrix elements at q = 0 on the two-atom P4mm aluminium cell (a =
# 7.5/sqrt(2), c = 7.5 bohr, atoms at (0,0,0) and (1/2,1/2,0.45), Al_nc_pz.UPF, Methfessel-Paxton
# 0.05 Ry, 12 Ry, unshifted 4x4x3 grid with the degenerate lines of C4v, 10 bands, every band
# converged). The elements are read from the restart files elph.1.<irr>.xml that vibrax saves
# per representation (by elph_check.py); electron_phonon = 'simple' then writes the coupling
# sums to <fildyn>.elph.1.
#   hf: Hellmann-Feynman: the diagonal Cartesian elements of atom 2 along z and x for every
#     band not degenerate at a k point equal d(e_n - E_F)/du of two tarvel runs displaced by
#     +-0.005 bohr (1%; the x runs without symmetry); over a degenerate group the trace equals
#     the derivative of the sum of its levels. (At q = 0 in a metal the potential is that of
#     the fixed electron count: the Fermi-energy shift is subtracted.)
#   hf_us, hf_paw: the z elements with the ultrasoft and the PAW silicon fixtures in this cell
#     (16/64 Ry), and the two-step run gives the same elements (1e-8).
#   basis: a ground state of the same crystal whose degenerate bands came out in other bases
#     (the conjugate-gradient diagonalization): the sums of |g|^2 over pairs of degenerate
#     groups are those of the first run while the elements themselves differ.
#   routes: the same elements (1e-8) from the run with trans = .true., from the two-step run
#     (trans = .false., the potentials from fildvscf, the modes from the text dynamical-matrix
#     file), with -n 2 -nk 2 in both settings, with two task groups (-n 2 -ntg 2), and from an
#     XML dynamical-matrix file; every
#     route writes the same coupling file <fildyn>.elph.1 (fildyn without ".xml"): byte for
#     byte, but for the two-step runs from the text file, whose squared frequencies are those
#     of the matrix read back at its print precision: there the acoustic ones (1e-9 Ry^2,
#     zero up to the self-consistency) may differ by 1e-6 of the largest.
#   resume: a run stopped by a .EXIT file during representation 3 and resumed with recover =
#     .true. (representations 1 and 2 read back from the "el_phon" data, on one process and
#     shared out to two pools) gives the files of the uninterrupted run (1e-8) and the same
#     coupling file <fildyn>.elph.1 (byte for byte); so does the finished run resumed on two
#     pools, with every representation read back.
#   coupling: the linewidths, couplings, Fermi energies, densities of states and double-delta
#     sums of every broadening of one.dyn.elph.1 recomputed from the saved elements, the bands
#     and weights of the ground state and the modes of one.dyn (elph_check.py coupling; the
#     default el_ph_ngauss = 1 for E_F and N(E_F)), each to the precision the file prints
#     (half a unit of the last digit, plus 1e-6 of the value).
#   coupling_x: the same at q = X = (1/2, 0, 0) 2pi/a on the full 4x4x3 grid (nosym, noinv),
#     with the bands at k and k+q of vibrax's own non-self-consistent run.
#   xq: fcc aluminium (a = 7.5 bohr, shifted 4x4x4) at X: the run with trans = .true., with
#     -n 2 -nk 2, and the two-step run give the same sums of |g|^2 over the degenerate groups at
#     k and k+q (the bands of each come from its own non-self-consistent run).
#   refuse: the two-step run stops with a clear error when the dynamical-matrix file has
#     another mass, is missing or cut short (text); it goes on with the elements of the run when
#     the q line, a position or celldm(3) of a text file differ (read and not compared), and with
#     the file's q and positions from an XML file (they replace the run's); other masses in an
#     XML file are the ones used.
# Usage: check_vibrax_elph.sh CASE MPIEXEC TARVEL VIBRAX PSEUDO_DIR PYTHON
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 vibrax=$4 pseudo=$5 python=$6
check_label=$case_name
oracle=$(cd "$(dirname "$0")" && pwd)/elph_check.py
make_work vibrax_elph
cp "$pseudo"/Al_nc_pz.UPF "$pseudo"/Si_us_pz.UPF "$pseudo"/Si_paw_pz.UPF "$work"/
cd "$work" || exit 1

a=5.3033 ca=1.41421 h=0.005
c=$(awk -v a=$a -v r=$ca 'BEGIN {printf "%.10f", a * r}')
# scf NAME X2 Z2 "more &SYSTEM/&ELECTRONS settings": the ground state in ./NAME, atom 2 at
# (X2, 1/2, Z2) in crystal coordinates.
scf() {
  local species=${SPECIES:-Al  26.98  Al_nc_pz.UPF}
  local label=${species%% *}
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './$1', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 6, celldm(1) = $a, celldm(3) = $ca, nat = 2, ntyp = 1, ${CUTOFF:-ecutwfc = 12.0}, nbnd = 10,
  occupations = 'smearing', smearing = 'mp', degauss = 0.05, ${4-}
/
&ELECTRONS
  conv_thr = 1.0d-13, diago_full_acc = .true., ${5-}
/
ATOMIC_SPECIES
  $species
ATOMIC_POSITIONS crystal
  $label 0.0 0.0 0.0
  $label $2 0.5 $3
K_POINTS automatic
  4 4 3 0 0 0
IN
  "$tarvel" -i "$1.in" < /dev/null > "$1.out" 2>&1 || fail "tarvel $1: status $?: $(tail -3 "$1.out")"
}
# phonon NAME SAVE NP POOLS "more &inputph settings": vibrax at Gamma with the matrix elements;
# the dynamical-matrix file NAME.dyn (NAME.dyn.xml with XML set, FILDYN when set).
phonon() {
  printf "phonon\n&inputph\n  prefix = '%s', outdir = './%s', fildyn = '%s', tr2_ph = 1e-18,\n  electron_phonon = 'simple', fildvscf = 'dv', %s\n/\n%s\n" \
    "$2" "$2" "${FILDYN:-$1.dyn${XML-}}" "${5-}" "${Q:-0.0 0.0 0.0}" > "$1.in"
  # shellcheck disable=SC2086
  "$mpiexec" -n "$3" "$vibrax" ${4:+-nk $4} ${OPTIONS-} -i "$1.in" < /dev/null > "$1.out" 2>&1
  local status=$?
  [ $status -eq 0 ] || grep -q "not yet available" "$1.out" ||
    fail "vibrax $1: status $status: $(grep -A1 Error "$1.out" | head -2)"
}
# two_step NAME FROM DYN NP POOLS: a copy of the save FROM with its response potentials (no
# restart data) in ./NAME, and vibrax with trans = .false. reading the dynamical-matrix file
# DYN (copied there; "" for none) in NAME/t.out.
two_step() {
  local p
  p=$(basename "$2")
  mkdir -p "$1"
  cp -r "$2" "$1/$p" && rm -rf "$1/$p/_ph0/$p.phsave"
  [ -n "$3" ] && cp "$3" "$1/"
  (cd "$1" && cp ../*.UPF . &&
    FILDYN=$(basename "${3:-absent.dyn}") phonon t "$p" "$4" "${5-}" "trans = .false.,")
}
same() { "$python" "$oracle" same "$1" "$2" 1e-8 || fail "elements of $1 differ from $2"; }
same_file() { cmp -s "$1" "$2" || fail "$1 differs from $2: $(diff "$1" "$2" 2>&1 | head -4)"; }
# same_text_route FILE REF: FILE is REF but for the squared frequencies (line 2), which agree to
# 1e-6 of the largest.
same_text_route() {
  cmp -s <(sed 2d "$1") <(sed 2d "$2") || fail "$1 differs from $2: $(diff "$1" "$2" 2>&1 | head -4)"
  paste <(sed -n 2p "$1" | tr -s ' ' '\n' | grep .) <(sed -n 2p "$2" | tr -s ' ' '\n' | grep .) |
    awk '{d = $1 - $2; d = d < 0 ? -d : d; if (d > dm) dm = d; m = $2 > m ? $2 : m; n++}
      END {exit !(n > 0 && dm <= 1e-6 * m)}' || fail "$1: squared frequencies differ from $2"
}
phsave() { echo "$1/_ph0/$(basename "$1").phsave"; }

# hf_us, hf_paw: the Hellmann-Feynman case with the silicon fixtures in the same cell.
case $case_name in
hf_us) export SPECIES="Si 28.086 Si_us_pz.UPF" CUTOFF="ecutwfc = 16.0, ecutrho = 64.0" ;;
hf_paw) export SPECIES="Si 28.086 Si_paw_pz.UPF" CUTOFF="ecutwfc = 16.0, ecutrho = 64.0" ;;
esac
case $case_name in xq | coupling_x) ;; *) scf c0 0.5 0.45 ;; esac
case $case_name in
hf | hf_us | hf_paw)
  dz=$(awk -v h=$h -v c="$c" 'BEGIN {printf "%.12f", h / c}')
  dx=$(awk -v h=$h -v a=$a 'BEGIN {printf "%.12f", h / a}')
  scf zp 0.5 "$(awk -v d="$dz" 'BEGIN {printf "%.12f", 0.45 + d}')"
  scf zm 0.5 "$(awk -v d="$dz" 'BEGIN {printf "%.12f", 0.45 - d}')"
  phonon one c0 1
  "$python" "$oracle" hf "$(phsave c0)" c0 $h 2 3 zp zm || fail "z elements against tarvel"
  if [ "$case_name" = hf ]; then
    scf xp "$(awk -v d="$dx" 'BEGIN {printf "%.12f", 0.5 + d}')" 0.45 "nosym = .true.,"
    scf xm "$(awk -v d="$dx" 'BEGIN {printf "%.12f", 0.5 - d}')" 0.45 "nosym = .true.,"
    "$python" "$oracle" hf "$(phsave c0)" c0 $h 2 1 xp xm || fail "x elements against tarvel"
  else
    # The z displacements carry the Fermi-energy shift, which the augmentation terms must see.
    two_step text c0 one.dyn 1
    same "$(phsave text/c0)" "$(phsave c0)"
  fi
  ;;
basis)
  scf cg 0.5 0.45 "" "diagonalization = 'cg',"
  phonon one c0 1
  phonon other cg 1
  "$python" "$oracle" basis "$(phsave cg)" cg/cg.save "$(phsave c0)" c0/c0.save ||
    fail "degenerate groups"
  ;;
routes)
  phonon one c0 1
  mkdir xr && cp -r c0 Al_nc_pz.UPF xr/ && rm -rf xr/c0/_ph0
  (cd xr && XML=.xml phonon x c0 1)
  two_step text c0 one.dyn 1
  same "$(phsave text/c0)" "$(phsave c0)"
  two_step text2 c0 one.dyn 2 2
  same "$(phsave text2/c0)" "$(phsave c0)"
  two_step xml xr/c0 xr/x.dyn.xml 1
  same "$(phsave xml/c0)" "$(phsave c0)"
  mkdir pools && cp -r c0 pools/ && rm -rf pools/c0/_ph0
  (cd pools && cp ../Al_nc_pz.UPF . && phonon p c0 2 2)
  same "$(phsave pools/c0)" "$(phsave c0)"
  mkdir tg && cp -r c0 tg/ && rm -rf tg/c0/_ph0
  (cd tg && cp ../Al_nc_pz.UPF . && OPTIONS="-ntg 2" phonon g c0 2)
  awk '/procs\/group/ && $(NF - 1) == 2 {found = 1} END {exit !found}' tg/g.out ||
    fail "the run does not use two task groups"
  same "$(phsave tg/c0)" "$(phsave c0)"
  for f in xr/x.dyn xml/x.dyn pools/p.dyn; do same_file "$f.elph.1" one.dyn.elph.1; done
  for f in text/one.dyn text2/one.dyn; do same_text_route "$f.elph.1" one.dyn.elph.1; done
  ;;
coupling_x)
  scf f0 0.5 0.45 "nosym = .true., noinv = .true.,"
  Q="0.5 0.0 0.0" phonon x f0 1
  "$python" "$oracle" coupling "$(phsave f0)" f0/_ph0/f0.save x.dyn x.dyn.elph.1 x.out 1 none ||
    fail "the coupling file at X against the recomputed sums"
  ;;
coupling)
  phonon one c0 1
  "$python" "$oracle" coupling "$(phsave c0)" c0/c0.save one.dyn one.dyn.elph.1 one.out 1 c4v ||
    fail "the coupling file against the recomputed sums"
  ;;
resume)
  phonon full c0 1
  # stop_resume DIR NP POOLS: stopped during representation 3 and resumed in DIR, both on NP
  # processes in POOLS pools (a response cycle resumes on the layout it was stopped on).
  stop_resume() {
    mkdir "$1" && cp -r c0 Al_nc_pz.UPF "$1"/ && rm -rf "$1"/c0/_ph0
    cd "$1" || exit 1
    printf "phonon\n&inputph\n  prefix = 'c0', outdir = './c0', fildyn = 's.dyn', tr2_ph = 1e-18,\n  electron_phonon = 'simple', fildvscf = 'dv'\n/\n0.0 0.0 0.0\n" > s.in
    # Stopped in representation 3 whatever the machine's load: a run of representations 1 and 2
    # (last_irr = 2), then its recover with the stop file made before it starts, which stops at
    # its first check, after the first iteration of representation 3.
    sed 's/fildvscf = .dv./&, last_irr = 2/' s.in > f.in
    "$mpiexec" -n "$2" "$vibrax" -nk "$3" -i f.in < /dev/null > f.out 2>&1 ||
      fail "$1: the run of representations 1 and 2: $(grep -A1 Error f.out | head -2)"
    sed -i 's/fildvscf = .dv./&, recover = .true./' s.in
    : > c0.EXIT
    "$mpiexec" -n "$2" "$vibrax" -nk "$3" -i s.in < /dev/null > s.out 2>&1
    echo $? > s.status
    [ "$(cat s.status)" -ne 0 ] || fail "$1: stopped run: status 0"
    grep -qF "Representation #  3" s.out || fail "$1: the stop came before representation 3"
    grep -qF "Representation #  4" s.out && fail "$1: the stop came after representation 3"
    [ -f c0/_ph0/c0.phsave/elph.1.2.xml ] || fail "$1: no saved elements of representation 2"
    [ -f c0/_ph0/c0.phsave/elph.1.3.xml ] && fail "$1: representation 3 saved before the stop"
    rm -f c0.EXIT
    cp s.in r.in
    "$mpiexec" -n "$2" "$vibrax" -nk "$3" -i r.in < /dev/null > r.out 2>&1 ||
      grep -q "not yet available" r.out || fail "$1: resumed run: $(grep -A1 Error r.out | head -2)"
    grep -qF "Representation #  1" r.out && fail "$1: resumed run solved representation 1 again"
    grep -qF "Representation #  4" r.out || fail "$1: resumed run did not reach representation 4"
    cd .. || exit 1
    same "$(phsave "$1"/c0)" "$(phsave c0)"
    same_file "$1/s.dyn.elph.1" full.dyn.elph.1
  }
  stop_resume one 1 1
  stop_resume pools 2 2
  # A finished run resumed: every representation read back from the "el_phon" data.
  mkdir again && cp -r c0 Al_nc_pz.UPF again/
  (cd again && sed 's/fildvscf = .dv./&, recover = .true./' ../full.in > r.in &&
    "$mpiexec" -n 2 "$vibrax" -nk 2 -i r.in < /dev/null > r.out 2>&1) ||
    fail "again: resumed run: $(grep -A1 Error again/r.out | head -2)"
  grep -qF "Representation #" again/r.out && fail "again: a representation solved again"
  same_file again/full.dyn.elph.1 full.dyn.elph.1
  ;;
refuse)
  phonon one c0 1
  mkdir xr && cp -r c0 Al_nc_pz.UPF xr/ && rm -rf xr/c0/_ph0
  (cd xr && XML=.xml phonon x c0 1)
  # refused NAME FROM FILE "message": the two-step run on FILE stops with the message.
  refused() {
    two_step "$1" "$2" "$3" 1 > /dev/null
    local out=$1/t.out
    grep -qF "$4" "$out" || fail "$1: not stopped with '$4': $(grep -A1 Error "$out" | head -2)"
    grep -q "not yet available" "$out" && fail "$1: the file was accepted"
    [ -f "$1/c0/_ph0/c0.phsave/elph.1.1.xml" ] || fail "$1: no elements before the refusal"
  }
  # accepted NAME FROM FILE: the two-step run on FILE goes on; its elements and frequencies are
  # those of one.dyn.
  accepted() {
    two_step "$1" "$2" "$3" 1 > /dev/null
    grep -q "Error" "$1/t.out" && fail "$1: $(grep -A1 Error "$1/t.out" | head -2)"
    same_text_route "$1/$3.elph.1" one.dyn.elph.1
  }
  # The q line, the positions and celldm(3) of a text file are read and not compared.
  sed '0,/q = (/s/q = (    0.000000000/q = (    0.100000000/' one.dyn > q.dyn
  accepted q c0 q.dyn
  sed '0,/0.6363945000/s/0.6363945000/0.6373945000/' one.dyn > pos.dyn
  accepted pos c0 pos.dyn
  sed -E "s/('Al +' +)24590\.7/\124591.7/" one.dyn > mass.dyn
  cmp -s one.dyn mass.dyn && fail "mass: the species line of one.dyn was not changed"
  refused mass c0 mass.dyn "inconsistent data"
  sed '3s/1.4142100/1.4152100/' one.dyn > cell.dyn
  accepted cell c0 cell.dyn
  head -20 one.dyn > cut.dyn
  refused cut c0 cut.dyn "reading the dynamical-matrix file cut.dyn failed at a block"
  # A missing text file (opened as a new, empty file) and an XML file that is not there.
  refused missing c0 "" "reading the dynamical-matrix file absent.dyn failed at the title"
  awk '/<Q_POINT/ {print; getline; print "  1.0000000000000000E-001  0.0000000000000000E+000  0.0000000000000000E+000"; next} {print}' \
    xr/x.dyn.xml > xq.dyn.xml
  # The q of an XML file becomes the run's q; its positions replace the run's.
  two_step xq xr/c0 xq.dyn.xml 1 > /dev/null
  grep -q "Error" xq/t.out && fail "xq: $(grep -A1 Error xq/t.out | head -2)"
  [ "$(head -1 xq/xq.dyn.elph.1 | awk '{print $1, $2, $3}')" = "0.10000000 0.00000000 0.00000000" ] ||
    fail "xq: the q of the file is not the run's: $(head -1 xq/xq.dyn.elph.1)"
  same "$(phsave xq/c0)" "$(phsave xr/c0)"
  awk '/<ATOM.2 / {sub(/TAU="[^ ]+ /, "TAU=\"5.01E-001 ")} {print}' xr/x.dyn.xml > xtau.dyn.xml
  cmp -s xr/x.dyn.xml xtau.dyn.xml && fail "the XML position was not changed"
  two_step xtau xr/c0 xtau.dyn.xml 1 > /dev/null
  grep -q "Error" xtau/t.out && fail "xtau: $(grep -A1 Error xtau/t.out | head -2)"
  same_file xtau/xtau.dyn.elph.1 xr/x.dyn.elph.1
  awk '/<MASS.1 / {print; getline; print " 2.700000000000000E+001"; next} {print}' xr/x.dyn.xml > xm.dyn.xml
  # Other masses in an XML file are the ones used: the same elements, other frequencies.
  two_step xm xr/c0 xm.dyn.xml 1 > /dev/null
  grep -q "Error" xm/t.out && fail "xm: $(grep -A1 Error xm/t.out | head -2)"
  same "$(phsave xm/c0)" "$(phsave xr/c0)"
  [ -s xm/xm.dyn.elph.1 ] || fail "xm: no xm.dyn.elph.1"
  cmp -s xm/xm.dyn.elph.1 xr/x.dyn.elph.1 && fail "xm: the masses of the file were not used"
  ;;
xq)
  cat > fcc.in <<IN
&CONTROL
  calculation = 'scf', prefix = 'fcc', outdir = './fcc', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 7.5, nat = 1, ntyp = 1, ecutwfc = 12.0,
  occupations = 'smearing', smearing = 'mp', degauss = 0.05
/
&ELECTRONS
  conv_thr = 1.0d-13
/
ATOMIC_SPECIES
  Al  26.98  Al_nc_pz.UPF
ATOMIC_POSITIONS alat
  Al 0.0 0.0 0.0
K_POINTS automatic
  4 4 4 1 1 1
IN
  "$tarvel" -i fcc.in < /dev/null > fcc.out 2>&1 || fail "tarvel fcc: status $?"
  mkdir pools && cp -r fcc Al_nc_pz.UPF pools/
  export Q="1.0 0.0 0.0"
  phonon one fcc 1
  (cd pools && phonon p fcc 2 2)
  two_step text fcc one.dyn 1
  # The bands at k and k+q come from a non-self-consistent run of each: compare what does not
  # depend on their phases and on the bases of degenerate groups.
  for d in pools/fcc text/fcc; do
    "$python" "$oracle" basis "$(phsave $d)" $d/_ph0/fcc.save "$(phsave fcc)" fcc/_ph0/fcc.save any ||
      fail "X: elements of $d"
  done
  ;;
*) fail "unknown case" ;;
esac
finish "PASS [$case_name]"

#!/usr/bin/env bash
# The band, density-of-states and Fermi-surface tools on saved tarvel runs of diamond silicon
# (GTH, LDA, 12 Ry, 8 bands), each case in a fresh directory:
#   bands-path: a band run along Gamma-X-U|K-Gamma-L (41 points) after a shifted-grid SCF, on 2
#     processes: the high-symmetry listing and the report; the band file's header, its points
#     the run's and its energies a permutation of the run's at every point; the two-dimensional
#     Delta5 states of Gamma-X kept on one pair of band numbers across the crossing with the
#     Delta2' band (the plain energy order loses them); the plottable file against the path
#     length rebuilt from the band file; gnuplot draws it. The same with the ultrasoft species.
#   bands-spin: collinear spin, spin_component 1 and 2: each band file holds its 41 points.
#   bands-pools: no_overlap with 1, 2 and 3 pools writes the same band file.
#   plot-2d: a 3 x 4 plane of k points: 8 maps of 12 lines, the in-plane coordinates, the
#     energies those of the run; the same files with 2 and 3 pools; 11 points refused; a blank
#     stem writes the maps .1 ... .8.
#   bands-errors: two pools with ordering on, spin_component 3, a gamma-only run, lp with a
#     momentum file that cannot be opened, a bad namelist, another layout without collected
#     wavefunctions: status 1 and the message; a blank filband writes no file and ends with 0.
#   levelcount: {Gaussian read from the file, Methfessel-Paxton 1 read from the input,
#     tetrahedra} x {nspin 1, 2} on hole-doped silicon (7 electrons, a metal, 4x4x4 unshifted):
#     the header, the grid up to the lowest top-band energy plus 3 widths, at E_F the number of
#     electrons; the default run of an insulator (a width equal to the step).
#   levelcount-errors: two pools, an output file that cannot be opened.
#   links: a save whose eigenvalue links name their files by an absolute path and by a path
#     that leaves the save and comes back: the density of states of the plain save.
#   surfacer: the count line, the BXSF file read back independently: the run without symmetry
#     gives every grid value equal to the run's energy there; the symmetric run the same grids;
#     a 2x2x2 mesh has the grid line "    3    3    3" and 27 values per band; spin gives two
#     files. Refusals: a shifted mesh, two pools.
# Usage: check_bandstool.sh CASE MPIEXEC TARVEL BIN_DIR EXAMPLE_DIR PYTHON WRITE_TEST_PSEUDO
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 bin=$4 example=$5 python=$6 write_pseudo=${7:-}
check_label=$case_name
here=$(cd "$(dirname "$0")" && pwd)
check="$python $here/bandstool_check.py"
reader="$python $here/../postproc/bxsf_reader.py"
make_work bandstool
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1

# input NAME CALCULATION OUTDIR [&SYSTEM lines] [K_POINTS card and lines] [pseudopotential]
input() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = '$2'
  prefix = 'si'
  outdir = '$3'
  pseudo_dir = '.'
  wf_collect = .true.
/
&SYSTEM
  ibrav = 2
  celldm(1) = 10.20
  nat = 2
  ntyp = 1
  ecutwfc = 12.0
  input_dft = 'PZ'
  nbnd = 8
  ${4:-}
/
&ELECTRONS
  conv_thr = 1.0d-10
/
ATOMIC_SPECIES
  Si  28.0855  ${6:-Si.gth}
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
${5:-K_POINTS automatic
  4 4 4 1 1 1}
IN
}
run() { # NAME NP [options]: tarvel must end with status 0
  local name=$1 np=$2
  shift 2
  "$mpiexec" -n "$np" "$tarvel" "$@" -i "$name.in" < /dev/null > "$name.out" 2> "$name.err" ||
    fail "$name: tarvel ended with status $?: $(grep -m1 -A1 'Error in routine' "$name.out")"
}
# tool PROGRAM NAME NP [options]: the namelist in NAME.in; the status in $status
tool() {
  local program=$1 name=$2 np=$3
  shift 3
  "$mpiexec" -n "$np" "$bin/$program" "$@" -i "$name.in" < /dev/null > "$name.out" 2> "$name.err"
  status=$?
}
ok() { [ "$status" -eq 0 ] || fail "$1 ended with status $status: $(grep -m1 -A1 'Error in routine' "$1.out")"; }
refused() { # NAME ROUTINE MESSAGE CODE: status 1 and the framed message
  [ "$status" -eq 1 ] || fail "$1: status $status, expected 1"
  grep -A1 "Error in routine $2 ($4):" "$1.out" | grep -qF -- "$3" ||
    fail "$1: no error of $2 ($4) '$3': $(grep -m1 -A1 'Error in routine' "$1.out")"
}
fermi() { sed -n 's/.*the Fermi energy is *\([-0-9.]*\) ev.*/\1/p' "$1.out" | tail -1; }
path="K_POINTS tpiba_b
6
  0.0 0.0 0.0 10
  0.0 1.0 0.0 5
  0.25 1.0 0.25 1
  0.75 0.75 0.0 12
  0.0 0.0 0.0 12
  0.5 0.5 0.5 1"
metal="tot_charge = 1.0"
gauss="occupations = 'smearing', smearing = 'gaussian', degauss = 0.02"
spin="nspin = 2, starting_magnetization(1) = 0.3"
unshifted="K_POINTS automatic
  4 4 4 0 0 0"

case $case_name in
  bands-path)
    for kind in nc us; do
      pp=Si.gth pair="6 7"
      if [ $kind = us ]; then
        pp=Si.us.upf pair="7 8"
        "$write_pseudo" Si.us.upf ultrasoft || fail "the ultrasoft species was not written"
      fi
      input scf$kind scf ./$kind "" "" $pp
      run scf$kind 2
      input path$kind bands ./$kind "" "$path" $pp
      run path$kind 2
      printf "&bands\n outdir = './%s', prefix = 'si', filband = 'bands%s.out'\n/\n" $kind $kind > b$kind.in
      tool bands b$kind 2
      ok b$kind
      has b$kind.out "     high-symmetry point:  0.0000 0.0000 0.0000   x coordinate   0.0000"
      [ "$(grep -c 'high-symmetry point: .*   x coordinate' b$kind.out)" -eq 6 ] ||
        fail "b$kind: not 6 high-symmetry points"
      has b$kind.out "     Bands written to file bands$kind.out"
      [ "$(head -1 bands$kind.out)" = " &plot nbnd=   8, nks=    41 /" ] ||
        fail "bands$kind.out begins '$(head -1 bands$kind.out)'"
      $check permutation bands$kind.out path$kind.out || fail "$kind: energies"
      # Delta5 (two-dimensional along Gamma-X): bands 3-4 and the conduction pair (6-7 with the
      # GTH species, which crosses the Delta2' band; 7-8 with the ultrasoft one).
      $check degenerate bands$kind.out 2 10 3 4 || fail "$kind: valence Delta5 pair"
      $check degenerate bands$kind.out 2 10 $pair || fail "$kind: conduction Delta5 pair not followed"
      $check plottable bands$kind.out bands$kind.out.gnu || fail "$kind: plottable file"
      if command -v gnuplot > /dev/null; then
        gnuplot -e "set term dumb; plot 'bands$kind.out.gnu' w l" > /dev/null 2>&1 ||
          fail "gnuplot did not draw bands$kind.out.gnu"
      fi
    done
    # The plain energy order does not keep the pair on bands 6-7.
    printf "&bands\n outdir = './nc', prefix = 'si', filband = 'plainbands.out', no_overlap = .true.\n/\n" > plain.in
    tool bands plain 2
    ok plain
    $check permutation plainbands.out pathnc.out || fail "plain: energies"
    $check degenerate plainbands.out 2 10 6 7 > /dev/null && fail "plain order kept the crossing pair" ;;
  bands-spin)
    # Collinear spin: spin_component 2 writes the second half of the points. The SCF stops
    # early, while the cell still carries a moment, so that the two spins differ.
    input scf scf ./out "$metal
  $gauss
  $spin"
    sed -i 's/conv_thr = 1.0d-10/conv_thr = 5.0d-2/' scf.in
    run scf 2
    input path bands ./out "$metal
  $gauss
  $spin" "$path"
    run path 2
    for c in 1 2; do
      printf "&bands\n outdir = './out', prefix = 'si', filband = 's%s.out', spin_component = %s\n/\n" $c $c > sc$c.in
      tool bands sc$c 2
      ok sc$c
      [ "$(head -1 s$c.out)" = " &plot nbnd=   8, nks=    41 /" ] || fail "s$c.out begins '$(head -1 s$c.out)'"
    done
    $check permutation s1.out path.out 0 || fail "spin up: energies"
    $check permutation s2.out path.out 41 || fail "spin down: energies"
    $check same-bands s1.out s2.out 2> /dev/null > /dev/null && fail "the two spins gave one band file" ;;
  bands-pools)
    input scf scf ./out
    run scf 2
    input path bands ./out "" "$path"
    run path 2
    for nk in 1 2 3; do
      printf "&bands\n outdir = './out', prefix = 'si', filband = 'b%s.out', no_overlap = .true.\n/\n" $nk > p$nk.in
      tool bands p$nk $nk -nk $nk
      ok p$nk
      $check same-bands b1.out b$nk.out || fail "$nk pools: another band file"
      cmp -s b1.out.gnu b$nk.out.gnu || fail "$nk pools: another plottable file"
    done
    $check permutation b2.out path.out || fail "2 pools: energies" ;;
  plot-2d)
    input scf scf ./out
    run scf 2
    # Rows of 3 points along (0.1, 0, 0), 4 rows 0.2 apart along (0, 0, 1).
    list="K_POINTS tpiba
12"
    for i in 0 1 2 3; do
      for j in 0 1 2; do
        list="$list
  $(awk -v i=$i -v j=$j 'BEGIN {printf "%.4f 0.1 %.4f 1.0", 0.1 * j, 0.2 * i}')"
      done
    done
    cp -r out out11
    input grid bands ./out "" "$list"
    run grid 2
    # Eleven of the points: the rows of three do not fill the block.
    input grid11 bands ./out11 "" "$(echo "$list" | sed '2s/12/11/;$d')"
    run grid11 2
    printf "&bands\n outdir = './out11', prefix = 'si', plot_2d = .true.\n/\n" > m11.in
    tool bands m11 2
    refused m11 punch_band_2d "Problems with k points" 1
    printf "&bands\n outdir = './out', prefix = 'si', plot_2d = .true., filband = ' '\n/\n" > mblank.in
    tool bands mblank 2
    ok mblank
    # A blank stem: the map files are named by the band number alone.
    [ -s .1 ] && [ -s .8 ] || fail "a blank stem did not write the map files .1 ... .8"
    rm -f ./.[0-9]*
    for nk in 1 2 3; do
      mkdir -p nk$nk
      printf "&bands\n outdir = './out', prefix = 'si', filband = 'nk%s/map', plot_2d = .true.\n/\n" $nk > m$nk.in
      tool bands m$nk $nk -nk $nk
      ok m$nk
    done
    for b in 1 2 3 4 5 6 7 8; do
      [ -f nk1/map.$b ] || { fail "no file map.$b"; continue; }
      [ "$(wc -l < nk1/map.$b)" -eq 12 ] || fail "map.$b has $(wc -l < nk1/map.$b) lines"
      cmp -s nk1/map.$b nk2/map.$b || fail "map.$b differs with 2 pools"
      cmp -s nk1/map.$b nk3/map.$b || fail "map.$b differs with 3 pools"
    done
    [ -f nk1/map.9 ] && fail "a ninth map file"
    # Columns: i |dk2| (0.2), (j - 1) |dk1| (0.1), and band b of the run at point 3 i + j.
    awk '/bands \(ev\):/ {getline; getline; n++; for (b = 1; b <= 8; b++) print n, b, $b}' grid.out > run.eig
    for b in 1 5 8; do
      awk -v b=$b 'NR == FNR {if ($2 == b) e[$1] = $3; next}
        {n = FNR; i = int((n - 1) / 3); j = (n - 1) % 3;
         d = ($1 - 0.2 * i)^2 + ($2 - 0.1 * j)^2; de = $3 - e[n]; if (de < 0) de = -de;
         if (d > 1e-10 || de > 1.1e-4) {print "line " n ": " $0 " expected " 0.2 * i, 0.1 * j, e[n]; bad = 1}}
        END {exit bad}' run.eig nk1/map.$b || fail "map.$b columns"
    done ;;
  bands-errors)
    input scf scf ./out
    run scf 2
    printf "&bands\n outdir = './out', prefix = 'si'\n/\n" > pools.in
    tool bands pools 2 -nk 2
    refused pools bands "pools not implemented" 2
    printf "&bands\n outdir = './out', prefix = 'si', spin_component = 3\n/\n" > spin3.in
    tool bands spin3 2
    refused spin3 punch_bands "incorrect spin_component" 1
    printf "&bands\n outdir = './out', prefix = 'si', lp = .true., filp = 'no/such/dir/p.dat'\n/\n" > lp.in
    tool bands lp 2
    refused lp write_p_avg "Opening filband file" "[0-9]*"
    printf "&bands\n outdir = './out', prefix = 'si', filband = ' '\n/\n" > blank.in
    rm -f bands.out*
    tool bands blank 2
    ok blank
    ls bands.out* > /dev/null 2>&1 && fail "a blank filband wrote $(ls bands.out*)"
    printf "&bands\n outdir = './out', prefix = 'si', filband = 'no/such/dir/b.out'\n/\n" > nodir.in
    tool bands nodir 2
    refused nodir punch_band "Opening filband file" "[0-9]*"
    printf "&bands\n outdir = './out', prefix = 'si', wrong = 1\n/\n" > badnl.in
    tool bands badnl 1
    refused badnl bands "reading bands namelist" "[0-9]*"
    # Saved on 2 processes without collected wavefunctions, read on 1.
    input scratch scf ./scratch
    sed -i '/wf_collect/d' scratch.in
    run scratch 2
    printf "&bands\n outdir = './scratch', prefix = 'si'\n/\n" > layout.in
    tool bands layout 1
    refused layout bands "tarvel.x run with a different number of procs/pools. Use wf_collect=.true." 1
    input gamma scf ./gamma "" "K_POINTS gamma"
    run gamma 1
    printf "&bands\n outdir = './gamma', prefix = 'si'\n/\n" > gam.in
    tool bands gam 1
    refused gam bands "gamma_only case not implemented" 1 ;;
  levelcount)
    mp="occupations = 'smearing', smearing = 'mp', degauss = 0.02"
    tetra="occupations = 'tetrahedra'"
    for s in 1 2; do
      sp=""
      [ $s = 2 ] && sp=$spin
      input g$s scf ./g$s "$metal
  $gauss
  $sp" "$unshifted"
      input m$s scf ./m$s "$metal
  $mp
  $sp" "$unshifted"
      input t$s scf ./t$s "$metal
  $tetra
  $sp" "$unshifted"
      for r in g$s m$s t$s; do run $r 2; done
      printf "&levelcount\n outdir = './g%s', prefix = 'si'\n/\n" $s > lg$s.in
      printf "&levelcount\n outdir = './m%s', prefix = 'si', fildos = 'mp%s.dos', degauss = 0.02, ngauss = 1\n/\n" $s $s > lm$s.in
      printf "&levelcount\n outdir = './t%s', prefix = 'si', fildos = 't%s.dos'\n/\n" $s $s > lt$s.in
      tool levelcount lg$s 2
      ok lg$s
      mv si.dos g$s.dos
      has lg$s.out "     Gaussian broadening (read from file): ngauss,degauss=   0    0.020000"
      tool levelcount lm$s 2
      ok lm$s
      has lm$s.out "     Gaussian broadening (read from input): ngauss,degauss=   1    0.020000"
      tool levelcount lt$s 1
      ok lt$s
      has lt$s.out "     Tetrahedra used"
      w=$(awk 'BEGIN { print 0.02 * 13.605691930242388 }')
      $check dos g$s.dos 8 7 "$(fermi g$s)" 0.02 g$s.out "$w" || fail "Gaussian, nspin $s"
      $check dos mp$s.dos 8 7 "$(fermi m$s)" 0.02 m$s.out "$w" || fail "Methfessel-Paxton, nspin $s"
      $check dos t$s.dos 8 7 "$(fermi t$s)" 0.02 t$s.out 0 || fail "tetrahedra, nspin $s"
    done
    # An insulator without smearing: the width is the step (0.01 eV); E_F in the gap.
    input ins scf ./ins
    run ins 2
    printf "&levelcount\n outdir = './ins', prefix = 'si', fildos = 'ins.dos'\n/\n" > lins.in
    tool levelcount lins 1
    ok lins
    has lins.out "     Gaussian broadening (default values): ngauss,degauss=   0    0.000735"
    # E_F half way across the gap of the run's report.
    gap=$(sed -n 's/.*highest occupied, lowest unoccupied level (ev): *\([-0-9.]*\) *\([-0-9.]*\).*/\1 \2/p' ins.out | tail -1)
    $check dos ins.dos 8 8 "$(echo "$gap" | awk '{print ($1 + $2) / 2}')" 1e-3 ins.out 0.01 || fail "insulator" ;;
  levelcount-errors)
    input scf scf ./out
    run scf 2
    printf "&levelcount\n outdir = './out', prefix = 'si'\n/\n" > pools.in
    tool levelcount pools 2 -nk 2
    refused pools levelcount "pools not implemented, or incorrect file read" 1
    printf "&levelcount\n outdir = './out', prefix = 'si', fildos = 'no/such/dir/x.dos'\n/\n" > nofile.in
    tool levelcount nofile 1
    [ "$status" -eq 1 ] || fail "nofile: status $status"
    grep -A1 "Error in routine levelcount" nofile.out | grep -qF "no/such/dir/x.dos" ||
      fail "nofile: the message does not name the file"
    printf "&levelcount\n outdir = './out', prefix = 'si', deltae = 'x'\n/\n" > badnl.in
    tool levelcount badnl 1
    refused badnl levelcount "reading levelcount namelist" "[0-9]*" ;;
  links)
    # The links of a saved run may name their files by an absolute path or by a relative path
    # that leaves the save and comes back: the tool reads the same eigenvalues either way.
    input scf scf ./out
    run scf 2
    printf "&levelcount\n outdir = './out', prefix = 'si', fildos = '%s.dos'\n/\n" ref > ref.in
    tool levelcount ref 1
    ok ref
    save=out/si.save
    links=$(grep -o 'strata_link="[^"]*eigenval[^"]*"' $save/data-file.xml | sed 's/strata_link="//; s/"$//')
    first=$(echo "$links" | sed -n 1p) second=$(echo "$links" | sed -n 2p)
    [ -n "$first" ] && [ -n "$second" ] || fail "the save holds fewer than two eigenvalue links"
    mkdir -p elsewhere
    mv "$save/$first" elsewhere/eig1.xml
    moved="$work/elsewhere/eig1.xml" back="../si.save/${second#./}"
    sed -i "s|strata_link=\"$first\"|strata_link=\"$moved\"|; s|strata_link=\"$second\"|strata_link=\"$back\"|" \
      $save/data-file.xml
    grep -qF "strata_link=\"$moved\"" $save/data-file.xml && grep -qF "strata_link=\"$back\"" $save/data-file.xml ||
      fail "the links were not rewritten"
    printf "&levelcount\n outdir = './out', prefix = 'si', fildos = '%s.dos'\n/\n" linked > linked.in
    tool levelcount linked 1
    ok linked
    cmp -s ref.dos linked.dos || fail "the density of states read through the links differs" ;;
  surfacer)
    input sym scf ./sym "$metal
  $gauss" "$unshifted"
    input nosym scf ./nosym "$metal
  $gauss
  nosym = .true., noinv = .true." "$unshifted"
    input small scf ./small "$metal
  $gauss" "K_POINTS automatic
  2 2 2 0 0 0"
    input spin scf ./spin "$metal
  $gauss
  $spin" "$unshifted"
    for r in sym nosym small spin; do run $r 2; done
    for r in sym nosym small; do
      printf "&surfacer\n outdir = './%s', prefix = 'si', file_fs = '%s'\n/\n" $r $r > fs$r.in
      tool surfacer fs$r 2
      ok fs$r
      # The run prints E_F with 4 decimals, surfacer with 6: half a unit of the run's last digit.
      awk -v e="$(fermi $r)" '/^        3 bands found crossing Ef = / {d = $NF - e; ok = e != "" && d <= 5.1e-5 && -d <= 5.1e-5}
        END {exit !ok}' fs$r.out || fail "fs$r: count line '$(grep 'crossing' fs$r.out)', E_F $(fermi $r)"
      $reader facts $r.bxsf > $r.facts || fail "$r.bxsf: the reader refused it"
      grep -q "^faces 0.0$" $r.facts || fail "$r.bxsf: far faces differ"
    done
    $check bxsf-run nosym.bxsf nosym.out || fail "nosym: grid values against the run"
    $check bxsf-same sym.bxsf nosym.bxsf 1e-3 || fail "symmetric run: other grids"
    $check bxsf-run small.bxsf small.out > /dev/null && fail "the reduced k list covers every grid point"
    grep -q '^grid_line "    3    3    3"$' small.facts || fail "2x2x2: $(grep grid_line small.facts)"
    [ "$(grep -c '^band .* 27 ' small.facts)" -eq 3 ] || fail "2x2x2: not 27 values in each band"
    grep -q '^grid_line "    5    5    5"$' sym.facts || fail "4x4x4: $(grep grid_line sym.facts)"
    # Default stem, collinear spin: two files, two count lines.
    printf "&surfacer\n outdir = './spin', prefix = 'si'\n/\n" > fsspin.in
    tool surfacer fsspin 1
    ok fsspin
    has fsspin.out " spin-up bands found crossing Ef ="
    has fsspin.out " spin-down bands found crossing Ef ="
    for f in si_fsup.bxsf si_fsdw.bxsf; do
      $reader facts $f > $f.facts || fail "$f: the reader refused it"
    done
    $check bxsf-same si_fsup.bxsf si_fsdw.bxsf 1e-3 || fail "spin: up and down differ (no moment)"
    # Refusals.
    input shifted scf ./shifted "$metal
  $gauss"
    run shifted 1
    printf "&surfacer\n outdir = './shifted', prefix = 'si'\n/\n" > fsshift.in
    tool surfacer fsshift 1
    refused fsshift fill_fs_grid "uniform unshifted k-point grid expected" 1
    printf "&surfacer\n outdir = './sym', prefix = 'si'\n/\n" > fspools.in
    tool surfacer fspools 2 -nk 2
    refused fspools surfacer "pools not implemented" 2 ;;
  *)
    fail "unknown case" ;;
esac
if [ "$failures" -gt 0 ]; then
  for f in *.out; do echo "---- $f"; tail -n 30 "$f"; done
  exit 1
fi
echo "PASS [$case_name]"

#!/usr/bin/env bash
# head on methane (tests/data/gw/ch4: the cube, the pseudopotentials, 15 Ry), saved here by
# tarvel at k = Gamma without the Gamma-point tricks (K_POINTS automatic 1 1 1), which the phonon
# reader refuses. Judged by check_head.py with numpy.
#   static:  epsil, lnoloc, trans = .false., l_head, grid_type 3, nsteps_lanczos 40: status 0,
#            "Freq" lines and one "Dielectric constant in cartesian axis" tensor per frequency,
#            the printed diagonals those of ".head", both files in outdir/_ph0/; head(0) equals
#            eps_inf - 1 of vibrax's field response without local fields on the same save (1e-3)
#            and carries no +1; the static wings are 8 pi times the Fourier components of
#            vibrax's response density to the field (fildrho, by numpy's FFT, 1e-4); the
#            band buffer ch4.wfc1 of the collected save is deleted; on 3 processes the same
#            files (1e-8).
#   kpoints: the same on a save of two k points (K_POINTS automatic 2 1 1): the plane-wave list
#            file and the band buffer of each k point; head(0) against vibrax again; with two
#            pools (-nk 2) the refusal "not summed over pools", status 1.
#   curve:   grid_type 3 up to 200 Ry: head(iw) positive and decreasing; w^2 head and
#            w^2 |wing| (a density response has no 1/w term) level off over the last three
#            frequencies within 5%; the wing at G = 0 is 0.
#   layout:  len_head_block_freq 4 with 10 frequencies: blocks of 4, 4 and 2 and the same files
#            as one block; len_head_block_wfc 1 against 0: the same files; ".e_head" holds
#            4 + 3 (n_gauss + 1) records; grid_type 5 (n 3, second_grid_n 2, second_grid_i 1)
#            records n_gauss 9 and the ten frequencies of the refined grid; l_scissor false with
#            scissor values: the values are ignored; with l_scissor the static head falls.
#   wings:   the wings of the static run in the G order of the run (built by check_head.py for the
#            cube): symmetric under the C2 and C3 turns of the molecule, W(-G) = conj W(G);
#            quasiprep, on the Gamma-point save of the same molecule, reads them (status 0) and
#            writes ".wing" on the head program's grid.
#   metal:   smeared occupations: "called in the wrong case", status 1.
#   input:   the head keys are not vibrax's ("reading inputph namelist" from vibrax), nor is
#            vibrax's verbosity the head's; electron_phonon 'simple' clears trans (no lnoloc
#            contradiction), 'interpolated' keeps it; grid_type 1
#            and nsteps_lanczos 1 are refused at input, status 1; so is a save made with
#            K_POINTS gamma ("cannot start from tarvel.x data file using Gamma-point tricks"), and
#            runs with ultrasoft and with PAW species (the chains use H without S, the response
#            density has no augmentation charges), and a noncollinear save (chains of one
#            spinor component).
# Usage: check_head.sh CASE MPIEXEC HEAD VIBRAX TARVEL PYTHON [QUASIPREP]
set -uo pipefail
case_name=$1 mpiexec=$2 head=$3 vibrax=$4 tarvel=$5 python=$6 quasiprep=${7-}
check_label="head $case_name"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../support/check-lib.sh"
judge="$here/check_head.py"
make_work "head_$case_name"
cd "$work" || exit 1

# save NAME KPOINTS [EXTRA]: the CH4 ground state with K_POINTS automatic KPOINTS 0 0 0 in
# directory NAME (prefix ch4); EXTRA goes into &SYSTEM.
save() {
  mkdir -p "$1"
  cp "$here/../../data/pseudo/C_nc_pz.UPF" "$here/../../data/pseudo/H_nc_pz.UPF" "$1/"
  sed -e "s/^K_POINTS gamma/K_POINTS automatic\n  $2 0 0 0/" \
    -e "s/^  ecutwfc = 15.0, nbnd = 8/  ecutwfc = 15.0, nbnd = 8 ${3-}/" \
    "$here/../../data/gw/ch4/ch4.scf.in" > "$1/scf.in"
  (cd "$1" && launch 1 "$tarvel" -i scf.in > scf.out 2> scf.err) ||
    die "tarvel on $1: $(first_error "$1/scf.out")"
}

# head_input NAME KEYS: a head input with the field part and KEYS.
head_input() {
  printf '%s\n' "head of CH4" "&inputph" "  prefix = 'ch4', outdir = './', trans = .false.," \
    "  $2" "/" "0.0 0.0 0.0" > "$1.in"
}

# eps_inf DIR: vibrax's eps_xx without local fields on the save in DIR; its response density to
# the field is kept as DIR/drho.E.
eps_inf() {
  (cd "$1" && printf '%s\n' "field" "&inputph" \
    "  prefix = 'ch4', outdir = './', epsil = .true., lnoloc = .true., trans = .false.," \
    "  fildrho = 'drho'" "/" "0.0 0.0 0.0" > field.in &&
    launch 1 "$vibrax" -i field.in > field.out 2> field.err && cp _ph0/ch4.drho.E1 drho.E) ||
    fail "vibrax in $1: $(first_error "$1/field.out")"
  awk '/Dielectric constant in cartesian axis \(DV_Hxc=0\)/ {n = NR} n && NR == n + 2 {print $2; exit}' \
    "$1/field.out"
}

static_keys="epsil = .true., lnoloc = .true., l_head = .true., grid_type = 3, omega_gauss = 20.0, n_gauss = 9, nsteps_lanczos = 40"

case $case_name in
static)
  save s "1 1 1"
  eps=$(eps_inf s)
  [ -n "$eps" ] || die "no eps_inf from vibrax"
  cd s || exit 1
  rm -rf _ph0
  head_input head "$static_keys"
  run_ok head 1 "$head" || die "head did not finish"
  has head.out "Freq"
  [ "$(grep -c '^ Freq ' head.out)" -eq 10 ] || fail "not 10 Freq lines"
  present _ph0/ch4.head _ph0/ch4.e_head
  # The save holds its wavefunctions collected: the band buffer is deleted at the end.
  [ ! -e ch4.wfc1 ] || fail "ch4.wfc1 of a collected save is kept"
  "$python" "$judge" static _ph0/ch4.head "$eps" 1e-3 || fail "static limit"
  "$python" "$judge" printed _ph0/ch4.head head.out || fail "printed tensors"
  "$python" "$judge" records _ph0/ch4.e_head 10 || fail "e_head records"
  "$python" "$judge" drho _ph0/ch4.e_head drho.E 25 10.0 60.0 || fail "static wings against drho"
  mkdir one && cp _ph0/ch4.head _ph0/ch4.e_head one/
  run_ok head 3 "$head" || die "head on 3 processes"
  "$python" "$judge" same _ph0/ch4.head one/ch4.head head 1e-8 || fail "3 processes: .head"
  "$python" "$judge" same _ph0/ch4.e_head one/ch4.e_head e_head 1e-8 || fail "3 processes: .e_head"
  ;;
kpoints)
  save k "2 1 1"
  eps=$(eps_inf k)
  cd k || exit 1
  head_input head "$static_keys"
  run_ok head 1 "$head" || die "head did not finish"
  "$python" "$judge" static _ph0/ch4.head "$eps" 1e-3 || fail "static limit, two k points"
  rm -f CRASH
  launch 2 "$head" -nk 2 -i head.in > pools.out 2> pools.err && fail "two pools: status 0"
  grep -q "not summed over pools" pools.out || fail "two pools: $(first_error pools.out)"
  ;;
curve)
  save c "1 1 1"
  cd c || exit 1
  head_input curve "l_head = .true., grid_type = 3, omega_gauss = 200.0, n_gauss = 10, nsteps_lanczos = 40"
  run_ok curve 1 "$head" || die "head did not finish"
  "$python" "$judge" curve _ph0/ch4.head _ph0/ch4.e_head || fail "the curve"
  ;;
layout)
  save l "1 1 1"
  cd l || exit 1
  keys="l_head = .true., grid_type = 3, omega_gauss = 20.0, n_gauss = 9, nsteps_lanczos = 20"
  run_case() {  # run_case NAME KEYS: head, its files kept in NAME/
    head_input "$1" "$2"
    run_ok "$1" 1 "$head" || return 1
    mkdir -p "$1" && cp _ph0/ch4.head _ph0/ch4.e_head "$1/"
  }
  run_case all "$keys"
  run_case freq4 "$keys, len_head_block_freq = 4"
  [ "$(grep -c 'FREQUENCY BLOCK' freq4.out)" -eq 3 ] || fail "len_head_block_freq 4: not 3 blocks"
  [ "$(grep -c 'FREQUENCY BLOCK' all.out)" -eq 1 ] || fail "len_head_block_freq 0: not 1 block"
  # 4, 4 and 2 frequencies: the tensors printed between the block lines
  sizes=$(awk '/FREQUENCY BLOCK/ {if (n) printf "%d ", n; n = 0} /Dielectric constant in cartesian axis $/ {n++} END {printf "%d", n}' freq4.out)
  [ "$sizes" = "4 4 2" ] || fail "frequency blocks of $sizes"
  "$python" "$judge" records freq4/ch4.e_head 10 || fail "e_head records in blocks"
  for k in head e_head; do
    "$python" "$judge" same freq4/ch4.$k all/ch4.$k $k 1e-12 || fail "blocks of 4: .$k"
  done
  run_case wfc1 "$keys, len_head_block_wfc = 1"
  [ "$(grep -c 'BLOCK : ' wfc1.out)" -gt "$(grep -c 'BLOCK : ' all.out)" ] ||
    fail "len_head_block_wfc 1: no more band blocks"
  for k in head e_head; do
    "$python" "$judge" same wfc1/ch4.$k all/ch4.$k $k 1e-12 || fail "band blocks of 1: .$k"
  done
  run_case ignored "$keys, scissor = 2.0, 3.0"
  for k in head e_head; do
    "$python" "$judge" same ignored/ch4.$k all/ch4.$k $k 1e-12 || fail "scissor without l_scissor: .$k"
  done
  run_case opened "$keys, l_scissor = .true., scissor = -1.0, 1.0"
  "$python" -c "
import sys; sys.path.insert(0, '$here/..'); import unformatted as uf
a = uf.reals(uf.records('all/ch4.head')[3])[0]; b = uf.reals(uf.records('opened/ch4.head')[3])[0]
sys.exit(0 if 0 < b < a else f'head(0) {b} with the gap opened by 2 eV, {a} without')" ||
    fail "the scissor"
  run_case grid5 "l_head = .true., grid_type = 5, omega_gauss = 12.0, n_gauss = 3, second_grid_n = 2, second_grid_i = 1, nsteps_lanczos = 10"
  "$python" "$judge" grid5 grid5/ch4.head grid5/ch4.e_head 3 2 1 12.0 || fail "grid 5"
  ;;
wings)
  [ -x "$quasiprep" ] || die "wings: no quasiprep given"
  save w "1 1 1"
  cd w || exit 1
  head_input head "$static_keys"
  run_ok head 2 "$head" || die "head did not finish"
  "$python" "$judge" symmetry _ph0/ch4.e_head 10.0 60.0 || fail "the symmetry of the wings"
  mkdir -p ../g/_ph0
  cp "$here/../../data/gw/ch4/ch4.scf.in" "$here/../../data/pseudo/C_nc_pz.UPF" \
    "$here/../../data/pseudo/H_nc_pz.UPF" ../g/
  cp _ph0/ch4.e_head ../g/_ph0/
  cd ../g || exit 1
  launch 1 "$tarvel" -i ch4.scf.in > scf.out 2> scf.err || die "tarvel: $(first_error scf.out)"
  printf '%s\n' "&inputquasiprep" \
    "  prefix = 'ch4', outdir = './', num_nbndv = 4, num_nbnds = 8, lanczos_restart = 4" "/" > qp.in
  run_ok qp 2 "$quasiprep" || die "quasiprep did not read the wings"
  present ch4.wing
  "$python" "$judge" wing ch4.wing _ph0/ch4.e_head || fail "the grid of .wing"
  ;;
metal)
  save m "1 1 1" ", occupations = 'smearing', degauss = 0.02"
  cd m || exit 1
  head_input metal "l_head = .true., grid_type = 3, omega_gauss = 2.0, n_gauss = 2, nsteps_lanczos = 10"
  rm -f CRASH
  launch 1 "$head" -i metal.in > metal.out 2> metal.err
  status=$?
  [ "$status" -eq 1 ] || fail "metal: status $status"
  has metal.out "called in the wrong case"
  ;;
input)
  save i "1 1 1"
  cd i || exit 1
  head_input keys "l_head = .true., grid_type = 3, omega_gauss = 2.0, n_gauss = 2, nsteps_lanczos = 10"
  launch 1 "$vibrax" -i keys.in > vibrax.out 2> vibrax.err && fail "vibrax read the head keys"
  has vibrax.out "reading inputph namelist"
  # verbosity is a key of vibrax's reader, not of the head's.
  head_input verb "l_head = .true., grid_type = 3, omega_gauss = 2.0, n_gauss = 2, nsteps_lanczos = 10, verbosity = 'high'"
  launch 1 "$head" -i verb.in > verb.out 2> verb.err && fail "head read verbosity"
  has verb.out "reading inputph namelist"
  head_input g1 "l_head = .true., grid_type = 1, omega_gauss = 2.0, n_gauss = 2, nsteps_lanczos = 10"
  launch 1 "$head" -i g1.in > g1.out 2> g1.err && fail "grid_type 1: status 0"
  has g1.out "grid_type 1 is not one of 0, 2, 3, 4, 5"
  head_input n1 "l_head = .true., grid_type = 3, omega_gauss = 2.0, n_gauss = 2, nsteps_lanczos = 1"
  launch 1 "$head" -i n1.in > n1.out 2> n1.err && fail "nsteps_lanczos 1: status 0"
  has n1.out "nsteps_lanczos must be at least 2"
  # simple electron-phonon clears trans, so trans with lnoloc is no contradiction; with
  # interpolated electron-phonon trans stays and is one
  for mode in simple interpolated; do
    printf '%s\n' "head of CH4" "&inputph" "  prefix = 'ch4', outdir = './', trans = .true.," \
      "  electron_phonon = '$mode', epsil = .true., lnoloc = .true., l_head = .true.," \
      "  grid_type = 3, omega_gauss = 2.0, n_gauss = 2, nsteps_lanczos = 10" "/" "0.0 0.0 0.0" \
      > ep_$mode.in
    launch 1 "$head" -i ep_$mode.in > ep_$mode.out 2> ep_$mode.err
  done
  lacks ep_simple.out "only dielectric constant with lrpa or lnoloc"
  has ep_interpolated.out "only dielectric constant with lrpa or lnoloc"
  # the fixture's own save, K_POINTS gamma: the phonon reader refuses the Gamma-point tricks
  mkdir -p ../gamma
  cp "$here/../../data/gw/ch4/ch4.scf.in" "$here/../../data/pseudo/C_nc_pz.UPF" \
    "$here/../../data/pseudo/H_nc_pz.UPF" ../gamma/
  cp g1.in ../gamma/tricks.in
  cd ../gamma || exit 1
  sed -i 's/grid_type = 1/grid_type = 3/' tricks.in
  launch 1 "$tarvel" -i ch4.scf.in > scf.out 2> scf.err || die "tarvel: $(first_error scf.out)"
  launch 1 "$head" -i tricks.in > tricks.out 2> tricks.err && fail "Gamma-point tricks: status 0"
  has tricks.out "cannot start from tarvel.x data file using Gamma-point tricks"
  # ultrasoft silicon: the chains of H alone are not those of (H - e S); refused
  mkdir -p ../us
  cp "$here/../../data/pseudo/Si_us_pz.UPF" ../us/
  cd ../us || exit 1
  printf '%s\n' "&CONTROL" "  prefix = 'si', outdir = './', pseudo_dir = './'" "/" "&SYSTEM" \
    "  ibrav = 2, celldm(1) = 10.26, nat = 2, ntyp = 1, ecutwfc = 16.0, ecutrho = 96.0" "/" \
    "&ELECTRONS" "/" "ATOMIC_SPECIES" "  Si 28.086 Si_us_pz.UPF" "ATOMIC_POSITIONS alat" \
    "  Si 0.00 0.00 0.00" "  Si 0.25 0.25 0.25" "K_POINTS automatic" "  1 1 1 0 0 0" > scf.in
  launch 1 "$tarvel" -i scf.in > scf.out 2> scf.err || die "tarvel (ultrasoft): $(first_error scf.out)"
  sed "s/'ch4'/'si'/" ../i/n1.in | sed 's/nsteps_lanczos = 1/nsteps_lanczos = 10/' > us.in
  launch 1 "$head" -i us.in > us.out 2> us.err && fail "ultrasoft: status 0"
  has us.out "ultrasoft and PAW species are refused: the Lanczos chains use H without the overlap S"
  # the same silicon with PAW species
  mkdir -p ../paw
  cp "$here/../../data/pseudo/Si_paw_pz.UPF" ../paw/
  sed 's/Si_us_pz.UPF/Si_paw_pz.UPF/' scf.in > ../paw/scf.in
  cp us.in ../paw/paw.in
  cd ../paw || exit 1
  launch 1 "$tarvel" -i scf.in > scf.out 2> scf.err || die "tarvel (PAW): $(first_error scf.out)"
  launch 1 "$head" -i paw.in > paw.out 2> paw.err && fail "PAW: status 0"
  has paw.out "ultrasoft and PAW species are refused"
  # a noncollinear save: the chains hold one plane-wave component per band, H of the run two
  # (without the refusal h_psiq stops with "wrong block dimensions"); refused before them
  cd .. || exit 1
  save nc "1 1 1" ", noncolin = .true."
  cd nc || exit 1
  head_input nc "l_head = .true., grid_type = 3, omega_gauss = 2.0, n_gauss = 2, nsteps_lanczos = 10"
  launch 1 "$head" -i nc.in > nc.out 2> nc.err && fail "noncollinear: status 0"
  has nc.out "the head of a noncollinear run is not computed"
  ;;
*)
  die "unknown case $case_name"
  ;;
esac
finish "head $case_name: all checks passed"

#!/usr/bin/env bash
# locilink on saved tarvel runs of diamond Si (GTH, LDA, 12 Ry) on the full unshifted 4x4x4
# mesh without symmetry, each case in a fresh directory. The coefficients, energies and k points
# of the run are dumped by wfc_dump_probe; locilink_oracle.py writes the .nnkp file (first shell
# of 8 neighbours) and checks the files against sums over those coefficients:
#   si: 4 valence bands, four sp3 trial orbitals: the report lines; .mmn against the direct
#     overlaps sum_G conj(c_mk(G)) c_nk'(G + G_b) (1e-10), M(k+b,-b) = M(k,b)^H for every pair,
#     singular values <= 1, and M(k, 0) = 1 for a neighbour that is k itself; .amn against numpy
#     projections on the closed-form orbitals (1e-6); .eig against the run's energies in eV;
#     UNK files, unformatted and formatted: unit norm on the grid, FFT back to the coefficients;
#     reduce_unk keeps every second point; the .unkg parity coefficients at Gamma (also on 2
#     processes for the spin-down channel of the spin case).
#   zona: 10 trial orbitals (hybrids, s, p, d, f on tilted axes, radial indices 1..3, other
#     zonas and centres): .amn against numpy at three k points (1e-6), the radial integrals by
#     scipy's Simpson rule on the 333-point logarithmic mesh; spin_component 'down' on the
#     unpolarized run: the UNK files of run points 33..64 on their own plane waves.
#   exclude: 10 bands with bands 1 and 2 excluded (band 2 listed twice): every header and row
#     counts 8 bands and the values are those of bands 3..10 (also in .uHu and .uIu).
#   orb: .uHu and .uIu records (read with scipy's FortranFile) and text: .uIu against the direct
#     sums over the shifted neighbour coefficients (1e-10), uIu(b2,b1) = uIu(b1,b2)^H, uIu(b,b)
#     the unit matrix (1e-8) for a neighbour that is k itself and with eigenvalues in (0.95, 1]
#     otherwise (the plane waves outside the sphere of k are dropped); uHu(b,b) Hermitian
#     (1e-10), uHu(b2,b1) = uHu(b1,b2)^H, uHu(k,b2) = uIu(k,b2) diag(e_k) in eV for the
#     neighbour k itself (H on its eigenstates); write_uiu alone; the down channel of a
#     magnetized run (its own potential in H).
#   spin: a spin-polarized run: spin_component 'down' gives the files of run k points 65..128
#     (UNK names ending in .2), 'up' those of 1..64 (.1).
#   parallel: -n 1, -n 2 and -n 4 write the same .mmn and .amn files (but for the date and the
#     last printed digit: sums over plane waves in another order) and identical .eig files; the
#     UNK files gathered from distributed grids hold the periodic parts.
#   errors: a wrong recip_lattice, a missing kpoints block, -nk 2, an l = 4 trial orbital,
#     non-orthogonal axes, a missing .nnkp file, parity on a mesh without
#     Gamma, a run saved on another process count without collected wavefunctions: status 1
#     and the message; an unknown wan_mode ends after " Wannier mode is: " (status 0, nothing
#     written).
#   ultrasoft: the ultrasoft species: M(k, 0) = 1 (S-orthonormal bands), M(k+b,-b) = M(k,b)^H;
#     write_uiu refused;
#     with Wannier90 on the path, its four centres at the bond centres with equal spreads.
#   noncollinear: spinor bands: .mmn against the direct sums over both components, .eig; the
#     .spn Pauli matrices (records and text) Hermitian and against the spinor sums (1e-10);
#     .uHu and .uIu over both components.
#   gamma: a Gamma-only run (half the G sphere): the shell of +-b neighbours is refused (" g_kpb
#     vector is not in the list of Gs"); with the G = 0 neighbour alone, .mmn, .amn (real) and
#     UNK against the dump completed to the whole sphere; 1 and 2 processes write the same
#     files; write_uhu refused.
#   wannier90: Wannier90 (-pp, then the localization) on the files of locilink with four sp3
#     orbitals: the report lines, four centres at the bond centres with equal spreads, the plot
#     of a Wannier function read by ASE; a use_bloch_phases run on the same .mmn has the same
#     Omega_I.
#   hubbard: DFT+U runs of diamond carbon: uHu(k, k) = diag(e_k) with the Hubbard term in H,
#     for atomic, Loewdin-orthonormalized, normalized and file projectors (the file of maxorb),
#     both channels of a magnetized run and a noncollinear full-form run; uHu Hermitian.
# Usage: check_locilink.sh CASE MPIEXEC TARVEL LOCILINK DUMP_PROBE EXAMPLE_DIR PYTHON [MAXORB]
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 locilink=$4 probe=$5 example=$6 python=$7 maxorb=${8:-}
check_label=$case_name
pseudo_dir=$(cd "$example/../../tests/data/pseudo" && pwd)
oracle="$python $(cd "$(dirname "$0")" && pwd)/locilink_oracle.py"
make_work "locilink_${case_name}"
cd "$work" || exit 1
cp "$example/Si.gth" .
# check and link return 1 on failure, so that a chain in a subshell stops and is reported.
check() { local r; r=$($oracle "$@") || { fail "$1: $r"; return 1; }; }

# si_run NAME NBND [SYSTEM line] [species file] [K_POINTS card]: the scf run (wavefunctions
# collected) and its coefficient dump NAME.dump
si_run() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './out', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, ecutwfc = 12.0, input_dft = 'PZ',
  nbnd = $2, nosym = .true., noinv = .true.
  ${3:-}
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  Si  28.0855  ${4:-Si.gth}
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
${5:-K_POINTS automatic
  4 4 4 0 0 0}
IN
  "$mpiexec" -n 1 "$tarvel" -i "$1.in" > "$1.out" 2>&1 || fail "tarvel $1 ended with status $?"
  WFC_OUTDIR=./out/ WFC_PREFIX=$1 WFC_FILE=$1.dump "$mpiexec" -n 1 "$probe" > "$1.probe" 2>&1 ||
    fail "dump of $1 ended with status $?"
}
# link NAME NP SEED NAMELIST-LINES [options]: locilink must end with status 0
link() {
  local name=$1 np=$2 seed=$3 body=$4
  shift 4
  printf "&inputpp\n  outdir = './out', prefix = 'si', seedname = '%s'\n  %s\n/\n" "$seed" "$body" \
    > "$name.li"
  "$mpiexec" -n "$np" "$locilink" "$@" -i "$name.li" > "$name.report" 2>&1
  local status=$?
  [ $status -eq 0 ] || { fail "locilink $name ended with status $status: $(grep -A1 'Error in' "$name.report" | tail -1)"; return 1; }
}
# refused NAME NP SEED BODY MESSAGE [options]
refused() {
  local name=$1 np=$2 seed=$3 body=$4 message=$5
  shift 5
  printf "&inputpp\n  outdir = './out', prefix = 'si', seedname = '%s'\n  %s\n/\n" "$seed" "$body" \
    > "$name.li"
  "$mpiexec" -n "$np" "$locilink" "$@" -i "$name.li" > "$name.report" 2>&1
  local status=$?
  [ $status -eq 1 ] || fail "$name: status $status, expected 1"
  has "$name.report" "$message"
}

case $case_name in
  si)
    si_run si 4
    check nnkp si.dump si.nnkp --proj sp3 --mode self
    link si 1 si "write_unk = .true., write_unkg = .true."
    check unkg si.dump si --ordered
    has si.report "Finding the 32 unkg's per band required for parity signature."
    r=si.report
    for text in "  Checking info from wannier.nnkp file" " - Real lattice is ok" \
      " - Reciprocal lattice is ok" " - K-points are ok" \
      "All neighbours are found" " MMN calculated" " AMN calculated" " UNK written" \
      " Spin CASE ( default = unpolarized )" " Wannier mode is: standalone" "  MMN: iknum =       64"; do
      has $r "$text"
    done
    # Every report line, banners included, starts with the free-format blank.
    for text in "  -----------------" "  *** Reading nnkp " "  *** Compute  A " "  *** Stop pp " \
      "  ------------" "  Reading nscf_save data" "  Spin CASE ( default = unpolarized )"; do
      has_line $r "$text"
    done
    check mmn si.dump si
    check amn si.dump si si.nnkp
    check eig si.dump si
    for k in 00001 00017 00064; do check unk si.dump UNK$k.1; done
    mkdir fmt red && cp si.nnkp fmt/ && cp si.nnkp red/ && ln -s ../out fmt/out && ln -s ../out red/out
    (cd fmt && link fmt 1 si "write_unk = .true., wvfn_formatted = .true., write_mmn = .false., write_amn = .false., write_spn = .true.")
    has_line fmt/fmt.report "  *** M matrix is not computed "
    has_line fmt/fmt.report "  *** A matrix is not computed "
    # write_spn on a collinear run: the five-line notice, no spin file.
    for text in "  -----------------------------------" "  *** Non-collinear calculation is   " \
      "      required for spin              " "      term  to be computed           "; do
      has_line fmt/fmt.report "$text"
    done
    absent fmt/si.spn
    for k in 00001 00030; do check unk si.dump fmt/UNK$k.1 --formatted; done
    (cd red && link red 1 si "write_unk = .true., reduce_unk = .true., write_mmn = .false., write_amn = .false.")
    has red/red.report "n1by2="
    for k in 00001 00030; do check unk si.dump red/UNK$k.1 --reduced UNK$k.1; done
    ;;
  zona)
    si_run si 4
    check nnkp si.dump si.nnkp --proj zona
    link zona 1 si "write_mmn = .false."
    check amn si.dump si si.nnkp
    # The unpolarized run read as a down channel: Wannier k point 1 is run k point 33, whose
    # periodic parts lie on that point's own plane waves (the set-up file lists run points
    # 1..32, each its own neighbour).
    mkdir dn && ln -s ../out dn/out
    awk -v n=32 '/^begin kpoints/ { print; getline; printf "%6d\n", n
        for (i = 0; i < n; ++i) { getline; print }
        while ($0 !~ /^end kpoints/) getline
        print; next }
      /^begin nnkpts/ { print; getline; print "   1"
        for (i = 1; i <= n; ++i) printf "%6d %6d %4d %4d %4d\n", i, i, 0, 0, 0
        skip = 1; next }
      /^end nnkpts/ { skip = 0 } !skip' si.nnkp > dn/si.nnkp
    (cd dn && link dn 1 si "spin_component = 'down', write_unk = .true., write_mmn = .false., write_amn = .false.") &&
      for k in 00001 00032; do check unk si.dump dn/UNK$k.2 --first 33 --nk 32; done
    ;;
  exclude)
    si_run si 10
    check nnkp si.dump si.nnkp --proj sp3 --exclude 1 2 2
    link ex 1 si "write_unk = .true."
    head -2 si.mmn | tail -1 | grep -qE "^ +8 +64 +8$" || fail "mmn header: $(sed -n 2p si.mmn)"
    head -2 si.amn | tail -1 | grep -qE "^ +8 +64 +4$" || fail "amn header: $(sed -n 2p si.amn)"
    check mmn si.dump si --exclude 1 2
    check amn si.dump si si.nnkp --exclude 1 2
    check eig si.dump si --exclude 1 2
    check unk si.dump UNK00005.1 --exclude 1 2
    # The orbital matrices of the 8 included bands (counts 8 64 8, blocks of 64 values).
    mkdir orb && cp si.nnkp orb/ && ln -s ../out orb/out
    (cd orb && link exo 1 si "write_amn = .false., write_mmn = .false., write_uhu = .true., write_uiu = .true." &&
      check orb ../si.dump si si.nnkp --exclude 1 2) || fail "uHu/uIu with excluded bands"
    ;;
  spin)
    # Spin-polarized (magnetization 0): 'down' takes run k points 65..128 as Wannier 1..64.
    si_run si 4 "nspin = 2, starting_magnetization(1) = 0.0, tot_magnetization = 0"
    check nnkp si.dump si.nnkp --proj sp3 --nk 64
    link down 1 si "spin_component = 'down', write_unk = .true."
    has down.report " Spin CASE ( down )"
    has down.report "      65      66"
    check mmn si.dump si --first 65 --nk 64
    check amn si.dump si si.nnkp --first 65 --nk 64
    check eig si.dump si --first 65 --nk 64
    check unk si.dump UNK00064.2 --first 65 --nk 64
    link parity 2 si "spin_component = 'down', write_unkg = .true., write_mmn = .false."
    has parity.report " number g-vectors: "
    check unkg si.dump si --first 65 --nk 64
    [ -e UNK00065.2 ] || [ -e UNK00001.1 ] && fail "UNK files of the wrong k points or spin"
    mkdir up && cp si.nnkp up/ && ln -s ../out up/out
    (cd up && link up 1 si "spin_component = 'up', write_unk = .true., write_mmn = .false.")
    has up/up.report " Spin CASE ( up )"
    (cd up && check eig ../si.dump si --nk 64 && check unk ../si.dump UNK00003.1 --nk 64)
    ;;
  parallel)
    si_run si 6
    check nnkp si.dump si.nnkp --proj sp3 --exclude 1
    for np in 1 2 4; do
      mkdir n$np && cp si.nnkp n$np/ && ln -s ../out n$np/out
      (cd n$np && link run $np si "write_unk = .true.")
    done
    for np in 2 4; do
      for f in si.mmn si.amn; do check same n1/$f n$np/$f; done
      cmp -s n1/si.eig n$np/si.eig || fail "-n $np: si.eig differs"
    done
    cp n1/si.mmn . && check mmn si.dump si --exclude 1
    for np in 2 4; do check unk si.dump n$np/UNK00007.1 --exclude 1; done
    ;;
  errors)
    si_run si 4
    check nnkp si.dump si.nnkp
    check nnkp si.dump recip.nnkp --mode bad-recip
    check nnkp si.dump nok.nnkp --mode no-kpoints
    check nnkp si.dump l4.nnkp --proj l4
    check nnkp si.dump skew.nnkp --proj skew
    refused recip 1 recip "" "Reciprocal lattice mismatch"
    has recip.report "  Something wrong! "
    refused nok 2 nok "" "Could not find kpoints block in nok.nnkp"
    refused pools 2 si "" "pools not implemented" -nk 2
    refused l4 1 l4 "" " l out of range ylm_wannier"
    refused skew 1 skew "" " xaxis and zaxis are not orthogonal !"
    # A mode other than the three ends after its line, with no further output and status 0.
    rm -f si.mmn
    link mode 1 si "wan_mode = 'Library'"
    [ "$(grep -v '^ *$' mode.report | grep -A100 'Wannier mode is:' | tail -n +2)" = "" ] ||
      fail "wan_mode 'Library': output after the mode line"
    has mode.report "  Wannier mode is: Library"
    has mode.report "  Reading nscf_save data"
    [ -e si.mmn ] && fail "wan_mode 'Library' wrote si.mmn"
    refused missing 1 nothere "" "Could not find the file nothere.nnkp"
    [ -e recip.mmn ] && fail "a refused set-up file left a .mmn file"
    # Saved on 1 process without collected wavefunctions, read on 2.
    sed "s/wf_collect = .true./wf_collect = .false./; s/prefix = 'si'/prefix = 'nc'/" si.in > nc.in
    "$mpiexec" -n 1 "$tarvel" -i nc.in > nc.out 2>&1 || fail "tarvel nc ended with status $?"
    printf "&inputpp\n  outdir = './out', prefix = 'nc', seedname = 'si'\n/\n" > nc.li
    "$mpiexec" -n 2 "$locilink" -i nc.li > nc.report 2>&1
    [ $? -eq 1 ] || fail "nc: status not 1"
    has nc.report "tarvel.x run on a different number of procs/pools. Use wf_collect=.true."
    # A shifted mesh has no Gamma point: the parity file is refused before it is opened.
    sed -i "s/4 4 4 0 0 0/2 2 2 1 1 1/; s/prefix = 'si'/prefix = 'sh'/" si.in
    "$mpiexec" -n 1 "$tarvel" -i si.in > sh.out 2>&1 || fail "tarvel sh ended with status $?"
    WFC_OUTDIR=./out/ WFC_PREFIX=sh WFC_FILE=sh.dump "$mpiexec" -n 1 "$probe" > sh.probe 2>&1
    check nnkp sh.dump sh.nnkp
    printf "&inputpp\n  outdir = './out', prefix = 'sh', seedname = 'sh', write_unkg = .true.\n/\n" > sh.li
    "$mpiexec" -n 1 "$locilink" -i sh.li > sh.report 2>&1
    [ $? -eq 1 ] || fail "parity on a shifted mesh: status not 1"
    has sh.report "parity calculation may only be performed at the gamma point."
    [ -e sh.unkg ] && fail "the refused parity run left sh.unkg"
    ;;
  ultrasoft)
    # The augmentation term of the overlaps: at b = 0 the bands are S-orthonormal, and
    # M(k+b, -b) = M(k, b)^H; with Wannier90 the four centres sit at the bond centres.
    cp "$pseudo_dir"/Si_us_pz.UPF .
    si_run si 4 "ecutrho = 96.0" Si_us_pz.UPF
    check nnkp si.dump si.nnkp --proj sp3 --mode self
    link si 1 si ""
    check mmn si.dump si --no-direct --sv-tol 1e-3
    refused uus 1 si "write_uiu = .true." "write_uHu and write_uIu not yet implemented with USP"
    if command -v "${WANNIER90:-wannier90.x}" > /dev/null; then
      w90=${WANNIER90:-wannier90.x}
      w90check="$python $(cd "$(dirname "$0")" && pwd)/wannier90_check.py"
      mkdir w90 && ln -s ../out w90/out && cp si.dump w90/
      (cd w90 && $w90check win si.dump si.win > /dev/null && "$w90" -pp si > pp.log 2>&1 &&
        link w90 2 si "" && "$w90" si > w90.log 2>&1) || fail "Wannier90 on the ultrasoft files"
      r=$($w90check wout si.dump w90/si.wout) || fail "$r"
    fi
    ;;
  noncollinear)
    # Spinor bands of a noncollinear run: the overlaps sum both components.
    si_run si 8 "noncolin = .true., starting_magnetization(1) = 0.5"
    check nnkp si.dump si.nnkp --proj sp3 --mode self
    link si 2 si "write_amn = .false., write_spn = .true., write_uhu = .true., write_uiu = .true."
    has si.report " Spin CASE ( non-collinear )"
    has si.report " SPIN calculated"
    has si.report " *** Compute  Spin "
    has si.report " *** Compute Orb "
    check mmn si.dump si
    check eig si.dump si
    check spn si.dump si
    check orb si.dump si si.nnkp
    mkdir fmt && cp si.nnkp fmt/ && ln -s ../out fmt/out
    (cd fmt && link fmt 1 si "write_amn = .false., write_mmn = .false., write_spn = .true., spn_formatted = .true." &&
      check spn ../si.dump si --formatted) || fail "formatted spn"
    ;;
  orb)
    # The orbital matrices of 4 valence bands with two neighbours that are k itself: the
    # records against the sums over the shifted coefficients, then text files and .uIu alone.
    si_run si 4
    check nnkp si.dump si.nnkp --proj sp3 --mode self
    link si 2 si "write_amn = .false., write_mmn = .false., write_uhu = .true., write_uiu = .true."
    for text in " *** Compute  uHu " " *** Compute  uIu " " iknum =       64" " uHu calculated"; do
      has si.report "$text"
    done
    # Each k index of the orbital matrices on a line of its own.
    has_line si.report "      11"
    check orb si.dump si si.nnkp
    mkdir fmt uiu && cp si.nnkp fmt/ && cp si.nnkp uiu/ && ln -s ../out fmt/out && ln -s ../out uiu/out
    (cd fmt && link fmt 1 si "write_amn = .false., write_mmn = .false., write_uhu = .true., write_uiu = .true., uhu_formatted = .true., uiu_formatted = .true." &&
      check orb ../si.dump si si.nnkp --formatted) || fail "formatted uHu/uIu"
    (cd uiu && link uiu 1 si "write_amn = .false., write_mmn = .false., write_uiu = .true." &&
      check orb ../si.dump si si.nnkp --no-uhu) || fail "uIu alone"
    [ ! -e uiu/si.uHu ] || fail "write_uiu alone wrote a .uHu file"
    has uiu/uiu.report " uHu calculated"
    # A magnetized run (5 occupied bands up, 3 down): the down channel's potential in H, on its
    # occupied bands (the empty ones are converged less tightly than H on them needs).
    mkdir mag && cp Si.gth mag/
    (cd mag && si_run si 6 "nspin = 2, starting_magnetization(1) = 0.5, tot_magnetization = 2" &&
      check nnkp si.dump si.nnkp --proj sp3 --mode self --nk 64 --exclude 4 5 6 &&
      link down 1 si "spin_component = 'down', write_amn = .false., write_mmn = .false., write_uhu = .true., write_uiu = .true." &&
      check orb si.dump si si.nnkp --first 65 --nk 64 --exclude 4 5 6) || fail "uHu of the down channel"
    ;;
  hubbard)
    # DFT+U runs of diamond carbon (U = 8 eV on the 2p shell of both atoms: Hubbard energies of
    # about 0.6 Ry; 2x2x2 mesh without symmetry) with two neighbours that are k itself: H_k holds
    # the Hubbard potential of the saved occupations on the run's projectors, so uHu(k, k) is
    # diag(e_k) and uHu(k, b2) = uIu(k, b2) diag(e_k) with the saved band energies (left out,
    # the Hubbard expectation values move them by 0.2 to 10 eV); every block pair Hermitian.
    cp "$pseudo_dir"/C_nc_pz.UPF .
    # c_run DIR NBND LINES: the run saved in DIR/out, its dump DIR/si.dump
    c_run() {
      mkdir "$1" && cp C_nc_pz.UPF "$1"/ && cat > "$1/si.in" <<IN
&CONTROL
  calculation = 'scf', prefix = 'si', outdir = './out', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 6.74, nat = 2, ntyp = 1, ecutwfc = 25.0, nbnd = $2,
  nosym = .true., noinv = .true., lda_plus_u = .true.,
  $3
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  C  12.011  C_nc_pz.UPF
ATOMIC_POSITIONS alat
  C  0.00  0.00  0.00
  C  0.25  0.25  0.25
K_POINTS automatic
  2 2 2 0 0 0
IN
      (cd "$1" && "$mpiexec" -n 1 "$tarvel" -i si.in > si.out 2>&1 && grep -q "Hubbard energy" si.out &&
        WFC_OUTDIR=./out/ WFC_PREFIX=si WFC_FILE=si.dump "$mpiexec" -n 1 "$probe" > si.probe 2>&1)
    }
    orb_only="write_amn = .false., write_mmn = .false., write_uhu = .true., write_uiu = .true."
    # The 4 valence bands: atomic projectors on 2 processes (plane waves shared), Loewdin-
    # orthonormalized and normalized ones on 1.
    for kind in atomic ortho-atomic norm-atomic; do
      np=1 && [ "$kind" = atomic ] && np=2
      (c_run "$kind" 4 "Hubbard_U(1) = 8.0, U_projection_type = '$kind'" && cd "$kind" &&
        check nnkp si.dump si.nnkp --proj sp3 --mode self && link orb $np si "$orb_only" &&
        check orb si.dump si si.nnkp) || fail "$kind projectors"
    done
    # Magnetized (5 occupied bands up, 3 down): each channel's own Hubbard potential, on its
    # occupied bands (the empty ones are converged less tightly than H on them needs).
    (c_run mag 6 "Hubbard_U(1) = 8.0, nspin = 2, starting_magnetization(1) = 0.5, tot_magnetization = 2" &&
      cd mag && check nnkp si.dump si.nnkp --proj sp3 --mode self --nk 8 --first 9 --exclude 4 5 6 &&
      link down 2 si "spin_component = 'down', $orb_only" &&
      check orb si.dump si si.nnkp --first 9 --nk 8 --exclude 4 5 6 &&
      check nnkp si.dump si.nnkp --proj sp3 --mode self --nk 8 --exclude 6 &&
      link up 1 si "spin_component = 'up', $orb_only" &&
      check orb si.dump si si.nnkp --nk 8 --exclude 6) || fail "spin channels"
    # Noncollinear, full interaction matrix: the 2 x 2 spin blocks of the potential.
    (c_run nc 8 "Hubbard_U(1) = 8.0, noncolin = .true., starting_magnetization(1) = 0.5, lda_plus_u_kind = 1" &&
      cd nc && check nnkp si.dump si.nnkp --proj sp3 --mode self && link orb 2 si "$orb_only" &&
      check orb si.dump si si.nnkp) || fail "noncollinear"
    # Projectors read from the file of maxorb (the bands of a run with U -> 0), as the run read
    # them; the file of one process is refused on two.
    if [ -n "$maxorb" ]; then
      (c_run file 6 "Hubbard_U(1) = 1.0d-9" && cd file &&
        printf "&inputpp\n  outdir = './out', prefix = 'si'\n/\n" > hub.mi &&
        "$mpiexec" -n 1 "$maxorb" -i hub.mi > hub.report 2>&1 &&
        sed -i "s/Hubbard_U(1) = 1.0d-9/Hubbard_U(1) = 8.0, U_projection_type = 'file'/" si.in &&
        "$mpiexec" -n 1 "$tarvel" -i si.in > si.out 2>&1 && grep -q "LDA+U Projector read from file" si.out &&
        WFC_OUTDIR=./out/ WFC_PREFIX=si WFC_FILE=si.dump "$mpiexec" -n 1 "$probe" > si.probe 2>&1 &&
        check nnkp si.dump si.nnkp --proj sp3 --mode self --exclude 5 6 && link orb 1 si "$orb_only" &&
        check orb si.dump si si.nnkp --exclude 5 6 &&
        refused layout 2 si "$orb_only" "Hubbard projector file missing or not one record per k point of this process layout") ||
        fail "projectors from a file"
    else
      fail "no maxorb program given"
    fi
    ;;
  gamma)
    # A Gamma-only run (half the sphere stored): the matrices of shifted neighbours symmetric,
    # overlaps and projections against the dump completed to the whole sphere, real projections,
    # unit-norm periodic parts; 1 and 2 processes write the same files.
    si_run si 4 "" Si.gth "K_POINTS gamma"
    check nnkp si.dump si.nnkp --proj sp3 --mode self
    # Of a shift G and its opposite the run holds one: the neighbours of the full set-up file
    # are not all found.
    refused gshift 1 si "" " g_kpb vector is not in the list of Gs"
    # From here on the neighbour k itself, G = 0, alone.
    awk '/^begin nnkpts/ { print; getline; print "   1"; print "     1      1    0    0    0"; skip = 1; next }
      /^end nnkpts/ { skip = 0 } !skip' si.nnkp > self.nnkp && mv self.nnkp si.nnkp
    for np in 1 2; do
      mkdir n$np && cp si.nnkp n$np/ && ln -s ../out n$np/out
      (cd n$np && link g $np si "write_unk = .true." && check mmn ../si.dump si &&
        check amn ../si.dump si si.nnkp && check eig ../si.dump si &&
        check unk ../si.dump UNK00001.1) || fail "-n $np"
    done
    awk 'NR > 2 && $5 != "0.000000000000" {bad = 1} END {exit bad}' n1/si.amn ||
      fail "a Gamma-only projection has an imaginary part"
    for f in si.mmn si.amn; do check same n1/$f n2/$f; done
    refused guhu 1 si "write_uhu = .true." \
      "write_uHu and write_uIu not yet implemented for gamma_only case"
    ;;
  wannier90)
    # Wannier90 itself: -pp writes the .nnkp, locilink the files, Wannier90 localizes.
    si_run si 4
    w90=${WANNIER90:-wannier90.x}
    w90check="$python $(cd "$(dirname "$0")" && pwd)/wannier90_check.py"
    w() { local r; r=$($w90check "$@") || fail "$1: $r"; }
    w win si.dump si.win
    "$w90" -pp si > w90pp.log 2>&1 || fail "wannier90.x -pp ended with status $?"
    link si 1 si "write_unk = .true."
    r=si.report
    for text in "  Checking info from wannier.nnkp file" " - Real lattice is ok" \
      " - Reciprocal lattice is ok" " - K-points are ok" \
      "All neighbours are found" " MMN calculated" " AMN calculated" " UNK written"; do
      has $r "$text"
    done
    "$w90" si > w90.log 2>&1 || fail "wannier90.x ended with status $?"
    w wout si.dump si.wout
    w xsf si_00001.xsf
    check mmn si.dump si
    check eig si.dump si
    # The same overlaps with the Bloch phases as the starting gauge: the same Omega_I.
    mkdir bloch && cp si.mmn si.eig bloch/
    (cd bloch && w win ../si.dump si.win --bloch && "$w90" si > w90.log 2>&1) ||
      fail "use_bloch_phases run ended with status $?"
    w omega si.wout bloch/si.wout
    ;;
  *)
    fail "unknown case"
    ;;
esac
finish "PASS [$case_name]"

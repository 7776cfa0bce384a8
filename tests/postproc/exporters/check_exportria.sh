#!/usr/bin/env bash
# exportria on saved tarvel runs of diamond silicon (Si.gth, LDA PZ, 12 Ry, 4x4x4 grid, 8 bands),
# each case in a fresh directory. The files are taken apart by bgw_read.py (written from the
# file layout, sharing nothing with the writer) and checked by check_bgw.py against numpy.
# Cases:
#   files: every writer on one process: the report ("NLCC is absent", the call/done pairs in the
#     writers' order), titles and record layout, normalized bands, RHO at G = 0 = 8 electrons,
#     the density of the WFN bands and weights (symmetrized with H6/H7) equals RHO (1e-10),
#     VXC equals numpy's Perdew-Zunger potential of RHO's density (1e-8 Ry), vxc0.dat is VXC at
#     G = 0 in eV; the density of bands 1-4 and 2-4 (rhog_nvmin, rhog_nvmax) against numpy's
#     from those bands (1e-10), the reversed ranges 4-2 and 12-10 a zero density, rhog_nvmin alone leaves RHO unchanged; no flag: nothing
#     written, no step timer; capital symm_type accepted, longer symm_type and vxc_integral
#     cut to 9 and 1 characters; a name through a link inside outdir written where it leads.
#   layouts: -n 3 (an uneven plane-wave split), -n 3 -nk 3 and -n 4 -nk 2 write files equal to
#     those of -n 1 byte for byte but the date and time of H1.
#   spin: a spin-polarized run on -n 3 and -n 4 -nk 2 (the distributed branch): W4 to W7 hold
#     2 nk entries, 4 electrons per spin, density of both spins against RHO, the layouts equal.
#   real: silicon centred on a bond (inversion about the origin): the real flavour on -n 1 and
#     -n 3 and -n 4 -nk 2 gives orthonormal real occupied bands and the density of RHO; the complex flavour
#     warns that the real one would be faster.
#   nlcc: silicon with a core charge: "NLCC is present"; VXC is Perdew-Zunger of the valence
#     density of RHO by default, and differs from it with vxc_zero_rho_core false (RHO stays).
#   matrix: vxc.dat from vxc_integral 'r' (-n 1) and 'g' (-n 4 -nk 2) equal numpy's
#     <n|V_xc|m> from the WFN bands and VXC (1e-8 eV) and each other, diagonal and
#     off-diagonal ranges, the reset warnings, a range above the bands cut to nothing while
#     the other is written, two spins.
#   hybrid: PBE0 silicon (2x2x2 grid, one q point): the 'g' diagonal elements equal the band
#     energies minus the kinetic, local (VSC - VXC) and nonlocal (VKB) expectation values of the
#     WFN bands (2e-5 eV), the exact exchange being more than 0.5 eV of them; -n 4 -nk 2 and -n 3
#     agree with -n 1 (1e-8 eV); 'r' gives the semilocal <n|V_xc|m> of VXC alone (1e-8 eV).
#   vkb: every projector column against the closed-form transform of silicon's GTH projectors
#     at k+G, weighted by D (1e-6); -n 3 and -n 4 -nk 2 equal -n 1; two spins repeat the
#     projector blocks (the reader takes one G block and two sets of projectors per k point).
#   refusals: ultrasoft, PAW, Gamma-only and noncollinear runs, the real flavour with
#     off-diagonal matrix elements, bad namelist values, band ranges of the matrix elements
#     reversed or both empty, a path beyond 256 characters: status 1, the message and code,
#     a "CRASH" record, no file.
# Usage: check_exportria.sh CASE MPIEXEC TARVEL EXPORTRIA PYTHON
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 exportria=$4 python=$5
check_label=$case_name
oracle="$python $here/check_bgw.py"
make_work "exportria_${case_name}"
cd "$work" || exit 1
cp "$test_data/Si.gth" "$test_data/pseudo/Si_us_pz.UPF" "$test_data/pseudo/Si_paw_pz.UPF" . ||
  die "no pseudopotentials"

# ground NAME [SYSTEM_LINE [FIRST_ATOM [SED]]]: the silicon SCF (SED applied to its input)
# saved as prefix NAME in ./out
ground() {
  local name=$1
  si_scf_input "$name.in" 12 "4 4 4 0 0 0" "${3:-0.00  0.00  0.00}" "nbnd = 8${2:+, $2}"
  sed -i "s/prefix = 'si'/prefix = '$name'/${4:+; $4}" "$name.in"
  run_ok "$name" 2 "$tarvel" || die "tarvel $name failed"
}
# export NAME NP BODY [options]: exportria -i NAME.in on NP processes, status 0 expected
export_ok() {
  local name=$1 np=$2 body=$3
  shift 3
  printf "&input_exportria\n  outdir = './out'\n  %s\n/\n" "$body" > "$name.in"
  run_ok "$name" "$np" "$exportria" "$@"
}
all_flags="wfng_flag = .true., rhog_flag = .true., vxcg_flag = .true., vscg_flag = .true., vxc0_flag = .true."
# names SUFFIX: the five file names with a suffix
names() {
  echo "wfng_file = 'WFN$1', rhog_file = 'RHO$1', vxcg_file = 'VXC$1', vscg_file = 'VSC$1', vxc0_file = 'vxc0$1.dat'"
}
# order REPORT LINE...: the lines appear in this order
order() {
  local report=$1 last=0 n
  shift
  for line in "$@"; do
    n=$(grep -nxF -- "$line" "$report" | head -1 | cut -d: -f1)
    [ -n "$n" ] || { fail "$report lacks the line \"$line\""; return; }
    [ "$n" -gt "$last" ] || fail "$report: \"$line\" out of order"
    last=$n
  done
}

case $case_name in
  files)
    ground si
    export_ok all 1 "prefix = 'si', symm_type = 'CUBIC', $all_flags" || die "exportria failed"
    steps=()
    for w in wfng vxcg vxc0 vscg rhog; do steps+=("     call write_$w" "     done write_$w"); done
    order all.out "     NLCC is absent" "${steps[@]}"
    for w in wfng rhog vxcg vxc0 vscg; do has_match all.out "^     write_$w  *:"; done
    lacks all.out "WARNING"
    present out/WFN out/RHO out/VXC out/VSC out/vxc0.dat
    r=$($oracle files out 8) || fail "$r"
    # The density rebuilt from a band range (the saved density differs from that of the saved
    # bands by the SCF convergence; the bands' own density is exact).
    for range in "1 4" "2 4" "4 2" "12 10"; do
      set -- $range
      export_ok b$1 1 "prefix = 'si', rhog_flag = .true., rhog_file = 'RHO_b$1', rhog_nvmin = $1, rhog_nvmax = $2" ||
        die "band range $range failed"
      r=$($oracle density out/WFN out/RHO_b$1 $1 $2) || fail "bands $range: $r"
    done
    export_ok b0 1 "prefix = 'si', rhog_flag = .true., rhog_file = 'RHO_b0', rhog_nvmin = 2" ||
      die "rhog_nvmin alone failed"
    r=$($oracle same out/RHO out/RHO_b0) || fail "rhog_nvmin alone changed the density: $r"
    # wfng_kgrid and wfng_occupation; a grid with a zero size warns and is written all the same.
    export_ok opt 1 "prefix = 'si', wfng_flag = .true., wfng_file = 'WFN_opt', wfng_kgrid = .true., wfng_nk1 = 2, wfng_nk2 = 3, wfng_nk3 = 4, wfng_dk1 = 0.5, wfng_dk2 = 0.25, wfng_occupation = .true., wfng_nvmin = 2, wfng_nvmax = 5" ||
      die "the k grid and occupation options failed"
    r=$($oracle options out/WFN_opt 2 3 4 0.5 0.25 0 2 5) || fail "$r"
    lacks opt.out "WARNING: kgrid"
    export_ok zero 1 "prefix = 'si', wfng_flag = .true., wfng_file = 'WFN_zero', wfng_kgrid = .true., wfng_nk1 = 2, wfng_nk2 = 2" ||
      die "a zero k grid failed"
    has zero.out "     WARNING: kgrid is set to zero in the wavefunction file."
    has zero.out "              The resulting file will only be usable as the fine grid in inteqp."
    present out/WFN_zero
    sleep 1
    touch before_none
    # symm_type holds 9 characters and vxc_integral 1: longer values keep their first ones.
    export_ok none 1 "prefix = 'si', symm_type = 'Hexagonals', vxc_integral = 'Real'" ||
      die "exportria without flags failed"
    has_line none.out "     NLCC is absent"
    lacks none.out "call write_"
    lacks none.out "write_wfng   :"
    [ "$(find out -maxdepth 1 -newer before_none -type f ! -name 'si.wfc*' | wc -l)" -eq 0 ] ||
      fail "a file was written without a flag"
    # A name through a link inside outdir is written where the link leads.
    mkdir -p outside && ln -s ../outside out/escape
    export_ok link 1 "prefix = 'si', vxc0_flag = .true., vxc0_file = 'escape/vxc0.dat'" ||
      die "a name through a link failed"
    cmp -s out/vxc0.dat outside/vxc0.dat || fail "through a link: not the vxc0.dat of outdir"
    ;;
  layouts)
    ground si
    export_ok n1 1 "prefix = 'si', $all_flags, $(names 1)" || die "-n 1 failed"
    export_ok n3 3 "prefix = 'si', $all_flags, $(names 3)" || die "-n 3 failed"
    export_ok k3 3 "prefix = 'si', $all_flags, $(names k3)" -nk 3 || die "-n 3 -nk 3 failed"
    export_ok k2 4 "prefix = 'si', $all_flags, $(names k2)" -nk 2 || die "-n 4 -nk 2 failed"
    for s in 3 k3 k2; do
      for f in WFN RHO VXC VSC; do
        r=$($oracle same out/${f}1 out/$f$s) || fail "$f$s: $r"
      done
      cmp -s out/vxc01.dat out/vxc0$s.dat || fail "vxc0$s.dat differs from -n 1"
    done
    ;;
  spin)
    ground si "nspin = 2, tot_magnetization = 0"
    body="prefix = 'si', wfng_flag = .true., rhog_flag = .true."
    export_ok s3 3 "$body, wfng_file = 'WFN3', rhog_file = 'RHO3'" || die "-n 3 failed"
    export_ok s4 4 "$body, wfng_file = 'WFN4', rhog_file = 'RHO4'" -nk 2 || die "-n 4 -nk 2 failed"
    r=$($oracle spin out/WFN3 out/RHO3) || fail "$r"
    for f in WFN RHO; do r=$($oracle same out/${f}3 out/${f}4) || fail "$f: $r"; done
    ;;
  real)
    ground si "" "-0.125 -0.125 -0.125" 's/^  Si  0.25  0.25  0.25$/  Si  0.125  0.125  0.125/'
    body="prefix = 'si', wfng_flag = .true., rhog_flag = .true."
    export_ok r1 1 "$body, real_or_complex = 1, wfng_file = 'WFNr1', rhog_file = 'RHOr1'" ||
      die "real -n 1 failed"
    export_ok r3 3 "$body, real_or_complex = 1, wfng_file = 'WFNr3', rhog_file = 'RHOr3'" ||
      die "real -n 3 failed"
    export_ok c1 1 "$body" || die "complex failed"
    has r1.out "     Called by write_wfng:"
    has_match r1.out "^     real_wfng  *:"
    lacks r1.out "WARNING"
    has c1.out "WARNING: Inversion symmetry about the origin is present. The real version would be faster."
    for s in 1 3; do r=$($oracle density out/WFNr$s out/RHOr$s) || fail "real -n $s: $r"; done
    r=$($oracle density out/WFN out/RHO) || fail "complex: $r"
    export_ok r4 4 "$body, real_or_complex = 1, wfng_file = 'WFNr4', rhog_file = 'RHOr4'" -nk 2 ||
      die "real -n 4 -nk 2 failed"
    r=$($oracle occupied out/WFNr1 out/WFNr3) || fail "$r"
    r=$($oracle occupied out/WFNr1 out/WFNr4) || fail "$r"
    ;;
  nlcc)
    cp "$test_data/pseudo/Si_nc_nlcc_pz.UPF" .
    ground si "" "" "s/Si\\.gth/Si_nc_nlcc_pz.UPF/"
    body="prefix = 'si', rhog_flag = .true., vxcg_flag = .true., vxc0_flag = .true."
    export_ok valence 2 "$body" || die "exportria failed"
    has_line valence.out "     NLCC is present"
    r=$($oracle vxc out/RHO out/VXC equal) || fail "valence: $r"
    export_ok core 2 "$body, vxcg_file = 'VXC_core', vxc0_file = 'vxc0_core.dat', rhog_file = 'RHO_core', vxc_zero_rho_core = .false." ||
      die "exportria with the core charge failed"
    r=$($oracle vxc out/RHO_core out/VXC_core core) || fail "core: $r"
    r=$($oracle same out/RHO out/RHO_core) || fail "the core charge changed RHO: $r"
    cmp -s out/vxc0.dat out/vxc0_core.dat && fail "vxc0.dat does not change with the core charge"
    ;;
  matrix)
    ground si
    body="prefix = 'si', wfng_flag = .true., vxcg_flag = .true., vxc_flag = .true."
    ranges="vxc_diag_nmin = 1, vxc_diag_nmax = 12, vxc_offdiag_nmin = 2, vxc_offdiag_nmax = 5"
    export_ok mr 1 "$body, vxc_integral = 'R', vxc_file = 'vxc_r.dat', $ranges" || die "'r' failed"
    export_ok mg 4 "$body, wfng_file = 'WFN4', vxcg_file = 'VXC4', vxc_file = 'vxc_g.dat', $ranges" -nk 2 ||
      die "'g' on -n 4 -nk 2 failed"
    has_line mr.out "WARNING: resetting diag_nmax to max number of bands     8"
    order mr.out "     call write_vxc_r" "     done write_vxc_r"
    order mg.out "     call write_vxc_g" "     done write_vxc_g"
    has_match mr.out "^     write_vxc_r  *:"
    r=$($oracle matrix out/WFN out/VXC out/vxc_r.dat 1 12 2 5 real) || fail "'r': $r"
    r=$($oracle matrix out/WFN4 out/VXC4 out/vxc_g.dat 1 12 2 5) || fail "'g': $r"
    r=$($oracle agree out/vxc_r.dat out/vxc_g.dat 1) || fail "'r' against 'g': $r"
    # The diagonal range alone, and the off-diagonal range alone.
    export_ok md 2 "prefix = 'si', vxc_flag = .true., vxc_file = 'vxc_d.dat', vxc_diag_nmin = 3, vxc_diag_nmax = 6" ||
      die "diagonal range failed"
    r=$($oracle matrix out/WFN out/VXC out/vxc_d.dat 3 6 1 0) || fail "diagonal: $r"
    export_ok mo 3 "prefix = 'si', vxc_flag = .true., vxc_integral = 'real', vxc_file = 'vxc_o.dat', vxc_offdiag_nmin = 7, vxc_offdiag_nmax = 9" ||
      die "off-diagonal range failed"
    order mo.out "     call write_vxc_r" "     done write_vxc_r"
    has_line mo.out "WARNING: resetting offdiag_nmax to max number of bands     8"
    r=$($oracle matrix out/WFN out/VXC out/vxc_o.dat 1 0 7 8) || fail "off-diagonal: $r"
    # An off-diagonal range that begins above the 8 bands is cut to nothing, the diagonal one
    # is still written.
    export_ok mc 1 "prefix = 'si', vxc_flag = .true., vxc_file = 'vxc_c.dat', vxc_diag_nmin = 1, vxc_diag_nmax = 2, vxc_offdiag_nmin = 9, vxc_offdiag_nmax = 9" ||
      die "off-diagonal range above the bands failed"
    has_line mc.out "WARNING: resetting offdiag_nmax to max number of bands     8"
    r=$($oracle matrix out/WFN out/VXC out/vxc_c.dat 1 2 9 9) || fail "off-diagonal above the bands: $r"
    # Two spin components: each k line counts both spins, spin 1 then spin 2.
    ground sp "nspin = 2, tot_magnetization = 0"
    export_ok ms 3 "prefix = 'sp', wfng_flag = .true., vxcg_flag = .true., vxc_flag = .true., wfng_file = 'WFNs', vxcg_file = 'VXCs', vxc_file = 'vxc_s.dat', vxc_diag_nmin = 1, vxc_diag_nmax = 4, vxc_offdiag_nmin = 1, vxc_offdiag_nmax = 3" ||
      die "two spins failed"
    r=$($oracle matrix out/WFNs out/VXCs out/vxc_s.dat 1 4 1 3) || fail "two spins: $r"
    ;;
  hybrid)
    si_scf_input pbe0.in 12 "2 2 2 0 0 0" "" "nbnd = 8"
    sed -i "s/prefix = 'si'/prefix = 'pbe0'/; s/input_dft = 'PZ'/input_dft = 'pbe0', nqx1 = 1, nqx2 = 1, nqx3 = 1/" pbe0.in
    run_ok pbe0 2 "$tarvel" || die "tarvel PBE0 failed"
    grep -q "EXX self-consistency reached" pbe0.out || die "the PBE0 run did not converge"
    body="prefix = 'pbe0', wfng_flag = .true., vxcg_flag = .true., vscg_flag = .true., vkbg_flag = .true., vxc_flag = .true., vxc_diag_nmin = 1, vxc_diag_nmax = 8"
    export_ok h1 1 "$body, vxc_file = 'vxc_h1.dat'" || die "'g' on -n 1 failed"
    order h1.out "     call write_vxc_g" "     done write_vxc_g"
    r=$($oracle hybrid out/WFN out/VSC out/VXC out/VKB out/vxc_h1.dat 1 8) || fail "-n 1: $r"
    off="vxc_offdiag_nmin = 2, vxc_offdiag_nmax = 5"
    export_ok h4 4 "$body, $off, wfng_file = 'WFN4', vxcg_file = 'VXC4', vscg_file = 'VSC4', vkbg_file = 'VKB4', vxc_file = 'vxc_h4.dat'" -nk 2 ||
      die "'g' on -n 4 -nk 2 failed"
    r=$($oracle hybrid out/WFN4 out/VSC4 out/VXC4 out/VKB4 out/vxc_h4.dat 1 8) || fail "-n 4 -nk 2: $r"
    export_ok h3 3 "prefix = 'pbe0', vxc_flag = .true., $off, vxc_diag_nmin = 1, vxc_diag_nmax = 8, vxc_file = 'vxc_h3.dat'" ||
      die "'g' on -n 3 failed"
    r=$($oracle agree out/vxc_h3.dat out/vxc_h4.dat 1) || fail "-n 3 against -n 4 -nk 2: $r"
    # The real-space variant holds the semilocal part alone.
    export_ok hr 2 "prefix = 'pbe0', vxc_flag = .true., vxc_integral = 'r', $off, vxc_diag_nmin = 1, vxc_diag_nmax = 8, vxc_file = 'vxc_hr.dat'" ||
      die "'r' failed"
    r=$($oracle matrix out/WFN out/VXC out/vxc_hr.dat 1 8 2 5 real) || fail "'r': $r"
    ;;
  vkb)
    ground si
    gth="0.4243338 0.4853587 3.2081318 2.5888808 2.6562230"
    export_ok v1 1 "prefix = 'si', wfng_flag = .true., vkbg_flag = .true." || die "-n 1 failed"
    order v1.out "     call write_wfng" "     done write_wfng" "     call write_vkbg" "     done write_vkbg"
    has_match v1.out "^     write_vkbg  *:"
    r=$($oracle vkb out/VKB out/WFN $gth) || fail "-n 1: $r"
    export_ok v4 4 "prefix = 'si', vkbg_flag = .true., vkbg_file = 'VKB4'" -nk 2 || die "-n 4 -nk 2 failed"
    export_ok v3 3 "prefix = 'si', vkbg_flag = .true., vkbg_file = 'VKB3'" || die "-n 3 failed"
    for s in 3 4; do r=$($oracle same out/VKB out/VKB$s) || fail "VKB$s: $r"; done
    ground sp "nspin = 2, tot_magnetization = 0"
    export_ok vs 3 "prefix = 'sp', wfng_flag = .true., vkbg_flag = .true., wfng_file = 'WFNs', vkbg_file = 'VKBs'" ||
      die "two spins failed"
    r=$($oracle vkb out/VKBs out/WFNs $gth) || fail "two spins: $r"
    ;;
  refusals)
    ground si
    # refused NAME BODY ROUTINE CODE MESSAGE [options]: status 1, the frame, a CRASH record
    refused() {
      local name=$1 body=$2 routine=$3 code=$4 message=$5
      shift 5
      rm -f CRASH
      printf "&input_exportria\n  outdir = './out'\n  %s\n/\n" "$body" > "$name.in"
      launch 1 "$exportria" -i "$name.in" "$@" > "$name.out" 2>&1
      local status=$?
      [ $status -eq 1 ] || fail "$name: status $status, expected 1"
      has "$name.out" "Error in routine $routine ($code):"
      has "$name.out" "$message"
      [ -s CRASH ] && has CRASH "$message" || fail "$name: no CRASH record"
      absent out/WFN_$name
    }
    files="wfng_flag = .true., wfng_file = 'WFN_"
    # The runs the format cannot carry.
    si_scf_input us.in 20 "2 2 2 0 0 0"
    sed -i "s/Si\.gth/Si_us_pz.UPF/; s/prefix = 'si'/prefix = 'us'/" us.in
    run_ok us 2 "$tarvel"
    si_scf_input paw.in 20 "2 2 2 0 0 0"
    sed -i "s/Si\.gth/Si_paw_pz.UPF/; s/prefix = 'si'/prefix = 'paw'/" paw.in
    run_ok paw 2 "$tarvel"
    si_scf_input gamma.in 12 ""
    sed -i "s/prefix = 'si'/prefix = 'gamma'/; s/^K_POINTS automatic$/K_POINTS gamma/" gamma.in
    run_ok gamma 2 "$tarvel"
    si_scf_input nc.in 12 "2 2 2 0 0 0" "" "noncolin = .true."
    sed -i "s/prefix = 'si'/prefix = 'nc'/" nc.in
    run_ok nc 2 "$tarvel"
    refused r_us "prefix = 'us', ${files}r_us'" exportria 3 "BGW cannot use USPP."
    refused r_paw "prefix = 'paw', ${files}r_paw'" exportria 4 "BGW cannot use PAW."
    refused r_gamma "prefix = 'gamma', ${files}r_gamma'" exportria 5 "BGW cannot use gamma-only run."
    refused r_nc "prefix = 'nc', ${files}r_nc'" exportria 6 "BGW cannot use spinors."
    refused r_offdiag "prefix = 'si', real_or_complex = 1, vxc_flag = .true., vxc_offdiag_nmax = 4, ${files}r_offdiag'" \
      exportria 7 "Off-diagonal matrix elements of Vxc with real wavefunctions are not implemented, compute them in Sigma using VXC."
    refused r_symm "prefix = 'si', symm_type = 'tetragonal', ${files}r_symm'" EXPORTRIA 1 "symm_type"
    refused r_flavour "prefix = 'si', real_or_complex = 3, ${files}r_flavour'" EXPORTRIA 1 "real_or_complex"
    refused r_integral "prefix = 'si', vxc_integral = 'x', ${files}r_integral'" EXPORTRIA 1 "vxc_integral"
    refused r_namelist "prefix = 'si', wfng_flagg = .true." EXPORTRIA 18 "input_exportria"
    refused r_diag "prefix = 'si', vxc_flag = .true., vxc_diag_nmin = 5, vxc_diag_nmax = 3, vxc_file = 'vxc_r_diag.dat'" \
      write_vxc_g 5 "diag_nmin > diag_nmax"
    refused r_offdiag_range "prefix = 'si', vxc_flag = .true., vxc_integral = 'r', vxc_offdiag_nmin = 4, vxc_offdiag_nmax = 2, vxc_file = 'vxc_r_off.dat'" \
      write_vxc_r 4 "offdiag_nmin > offdiag_nmax"
    # Both ranges empty (the defaults, or a range above the 8 bands with the other unset): the
    # writer returns at once, no file written.
    export_ok r_empty 1 "prefix = 'si', vxc_flag = .true., vxc_file = 'vxc_r_empty.dat'" ||
      fail "empty ranges: status $?"
    lacks r_empty.out "WARNING"
    export_ok r_diag_above 1 "prefix = 'si', vxc_flag = .true., vxc_diag_nmin = 9, vxc_diag_nmax = 12, vxc_file = 'vxc_r_diag_above.dat'" ||
      fail "a range above the bands: status $?"
    has_line r_diag_above.out "WARNING: resetting diag_nmax to max number of bands     8"
    absent out/vxc_r_diag.dat out/vxc_r_off.dat out/vxc_r_empty.dat out/vxc_r_diag_above.dat
    # "./out/" and 260 characters: 266.
    long=$(printf 'W%.0s' $(seq 1 260))
    refused r_long "prefix = 'si', wfng_flag = .true., wfng_file = '$long'" EXPORTRIA 266 "path longer than 256 characters"
    refused r_escape "prefix = 'si', wfng_flag = .true., wfng_file = '../WFN_r_escape'" EXPORTRIA 1 "../WFN_r_escape"
    absent WFN_r_escape
    ;;
  *) die "unknown case $case_name" ;;
esac
finish "exportria $case_name: all checks passed"

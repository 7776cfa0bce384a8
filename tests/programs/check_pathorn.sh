#!/usr/bin/env bash
# Whole-program runs of the path program on hydrogen (an analytic GTH LDA species written here
# from its published parameters, 15 Ry, Gamma point, cubic box), each in a fresh directory:
#   steps: three H2 images, nstep_path 1: the report lines (input, settings, one SCF per
#     image, the profile, the step limit), exit 1, the generated inputs under the scratch
#     directory, and the energy of every image's engine report equal to a separate tarvel run
#     of that image's input (1e-8 Ry); the generated inputs run again with -input_images give
#     the same profile.
#   symmetric: linear H3 exchange H-H...H -> H...H-H with the outer atoms held, the second end
#     the mirror image of the first, four images, climbing image "auto": exit 0, equal end
#     energies (the barrier is the same both ways), the climbing image at the mirror point (the
#     middle atom at x = 0) and the held atoms where they were.
#   groups: a path of the same kind without the mirror symmetry, with -ni 2 on two processes,
#     gives the ".dat" of one process within 1e-6 eV.
#   unconverged: electron_maxstep 1: an image fails, exit 1, no soft-stop file left; a restart
#     with more SCF steps resumes from the ".path" file and goes on from the failed image.
#   errors: no input at all, a bad settings value, an unknown restart mode.
# Usage: check_pathorn.sh CASE MPIEXEC PATHORN TARVEL
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 pathorn=$3 tarvel=$4
check_label=$case_name
make_work pathorn
cd "$work" || exit 1
unset SORVANE_TMPDIR

# Goedecker, Teter, Hutter (1996), hydrogen: r_loc = 0.2, C1 = -4.0663326, C2 = 0.6778322, no
# projectors.
cp "$test_data/H.gth" H.gth

# engine_head PREFIX NAT EXTRA: the engine input up to the positions; the environment may give
# CALC, IBRAV, CELL, ECUT and SPECIES (the lines of ATOMIC_SPECIES).
engine_head() {
  cat <<IN
&CONTROL
  calculation = '${CALC:-scf}', prefix = '$1', outdir = './out/', pseudo_dir = './'
  disk_io = 'low'
/
&SYSTEM
  ibrav = ${IBRAV:-1}, celldm(1) = ${CELL:-12.0}, celldm(3) = 1.0, nat = $2, ntyp = ${NTYP:-1}, ecutwfc = ${ECUT:-15.0}
  input_dft = 'PZ', occupations = 'smearing', smearing = 'gaussian', degauss = 0.02
/
&ELECTRONS
  conv_thr = 1.0d-12, mixing_beta = 0.5 $3
/
&IONS
/
ATOMIC_SPECIES
${SPECIES:-  H 1.008 H.gth}
IN
}
# combined FILE PREFIX NAT PATH_SETTINGS ELECTRONS_EXTRA BLOCK...: the combined input, one block
# (the ATOMIC_POSITIONS card of an image) per argument.
combined() {
  local file=$1 prefix=$2 nat=$3 settings=$4 extra=$5
  shift 5
  {
    echo "BEGIN"
    echo "BEGIN_PATH_INPUT"
    echo "&PATH"
    echo "$settings"
    echo "/"
    echo "END_PATH_INPUT"
    echo "BEGIN_ENGINE_INPUT"
    engine_head "$prefix" "$nat" "$extra"
    echo "BEGIN_POSITIONS"
    local n=$# j=0
    for block in "$@"; do
      j=$((j + 1))
      if [ $j -eq 1 ]; then echo "FIRST_IMAGE"; elif [ $j -eq $n ]; then echo "LAST_IMAGE"; else echo "INTERMEDIATE_IMAGE"; fi
      echo "ATOMIC_POSITIONS bohr"
      printf '%b\n' "$block"
    done
    echo "END_POSITIONS"
    echo "K_POINTS gamma"
    echo "END_ENGINE_INPUT"
    echo "END"
  } > "$file"
}
run() { # NAME NP [options...]: pathorn on NAME.in, report NAME.out, status in $status
  local name=$1 np=$2
  shift 2
  "$mpiexec" -n "$np" "$pathorn" -i "$name.in" "$@" > "$name.out" 2> "$name.err"
  status=$?
}
last_energy() { awk '/^!/ {e = $5} END {print e}' "$1"; }

# The outer atoms are held; the middle one hops between them.
h3_ends=("  H -2.6 0.0 0.0 0 0 0\n  H -1.2 0.0 0.0\n  H 2.6 0.0 0.0 0 0 0" "  H -2.6 0.0 0.0 0 0 0\n  H 1.2 0.0 0.0\n  H 2.6 0.0 0.0 0 0 0")
symmetric_settings="  string_method = 'neb', nstep_path = 60, num_of_images = 4, ci_scheme = 'auto'
  opt_scheme = 'quick-min', path_thr = 0.002, k_max = 0.3, k_min = 0.2"
# Column C of the .crd block of image I (atom A).
crd() { awk -v i="$2" -v a="$3" -v c="$4" '/_IMAGE/ {++n; k = 0; next} /ATOMIC_POSITIONS/ {next} n == i {++k; if (k == a) print $(c + 1)}' "$1"; }

case $case_name in
  steps)
    combined h2.in h2 2 "  nstep_path = 1, num_of_images = 3" "" \
      "  H 0.0 0.0 0.0\n  H 1.4 0.0 0.0" "  H 0.0 0.0 0.0\n  H 2.4 0.0 0.0"
    run h2 1
    [ "$status" -eq 1 ] || fail "exit status $status, expected 1 at the step limit"
    has_match h2.out "parsing_file_name: h2.in"
    has_match h2.out "string_method"
    has_match h2.out "num_of_images"
    for i in 1 2 3; do
      grep -Eq "tcpu = +[0-9.]+    self-consistency for image +$i\$" h2.out ||
        fail "no SCF line for image $i"
    done
    has_match h2.out "activation energy (->)"
    has_match h2.out "neb: reached the maximum number of steps"
    has_match h2.out "JOB DONE"
    for f in neb.dat pw_1.in pw_2.in; do
      [ -f "$f" ] || fail "no generated $f in the working directory"
    done
    [ -f pw_3.in ] && fail "a third engine input for two user images"
    # The end images against separate runs of their inputs; the middle image is the average.
    for i in 1 3; do
      j=$i
      [ $i -eq 3 ] && j=2
      sed "s#outdir = './out/'#outdir = './sep_$i/'#" "pw_$j.in" > "sep_$i.in"
      "$mpiexec" -n 1 "$tarvel" -i "sep_$i.in" > "sep_$i.out" 2>&1 || fail "tarvel on image $i"
      agree "image $i against its separate run (Ry)" \
        "$(last_energy "out/h2_$i/PW.out")" "$(last_energy "sep_$i.out")" 1.1e-8
    done
    sed -e "s#outdir = './out/'#outdir = './sep_2/'#" -e "s/H 2.4 0.0 0.0/H 1.9 0.0 0.0/" \
      pw_2.in > sep_2.in
    "$mpiexec" -n 1 "$tarvel" -i sep_2.in > sep_2.out 2>&1 || fail "tarvel on image 2"
    agree "image 2 against its separate run (Ry)" \
      "$(last_energy out/h2_2/PW.out)" "$(last_energy sep_2.out)" 1.1e-8
    # The profile: image energies relative to the first, in eV. The reports print the energies
    # to 1e-8 Ry, so their difference is known to 1e-8 Ry = 1.4e-7 eV.
    e1=$(last_energy out/h2_1/PW.out) e3=$(last_energy out/h2_3/PW.out)
    d3=$(awk 'NR == 3 {print $2}' h2.dat)
    agree "last image of the profile (eV)" "$d3" "$(awk -v a="$e3" -v b="$e1" 'BEGIN {printf "%.10f", (a - b) * 13.605691930242388}')" 1.4e-7
    # The same inputs prepared by hand and named with -input_images give the same profile.
    mkdir prepared && cp H.gth neb.dat pw_1.in pw_2.in prepared/ && cd prepared || exit 1
    "$mpiexec" -n 1 "$pathorn" -input_images 2 > h2.out 2>&1
    [ $? -eq 1 ] || fail "-input_images 2: exit status not 1"
    has_match h2.out "Searching argument -input_images or --input_images"
    cmp -s h2.dat ../h2.dat || fail "-input_images 2 gives another profile: $(paste h2.dat ../h2.dat)"
    cd .. || exit 1
    ;;
  symmetric)
    combined h3.in h3 3 "$symmetric_settings" "" "${h3_ends[@]}"
    run h3 1
    [ "$status" -eq 0 ] || fail "exit status $status: $(grep -m1 -A1 'Error' h3.out)"
    has_match h3.out "neb: convergence achieved in"
    read -r forward backward < <(awk '/activation energy \(->\)/ {f = $5} /activation energy \(<-\)/ {b = $5} END {print f, b}' h3.out)
    echo "barrier forward $forward eV, backward $backward eV"
    awk -v f="$forward" 'BEGIN {exit !(f > 0.01)}' || fail "no barrier: $forward eV"
    agree "forward against backward barrier (eV)" "$forward" "$backward" 1.1e-6
    agree "last against first image (eV)" "$(awk 'NR == 4 {print $2}' h3.dat)" 0 1.1e-6
    ci=$(awk '/climbing image =/ {c = $4} END {print c}' h3.out)
    [ "$ci" = 2 ] || [ "$ci" = 3 ] || fail "climbing image $ci"
    xb=$(crd h3.crd "$ci" 2 1) xa=$(crd h3.crd "$ci" 1 1) xc=$(crd h3.crd "$ci" 3 1)
    echo "climbing image $ci: atoms at x = $xa, $xb, $xc bohr"
    agree "middle atom of the climbing image (bohr)" "$xb" 0 1e-3
    agree "held atom 1 of the climbing image (bohr)" "$xa" -2.6 1e-9
    agree "held atom 3 of the climbing image (bohr)" "$xc" 2.6 1e-9
    ;;
  groups)
    # The second end moved off the mirror point, so that no tie of energies picks the climbing
    # image.
    combined h3.in h3 3 "$symmetric_settings" "" "${h3_ends[0]}" "${h3_ends[1]/H 1.2/H 1.1}"
    run h3 1
    [ "$status" -eq 0 ] || fail "one group: exit status $status: $(grep -m1 -A1 'Error' h3.out)"
    mv h3.dat h3_serial.dat
    rm -rf out h3.path
    run h3 2 -ni 2
    [ "$status" -eq 0 ] || fail "-ni 2: exit status $status: $(grep -m1 -A1 'Error' h3.out)"
    grep -Eq "cpu =  [01]   tcpu = +[0-9.]+    self-consistency for image" h3.out ||
      fail "no SCF line with the group number"
    [ "$(wc -l < h3.dat)" -eq 4 ] || fail "the .dat file of -ni 2 has not four images"
    paste h3_serial.dat h3.dat | awk '{d = $2 - $5; if (d < 0) d = -d; if (d > 1.1e-6) bad = 1} END {exit bad}' ||
      fail "the .dat files differ: $(paste h3_serial.dat h3.dat)"
    ;;
  unconverged)
    combined h3.in h3 3 "${symmetric_settings/nstep_path = 60/nstep_path = 1}" ", electron_maxstep = 1" "${h3_ends[@]}"
    run h3 2 -ni 2
    [ "$status" -eq 1 ] || fail "exit status $status, expected 1 after a failed image"
    has_match h3.out "WARNING :  scf convergence NOT achieved on image"
    [ -f h3.EXIT ] || [ -f out/h3.EXIT ] && fail "the soft-stop file is left behind"
    [ -f h3.path ] || fail "no restart file"
    # The restart: the interrupted image is named in the restart file and computed first.
    sed -i -e "s/, electron_maxstep = 1//" -e "s/nstep_path = 1/nstep_path = 1, restart_mode = 'restart'/" h3.in
    run h3 1
    [ "$status" -eq 1 ] || fail "restart: exit status $status, expected 1 at the step limit"
    grep -q "restart file .* not found" h3.out && fail "the restart did not find h3.path"
    has_match h3.out "neb: reached the maximum number of steps"
    grep -Eq "self-consistency for image +1$" h3.out || fail "the restart did not start at image 1"
    ;;
  errors)
    "$mpiexec" -n 1 "$pathorn" > none.out 2>&1
    [ $? -eq 1 ] || fail "no input: exit status not 1"
    has_match none.out "Neither a file to parse nor input files for each image found"
    combined bad.in bad 3 "  num_of_images = 3, k_max = 0.05" "" "${h3_ends[@]}"
    run bad 1
    [ "$status" -ne 0 ] || fail "k_max < k_min: exit status 0"
    has_match bad.out "k_max < k_min"
    combined mode.in mode 3 "  num_of_images = 3, restart_mode = 'again'" "" "${h3_ends[@]}"
    run mode 1
    [ "$status" -ne 0 ] || fail "unknown restart_mode: exit status 0"
    has_match mode.out "unknown restart_mode again"
    ;;
  nh3)
    # Goedecker, Teter, Hutter (1996), nitrogen: r_loc = 0.28917923, C1 = -12.23481988,
    # C2 = 1.76640728; s projector r = 0.25660487, h11 = 13.55224272; p projector r = 0.27013369,
    # h11 = 0.
    cat > N.gth <<'GTH'
N Goedecker-Teter-Hutter LDA pseudopotential (1996 parameters)
7.0 5.0 961231                 zatom, zion, date
10 1 1 0 2001 0.0              format, pspxc, lmax, lloc, mmax, r2well
0.28917923 2 -12.23481988 1.76640728   rloc, nloc, c1, c2
2                              number of non-local channels
0.25660487 1 13.55224272       rs, ns, h11s
0.27013369 1 0.0               rp, np, h11p
0.0                            k11p
GTH
    # A hexagonal cell keeps the threefold axis of the molecule.
    export IBRAV=4 CELL=11.0 ECUT=25.0 NTYP=2 SPECIES="  N 14.007 N.gth
  H 1.008 H.gth"
    nh3_input() { # NAME ZN: N on the axis at height ZN, the hydrogens in z = 0, relaxed
      {
        CALC=relax engine_head "$1" 4 ""
        echo "ATOMIC_POSITIONS bohr"
        echo "  N 0.0 0.0 $2"
        echo "  H 1.78 0.0 0.0"
        echo "  H -0.89 1.541525 0.0"
        echo "  H -0.89 -1.541525 0.0"
        echo "K_POINTS gamma"
      } > "$1.in"
    }
    nh3_input pyr 0.72
    nh3_input pla 0.0
    for r in pyr pla; do
      "$mpiexec" -n 2 "$tarvel" -i "$r.in" > "$r.out" 2>&1 || fail "tarvel relax $r: $(grep -m1 -A1 Error "$r.out")"
    done
    e_pyr=$(last_energy pyr.out) e_pla=$(last_energy pla.out)
    barrier=$(awk -v a="$e_pla" -v b="$e_pyr" 'BEGIN {printf "%.6f", (a - b) * 13.605691930242388}')
    # The relaxed pyramid and its mirror image through z = 0 are the two ends.
    final=$(sed -n '/^Begin final coordinates/,/^End final coordinates/p' pyr.out | awk '$1 == "N" || $1 == "H" {printf "  %s %s %s %s\\n", $1, $2, $3, $4}')
    mirror=$(sed -n '/^Begin final coordinates/,/^End final coordinates/p' pyr.out | awk '$1 == "N" || $1 == "H" {printf "  %s %s %s %.10f\\n", $1, $2, $3, -$4}')
    combined nh3.in nh3 4 "  nstep_path = 100, num_of_images = 7, ci_scheme = 'auto', path_thr = 0.05" "" "${final%\\n}" "${mirror%\\n}"
    run nh3 2
    [ "$status" -eq 0 ] || fail "exit status $status: $(grep -m1 -A1 'Error' nh3.out)"
    forward=$(awk '/activation energy \(->\)/ {f = $5} END {print f}' nh3.out)
    echo "path barrier $forward eV, relaxed planar minus pyramidal $barrier eV"
    agree "barrier against the two relaxations (eV)" "$forward" "$barrier" 0.01
    ci=$(awk '/climbing image =/ {c = $4} END {print c}' nh3.out)
    for pair in "2 3" "3 4" "2 4"; do
      set -- $pair
      angle=$(awk -v i="$ci" -v p="$1" -v q="$2" '/_IMAGE/ {++n; k = 0; next} /ATOMIC_POSITIONS/ {next} n == i {++k; x[k] = $2; y[k] = $3; z[k] = $4}
        END {ax = x[p] - x[1]; ay = y[p] - y[1]; az = z[p] - z[1]; bx = x[q] - x[1]; by = y[q] - y[1]; bz = z[q] - z[1];
             c = (ax * bx + ay * by + az * bz) / sqrt((ax * ax + ay * ay + az * az) * (bx * bx + by * by + bz * bz));
             printf "%.4f", atan2(sqrt(1 - c * c), c) * 180 / 3.141592653589793}' nh3.crd)
      agree "H-N-H angle of the climbing image (degrees)" "$angle" 120 0.5
    done
    ;;
  *) fail "unknown case" ;;
esac
finish "PASS [$case_name]"

#!/usr/bin/env bash
# The launchers as a user runs them, on diamond silicon.
#   multarvel-energies: 4 processes, 2 images: each si_N.out holds the energy of tarvel -i si_N.in
#     run alone (1e-8 Ry) and the same report but for timings; the images' output directories;
#     the banner-only "out." file of image 1 removed; standard output keeps only the banner.
#   multarvel-offset: FIRST_IMAGE_INDEX 4 reads si_4.in, "abc" and an unset variable give 0, a
#     negative value gives si_-1.in, 12345678 is cut to 1234567, which the label writes as "*"
#     (one image: si_*.in; two such images would share it: refused); only the value on the root
#     of the job counts.
#   multarvel-names: the default stem pw, a stem with an extension, a missing per-image input
#     ("opening input file"), a name over 256 characters (cut).
#   multarvel-outdir: the image directories made from outdir ("../work/", "run.d/.", "./", "../",
#     "/": the last three give tmp_0/ in the working directory).
#   multarvel-status: the job ends with the status of the calculations (2: SCF not converged).
#   multiswirl-images: 2 processes, 2 images, no input option: cp_0.in and cp_1.in read, each
#     report equal but for timings and memory to swirl -i cp_N.in run alone, the same exit status,
#     the "out.1_0" file of image 1 kept with its banner alone, "sv_input.xml" written; a missing
#     cp_1.in stops the job; the inputs' time limit max_seconds stops each image after its
#     first step with its restart written.
# Usage: check_launchers.sh CASE MPIEXEC LAUNCHER PROGRAM EXAMPLE_DIR
# (PROGRAM: the single-instance program, tarvel or swirl)
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case=$1 mpiexec=$2 launcher=$3 program=$4 example=$5
tarvel=$program swirl=$program
check_label="launchers $case"
make_work "launchers_$case"
cd "$work" || exit 1
cp "$example/Si.gth" .
# swirl needs a tabulated species (it refuses an analytic GTH file).
cp "$test_data/pseudo/Si_nc_pz.UPF" .

# si_input FILE CELLDM [OUTDIR [EXTRA_ELECTRONS_LINE]]: a small SCF input of diamond silicon.
si_input() {
  sed -e "s/celldm(1) = 10.20/celldm(1) = $2/" -e "s/ecutwfc = 30.0/ecutwfc = 12.0/" \
    -e "s/4 4 4 1 1 1/2 2 2 0 0 0/" -e "s|outdir = './out'|outdir = '${3:-./out}'|" \
    -e "s|pseudo_dir = '.'|pseudo_dir = '$work'|" -e "/disk_io/d" \
    -e "s/mixing_beta = 0.7/mixing_beta = 0.7\n  ${4:-}/" "$example/si.scf.in" > "$1"
}

# cp_input FILE: a small Car-Parrinello input of two silicon atoms.
cp_input() {
  cat > "$1" <<IN
&CONTROL
  calculation = 'cp'
  restart_mode = 'from_scratch'
  prefix = 'si'
  outdir = './work/'
  pseudo_dir = '$work'
  nstep = 5
  dt = 5.0
/
&SYSTEM
  ibrav = 1
  celldm(1) = 10.26
  nat = 2
  ntyp = 1
  ecutwfc = 12.0
/
&ELECTRONS
  electron_dynamics = 'sd'
  emass = 400.0
/
&IONS
  ion_dynamics = 'none'
/
ATOMIC_SPECIES
  Si  28.0855  Si_nc_pz.UPF
ATOMIC_POSITIONS crystal
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
IN
}

# job NAME NP ARGS...: the launcher on NP processes, its standard output in NAME.log; sets $status.
job() {
  local name=$1 np=$2
  shift 2
  launch "$np" "$launcher" "$@" > "$name.log" 2>&1 < /dev/null
  status=$?
}

# The report of a calculation without what changes from run to run: the start banner, the
# timings, the memory estimates, the closing lines (the job's root alone writes them) and the
# empty lines before them.
body() {
  awk '/Current dimensions of program/ {on = 1} /TARVEL +:/ {on = 0} on' "$1" |
    grep -v -e 'CPU' -e 'WALL' -e 'secs' -e ' Mb' -e 'Reading input from' |
    awk '{line[NR] = $0} NF {last = NR} END {for (k = 1; k <= last; ++k) print line[k]}'
}

# The same for swirl: the report after its input line.
swirl_body() {
  awk 'on; /Reading input from/ {on = 1}' "$1" |
    grep -v -e 'CPU' -e 'WALL' -e 'secs' -e ' Mb' -e 'This run was terminated' -e 'JOB DONE' \
      -e '^=-*=$' -e 'time for parallel driver' -e 'Allocated memory (kb)' \
      -e 'restart file written in' -e 'restart file read in' |
    awk '{line[NR] = $0} NF {last = NR} END {for (k = 1; k <= last; ++k) print line[k]}'
}

case $case in
multarvel-energies)
  si_input si_0.in 10.20 ./work/
  si_input si_1.in 10.30 ./work/
  job job 4 -ni 2 -i si
  [ "$status" -eq 0 ] || fail "status $status: $(first_error si_0.out) $(first_error si_1.out)"
  present si_0.out si_1.out work_0/si.save work_1/si.save
  absent out.1_0 si.out work
  has job.log "Program MULTARVEL"
  lacks job.log "total energy"
  for n in 0 1; do
    has si_$n.out "Reading input from si_$n.in"
    mkdir -p alone_$n
    (cd alone_$n && si_input si_$n.in 10.$((20 + 10 * n)) ./work/ &&
      launch 2 "$tarvel" -i si_$n.in > si_$n.out 2>&1) || fail "tarvel -i si_$n.in failed"
    close "$(energy si_$n)" "$(energy alone_$n/si_$n)" 1e-8 "image $n: total energy (Ry)"
    body si_$n.out > image_$n.txt
    body alone_$n/si_$n.out > alone_$n.txt
    [ -s image_$n.txt ] || fail "image $n: empty report body"
    # The same report but for the scratch names: work_N/ in the image, work/ alone.
    sed -i "s|work_$n/|work/|g" image_$n.txt
    diff image_$n.txt alone_$n.txt > diff_$n.txt || fail "image $n: report differs from the single run: $(head -5 diff_$n.txt)"
  done
  # The two images computed two different crystals.
  near "$(energy si_0)" "$(energy si_1)" 1e-6 && fail "both images report the same energy"
  ;;
multarvel-offset)
  for n in 0 4 5 -1; do si_input si_$n.in 10.20 ./scratch/; done
  for pair in 4:4 abc:0 unset:0 " ":0 -1:-1; do
    value=${pair%:*} expect=${pair##*:}
    rm -rf si_*.out scratch_*
    if [ "$value" = unset ]; then
      env -u FIRST_IMAGE_INDEX "$mpiexec" -n 1 "$launcher" -ni 1 -i si > off.log 2>&1 < /dev/null
    else
      FIRST_IMAGE_INDEX=$value "$mpiexec" -n 1 "$launcher" -ni 1 -i si > off.log 2>&1 < /dev/null
    fi
    status=$?
    [ "$status" -eq 0 ] || fail "FIRST_IMAGE_INDEX '$value': status $status"
    present si_$expect.out scratch_$expect
    has si_$expect.out "Reading input from si_$expect.in"
    [ "$(ls si_*.out | wc -l)" -eq 1 ] || fail "FIRST_IMAGE_INDEX '$value': reports $(ls si_*.out)"
  done
  # Seven characters are read: 1234567, which the six characters of the label write as "*".
  rm -rf si_*.out scratch_*
  si_input 'si_*.in' 10.20 ./scratch/
  FIRST_IMAGE_INDEX=12345678 "$mpiexec" -n 1 "$launcher" -ni 1 -i si > big.log 2>&1 < /dev/null
  status=$?
  [ "$status" -eq 0 ] || fail "FIRST_IMAGE_INDEX 12345678: status $status"
  present 'si_*.out' 'scratch_*'
  has 'si_*.out' 'Reading input from si_*.in'
  # Two images labelled "_*" would share their files: refused before any is read.
  rm -rf si_*.out scratch_*
  FIRST_IMAGE_INDEX=1234567 "$mpiexec" -n 2 "$launcher" -ni 2 -i si > big.log 2>&1 < /dev/null
  status=$?
  [ "$status" -ne 0 ] || fail "two images past the label: status 0"
  has big.log "do not fit the six characters of the image label"
  absent 'si_*.out' 'scratch_*'
  # Only the root of the job decides: 4 there and 9 on the other process gives images 4 and 5.
  rm -rf si_*.out scratch_*
  "$mpiexec" -n 1 -env FIRST_IMAGE_INDEX 4 "$launcher" -ni 2 -i si : \
    -n 1 -env FIRST_IMAGE_INDEX 9 "$launcher" -ni 2 -i si > mixed.log 2>&1 < /dev/null
  status=$?
  [ "$status" -eq 0 ] || fail "mixed FIRST_IMAGE_INDEX: status $status"
  present si_4.out si_5.out scratch_4 scratch_5
  absent si_9.out si_10.out out.1_0
  ;;
multarvel-names)
  si_input pw_0.in 10.20
  job default 1 -ni 1
  [ "$status" -eq 0 ] || fail "default stem: status $status"
  present pw_0.out
  si_input relax.in_0.in 10.20
  job stem 1 -ni 1 -i relax.in
  [ "$status" -eq 0 ] || fail "stem relax.in: status $status"
  present relax.in_0.out
  has relax.in_0.out "Reading input from relax.in_0.in"
  si_input si_0.in 10.20
  job missing 2 -ni 2 -i si
  [ "$status" -ne 0 ] || fail "missing si_1.in: status 0"
  has si_1.out "opening input file"
  long=$(printf 'd%.0s' $(seq 1 120))/$(printf 'e%.0s' $(seq 1 120))/$(printf 's%.0s' $(seq 1 12))
  job long 1 -ni 1 -i "$long"
  # Cut at 256 characters (".in" and ".out" both lost): the report file in directories that do
  # not exist cannot be made (the error goes to CRASH, the report being closed).
  [ "$status" -ne 0 ] || fail "a name over 256 characters: status 0"
  has CRASH "cannot create the report file"
  ;;
multarvel-outdir)
  mkdir -p run && cd run || exit 1
  for pair in "../work/:../work_0" "run.d/.:run.d_0" "./:tmp_0" "../:tmp_0" "/:tmp_0"; do
    value=${pair%%:*} dir=${pair#*:}
    si_input si_0.in 10.20 "$value"
    job outdir 1 -ni 1 -i si
    [ "$status" -eq 0 ] || fail "outdir '$value': status $status: $(first_error si_0.out)"
    [ -d "$dir/si.save" ] || fail "outdir '$value': no $dir/si.save"
  done
  absent ../work run.d tmp ../tmp_0
  ;;
multarvel-status)
  si_input si_0.in 10.20 ./work/
  si_input si_1.in 10.30 ./work/ "electron_maxstep = 1"
  job unconverged 4 -ni 2 -i si
  [ "$status" -eq 2 ] || fail "one image without self-consistency: status $status, expected 2"
  has si_1.out "convergence NOT achieved"
  si_input si_1.in 10.30 ./work/
  job converged 4 -ni 2 -i si
  [ "$status" -eq 0 ] || fail "both images converged: status $status"
  ;;
multiswirl-images)
  cp_input cp_0.in
  sed 's/nstep = 5/nstep = 4/' cp_0.in > cp_1.in
  job swirl 2 -ni 2
  present cp_0.out cp_1.out out.1_0 sv_input.xml
  has out.1_0 "Program MULTISWIRL"
  lacks out.1_0 "Reading input from"
  xmllint --noout sv_input.xml || fail "sv_input.xml is not well formed"
  has swirl.log "Program MULTISWIRL"
  for n in 0 1; do
    has cp_$n.out "Reading input from cp_$n.in"
    has cp_$n.out "Dumping input parameters"
    lacks cp_$n.out "not written"
    mkdir -p alone_$n
    cp cp_$n.in alone_$n/
    (cd alone_$n && launch 1 "$swirl" -i cp_$n.in > cp_$n.out 2> cp_$n.err)
    alone_status=$?
    [ "$alone_status" -eq "$status" ] || fail "image $n: status $status, swirl alone $alone_status"
    swirl_body cp_$n.out | sed "s|work_$n/|work/|g" > image_$n.txt
    swirl_body alone_$n/cp_$n.out > alone_$n.txt
    [ -s image_$n.txt ] || fail "image $n: empty report body"
    diff image_$n.txt alone_$n.txt > diff_$n.txt || fail "image $n: report differs from the single run: $(head -5 diff_$n.txt)"
  done
  rm -f cp_1.in cp_*.out
  job missing 2 -ni 2
  [ "$status" -ne 0 ] || fail "missing cp_1.in: status 0"
  has cp_1.out "opening input file"
  # The time limit of the inputs: max_seconds = 1e-6 ends each image after its first step,
  # restart written, status 0; the root of the job says why.
  cp_input cp_0.in
  sed -i 's/nstep = 5/nstep = 5\n  max_seconds = 1.0d-6/' cp_0.in
  cp cp_0.in cp_1.in
  rm -rf work_0 work_1 cp_*.out
  job limit 2 -ni 2
  [ "$status" -eq 0 ] || fail "time limit: status $status"
  has cp_0.out "Maximum CPU time exceeded"
  for n in 0 1; do
    [ "$(grep -c "writing restart file: " cp_$n.out)" -eq 1 ] || fail "time limit: image $n not saved once"
    last=$(awk '$1 ~ /^[0-9]+$/ && NF == 12 {k = $1} END {print k}' cp_$n.out)
    [ "$last" = 1 ] || fail "time limit: image $n stopped after step $last, expected 1"
  done
  ;;
*) die "unknown case $case" ;;
esac
finish "PASS [launchers $case]"

#!/usr/bin/env bash
# The loader and gleaner's output files on damaged or missing saved runs and unsafe names (in the
# save by their text, or through a hard link, a dangling symbolic link or a chain of two), one
# table of cases on copies of one small tarvel save (diamond silicon, GTH, 8 Ry, Gamma only):
# each case ends with a non-zero status, the fatal message naming the file (and the field), and
# nothing written (the files of the work directory, the saved run among them, are those before
# the run, and none is added).
# Usage: check_saved_run_refusals.sh MPIEXEC TARVEL GLEANER BANDS EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 gleaner=$3 bands=$4 example=$5
make_work saved_run_refusals
cd "$work" || exit 1

cp "$example/Si.gth" .
cat > si.in <<'IN'
&CONTROL
  calculation = 'scf', prefix = 'si', outdir = './out', pseudo_dir = './', wf_collect = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.20, nat = 2, ntyp = 1, ecutwfc = 8.0, input_dft = 'PZ'
/
&ELECTRONS
  conv_thr = 1.0d-8
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
K_POINTS automatic
  1 1 1 0 0 0
IN
"$mpiexec" -n 1 "$tarvel" -i si.in < /dev/null > si.out 2>&1 || die "tarvel status $?"
[ -f out/si.save/data-file.xml ] && [ -f out/si.save/K00001/evc.dat ] ||
  die "no saved run"

pp() { printf "&inputpp prefix='%s', outdir='./out', filplot='%s', plot_num=0 /\n%s" "$1" "$2" "${3:-}"; }
bd() { printf "&bands prefix='%s', outdir='./out', filband='si.bands' /\n" "$1"; }
data=out/si.save/data-file.xml eig=out/si.save/K00001/eigenval.xml
# NAME | TOOL | INPUT (shell) | DAMAGE (shell, on the copy) | ROUTINE | MESSAGE (fixed text)
cases=(
"negative-species|gleaner|pp si si.pp|sed -i '/<NUMBER_OF_SPECIES/{n;s/1/-1/}' $data|svxml_read_ions|file ./out/si.save/data-file.xml: IONS/NUMBER_OF_SPECIES = -1 is below 1"
"huge-band-count|bands|bd si|sed -i '/<NUMBER_OF_BANDS/{n;s/4/2000000000/}' $data|svxml_read_bands_info|file ./out/si.save/data-file.xml: BAND_STRUCTURE_INFO/NUMBER_OF_BANDS = 2000000000 is more than the eigenvalue records can hold"
"nan-lattice|gleaner|pp si si.pp|sed -i 's/^ 1.020000000000000E+001/NaN/' $data|svxml_read_cell|file ./out/si.save/data-file.xml: CELL/LATTICE_PARAMETER is not finite"
"inf-position|bands|bd si|sed -i 's/tau=\"2.550000000000000E+000/tau=\"Inf/' $data|svxml_read_ions|file ./out/si.save/data-file.xml: value 1 of IONS/ATOM.2 tau is not finite"
"nan-eigenvalue|gleaner|pp si si.pp|sed -i '0,/^-1.7[0-9E+-.]*/s//NaN/' $eig|svxml_read_bands|file ./out/si.save/./K00001/eigenval.xml: value 1 of EIGENVALUES is not finite"
"prefix-climbs|gleaner|pp ../si si.pp|:|postproc|prefix ../si must be a plain name, without \"/\" or \"..\""
"prefix-slash|bands|bd out/si|:|bands|prefix out/si must be a plain name, without \"/\" or \"..\""
"filplot-in-save|gleaner|pp si $data|:|postproc|output file $data lies inside the saved run's directory ./out/si.save: it would overwrite the run being read"
"fileout-in-save|gleaner|pp si si.pp \"&plot iflag=3, output_format=6, fileout='out/si.save/K00001/../charge-density.dat' /\n\"|:|chdens|output file out/si.save/K00001/../charge-density.dat lies inside the saved run's directory"
"filplot-hard-link|gleaner|pp si hard.pp|ln $data hard.pp|postproc|output file hard.pp lies inside the saved run's directory ./out/si.save"
"filplot-chain-of-two|gleaner|pp si chain.pp|ln -s step.pp chain.pp; ln -s out/si.save/K00001/new.pp step.pp|postproc|output file chain.pp lies inside the saved run's directory ./out/si.save"
"fileout-dangling-link|gleaner|pp si si.pp \"&plot iflag=3, output_format=6, fileout='rho.cube' /\n\"|ln -s out/si.save/rho.cube rho.cube|chdens|output file rho.cube lies inside the saved run's directory"
"input-directory|gleaner|DIR|:|postproc|reading inputpp namelist"
"missing-save|gleaner|pp absent si.pp|:|pw_readfile|error opening xml data file"
"missing-density|gleaner|pp si si.pp|rm out/si.save/charge-density.dat|read_rho_xml|searching for ./out/si.save/charge-density.xml"
"missing-wavefunctions|bands|bd si|rm out/si.save/K00001/evc.dat|-|file=./out/si.save/./K00001/evc.dat"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name tool input damage routine message <<< "$entry"
  check_label=$name
  rm -rf case && mkdir case && cp -r out Si.gth case/ || exit 1
  (
    cd case || exit 1
    eval "$damage"
    if [ "$input" = DIR ]; then mkdir run.in; else eval "$input" > run.in; fi
    find . -type f | sort | xargs md5sum > ../before.sum
  )
  prog=$gleaner
  [ "$tool" = bands ] && prog=$bands
  (cd case && "$mpiexec" -n 1 "$prog" -i run.in < /dev/null > run.out 2>&1)
  status=$?
  [ "$status" -ne 0 ] || fail "$tool ended with status 0"
  # "-": the stop of the data-file reader's own layer, which names the file.
  if [ "$routine" != - ]; then
    grep -qF "Error in routine $routine (" case/run.out || fail "no error of routine $routine"
  fi
  grep -qF -- "$message" case/run.out || fail "no message: $message"
  # Nothing written: the files other than the report and the error record are unchanged, and
  # gleaner's plot file exists only for the case whose refusal comes after it. A load that stops
  # reading the wavefunctions leaves the empty buffer it opened for them ("si.wfc1").
  buffer=none
  [ "$name" = missing-wavefunctions ] && buffer=si.wfc1
  (cd case && find . -type f ! -name run.out ! -name CRASH ! -name si.pp ! -name "$buffer" |
    sort | xargs md5sum) | diff -q - before.sum > /dev/null || fail "files written or changed"
  case $name in fileout-*) ;; *) [ -e case/si.pp ] && fail "plot file written" ;; esac
  [ -e case/si.bands ] && fail "band file written"
done
finish "all ${#cases[@]} cases pass"

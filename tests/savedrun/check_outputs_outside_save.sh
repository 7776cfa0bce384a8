#!/usr/bin/env bash
# The programs that read a saved run never write into it, one table of cases on copies of two
# small tarvel saves (diamond silicon, GTH, 8 Ry, Gamma only; "si" with collected wavefunctions,
# "sinc" without, saved on one process): an output named from input that lies inside the saved
# run (by its text, through a symbolic link, or as a hard link to one of its files), a restart
# name that climbs out of outdir, and wavefunctions of another process count. Each case ends
# with a non-zero status, the fatal message naming the file or field, and nothing written: the
# files of the work directory (the saved runs among them) are those before the run, and no file
# is added.
# Usage: check_outputs_outside_save.sh MPIEXEC TARVEL SPILLWAY ABSORBIX VIBRAGRAD BALLISTRA
#        EXPORTRIA EXPORTRA BANDS DATASWAP EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
mpiexec=$1 tarvel=$2 spillway=$3 absorbix=$4 vibragrad=$5 ballistra=$6 exportria=$7
exportra=$8 bands=$9 dataswap=${10} example=${11}
make_work outputs_outside_save
cd "$work" || exit 1

cp "$example/Si.gth" .
scf() {
  cat > "$1.in" <<IN
&CONTROL
  calculation = 'scf', prefix = '$1', outdir = './out', pseudo_dir = './', wf_collect = $2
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
K_POINTS gamma
IN
  "$mpiexec" -n 1 "$tarvel" -i "$1.in" < /dev/null > "$1.out" 2>&1 || die "tarvel $1: status $?"
}
scf si .true.
scf sinc .false.
[ -f out/si.save/data-file.xml ] && [ -f out/sinc.save/data-file.xml ] && [ -f out/sinc.wfc1 ] ||
  die "no saved runs"
data=out/si.save/data-file.xml

absorbix_input() {
  printf "&input_absorbix\n  prefix = 'si', outdir = './out/', xiabs = 1, x_save_file = '%s'\n/\n&plot\n/\n&pseudos\n/\n&cut_occ\n/\n1 1 1 0 0 0\n" "$1"
}
cond() { printf "&inputcond\n  outdir = './out', prefixt = 'si', ikind = 1, %s\n/\n1\n0.0 0.0 1.0\n1\n0.0\n" "$1"; }
# NAME | PROGRAM | PROCESSES | INPUT (shell; "<" first: on standard input) | SET-UP (shell, on the
# copy) | ROUTINE | MESSAGE (fixed text)
cases=(
"spillway-data-file|spillway|1|printf \"&inputpp prefix='si', outdir='./out', pp_file='si.save/data-file.xml' /\n\"|:|spillway|output file ./out/si.save/data-file.xml lies inside the saved run's directory ./out/si.save: it would overwrite the run being read"
"spillway-link|spillway|1|printf \"&inputpp prefix='si', outdir='./out', pp_file='export/index.xml' /\n\"|ln -s si.save out/export|spillway|output file ./out/export/index.xml lies inside the saved run's directory ./out/si.save"
"absorbix-save-file|absorbix|1|absorbix_input $data|:|absorbix|output file $data lies inside the saved run's directory ./out/si.save"
"vibragrad-fildyn|vibragrad|1|printf \"si\n&inputph prefix='si', outdir='./out', fildyn='$data' /\n\"|:|cg_readin|output file $data lies inside the saved run's directory ./out/si.save"
"ballistra-tran-file|ballistra|1|cond \"tran_file = '$data'\"|:|do_cond|output file $data lies inside the saved run's directory ./out/si.save"
"ballistra-band-file|ballistra|1|cond \"band_file = 'out/si.save/data-file'\"|:|do_cond|output file out/si.save/data-file.re lies inside the saved run's directory ./out/si.save"
"ballistra-tran-prefix|ballistra|1|cond \"tran_prefix = '../evil'\"|:|do_cond|tran_prefix ../evil must be a plain name, without \"/\" or \"..\""
"exportria-vxc-hard-link|exportria|1|printf \"&input_exportria prefix='si', outdir='./out', vxc_flag=.true., vxc_file='vxc.dat' /\n\"|ln out/si.save/data-file.xml out/vxc.dat|EXPORTRIA|output file ./out/vxc.dat lies inside the saved run's directory ./out/si.save"
"exportria-in-save|exportria|1|printf \"&input_exportria prefix='si', outdir='./out', rhog_flag=.true., rhog_file='si.save/charge-density.dat' /\n\"|:|EXPORTRIA|output file ./out/si.save/charge-density.dat lies inside the saved run's directory ./out/si.save"
"exportra-processes|exportra|2|< printf \"&inputpp prefix='sinc', outdir='./out', what='gw' /\n\"|:|exportra|the saved run ./out/sinc.save holds no collected wavefunctions: they are the scratch files of its run on 1 process (1 per pool), which this run on 2 processes (2 per pool) cannot read; run on 1 process (1 per pool), or save the ground state with wf_collect = .true."
"bands-filband|bands|1|printf \"&bands prefix='si', outdir='./out', filband='$data' /\n\"|:|bands|output file $data lies inside the saved run's directory ./out/si.save"
"dataswap-link|dataswap|1|printf \"&inputpp prefix='si', outdir='./out', newoutdir='./copy', direction='export' /\n\"|mkdir copy; ln -s ../out/si.save copy/si.save|dataswap|output file ./copy/si.save lies inside the saved run's directory ./out/si.save"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name program np input setup routine message <<< "$entry"
  check_label=$name
  rm -rf case && mkdir case && cp -r out Si.gth case/ || exit 1
  stdin=/dev/null
  (
    cd case || exit 1
    eval "$setup"
    if [ "${input:0:2}" = "< " ]; then eval "${input:2}" > run.in; else eval "$input" > run.in; fi
    find . -type f | sort | xargs md5sum > ../before.sum
    find . | sort > ../before.list
  )
  if [ "${input:0:2}" = "< " ]; then args=(); stdin=run.in; else args=(-i run.in); fi
  (cd case && "$mpiexec" -n "$np" "${!program}" "${args[@]}" < "$stdin" > run.out 2>&1)
  status=$?
  [ "$status" -ne 0 ] || fail "$program ended with status 0"
  grep -qF "Error in routine $routine (" case/run.out || fail "no error of routine $routine: $(first_error case/run.out)"
  grep -qF -- "$message" case/run.out || fail "no message: $message; got: $(first_error case/run.out)"
  # Nothing written or changed, and nothing added (an empty buffer file among others).
  (cd case && find . -type f ! -name run.out ! -name CRASH | sort | xargs md5sum) |
    diff -q - before.sum > /dev/null || fail "files written or changed"
  (cd case && find . ! -name run.out ! -name CRASH | sort) | diff - before.list > diff.list ||
    fail "files added or removed: $(tr '\n' ' ' < diff.list)"
done
finish "all ${#cases[@]} cases pass"

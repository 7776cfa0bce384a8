#!/usr/bin/env bash
# gammavib, the zone-centre analysis, each case in a fresh directory; the numbers are recomputed
# from the file's tensors by gammavib_oracle.py (numpy), to the printed precision.
#   synthetic: the files of dyn_synth.py (three atoms without symmetry, a matrix that breaks the
#     sum rule a little, anisotropic epsilon, Z* with a net charge and a Raman tensor): the
#     polarizability, Clausius-Mossotti factor, frequencies, infrared intensities, Raman
#     activities, depolarization ratios and the permittivity with the polar modes, without a
#     direction (the notice, no LO-TO term) and along (1, 1, 0) with the BEWARE line; asr
#     'simple' (the diagonal blocks made minus the sum of the others, the charges less their
#     mean) and 'crystal' (against the nearest symmetric matrix with the translational rule,
#     found by a least-squares projection, and the two printed norms); 'simple' on a file with
#     imaginary diagonal blocks equals 'simple' on the real file (the blocks made real), 'crystal'
#     keeps them (other frequencies); amass(2) = 50 with amass(1) = 0: the file's mass for species
#     1; the plasma table; a file without the dielectric section: factor 1, zero polarizability
#     and infrared column, no Raman columns; with the tensor but no Raman section: no Raman
#     columns; with the tensors of epsilon and Raman but no charges: Raman columns, zero
#     infrared column ("...epsilon read, Z* not found on file"); blank filout lists the modes on standard output, blank filmol and filxsf write no
#     files, fileig writes the eigenvectors; the same run on two processes prints the same table.
#     A text file at q != 0: with asr 'no' the modes only (no infrared analysis); with 'simple'
#     the stop "Acoustic Sum Rule for q != 0 ?" (routine readmat).
#   alas: zincblende AlAs (Al_nc_pz.UPF, As_nc_pz.UPF, a = 10.6 bohr, 20 Ry) at Gamma by
#     vibrax with epsil, text and XML files: with q = (1, 0, 0) and asr 'crystal' the LO-TO
#     frequencies equal phondisp's at Gamma approached along x (force constants of realfold on
#     the 1x1x1 grid of this file, same sum rule) to 0.01 cm-1; the acoustic (non-polar) modes
#     have zero infrared intensity, the TO and LO modes not; the report matches the oracle; the
#     XML file gives the text file's table; symfold's rotated file of the XML file (which
#     carries no dielectric data) gives the table of the XML file without its dielectric
#     section; with a Raman tensor added to both files (dyn_synth.py add-raman) the text file
#     matches the oracle and the XML file (on two processes) gives its table (sums over the
#     degenerate modes, whose basis is free), and symfold's rotated XML and text files (no
#     tensors) give the table of the file without dielectric data; the XML file without its
#     dielectric section gives epsilon = identity (factor 1, zero polarizability); the XML
#     file moved to q != 0
#     with asr 'simple': the rule imposed (its diagonal blocks made real) and the modes written
#     without the infrared analysis; a file of two wave vectors: "only q=0 matrix allowed".
#   errors: a missing file ("File nothere not found"), a bad namelist ("reading input namelist"),
#     an unknown sum rule ("invalid Acoustic Sum Rule:"), all with status 1.
# Usage: check_gammavib.sh CASE MPIEXEC TARVEL VIBRAX REALFOLD PHONDISP SYMFOLD GAMMAVIB PYTHON PSEUDO_DIR SRC_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 vibrax=$4 realfold=$5 phondisp=$6 symfold=$7 gammavib=$8
check_label=$case_name
python=$9 pseudo=${10} src=${11}
make_work gammavib
cd "$work" || exit 1
# gv NAME "namelist body": gammavib on ${np:-1} processes, report NAME.out, status in $status.
gv() {
  printf "&input\n  %s\n/\n" "$2" > "$1.in"
  "$mpiexec" -n "${np:-1}" "$gammavib" -i "$1.in" < /dev/null > "$1.out" 2>&1
  status=$?
}
ok() {
  [ "$status" -eq 0 ] || fail "$1: status $status: $(tail -4 "$1.out")"
  grep -qF "JOB DONE." "$1.out" || fail "$1: no JOB DONE."
}
# oracle NAME DYNFILE ARGS...
oracle() {
  local name=$1
  shift
  PYTHONPATH="$src" "$python" "$src"/gammavib_oracle.py "$name.out" "$@" > "$name.oracle" 2>&1 ||
    fail "$name: oracle: $(grep FAIL "$name.oracle")"
}
stops() { # NAME STATUS MESSAGE
  [ "$status" -eq 1 ] || fail "$1: status $status, not 1"
  grep -qF -- "$2" "$1.out" || fail "$1: no \"$2\": $(tail -6 "$1.out")"
}
# The mode table, a printed -0.00 read as 0.00.
table() { sed -n '/^# mode/,/^ *$/p' "$1.out" | sed -E 's/-(0\.0+)( |$)/ \1\2/g'; }

case $case_name in
  synthetic)
    "$python" "$src"/dyn_synth.py write . || fail "dyn_synth.py write"
    gv plain "fildyn = 'synth.dynG', lperm = .true."
    ok plain
    oracle plain synth.dynG
    grep -qF "BEWARE" plain.out && fail "plain: BEWARE without a direction"
    grep -qF "Raman cross sections read" plain.out || fail "plain: no Raman read"
    gv lo "fildyn = 'synth.dynG', q = 1.0, 1.0, 0.0, lperm = .true."
    ok lo
    oracle lo synth.dynG --q 1 1 0
    grep -qxF "     BEWARE: phonon contribution to  permittivity computed with TO-LO splitting" lo.out ||
      fail "lo: no BEWARE line"
    grep -qF "Electronic dielectric permittivity tensor (F/m units)" lo.out || fail "lo: permittivity label"
    for rule in simple crystal; do
      gv $rule "fildyn = 'synth.dynG', asr = '$rule', lperm = .true."
      ok $rule
      oracle $rule synth.dynG --asr $rule
    done
    grep -qF "Acoustic Sum Rule: || Z*(ASR) - Z*(orig)|| =" crystal.out || fail "crystal: no norm of Z*"
    grep -qF "Acoustic Sum Rule" simple.out && fail "simple: prints a norm"
    gv im_simple "fildyn = 'synth_im.dynG', asr = 'simple'"
    ok im_simple
    gv re_simple "fildyn = 'synth_noeps.dynG', asr = 'simple'"
    ok re_simple
    [ "$(table im_simple)" = "$(table re_simple)" ] || fail "simple: the imaginary diagonal blocks are not cleared"
    gv im_crystal "fildyn = 'synth_im.dynG', asr = 'crystal'"
    ok im_crystal
    gv re_crystal "fildyn = 'synth_noeps.dynG', asr = 'crystal'"
    ok re_crystal
    [ "$(table im_crystal)" != "$(table re_crystal)" ] || fail "crystal: the imaginary parts are lost"
    gv mass "fildyn = 'synth.dynG', amass(1) = 0.0, amass(2) = 50.0, lplasma = .true."
    ok mass
    oracle mass synth.dynG --amass 0 50
    grep -qF "# mode    freq           Z~*_x" mass.out || fail "mass: no plasma table"
    gv noeps "fildyn = 'synth_noeps.dynG'"
    ok noeps
    oracle noeps synth_noeps.dynG
    grep -qxF "     multiply by 1.000000 for Clausius-Mossotti correction" noeps.out || fail "noeps: factor not 1"
    grep -qxF "# mode   [cm-1]    [THz]      IR" noeps.out || fail "noeps: header with Raman"
    grep -qxF "     ...epsilon and Z* not read (not found on file)" noeps.out || fail "noeps: no notice"
    [ -z "$(table noeps | awk 'NR > 1 && $4 != "0.0000"')" ] || fail "noeps: nonzero infrared column"
    gv noz "fildyn = 'synth_noz.dynG'"
    ok noz
    oracle noz synth_noz.dynG
    grep -qxF "     ...epsilon read, Z* not found on file" noz.out || fail "noz: no notice"
    grep -qxF "     ...Raman cross sections read" noz.out || fail "noz: Raman tensor not read"
    gv noraman "fildyn = 'synth_nr.dynG', filout = ' ', filmol = ' ', filxsf = ' ', fileig = 'eig.out'"
    ok noraman
    oracle noraman synth_nr.dynG
    grep -qxF "# mode   [cm-1]    [THz]      IR" noraman.out || fail "noraman: header with Raman"
    grep -qF "diagonalizing the dynamical matrix ..." noraman.out || fail "noraman: modes not on standard output"
    [ -s eig.out ] || fail "noraman: no eigenvector file"
    [ -s gammavib.mold ] && [ -s gammavib.axsf ] && [ -s gammavib.out ] || fail "plain: the default mode files are missing"
    rm -f gammavib.mold gammavib.axsf
    gv blank "fildyn = 'synth.dynG', filmol = ' ', filxsf = ' '"
    ok blank
    [ -e gammavib.mold ] || [ -e gammavib.axsf ] && fail "blank: a Molden or XSF file was written"
    np=2 gv two "fildyn = 'synth.dynG', lperm = .true."
    ok two
    [ "$(sed -n '/Polarizability/,/JOB/p' two.out | grep -v CPU | grep -v terminated)" = \
      "$(sed -n '/Polarizability/,/JOB/p' plain.out | grep -v CPU | grep -v terminated)" ] ||
      fail "two processes: another report"
    gv q_no "fildyn = 'synth.dynQ'"
    ok q_no
    grep -qF "Polarizability" q_no.out && fail "q_no: infrared analysis at q != 0"
    [ "$(grep -c 'freq (' gammavib.out)" -eq 6 ] || fail "q_no: not 6 modes in gammavib.out"
    gv q_asr "fildyn = 'synth.dynQ', asr = 'simple'"
    stops q_asr "Acoustic Sum Rule for q != 0 ?"
    grep -qF "Error in routine readmat" q_asr.out || fail "q_asr: not from readmat"
    ;;
  alas)
    cp "$pseudo"/Al_nc_pz.UPF "$pseudo"/As_nc_pz.UPF .
    cat > alas.scf.in <<IN
&CONTROL
  calculation = 'scf', prefix = 'alas', outdir = './out', pseudo_dir = '.', wf_collect = .true.
/
&SYSTEM
  ibrav = 2, celldm(1) = 10.6, nat = 2, ntyp = 2, ecutwfc = 20.0
/
&ELECTRONS
  conv_thr = 1.0d-12
/
ATOMIC_SPECIES
  Al  26.98  Al_nc_pz.UPF
  As  74.92  As_nc_pz.UPF
ATOMIC_POSITIONS alat
  Al  0.00  0.00  0.00
  As  0.25  0.25  0.25
K_POINTS automatic
  4 4 4 1 1 1
IN
    "$mpiexec" -n 1 "$tarvel" -i alas.scf.in < /dev/null > alas.scf.out 2>&1 || fail "tarvel ended with status $?"
    for f in alas.dynG alas.dynG.xml; do
      printf "phonons\n&inputph\n  prefix = 'alas', outdir = './out', fildyn = '%s', tr2_ph = 1.0d-16, epsil = .true.\n/\n0.0 0.0 0.0\n" $f > ph_$f.in
      "$mpiexec" -n 2 "$vibrax" -i ph_$f.in < /dev/null > ph_$f.out 2>&1 || fail "vibrax ($f) ended with status $?: $(tail -3 ph_$f.out)"
    done
    # phondisp at Gamma approached along x: the force constants of the 1x1x1 grid of this file.
    printf "&input\n  fildyn = 'alas.dynG', flfrc = 'alas.fc'\n/\n1 1 1\n1\nalas.dynG\n" > rf.in
    "$mpiexec" -n 1 "$realfold" -i rf.in < /dev/null > rf.out 2>&1 || fail "realfold ended with status $?: $(tail -3 rf.out)"
    printf "&input\n  flfrc = 'alas.fc', flfrq = 'pd.freq', asr = 'crystal'\n/\n2\n0.0 0.0 0.0\n-0.1 0.0 0.0\n" > pd.in
    "$mpiexec" -n 1 "$phondisp" -i pd.in < /dev/null > pd.out 2>&1 || fail "phondisp ended with status $?: $(tail -3 pd.out)"
    gv text "fildyn = 'alas.dynG', asr = 'crystal', q = 1.0, 0.0, 0.0, lperm = .true."
    ok text
    oracle text alas.dynG --asr crystal --q 1 0 0 --omega "$(awk 'BEGIN {print 10.6^3 / 4}')"
    gv xml "fildyn = 'alas.dynG.xml', asr = 'crystal', q = 1.0, 0.0, 0.0, lperm = .true."
    ok xml
    [ "$(table xml)" = "$(table text)" ] || fail "xml: another table than the text file's"
    # symfold writes no dielectric data: its rotated file reads as the file without them.
    sed '/<DIELECTRIC_PROPERTIES>/,/<\/DIELECTRIC_PROPERTIES>/d' alas.dynG.xml > noeps.xml
    "$mpiexec" -n 1 "$symfold" alas.dynG.xml < /dev/null > sf.out 2>&1 || fail "symfold ended with status $?"
    gv rot "fildyn = 'alas.dynG.rot.xml', asr = 'crystal', q = 1.0, 0.0, 0.0, lperm = .true."
    ok rot
    gv noepsq "fildyn = 'noeps.xml', asr = 'crystal', q = 1.0, 0.0, 0.0, lperm = .true."
    ok noepsq
    [ "$(table rot)" = "$(table noepsq)" ] || fail "rot: symfold's file gives another table than noeps.xml's"
    # A Raman tensor added to both files: text, XML (two processes) and the rotated files of
    # symfold give one table.
    "$python" "$src"/dyn_synth.py add-raman alas.dynG alas.dynG.xml r.dynG r.dynG.xml || fail "add-raman"
    gv rtext "fildyn = 'r.dynG'"
    ok rtext
    oracle rtext r.dynG --omega "$(awk 'BEGIN {print 10.6^3 / 4}')"
    np=2 gv rxml "fildyn = 'r.dynG.xml'"
    ok rxml
    "$mpiexec" -n 1 "$symfold" r.dynG.xml < /dev/null > sfr.out 2>&1 || fail "symfold (r.dynG.xml) ended with status $?"
    "$mpiexec" -n 1 "$symfold" r.dynG < /dev/null > sfrt.out 2>&1 || fail "symfold (r.dynG) ended with status $?"
    gv rrot "fildyn = 'r.dynG.rot.xml'"
    ok rrot
    gv rrott "fildyn = 'r.dynG.rot'"
    ok rrott
    "$python" "$src"/gammavib_oracle.py same rtext.out rxml.out > same_rxml.txt 2>&1 ||
      fail "rxml: another table than r.dynG's: $(grep FAIL same_rxml.txt)"
    gv noeps "fildyn = 'noeps.xml'"
    ok noeps
    for other in rrot rrott; do
      "$python" "$src"/gammavib_oracle.py same noeps.out $other.out > same_$other.txt 2>&1 ||
        fail "$other: another table than noeps.xml's: $(grep FAIL same_$other.txt)"
    done
    grep -qxF "     multiply by 1.000000 for Clausius-Mossotti correction" noeps.out || fail "noeps: factor not 1"
    [ "$(sed -n '/Polarizability/,/IR activities/p' noeps.out | awk 'NF == 3 && $1 ~ /^-?[0-9]/ && ($1 != "0.000000" || $2 != "0.000000" || $3 != "0.000000")')" = "" ] ||
      fail "noeps: polarizability not zero"
    # The matrix moved to q != 0 (one block): the XML reader imposes the sum rule there too; the
    # modes are written, with no infrared analysis away from the zone centre.
    awk '/<Q_POINT/ {print; getline; print " 1.000000000000000E+000  0.000000000000000E+000  0.000000000000000E+000"; next} {print}' alas.dynG.xml > q1.xml
    gv q1 "fildyn = 'q1.xml', asr = 'simple', filout = 'q1.modes'"
    ok q1
    grep -q "freq" q1.modes || fail "q1: no modes written"
    ! grep -qF "IR activities" q1.out || fail "q1: infrared analysis away from the zone centre"
    # A file announcing two wave vectors.
    awk '/<NUMBER_OF_Q/ {print; getline; print "         2"; next} {print}' alas.dynG.xml > nq2.xml
    gv nq2 "fildyn = 'nq2.xml'"
    stops nq2 "only q=0 matrix allowed"
    "$python" - <<'PY' || fail "LO-TO and infrared checks"
import re, sys
import numpy as np
bad = 0
def check(label, ok, detail):
    global bad
    print(f"{label}: {detail}")
    if not ok:
        print(f"FAIL: {label}")
        bad += 1
rows = []
lines = open("text.out").read().splitlines()
k = next(n for n, l in enumerate(lines) if l.startswith("# mode"))
for l in lines[k + 1:]:
    if not l.strip():
        break
    rows.append([float(x) for x in l.split()])
t = np.array(rows)
# phondisp's frequencies at its first point (Gamma, approached along x).
# pd.freq: header then per q the q and the frequencies; take the first 6 after the first q.
txt = open("pd.freq").read().splitlines()
vals = []
for l in txt[1:]:
    vals += [float(x) for x in l.split()]
f_pd = np.array(vals[3:9])
check("LO-TO frequencies equal phondisp's", np.abs(t[:, 1] - f_pd).max() < 0.01, (t[:, 1], f_pd))
check("LO above TO", t[5, 1] - t[4, 1] > 10, t[3:, 1])
check("acoustic modes: zero infrared", np.abs(t[:3, 3]).max() == 0.0, t[:3, 3])
check("TO and LO modes: infrared active", t[3:, 3].min() > 0.1, t[3:, 3])
sys.exit(bad)
PY
    ;;
  errors)
    "$python" "$src"/dyn_synth.py write . || fail "dyn_synth.py write"
    gv missing "fildyn = 'nothere'"
    stops missing "File nothere not found"
    gv badnl "fildyn = 'synth.dynG', nonsense = 1"
    stops badnl "reading input namelist"
    gv badasr "fildyn = 'synth.dynG', asr = 'sideways'"
    stops badasr "invalid Acoustic Sum Rule:sideways"
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
finish "check_gammavib $case_name: all checks passed"

#!/usr/bin/env bash
# The phonon program vibrax on saved tarvel runs of diamond silicon (GTH, LDA, 12 Ry), each case
# in a fresh directory:
#   banner: the start banner, the report of the directory read and the stop at the first stage
#     not built yet after the per-q initialization; an input without a title line is read again from
#     its start (from a file, also on standard input; from a pipe it stops).
#   checks: one small input per check of the reader, each ending with exit 1 and the routine,
#     message and code in CRASH; the values just inside each limit pass the planning.
#   edges: the q lists of qplot (path and plane), the obsolete iverbosity warning with the
#     patterns and the point group it prints (also on a free lattice, ibrav = 0), and through
#     the probe the default el_ph_sigma and the XML choice by the fildyn suffix.
#   digest: the input state is the same on every process (4 processes, with and without 2
#     images); the phonon directory carries the image number.
# Usage: check_vibrax.sh CASE MPIEXEC TARVEL VIBRAX PROBE EXAMPLE_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tarvel=$3 vibrax=$4 probe=$5 example=$6
check_label=$case_name
make_work vibrax
cp "$example"/Si.gth "$work"/
cd "$work" || exit 1

# save OUTDIR NP "tarvel options" "&SYSTEM additions" "k-point card": a saved silicon run.
save() {
  local outdir=$1 np=$2 opts=$3 system=$4 kcard=${5:-"K_POINTS automatic
  2 2 2 1 1 1"} collect=${6:-.true.}
  cat > "$outdir.scf.in" <<IN
&CONTROL
  calculation = 'scf'
  prefix = 'si'
  outdir = './$outdir'
  pseudo_dir = '.'
  wf_collect = $collect
/
&SYSTEM
  ibrav = 2
  celldm(1) = 10.20
  nat = 2
  ntyp = 1
  ecutwfc = 12.0
  input_dft = 'PZ'
  $system
/
&ELECTRONS
  conv_thr = 1.0d-10
/
ATOMIC_SPECIES
  Si  28.0855  Si.gth
ATOMIC_POSITIONS alat
  Si  0.00  0.00  0.00
  Si  0.25  0.25  0.25
$kcard
IN
  # shellcheck disable=SC2086
  "$mpiexec" -n "$np" "$tarvel" $opts -i "$outdir.scf.in" < /dev/null > "$outdir.scf.out" 2>&1 ||
    fail "tarvel save $outdir ended with status $?"
}
# phin NAME OUTDIR "namelist lines" "lines after the namelist" [title]
phin() {
  {
    [ -n "${5-title}" ] && echo "${5-phonons of silicon}"
    echo "&inputph"
    echo "  prefix = 'si', outdir = './$2', fildyn = 'si.dyn'"
    [ -n "$3" ] && echo "  $3"
    echo "/"
    [ -n "$4" ] && printf '%b\n' "$4"
  } > "$1.ph.in"
}
# runph NAME NP [options]: status in $status, CRASH kept as NAME.crash
runph() {
  local name=$1 np=$2
  shift 2
  rm -f CRASH
  # shellcheck disable=SC2086
  "$mpiexec" -n "$np" "$vibrax" "$@" -i "$name.ph.in" < /dev/null > "$name.out" 2> "$name.err"
  status=$?
  if [ -f CRASH ]; then mv CRASH "$name.crash"; else : > "$name.crash"; fi
}
# expect_stop NAME ROUTINE MESSAGE CODE: exit 1 and CRASH naming routine, message and code.
expect_stop() {
  local name=$1 routine=$2 message=$3 code=$4
  [ "$status" -eq 1 ] || fail "$name: status $status, expected 1"
  grep -qF -- "from $routine : error #" "$name.crash" ||
    fail "$name: CRASH does not name routine '$routine': $(grep -m1 'from ' "$name.crash")"
  grep -qxF -- "     $message" "$name.crash" ||
    fail "$name: no message \"$message\" in CRASH: $(sed -n 4p "$name.crash")"
  if [ "$code" != "-" ]; then
    grep -qF -- "$(printf 'from %s : error #%10d' "$routine" "$code")" "$name.crash" ||
      fail "$name: not code $code: $(grep -m1 'from ' "$name.crash")"
  fi
}
# The planning and the per-q initialization are built: a run that passes them prints the summary
# of its first q point and either completes it or stops at the first stage not built yet.
# (A short max_seconds stops the response cycle in order after its first iteration instead.)
passed_planning() {
  if [ "$status" -eq 0 ]; then
    # A single-mode run ends after printing the row of its mode.
    grep -qxE "     (Diagonalizing the dynamical matrix|Dynamical matrix:)" "$1.out" ||
      fail "$1: status 0 without the dynamical matrix"
  else
    [ "$status" -eq 1 ] || fail "$1: status $status, expected 0 or 1"
    grep -qxE -- "     (zstar_eu|write_dyn_mat_header): not yet available" "$1.crash" ||
      grep -qx "     Maximum CPU time exceeded" "$1.out" ||
      fail "$1: did not stop after the per-q initialization: $(sed -n 4p "$1.crash")"
  fi
  grep -qx "     Computing dynamical matrix for " "$1.out" || fail "$1: no summary of the q point"
}

unset SORVANE_FILDRHO_DIR SORVANE_FILDVSCF_DIR SORVANE_TMPDIR
case $case_name in
  banner)
    save out 1 "" ""
    phin si out "" "0.0 0.0 0.0"
    runph si 1
    passed_planning si
    grep -q "Program VIBRAX v\." si.out || fail "si: no VIBRAX banner"
    grep -A1 -x "     Reading data from directory:" si.out | tail -n 1 | grep -qx "     ./out/si.save" ||
      fail "si: no report of the directory read"
    [ -d out/_ph0 ] || fail "si: the phonon directory out/_ph0 was not made"
    # No title line: the first line is the namelist, read again from its start.
    phin notitle out "niter_ph = 7" "0.0 0.0 0.0" ""
    sed -i '1s/&inputph/\&INPUTPH/' notitle.ph.in
    runph notitle 1
    has_line notitle.out "      Title line not specified: using 'default'."
    passed_planning notitle
    # ... from standard input too when it is the file itself (no launcher between them) ...
    rm -f CRASH
    "$vibrax" < notitle.ph.in > stdin.out 2>&1
    status=$?
    mv CRASH stdin.crash 2> /dev/null || : > stdin.crash
    has_line stdin.out "      Title line not specified: using 'default'."
    passed_planning stdin
    # ... and from a pipe it cannot be read again: the rewind fails.
    rm -f CRASH
    cat notitle.ph.in | "$vibrax" > pipe.out 2>&1
    status=$?
    mv CRASH pipe.crash 2> /dev/null || : > pipe.crash
    expect_stop pipe phq_readin "Title line missing from input." - ;;
  checks)
    save out 1 "" ""
    save metal 1 "" "occupations = 'smearing', degauss = 0.02"
    save gtricks 1 "" "" "K_POINTS gamma"
    save g1 1 "" "" "K_POINTS automatic
  1 1 1 0 0 0"
    save pools 2 "-nk 2" "" "" .false.
    # rec: a save no phonon run has touched (the rows before it leave a single-mode plan in out).
    rm -rf vc mass rec && cp -r out vc && cp -r out mass && cp -r out rec
    # What a variable-cell run records; and a species whose saved mass is 0.
    perl -0pi -e 's#  </CELL>#  </CELL>\n  <MOVING_CELL>\n    <CELL_FACTOR type="real" size="1">\n 2.0\n    </CELL_FACTOR>\n  </MOVING_CELL>#' vc/si.save/data-file.xml
    perl -0pi -e 's#(<MASS[^>]*>)\s*[^<]*?\s*(</MASS>)#$1\n 0.0\n      $2#' mass/si.save/data-file.xml
    grep -q "MOVING_CELL" vc/si.save/data-file.xml || fail "the moving cell was not recorded"
    rows=0
    # name | save | processes and options | namelist | after the namelist | expectation
    # (expectation: ok = passes the planning; else routine;message;code, code - not checked)
    while IFS='|' read -r name dir layout nml after expected; do
      [ -z "$name" ] && continue
      rows=$((rows + 1))
      phin "$name" "$dir" "$nml" "$after"
      # shellcheck disable=SC2086
      runph "$name" $layout
      if [ "$expected" = ok ]; then
        passed_planning "$name"
      else
        IFS=';' read -r routine message code <<< "$expected"
        expect_stop "$name" "$routine" "$message" "$code"
      fi
    done <<'TABLE'
tr2|out|1|tr2_ph = -1.0|0 0 0| phq_readin; Wrong tr2_ph ;1
eth_rps|out|1|eth_rps = 0.0|0 0 0|phq_readin; Wrong eth_rps;1
eth_ns|out|1|eth_ns = -1.0|0 0 0|phq_readin; Wrong eth_ns ;1
alpha_bad|out|1|alpha_mix(100) = 1.0001|0 0 0|phq_readin; Wrong alpha_mix ;100
alpha_neg|out|1|alpha_mix(3) = -0.1|0 0 0|phq_readin; Wrong alpha_mix ;3
alpha_edge|out|1|alpha_mix(100) = 1.0|0 0 0|ok
niter_bad|out|1|niter_ph = 101|0 0 0|phq_readin; Wrong niter_ph ;1
niter_edge|out|1|niter_ph = 100|0 0 0|ok
nmix_bad|out|1|nmix_ph = 6|0 0 0|phq_readin; Wrong nmix_ph ;1
nmix_edge|out|1|nmix_ph = 5, max_seconds = 0.1|0 0 0|ok
iverb_bad|out|1|iverbosity = 2|0 0 0|phq_readin; Wrong  iverbosity ;1
fildyn_blank|out|1|fildyn = ' '|0 0 0|phq_readin; Wrong fildyn ;1
fildyn_xml|out|1|fildyn = '.xml'|0 0 0|ok
fildyn_climb|out|1|fildyn = 'out/../si.dyn'|0 0 0|ok
prefix_escape|out|1|prefix = '../si'|0 0 0|phq_readin;file name leaves its directory: ../si.save;1
maxsec|out|1|max_seconds = 0.09|0 0 0|phq_readin; Wrong max_seconds;1
only_both|out|1|only_init = .true., only_wfc = .true.|0 0 0|phq_readin;only_init or only_wfc can be .true.;1
mode_neg|out|1|modenum = -1|0 0 0|phq_readin; Wrong modenum ;1
dek|out|1|dek = 0.0|0 0 0|phq_readin; Wrong dek ;1
unknown|out|1|nsteps = 3|0 0 0|phq_readin;reading inputph namelist;-
qplot_elph|out|1|qplot = .true., ldisp = .true., electron_phonon = 'simple'|1\n0 0 0 1|phq_readin;qplot and elph not implemented;1
qplot_nodisp|out|1|qplot = .true.|1\n0 0 0 1|phq_readin;qplot requires ldisp=.true.;1
qplot_none|out|1|qplot = .true., ldisp = .true.|0|check_initial_status;wrong start_q;1
qplot_negw|out|1|qplot = .true., ldisp = .true., q_in_band_form = .true.|2\n0 0 0 -1\n1 0 0 1|generate_k_along_lines;wrong number of points;1
qplot_2d0|out|1|qplot = .true., ldisp = .true., q2d = .true.|3\n0 0 0 1\n1 0 0 0\n0 1 0 5|generate_k_in_plane;at least 2 points are needed along the edge to corner 2;2
init_nolqdir|out|1|ldisp = .true., nq1 = 1, nq2 = 1, nq3 = 1, only_init = .true.||phq_readin;only_init=.TRUE. requires lqdir=.TRUE. or data are lost;1
xq_bad|out|1||0.0 zero 0.0|phq_readin;reading xq;-
raman_q|out|1|lraman = .true.|0.5 0.0 0.0|phq_readin;gamma is needed for elec.field;1
zue|out|1|zue = .true., trans = .false.|0 0 0|phq_readin;trans must be .t. for Zue calc.;1
lrpa|out|1|lrpa = .true.|0 0 0|phq_readin;only dielectric constant with lrpa or lnoloc;1
fpol_noepsil|out|1|fpol = .true.|0 0 0|phq_readin;fpol=.TRUE. needs epsil=.TRUE.;1
fpol_zero|out|1|fpol = .true., epsil = .true.|0 0 0\nFREQUENCIES\n0|phq_readin;Too few frequencies;1
fpol_card|out|1|fpol = .true., epsil = .true.|0 0 0\nFREQS\n2\n0.1 0.2|phq_readin;Too few frequencies;1
mode_edge|out|1|modenum = 6|0 0 0|ok
mode_bad|out|1|modenum = 7|0 0 0|phq_readin; Wrong modenum ;2
gamma_tricks|gtricks|1||0 0 0|phq_readin;cannot start from tarvel.x data file using Gamma-point tricks;1
vc_relax|vc|1||0 0 0|phq_readin;The phonon code is not working after vc-relax;1
procs|pools|1||0 0 0|phq_readin;tarvel.x run with a different number of processors. Use wf_collect=.true.;1
pools|pools|2||0 0 0|phq_readin;tarvel.x run with a different number of pools. Use wf_collect=.true.;1
pools_same|pools|2 -nk 2||0 0 0|ok
wannier_pools|pools|2 -nk 2|electron_phonon = 'Wannier'|0 0 0|phq_readin;el-ph with wannier : pools not implemented;1
elph_images|out|2 -nimage 2|electron_phonon = 'simple'|0 0 0|phq_readin;el-ph with images not implemented;1
dvscf_star_images|out|2 -nimage 2|dvscf_star%open = .true.|0 0 0|phq_readin;dvscf_star with image parallelization is not yet available;1
drho_star_images|out|2 -nimage 2|drho_star%open = .true.|0 0 0|phq_readin;drho_star with image parallelization is not yet available;1
start_irr|out|1|start_irr = -1|0 0 0|phq_readin;wrong start_irr;1
start_q|out|1|start_q = 0|0 0 0|phq_readin;wrong start_q;1
masses|mass|1||0 0 0|phq_readin;Wrong masses;1
masses_input|mass|1|amass(1) = 28.0|0 0 0|ok
masses_standard|mass|1|amass(1) = -1.0|0 0 0|ok
gg_nat_todo|g1|1|nat_todo = 1|0 0 0\n1|phq_readin;gamma_gamma tricks with nat_todo  not available. Use nogg=.true.;1
gg_nogg|g1|1|nat_todo = 1, nogg = .true.|0 0 0\n1|ok
gg_ldiag|g1|1|ldiag = .true.|0 0 0|phq_readin;incompatible flags;1
elph_insulator|out|1|electron_phonon = 'simple'|0 0 0|phq_readin;Electron-phonon only for metals;1
elph_cut|out|1|electron_phonon = 'interpolatedXY'|0 0 0|phq_readin;Electron-phonon only for metals;1
elph_no_dvscf|metal|1|electron_phonon = 'simple'|0 0 0|phq_readin;El-ph needs a DeltaVscf file;1
nat_todo|out|1|nat_todo = 3|0 0 0\n1 2 1|phq_readin;nat_todo is wrong;1
epsil_metal|metal|1|epsil = .true.|0 0 0|phq_readin;no elec. field with metals;1
mode_disp|out|1|modenum = 1, ldisp = .true., nq1 = 1, nq2 = 1, nq3 = 1||phq_readin;Dispersion calculation and  single mode calculation not possibile !;1
nq_zero|out|1|ldisp = .true., nq1 = 2, nq2 = 0, nq3 = 2||phq_readin;nq1, nq2, and nq3 must be greater than 0;1
recover|rec|1|recover = .true.|0 0 0|ok
TABLE
    [ "$rows" -eq 60 ] || fail "$rows rows of the table ran, not 60"
    # One mode at Gamma needs a band calculation of its smaller group: from the saved density,
    # at the k points of that group, without time reversal (a single mode does not use the -q
    # symmetry): the 8 grid points fall into 6 orbits of the 8 operations that keep the mode.
    grep -q "Band Structure Calculation" mode_edge.out || fail "mode_edge: no band calculation"
    grep -q "Cannot read rho" mode_edge.out && fail "mode_edge: the band calculation had no density"
    grep -q "number of k points=     6" mode_edge.out || fail "mode_edge: not the 6 k points of the group"
    # It ends after the row of its mode (the values: check_vibrax_mode.sh).
    [ "$(grep -cE '^         6    [1-6] +-?[0-9.]+ +-?[0-9.]+$' mode_edge.out)" -eq 6 ] ||
      fail "mode_edge: not the six elements of row 6" ;;
  edges)
    save out 1 "" ""
    # A path through three vertices with weights 10, 0, 5: 1 + 10 + 1 points.
    phin path out "ldisp = .true., qplot = .true., q_in_band_form = .true." \
      "3\n0.0 0.0 0.0 10\n1.0 0.0 0.0 0\n1.0 1.0 0.0 5"
    runph path 1
    passed_planning path
    has_line path.out "     Dynamical matrices for q-points given in input"
    has_line path.out "     (  12q-points):"
    has_line path.out "      12   1.000000000   1.000000000   0.000000000"
    grep -qx "       2   0.100000000   0.000000000   0.000000000" path.out || fail "path: second point not a tenth of the first leg"
    # A plane of 4 x 5 points.
    phin plane out "ldisp = .true., qplot = .true., q2d = .true." \
      "3\n0.0 0.0 0.0 1\n1.0 0.0 0.0 4\n0.0 1.0 0.0 5"
    runph plane 1
    passed_planning plane
    has_line plane.out "     (  20q-points):"
    [ "$(grep -c '^ \{5\}[ 0-9]\{3\} ' plane.out)" -ge 20 ] || fail "plane: fewer than 20 q points listed"
    # iverbosity given directly: a warning, and the run goes on.
    phin iverb out "iverbosity = 1" "0 0 0"
    runph iverb 1
    # With iverbosity 1 the pattern set-up prints every pattern and the summary every
    # representation's patterns, after the point group of q with its classes.
    [ "$status" -eq 0 ] || fail "iverb: status $status: $(tail -3 iverb.out)"
    [ "$(grep -c '^     Irreps are as follows:$' iverb.out)" -ge 6 ] ||
      fail "iverb: the patterns are not printed"
    grep -q '^     point group ' iverb.out || fail "iverb: no point group"
    grep -qF 'the symmetry operations in each class' iverb.out || fail "iverb: no classes"
    grep -qF 'iverbosity is obsolete, use "verbosity" instead' iverb.out || fail "iverb: no warning"
    # The same crystal on a free lattice (ibrav = 0): the same point group and classes.
    save free 1 "" "ibrav = 0" "CELL_PARAMETERS alat
  -0.5 0.0 0.5
  0.0 0.5 0.5
  -0.5 0.5 0.0
K_POINTS automatic
  2 2 2 1 1 1"
    phin ifree free "verbosity = 'high'" "0 0 0"
    runph ifree 1
    [ "$status" -eq 0 ] || fail "ifree: status $status: $(tail -3 ifree.out)"
    grep -q '^     point group T_d (-43m)' ifree.out || fail "ifree: no point group"
    grep -qF 'the symmetry operations in each class' ifree.out || fail "ifree: no classes"
    # The state the reader leaves, through the probe.
    phin state out "fildyn = 'si.dyn.xml', verbosity = 'high'" "0 0 0"
    "$mpiexec" -n 1 "$probe" -i state.ph.in < /dev/null > state.out 2> state.err || fail "probe: status $?"
    value() { awk -v k="$2" '$1 == "PROBE" && $2 == k {print $3}' "$1.out"; }
    [ "$(value state el_ph_sigma)" = "0.019999999552965164" ] || fail "el_ph_sigma $(value state el_ph_sigma)"
    [ "$(value state dyn_xml)" = 1 ] || fail "si.dyn.xml did not select XML"
    [ "$(value state fildyn)" = "si.dyn" ] || fail "fildyn '$(value state fildyn)', not si.dyn"
    [ "$(value state iverbosity)" = 1 ] || fail "verbosity 'high' gave iverbosity $(value state iverbosity)"
    phin mixed out "fildyn = 'si.dyn.Xml'" "0 0 0"
    "$mpiexec" -n 1 "$probe" -i mixed.ph.in < /dev/null > mixed.out 2> mixed.err || fail "probe: status $?"
    [ "$(value mixed dyn_xml)" = 0 ] && [ "$(value mixed fildyn)" = "si.dyn.Xml" ] ||
      fail "a mixed-case suffix: dyn_xml $(value mixed dyn_xml), fildyn $(value mixed fildyn)"
    # The rotated response files default to the default outdir ("./" here), not to the outdir
    # of the namelist; an extension already marked "auto:" stays as it is.
    [ "$(value state drho_dir)" = ".//Rotated_DRHO/" ] || fail "drho_star%dir $(value state drho_dir)"
    [ "$(value state dvscf_dir)" = ".//Rotated_DVSCF/" ] || fail "dvscf_star%dir $(value state dvscf_dir)"
    [ "$(value state drho_ext)" = "auto:drho" ] || fail "drho_star%ext $(value state drho_ext)"
    phin stars out "dvscf_star%ext = 'auto:pot', drho_star%dir = './rho'" "0 0 0"
    SORVANE_FILDVSCF_DIR=./pot "$mpiexec" -n 1 "$probe" -i stars.ph.in < /dev/null > stars.out 2> stars.err || fail "probe: status $?"
    [ "$(value stars dvscf_ext)" = "auto:pot" ] && [ "$(value stars drho_dir)" = "./rho/" ] &&
      [ "$(value stars dvscf_dir)" = "./pot/" ] ||
      fail "stars: $(value stars dvscf_ext) $(value stars drho_dir) $(value stars dvscf_dir)"
    # The whole record as one item: open, pat, dir, basis, ext.
    phin record out "dvscf_star = .false., .true., './pot', 'cartesian', 'auto:pot'" "0 0 0"
    "$mpiexec" -n 1 "$probe" -i record.ph.in < /dev/null > record.out 2> record.err || fail "probe: status $?"
    [ "$(value record dvscf_ext)" = "auto:pot" ] && [ "$(value record dvscf_dir)" = "./pot/" ] ||
      fail "the dvscf_star record: $(value record dvscf_ext) $(value record dvscf_dir)"
    # Names longer than their buffers are refused, never cut.
    long=$(printf 'd%.0s' $(seq 1 300))
    phin longname out "fildyn = '$long'" "0 0 0"
    runph longname 1
    expect_stop longname phq_readin "fildyn is longer than 256 characters" 1
    phin longdir out "drho_star%dir = '$long'" "0 0 0"
    runph longdir 1
    expect_stop longdir phq_readin "drho_star%dir is longer than 256 characters" 1
    # The rotated-file directories do not follow outdir: a deep outdir reaches the scratch check.
    deep=$(printf 'o%.0s' $(seq 1 250))
    phin longph "$deep" "" "0 0 0"
    runph longph 1
    expect_stop longph phq_readin "the phonon scratch directory is longer than 256 characters" 1 ;;
  digest)
    save out 1 "" ""
    # Values away from their defaults, so that a value left out of the broadcast shows.
    phin many out "tr2_ph = 1.0d-14, alpha_mix(1) = 0.3, alpha_mix(2) = 0.2, niter_ph = 50, nmix_ph = 3, verbosity = 'high', amass(1) = 28.5, epsil = .true., zue = .true., max_seconds = 1000.0, reduce_io = .true., fildrho = 'rho', fildvscf = 'dv', eth_rps = 1.0d-8, eth_ns = 1.0d-11, dek = 2.0d-3, asr = .true., start_irr = 1, last_irr = 3, start_q = 2, last_q = 3, search_sym = .false., nk1 = 3, nk2 = 3, nk3 = 3, k1 = 1, el_ph_sigma = 0.01, el_ph_nsigma = 5, elph_nbnd_max = 4, low_directory_check = .true., drho_star%pat = .false., drho_star%ext = 'rhoext', dvscf_star%pat = .true., dvscf_star%basis = 'cartesian', nat_todo = 1" \
      "0 0 0\n2"
    for layout in "4" "4 -nimage 2"; do
      tag=$(echo "$layout" | tr -d ' -')
      mkdir -p "d$tag" && cp -r many.ph.in out Si.gth "d$tag"/
      set -- $layout
      np=$1
      shift
      (cd "d$tag" && "$mpiexec" -n "$np" "$probe" "$@" -i many.ph.in < /dev/null > probe.out 2> probe.err)
      st=$?
      [ "$st" -eq 0 ] || { fail "digest $layout: status $st: $(tail -n 3 "d$tag/probe.out")"; continue; }
      grep -qx "PROBE digest_equal 1" "d$tag/probe.out" || fail "digest $layout: the processes differ: $(grep PROBE "d$tag/probe.out")"
      grep -qx "PROBE iverbosity 1" "d$tag/probe.out" || fail "digest $layout: verbosity not read"
      grep -qx "PROBE nat_todo 1" "d$tag/probe.out" || fail "digest $layout: nat_todo not read"
    done
    grep -qx "PROBE phonon_dir_images 2" d4nimage2/probe.out || fail "digest: two images do not get two phonon directories"
    [ -d d4nimage2/out/_ph0 ] && [ -d d4nimage2/out/_ph1 ] || fail "digest: out/_ph0 and out/_ph1 not made" ;;
  *)
    fail "unknown case" ;;
esac
finish "PASS [$case_name]"

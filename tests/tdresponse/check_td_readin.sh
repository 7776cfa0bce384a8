#!/usr/bin/env bash
# The input of the response programs through td_probe (mode readin) on the saves of
# make_saves.sh, each run on its own copy of the save:
#   refusals  one table of input -> exit status and the "CRASH" text: saves the response cannot
#             start from (metal, LSDA, PAW, meta-GGA, DFT+U, k points, another process count
#             without collected wavefunctions), bad or missing namelists, loss inputs (q = 0, an
#             unknown approximation, d0psi_rs), names that would exceed 256 characters, and the
#             parts that have not landed (charge response).
#   derived   the values derived from the input: "&lr_input /" alone runs the defaults (500
#             iterations, polarization 1, pseudo-Hermitian, restart data every 501); ipol 4 gives
#             3 polarizations starting at 1; disk_io "reduced" turns restart off; itermax 800
#             raises itermax_int; a NaN scissor and an infinite max_seconds pass as read; a
#             stage-2 run gets "-stage2" in its coefficient names and the first stage's names
#             from its prefix; a loss input is forced to one polarization; the Davidson program
#             reads lr_dav instead of lr_control.
#   broadcast an input setting every namelist key to a value other than its default, read on 3
#             processes: every process holds every value, and each one is the input's.
# Usage: check_td_readin.sh CASE MPIEXEC PROBE SAVES
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 probe=$3 saves=$4
check_label=td_readin_$case_name
make_work td_readin
cd "$work" || exit 1

# copy NAME: the save NAME in ./NAME/out/.
copy() {
  [ -d "$1/out" ] && return
  mkdir -p "$1" && cp -r "$saves/$1/out" "$1/" || die "no save $1 (made by tdresponse_td_saves)"
}

# readin LABEL NP INPUT_TEXT: the probe on an input; report LABEL.out, values LABEL.dump.<rank>.
readin() {
  local label=$1 np=$2
  printf '%s\n' "$3" > "$label.in"
  rm -f CRASH
  TD_DUMP=$label.dump launch "$np" "$probe" readin -i "$label.in" > "$label.out" 2> "$label.err"
}

# val LABEL KEY [RANK]: the value of KEY in the dump of a process (rank 0 by default).
val() { awk -v k="$2" '$1 == k {print $2}' "$1.dump.${3:-0}"; }

lr_input() { printf "&lr_input\n  prefix = '%s', outdir = './%s/out/' %s\n/" "$1" "$1" "${2:-}"; }
# An empty lr_control: every read namelist must be present.
ctl=$'\n&lr_control\n/'

# refused LABEL SAVE NP MESSAGE INPUT: a nonzero status, the message in the report and CRASH.
refused() {
  local label=$1 save=$2 np=$3 message=$4 input=$5
  copy "$save"
  readin "$label" "$np" "$input"
  local status=$?
  [ "$status" -ne 0 ] || fail "$label: accepted (status 0)"
  has "$label.out" "$message"
  if [ -f CRASH ]; then has CRASH "$message"; else fail "$label: no CRASH file"; fi
  lacks "$label.out" LOADED
}

case $case_name in
  refusals)
    refused metal metal 1 "echotide is not extended to metals" "$(lr_input metal)$ctl"
    refused lsda lsda 1 "LSDA is not implemented" "$(lr_input lsda)$ctl"
    refused paw paw 1 " Linear response calculation not implemented for PAW" "$(lr_input paw)$ctl"
    refused meta meta 1 "Meta DFT is not implemented yet" "$(lr_input meta)$ctl"
    refused hubbard hubbard 1 "TDDFPT with Hubbard U is not implemented" "$(lr_input hubbard)$ctl"
    # A hybrid ground state is loaded: its exchange kernel is set up with the orbitals.
    copy hybrid
    readin hybrid 1 "$(lr_input hybrid)$ctl" || fail "hybrid: status $? $(first_error hybrid.out)"
    has hybrid.out LOADED
    refused kpoints si2 1 "k-point algorithm is not tested yet" "$(lr_input si2)$ctl"
    # Saved on one process without collected wavefunctions, read on three.
    refused processes h2o_nc 3 \
      "tarvel.x run with a different number of processors.  Use wf_collect=.true." \
      "$(lr_input h2o_nc)$ctl"
    refused no_lr_control h2o 1 "reading lr_control namelist" "$(lr_input h2o)"
    refused no_lr_input h2o 1 "reading lr_input namelist" \
      "&lr_control
  itermax = 10
/"
    refused bad_value h2o 1 "reading lr_control namelist" "$(lr_input h2o)
&lr_control
  itermax = 'many'
/"
    refused unknown_key h2o 1 "reading lr_control namelist" "$(lr_input h2o)
&lr_control
  itermaxx = 10
/"
    refused bad_ipol h2o 1 "ipol must be 1, 2, 3 or 4" "$(lr_input h2o)
&lr_control
  ipol = 5
/"
    refused no_lr_post h2o 1 "reading lr_post namelist" \
      "$(lr_input h2o)
&lr_control
  charge_response = 1
/"
    refused no_omeg h2o 1 "omeg must be defined for charge response mode 1" "$(lr_input h2o)
&lr_control
  charge_response = 1
/
&lr_post
/"
    refused sum_rule h2o 1 "sum_rule must be -99 (one frequency) or -2" "$(lr_input h2o)
&lr_control
  charge_response = 1
/
&lr_post
  omeg = 0.1, sum_rule = 3
/"
    refused project h2o 1 "projection is possible only in charge response mode 1" \
      "$(lr_input h2o)
&lr_control
  project = .true.
/"
    long=$(printf 'd%.0s' $(seq 1 250))
    refused long_outdir h2o 1 "outdir is longer than 256 characters" \
      "&lr_input
  prefix = 'h2o', outdir = './$long/$long/'
/$ctl"
    refused long_save h2o 1 "longer than 256 characters" \
      "&lr_input
  prefix = 'h2o', outdir = './${long:0:245}/'
/$ctl"
    export TD_EELS=1
    refused loss_q0 si2 1 "The transferred momentum |q| is too small, the limit is not implemented." \
      "$(lr_input si2)
&lr_control
  q1 = 0.0, q2 = 0.0, q3 = 0.0
/"
    refused loss_rpa si2 1 "Approximation RPA not implemented" "$(lr_input si2)
&lr_control
  approximation = 'RPA'
/"
    refused loss_gamma h2o 1 "gamma_only is not supported" "$(lr_input h2o)
&lr_control
  q1 = -0.5, q2 = 0.0, q3 = 0.0
/"
    refused loss_d0psi_rs si2 1 "d0psi_rs is not allowed" "$(lr_input si2)
&lr_control
  q1 = -0.5, q2 = 0.0, q3 = 0.0, d0psi_rs = .true.
/"
    unset TD_EELS
    ;;
  derived)
    copy h2o
    readin empty 1 "$(lr_input h2o)$ctl" || fail "empty: status $? $(first_error empty.out)"
    has empty.out LOADED
    for kv in itermax=500 current_pol=1 n_ipol=1 pseudo_hermitian=1 restart_step=501 \
      itermax_int=500 restart=0 disk_io_level=1 lr_verbosity=1 charge_response=0 \
      approximation=[TDDFT] coef_suffix=[.beta_gamma_z.] prefix=[h2o] tmp_dir=[./h2o/out/] \
      wfc_dir=[undefined] td_response_run=1; do
      [ "$(val empty "${kv%%=*}")" = "${kv#*=}" ] || fail "empty: ${kv%%=*} = $(val empty "${kv%%=*}"), not ${kv#*=}"
    done
    readin ipol4 1 "$(lr_input h2o)
&lr_control
  ipol = 4, n_ipol = 1
/" || fail "ipol4: status $?"
    [ "$(val ipol4 n_ipol)" = 3 ] && [ "$(val ipol4 current_pol)" = 1 ] ||
      fail "ipol 4: n_ipol $(val ipol4 n_ipol), current_pol $(val ipol4 current_pol)"
    readin ipol2 1 "$(lr_input h2o)
&lr_control
  ipol = 2
/" || fail "ipol2: status $?"
    [ "$(val ipol2 n_ipol)" = 1 ] && [ "$(val ipol2 current_pol)" = 2 ] || fail "ipol 2"
    readin reduced 1 "$(lr_input h2o ", restart = .true., disk_io = 'reduced'")$ctl" ||
      fail "reduced: status $?"
    [ "$(val reduced restart)" = 0 ] && [ "$(val reduced disk_io_level)" = -1 ] ||
      fail "disk_io reduced: restart $(val reduced restart), level $(val reduced disk_io_level)"
    readin long 1 "$(lr_input h2o)
&lr_control
  itermax = 800
/" || fail "long: status $?"
    [ "$(val long itermax_int)" = 800 ] || fail "itermax 800: itermax_int $(val long itermax_int)"
    # Reals that reach only computed numbers pass as read, NaN and infinity too.
    readin nanreals 1 "$(lr_input h2o ", max_seconds = Infinity")
&lr_control
  scissor = NaN
/" || fail "nanreals: status $? $(first_error nanreals.out)"
    val nanreals scissor | grep -qi nan || fail "nanreals: scissor $(val nanreals scissor)"
    # The stage-2 values are derived while reading.
    readin stage2 1 "$(lr_input h2o)
&lr_control
  charge_response = 1
/
&lr_post
  omeg = 0.1, itermax_int = 2000
/"
    has stage2.out "Prefix of current run is appended by -stage2"
    [ "$(val stage2 coef_suffix)" = "[-stage2.beta_gamma_z.]" ] ||
      fail "stage 2: coef_suffix $(val stage2 coef_suffix)"
    [ "$(val stage2 coef_input_base)" = "[./h2o/out/h2o.beta_gamma_z.]" ] ||
      fail "stage 2: coef_input_base $(val stage2 coef_input_base)"
    [ "$(val stage2 itermax_int)" = 2000 ] || fail "stage 2: itermax_int $(val stage2 itermax_int)"
    readin stage2b 1 "$(lr_input h2o)
&lr_control
  charge_response = 1
/
&lr_post
  omeg = 0.1, beta_gamma_z_prefix = 'first'
/"
    [ "$(val stage2b coef_input_base)" = "[./h2o/out/first.beta_gamma_z.]" ] ||
      fail "stage 2: coef_input_base $(val stage2b coef_input_base)"
    copy si2
    TD_EELS=1 readin loss 1 "$(lr_input si2)
&lr_control
  ipol = 3, n_ipol = 3, q1 = -0.5, q2 = 0.0, q3 = 0.0, approximation = 'IPA'
/"
    has loss.out "n_ipol /= 1 is not allowed for EELS."
    has loss.out "ipol /= 1 is not allowed for EELS."
    has loss.out "Setting ipol = 1 ..."
    for kv in n_ipol=1 current_pol=1 no_hxc=1 lrpa=1 eels=1 loss_tmp_dir=[./si2/out/tmp_eels/]; do
      [ "$(val loss "${kv%%=*}")" = "${kv#*=}" ] || fail "loss: ${kv%%=*} = $(val loss "${kv%%=*}")"
    done
    near "$(val loss xq1)" -0.5 0 || fail "loss: xq1 $(val loss xq1)"
    TD_DAVIDSON=1 readin davidson 1 "$(lr_input h2o)
&lr_dav
  num_eign = 3, reference = 0.25
/" || fail "davidson: status $? $(first_error davidson.out)"
    [ "$(val davidson num_eign)" = 3 ] && [ "$(val davidson davidson)" = 1 ] || fail "lr_dav"
    near "$(val davidson reference)" 0.25 0 || fail "lr_dav reference"
    # The Davidson program reads lr_dav, not lr_control: without lr_dav the read fails.
    if TD_DAVIDSON=1 readin dav_control 1 "$(lr_input h2o)
&lr_control
  itermax = 10
/"; then fail "dav_control: status 0"; fi
    has dav_control.out "reading lr_dav namelist"
    ;;
  broadcast)
    copy h2o
    readin all 3 "$(lr_input h2o ", restart_step = 7, lr_verbosity = 2, test_case_no = 3,
  wfcdir = './h2o/', max_seconds = 100.0")
&lr_control
  itermax = 42, ipol = 3, ltammd = .true., lrpa = .true., no_hxc = .true.,
  scissor = 0.125, ecutfock = 12.5, pseudo_hermitian = .false., d0psi_rs = .true.,
  lshift_d0psi = .false., q1 = 0.25, q2 = 0.5, q3 = 0.75, auto_rs = .false.
/" || fail "all: status $? $(first_error all.out)"
    has all.out LOADED
    for r in 1 2; do
      present all.dump.$r
      cmp -s all.dump.0 all.dump.$r || fail "process $r holds other values: $(diff all.dump.0 all.dump.$r | head -4)"
    done
    for kv in restart_step=7 lr_verbosity=2 test_case_no=3 itermax=42 current_pol=3 ltammd=1 \
      lrpa=1 no_hxc=1 pseudo_hermitian=0 d0psi_rs=1 lshift_d0psi=0 auto_rs=0 \
      wfc_dir=[./h2o/] itermax_int=42; do
      [ "$(val all "${kv%%=*}" 2)" = "${kv#*=}" ] || fail "rank 2: ${kv%%=*} = $(val all "${kv%%=*}" 2)"
    done
    near "$(val all scissor 2)" 0.125 0 || fail "scissor"
    near "$(val all ecutfock 1)" 12.5 0 || fail "ecutfock"
    near "$(val all q3 1)" 0.75 0 || fail "q3"
    TD_DAVIDSON=1 readin dav 3 "$(lr_input h2o)
&lr_dav
  num_eign = 4, num_init = 8, num_basis_max = 30, residue_conv_thr = 1.0d-6,
  precondition = .false., dav_debug = .true., reference = 0.5, single_pole = .true.,
  sort_contr = .false., diag_of_h = .true., close_pre = 1.0d-3, broadening = 0.01,
  print_spectrum = .false., start = 0.1, finish = 2.0, step = 0.01, if_check_orth = .true.,
  if_random_init = .true., if_check_her = .true., p_nbnd_occ = 3, p_nbnd_virt = 5,
  poor_of_ram = .true., poor_of_ram2 = .true., max_iter = 7, conv_assistant = .true.,
  if_dft_spectrum = .true., lplot_drho = .true., vccouple_shift = 0.3
/" || fail "dav: status $? $(first_error dav.out)"
    for r in 1 2; do
      cmp -s dav.dump.0 dav.dump.$r || fail "lr_dav: process $r holds other values"
    done
    for kv in num_eign=4 num_init=8 num_basis_max=30 precondition=0 dav_debug=1 single_pole=1 \
      sort_contr=0 diag_of_h=1 print_spectrum=0 if_check_orth=1 if_random_init=1 \
      if_check_her=1 p_nbnd_occ=3 p_nbnd_virt=5 poor_of_ram=1 poor_of_ram2=1 max_iter=7 \
      conv_assistant=1 if_dft_spectrum=1 lplot_drho=1; do
      [ "$(val dav "${kv%%=*}" 1)" = "${kv#*=}" ] || fail "lr_dav rank 1: ${kv%%=*} = $(val dav "${kv%%=*}" 1)"
    done
    for kv in residue_conv_thr=1e-6 reference=0.5 close_pre=1e-3 broadening=0.01 start=0.1 \
      finish=2.0 step=0.01 vccouple_shift=0.3; do
      near "$(val dav "${kv%%=*}" 2)" "${kv#*=}" 1e-15 || fail "lr_dav rank 2: ${kv%%=*}"
    done
    ;;
  *) die "unknown case $case_name" ;;
esac
finish "td_readin $case_name"

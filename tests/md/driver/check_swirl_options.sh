#!/usr/bin/env bash
# The option settings of swirl through the real binary, on the Si8 fixture (16 states).
# refusals: one table of inputs that must stop with status 1 and a framed error naming the
#   routine and the message (in the report and in "CRASH"): the refused occupations and
#   smearings, the Wannier checks, the field directions, the band-group refusals of the options,
#   the cluster thresholds, the self-interaction correction with one spin or a moving cell, the
#   restart slot numbers above the six characters of a slot name (the largest that fits,
#   999999, names its slot in full; a negative ndw writes none and runs); a magnetization above the
#   electron count, a dispersion threshold that is not positive, a hybrid functional without
#   Wannier functions, the CONSTRAINTS card with an index that is not whole, a count no memory holds,
#   a NaN tolerance, targets no geometry reaches, and atoms that cannot move; a box size above
#   the dense size while the other box sizes are not given.
# boxes: the summary box of each option once when it is on and none when it is off; each run
#   then ends normally with status 0 (the self-interaction correction with its paired electrons
#   too, and a self-interaction word other than 'sic_mac', which turns the correction off).
# Usage: check_swirl_options.sh CASE MPIEXEC SWIRL   (CASE: refusals | boxes)
set -uo pipefail
. "$(dirname "$0")/../../support/check-lib.sh"
case_name=$1 mpiexec=$2 swirl=$3
check_label="swirl options $case_name"
here=$(cd "$(dirname "$0")" && pwd)
make_work "swirl_options_$case_name"
cd "$work" || exit 1
export SORVANE_PSEUDO="$test_data/pseudo"

# options_input FILE CONTROL SYSTEM ELECTRONS [NAMELISTS [CARDS]]: si8.in with one step, the
# extra assignments CONTROL, SYSTEM and ELECTRONS at the start of their namelists (a calculation
# in CONTROL replaces the fixture's), NAMELISTS after &ions and CARDS after the last card (";"
# starts a new line in both).
options_input() {
  local drop='^$'
  case $2 in *calculation*) drop="^  calculation = 'cp'\$" ;; esac
  sed -e 's/nstep = 20, iprint = 10, isave = 20/nstep = 1, iprint = 1, isave = 1/' \
    -e "/$drop/d" -e "s/^&control\$/\&control\n  $2/" -e "s/^&system\$/\&system\n  $3/" \
    -e "s/^&electrons\$/\&electrons\n  $4/" "$here/../si8.in" > "$1.base"
  awk -v extra="${5-}" '/^ATOMIC_SPECIES/ && extra != "" {gsub(";", "\n", extra); print extra}
    {print}' "$1.base" > "$1"
  [ -z "${6-}" ] || printf '%s\n' "$6" | tr ';' '\n' >> "$1"
  rm -f "$1.base"
}

# run_case NAME NP ARGS...: swirl on NP processes with NAME.in; report NAME.out, status echoed.
run_case() {
  local name=$1 np=$2
  shift 2
  rm -f CRASH
  launch "$np" "$swirl" "$@" -i "$name.in" < /dev/null > "$name.out" 2> "$name.err"
  echo $?
}

# refused NAME NP ROUTINE MESSAGE ARGS...: status 1, the framed error of ROUTINE with MESSAGE
# in the report, and both in "CRASH" as given.
refused() {
  local name=$1 np=$2 routine=$3 message=$4 status
  shift 4
  status=$(run_case "$name" "$np" "$@")
  [ "$status" -eq 1 ] || fail "$name: exit status $status, expected 1"
  local frame r m
  frame=$(grep -m1 -A1 "Error in routine" "$name.out")
  r=$(echo "$routine" | sed 's/^ *//; s/ *$//') m=$(echo "$message" | sed 's/^ *//; s/ *$//')
  grep -qF -- "Error in routine  $r (" <<< "$frame" || grep -qF -- "Error in routine $r (" <<< "$frame" ||
    fail "$name: the framed error is not from '$r': $frame"
  awk -v m="$m" 'NR == 2 {sub(/^ +/, ""); exit $0 != m}' <<< "$frame" ||
    fail "$name: the framed message is not '$m': $frame"
  has CRASH "$routine"
  has CRASH "$message"
}

cg="tcg = .true.,"
edft="occupations = 'ensemble', degauss = 0.01, smearing = 'fermi-dirac',"
wf="calculation = 'cp-wf',"
spin2="nspin = 2, tot_charge = 1.0, tot_magnetization = 1,"
sic="sic = 'sic_mac', sic_epsilon = 0.5, sic_alpha = 0.5, force_pairing = .true.,"

case $case_name in
  refusals)
    # name|np|-nb|control|system|electrons|namelists|cards|routine|message
    while IFS='|' read -r name np nb control system electrons namelists cards routine message; do
      [ -n "$name" ] || continue
      options_input "$name.in" "$control" "$system" "$electrons" "$namelists" "$cards"
      args=()
      [ "$nb" = 1 ] || args=(-nb "$nb")
      refused "$name" "$np" "$routine" "$message" "${args[@]}"
    done <<TABLE
grand_canonical|1|1||occupations = 'g-c',|$cg|||electrons_base_initval| occupation method not implemented
smearing_capital|1|1||occupations = 'ensemble', smearing = 'Gaussian',|$cg||| ensemble_initval | smearing not implemented
smearing_zero|1|1||occupations = 'ensemble', smearing = '0',|$cg||| ensemble_initval | smearing 0 has no occupation function
smearing_minus_one|1|1||occupations = 'ensemble', smearing = '-1',|$cg||| ensemble_initval | smearing -1 has no occupation function
cold_restart_zero|1|1||$edft|$cg niter_cold_restart = 0,||| ensemble_initval | niter_cold_restart must not be 0
edft_without_cg|1|1||$edft|||| modules_setup |Ensemble DFT implemented only with CG   
cg_restart_zero|1|1|||$cg niter_cg_restart = 0,||| cg_init | niter_cg_restart must not be 0 
calwf1_nwf0|1|1|$wf|||&wannier;  calwf = 1, nwf = 0;/||wannier_init |when calwf = 1, nwf must be larger that 0
calwf5_nwf0|1|1|$wf|||&wannier;  calwf = 5, nwf = 0;/||wannier_init |when calwf = 5, nwf must be larger than 0
plot_entry_beyond|1|1|$wf|||&wannier;  calwf = 5, nwf = 1;/|PLOT_WANNIER;  17|wannier_init |plot entry 17 is not a state (1..16)
plot_entry_missing|1|1|$wf|||&wannier;  calwf = 1, nwf = 2;/|PLOT_WANNIER;  5|wannier_init |plot entry 0 is not a state (1..16)
density_unit_taken|1|1|$wf|||&wannier;  calwf = 1, nwf = 3, wffort = 36;/|PLOT_WANNIER;  1, 2, 3|wannier_init |density file unit 37 (wffort + 1) is a unit the run uses itself
field_from_scratch|1|1|$wf|||&wannier;  wf_efield = .true.;/||wannier_init|electric field not allowed when starting from scratch
epol_four|1|1|tefield = .true.,||epol = 4, efield = 0.001,|||efield_init|epol must be 1, 2 or 3 with the field on
epol2_zero|1|1|tefield2 = .true.,||epol2 = 0, efield2 = 0.001,|||efield_init|epol2 must be 1, 2 or 3 with the field on
field_band_groups|2|2|tefield = .true.,||epol = 3, efield = 0.001,||| init_run | efield with band paralleliztion not implemented 
field2_band_groups|2|2|tefield2 = .true.,||epol2 = 1, efield2 = 0.001,||| init_run | efield with band paralleliztion not implemented 
edft_band_groups|2|2||$edft|$cg||| init_run | ensemble_dft with band parallelization not implemented 
cg_band_groups|2|2|||$cg||| init_run | ensemble_dft with band parallelization not implemented 
wannier_band_groups|2|2|$wf|||&wannier;/|| init_run | wannier with band parallelization not implemented 
cluster_rho_thr_default|1|1|tabps = .true.,|||&press_ai;  abivol = .true., p_ext = 1.0;/||pres_ai_init|rho_thr must not be 0 with abivol or abisur
cluster_surface_dthr|1|1|tabps = .true.,|||&press_ai;  abisur = .true., rho_thr = 0.01, surf_t = 0.1, dthr = 0.0;/||pres_ai_init|dthr must not be 0 with abisur
sic_moving_cell|1|1|calculation = 'vc-cp',|$spin2 $sic||&cell;  cell_dynamics = 'pr';/|| module setup | Stress is not yet implemented with SIC 
magnetization_one_above|1|1||nspin = 2, tot_magnetization = 33,|||| modules_setup | tot_magnetization = 33 is larger than the 32 electrons of the system 
magnetization_huge|2|1||nspin = 2, tot_magnetization = 100,|||| modules_setup | tot_magnetization = 100 is larger than the 32 electrons of the system 
magnetization_charged|1|1||nspin = 2, tot_charge = 2.0, tot_magnetization = 31,|||| modules_setup | tot_magnetization = 31 is larger than the 30 electrons of the system 
ts_thr_zero|1|1||vdw_corr = 'ts-vdw', ts_vdw_econv_thr = 0.0,||||iosys|ts_vdw_econv_thr must be positive
ts_thr_negative|1|1||vdw_corr = 'ts-vdw', ts_vdw_econv_thr = -1.0d-6,||||iosys|ts_vdw_econv_thr must be positive
pbe0_without_wannier|1|1||input_dft = 'pbe0',|||| init_run | exact exchange works on Wannier orbitals: a hybrid functional needs calculation 'cp-wf' (or 'vc-cp-wf', 'cp-wf-nscf') 
constraint_fractional_atom|1|1||||| CONSTRAINTS;  1;  distance 1 2.6|init_constraint|constraint 1 (distance): the atom index 2.6 is not a whole number
constraint_fractional_species|1|1||||| CONSTRAINTS;  1;  type_coord 1.5 1 4.0 0.2|init_constraint|constraint 1 (type_coord): the species index 1.5 is not a whole number
box_beyond_dense|1|1||nr1b = 200,|||| smallbox_grid_init | box grid larger than dense grid?
TABLE
    # A constraint count no memory holds: the run-time's allocation stop, its message alone on
    # standard error, status 1, no frame and no "CRASH".
    options_input constraint_count_huge.in "" "" "" "" " CONSTRAINTS;  2000000000"
    status=$(run_case constraint_count_huge 1)
    [ "$status" -eq 1 ] || fail "constraint_count_huge: exit status $status, expected 1"
    grep -qx "Allocation would exceed memory limit" constraint_count_huge.err ||
      fail "constraint_count_huge: no allocation message: $(head -3 constraint_count_huge.err)"
    ! grep -q "Error in routine" constraint_count_huge.out || fail "constraint_count_huge: a frame"
    [ ! -e CRASH ] || fail "constraint_count_huge: a CRASH file"
    # A constraint on atoms that cannot move: the first ionic step meets a singular system.
    options_input constraint_fixed_atoms.in "" "" "" "" " CONSTRAINTS;  1;  distance 1 2 7.0"
    sed -i -e "s/ion_dynamics = 'none'/ion_dynamics = 'verlet'/" \
      -e 's/^ Si 0.00 0.00 0.00$/& 0 0 0/' -e 's/^ Si 0.50 0.50 0.00$/& 0 0 0/' \
      constraint_fixed_atoms.in
    refused constraint_fixed_atoms 1 remove_constr_force \
      "error in the solution of the linear system"
    # Restart slot numbers: NAME|SLOTS|MESSAGE (the fixture's "ndr = 51, ndw = 51" replaced).
    while IFS='|' read -r name slots message; do
      options_input "$name.in" "" "" ""
      sed -i "s/ndr = 51, ndw = 51/$slots/" "$name.in"
      refused "$name" 1 " control_checkin" "$message"
    done <<TABLE
slot_ndw_huge|ndr = 51, ndw = 2147483647| ndw out of range: a slot number has at most 6 digits 
slot_ndw_seven_digits|ndr = 51, ndw = 1000000| ndw out of range: a slot number has at most 6 digits 
slot_ndr_huge|ndr = 1000000, ndw = 51| ndr out of range: a slot number has at most 6 digits 
TABLE
    # The largest slot number that fits names its slot in full.
    options_input slot_max.in "" "" ""
    sed -i "s/ndr = 51, ndw = 51/ndr = 51, ndw = 999999/" slot_max.in
    status=$(run_case slot_max 1)
    [ "$status" -eq 0 ] || fail "ndw = 999999: exit status $status"
    [ -n "$(find . -maxdepth 2 -type d -name 'si8_999999.save')" ] ||
      fail "ndw = 999999: no slot si8_999999.save ($(find . -maxdepth 2 -name '*.save' | tr '\n' ' '))"
    [ -z "$(find . -maxdepth 2 -name '*\**')" ] || fail "a slot name with '*': $(find . -name '*\**')"
    # A negative ndw of any size writes no restart: the run ends normally.
    options_input slot_negative.in "" "" ""
    sed -i "s/ndr = 51, ndw = 51/ndr = 51, ndw = -100000/" slot_negative.in
    status=$(run_case slot_negative 1)
    [ "$status" -eq 0 ] || fail "ndw = -100000: exit status $status"
    ;;
  boxes)
    cgbox="|  CONJUGATE GRADIENT                  |"
    edbox="|      ensemble-DFT parameters      |"
    f1box="|  BERRY PHASE ELECTRIC FIELD 1"
    f2box="|  BERRY PHASE ELECTRIC FIELD 2"
    # name|control|system|electrons|namelists|cg edft field1 field2 boxes
    while IFS='|' read -r name control system electrons namelists counts; do
      [ -n "$name" ] || continue
      options_input "$name.in" "$control" "$system" "$electrons" "$namelists"
      status=$(run_case "$name" 1)
      read -r ncg ned nf1 nf2 <<< "$counts"
      for pair in "$cgbox:$ncg" "$edbox:$ned" "$f1box:$nf1" "$f2box:$nf2"; do
        box=${pair%:*} want=${pair##*:}
        got=$(grep -cF -- "$box" "$name.out")
        [ "$got" = "$want" ] || fail "$name: $got lines \"$box\", expected $want"
      done
      [ "$status" -eq 0 ] || fail "$name: exit status $status, expected 0"
    done <<TABLE
none|||||0 0 0 0
cg|||$cg||1 0 0 0
edft||$edft|$cg||1 1 0 0
field1|tefield = .true.,||epol = 2, efield = 0.001,||0 0 1 0
field2|tefield2 = .true.,||epol2 = 1, efield2 = 0.002,||0 0 0 1
fields|tefield = .true., tefield2 = .true.,||epol = 3, efield = 0.001, epol2 = 1, efield2 = 0.002,||0 0 1 1
wannier|$wf|||&wannier;  calwf = 3;/|0 0 0 0
sic||$spin2 $sic|||0 0 0 0
sic_other_word||$spin2 sic = 'sic_pz', force_pairing = .true.,|||0 0 0 0
cluster|tabps = .true.,|||&press_ai;  abivol = .true., p_ext = 0.5, rho_thr = 0.01;/|0 0 0 0
TABLE
    # Every process writes the conjugate-gradient box; the report holds the I/O process's once.
    cp cg.in cg2.in
    status=$(run_case cg2 2)
    [ "$(grep -cF -- "$cgbox" cg2.out)" = 1 ] || fail "cg2: the box not once on 2 processes"
    [ "$status" -eq 0 ] || fail "cg2: exit status $status, expected 0"
    # The values in the boxes.
    has_line cg.out "    | iterations   =           100         |"
    has_line cg.out "    | conv_thr     = 0.00000100000 a.u.    |"
    has_line cg.out "    | passop       =       0.30000 a.u.    |"
    has_line cg.out "    | niter_cg_restart =  20      |"
    has_line edft.out "    | ninner       =         2          |"
    has_line edft.out "    | etemp        =   0.01000 a.u.     |"
    has_line edft.out "    | ismear       =         2          |"
    lacks edft.out "Full inner-cycle every:"
    has_line field1.out "    | direction    =         2            "
    has_line field1.out "    | intensity    =   0.00100 a.u.     "
    has_line field2.out "    | intensity    =   0.00200 a.u.     "
    # Cold smearing prints the two lines of the inner cycle.
    options_input cold.in "" "occupations = 'ensemble', degauss = 0.01, smearing = 'cs2'," \
      "$cg niter_cold_restart = 3, lambda_cold = 0.05,"
    status=$(run_case cold 1)
    has_line cold.out "    | ismear       =         6          |"
    has_match cold.out "Full inner-cycle every: *3 *Iterations"
    has_match cold.out "With step : *5\\.00*[0-9]*E-0*2"
    ;;
  *) die "unknown case $case_name" ;;
esac
finish "PASS [swirl options $case_name]"

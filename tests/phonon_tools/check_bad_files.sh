#!/usr/bin/env bash
# The refusals of damaged dynamical-matrix and force-constant files by the phonon tools, each case
# in a fresh directory. phonon_files.py writes a good zone-centre file (text and XML) and copies it
# with one fault; the tool must read the good file (status 0, its output written) and stop on
# every damaged one with status 1, a message that names the damaged file and the fault, and its
# output left as it was (a file already there keeps its contents).
#   realfold  (1 x 1 x 1 grid, text and XML): an atom of species 9, a negative number of species;
#             a negative number of atoms in the first of two files (XML: the message names the
#             first file, not the second; text: "ntyp.gt.nat!!"). A NaN in the matrix is read as
#             it stands (status 0, output written).
#   phondisp  (realfold's text and XML force constants of the good file): an atom of species 9,
#             a negative number of species, zero atoms (text), a negative grid; zero atoms and a
#             NaN force constant (XML) are read as they stand and stop the diagonalization
#             ("info =/= 0", cdiagh2).
#   gammavib, symfold (the good file, text and XML): an atom of species 9, a negative number of
#             species; a NaN matrix element is read as it stands and stops the diagonalization
#             ("info =/= 0" from cdiagh2; in symfold cdiagh's own stop).
# Usage: check_bad_files.sh CASE MPIEXEC TOOL REALFOLD PYTHON SRC_DIR
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
case_name=$1 mpiexec=$2 tool=$3 realfold=$4 python=$5 src=$6
check_label=$case_name
make_work bad_phonon_files
cd "$work" || exit 1
files() { "$python" "$src/phonon_files.py" "$@"; }
files good . || { echo "phonon_files.py good failed"; exit 1; }

# run NAME ARGS...: the tool on one process, input NAME.in when it exists, report NAME.out.
run() {
  local name=$1
  shift
  if [ -f "$name.in" ]; then
    "$mpiexec" -n 1 "$tool" -i "$name.in" "$@" < /dev/null > "$name.out" 2>&1
  else
    "$mpiexec" -n 1 "$tool" "$@" < /dev/null > "$name.out" 2>&1
  fi
  status=$?
}
good() { # NAME OUTPUT: accepted, output written
  [ "$status" -eq 0 ] || fail "$1: status $status: $(tail -n 6 "$1.out")"
  [ -s "$2" ] || fail "$1: no $2"
}
# refused NAME OUTPUT FILE MESSAGE: status 1, the message with the file's name, OUTPUT unchanged.
refused() {
  [ "$status" -eq 1 ] || fail "$1: status $status, not 1: $(tail -n 6 "$1.out")"
  grep -qF -- "$4" "$1.out" || fail "$1: no \"$4\": $(grep -A2 'Error in routine' "$1.out" | head -n 3)"
  grep -A2 'Error in routine' "$1.out" | grep -qF -- "$3" ||
    fail "$1: the message does not name $3: $(grep -A2 'Error in routine' "$1.out" | head -n 3)"
  [ "$(cat "$2")" = "untouched" ] || fail "$1: $2 was written"
}
guard() { local g; for g in "$@"; do echo untouched > "$g"; done; }
# accepted NAME OUTPUT: a NaN value read as it stands: status 0, OUTPUT written anew.
accepted() {
  [ "$status" -eq 0 ] || fail "$1: status $status: $(tail -n 6 "$1.out")"
  [ "$(cat "$2")" != "untouched" ] || fail "$1: $2 not written"
}
# diag_stop NAME ROUTINE TEXT: a NaN matrix read as it stands stops its diagonalization
# (status 1).
diag_stop() {
  [ "$status" -eq 1 ] || fail "$1: status $status, not 1: $(tail -n 6 "$1.out")"
  grep -A1 "Error in routine $2 " "$1.out" | grep -qF "$3" ||
    fail "$1: not the stop of $2: $(grep -A2 'Error in routine' "$1.out" | head -n 3)"
}

# Text and XML messages of each fault, by reader.
declare -A text_msg=(
  [index9]="species 9 of atom 2 is not from 1 to 2"
  [nsp]="number of species -1 out of range")
declare -A xml_msg=(
  [index9]="ATOM.2 INDEX = 9 is not a species from 1 to 2"
  [nsp]="NUMBER_OF_TYPES = -1 is not a number of species the file can hold"
  [nat]="NUMBER_OF_ATOMS = -2 is not a number of atoms the file can hold"
  [mesh]="MESH_NQ1_NQ2_NQ3 = -2 1 1 is not a mesh the file can hold"
  [nan]="non-finite value in PHI.1.2 of DYNAMICAL_MAT_.1")

# The force constants of the good file, as phondisp reads them (text fc, XML fcx.xml).
fold_good() {
  cp g.dyn rf1 && printf "1 1 1\n1\n" > rf0
  cp g.xml rx1.xml && printf "1 1 1\n1\n" > rx0.xml
  printf "&input fildyn='rf', flfrc='fc', zasr='simple' /\n" > fold.in
  printf "&input fildyn='rx.xml', flfrc='fcx', zasr='simple' /\n" > foldx.in
  "$mpiexec" -n 1 "$realfold" -i fold.in < /dev/null > fold.out 2>&1 || fail "realfold (text) failed"
  "$mpiexec" -n 1 "$realfold" -i foldx.in < /dev/null > foldx.out 2>&1 || fail "realfold (XML) failed"
}

case $case_name in
  realfold)
    for kind in text xml; do
      if [ $kind = text ]; then ext="" good_file=g.dyn; else ext=".xml" good_file=g.xml; fi
      printf "&input fildyn='d%s', flfrc='out', zasr='simple' /\n" "$ext" > $kind.in
      output=out$([ $kind = xml ] && echo .xml)
      cp $good_file d1$ext && printf "1 1 1\n1\n" > d0$ext
      rm -f "$output"
      run $kind
      good $kind "$output"
      for fault in index9 nsp nan; do
        files damage $fault $good_file d1$ext || fail "damage $fault"
        guard "$output"
        run $kind
        mv $kind.out $kind-$fault.out
        # A NaN matrix element is read as it stands.
        if [ $fault = nan ]; then accepted "$kind-$fault" "$output"; continue; fi
        if [ $kind = text ]; then msg=${text_msg[$fault]}; else msg=${xml_msg[$fault]}; fi
        refused "$kind-$fault" "$output" "d1$ext" "$msg"
      done
      # Two files; the first has a negative number of atoms.
      files damage nat $good_file d1$ext || fail "damage nat"
      cp $good_file d2$ext && printf "1 1 1\n2\n" > d0$ext
      guard "$output"
      run $kind
      mv $kind.out $kind-nat.out
      if [ $kind = text ]; then
        # The text reader's own stop: more species than atoms.
        [ "$status" -eq 1 ] || fail "$kind-nat: status $status, not 1"
        grep -A1 "Error in routine read_dyn_from_file (2)" $kind-nat.out | grep -qF "ntyp.gt.nat!!" ||
          fail "$kind-nat: not ntyp.gt.nat!!: $(grep -A2 'Error in routine' $kind-nat.out | head -n 3)"
        [ "$(cat "$output")" = "untouched" ] || fail "$kind-nat: $output was written"
      else
        refused "$kind-nat" "$output" "d1$ext" "${xml_msg[nat]}"
      fi
      grep -A2 'Error in routine' $kind-nat.out | grep -qF "d2" && fail "$kind-nat: blames d2"
    done
    ;;
  phondisp)
    fold_good
    for kind in text xml; do
      if [ $kind = text ]; then fc=fc name=fc; else fc=fcx.xml name=fcx.xml; fi
      printf "&input flfrc='b%s', asr='simple', flfrq='pd.freq' /\n2\n0 0 0\n0.5 0 0\n" \
        "$([ $kind = xml ] && echo .xml)" > $kind.in
      cp $fc b$([ $kind = xml ] && echo .xml)
      rm -f pd.freq
      run $kind
      good $kind pd.freq
      # A NaN force constant, and zero atoms in the XML file, are read as they stand.
      for fault in index9 nsp nat0 mesh $([ $kind = xml ] && echo nan); do
        bad=b$([ $kind = xml ] && echo .xml)
        files damage $fault $fc $bad || fail "damage $fault"
        guard pd.freq
        run $kind
        if [ $fault = nan ] || { [ $fault = nat0 ] && [ $kind = xml ]; }; then
          mv $kind.out $kind-$fault.out
          diag_stop "$kind-$fault" cdiagh2 "info =/= 0"
          continue
        fi
        if [ $kind = xml ]; then
          msg=${xml_msg[$fault]}
        else
          case $fault in
            index9) msg="species 9 of atom 2 is not from 1 to 2" ;;
            nsp) msg="number of species -1 out of range" ;;
            nat0) msg="number of atoms 0 out of range" ;;
            mesh) msg="grid -2 1 1 of the force constants is not one the file can hold" ;;
          esac
        fi
        mv $kind.out $kind-$fault.out
        refused "$kind-$fault" pd.freq "$bad" "$msg"
      done
    done
    ;;
  gammavib | symfold)
    for kind in text xml; do
      if [ $kind = text ]; then good_file=g.dyn f=d.dyn; else good_file=g.xml f=d.xml; fi
      cp $good_file $f
      if [ $case_name = gammavib ]; then
        output=gv.out
        printf "&input fildyn='%s', asr='simple', filout='gv.out', filmol='', filxsf='' /\n" $f > $kind.in
        args=()
      else
        output=sf.out$([ $kind = xml ] && echo .xml)
        rm -f $kind.in
        # The XML writer adds the suffix to the name given.
        args=("$f" sf.out)
      fi
      rm -f "$output"
      run $kind "${args[@]}"
      good $kind "$output"
      for fault in index9 nsp nan; do
        files damage $fault $good_file $f || fail "damage $fault"
        guard "$output"
        run $kind "${args[@]}"
        mv $kind.out $kind-$fault.out
        # Every reader reads a NaN matrix element as it stands.
        if [ $fault = nan ]; then
          if [ $case_name = gammavib ]; then
            diag_stop "$kind-$fault" cdiagh2 "info =/= 0"
          else
            diag_stop "$kind-$fault" cdiagh "diagonalization (ZHEEV) failed"
          fi
          continue
        fi
        if [ $kind = text ]; then msg=${text_msg[$fault]}; else msg=${xml_msg[$fault]}; fi
        refused "$kind-$fault" "$output" "$f" "$msg"
      done
    done
    ;;
  *)
    echo "unknown case $case_name"
    exit 2
    ;;
esac
finish "check_bad_files $case_name: all checks passed"

#!/usr/bin/env bash
# Every program of the build has a page docs/programs/<program>.md and is run by the run.sh of at
# least one example; every page names a program of the build.
# Usage: check_every_program.sh SOURCE_DIR "PROGRAM ..."
set -uo pipefail
. "$(dirname "$0")/../support/check-lib.sh"
top=$1 programs=$2
# The command lines (not the comments) of every example.
commands=$(cat "$top"/examples/*/run.sh | grep -vE '^[[:space:]]*#')
for p in $programs; do
  [ -f "$top/docs/programs/$p.md" ] || fail "$p has no page docs/programs/$p.md"
  # The name as a word of a command line (not a comment) of some run.sh.
  grep -qE "(^|[[:space:]/])$p([[:space:]\";)]|$)" <<< "$commands" || fail "no example runs $p"
done
for page in "$top"/docs/programs/*.md; do
  p=$(basename "$page" .md)
  [ "$p" = README ] && continue
  case " $programs " in *" $p "*) ;; *) fail "docs/programs/$p.md names no program of the build" ;; esac
done
finish "PASS: $(echo $programs | wc -w) programs, each with its page and an example"

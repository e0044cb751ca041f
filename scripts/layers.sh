#!/usr/bin/env bash
# Checks the plan of the source folders: a format floor under two wings.
#
#                 web                    (the playground: uses both wings)
#                 refal                  (uses both wings)
#     run time                     tooling
#     debug                        lsp
#     driver                       compiler
#     engine                       listing
#     ops
#     builtins
#     core
#     memory
#     ------------------- format -------------------
#
# format holds what both wings agree on: the instruction table, the
# built-in table, the tags, the limits of an image, code page 866 and the
# source map. The run-time wing is a stack, each folder over those below
# it; the tooling wing reads images and writes them, and never reaches
# into the run-time wing; refal and web stand on both. Every #include "folder/..."
# of a folder must name the folder itself or one of its allowed folders
# below. Prints the include graph between folders (arrow counts) and exits
# 1 on an include the plan does not allow, or on a folder it does not
# place.
set -euo pipefail
cd "$(dirname "$0")/.."

# Each folder, then the folders it may include from.
plan=(
  "format"
  "memory   format"
  "core     memory format"
  "builtins core memory format"
  "ops      builtins core memory format"
  "engine   ops builtins core memory format"
  "driver   engine ops builtins core memory format"
  "debug    driver engine ops builtins core memory format"
  "listing  format"
  "compiler listing format"
  "lsp      compiler listing format"
  "refal    compiler listing debug driver engine ops builtins core memory format"
  "web      refal compiler listing debug driver engine ops builtins core memory format"
)
declare -A allowed
declare -a folders
for line in "${plan[@]}"; do
  read -r from rest <<<"$line"
  folders+=("$from")
  allowed["$from"]=" ${rest:-} "
done

status=0
declare -A arrows
for from in "${folders[@]}"; do
  for file in "$from"/*.h "$from"/*.cpp; do
    [ -e "$file" ] || continue
    while IFS= read -r to; do
      [ "$to" = "$from" ] && continue
      [ -d "$to" ] || continue  # a system header such as "sys/..." is no folder of ours
      arrows["$from -> $to"]=$(( ${arrows["$from -> $to"]:-0} + 1 ))
      if [[ "${allowed[$from]}" != *" $to "* ]]; then
        echo "include outside the plan: $file includes $to/" >&2
        status=1
      fi
    done < <(sed -n 's/^#include "\([a-z_]*\)\/.*/\1/p' "$file")
  done
done
# A folder of sources the plan does not place.
for dir in */; do
  dir=${dir%/}
  case "$dir" in build* | tests | bench | scripts | docs | cmake | examples) continue ;; esac
  compgen -G "$dir/*.cpp" >/dev/null || compgen -G "$dir/*.h" >/dev/null || continue
  if [ -z "${allowed[$dir]+x}" ]; then
    echo "folder outside the plan: $dir/ (add it to scripts/layers.sh)" >&2
    status=1
  fi
done
for arrow in "${!arrows[@]}"; do echo "$arrow (${arrows[$arrow]})"; done | sort
exit "$status"

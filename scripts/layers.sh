#!/usr/bin/env bash
# Checks the layering of the source folders: every #include "folder/..."
# must point to the same folder or to one below it in this order. Prints
# the include graph between folders (arrow counts) and exits 1 on an
# upward arrow.
#
#   memory -> core -> builtins -> ops -> engine -> driver -> tools -> compiler -> refal
set -euo pipefail
cd "$(dirname "$0")/.."
order=(format memory core builtins ops engine driver listing compiler refal)
declare -A rank
for i in "${!order[@]}"; do rank[${order[$i]}]=$i; done

status=0
declare -A arrows
for from in "${order[@]}"; do
  for file in "$from"/*.h "$from"/*.cpp; do
    [ -e "$file" ] || continue
    while IFS= read -r to; do
      [ -n "${rank[$to]+x}" ] || continue
      [ "$to" = "$from" ] && continue
      arrows["$from -> $to"]=$(( ${arrows["$from -> $to"]:-0} + 1 ))
      if [ "${rank[$to]}" -gt "${rank[$from]}" ]; then
        echo "upward include: $file includes $to/" >&2
        status=1
      fi
    done < <(sed -n 's/^#include "\([a-z_]*\)\/.*/\1/p' "$file")
  done
done
for arrow in "${!arrows[@]}"; do echo "$arrow (${arrows[$arrow]})"; done | sort
exit "$status"

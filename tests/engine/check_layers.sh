#!/usr/bin/env bash
# Fails when an engine unit includes one that stands above it, or when a
# front end (batch/, cli/, ui/) includes anything of engine/ but engine.h.
# Usage: check_layers.sh SOURCE_DIR
set -uo pipefail
top=$1

# From the helpers, input and templates up through the state, the line
# pass, the directives and the part loop to the conversion.
declare -A level=(
  [text_helpers]=0 [byte_buffer]=0 [part_search]=0 [run_scans]=0 [bare_links]=0 [marker_spelling]=0
  [text_input]=1 [template_set]=1 [document_record]=1 [document_sink]=1 [body_spill]=1
  [config_check]=2 [template_cache]=2 [conversion_state]=2 [list_items]=2
  [source_lines]=3 [source_checks]=3 [open_frames]=3
  [inline_translation]=4 [line_pass]=4 [scan_lookups]=4
  [line_directives]=5
  [part_translation]=6
  [parallel_parts]=7 [document_writer]=7
  [file_conversion]=8 [engine]=8
)

failed=0
for file in "$top"/engine/*.h "$top"/engine/*.cpp "$top"/engine/*.inc; do
  unit=$(basename "${file%.*}")
  if [ -z "${level[$unit]+set}" ]; then
    echo "engine/$(basename "$file"): a unit with no layer; give it one in $0"
    failed=1
    continue
  fi
  while read -r included; do
    if [ -z "${level[$included]+set}" ]; then
      echo "engine/$(basename "$file") includes $included, which has no layer"
      failed=1
    elif [ "${level[$included]}" -gt "${level[$unit]}" ]; then
      echo "engine/$(basename "$file") (layer ${level[$unit]}) includes $included (layer ${level[$included]})"
      failed=1
    fi
  done < <(sed -n 's/^#include "\([a-z_0-9]*\)\.\(h\|inc\)"$/\1/p' "$file")
done

for file in "$top"/batch/* "$top"/cli/* "$top"/ui/*; do
  case $file in *.h | *.cpp) ;; *) continue ;; esac
  while read -r included; do
    if [ -n "${level[$included]+set}" ] && [ "$included" != engine ]; then
      echo "${file#"$top"/} includes $included.h of the engine; the front ends use engine.h"
      failed=1
    fi
  done < <(sed -n 's/^#include "\([a-z_0-9]*\)\.h"$/\1/p' "$file")
done

exit "$failed"

#!/usr/bin/env bash
# Runs one compile through ccache. Two builds of one precompiled header differ byte for byte, so
# beside each header this writes a checksum of what went into it (the header preprocessed with the
# same flags); ccache hashes that instead, and the objects built on the header are found again by
# a rebuild or by a clone in another folder.
set -euo pipefail
args=("$@")
out=
for ((i = 0; i < ${#args[@]}; i++)); do
  [[ ${args[i]} == -o ]] && out=${args[i + 1]:-}
done
if [[ $out != *.gch ]]; then
  exec ccache "$@"
fi
rm -f "$out.sum"
"$@"
pre=()
for ((i = 0; i < ${#args[@]}; i++)); do
  case ${args[i]} in
    -o | -MF | -MT | -MQ) i=$((i + 1)) ;;
    -MD | -MMD | -c) ;;
    *) pre+=("${args[i]}") ;;
  esac
done
"${pre[@]}" -E -P | sha256sum >"$out.sum"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compiler launcher of the DOS build: runs a compile command as two steps, to
# assembly and then to the object, and rewrites each BSWAP on the way. clang
# emits it for -march=i386 too (for combined byte loads), but it needs a 486,
# and an emulated 386 stops on it. The rewrite swaps the bytes with XCHG and
# ROL, keeping the flags as BSWAP does.
set -euo pipefail
compile=("$@")
out=
has_c=0
for ((i = 0; i < ${#compile[@]}; i++)); do
  case ${compile[$i]} in
    -c) has_c=1 ;;
    -o) out=${compile[$((i + 1))]} ;;
  esac
done
if [ "$has_c" -eq 0 ] || [ -z "$out" ]; then
  exec "${compile[@]}"
fi

asm=$out.s
to_asm=()
for ((i = 0; i < ${#compile[@]}; i++)); do
  case ${compile[$i]} in
    -c) to_asm+=(-S) ;;
    -o) to_asm+=(-o "$asm"); i=$((i + 1)) ;;
    *) to_asm+=("${compile[$i]}") ;;
  esac
done
"${to_asm[@]}"

sed -E -i \
  -e 's/\bbswapl[[:space:]]+%e([abcd])x\b/pushfl; xchgb %\1l, %\1h; roll $16, %e\1x; xchgb %\1l, %\1h; popfl/' \
  -e 's/\bbswapl[[:space:]]+%(esi|edi|ebp)\b/pushfl; xchgl %eax, %\1; xchgb %al, %ah; roll $16, %eax; xchgb %al, %ah; xchgl %eax, %\1; popfl/' \
  "$asm"
if grep -Eq '\bbswap' "$asm"; then
  echo "dos-386-only.sh: a BSWAP form left in $asm" >&2
  exit 1
fi
"${compile[0]}" -m16 -march=i386 -c "$asm" -o "$out"
rm -f "$asm"

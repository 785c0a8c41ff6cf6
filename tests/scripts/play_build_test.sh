#!/usr/bin/env bash
# What scripts/play.sh builds: the program and every piece it loads at run
# time (the settings library, the codec add-ons, the skin), the sample archive
# maker when it plays the sample, and nothing of the tests or benchmarks.
# play.sh and build.sh run as they are, with stand-ins for the installer,
# cmake, the program and the sample maker; the targets play.sh asks cmake for
# are then looked up in this tree's Ninja build.
# usage: play_build_test.sh <repository> <Ninja build folder> <ninja>
set -uo pipefail
repo="$1"
built="$2"
ninja="$3"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

mkdir -p "$scratch/tree/scripts" "$scratch/bin" "$scratch/build"
cp "$repo/scripts/play.sh" "$repo/scripts/build.sh" "$scratch/tree/scripts/"
printf '#!/bin/sh\nexit 0\n' > "$scratch/tree/scripts/install-deps.sh"
printf '#!/bin/sh\necho "cmake $*" >> "$CALLS"\n' > "$scratch/bin/cmake"
printf '#!/bin/sh\necho "player $*" >> "$CALLS"\n' > "$scratch/build/Gavex_player"
printf '#!/bin/sh\nmkdir -p "$1"\necho "sample $*" >> "$CALLS"\n' > "$scratch/build/gavex_sample_archive"
chmod +x "$scratch/bin/cmake" "$scratch/build/Gavex_player" "$scratch/build/gavex_sample_archive"

# Objects of the tests' and benchmarks' folders that a play build may compile:
# the sample maker and the archive writers it is made with.
allowed='^tests/CMakeFiles/(gavex_sample_archive|gavex_archive_writers)\.dir/'

check() {
  local what="$1" wants_sample="$2"
  shift 2
  : > "$scratch/calls"
  CALLS="$scratch/calls" PATH="$scratch/bin:$PATH" GAVEX_BUILD_DIR="$scratch/build" DISPLAY=:0 \
    bash "$scratch/tree/scripts/play.sh" "$@" > "$scratch/out" 2>&1 || fail "$what: play.sh failed: $(cat "$scratch/out")"
  local line
  line="$(grep '^cmake --build ' "$scratch/calls")" || fail "$what: no build: $(cat "$scratch/calls")"
  [[ "$line" == *" --target "* ]] || fail "$what: play.sh builds every target ($line)"
  read -r -a targets <<< "${line#* --target }"
  # Every command the targets need, up to date or not.
  local commands
  commands="$("$ninja" -C "$built" -t commands "${targets[@]}")" || fail "$what: ninja does not know ${targets[*]}"
  local outputs
  outputs="$(grep -oE ' -o [^ ]+' <<< "$commands" | sed 's/^ -o //')"
  local needed=(Gavex_player libCantorel64.so libHarnway.so libFerrowen3_64.so libFerrowen7_64.so)
  [[ "$wants_sample" == yes ]] && needed+=(gavex_sample_archive)
  for piece in "${needed[@]}"; do
    grep -qxF "$piece" <<< "$outputs" || fail "$what: ${targets[*]} do not build $piece"
  done
  grep -q 'Resources/\.skin-stamp' <<< "$commands" || fail "$what: ${targets[*]} do not draw the skin"
  local extra
  extra="$(grep -E '^(tests|bench)/' <<< "$outputs" | grep -vE "$allowed" | head -3)"
  [[ -z "$extra" ]] || fail "$what: ${targets[*]} compile tests or benchmarks: $extra"
  grep -q '^player ' "$scratch/calls" || fail "$what: the program was not started: $(cat "$scratch/calls")"
}

check "the sample" yes
grep -qx "player --source $scratch/build/sample-archive" "$scratch/calls" || fail "the sample is not played: $(cat "$scratch/calls")"
check "a source of the user's" no --source /somewhere
grep -q '^sample ' "$scratch/calls" && fail "the sample was made for a source of the user's"
grep -qx 'player --source /somewhere' "$scratch/calls" || fail "the user's arguments were not passed: $(cat "$scratch/calls")"
echo "play build test: ok"

#!/usr/bin/env bash
# The decoder fuzzer's seeds: the generated audio fixtures, each behind the byte that picks its
# type (0 wav, 1 mp3, 2 m4a, 3 aac). WAV and ALAC files are cut to 50 ms with FFmpeg (their
# headers unchanged), so that no seed is larger than a few dozen kilobytes.
#   make_audio_decode_seeds.sh AUDIO_FIXTURES_DIR OUT_DIR
set -euo pipefail
in=$1
out=$2
rm -rf "$out"
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for file in "$in"/speech_*.wav "$in"/*.mp3 "$in"/*.m4a "$in"/*.aac; do
  name=$(basename "$file")
  case "$name" in
    *.wav) byte='\x00' ;; *.mp3) byte='\x01' ;; *.m4a) byte='\x02' ;; *.aac) byte='\x03' ;;
  esac
  source=$file
  if [ "$(stat -c %s "$file")" -gt 65536 ]; then
    source="$tmp/$name"
    ffmpeg -hide_banner -loglevel error -nostdin -y -i "$file" -t 0.05 -c copy "$source"
  fi
  { printf "$byte"; cat "$source"; } > "$out/$name"
done
touch "$out/.complete"

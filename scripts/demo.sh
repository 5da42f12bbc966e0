#!/usr/bin/env bash
# Records examples/demo.mjs on a private X display and prints the video's path.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
video="$PWD/examples/out/demo.mp4"
rm -f "$video" "${video%.mp4}.srt"
# Without DISPLAY and with TAPELOOM_XVFB set, tapeloom starts its own Xvfb.
env -u DISPLAY TAPELOOM_XVFB=1 "$BUILD/bin/tapeloom" record examples/demo.mjs
if ! ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 "$video" >/dev/null 2>&1; then
  echo "demo: no playable video at $video" >&2
  exit 1
fi
if [ -z "$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 "$video")" ]; then
  echo "demo: no sound track in $video" >&2
  exit 1
fi
echo "$video"

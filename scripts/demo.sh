#!/usr/bin/env bash
# Records examples/demo.mjs on a private X display and prints the video's path.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "demo: recording is not built yet" >&2
exit 1

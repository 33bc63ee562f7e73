#!/usr/bin/env bash
# Installs what is missing, builds the studio (Release) and starts it. Only the program itself is built:
# the benchmarks and the screenshot program of the same build come with scripts/build-release.sh.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/build-release.sh zantoro
exec build/release/bin/zantoro "$@"

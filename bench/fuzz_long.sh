#!/bin/bash
# Runs every fuzz target for longer than CI does, one after the other, and prints the executions
# each reached. The corpus grows in BUILD_DIR/fuzz/corpus and carries over to the next run.
#   bench/fuzz_long.sh [SECONDS_PER_TARGET (default 600)] [BUILD_DIR (default build-fuzz)]
#   HUMTONE_FUZZ_TARGETS="registry port_model" bench/fuzz_long.sh 1800
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
build=${2:-build-fuzz}
mkdir -p "$build"
HUMTONE_FUZZ_SECONDS=$seconds exec bash tests/e2e/fuzz.sh "" . "$build"

#!/usr/bin/env bash
# Installs what is needed, builds Quillfern and starts the standalone app.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

export CCACHE_BASEDIR="$PWD"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target Quillfern_Standalone

exec build/Quillfern_artefacts/Release/Standalone/Quillfern "$@"

#!/usr/bin/env bash
# Installs what is needed, builds Quillfern with its tests and runs the whole suite under Xvfb.
#   scripts/run-tests.sh            Release build in build/
#   scripts/run-tests.sh --sanitize AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/
#   scripts/run-tests.sh --tsan     ThreadSanitizer in build-tsan/
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
options=(-DCMAKE_BUILD_TYPE=Release)

case "${1:-}" in
    --sanitize)
        build=build-asan
        options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLFERN_SANITIZE=ON)
        # Leak checking is off: JUCE keeps some singletons until exit on purpose. The zam plugins'
        # editors render through Mesa's llvmpipe, whose LLVM frees with a different allocator.
        export ASAN_OPTIONS="detect_leaks=0:alloc_dealloc_mismatch=0"
        export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$PWD/tests/sanitizers/ubsan.supp"
        ;;
    --tsan)
        build=build-tsan
        options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLFERN_TSAN=ON)
        export TSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/tsan.supp report_signal_unsafe=0"
        ;;
    "") ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
esac

scripts/install-deps.sh

export CCACHE_BASEDIR="$PWD"
cmake -S . -B "$build" -G Ninja "${options[@]}"
cmake --build "$build"

cd "$build"
xvfb-run -a ctest --output-on-failure -j"$(nproc)"

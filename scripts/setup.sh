#!/usr/bin/env bash
# Installs the Debian packages the project needs, when they are missing. Idempotent.
# Usage: scripts/setup.sh [all|demo]
#   all (default)  everything: build, tests, benchmarks, clang build, formatting, load tests,
#                  package checks
#   demo           only what `make demo` builds and runs: the plug-in, libtavhost, corvane
#                  and corvane-sim
set -euo pipefail
profile=${1:-all}

packages=(
    build-essential cmake ninja-build pkg-config ccache
    qtbase5-dev qtbase5-dev-tools libqt5network5
    libcpp-httplib-dev libssl-dev openssl zlib1g-dev
)
# Beyond the demo.
all_packages=(
    libbenchmark-dev
    clang libclang-rt-14-dev clang-format
    wrk
    lintian
    valgrind
    h2o
)
case $profile in
all) packages+=("${all_packages[@]}") ;;
demo) ;;
*)
    echo "setup: unknown profile \"$profile\" (all or demo)" >&2
    exit 2
    ;;
esac

missing=()
for pkg in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$pkg")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "setup: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Proves the install: installs the build into a temporary prefix, builds a consumer program
# against it with find_package and with pkg-config, runs the installed `corvane demo`,
# checks that every link of the installed README resolves, configures and builds the
# plug-in-only build, and builds the three Debian packages and checks their contents and
# dependencies. Usage: scripts/check-install.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
jobs=${JOBS:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() { echo "check-install: $*" >&2; exit 1; }
step() { echo "check-install: $*"; }

step "make demo builds only the plug-in, libtavhost, corvane and corvane-sim"
read -r -a demo_targets <<<"$(sed -n 's/^DEMO_TARGETS *= *//p' Makefile)"
[[ ${#demo_targets[@]} -gt 0 ]] || fail "no DEMO_TARGETS in the Makefile"
if ninja -C "$build_dir" -t commands "${demo_targets[@]}" | grep -E '/(tests|bench|fuzz)/' >/dev/null; then
    fail "the demo's targets build tests, benchmarks or fuzzers"
fi

step "man pages"
for page in doc/*.1; do
    warnings=$(LC_ALL=C.UTF-8 groff -man -ww -z "$page" 2>&1) || fail "$page: $warnings"
    [[ -z $warnings ]] || fail "$page: $warnings"
done

step "install into $prefix"
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libtavhost.so' | head -n 1)")
[[ -n $libdir && -f $libdir/libCorVane.so.1 ]] || fail "the plug-in or libtavhost is missing in $prefix"

step "consumer built with find_package(CorVane)"
cmake -S scripts/install-consumer -B "$work/consumer-cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer-cmake" >/dev/null
"$work/consumer-cmake/corvane-consumer" "$libdir/libCorVane.so.1"

step "consumer built with pkg-config"
export PKG_CONFIG_PATH=$libdir/pkgconfig
pc_libdir=$(pkg-config --variable=libdir corvane)
# shellcheck disable=SC2046 # the flags are words
g++ -std=c++17 -fPIC -o "$work/consumer-pkgconfig" scripts/install-consumer/main.cpp \
    $(pkg-config --cflags --libs corvane) -Wl,-rpath,"$pc_libdir"
"$work/consumer-pkgconfig" "$libdir/libCorVane.so.1"

step "the installed corvane demo"
"$prefix/bin/corvane" demo >"$work/demo.txt" || { cat "$work/demo.txt"; fail "the installed demo failed"; }
"$prefix/bin/corvane" --version | grep -q "^corvane " || fail "the installed corvane --version"
"$prefix/bin/corvane-sim" --version | grep -q "^corvane-sim " || fail "the installed corvane-sim --version"

step "every link of each installed README resolves"
for readme in "$prefix"/share/doc/*/README.md; do
    dir=$(dirname "$readme")
    while IFS= read -r link; do
        target=${link%%#*}
        [[ -z $target || $target == http://* || $target == https://* ]] && continue
        [[ -e $dir/$target ]] || fail "$readme links to $target, which is not installed"
    done < <(grep -o '\](\([^)]*\))' "$readme" | sed 's/^](\(.*\))$/\1/')
done

step "plug-in-only build"
cmake -S . -B "$work/plugin-only" -G Ninja -DCORVANE_PLUGIN_ONLY=ON >/dev/null
cmake --build "$work/plugin-only" -j "$jobs" >/dev/null
[[ -f $work/plugin-only/libCorVane.so.1 ]] || fail "the plug-in-only build made no libCorVane.so.1"

step "packages"
(cd "$build_dir" && cpack -G DEB -B "$work/packages" >/dev/null)
shopt -s nullglob
debs=("$work"/packages/*.deb)
[[ ${#debs[@]} -eq 3 ]] || fail "expected three packages, found ${#debs[@]}: ${debs[*]##*/}"
package_file() { local f=("$work"/packages/"$1"_*.deb); [[ -f ${f[0]} ]] || fail "no package $1"; echo "${f[0]}"; }
runtime=$(package_file libcorvane1)
dev=$(package_file libcorvane-dev)
tools=$(package_file corvane-tools)

expect_files() {
    local deb=$1; shift
    local listing
    listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
    for path in "$@"; do
        grep -qx -- "$path" <<<"$listing" || fail "$(basename "$deb") lacks $path"
    done
}
expect_files "$runtime" ./usr/lib/libCorVane.so.1 ./usr/lib/libtavhost.so.1 \
    ./usr/share/corvane/device/etc/TavApplication/module/ExternalProxy/corvane_request_cfg.json \
    ./usr/share/doc/libcorvane1/copyright ./usr/share/doc/libcorvane1/README.md
expect_files "$dev" ./usr/include/tav/shared/configmgr.h ./usr/lib/pkgconfig/corvane.pc \
    ./usr/lib/cmake/CorVane/CorVaneConfig.cmake ./usr/lib/libtavhost.so ./usr/share/doc/libcorvane-dev/copyright
expect_files "$tools" ./usr/bin/corvane ./usr/bin/corvane-sim ./usr/share/man/man1/corvane.1.gz \
    ./usr/share/man/man1/corvane-sim.1.gz ./usr/share/bash-completion/completions/corvane \
    ./usr/share/doc/corvane-tools/copyright ./usr/share/doc/corvane-tools/README.md
dpkg-deb -c "$runtime" | grep -q 'usr/bin/' && fail "the runtime package holds programs"
dpkg-deb -c "$tools" | grep -q 'usr/lib/' && fail "the tools package holds libraries"

depends() { dpkg-deb -f "$1" Depends; }
grep -q httplib <<<"$(depends "$tools")" || fail "corvane-tools does not depend on cpp-httplib: $(depends "$tools")"
grep -q libcorvane1 <<<"$(depends "$tools")" || fail "corvane-tools does not depend on libcorvane1"
grep -q libcorvane1 <<<"$(depends "$dev")" || fail "libcorvane-dev does not depend on libcorvane1"
for deb in "$runtime" "$dev"; do
    grep -q httplib <<<"$(depends "$deb")" && fail "$(basename "$deb") depends on cpp-httplib"
done
for deb in "$runtime" "$dev" "$tools"; do
    [[ -n $(dpkg-deb -f "$deb" Maintainer) && -n $(dpkg-deb -f "$deb" Homepage) ]] ||
        fail "$(basename "$deb") has no maintainer or homepage"
done
step "all good"

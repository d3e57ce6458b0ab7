#!/usr/bin/env bash
# Proves the install: installs the build into a temporary prefix, builds a consumer program
# against it with find_package and with pkg-config, runs the installed `corvane demo`,
# checks that every link of the installed README resolves, configures and builds the
# plug-in-only build, builds the three Debian packages, checks their contents and
# dependencies, runs lintian on them, installs them (with apt-get under CI as root, else
# unpacked into a temporary root), builds the example host against the installed package,
# runs it against the installed simulator and runs dpkg-shlibdeps on it.
# Usage: scripts/check-install.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
jobs=${JOBS:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() { echo "check-install: $*" >&2; exit 1; }
step() { echo "check-install: $*"; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

step "the version has its section in CHANGELOG.md"
version=$(sed -n 's/^project(CorVane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || fail "no version in CMakeLists.txt"
grep -q "^## \[$version\] - [0-9]\{4\}-[0-9]\{2\}-[0-9]\{2\}$" CHANGELOG.md ||
    fail "CHANGELOG.md has no section \"## [$version] - YYYY-MM-DD\""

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
expect_files "$runtime" "./usr/lib/$multiarch/libCorVane.so.1" "./usr/lib/$multiarch/libtavhost.so.1" \
    ./usr/share/corvane/device/etc/TavApplication/module/ExternalProxy/corvane_request_cfg.json \
    ./usr/share/doc/libcorvane1/copyright ./usr/share/doc/libcorvane1/changelog.gz \
    ./usr/share/doc/libcorvane1/README.md ./usr/share/doc/libcorvane1/CHANGELOG.md
expect_files "$dev" ./usr/include/tav/shared/configmgr.h "./usr/lib/$multiarch/pkgconfig/corvane.pc" \
    "./usr/lib/$multiarch/cmake/CorVane/CorVaneConfig.cmake" "./usr/lib/$multiarch/libtavhost.so" \
    ./usr/share/doc/libcorvane-dev/copyright ./usr/share/doc/libcorvane-dev/changelog.gz \
    ./usr/share/doc/libcorvane-dev/embedding.md ./usr/share/doc/libcorvane-dev/examples/embed-host/main.cpp
expect_files "$tools" ./usr/bin/corvane ./usr/bin/corvane-sim ./usr/share/man/man1/corvane.1.gz \
    ./usr/share/man/man1/corvane-sim.1.gz ./usr/share/bash-completion/completions/corvane \
    ./usr/share/doc/corvane-tools/copyright ./usr/share/doc/corvane-tools/changelog.gz \
    ./usr/share/doc/corvane-tools/README.md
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
for deb in "$runtime" "$dev" "$tools"; do
    [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "$(basename "$deb") is not version $version"
done
dpkg-deb -I "$runtime" shlibs | grep -q "^libCorVane 1 libcorvane1 " || fail "libcorvane1 has no shlibs for libCorVane"
dpkg-deb -I "$runtime" shlibs | grep -q "^libtavhost 1 libcorvane1 " || fail "libcorvane1 has no shlibs for libtavhost"
dpkg-deb -I "$runtime" triggers | grep -qx "activate-noawait ldconfig" || fail "libcorvane1 has no ldconfig trigger"

step "lintian"
# Errors and warnings fail; the pedantic and informational tags are shown for the reader.
lintian --fail-on error,warning -I --pedantic \
    "$runtime" "$dev" "$tools" || fail "lintian found errors or warnings (above)"

# The packages installed: for real with apt-get on a CI machine (root), else unpacked into a
# temporary root, which changes nothing on a developer's machine.
pkgroot=$work/pkgroot
if [[ -n ${CI:-} && $(id -u) -eq 0 ]]; then
    step "install the packages with apt-get"
    for deb in "$runtime" "$dev" "$tools"; do
        dpkg-deb -f "$deb" Package
    done >"$work/installed-packages"
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$runtime" "$dev" "$tools" >/dev/null
    trap 'DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq $(cat "$work/installed-packages") >/dev/null; rm -rf "$work"' EXIT
    pkgroot=""
else
    step "unpack the packages into $pkgroot"
    for deb in "$runtime" "$dev" "$tools"; do
        dpkg-deb -x "$deb" "$pkgroot"
    done
fi
pkglib=$pkgroot/usr/lib/$multiarch

step "the example host against the installed package and the installed simulator"
cmake -S examples/embed-host -B "$work/embed-host" -G Ninja -DCMAKE_PREFIX_PATH="$pkgroot/usr" >/dev/null
cmake --build "$work/embed-host" >/dev/null
sim_log=$work/sim.log
LD_LIBRARY_PATH=$pkglib "$pkgroot/usr/bin/corvane-sim" --port 0 --user alice:example-pw >"$sim_log" 2>&1 &
sim_pid=$!
sim_port=""
for _ in $(seq 1 100); do
    sim_port=$(sed -n 's|^corvane-sim listening on http://127.0.0.1:\([0-9]*\).*|\1|p' "$sim_log")
    [[ -n $sim_port ]] && break
    sleep 0.1
done
[[ -n $sim_port ]] || { kill "$sim_pid"; cat "$sim_log"; fail "the installed simulator did not start"; }
host_status=0
"$work/embed-host/corvane-embed-host" "$pkglib/libCorVane.so.1" 127.0.0.1 "$sim_port" alice example-pw \
    >"$work/embed-host.txt" 2>&1 || host_status=$?
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
[[ $host_status -eq 0 ]] || { cat "$work/embed-host.txt"; fail "the example host failed ($host_status)"; }
grep -q '^code 200$' "$work/embed-host.txt" || { cat "$work/embed-host.txt"; fail "the example host got no 200"; }

step "dpkg-shlibdeps on the example host"
# dpkg-shlibdeps works inside a package's source tree; with unpacked packages it finds the
# libraries' shlibs in debian/<package>/DEBIAN as for packages being built beside it.
shlib_tree=$work/shlibdeps
mkdir -p "$shlib_tree/debian"
printf 'Source: corvane-embed-host\n\nPackage: corvane-embed-host\nArchitecture: any\n' >"$shlib_tree/debian/control"
if [[ -n $pkgroot ]]; then
    dpkg-deb -R "$runtime" "$shlib_tree/debian/libcorvane1"
fi
mkdir -p "$shlib_tree/debian/corvane-embed-host/usr/bin" "$shlib_tree/debian/corvane-embed-host/DEBIAN"
cp "$work/embed-host/corvane-embed-host" "$shlib_tree/debian/corvane-embed-host/usr/bin/"
shlibdeps=$(cd "$shlib_tree" && dpkg-shlibdeps -O debian/corvane-embed-host/usr/bin/corvane-embed-host 2>&1) ||
    fail "dpkg-shlibdeps: $shlibdeps"
grep -q 'libcorvane1 (>= '"$version"')' <<<"$shlibdeps" || fail "dpkg-shlibdeps names no libcorvane1: $shlibdeps"
step "${shlibdeps#shlibs:}"

step "all good"

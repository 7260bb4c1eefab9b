#!/usr/bin/env bash
# Cross-builds the compiled third-party libraries of the Windows executable (curl with
# Schannel, pcre2, glfw, Dear ImGui) from Debian's source packages into a prefix outside the
# work tree, statically, with the MinGW-w64 posix-thread compilers.
#
#   tools/build-mingw-deps.sh            build when needed; the last line printed is the prefix
#
# The prefix is "$SMS_CACHE_DIR/mingw-deps" (default cache: ~/.cache/sms-olvan), a link to a
# folder keyed by the source versions, this recipe and the compiler; a matching key skips
# the build. Needs: apt-get (source), dpkg-dev, cmake, ninja, the mingw-w64 posix compilers.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cache=${SMS_CACHE_DIR:-$HOME/.cache/sms-olvan}
jobs=${SMS_JOBS:-$(nproc)}
# Source package -> a binary package built from it, whose version gives the key offline.
packages=(curl:libcurl4-openssl-dev pcre2:libpcre2-dev glfw3:libglfw3-dev imgui:libimgui-dev)

log() { printf '[mingw-deps] %s\n' "$*" >&2; }
die() {
    log "error: $*"
    exit 1
}

for tool in x86_64-w64-mingw32-gcc-posix x86_64-w64-mingw32-g++-posix cmake ninja apt-get \
    dpkg-source; do
    command -v "$tool" >/dev/null || die "$tool not found (run tools/test-all.sh once, or install it)"
done

# shellcheck source=/dev/null
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")

mkdir -p "$cache"
# One build at a time per cache; a second caller waits and then finds the stamp.
exec 9>"$cache/mingw-deps.lock"
flock 9

# A private apt state holding only the source indexes: the system's lists stay untouched.
apt_dir="$cache/mingw-deps-apt"
apt_private=(-q -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources.d"
    -o "Dir::State::Lists=$apt_dir/lists" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=)
if [[ $(id -u) == 0 ]]; then
    apt_private+=(-o APT::Sandbox::User=root)
fi
work= stage=
trap 'rm -rf "$work" "$stage" "$apt_dir"' EXIT
sources_ready=
update_sources() {
    [[ -n $sources_ready ]] && return
    rm -rf "$apt_dir"
    mkdir -p "$apt_dir/lists/partial" "$apt_dir/sources.d"
    if [[ -f /etc/apt/sources.list.d/debian.sources ]]; then
        sed 's/^Types:.*$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
            >"$apt_dir/sources.d/debian-src.sources"
    fi
    if [[ -f /etc/apt/sources.list ]]; then
        sed -n 's/^deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$apt_dir/sources.d/debian-src.list"
    fi
    apt-get "${apt_private[@]}" update >"$apt_dir/update.log" 2>&1 ||
        die "apt-get update (sources) failed: $(tail -5 "$apt_dir/update.log")"
    sources_ready=1
}

in_suite() { # madison lines on stdin -> the first version published in the release suite
    awk -F'|' -v s=" $suite/" 'index($3, s) { gsub(/ /, "", $2); print $2; exit }'
}

# The version of each source package in the release suite itself (the security suite does not
# serve every .dsc). The binary package lists give it without network, so a cached build
# needs none; without them (lists cleaned), the source index says.
source_version() { # source-name binary-name
    local v
    v=$(apt-cache madison "$2" 2>/dev/null | in_suite)
    if [[ -z $v ]]; then
        update_sources
        v=$(apt-cache "${apt_private[@]}" madison "$1" 2>/dev/null | in_suite)
    fi
    [[ -n $v ]] || die "no version of $1 in suite $suite"
    echo "${v%+b[0-9]*}" # a binary-only rebuild has the same source
}

key_text="recipe $(cat "${BASH_SOURCE[0]}" "$here"/mingw/* | sha256sum | cut -c1-16)"
key_text+=" compiler $(x86_64-w64-mingw32-g++-posix -dumpfullversion 2>/dev/null || x86_64-w64-mingw32-g++-posix -dumpversion)"
declare -A version
for entry in "${packages[@]}"; do
    name=${entry%%:*}
    source_version "$name" "${entry#*:}" >"$cache/.version-$name"
    version[$name]=$(cat "$cache/.version-$name")
    rm -f "$cache/.version-$name"
    key_text+=" $name=${version[$name]}"
done
key=$(printf '%s' "$key_text" | sha256sum | cut -c1-12)
target="$cache/mingw-deps-$key"
link="$cache/mingw-deps"


if [[ -f $target/.stamp ]] && [[ $(cat "$target/.stamp") == "$key_text" ]]; then
    log "up to date ($key_text)"
    ln -sfn "mingw-deps-$key" "$link"
    echo "$link"
    exit 0
fi

log "building: $key_text"
work="$cache/mingw-deps-work-$key"
stage="$target.partial"
rm -rf "$work" "$stage"
mkdir -p "$work/src"
update_sources

declare -A srcdir
for entry in "${packages[@]}"; do
    name=${entry%%:*}
    (cd "$work/src" && apt-get "${apt_private[@]}" source --only-source "$name=${version[$name]}") \
        >"$work/source-$name.log" 2>&1 ||
        die "apt-get source $name=${version[$name]} failed: $(tail -5 "$work/source-$name.log")"
    upstream=${version[$name]#*:}
    upstream=${upstream%-*}
    srcdir[$name]="$work/src/$name-$upstream"
    [[ -d ${srcdir[$name]} ]] || die "unpacked source of $name not found in $work/src"
done

cmake_build() { # name source-dir cmake-args...
    local name=$1 src=$2
    shift 2
    log "$name: configure"
    cmake -S "$src" -B "$work/build-$name" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$here/mingw/toolchain-deps.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" \
        -DBUILD_SHARED_LIBS=OFF -DCMAKE_POLICY_DEFAULT_CMP0069=NEW "$@" \
        >"$work/$name-configure.log" 2>&1 ||
        die "$name: configure failed: $(tail -20 "$work/$name-configure.log")"
    log "$name: build"
    cmake --build "$work/build-$name" -j "$jobs" >"$work/$name-build.log" 2>&1 ||
        die "$name: build failed: $(tail -30 "$work/$name-build.log")"
    cmake --install "$work/build-$name" >"$work/$name-install.log" 2>&1 ||
        die "$name: install failed: $(tail -20 "$work/$name-install.log")"
}

# Without CA_BUNDLE/CA_PATH=none the build host's certificate path would be baked in;
# Schannel uses the Windows certificate store.
cmake_build curl "${srcdir[curl]}" \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
    -DHTTP_ONLY=ON -DCURL_ZLIB=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DUSE_LIBIDN2=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF
cmake_build pcre2 "${srcdir[pcre2]}" \
    -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF \
    -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_SUPPORT_JIT=OFF -DPCRE2_BUILD_PCRE2GREP=OFF \
    -DPCRE2_BUILD_TESTS=OFF -DBUILD_STATIC_LIBS=ON
cmake_build glfw3 "${srcdir[glfw3]}" \
    -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF -DGLFW_INSTALL=ON
cp "$here/mingw/imgui-CMakeLists.txt" "${srcdir[imgui]}/CMakeLists.txt"
cmake_build imgui "${srcdir[imgui]}" -DCMAKE_PREFIX_PATH="$stage"

printf '%s' "$key_text" >"$stage/.stamp"
rm -rf "$target"
mv "$stage" "$target"
ln -sfn "mingw-deps-$key" "$link"
# Older keyed builds are no longer referenced.
for old in "$cache"/mingw-deps-*; do
    [[ $old == "$target" || $old == "$work" || ! -d $old ]] && continue
    [[ -f $old/.stamp ]] && rm -rf "$old"
done
log "done: $key_text"
echo "$link"

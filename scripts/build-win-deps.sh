#!/usr/bin/env bash
# Builds the libraries the Windows build of the engine links and mingw-w64 does not bring, from
# Debian's source packages, static, for x86_64-w64-mingw32:
#   libcurl   HTTP and HTTPS only, TLS by Schannel, wide-character file names (curl's own
#             lib/Makefile.mk: no configure step, a few minutes on two cores)
#   TinyXML   seconds
#   minizip   seconds (the updater writes zip archives with it)
#   bzip2     seconds (only the tests' fixture builders compress with it: the patcher has a
#             decoder of its own)
# zlib is Debian's libz-mingw-w64-dev. Each library goes to
# ~/.cache/liveupdate/win64-deps/<package>-<source version>/{include,lib} and is built once:
# reused while Debian's source version stays the same; the file .lu-built in that folder is
# written last and marks a finished library. The CMake file naming the folders,
# ~/.cache/liveupdate/win64-deps/libraries.cmake, is written on every run; cmake/windows reads it
# (deps.cmake, which named fewer libraries, was its name before).
# Run by scripts/install-deps.sh --windows.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=debian-source.sh
. "$here/debian-source.sh"

cache=${LU_WIN_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/liveupdate/win64-deps}
triplet=x86_64-w64-mingw32
cc=$triplet-gcc-posix
cxx=$triplet-g++-posix
ar=$triplet-ar
jobs=${LU_JOBS:-2}
cflags="-O2 -g"
mkdir -p "$cache"

# built_dir PACKAGE: the versioned folder of PACKAGE's build.
built_dir() {
  local version
  version=$(debian_source_version "$1") || {
    echo "win-deps: no source package $1" >&2
    return 1
  }
  echo "$cache/$1-$version"
}

build_curl() {
  local out=$1 src
  src=$(debian_source_unpack curl "$cache/source")
  # HTTP_ONLY leaves out every other protocol; Schannel needs the SSPI layer; -unicode makes
  # curl open its CA file with the wide-character calls, so a UTF-8 path with non-ASCII
  # letters works. CURL_STATICLIB: the headers then declare no DLL imports.
  mkdir -p "$src/lib/$triplet"  # the object folder (made by the "all" target only)
  # Given through the environment, not make's command line: Makefile.mk adds to them.
  CROSSPREFIX="$triplet-" CC=gcc-posix AR=ar TRIPLET="$triplet" \
    CFG=-schannel-sspi-unicode-ipv6 \
    CFLAGS="$cflags" CPPFLAGS="-DHTTP_ONLY -DCURL_STATICLIB" \
    make -C "$src/lib" -f Makefile.mk -j"$jobs" libcurl.a
  mkdir -p "$out/lib" "$out/include/curl"
  cp "$src/lib/libcurl.a" "$out/lib/"
  cp "$src"/include/curl/*.h "$out/include/curl/"
}

build_tinyxml() {
  local out=$1 src obj
  src=$(debian_source_unpack tinyxml "$cache/source")
  obj="$out/obj"
  mkdir -p "$obj" "$out/lib" "$out/include"
  for f in tinystr tinyxml tinyxmlerror tinyxmlparser; do
    $cxx $cflags -c "$src/$f.cpp" -o "$obj/$f.o"
  done
  rm -f "$out/lib/libtinyxml.a"
  $ar rcs "$out/lib/libtinyxml.a" "$obj"/*.o
  cp "$src/tinyxml.h" "$src/tinystr.h" "$out/include/"
  rm -rf "$obj"
}

build_minizip() {
  local out=$1 src obj
  src=$(debian_source_unpack minizip "$cache/source")
  obj="$out/obj"
  mkdir -p "$obj" "$out/lib" "$out/include/minizip"
  for f in ioapi mztools unzip zip iowin32; do
    $cc $cflags -c "$src/$f.c" -o "$obj/$f.o"
  done
  rm -f "$out/lib/libminizip.a"
  $ar rcs "$out/lib/libminizip.a" "$obj"/*.o
  cp "$src"/{crypt,ioapi,mztools,unzip,zip,iowin32}.h "$out/include/minizip/"
  rm -rf "$obj"
}

build_bzip2() {
  local out=$1 src obj
  src=$(debian_source_unpack bzip2 "$cache/source")
  obj="$out/obj"
  mkdir -p "$obj" "$out/lib" "$out/include"
  for f in blocksort huffman crctable randtable compress decompress bzlib; do
    $cc $cflags -c "$src/$f.c" -o "$obj/$f.o"
  done
  rm -f "$out/lib/libbz2.a"
  $ar rcs "$out/lib/libbz2.a" "$obj"/*.o
  cp "$src/bzlib.h" "$out/include/"
  rm -rf "$obj"
}

# --build PACKAGE FOLDER: one library, in a process of its own so that any failing step ends it.
if [ "${1:-}" = "--build" ]; then
  "build_$2" "$3"
  exit
fi

# One build at a time per cache (several worktrees may run their Windows tests at once).
exec 9>"$cache/.lock"
flock 9

started=$(date +%s)
declare -A dirs
for package in curl tinyxml minizip bzip2; do
  dir=$(built_dir "$package")
  dirs[$package]=$dir
  [ -f "$dir/.lu-built" ] && continue
  echo "win-deps: building $(basename "$dir") for $triplet"
  t=$(date +%s)
  rm -rf "$dir"
  bash "$0" --build "$package" "$dir" >"$cache/$package.log" 2>&1 || {
    tail -n 30 "$cache/$package.log" >&2
    echo "win-deps: $package failed; log: $cache/$package.log" >&2
    exit 1
  }
  touch "$dir/.lu-built"
  echo "win-deps: $(basename "$dir") built in $(($(date +%s) - t)) s"
  # Builds and sources of the versions before are of no more use.
  version=${dir##*/$package-}
  for old in "$cache/$package"-* "$cache/source/$package"_*; do
    case "$old" in
      "$dir" | "$cache/source/${package}_$version") ;;
      *) rm -rf "$old" ;;
    esac
  done
done

cat >"$cache/libraries.cmake.new" <<EOF
# Written by scripts/build-win-deps.sh: the Windows libraries built from Debian's sources.
set(LU_WIN64_CURL_DIR "${dirs[curl]}")
set(LU_WIN64_TINYXML_DIR "${dirs[tinyxml]}")
set(LU_WIN64_MINIZIP_DIR "${dirs[minizip]}")
set(LU_WIN64_BZIP2_DIR "${dirs[bzip2]}")
EOF
mv "$cache/libraries.cmake.new" "$cache/libraries.cmake"
if [ $(($(date +%s) - started)) -gt 10 ]; then
  echo "win-deps: done in $(($(date +%s) - started)) s"
fi

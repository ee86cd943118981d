#!/usr/bin/env bash
# Prepares what the Windows cross build needs beside the compiler, under
# DIR (default build-win/deps): the SQLite amalgamation, SQLiteCpp and
# libmosquitto's client sources and pugixml from Debian's source packages, and an include directory holding only the
# header-only libraries. A second run finds everything in place and returns.
#
# The sources come through a private apt set-up (its own sources list, lists
# and cache) naming the mirror the machine's own apt sources already use, so
# the machine's apt configuration is left as it was.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
deps="${1:-$root/build-win/deps}"
mkdir -p "$deps"
deps="$(cd "$deps" && pwd)"

if [ -f "$deps/sqlite/sqlite3.c" ] && [ -d "$deps/sqlitecpp/src" ] && [ -d "$deps/include/boost" ] &&
   [ -f "$deps/mosquitto/VERSION" ] && [ -f "$deps/pugixml/pugixml.cpp" ]; then
  exit 0
fi

# The include directory: links to the header-only libraries only, never to
# /usr/include itself (glibc's headers would shadow the Windows ones).
mkdir -p "$deps/include"
for h in boost nlohmann CLI spdlog fmt; do
  [ -e "/usr/include/$h" ] || { echo "missing /usr/include/$h" >&2; exit 1; }
  ln -sfn "/usr/include/$h" "$deps/include/$h"
done

# The machine's Debian mirror: the first deb entry of its apt sources (one-line
# or deb822 form) whose suite is the release itself.
codename="$(. /etc/os-release && echo "${VERSION_CODENAME}")"
mirror=""
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  mirror="$(awk -v s="$codename" '$1=="deb" { for (i=2;i<=NF;i++) if ($i ~ /^[a-z]+:\/\//) { if ($(i+1)==s) { print $i; exit } } }' "$f")"
  [ -n "$mirror" ] && break
done
if [ -z "$mirror" ]; then
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    mirror="$(awk -v s="$codename" '
      /^[[:space:]]*$/ { if (deb && uri && suite) { print uri; exit } deb=0; uri=""; suite=0; next }
      $1=="Types:" { for (i=2;i<=NF;i++) if ($i=="deb") deb=1 }
      $1=="URIs:" { uri=$2 }
      $1=="Suites:" { for (i=2;i<=NF;i++) if ($i==s) suite=1 }
      END { if (deb && uri && suite) print uri }' "$f" | head -n1)"
    [ -n "$mirror" ] && break
  done
fi
[ -n "$mirror" ] || { echo "no Debian mirror found in the apt sources" >&2; exit 1; }

apt_dir="$deps/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"
signed=""
[ -f /usr/share/keyrings/debian-archive-keyring.gpg ] && signed="[signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] "
echo "deb-src ${signed}${mirror} ${codename} main" > "$apt_dir/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/parts"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")
apt-get "${apt_opts[@]}" -q update >/dev/null

src="$deps/src"
mkdir -p "$src"
(cd "$src" && apt-get "${apt_opts[@]}" -q source sqlite3 sqlitecpp mosquitto pugixml >/dev/null)

# SQLite: the amalgamation, made by the source tree's own build with tclsh.
if [ ! -f "$deps/sqlite/sqlite3.c" ]; then
  tree="$(find "$src" -maxdepth 1 -type d -name 'sqlite3-*' | head -n1)"
  mkdir -p "$deps/sqlite-build"
  (cd "$deps/sqlite-build" && "$tree/configure" --disable-tcl >/dev/null && make -s sqlite3.c >/dev/null)
  mkdir -p "$deps/sqlite"
  cp "$deps/sqlite-build/sqlite3.c" "$deps/sqlite-build/sqlite3.h" "$deps/sqlite/"
  rm -rf "$deps/sqlite-build"
fi

tree="$(find "$src" -maxdepth 1 -type d -name 'sqlitecpp-*' | head -n1)"
rm -rf "$deps/sqlitecpp"
mkdir -p "$deps/sqlitecpp"
cp -r "$tree/include" "$tree/src" "$deps/sqlitecpp/"

# libmosquitto: the client library's sources, its headers, the bundled
# header-only deps (uthash, utlist) and config.h; cmake/windows-deps.cmake
# builds them. The version comes from the source tree's name.
tree="$(find "$src" -maxdepth 1 -type d -name 'mosquitto-*' | head -n1)"
rm -rf "$deps/mosquitto"
mkdir -p "$deps/mosquitto"
cp -r "$tree/lib" "$tree/include" "$tree/deps" "$tree/config.h" "$deps/mosquitto/"
basename "$tree" | sed 's/^mosquitto-//' > "$deps/mosquitto/VERSION"
# pugixml: one source file and its two headers.
tree="$(find "$src" -maxdepth 1 -type d -name 'pugixml-*' | head -n1)"
rm -rf "$deps/pugixml"
mkdir -p "$deps/pugixml"
cp "$tree/src/pugixml.cpp" "$tree/src/pugixml.hpp" "$tree/src/pugiconfig.hpp" "$deps/pugixml/"
echo "Windows dependencies ready in $deps"

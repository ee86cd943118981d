#!/usr/bin/env bash
# Prepares what the Windows cross build needs beside the compiler, under
# DIR (default build-win/deps): the SQLite amalgamation, SQLiteCpp and
# libmosquitto's client sources, pugixml, libsodium and OpenSSL (both built here as
# static libraries) from Debian's source packages, and an include directory holding only the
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
   [ -f "$deps/mosquitto/VERSION" ] && [ -f "$deps/mosquitto/copyright" ] &&
   [ -f "$deps/pugixml/pugixml.cpp" ] && [ -f "$deps/pugixml/copyright" ] &&
   [ -f "$deps/sodium/lib/libsodium.a" ] && [ -f "$deps/sodium/copyright" ] &&
   [ -f "$deps/openssl/lib/libssl.a" ] && [ -f "$deps/openssl/copyright" ]; then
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
(cd "$src" && apt-get "${apt_opts[@]}" -q source sqlite3 sqlitecpp mosquitto pugixml libsodium openssl >/dev/null)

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
cp "$tree/debian/copyright" "$deps/mosquitto/copyright"  # for the release archive's LICENSES.txt
# pugixml: one source file and its two headers.
tree="$(find "$src" -maxdepth 1 -type d -name 'pugixml-*' | head -n1)"
rm -rf "$deps/pugixml"
mkdir -p "$deps/pugixml"
cp "$tree/src/pugixml.cpp" "$tree/src/pugixml.hpp" "$tree/src/pugiconfig.hpp" "$deps/pugixml/"
cp "$tree/debian/copyright" "$deps/pugixml/copyright"

# libsodium: its own configure and make, static, for the posix-thread mingw
# compiler; installed into sodium/ (include/ and lib/libsodium.a). The minimal
# build keeps what sign-in uses (Argon2id password strings, SHA-256, random
# bytes, base64 and hex) and leaves out the rest, about half the sources.
if [ ! -f "$deps/sodium/lib/libsodium.a" ] || [ ! -f "$deps/sodium/copyright" ]; then
  tree="$(find "$src" -maxdepth 1 -type d -name 'libsodium-*' | head -n1)"
  rm -rf "$deps/sodium-build" "$deps/sodium"
  # The source package ships no configure: made as Debian's own build makes it
  # (autoreconf; its autogen.sh would fetch config.sub from the internet).
  [ -x "$tree/configure" ] || (cd "$tree" && autoreconf -fi >/dev/null 2>&1)
  mkdir -p "$deps/sodium-build"
  # -muse-unaligned-vector-move: the Windows ABI aligns the stack to 16 bytes only,
  # and gcc may still spill AVX registers with aligned moves (GCC bug 54412); the
  # assembler then writes the unaligned forms, which are as fast on aligned data.
  cc=x86_64-w64-mingw32-gcc-posix
  command -v ccache >/dev/null && cc="ccache $cc"
  if ! (cd "$deps/sodium-build" &&
        "$tree/configure" --host=x86_64-w64-mingw32 CC="$cc" CFLAGS="-O2 -Wa,-muse-unaligned-vector-move" \
          --prefix="$deps/sodium" --disable-shared --enable-static --enable-minimal \
          --disable-dependency-tracking &&
        make -j"${TARVO_JOBS:-2}" && make install) > "$deps/sodium-build.log" 2>&1; then
    tail -n 20 "$deps/sodium-build.log" >&2
    echo "libsodium did not build; the whole output is in $deps/sodium-build.log" >&2
    exit 1
  fi
  rm -rf "$deps/sodium-build"
  [ -f "$deps/sodium/lib/libsodium.a" ] || { echo "libsodium did not build" >&2; exit 1; }
  # Its notices, file by file, for the release archive's LICENSES.txt.
  cp "$tree/debian/copyright" "$deps/sodium/copyright"
fi

# OpenSSL: static libssl and libcrypto for the posix-thread mingw compiler, only
# the libraries (3.0 cannot leave its command-line program out of a full build),
# installed into openssl/ (include/ and lib/). Kept: TLS 1.2 and 1.3, the EC (P-256,
# X25519), RSA and DH key types, AES-GCM and ChaCha20-Poly1305, SHA-1/2/3, X.509 with
# OCSP (which libmosquitto's TLS code calls) and PEM. Left out: what loads code or
# settings at run time (engines, modules, DSO, the legacy provider, the automatic
# config file), other protocols (SSLv3, TLS 1.0/1.1, DTLS, SRP, PSK, SRTP,
# compression, CT, CMS, CMP, TS), the ciphers and digests nothing here negotiates,
# the deprecated API and the dependency files (a build made once). -O2 as Debian
# builds it. The x86-64 assembly stays: AES-NI, constant-time P-256 and the SHA code
# are in it.
if [ ! -f "$deps/openssl/lib/libssl.a" ] || [ ! -f "$deps/openssl/copyright" ]; then
  tree="$(find "$src" -maxdepth 1 -type d -name 'openssl-*' | head -n1)"
  rm -rf "$deps/openssl-build" "$deps/openssl"
  mkdir -p "$deps/openssl-build"
  # The tools by their full names rather than --cross-compile-prefix, which would
  # be put before "ccache" too.
  t=x86_64-w64-mingw32
  cc=$t-gcc-posix
  command -v ccache >/dev/null && cc="ccache $cc"
  # Where the library would look for openssl.cnf (only when a caller asks:
  # libmosquitto does): Windows' own place for it, which only administrators may
  # write. The default would be the build machine's path, which on Windows names a
  # folder on the current drive that any user may create.
  ssldir="C:/Program Files/Common Files/SSL"
  if ! (cd "$deps/openssl-build" &&
        perl "$tree/Configure" mingw64 CC="$cc" AR=$t-ar RANLIB=$t-ranlib RC=$t-windres CFLAGS=-O2 \
          --prefix="$deps/openssl" --libdir=lib --openssldir="$ssldir" \
          no-shared no-tests no-makedepend no-deprecated no-legacy no-engine no-dso no-module \
          no-autoload-config no-ssl3 no-tls1 no-tls1_1 no-dtls no-srp no-psk no-srtp no-comp \
          no-ct no-cms no-cmp no-ts no-gost no-sctp no-nextprotoneg no-ec2m no-idea no-mdc2 \
          no-rc2 no-rc4 no-rc5 no-bf no-cast no-des no-dsa no-camellia no-aria no-seed no-sm2 \
          no-sm3 no-sm4 no-whirlpool no-md4 no-rmd160 no-siphash no-scrypt no-ocb no-siv \
          no-blake2 no-rfc3779 no-ssl-trace no-uplink no-async no-multiblock &&
        make -j"${TARVO_JOBS:-2}" build_libs OPENSSLDIR="$ssldir" ENGINESDIR="$ssldir/engines-3" \
          MODULESDIR="$ssldir/ossl-modules" &&
        make install_dev) > "$deps/openssl-build.log" 2>&1; then
    tail -n 20 "$deps/openssl-build.log" >&2
    echo "OpenSSL did not build; the whole output is in $deps/openssl-build.log" >&2
    exit 1
  fi
  # The Windows ABI aligns the stack to 16 bytes only (see libsodium above). Only the
  # assembly may use 32-byte registers, and it aligns its own stack frames; C code
  # built for baseline x86-64 has none to spill. Checked, so a flag that lets gcc
  # emit AVX in C code cannot slip in unseen.
  avx_c="$(cd "$deps/openssl-build" &&
           find . -name '*.s' -printf '%f\n' | sed 's/\.s$//' > asm.list &&
           find . -name '*.obj' | awk -v list=asm.list '
             BEGIN { while ((getline l < list) > 0) asm[l] = 1 }
             { n = $0; sub(/.*\//, "", n); sub(/\.obj$/, "", n); sub(/^[^-]*-lib-/, "", n); if (!(n in asm)) print }' |
           xargs -r $t-objdump -d | awk '/file format/ { f = $1 } /%[yz]mm/ { print f }' | sort -u)"
  if [ -n "$avx_c" ]; then
    echo "OpenSSL's C code uses AVX registers, which may be spilled misaligned on Windows: $avx_c" >&2
    exit 1
  fi
  rm -rf "$deps/openssl-build"
  [ -f "$deps/openssl/lib/libssl.a" ] || { echo "OpenSSL did not build" >&2; exit 1; }
  # Its notices for LICENSES.txt: Debian's copyright file names the Apache License
  # 2.0, whose text the source tree carries.
  cp "$tree/debian/copyright" "$deps/openssl/copyright"
  cp "$tree/LICENSE.txt" "$deps/openssl/LICENSE.txt"
fi
echo "Windows dependencies ready in $deps"

#!/usr/bin/env bash
# Packs build-win's tarvo-service.exe into the Windows archive (cpack -G ZIP in
# build-win, no second compile) and checks it: exactly the program, README.md and
# LICENSES.txt; a 64-bit program with no runtime DLL beside it; the licence texts
# of everything the static program holds. Nothing is started.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${TARVO_WIN_BUILD:-$root/build-win}"
rm -f "$out"/tarvo-service-*-windows-x64.zip
(cd "$out" && cpack -G ZIP >/dev/null)
zip="$(ls "$out"/tarvo-service-*-windows-x64.zip)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
python3 - "$zip" "$root" "$tmp" <<'PY'
import sys, zipfile
zpath, root, tmp = sys.argv[1:]
z = zipfile.ZipFile(zpath)
names = sorted(z.namelist())
assert names == ["LICENSES.txt", "README.md", "openapi.yaml", "tarvo-service.exe"], names
for name, source in [("README.md", "README.md"), ("openapi.yaml", "docs/openapi.yaml")]:
    assert z.read(name) == open(f"{root}/{source}", "rb").read(), f"{name} differs from the checkout's"
exe = z.read("tarvo-service.exe")
pe = int.from_bytes(exe[0x3C:0x40], "little")
assert exe[:2] == b"MZ" and exe[pe:pe + 6] == b"PE\0\0\x64\x86", "not a 64-bit Windows program"
open(f"{tmp}/tarvo-service.exe", "wb").write(exe)
lic = z.read("LICENSES.txt").decode()
# The project's own licence, each library the program holds, and each licence text named there.
needed = ["Files: *\nCopyright: 2026 The Tarvo developers\nLicense: MIT\n",
          "Boost", "SQLiteC++", "CLI11", "JSON for Modern C++", "SQLite, D. Richard Hipp", "spdlog", "{fmt}",
          "libstdc++", "winpthreads", "mingw-w64-crt", "License: BSL-1.0", "License: Expat\n",
          "License: BSD-3-clause\n", "May you do good and not evil", "Optional exception to the license",
          "GCC RUNTIME LIBRARY EXCEPTION", "License: ZPL-2.1", "Upstream-Name: sodium", "License: ISC\n",
          "Upstream-Name: mosquitto", "License: EPL-2.0\n", "License: EDL-1.0\n", "Upstream-Name: pugixml",
          "Upstream-Name: OpenSSL", "License: Apache-2.0\n",
          "Apache License\n                           Version 2.0, January 2004"]
missing = [n for n in needed if n not in lic]
assert not missing, f"LICENSES.txt lacks {missing}"
print(f"{zpath}: {len(exe)} bytes of program, {len(lic.splitlines())} lines of licences")
PY
# Static: no runtime library of the toolchain is imported (Windows' own DLLs only).
dlls="$(x86_64-w64-mingw32-objdump -p "$tmp/tarvo-service.exe" | sed -n 's/^[[:space:]]*DLL Name: //p')"
if grep -iE '^lib|mingw|pthread|stdc|gcc' <<<"$dlls"; then
  echo "tarvo-service.exe imports the toolchain's runtime DLLs above" >&2
  exit 1
fi
echo "imports only: $(tr '\n' ' ' <<<"$dlls")"

# Install rules and the release packages: a .deb on Linux, a zip on Windows.
# `cpack` in the build tree packs what the normal build already made; nothing
# is compiled twice.
include(GNUInstallDirs)

# Directory modes must not depend on the umask of whoever runs cpack.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(_pkg_out ${PROJECT_BINARY_DIR}/packaging)
if(WIN32)
  # The Windows archive is flat: the program beside its README and licence texts.
  set(_pkg_bin .)
  set(_pkg_doc .)
  set(_pkg_licences LICENSES.txt)
else()
  set(_pkg_bin ${CMAKE_INSTALL_BINDIR})
  set(_pkg_doc ${CMAKE_INSTALL_DATADIR}/doc/tarvo-service)
  set(_pkg_licences copyright)
endif()

install(TARGETS tarvo-service RUNTIME DESTINATION ${_pkg_bin})
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${_pkg_doc})
if(WIN32)
  # The static program also holds SQLite, spdlog, fmt, libmosquitto, pugixml, libsodium, OpenSSL and
  # the toolchain's runtime (libstdc++, libgcc, winpthreads, the mingw-w64 CRT): their
  # notices, then the copyright files of the Debian source packages the libraries were
  # built from and of the packages of the toolchain that built the program.
  set(_lic_parts ${CMAKE_CURRENT_LIST_DIR}/copyright ${CMAKE_CURRENT_LIST_DIR}/licences-windows.txt
      ${TARVO_WIN_DEPS}/mosquitto/copyright ${TARVO_WIN_DEPS}/pugixml/copyright
      ${TARVO_WIN_DEPS}/sodium/copyright ${TARVO_WIN_DEPS}/openssl/copyright
      ${TARVO_WIN_DEPS}/openssl/LICENSE.txt)
  foreach(_p mingw-w64-x86-64-dev gcc-mingw-w64-base)
    if(NOT EXISTS /usr/share/doc/${_p}/copyright)
      message(FATAL_ERROR "/usr/share/doc/${_p}/copyright is missing: the Windows archive needs it")
    endif()
    list(APPEND _lic_parts /usr/share/doc/${_p}/copyright)
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_lic_parts})
  file(WRITE ${_pkg_out}/${_pkg_licences} "")
  foreach(_f ${_lic_parts})
    file(READ ${_f} _text)
    if(_f MATCHES "^/usr/share/doc/([^/]+)/")
      file(APPEND ${_pkg_out}/${_pkg_licences} "\n===== Debian package ${CMAKE_MATCH_1}: ${_f} =====\n\n")
    elseif(_f MATCHES "/openssl/LICENSE.txt$")
      file(APPEND ${_pkg_out}/${_pkg_licences} "\n===== OpenSSL's LICENSE.txt: the Apache License 2.0 its copyright file names =====\n\n")
    elseif(_f MATCHES "/(mosquitto|pugixml|sodium|openssl)/copyright$")
      set(_srcpkg ${CMAKE_MATCH_1})
      if(_srcpkg STREQUAL "sodium")
        set(_srcpkg libsodium)
      endif()
      file(APPEND ${_pkg_out}/${_pkg_licences} "\n===== Debian source package ${_srcpkg}: debian/copyright =====\n\n")
    endif()
    file(APPEND ${_pkg_out}/${_pkg_licences} "${_text}")
  endforeach()
  install(FILES ${_pkg_out}/${_pkg_licences} DESTINATION ${_pkg_doc})
else()
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${_pkg_doc} RENAME ${_pkg_licences})
endif()
# The API description is written elsewhere; ship it once it is there.
if(EXISTS ${PROJECT_SOURCE_DIR}/docs/openapi.yaml)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/openapi.yaml DESTINATION ${_pkg_doc})
endif()

if(NOT WIN32)
  find_program(GZIP_PROGRAM gzip REQUIRED)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/tarvo-service.1 ${_pkg_out}/tarvo-service.1 @ONLY)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${_pkg_out}/changelog @ONLY)
  # Debian wants both compressed at the highest level and without a timestamp.
  set(_pkg_gz)
  foreach(_f tarvo-service.1 changelog)
    add_custom_command(OUTPUT ${_pkg_out}/${_f}.gz
      COMMAND ${GZIP_PROGRAM} -9nf -k ${_pkg_out}/${_f}
      DEPENDS ${_pkg_out}/${_f} VERBATIM)
    list(APPEND _pkg_gz ${_pkg_out}/${_f}.gz)
  endforeach()
  add_custom_target(tarvo_package_docs ALL DEPENDS ${_pkg_gz})

  install(FILES ${_pkg_out}/tarvo-service.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${_pkg_out}/changelog.gz DESTINATION ${_pkg_doc})
  # The unit names /usr/bin: it belongs to the package, whose prefix is /usr.
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/tarvo-service.service DESTINATION lib/systemd/user)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides DESTINATION share/lintian/overrides
          RENAME tarvo-service)
endif()

set(CPACK_PACKAGE_NAME tarvo-service)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Seed 1b708b1d maintainers <maintainers@users.noreply.c-seed-1b708b1d.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "local network-monitoring service for the Tarvo desktop interface")
set(CPACK_PACKAGE_DESCRIPTION "A background service for a home or small-office network. It keeps an
inventory of the devices on the local IPv4 network in an SQLite database,
discovers them (host sweep, port probes, mDNS, SSDP, NetBIOS), watches them
and raises alerts on changes, rates the network's security, measures
internet speed, runs diagnostics (ping, traceroute, DNS lookup, port check,
Wi-Fi) and answers a JSON HTTP API on 127.0.0.1 for the desktop interface.
It runs as a systemd user service.")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  # Windows release (cpack -G ZIP in a Windows build tree, scripts/package-windows.sh):
  # tarvo-service.exe, README.md, the API description and LICENSES.txt.
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tarvo-service-${PROJECT_VERSION}-windows-x64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The diagnostics run these tools; libcurl is opened only for the speed test
  # and the cloud, so dpkg-shlibdeps cannot see it.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "iputils-ping, traceroute, bind9-dnsutils, libcurl4")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "iw")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)

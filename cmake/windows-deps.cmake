# The libraries of the Windows build, under the same target names the Linux
# packages give, from what scripts/windows-deps.sh prepared in TARVO_WIN_DEPS.
if(NOT TARVO_WIN_DEPS OR NOT EXISTS ${TARVO_WIN_DEPS}/sqlite/sqlite3.c OR
   NOT EXISTS ${TARVO_WIN_DEPS}/sodium/lib/libsodium.a OR NOT EXISTS ${TARVO_WIN_DEPS}/openssl/lib/libssl.a)
  message(FATAL_ERROR "TARVO_WIN_DEPS must name the folder scripts/windows-deps.sh prepared")
endif()
enable_language(C)

# One static program: nothing beside the .exe. winpthreads and libstdc++ both
# define a few symbols in a static link.
add_link_options(-static -Wl,--allow-multiple-definition)
# Windows 10 API level (IP Helper's *2 calls, virtual-terminal console mode).
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)
# Large translation units (Beast, Asio) pass the COFF section limit otherwise.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wa,-mbig-obj>)

add_library(tarvo_win_headers INTERFACE)
target_include_directories(tarvo_win_headers SYSTEM INTERFACE ${TARVO_WIN_DEPS}/include)
# BOOST_SYSTEM_USE_UTF8: system error texts (a refused connection's, for one) come
# from the wide API as UTF-8, not in the ANSI code page of a French or Russian Windows.
target_compile_definitions(tarvo_win_headers INTERFACE SPDLOG_HEADER_ONLY FMT_HEADER_ONLY BOOST_SYSTEM_USE_UTF8)
target_link_libraries(tarvo_win_headers INTERFACE ws2_32 mswsock iphlpapi)
# Every unit that can see Asio reads its config first, so all of them pick the
# same thread class whatever they include before it (cmake/asio_first.hpp). With the
# precompiled header, which every unit of ours reads first, that header reads it.
if(NOT TARVO_PCH)
  target_compile_options(tarvo_win_headers INTERFACE
    "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${PROJECT_SOURCE_DIR}/cmake/asio_first.hpp>")
endif()
foreach(_alias Boost::headers nlohmann_json::nlohmann_json fmt::fmt spdlog::spdlog)
  add_library(${_alias} ALIAS tarvo_win_headers)
endforeach()
set(CLI11_INCLUDE ${TARVO_WIN_DEPS}/include)

# Boost.URL's compiled part, from its src.hpp.
add_library(tarvo_win_boost STATIC ${PROJECT_SOURCE_DIR}/cmake/boost_compiled.cpp)
target_link_libraries(tarvo_win_boost PUBLIC tarvo_win_headers ntdll shell32 advapi32 user32)
add_library(Boost::url ALIAS tarvo_win_boost)

add_library(sqlite3 STATIC ${TARVO_WIN_DEPS}/sqlite/sqlite3.c)
target_include_directories(sqlite3 SYSTEM PUBLIC ${TARVO_WIN_DEPS}/sqlite)
target_compile_definitions(sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)
target_compile_options(sqlite3 PRIVATE -w)

file(GLOB _sqlitecpp_srcs ${TARVO_WIN_DEPS}/sqlitecpp/src/*.cpp)
add_library(SQLiteCpp STATIC ${_sqlitecpp_srcs})
target_include_directories(SQLiteCpp SYSTEM PUBLIC ${TARVO_WIN_DEPS}/sqlitecpp/include)
target_link_libraries(SQLiteCpp PUBLIC sqlite3)
# Extensions are left out of the SQLite build; SQLiteCpp must not ask for them.
target_compile_definitions(SQLiteCpp PRIVATE SQLITE_OMIT_LOAD_EXTENSION)
target_compile_options(SQLiteCpp PRIVATE -w)

# libmosquitto's client library from Debian's source package: threads through
# winpthreads (the posix compiler), SOCKS support and TLS (the OpenSSL below) as in
# Debian's build, without TLS-PSK (left out of that OpenSSL).
file(STRINGS ${TARVO_WIN_DEPS}/mosquitto/VERSION _mosquitto_version LIMIT_COUNT 1)
file(GLOB _mosquitto_srcs ${TARVO_WIN_DEPS}/mosquitto/lib/*.c)
add_library(mosquitto_static STATIC ${_mosquitto_srcs})
target_include_directories(mosquitto_static SYSTEM PUBLIC ${TARVO_WIN_DEPS}/mosquitto/include)
target_include_directories(mosquitto_static PRIVATE ${TARVO_WIN_DEPS}/mosquitto ${TARVO_WIN_DEPS}/mosquitto/lib
                           ${TARVO_WIN_DEPS}/mosquitto/deps)
target_compile_definitions(mosquitto_static PUBLIC LIBMOSQUITTO_STATIC
                           PRIVATE WITH_THREADING WITH_SOCKS WITH_TLS VERSION="${_mosquitto_version}")
# Its random ids come from CryptGenRandom (wincrypt.h, which the lean headers leave out).
target_compile_options(mosquitto_static PRIVATE -w -UWIN32_LEAN_AND_MEAN)
target_link_libraries(mosquitto_static PUBLIC OpenSSL::SSL ws2_32 advapi32 Threads::Threads)

# pugixml from Debian's source package, under the target name its Linux package gives.
add_library(tarvo_win_pugixml STATIC ${TARVO_WIN_DEPS}/pugixml/pugixml.cpp)
target_include_directories(tarvo_win_pugixml SYSTEM PUBLIC ${TARVO_WIN_DEPS}/pugixml)
target_compile_options(tarvo_win_pugixml PRIVATE -w)
add_library(pugixml::static ALIAS tarvo_win_pugixml)

# libsodium, built static by scripts/windows-deps.sh, under the target name
# pkg-config gives it on Linux. Its random bytes come from RtlGenRandom (advapi32).
add_library(PkgConfig::SODIUM STATIC IMPORTED)
set_target_properties(PkgConfig::SODIUM PROPERTIES
  IMPORTED_LOCATION ${TARVO_WIN_DEPS}/sodium/lib/libsodium.a
  INTERFACE_INCLUDE_DIRECTORIES ${TARVO_WIN_DEPS}/sodium/include
  INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC
  INTERFACE_LINK_LIBRARIES advapi32)

# OpenSSL, built static by scripts/windows-deps.sh, under the target names
# FindOpenSSL gives on Linux. libcrypto takes its random bytes from BCryptGenRandom
# and reads certificates from the system store through crypt32.
add_library(OpenSSL::Crypto STATIC IMPORTED)
set_target_properties(OpenSSL::Crypto PROPERTIES
  IMPORTED_LOCATION ${TARVO_WIN_DEPS}/openssl/lib/libcrypto.a
  INTERFACE_INCLUDE_DIRECTORIES ${TARVO_WIN_DEPS}/openssl/include
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;bcrypt;advapi32;user32")
add_library(OpenSSL::SSL STATIC IMPORTED)
set_target_properties(OpenSSL::SSL PROPERTIES
  IMPORTED_LOCATION ${TARVO_WIN_DEPS}/openssl/lib/libssl.a
  INTERFACE_INCLUDE_DIRECTORIES ${TARVO_WIN_DEPS}/openssl/include
  INTERFACE_LINK_LIBRARIES OpenSSL::Crypto)

if(TARVO_TESTS)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # Its own build defines the GTest:: targets the Linux package gives.
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

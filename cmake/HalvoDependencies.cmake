# Every dependency comes from a Debian 12 package (scripts/setup.sh installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

find_package(SQLite3 REQUIRED)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
pkg_check_modules(LDAP REQUIRED IMPORTED_TARGET ldap)

# Mbed TLS 2.28 ships no CMake or pkg-config files in Debian 12.
find_path(MBEDTLS_INCLUDE_DIR mbedtls/pk.h REQUIRED)
find_library(MBEDCRYPTO_LIBRARY mbedcrypto REQUIRED)
add_library(halvo::mbedcrypto UNKNOWN IMPORTED)
set_target_properties(halvo::mbedcrypto PROPERTIES
  IMPORTED_LOCATION "${MBEDCRYPTO_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${MBEDTLS_INCLUDE_DIR}")

find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Test)

if(HALVO_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()

add_executable(ldapdir_bench ${CMAKE_CURRENT_LIST_DIR}/ldapdir_bench.cpp)
target_link_libraries(ldapdir_bench PRIVATE orvik_auth_static halvo_slapd PkgConfig::LDAP SQLite::SQLite3
                      OpenSSL::Crypto)

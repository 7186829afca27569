# The directory module's reads, called through its own header.
add_executable(ldapdir_bench ${CMAKE_CURRENT_LIST_DIR}/ldapdir_bench.cpp)
target_include_directories(ldapdir_bench PRIVATE ${PROJECT_SOURCE_DIR}/auth)
target_link_libraries(ldapdir_bench PRIVATE orvik_auth_static halvo_slapd PkgConfig::LDAP SQLite::SQLite3
                      OpenSSL::Crypto)

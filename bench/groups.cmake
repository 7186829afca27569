add_executable(group_signin_bench ${CMAKE_CURRENT_LIST_DIR}/group_signin_bench.cpp)
target_link_libraries(group_signin_bench PRIVATE orvik_auth halvo_slapd PkgConfig::LDAP)

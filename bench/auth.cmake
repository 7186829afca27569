add_executable(auth_bench ${CMAKE_CURRENT_LIST_DIR}/auth_bench.cpp)
target_link_libraries(auth_bench PRIVATE orvik_auth_static SQLite::SQLite3 OpenSSL::Crypto)

add_executable(auth_signin_bench ${CMAKE_CURRENT_LIST_DIR}/auth_signin_bench.cpp)
target_link_libraries(auth_signin_bench PRIVATE orvik_auth_static SQLite::SQLite3 OpenSSL::Crypto)

add_executable(auth_name_timing_bench ${CMAKE_CURRENT_LIST_DIR}/auth_name_timing_bench.cpp)
target_link_libraries(auth_name_timing_bench PRIVATE orvik_auth_static SQLite::SQLite3 OpenSSL::Crypto)

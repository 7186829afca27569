# Each program drives the library's modules directly, through their own headers.
add_executable(auth_bench ${CMAKE_CURRENT_LIST_DIR}/auth_bench.cpp)
target_include_directories(auth_bench PRIVATE ${PROJECT_SOURCE_DIR}/auth)
target_link_libraries(auth_bench PRIVATE orvik_auth_static SQLite::SQLite3 OpenSSL::Crypto)

add_executable(auth_signin_bench ${CMAKE_CURRENT_LIST_DIR}/auth_signin_bench.cpp)
target_include_directories(auth_signin_bench PRIVATE ${PROJECT_SOURCE_DIR}/auth)
target_link_libraries(auth_signin_bench PRIVATE orvik_auth_static SQLite::SQLite3 OpenSSL::Crypto)

add_executable(auth_name_timing_bench ${CMAKE_CURRENT_LIST_DIR}/auth_name_timing_bench.cpp)
target_include_directories(auth_name_timing_bench PRIVATE ${PROJECT_SOURCE_DIR}/auth)
target_link_libraries(auth_name_timing_bench PRIVATE orvik_auth_static SQLite::SQLite3 OpenSSL::Crypto)

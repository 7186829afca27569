add_executable(integrity_bench ${CMAKE_CURRENT_LIST_DIR}/integrity_bench.cpp)
target_link_libraries(integrity_bench PRIVATE orvik_integrity halvo::mbedcrypto SQLite::SQLite3 Threads::Threads)

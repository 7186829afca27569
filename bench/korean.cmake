add_executable(korean_bench ${CMAKE_CURRENT_LIST_DIR}/korean_bench.cpp)
target_link_libraries(korean_bench PRIVATE glyphon_static)

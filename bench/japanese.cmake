add_executable(japanese_bench ${CMAKE_CURRENT_LIST_DIR}/japanese_bench.cpp)
target_include_directories(japanese_bench PRIVATE ${PROJECT_SOURCE_DIR}/keyboard/tests)
target_link_libraries(japanese_bench PRIVATE glyphon_static)

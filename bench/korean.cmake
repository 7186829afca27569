add_executable(korean_bench ${CMAKE_CURRENT_LIST_DIR}/korean_bench.cpp)
target_include_directories(korean_bench PRIVATE ${PROJECT_SOURCE_DIR}/keyboard)
target_link_libraries(korean_bench PRIVATE glyphon_static)

add_executable(pinyin_bench ${CMAKE_CURRENT_LIST_DIR}/pinyin_bench.cpp)
target_include_directories(pinyin_bench PRIVATE ${PROJECT_SOURCE_DIR}/keyboard ${PROJECT_SOURCE_DIR}/keyboard/tests)
target_link_libraries(pinyin_bench PRIVATE glyphon_static)

# The engines on the language packs the build produced (HALVO_PACK_DIR): load time and resident
# memory of all three packs together, and keystroke latency of each engine.
if(HALVO_BUILD_PACKS)
  add_executable(packs_bench ${CMAKE_CURRENT_LIST_DIR}/packs_bench.cpp)
  target_include_directories(packs_bench PRIVATE ${PROJECT_SOURCE_DIR}/keyboard)
  target_link_libraries(packs_bench PRIVATE glyphon_static)
  target_compile_definitions(packs_bench PRIVATE HALVO_PACK_DIR="${HALVO_PACK_DIR}")
  add_dependencies(packs_bench keyboard_packs)
endif()

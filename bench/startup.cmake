# Start-up of the real station program to its first window, against a bare Qt dialog program.
add_executable(startup_bench ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp)
target_link_libraries(startup_bench PRIVATE Qt6::Widgets)
add_dependencies(startup_bench halvo_station startup_floor)
target_compile_definitions(startup_bench PRIVATE
  HALVO_STATION_PROGRAM="$<TARGET_FILE:halvo_station>"
  HALVO_FLOOR_PROGRAM="$<TARGET_FILE:startup_floor>"
  HALVO_STATION_DIR="${HALVO_STATION_DIR}"
  HALVO_BENCH_WORK_DIR="${CMAKE_CURRENT_BINARY_DIR}/startup-work")

# The floor: the station's shared libraries loaded and Chinese text in its fonts, nothing else. The
# libraries are linked although nothing is called in them: loading them is what is measured.
add_executable(startup_floor ${CMAKE_CURRENT_LIST_DIR}/startup_floor.cpp)
target_link_libraries(startup_floor PRIVATE Qt6::Widgets
  "-Wl,--no-as-needed" glyphon orvik_auth orvik_audit orvik_integrity "-Wl,--as-needed")

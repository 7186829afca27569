# Start-up of the real station program to its first window, against a bare Qt dialog program.
add_executable(startup_bench ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp)
target_link_libraries(startup_bench PRIVATE Qt6::Widgets)
add_dependencies(startup_bench halvo_station)
target_compile_definitions(startup_bench PRIVATE
  HALVO_STATION_PROGRAM="$<TARGET_FILE:halvo_station>"
  HALVO_STATION_DIR="${HALVO_STATION_DIR}"
  HALVO_BENCH_WORK_DIR="${CMAKE_CURRENT_BINARY_DIR}/startup-work")

add_executable(measurement_bench ${CMAKE_CURRENT_LIST_DIR}/measurement_bench.cpp)
target_link_libraries(measurement_bench PRIVATE halvo_measurement SQLite::SQLite3)

# The import dialog's directory tree: a 5 000-child expansion from answer to painted rows beside a
# standard item model, over the private test directory.
add_executable(directory_tree_bench ${CMAKE_CURRENT_LIST_DIR}/directory_tree_bench.cpp)
target_link_libraries(directory_tree_bench PRIVATE halvo_admin halvo_slapd Qt6::Widgets)

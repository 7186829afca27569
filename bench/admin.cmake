add_executable(admin_tree_bench ${CMAKE_CURRENT_LIST_DIR}/admin_tree_bench.cpp)
target_link_libraries(admin_tree_bench PRIVATE halvo_admin halvo_slapd Qt6::Widgets)

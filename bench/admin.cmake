# The audit trail page: a full answer from query answer to painted table beside the bare query.
add_executable(audit_page_bench ${CMAKE_CURRENT_LIST_DIR}/audit_page_bench.cpp)
set_target_properties(audit_page_bench PROPERTIES AUTOMOC ON)
target_link_libraries(audit_page_bench PRIVATE halvo_admin Qt6::Widgets Qt6::Test)
# The user management page: a list of 10 000 users and 500 containers from answer to painted table
# beside a bare table of the same texts.
add_executable(usermgmt_page_bench ${CMAKE_CURRENT_LIST_DIR}/usermgmt_page_bench.cpp)
set_target_properties(usermgmt_page_bench PROPERTIES AUTOMOC ON)
target_link_libraries(usermgmt_page_bench PRIVATE halvo_admin Qt6::Widgets Qt6::Test)

# The miner's solution output (through the libraries) and its command line, messages and exit
# statuses (through the real ORXnew binary).
add_executable(test_output ${CMAKE_CURRENT_LIST_DIR}/test_output.cpp)
target_link_libraries(test_output PRIVATE bic_output bic_state test_common GTest::gtest_main)
gtest_discover_tests(test_output)

add_executable(test_e2e_miner ${CMAKE_CURRENT_LIST_DIR}/test_e2e_miner.cpp)
target_link_libraries(test_e2e_miner PRIVATE test_common GTest::gtest_main)
target_compile_definitions(test_e2e_miner PRIVATE ORXNEW_PATH="$<TARGET_FILE:ORXnew>")
add_dependencies(test_e2e_miner ORXnew)
gtest_discover_tests(test_e2e_miner)

add_executable(test_entry ${CMAKE_CURRENT_LIST_DIR}/test_entry.cpp)
target_link_libraries(test_entry PRIVATE bic_miner test_common GTest::gtest_main)
gtest_discover_tests(test_entry)

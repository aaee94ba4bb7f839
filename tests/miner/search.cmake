add_executable(test_search ${CMAKE_CURRENT_LIST_DIR}/test_search.cpp ${CMAKE_CURRENT_LIST_DIR}/test_levels.cpp)
target_link_libraries(test_search PRIVATE bic_miner test_common GTest::gtest_main)
gtest_discover_tests(test_search)

# Transaction database: loading, preparation, bucket refinement and conditional builders.
add_executable(test_trsact ${CMAKE_CURRENT_LIST_DIR}/test_trsact.cpp)
target_link_libraries(test_trsact PRIVATE bic_loading test_common GTest::gmock GTest::gtest_main)
gtest_discover_tests(test_trsact)

# Large and sparse numbers: the number table, the counting pass and the loaded database.
add_executable(test_numbers ${CMAKE_CURRENT_LIST_DIR}/test_numbers.cpp)
target_link_libraries(test_numbers PRIVATE bic_loading test_common GTest::gtest_main)
gtest_discover_tests(test_numbers)

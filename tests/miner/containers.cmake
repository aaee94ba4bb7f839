# Container edge cases: QUEUE creation, ARY growth, BARRAY words and range clearing.
add_executable(test_containers ${CMAKE_CURRENT_LIST_DIR}/test_containers.cpp)
target_link_libraries(test_containers PRIVATE bic_containers GTest::gmock GTest::gtest_main)
gtest_discover_tests(test_containers)

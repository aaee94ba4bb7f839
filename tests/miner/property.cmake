# Property tests of the miner: random data files compared with a brute-force reference, end to
# end through ORXnew and through the search libraries. The reference has its own suite, which
# needs nothing of the miner.
add_executable(test_miner_brute ${CMAKE_CURRENT_LIST_DIR}/test_brute.cpp ${CMAKE_CURRENT_LIST_DIR}/brute.cpp)
target_link_libraries(test_miner_brute PRIVATE GTest::gtest_main)
gtest_discover_tests(test_miner_brute)

add_executable(test_miner_property ${CMAKE_CURRENT_LIST_DIR}/test_property.cpp ${CMAKE_CURRENT_LIST_DIR}/brute.cpp)
target_link_libraries(test_miner_property PRIVATE bic_miner test_common GTest::gtest_main)
target_compile_definitions(test_miner_property PRIVATE ORXNEW_PATH="$<TARGET_FILE:ORXnew>")
add_dependencies(test_miner_property ORXnew)
# The end-to-end suites start some hundreds of miner runs; allow for the sanitizer build.
gtest_discover_tests(test_miner_property PROPERTIES TIMEOUT 600)

# Property tests of the miner: random data files compared with a brute-force reference, end to
# end through ORXnew and through the search libraries. The reference has its own suite, which
# needs nothing of the miner.
add_executable(test_miner_brute test_brute.cpp brute.cpp)
target_link_libraries(test_miner_brute PRIVATE GTest::gtest_main)
gtest_discover_tests(test_miner_brute)

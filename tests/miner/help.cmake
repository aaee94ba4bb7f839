# ORXnew --help and --version, through the real binary.
add_executable(test_miner_help ${CMAKE_CURRENT_LIST_DIR}/test_help.cpp)
target_link_libraries(test_miner_help PRIVATE test_common GTest::gtest_main)
target_compile_definitions(test_miner_help PRIVATE ORXNEW_PATH="$<TARGET_FILE:ORXnew>"
                           BICLIQUES_VERSION="${PROJECT_VERSION}")
add_dependencies(test_miner_help ORXnew)
gtest_discover_tests(test_miner_help)

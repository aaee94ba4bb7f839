# The miner on several threads against its one-thread run, through the real ORXnew.
add_executable(test_miner_threads ${CMAKE_CURRENT_LIST_DIR}/test_threads.cpp)
target_link_libraries(test_miner_threads PRIVATE test_common GTest::gtest_main)
target_compile_definitions(test_miner_threads PRIVATE ORXNEW_PATH="$<TARGET_FILE:ORXnew>"
                           SHARED_DATA_DIR="${PROJECT_SOURCE_DIR}/../shared/data")
add_dependencies(test_miner_threads ORXnew)
gtest_discover_tests(test_miner_threads PROPERTIES TIMEOUT 900 LABELS threads)

# The first-level ranges of PAR_run_units against the one-thread search, in process.
add_executable(test_miner_units ${CMAKE_CURRENT_LIST_DIR}/test_units.cpp)
target_link_libraries(test_miner_units PRIVATE bic_miner test_common GTest::gtest_main)
gtest_discover_tests(test_miner_units PROPERTIES TIMEOUT 900 LABELS threads)

# The loading and preparation on several threads against the one-thread routines, in process.
add_executable(test_load_threads ${CMAKE_CURRENT_LIST_DIR}/test_load_threads.cpp)
target_link_libraries(test_load_threads PRIVATE bic_miner test_common GTest::gtest_main)
gtest_discover_tests(test_load_threads PROPERTIES TIMEOUT 900 LABELS threads)

# The miner under address-space limits on 1, 2 and 8 threads, through the real ORXnew.
add_executable(test_memory_limits ${CMAKE_CURRENT_LIST_DIR}/test_memory_limits.cpp)
target_link_libraries(test_memory_limits PRIVATE test_common GTest::gtest_main)
target_compile_definitions(test_memory_limits PRIVATE ORXNEW_PATH="$<TARGET_FILE:ORXnew>"
                           EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
add_dependencies(test_memory_limits ORXnew)
gtest_discover_tests(test_memory_limits PROPERTIES TIMEOUT 900 LABELS threads)

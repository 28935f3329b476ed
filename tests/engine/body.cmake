# Whole bodies: the pose landmark model on a box around one person, the person
# detector, and the accurate segmenter that merges them.
add_executable(engine_body_tests body_segmenter_test.cc body_tracker_test.cc segmenter_body_test.cc)
target_link_libraries(engine_body_tests PRIVATE engine_test_pictures GTest::gtest_main)
project_warnings(engine_body_tests)
gtest_discover_tests(engine_body_tests DISCOVERY_TIMEOUT 60)

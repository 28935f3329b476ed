# The TensorFlow.js graph reader (a small graph against TensorFlow's semantics,
# and damaged graphs) and the multi-person detector on a street video's frames
# and on person-free photos. The frames are decoded by ffmpeg at run time.
if(NOT TARGET engine_test_pictures)
  include("${CMAKE_CURRENT_LIST_DIR}/pictures.cmake")
endif()

add_executable(engine_multi_person_tests
  tfjs_graph_reader_test.cc
  multi_person_detector_test.cc
  allocation_counter.cc)
target_link_libraries(engine_multi_person_tests PRIVATE engine_test_pictures GTest::gtest_main)
project_warnings(engine_multi_person_tests)
gtest_discover_tests(engine_multi_person_tests DISCOVERY_TIMEOUT 60)

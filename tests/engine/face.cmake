# The face detector (both models) on photos of faces against boxes drawn by
# hand, on head-and-shoulders composites and on person-free photos.
if(NOT TARGET engine_test_pictures)
  include("${CMAKE_CURRENT_LIST_DIR}/pictures.cmake")
endif()

add_executable(engine_face_tests face_detector_test.cc allocation_counter.cc)
target_link_libraries(engine_face_tests PRIVATE engine_test_pictures GTest::gtest_main)
project_warnings(engine_face_tests)
gtest_discover_tests(engine_face_tests DISCOVERY_TIMEOUT 60)

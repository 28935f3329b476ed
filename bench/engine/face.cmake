# The face detector's time per call, both models, on a photo and on a
# head-and-shoulders composite and its square view.
if(NOT TARGET engine_test_pictures)
  include("${PROJECT_SOURCE_DIR}/tests/engine/pictures.cmake")
endif()

add_executable(face_bench face_bench.cc)
target_link_libraries(face_bench PRIVATE engine_test_pictures)
project_warnings(face_bench)

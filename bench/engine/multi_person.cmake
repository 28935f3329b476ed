# The multi-person detector's time per call at several input sizes, beside the
# person detector and the body model; the street frame is decoded by ffmpeg.
if(NOT TARGET engine_test_pictures)
  include("${PROJECT_SOURCE_DIR}/tests/engine/pictures.cmake")
endif()

add_executable(multi_person_bench multi_person_bench.cc)
target_link_libraries(multi_person_bench PRIVATE engine_test_pictures)
project_warnings(multi_person_bench)

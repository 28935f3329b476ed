# Whole bodies: the body model alone and the accurate segmenter with people;
# optionally writes overlays of the masks for a look by eye.
if(NOT TARGET engine_test_pictures)
  include("${PROJECT_SOURCE_DIR}/tests/engine/pictures.cmake")
endif()

add_executable(body_bench body_bench.cc)
target_include_directories(body_bench SYSTEM PRIVATE "${STB_INCLUDE_DIR}/..")
target_link_libraries(body_bench PRIVATE engine_test_pictures)
project_warnings(body_bench)

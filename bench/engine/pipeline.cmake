# The whole segmenter call, per picture size and quality, and its mask quality
# on composites with a known true mask.
if(NOT TARGET engine_test_pictures)
  include("${PROJECT_SOURCE_DIR}/tests/engine/pictures.cmake")
endif()

add_executable(segmenter_bench segmenter_bench.cc)
target_link_libraries(segmenter_bench PRIVATE engine_test_pictures)
project_warnings(segmenter_bench)

# Mask quality against hand-checked truth, ghosts and flicker, per quality.
add_executable(quality_bench quality_bench.cc)
target_link_libraries(quality_bench PRIVATE engine_test_pictures)
project_warnings(quality_bench)

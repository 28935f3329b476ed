# orvane_engine_fuzzer: any bytes as orvane's standard input, as in
# orvane_fuzzer but without the service's acts and on pictures of at most 1024
# pixels, over the real segmentation engine in both quality levels; slow, since
# every input starts the engine. Seed corpus: fuzz/orvane_engine/corpus.
add_executable(orvane_engine_fuzzer
  "${CMAKE_CURRENT_LIST_DIR}/orvane/engine_frame_loop_fuzzer.cc"
  "${CMAKE_CURRENT_LIST_DIR}/orvane/frame_loop_harness.cc"
  "${PROJECT_SOURCE_DIR}/orvane/platform/engine_segmentation.cc")
target_link_libraries(orvane_engine_fuzzer PRIVATE orvane_filter orvane_engine)
target_link_options(orvane_engine_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
project_warnings(orvane_engine_fuzzer)

# orvane_fuzzer: any bytes as orvane's standard input, through start-up, the
# frame loop and the per-picture step over the real engine, with the protocol
# checked on the output. Seed corpus: fuzz/orvane/corpus.
add_executable(orvane_fuzzer
  "${CMAKE_CURRENT_LIST_DIR}/orvane/frame_loop_fuzzer.cc"
  "${PROJECT_SOURCE_DIR}/orvane/platform/engine_segmentation.cc")
target_link_libraries(orvane_fuzzer PRIVATE orvane_filter orvane_engine)
target_link_options(orvane_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
project_warnings(orvane_fuzzer)

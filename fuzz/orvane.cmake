# orvane_fuzzer: any bytes as orvane's standard input, through start-up, the
# frame loop and the per-picture step over a double of the segmentation
# service that the input drives, with the protocol checked as it goes and on
# the output. Seed corpus: fuzz/orvane/corpus.
add_executable(orvane_fuzzer
  "${CMAKE_CURRENT_LIST_DIR}/orvane/frame_loop_fuzzer.cc"
  "${CMAKE_CURRENT_LIST_DIR}/orvane/frame_loop_harness.cc"
  "${PROJECT_SOURCE_DIR}/tests/orvane/scripted_service.cc")
target_link_libraries(orvane_fuzzer PRIVATE orvane_filter)
target_link_options(orvane_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
project_warnings(orvane_fuzzer)

# quorral_fuzzer: the timecode lookup and the media layer under it, over any
# bytes as a media file. Seed corpus: fuzz/quorral/corpus (the test fixtures).
add_executable(quorral_fuzzer "${CMAKE_CURRENT_LIST_DIR}/quorral/lookup_fuzzer.cc")
target_link_libraries(quorral_fuzzer PRIVATE quorral_lookup)
target_link_options(quorral_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
project_warnings(quorral_fuzzer)

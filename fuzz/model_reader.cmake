# model_reader_fuzzer: any bytes as a model, through the model reader and the
# network built over it. Seed corpus: fuzz/model_reader/corpus (the two real
# models, a small one with every operator kind of the selfie and body models,
# and one with the detector's own kinds).
add_executable(model_reader_fuzzer "${CMAKE_CURRENT_LIST_DIR}/model_reader/model_reader_fuzzer.cc")
target_link_libraries(model_reader_fuzzer PRIVATE orvane_engine)
target_link_options(model_reader_fuzzer PRIVATE -fsanitize=fuzzer,address,undefined)
project_warnings(model_reader_fuzzer)

# Writes the small seed models (fuzz/model_reader/corpus/every_kind_8x8.tflite,
# detector_kinds_8x8.tflite):
#   ninja -C build-fuzz model_reader_write_seeds && build-fuzz/fuzz/model_reader_write_seeds fuzz/model_reader/corpus
add_executable(model_reader_write_seeds "${CMAKE_CURRENT_LIST_DIR}/model_reader/write_seeds.cc")
target_include_directories(model_reader_write_seeds SYSTEM PRIVATE "${FLATBUFFERS_INCLUDE_DIR}")
project_warnings(model_reader_write_seeds)

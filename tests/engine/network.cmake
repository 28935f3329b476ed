# The model reader and the XNNPACK network, checked against a plain reference
# interpreter and against damaged model bytes.
find_library(STB_LIBRARY stb REQUIRED)
find_path(STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)

add_executable(engine_network_tests
  model_reader_test.cc
  network_test.cc
  reference_network.cc)
target_include_directories(engine_network_tests PRIVATE "${STB_INCLUDE_DIR}")
# ORVANE_MODEL_DIR: the models the program does not embed are read from there.
target_compile_definitions(engine_network_tests PRIVATE
  TEST_PHOTO_DIR="${TEST_PHOTO_DIR}" TEST_SKIMAGE_DIR="${TEST_SKIMAGE_DIR}"
  ORVANE_MODEL_DIR="${ORVANE_MODEL_DIR}")
target_link_libraries(engine_network_tests PRIVATE orvane_engine ${STB_LIBRARY} GTest::gtest_main)
project_warnings(engine_network_tests)
gtest_discover_tests(engine_network_tests)

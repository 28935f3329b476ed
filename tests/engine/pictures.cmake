# Photos, composites with a known true mask, and mask scores: shared by the
# pipeline tests and the benchmarks; whole-body truth and quality measures.
find_library(STB_LIBRARY stb REQUIRED)
find_path(STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)
set(TEST_PHOTO_DIR "/usr/share/doc/opencv-doc/examples/data" CACHE PATH "opencv-doc sample photos")
set(TEST_SKIMAGE_DIR "/usr/lib/python3/dist-packages/skimage/data" CACHE PATH "skimage sample photos")
set(TEST_NATURE_DIR "/usr/share/backgrounds/mate/nature" CACHE PATH "mate-backgrounds nature photos")

add_library(engine_test_pictures STATIC
  "${CMAKE_CURRENT_LIST_DIR}/pictures.cc"
  "${CMAKE_CURRENT_LIST_DIR}/quality.cc")
target_include_directories(engine_test_pictures PRIVATE "${STB_INCLUDE_DIR}")
target_link_libraries(engine_test_pictures PUBLIC orvane_engine ${STB_LIBRARY})
target_compile_definitions(engine_test_pictures PUBLIC
  TEST_PHOTO_DIR="${TEST_PHOTO_DIR}"
  TEST_SKIMAGE_DIR="${TEST_SKIMAGE_DIR}"
  TEST_NATURE_DIR="${TEST_NATURE_DIR}"
  TEST_DATA_DIR="${CMAKE_CURRENT_LIST_DIR}/data")
project_warnings(engine_test_pictures)

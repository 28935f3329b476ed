# The picture-to-mask pipeline: resampling kernels, region labelling, sequence state, bodies
# gated and merged into a plane, the detector's and the people sweep's schedules, the
# evidence of people, and the whole segmenter on real photos, known-truth
# composites and sequences.
include("${CMAKE_CURRENT_LIST_DIR}/pictures.cmake")

add_executable(engine_pipeline_kernel_tests
  body_gate_test.cc
  body_identity_test.cc
  body_merge_test.cc
  body_shift_test.cc
  detection_schedule_test.cc
  mask_refine_test.cc
  people_sweep_test.cc
  person_evidence_test.cc
  regions_test.cc
  resample_test.cc
  sequence_state_test.cc
  whole_look_test.cc)
target_link_libraries(engine_pipeline_kernel_tests PRIVATE orvane_engine GTest::gtest_main)
project_warnings(engine_pipeline_kernel_tests)
gtest_discover_tests(engine_pipeline_kernel_tests)

add_executable(engine_pipeline_tests
  segmenter_photo_test.cc
  segmenter_truth_test.cc
  segmenter_sequence_test.cc
  segmenter_size_test.cc
  allocation_counter.cc)
target_link_libraries(engine_pipeline_tests PRIVATE engine_test_pictures GTest::gtest_main)
project_warnings(engine_pipeline_tests)
# The two sequence tests that run a fresh segmenter beside the one followed,
# on every picture, measure flicker and lag over many first pictures (the
# costliest a segmenter makes): labelled "quality" with the mask-quality
# measurements, which the sanitizer build leaves out; the other sequence
# tests take the same paths.
set(engine_fresh_beside_followed
    "*StillNoisySceneFlickersLessWithSmoothing*:*MovingPersonIsFollowedWithoutLag*")
gtest_discover_tests(engine_pipeline_tests DISCOVERY_TIMEOUT 60
                     TEST_FILTER "-${engine_fresh_beside_followed}")
gtest_discover_tests(engine_pipeline_tests DISCOVERY_TIMEOUT 60
                     TEST_FILTER "${engine_fresh_beside_followed}" PROPERTIES LABELS quality)

# Mask quality floors against hand-checked whole-body truth, ghosts and flicker.
# Labelled "quality": measurements over many pictures along the paths the
# pipeline tests take, which the sanitizer build leaves out.
add_executable(engine_quality_tests segmenter_quality_test.cc)
target_link_libraries(engine_quality_tests PRIVATE engine_test_pictures GTest::gtest_main)
project_warnings(engine_quality_tests)
gtest_discover_tests(engine_quality_tests DISCOVERY_TIMEOUT 60 PROPERTIES LABELS quality)

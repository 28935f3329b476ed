# The orvane program: thin platform layers of our own, the frame pipe, the
# frame loop and the per-picture step, and the executable that joins them to
# the segmentation engine.
add_library(orvane_platform STATIC
  platform/channel_permute.cc
  platform/diagnostics.cc
  platform/pixel_buffer.cc
  platform/release_scope.cc
  platform/segmentation.cc)
target_include_directories(orvane_platform PUBLIC "${PROJECT_SOURCE_DIR}")
target_include_directories(orvane_platform SYSTEM PRIVATE "${YUV_INCLUDE_DIR}")
target_link_libraries(orvane_platform PRIVATE ${YUV_LIBRARY})
project_warnings(orvane_platform)

# Everything of the filter but the segmentation service behind it, so that
# tests can run it over a double of the service.
add_library(orvane_filter STATIC filter.cc frame_loop.cc frame_pipe.cc process_picture.cc)
target_link_libraries(orvane_filter PUBLIC orvane_platform)
project_warnings(orvane_filter)

add_executable(orvane main.cc platform/engine_segmentation.cc)
target_link_libraries(orvane PRIVATE orvane_filter orvane_engine)
project_warnings(orvane)

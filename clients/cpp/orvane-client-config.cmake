# find_package(orvane-client): the target orvane::client, the host side of
# orvane's frame protocol (#include <orvane/frame_client.h>).
include(CMakeFindDependencyMacro)
find_dependency(Threads)
include("${CMAKE_CURRENT_LIST_DIR}/orvane-client-targets.cmake")

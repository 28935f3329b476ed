# cmake -DBUILD=<build dir> -DWORK=<empty dir> -DORVANE=<orvane> [-DHOST_FLAGS=<flags>]
#       -P check_installed_client.cmake
# Installs the build under WORK, builds the host in installed_host/ against it
# with find_package(orvane-client), and runs it against orvane. HOST_FLAGS
# compile and link the host as the installed library was (the sanitizers).
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${WORK}/prefix"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status})")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${CMAKE_CURRENT_LIST_DIR}/installed_host"
                        -B "${WORK}/host" -G Ninja -DCMAKE_BUILD_TYPE=Release
                        "-DCMAKE_PREFIX_PATH=${WORK}/prefix"
                        "-DCMAKE_CXX_FLAGS=${HOST_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${HOST_FLAGS}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "find_package(orvane-client) failed:\n${out}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK}/host"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the host does not build against the installed client:\n${out}")
endif()
# The host sends one 64 x 48 picture, which orvane answers with a mask of its
# own size; the empty answer (0x0) is a failure.
execute_process(COMMAND "${WORK}/host/host" "${ORVANE}" RESULT_VARIABLE status OUTPUT_VARIABLE out)
if(NOT status EQUAL 0 OR NOT out STREQUAL "64x48\n")
  message(FATAL_ERROR "the host against orvane: status ${status}, said '${out}'")
endif()
file(REMOVE_RECURSE "${WORK}")

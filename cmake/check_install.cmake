# cmake -DBUILD=<build dir> -DPREFIX=<empty dir> -P check_install.cmake
# Installs the build under PREFIX and fails when a program or manual page is
# not where Linux programs keep them.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${status})")
endif()
foreach(program orvane quorral orvane-preview)
  if(NOT EXISTS "${PREFIX}/bin/${program}" OR IS_DIRECTORY "${PREFIX}/bin/${program}")
    message(FATAL_ERROR "bin/${program} is not installed")
  endif()
  if(NOT EXISTS "${PREFIX}/share/man/man1/${program}.1.gz")
    message(FATAL_ERROR "share/man/man1/${program}.1.gz is not installed")
  endif()
endforeach()
execute_process(COMMAND "${PREFIX}/bin/orvane-preview" --help
                RESULT_VARIABLE status OUTPUT_VARIABLE usage)
if(NOT status EQUAL 0 OR NOT usage MATCHES "^usage: orvane-preview")
  message(FATAL_ERROR "the installed orvane-preview does not run")
endif()
file(REMOVE_RECURSE "${PREFIX}")

# The package without its core stand-in, as on a system where the framework's own core is
# installed: the components of ztdb and its SQL layer go into one prefix, and the core's
# (Core, CoreDevelopment) into another
# that offers it as the CMake package `ztcore` (here a ztcoreConfig.cmake that loads the
# stand-in's targets, as the real core's package would define ztdb::ztcore). A consumer
# then finds ztdb, which finds the core through that package, and builds and runs.
#
# Run with cmake -P and: ZTDB_BUILD_DIR, WORK_DIR, CONSUMER_DIR, GENERATOR, CXX_COMPILER,
# and optionally CXX_FLAGS, LINKER_FLAGS (those of the build being tested, so that a
# sanitizer build's consumer links against its instrumented libraries).
cmake_minimum_required(VERSION 3.25)

foreach(required ZTDB_BUILD_DIR WORK_DIR CONSUMER_DIR GENERATOR CXX_COMPILER)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "core_apart.cmake: ${required} is not set")
    endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
set(ztdb_prefix "${WORK_DIR}/ztdb")
set(core_prefix "${WORK_DIR}/core")

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out
                    ERROR_VARIABLE out)
    if(NOT result EQUAL 0)
        string(JOIN " " command ${ARGN})
        message(FATAL_ERROR "core apart: failed (${result}): ${command}\n${out}")
    endif()
endfunction()

foreach(component Runtime Sql Sqlite Development)
    run("${CMAKE_COMMAND}" --install "${ZTDB_BUILD_DIR}" --prefix "${ztdb_prefix}"
        --component ${component})
endforeach()
foreach(component Core CoreDevelopment)
    run("${CMAKE_COMMAND}" --install "${ZTDB_BUILD_DIR}" --prefix "${core_prefix}"
        --component ${component})
endforeach()
file(GLOB_RECURSE leaked "${ztdb_prefix}/*ztcore*" "${ztdb_prefix}/*ztstring_i.h")
if(leaked)
    message(FATAL_ERROR "core apart: the prefix without the core holds ${leaked}")
endif()
file(GLOB_RECURSE core_targets "${core_prefix}/*/ztdbCoreTargets.cmake")
get_filename_component(core_cmake_dir "${core_targets}" DIRECTORY)
file(WRITE "${core_cmake_dir}/../ztcore/ztcoreConfig.cmake"
     "include(\"\${CMAKE_CURRENT_LIST_DIR}/../ztdb/ztdbCoreTargets.cmake\")\n")

set(build "${WORK_DIR}/consumer")
# Both prefixes, through the environment: a list would not survive as one argument.
run("${CMAKE_COMMAND}" -E env "CMAKE_PREFIX_PATH=${ztdb_prefix}:${core_prefix}"
    "${CMAKE_COMMAND}" -S "${CONSUMER_DIR}" -B "${build}" -G "${GENERATOR}"
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
    "-DZTDB_EXPECTED_PREFIX=${ztdb_prefix}")
run("${CMAKE_COMMAND}" --build "${build}" --target consumer)
file(GLOB_RECURSE ztdb_lib "${ztdb_prefix}/*/libztdb.so")
file(GLOB_RECURSE core_lib "${core_prefix}/*/libztcore.so")
get_filename_component(ztdb_lib_dir "${ztdb_lib}" DIRECTORY)
get_filename_component(core_lib_dir "${core_lib}" DIRECTORY)
run("${CMAKE_COMMAND}" -E env "LD_LIBRARY_PATH=${ztdb_lib_dir}:${core_lib_dir}"
    "${build}/consumer" "${ztdb_prefix}")
message(STATUS "core apart: ok")

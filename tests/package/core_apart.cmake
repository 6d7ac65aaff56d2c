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
include("${CMAKE_CURRENT_LIST_DIR}/package_support.cmake")
package_start("core apart" REQUIRED ZTDB_BUILD_DIR WORK_DIR CONSUMER_DIR GENERATOR CXX_COMPILER)
set(ztdb_prefix "${WORK_DIR}/ztdb")
set(core_prefix "${WORK_DIR}/core")

foreach(component Runtime Sql Sqlite Development)
    package_install("${ZTDB_BUILD_DIR}" "${ztdb_prefix}" COMPONENT ${component})
endforeach()
foreach(component Core CoreDevelopment)
    package_install("${ZTDB_BUILD_DIR}" "${core_prefix}" COMPONENT ${component})
endforeach()
file(GLOB_RECURSE leaked "${ztdb_prefix}/*ztcore*" "${ztdb_prefix}/*ztstring_i.h")
if(leaked)
    package_fail("the prefix without the core holds ${leaked}")
endif()
file(GLOB_RECURSE core_targets "${core_prefix}/*/ztdbCoreTargets.cmake")
get_filename_component(core_cmake_dir "${core_targets}" DIRECTORY)
file(WRITE "${core_cmake_dir}/../ztcore/ztcoreConfig.cmake"
     "include(\"\${CMAKE_CURRENT_LIST_DIR}/../ztdb/ztdbCoreTargets.cmake\")\n")

set(build "${WORK_DIR}/consumer")
package_project("${CONSUMER_DIR}" "${build}" PREFIXES "${ztdb_prefix}" "${core_prefix}"
                DEFINES "-DZTDB_EXPECTED_PREFIX=${ztdb_prefix}" TARGET consumer)
file(GLOB_RECURSE ztdb_lib "${ztdb_prefix}/*/libztdb.so")
file(GLOB_RECURSE core_lib "${core_prefix}/*/libztcore.so")
get_filename_component(ztdb_lib_dir "${ztdb_lib}" DIRECTORY)
get_filename_component(core_lib_dir "${core_lib}" DIRECTORY)
package_run("${CMAKE_COMMAND}" -E env "LD_LIBRARY_PATH=${ztdb_lib_dir}:${core_lib_dir}"
            "${build}/consumer" "${ztdb_prefix}")
message(STATUS "core apart: ok")

# Builds tests/package/subproject, a project that has ztdb as a part of itself (through
# add_subdirectory, or FetchContent with FETCH), and checks that ztdb behaves as a part:
# its tests and examples are not built, its CTest files are written into its own build
# folder and leave the parent's CTestCustom.cmake alone, and the parent's install installs
# the parent's program alone, after a build of the parent's target only. Then the same with
# the options turned on, which brings ztdb's tests and install rules back.
#
# Run with cmake -P and: SOURCE_DIR (ztdb's), WORK_DIR, GENERATOR, CXX_COMPILER, FETCH.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/package_support.cmake")
package_start("subproject" REQUIRED SOURCE_DIR WORK_DIR GENERATOR CXX_COMPILER)
set(build "${WORK_DIR}/build")
set(prefix "${WORK_DIR}/prefix")

# Without the server module: it is not what this checks, and it keeps the build short. The
# parent's target alone is built.
package_project("${SOURCE_DIR}/tests/package/subproject" "${build}" TARGET parent_app
    DEFINES "-DZTDB_SOURCE_DIR=${SOURCE_DIR}" "-DZTDB_FETCH=${FETCH}" -DZTDB_BUILD_POSTGRES=OFF
            -DCMAKE_BUILD_TYPE=Debug)

file(STRINGS "${build}/CMakeCache.txt" cache REGEX "^ZTDB_(BUILD_TESTS|BUILD_EXAMPLES|INSTALL):")
foreach(option ZTDB_BUILD_TESTS ZTDB_BUILD_EXAMPLES ZTDB_INSTALL)
    if(NOT cache MATCHES "${option}:BOOL=OFF")
        package_fail("as a subproject ${option} is not off by default: ${cache}")
    endif()
endforeach()
file(READ "${build}/CTestCustom.cmake" custom)
if(NOT custom STREQUAL "# the parent's own\n")
    package_fail("the parent's CTestCustom.cmake was overwritten: ${custom}")
endif()

# The parent's target alone, then its install: nothing of ztdb is installed.
package_run("${build}/parent_app")
package_install("${build}" "${prefix}")
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE "${prefix}" "${prefix}/*")
if(NOT installed STREQUAL "bin/parent_app")
    package_fail("the parent's install installed more than its program: ${installed}")
endif()
# ztdb's own targets were not made part of the parent's default build.
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}" --target help
                OUTPUT_VARIABLE targets)
foreach(target ztdb_table_tests ztdb-hook-example memo)
    if(targets MATCHES "(^|\n)${target}:")
        package_fail("the subproject defines ${target} though its tests and examples are "
                     "off")
    endif()
endforeach()

# Asked for, ztdb's tests and install rules come back, its CTest files in its own folder;
# the packages stay the parent's to make.
package_project("${SOURCE_DIR}/tests/package/subproject" "${build}" CONFIGURE_ONLY
                DEFINES -DZTDB_BUILD_TESTS=ON -DZTDB_INSTALL=ON)
file(READ "${build}/CTestCustom.cmake" custom)
if(NOT custom STREQUAL "# the parent's own\n")
    package_fail("with ZTDB_BUILD_TESTS the parent's CTestCustom.cmake was overwritten: "
                 "${custom}")
endif()
file(GLOB_RECURSE ztdb_custom "${build}/*/CTestCustom.cmake")
if(NOT ztdb_custom)
    package_fail("with ZTDB_BUILD_TESTS no CTestCustom.cmake was written into ztdb's build "
                 "folder")
endif()
if(EXISTS "${build}/CPackConfig.cmake")
    package_fail("with ZTDB_INSTALL ztdb set up CPack in the parent's build, which is the "
                 "parent's to do")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${build}" --target help
                OUTPUT_VARIABLE targets)
if(NOT targets MATCHES "ztdb_table_tests")
    package_fail("with ZTDB_BUILD_TESTS the subproject's tests are not defined")
endif()
message(STATUS "subproject (FETCH=${FETCH}): ok")

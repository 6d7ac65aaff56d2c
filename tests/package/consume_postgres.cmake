# Installs the built project into a fresh prefix, then builds and runs a consumer of
# ztdb::postgres against it through find_package, and once more through ztdbpg.pc.
# Run with cmake -P and: ZTDB_BUILD_DIR, WORK_DIR, CONSUMER_DIR, GENERATOR, CXX_COMPILER,
# and optionally CONFIG, CXX_FLAGS, LINKER_FLAGS (those of the build being tested, so that a
# sanitizer build's consumer links against its instrumented libraries).
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/package_support.cmake")
package_start("consume postgres"
              REQUIRED ZTDB_BUILD_DIR WORK_DIR CONSUMER_DIR GENERATOR CXX_COMPILER)

set(prefix "${WORK_DIR}/prefix")
package_install("${ZTDB_BUILD_DIR}" "${prefix}")
package_project("${CONSUMER_DIR}" "${WORK_DIR}/build" PREFIXES "${prefix}")
file(GLOB_RECURSE libs "${prefix}/*/libztdbpg.so")
get_filename_component(lib_dir "${libs}" DIRECTORY)
package_run("${CMAKE_COMMAND}" -E env "LD_LIBRARY_PATH=${lib_dir}"
            "${WORK_DIR}/build/postgres_consumer")

package_find_pkg_config(have_pkg_config "ztdbpg.pc")
if(NOT have_pkg_config)
    return()
endif()
set(ENV{PKG_CONFIG_PATH} "${lib_dir}/pkgconfig")
package_pkg_config_program(ztdbpg "${prefix}" "${CONSUMER_DIR}/consumer.cpp" consumer-pkg-config)

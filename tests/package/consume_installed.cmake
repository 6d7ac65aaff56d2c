# Installs the built project into a fresh prefix below the build tree, then builds and runs
# a separate consumer project against that copy: once through find_package, and once
# through pkg-config when it is installed. With WITH_SQLITE, the consumer of the SQLite
# module is built and run the same two ways, and the installed shell runs from the prefix
# and from a moved copy of it, with no LD_LIBRARY_PATH; the guide's worked engine is built
# from its installed sources (share/doc/ztdb/examples/engine) against the prefix alone, the
# installed shell drives it under its scheme memo:, and, with the test kit installed
# (WITH_TESTING), the installed contract kit holds it to the contract.
#
# Run with cmake -P and: ZTDB_BUILD_DIR, WORK_DIR, CONSUMER_DIR, GENERATOR, CXX_COMPILER,
# and optionally CONFIG, CXX_FLAGS, LINKER_FLAGS (those of the build being tested, so that
# a sanitizer build's consumer links against its instrumented libraries), WITH_SQLITE.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/package_support.cmake")
package_start("consume installed"
              REQUIRED ZTDB_BUILD_DIR WORK_DIR CONSUMER_DIR GENERATOR CXX_COMPILER)

set(prefix "${WORK_DIR}/prefix")
set(consumer_build "${WORK_DIR}/consumer-build")
package_install("${ZTDB_BUILD_DIR}" "${prefix}")

# find_package: only the fresh prefix may provide the package.
package_project("${CONSUMER_DIR}" "${consumer_build}" PREFIXES "${prefix}"
                DEFINES "-DZTDB_EXPECTED_PREFIX=${prefix}" "-DZTDB_EXPECT_SQLITE=${WITH_SQLITE}")
package_run("${consumer_build}/consumer" "${prefix}")
if(WITH_SQLITE)
    package_run("${consumer_build}/sqlite_consumer" "${WORK_DIR}" "${prefix}")
endif()

# The guide's worked engine, as a developer outside the project builds it from the installed
# package: its warnings are errors here.
set(engine_build "${WORK_DIR}/engine-build")
package_project("${prefix}/share/doc/ztdb/examples/engine" "${engine_build}" PREFIXES "${prefix}"
                DEFINES -DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
set(memo_engine "${engine_build}/libmemo_engine.so")
if(NOT EXISTS "${memo_engine}")
    package_fail("the installed example built no ${memo_engine}")
endif()
if(WITH_TESTING AND NOT EXISTS "${engine_build}/memo_engine_kit")
    package_fail("the installed example built no contract kit, although the test kit is installed")
endif()

# The installed shell, run as a user would: no LD_LIBRARY_PATH, from the prefix and from a
# copy of it elsewhere, so that only its own relative run path can find the libraries.
function(check_shell shell)
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E env --unset=LD_LIBRARY_PATH
                "${shell}" -c "append first 1; append second 2; find second; count"
        RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(expected "appended entry 0\nappended entry 1\n1\n2\n")
    if(NOT result EQUAL 0 OR NOT out STREQUAL expected)
        package_fail("${shell} answered ${result}:\n${out}${err}")
    endif()
    message(STATUS "${shell}: ok")
endfunction()
# The installed shell over a module built outside the project, registered under its own
# scheme and loaded by name: no change to the shell, no transactions in the module.
function(check_module_shell shell module)
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E env --unset=LD_LIBRARY_PATH "ZTDB_ENGINES=${module}"
                "${shell}" memo:notes -c "append first 1; append second 2; rename 1 zwei; walk"
        RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
    set(expected "appended entry 0\nappended entry 1\nrenamed entry 1\n"
                 "0  memo 0  \"first\"\n1  memo 1  \"zwei\"\n")
    string(JOIN "" expected ${expected})
    if(NOT result EQUAL 0 OR NOT out STREQUAL expected)
        package_fail("${shell} over ${module} answered ${result}:\n${out}${err}")
    endif()
    message(STATUS "${shell} over the memo module: ok")
endfunction()
if(WITH_SQLITE)
    check_shell("${prefix}/bin/ztdb-shell")
    check_module_shell("${prefix}/bin/ztdb-shell" "${memo_engine}")
    # The installed kit over the engine, with the installed shell (ztdb::testing names it).
    if(WITH_TESTING)
        get_filename_component(cmake_bin "${CMAKE_COMMAND}" DIRECTORY)
        package_run("${CMAKE_COMMAND}" -E env --unset=LD_LIBRARY_PATH --unset=ZTDB_CONTRACT_SHELL
                    "${cmake_bin}/ctest" --test-dir "${engine_build}" --output-on-failure)
        message(STATUS "the installed contract kit over the installed example engine: ok")
        # And over an engine the registry has of its own, the installed SQLite driver, in
        # the kit's default place for it.
        package_run("${CMAKE_COMMAND}" -E env --unset=LD_LIBRARY_PATH --unset=ZTDB_CONTRACT_SHELL
                    ZTDB_CONTRACT_ENGINES=sqlite "${engine_build}/memo_engine_kit" --gtest_brief=1)
        message(STATUS "the installed contract kit over the installed SQLite engine: ok")
    endif()
    set(moved "${WORK_DIR}/moved-prefix")
    file(COPY "${prefix}/" DESTINATION "${moved}")
    check_shell("${moved}/bin/ztdb-shell")
    file(REMOVE_RECURSE "${moved}")
endif()

# The headers refuse plainly what cannot work: a standard below C++17, and a template-body
# companion included on its own.
function(expect_refused source flags message)
    file(WRITE "${WORK_DIR}/refused.cpp" "${source}\n")
    execute_process(COMMAND "${CXX_COMPILER}" ${flags} "-I${prefix}/include/ztdb" -fsyntax-only
                            "${WORK_DIR}/refused.cpp"
        RESULT_VARIABLE result ERROR_VARIABLE errors)
    string(FIND "${errors}" "${message}" at)
    if(result EQUAL 0 OR at EQUAL -1)
        package_fail("'${source}' with ${flags}: expected a refusal saying '${message}', "
                     "got (${result}): ${errors}")
    endif()
endfunction()
expect_refused("#include <ztdbobjecttable_i.h>" "-std=c++14" "ztdb needs C++17 or later")
expect_refused("#include <ztstring_i.h>" "-std=c++14" "ztdb needs C++17 or later")
expect_refused("#include <ztarray_t.h>" "-std=c++17" "include <ztarray_i.h> instead")
expect_refused("#include <ztdyniterator_t.h>" "-std=c++17" "include <ztdyniterator_i.h> instead")

# pkg-config: the flags must name the prefix, and a program built with them alone must run.
package_find_pkg_config(have_pkg_config "ztdb.pc")
if(NOT have_pkg_config)
    return()
endif()
file(GLOB_RECURSE pc_files "${prefix}/*/ztdb.pc")
list(LENGTH pc_files pc_count)
if(NOT pc_count EQUAL 1)
    package_fail("expected one installed ztdb.pc below ${prefix}, found: ${pc_files}")
endif()
get_filename_component(pc_dir "${pc_files}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")

package_pkg_config_program(ztdb "${prefix}" "${CONSUMER_DIR}/consumer.cpp" consumer-pkg-config
                           "${prefix}")
if(WITH_SQLITE)
    package_pkg_config_program(ztdbsqlite "${prefix}" "${CONSUMER_DIR}/sqlite_consumer.cpp"
                               sqlite-consumer-pkg-config "${WORK_DIR}" "${prefix}")
endif()
# The README's other way to run such a program: a run path to the library folder, and no
# LD_LIBRARY_PATH.
execute_process(COMMAND "${PKG_CONFIG_EXECUTABLE}" --cflags --libs ztdb
    OUTPUT_VARIABLE pc_flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
execute_process(COMMAND "${PKG_CONFIG_EXECUTABLE}" --variable=libdir ztdb
    OUTPUT_VARIABLE pc_libdir OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS} ${LINKER_FLAGS}")
package_run("${CXX_COMPILER}" -std=c++17 ${cxx_flags} "${CONSUMER_DIR}/consumer.cpp" ${pc_flags}
            "-Wl,-rpath,${pc_libdir}" -o "${WORK_DIR}/consumer-run-path")
package_run("${CMAKE_COMMAND}" -E env --unset=LD_LIBRARY_PATH
            "${WORK_DIR}/consumer-run-path" "${prefix}")

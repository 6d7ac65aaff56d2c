# Installs the built project into a fresh prefix below the build tree, then builds and runs
# a separate consumer project against that copy: once through find_package, and once
# through pkg-config when it is installed. With WITH_SQLITE, the consumer of the SQLite
# module is built and run the same two ways, and the installed shell runs from the prefix
# and from a moved copy of it, with no LD_LIBRARY_PATH, and over the consumer's own module
# registered under the scheme memo:.
#
# Run with cmake -P and: ZTDB_BUILD_DIR, WORK_DIR, CONSUMER_DIR, GENERATOR, CXX_COMPILER,
# and optionally CONFIG, CXX_FLAGS, LINKER_FLAGS (those of the build being tested, so that
# a sanitizer build's consumer links against its instrumented libraries), WITH_SQLITE.
cmake_minimum_required(VERSION 3.25)

foreach(required ZTDB_BUILD_DIR WORK_DIR CONSUMER_DIR GENERATOR CXX_COMPILER)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "consume_installed.cmake: ${required} is not set")
    endif()
endforeach()

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        string(JOIN " " command ${ARGN})
        message(FATAL_ERROR "failed (${result}): ${command}")
    endif()
endfunction()

set(prefix "${WORK_DIR}/prefix")
set(consumer_build "${WORK_DIR}/consumer-build")
file(REMOVE_RECURSE "${WORK_DIR}")

set(config_args)
if(CONFIG)
    set(config_args --config "${CONFIG}")
endif()
run("${CMAKE_COMMAND}" --install "${ZTDB_BUILD_DIR}" --prefix "${prefix}" ${config_args})

# find_package: only the fresh prefix may provide the package.
run("${CMAKE_COMMAND}" -S "${CONSUMER_DIR}" -B "${consumer_build}" -G "${GENERATOR}"
    "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
    "-DCMAKE_BUILD_TYPE=${CONFIG}"
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}"
    "-DCMAKE_PREFIX_PATH=${prefix}"
    "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF"
    "-DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF"
    "-DZTDB_EXPECTED_PREFIX=${prefix}"
    "-DZTDB_EXPECT_SQLITE=${WITH_SQLITE}")
run("${CMAKE_COMMAND}" --build "${consumer_build}" ${config_args})
run("${consumer_build}/consumer" "${prefix}")
if(WITH_SQLITE)
    run("${consumer_build}/sqlite_consumer" "${WORK_DIR}" "${prefix}")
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
        message(FATAL_ERROR "${shell} answered ${result}:\n${out}${err}")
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
        message(FATAL_ERROR "${shell} over ${module} answered ${result}:\n${out}${err}")
    endif()
    message(STATUS "${shell} over the memo module: ok")
endfunction()
if(WITH_SQLITE)
    check_shell("${prefix}/bin/ztdb-shell")
    check_module_shell("${prefix}/bin/ztdb-shell" "${consumer_build}/libmemo_engine.so")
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
        message(FATAL_ERROR "'${source}' with ${flags}: expected a refusal saying '${message}', "
                            "got (${result}): ${errors}")
    endif()
endfunction()
expect_refused("#include <ztdbobjecttable_i.h>" "-std=c++14" "ztdb needs C++17 or later")
expect_refused("#include <ztstring_i.h>" "-std=c++14" "ztdb needs C++17 or later")
expect_refused("#include <ztarray_t.h>" "-std=c++17" "include <ztarray_i.h> instead")
expect_refused("#include <ztdyniterator_t.h>" "-std=c++17" "include <ztdyniterator_i.h> instead")

# pkg-config: the flags must name the prefix, and a program built with them alone must run.
find_program(PKG_CONFIG_EXECUTABLE pkg-config)
if(NOT PKG_CONFIG_EXECUTABLE)
    message(STATUS "pkg-config is not installed: ztdb.pc not checked")
    return()
endif()
file(GLOB_RECURSE pc_files "${prefix}/*/ztdb.pc")
list(LENGTH pc_files pc_count)
if(NOT pc_count EQUAL 1)
    message(FATAL_ERROR "expected one installed ztdb.pc below ${prefix}, found: ${pc_files}")
endif()
get_filename_component(pc_dir "${pc_files}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS} ${LINKER_FLAGS}")

# Builds CONSUMER_DIR/<source> with the flags of pkg-config package `package` alone and runs
# it with `arguments`.
function(check_pkg_config package source program)
    execute_process(COMMAND "${PKG_CONFIG_EXECUTABLE}" --cflags --libs ${package}
        RESULT_VARIABLE result OUTPUT_VARIABLE pc_flags OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "pkg-config --cflags --libs ${package} failed (${result})")
    endif()
    message(STATUS "pkg-config --cflags --libs ${package}: ${pc_flags}")
    separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
    set(lib_dir "")
    set(lib_in_prefix FALSE)
    set(include_in_prefix FALSE)
    foreach(flag IN LISTS pc_flags)
        if(flag MATCHES "^-L(.*)")
            set(lib_dir "${CMAKE_MATCH_1}")
            cmake_path(IS_PREFIX prefix "${lib_dir}" NORMALIZE lib_in_prefix)
        elseif(flag MATCHES "^-I(.*)")
            cmake_path(IS_PREFIX prefix "${CMAKE_MATCH_1}" NORMALIZE include_in_prefix)
        endif()
    endforeach()
    if(NOT lib_in_prefix OR NOT include_in_prefix)
        message(FATAL_ERROR "${package}.pc does not point into ${prefix}: ${pc_flags}")
    endif()
    run("${CXX_COMPILER}" -std=c++17 ${cxx_flags} "${CONSUMER_DIR}/${source}" ${pc_flags}
        -o "${WORK_DIR}/${program}")
    run("${CMAKE_COMMAND}" -E env "LD_LIBRARY_PATH=${lib_dir}"
        "${WORK_DIR}/${program}" ${ARGN})
endfunction()

check_pkg_config(ztdb consumer.cpp consumer-pkg-config "${prefix}")
if(WITH_SQLITE)
    check_pkg_config(ztdbsqlite sqlite_consumer.cpp sqlite-consumer-pkg-config
                     "${WORK_DIR}" "${prefix}")
endif()
# The README's other way to run such a program: a run path to the library folder, and no
# LD_LIBRARY_PATH.
execute_process(COMMAND "${PKG_CONFIG_EXECUTABLE}" --cflags --libs ztdb
    OUTPUT_VARIABLE pc_flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
execute_process(COMMAND "${PKG_CONFIG_EXECUTABLE}" --variable=libdir ztdb
    OUTPUT_VARIABLE pc_libdir OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
run("${CXX_COMPILER}" -std=c++17 ${cxx_flags} "${CONSUMER_DIR}/consumer.cpp" ${pc_flags}
    "-Wl,-rpath,${pc_libdir}" -o "${WORK_DIR}/consumer-run-path")
run("${CMAKE_COMMAND}" -E env --unset=LD_LIBRARY_PATH
    "${WORK_DIR}/consumer-run-path" "${prefix}")

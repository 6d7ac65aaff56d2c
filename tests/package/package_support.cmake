# The steps the package tests share, each test a script run with cmake -P: the variables it
# needs, a failure that names the test, a command that must succeed, an installation (whole
# or by component), a project configured and built the way the tested build was (its
# generator, compiler and flags) against installed packages, and a program built with a
# pkg-config file's flags alone. The scripts include this file after setting what their
# command line did not.

# Starts the test `name`: every variable named after REQUIRED must be set, and WORK_DIR
# starts empty. The name prefixes the test's failures.
#
#   package_start(name REQUIRED variable...)
macro(package_start name)
    cmake_parse_arguments(package_start "" "" "REQUIRED" ${ARGN})
    set(PACKAGE_TEST "${name}")
    # The configuration to install and build, when the script has one.
    set(PACKAGE_CONFIG_OPTION)
    if(CONFIG)
        set(PACKAGE_CONFIG_OPTION --config "${CONFIG}")
    endif()
    foreach(required IN LISTS package_start_REQUIRED)
        if(NOT DEFINED ${required})
            message(FATAL_ERROR "${name}: ${required} is not set")
        endif()
    endforeach()
    file(REMOVE_RECURSE "${WORK_DIR}")
endmacro()

# Ends the test with a failure; the arguments are joined into its message.
function(package_fail)
    string(JOIN "" message ${ARGN})
    message(FATAL_ERROR "${PACKAGE_TEST}: ${message}")
endfunction()

# Runs the command given as arguments; a failure shows the command and what it printed.
function(package_run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out
                    ERROR_VARIABLE out)
    if(NOT result EQUAL 0)
        string(JOIN " " command ${ARGN})
        package_fail("failed (${result}): ${command}\n${out}")
    endif()
endfunction()

# Installs the build in `build` into `prefix`, whole or the COMPONENT alone, in the
# configuration CONFIG when the script has one.
#
#   package_install(build prefix [COMPONENT component])
function(package_install build prefix)
    cmake_parse_arguments(arg "" "COMPONENT" "" ${ARGN})
    set(component)
    if(arg_COMPONENT)
        set(component --component "${arg_COMPONENT}")
    endif()
    package_run("${CMAKE_COMMAND}" --install "${build}" --prefix "${prefix}" ${component}
                ${PACKAGE_CONFIG_OPTION})
endfunction()

# Configures the project in `source` into `build` with the script's GENERATOR and
# CXX_COMPILER (and CONFIG, CXX_FLAGS and LINKER_FLAGS when it has them), finding packages
# in the PREFIXES alone (passed through the environment, where a list stays one argument)
# and never in a package registry, with the DEFINES (-DNAME=VALUE) added; then builds it,
# the TARGET alone when given, unless CONFIGURE_ONLY. A project configured before is
# configured again with the DEFINES alone.
#
#   package_project(source build [PREFIXES dir...] [DEFINES -D...] [TARGET target]
#                   [CONFIGURE_ONLY])
function(package_project source build)
    cmake_parse_arguments(arg "CONFIGURE_ONLY" "TARGET" "PREFIXES;DEFINES" ${ARGN})
    set(configure "${CMAKE_COMMAND}" -S "${source}" -B "${build}")
    if(NOT EXISTS "${build}/CMakeCache.txt")
        list(APPEND configure -G "${GENERATOR}" "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}"
             -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
        if(CONFIG)
            list(APPEND configure "-DCMAKE_BUILD_TYPE=${CONFIG}")
        endif()
        if(DEFINED CXX_FLAGS)
            list(APPEND configure "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
        endif()
        if(DEFINED LINKER_FLAGS)
            list(APPEND configure "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
        endif()
    endif()
    if(arg_PREFIXES)
        list(JOIN arg_PREFIXES ":" prefixes)
        set(configure "${CMAKE_COMMAND}" -E env "CMAKE_PREFIX_PATH=${prefixes}" ${configure})
    endif()
    package_run(${configure} ${arg_DEFINES})
    if(arg_CONFIGURE_ONLY)
        return()
    endif()
    set(target)
    if(arg_TARGET)
        set(target --target "${arg_TARGET}")
    endif()
    package_run("${CMAKE_COMMAND}" --build "${build}" ${target} ${PACKAGE_CONFIG_OPTION}
                --parallel 2)
endfunction()

# Whether pkg-config is installed (PKG_CONFIG_EXECUTABLE); if not, says what is then not
# checked.
function(package_find_pkg_config result what)
    find_program(PKG_CONFIG_EXECUTABLE pkg-config)
    if(PKG_CONFIG_EXECUTABLE)
        set(${result} TRUE PARENT_SCOPE)
    else()
        message(STATUS "pkg-config is not installed: ${what} not checked")
        set(${result} FALSE PARENT_SCOPE)
    endif()
endfunction()

# Builds `source` into WORK_DIR/`program` with the flags of the pkg-config package
# `package` alone (found on PKG_CONFIG_PATH), which must name `prefix` for its headers and
# its libraries, and runs it with the further arguments and the library folder the flags
# name as LD_LIBRARY_PATH.
#
#   package_pkg_config_program(package prefix source program [argument...])
function(package_pkg_config_program package prefix source program)
    execute_process(COMMAND "${PKG_CONFIG_EXECUTABLE}" --cflags --libs ${package}
        RESULT_VARIABLE result OUTPUT_VARIABLE pc_flags OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0)
        package_fail("pkg-config --cflags --libs ${package} failed (${result})")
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
            cmake_path(IS_PREFIX prefix "${CMAKE_MATCH_1}" NORMALIZE in_prefix)
            if(in_prefix)
                set(include_in_prefix TRUE)
            endif()
        endif()
    endforeach()
    if(NOT lib_in_prefix OR NOT include_in_prefix)
        package_fail("${package}.pc does not point into ${prefix}: ${pc_flags}")
    endif()
    separate_arguments(cxx_flags UNIX_COMMAND "${CXX_FLAGS} ${LINKER_FLAGS}")
    package_run("${CXX_COMPILER}" -std=c++17 ${cxx_flags} "${source}" ${pc_flags}
                -o "${WORK_DIR}/${program}")
    package_run("${CMAKE_COMMAND}" -E env "LD_LIBRARY_PATH=${lib_dir}" "${WORK_DIR}/${program}"
                ${ARGN})
endfunction()

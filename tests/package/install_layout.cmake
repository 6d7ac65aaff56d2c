# What the installation holds, component by component: every installed file belongs to a
# named component (nothing is left "Unspecified"); a runtime component holds one shared
# library (one SONAME) and nothing to build against, its development component the
# headers, name links and CMake targets; the core stand-in is a pair of its own; a driver's
# runtime component holds its engine module; no component but the PostgreSQL driver's
# holds it; each component has its package's copyright file and changelog; the
# documentation component holds README.md, LICENSE and the guide; the shell's holds its
# manual page, compressed, which `man` reads from the prefix, and the README it names; `ztdb-shell --version` prints the
# project's version; the version header and the pkg-config files give one version; the
# exported interface names the include folder once.
#
# Run with cmake -P and: ZTDB_BUILD_DIR, WORK_DIR, VERSION, SOURCE_DIR, WITH_SQLITE,
# WITH_POSTGRES, WITH_TESTING.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/package_support.cmake")
package_start("install layout" REQUIRED ZTDB_BUILD_DIR WORK_DIR VERSION SOURCE_DIR)

# Installs `component` alone into WORK_DIR/<component> and sets <component>_files to the
# files installed, relative to that prefix.
function(install_component component)
    set(prefix "${WORK_DIR}/${component}")
    package_install("${ZTDB_BUILD_DIR}" "${prefix}" COMPONENT "${component}")
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${prefix}" "${prefix}/*")
    set(${component}_files "${files}" PARENT_SCOPE)
endfunction()

# Fails unless each pattern matches a file of `component` (HAS), or none (LACKS).
function(expect_component_files component how)
    foreach(pattern IN LISTS ARGN)
        set(matching ${${component}_files})
        list(FILTER matching INCLUDE REGEX "${pattern}")
        if(how STREQUAL "HAS" AND NOT matching)
            package_fail("component ${component} has nothing matching '${pattern}': "
                         "${${component}_files}")
        elseif(how STREQUAL "LACKS" AND matching)
            package_fail("component ${component} holds ${matching}, which belongs elsewhere")
        endif()
    endforeach()
endfunction()
function(expect_files component)
    expect_component_files(${component} HAS ${ARGN})
endfunction()
function(expect_no_files component)
    expect_component_files(${component} LACKS ${ARGN})
endfunction()

set(components Core CoreDevelopment Runtime Sql Development Shell Documentation)
if(WITH_SQLITE)
    list(APPEND components Sqlite)
endif()
if(WITH_TESTING)
    list(APPEND components Testing)
endif()
if(WITH_POSTGRES)
    list(APPEND components Postgres PostgresDevelopment)
endif()
set(all_files)
foreach(component IN LISTS components)
    install_component(${component})
    foreach(file IN LISTS ${component}_files)
        if(file IN_LIST all_files)
            package_fail("${file} is installed by two components")
        endif()
    endforeach()
    list(APPEND all_files ${${component}_files})
endforeach()

# Nothing is left without a component, and the components together are the installation.
install_component(Unspecified)
if(Unspecified_files)
    package_fail("files installed without a component: ${Unspecified_files}")
endif()
set(whole "${WORK_DIR}/whole")
package_install("${ZTDB_BUILD_DIR}" "${whole}")
file(GLOB_RECURSE whole_files LIST_DIRECTORIES false RELATIVE "${whole}" "${whole}/*")
list(SORT whole_files)
list(SORT all_files)
if(NOT whole_files STREQUAL all_files)
    package_fail("the components do not add up to the installation:\n${whole_files}\n${all_files}")
endif()

# A runtime component: one shared library with its SONAME link, and nothing to build with.
function(expect_one_library component library)
    set(libraries ${${component}_files})
    list(FILTER libraries INCLUDE REGEX "\\.so\\.[0-9]+\\.[0-9]+\\.[0-9]+$")
    if(NOT libraries MATCHES "lib${library}\\.so\\.[0-9.]+$" OR libraries MATCHES ";")
        fail("component ${component} holds ${libraries}, not lib${library} alone")
    endif()
    expect_files(${component} "lib${library}\\.so\\.[0-9]+$")
    expect_no_files(${component} "\\.h$" "/lib[^/]*\\.so$" "\\.pc$" "\\.cmake$" "bin/")
endfunction()
expect_one_library(Core ztcore)
expect_one_library(Runtime ztdb)
expect_one_library(Sql ztdbsql)

# The core stand-in's development files, and nothing of ztdb.
expect_files(CoreDevelopment "libztcore\\.so$" "include/ztdb/ztstring_i\\.h$"
             "include/ztdb/ztowntype_i\\.h$" "cmake/ztdb/ztdbCoreTargets\\.cmake$")
expect_no_files(CoreDevelopment "libztdb" "ztdbobjecttable_i\\.h" "\\.so\\.")
expect_no_files(Development "libztcore" "ztstring_i\\.h" "ztdbCoreTargets")

# The package documentation folder of each component's package.
set(package_Core libztcore1)
set(package_CoreDevelopment libztcore-dev)
set(package_Runtime libztdb1)
set(package_Sql libztdbsql1)
set(package_Sqlite libztdbsqlite1)
set(package_Development libztdb-dev)
set(package_Postgres libztdbpg1)
set(package_PostgresDevelopment libztdbpg-dev)
set(package_Shell ztdb-shell)
set(package_Testing libztdb-testing-dev)
set(package_Documentation ztdb-doc)
foreach(component IN LISTS components)
    expect_files(${component} "share/doc/${package_${component}}/copyright$"
                 "share/doc/${package_${component}}/changelog(\\.gz)?$")
endforeach()

# No component but the server driver's holds it or its engine.
foreach(component IN LISTS components)
    if(NOT component MATCHES "^Postgres")
        expect_no_files(${component} "libztdbpg" "engines/postgresql")
    endif()
endforeach()
expect_files(Development "include/ztdb/ztdbobjecttable_i\\.h$" "include/ztdb/ztdbversion\\.h$"
             "include/ztdb/ztdbsqlobj_i\\.h$" "include/ztdb/ztdbsqldriver_i\\.h$"
             "libztdbsql\\.so$" "libztdb\\.so$" "cmake/ztdb/ztdbConfig\\.cmake$"
             "pkgconfig/ztdb\\.pc$" "pkgconfig/ztdbsql\\.pc$")
if(WITH_SQLITE)
    expect_one_library(Sqlite ztdbsqlite)
    expect_files(Sqlite "lib/ztdb/engines/sqlite\\.so$")
    expect_files(Development "ztdbsqliteobj_i\\.h$" "pkgconfig/ztdbsqlite\\.pc$"
                 "libztdbsqlite\\.so$")
    expect_files(Shell "bin/ztdb-shell$" "man/man1/ztdb-shell\\.1(\\.gz)?$"
                 "share/doc/ztdb-shell/README\\.md$")
endif()
if(WITH_POSTGRES)
    expect_one_library(Postgres ztdbpg)
    expect_files(Postgres "lib/ztdb/engines/postgresql\\.so$")
    expect_files(PostgresDevelopment "ztdbpgobj_i\\.h$" "pkgconfig/ztdbpg\\.pc$" "libztdbpg\\.so$")
endif()
if(WITH_TESTING)
    expect_files(Testing "include/ztdb/testing/ztdbtesting_i\\.h$" "pkgconfig/ztdb-testing\\.pc$"
                 "include/ztdb/testing/ztdbshellcontract_i\\.h$"
                 "include/ztdb/testing/ztdbprocess_i\\.h$")
endif()
expect_files(Documentation "doc/ztdb/README\\.md$" "doc/ztdb/LICENSE$"
             "doc/ztdb/module-developers\\.md$" "doc/ztdb/examples/engine/CMakeLists\\.txt$"
             "doc/ztdb/examples/engine/memo_engine\\.cpp$"
             "doc/ztdb/examples/module/memo_module\\.h$")

# The licence is the Apache License 2.0, in full.
file(READ "${whole}/share/doc/ztdb/LICENSE" licence)
if(NOT licence MATCHES "Apache License\n +Version 2\\.0" OR NOT licence MATCHES "END OF TERMS")
    package_fail("share/doc/ztdb/LICENSE is not the whole Apache License 2.0")
endif()

# Fails unless the lines of `file` that match `regex` match `pattern`, saying `what` failed
# and what the lines are.
function(expect_lines file regex pattern what)
    file(STRINGS "${file}" lines REGEX "${regex}")
    if(NOT lines MATCHES "${pattern}")
        package_fail("${what}: '${lines}'")
    endif()
endfunction()

# One version: the version header, every pkg-config file's own and the one it requires.
string(REPLACE "." "\\." version_pattern "${VERSION}")
set(header "${whole}/include/ztdb/ztdbversion.h")
expect_lines("${header}" "#define ZTDB_VERSION_STRING " "\"${version_pattern}\""
             "ztdbversion.h does not say ${VERSION}")
string(REPLACE "." ";" parts "${VERSION}")
list(GET parts 0 major)
expect_lines("${header}" "#define ZTDB_VERSION_MAJOR " " ${major}$"
             "ztdbversion.h does not say major version ${major}")
file(GLOB pc_files "${whole}/*/pkgconfig/*.pc" "${whole}/*/*/pkgconfig/*.pc")
foreach(pc IN LISTS pc_files)
    get_filename_component(name "${pc}" NAME_WE)
    expect_lines("${pc}" "^Version:" "^Version: ${version_pattern}$"
                 "${name}.pc does not say version ${VERSION}")
    expect_lines("${pc}" "^License:" "^License: Apache-2\\.0$"
                 "${name}.pc does not give the licence")
    file(STRINGS "${pc}" requires REGEX "^Requires:")
    string(REGEX MATCHALL "ztdb[a-z-]*( *[<>=]+ *[0-9.]+)?" required "${requires}")
    foreach(one IN LISTS required)
        if(NOT one MATCHES " = ${version_pattern}$")
            package_fail("${name}.pc requires ${one} without its version: ${requires}")
        endif()
    endforeach()
    if(NOT name STREQUAL "ztdb" AND NOT required)
        package_fail("${name}.pc requires nothing of ztdb: ${requires}")
    endif()
endforeach()

file(GLOB_RECURSE config_file "${whole}/*/ztdbConfig.cmake")
expect_lines("${config_file}" "ztdb_LICENSE" "Apache-2\\.0"
             "ztdbConfig.cmake does not give the licence")

# The exported interface names each include folder once.
file(GLOB target_files "${whole}/*/cmake/ztdb/*Targets.cmake" "${whole}/*/*/cmake/ztdb/*Targets.cmake")
foreach(targets IN LISTS target_files)
    file(STRINGS "${targets}" include_lines REGEX "INTERFACE_INCLUDE_DIRECTORIES")
    foreach(line IN LISTS include_lines)
        string(REGEX MATCH "\"(.*)\"" quoted "${line}")
        string(REPLACE ";" "\n" quoted "${CMAKE_MATCH_1}")
        string(REPLACE "\n" ";" folders "${quoted}")
        set(unique ${folders})
        list(REMOVE_DUPLICATES unique)
        list(LENGTH folders n)
        list(LENGTH unique n_unique)
        if(NOT n EQUAL n_unique)
            package_fail("${targets} names an include folder twice: ${folders}")
        endif()
    endforeach()
endforeach()

if(NOT WITH_SQLITE)
    return()
endif()

# The shell's version, and its manual page read by `man` from the installation.
execute_process(COMMAND "${whole}/bin/ztdb-shell" --version
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0 OR NOT out STREQUAL "ztdb-shell ${VERSION}\n" OR NOT err STREQUAL "")
    package_fail("ztdb-shell --version answered ${result}: '${out}' '${err}'")
endif()
if(EXISTS /dev/full)
    execute_process(COMMAND "${whole}/bin/ztdb-shell" --version OUTPUT_FILE /dev/full
                    RESULT_VARIABLE result ERROR_VARIABLE err)
    if(NOT result EQUAL 5)
        package_fail("ztdb-shell --version > /dev/full answered ${result}, not 5: ${err}")
    endif()
endif()
file(STRINGS "${SOURCE_DIR}/docs/ztdb-shell.1" title REGEX "^\\.TH ")
if(NOT title MATCHES "\"ztdb ${VERSION}\"")
    package_fail("the manual page's title line gives another version: ${title}")
endif()
find_program(MAN man)
if(NOT MAN)
    message(STATUS "man is not installed: the manual page is not read")
    return()
endif()
set(man_dir "${whole}/share/man")
file(GLOB man_page "${man_dir}/man1/ztdb-shell.1*")
if(NOT man_page)
    package_fail("no share/man/man1/ztdb-shell.1 in the installation")
endif()
foreach(way "MANPATH" "local")
    if(way STREQUAL "MANPATH")
        set(command "${CMAKE_COMMAND}" -E env "MANPATH=${man_dir}" MANWIDTH=80 MANPAGER=cat
                    PAGER=cat "${MAN}" ztdb-shell)
    else()
        set(command "${CMAKE_COMMAND}" -E env MANWIDTH=80 MANPAGER=cat PAGER=cat
                    "${MAN}" -l "${man_page}")
    endif()
    execute_process(COMMAND ${command} RESULT_VARIABLE result OUTPUT_VARIABLE page
                    ERROR_VARIABLE errors)
    if(NOT result EQUAL 0 OR NOT page MATCHES "ztdb-shell - a command shell"
       OR NOT page MATCHES "--version" OR NOT page MATCHES "EXIT STATUS")
        package_fail("man ztdb-shell (${way}) answered ${result}: ${errors}\n${page}")
    endif()
endforeach()
message(STATUS "install layout: ok")

# The flags every build of the project compiles and links with, read from a fresh
# configuration of the source tree (no build): the environment's CPPFLAGS reach every
# compilation; the hardening flags are there by default (stack protector, stack clash
# protection, _FORTIFY_SOURCE=2 where the build type optimises, and only then; full RELRO
# and immediate binding for every link, PIE for the executables); a _FORTIFY_SOURCE that
# CPPFLAGS sets is left alone; ZTDB_HARDENING=OFF drops them.
#
# Run with cmake -P and: SOURCE_DIR, WORK_DIR, GENERATOR, CXX_COMPILER.
cmake_minimum_required(VERSION 3.25)
foreach(required SOURCE_DIR WORK_DIR GENERATOR CXX_COMPILER)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "build_flags.cmake: ${required} is not set")
    endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")

function(fail)
    string(JOIN "" message ${ARGN})
    message(FATAL_ERROR "build flags: ${message}")
endfunction()

# Configures the project as `name` with CPPFLAGS `cppflags` and the cache settings after
# them; sets <name>_commands to its compile commands, one per list item, and <name>_links
# to the link flags of its targets.
function(configure name cppflags)
    set(build "${WORK_DIR}/${name}")
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E env "CPPFLAGS=${cppflags}"
                "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${build}" -G "${GENERATOR}"
                "-DCMAKE_CXX_COMPILER=${CXX_COMPILER}" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
                -DZTDB_BUILD_TESTS=OFF -DZTDB_BUILD_EXAMPLES=OFF -DZTDB_BUILD_DOCS=OFF ${ARGN}
        RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        fail("configuring ${name} failed: ${errors}")
    endif()
    file(STRINGS "${build}/compile_commands.json" commands REGEX "\"command\": ")
    if(NOT commands)
        fail("${name} has no compile commands")
    endif()
    file(STRINGS "${build}/build.ninja" links REGEX "^  LINK_FLAGS = ")
    set(${name}_commands "${commands}" PARENT_SCOPE)
    set(${name}_links "${links}" PARENT_SCOPE)
endfunction()

# Every command of `name` matches (or, with NOT, none matches) the regular expression.
function(expect_in_every name regex)
    foreach(command IN LISTS ${name}_commands)
        if(NOT command MATCHES "${regex}")
            fail("${name}: a compilation without '${regex}': ${command}")
        endif()
    endforeach()
endfunction()
function(expect_in_none name regex)
    foreach(command IN LISTS ${name}_commands ${name}_links)
        if(command MATCHES "${regex}")
            fail("${name}: '${regex}' in ${command}")
        endif()
    endforeach()
endfunction()

configure(release "-DZTDB_FROM_CPPFLAGS=1 -Wdate-time" -DCMAKE_BUILD_TYPE=Release)
expect_in_every(release " -DZTDB_FROM_CPPFLAGS=1 -Wdate-time ")
expect_in_every(release " -fstack-protector-strong ")
expect_in_every(release " -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2 ")
if(release_links STREQUAL "")
    fail("release links nothing")
endif()
# As g++ and clang++ are given them: -Wl,-z,relro,-z,now or -Xlinker each word.
set(relro_now "-z,relro,-z,now|-Xlinker -z -Xlinker relro -Xlinker -z -Xlinker now")
foreach(link IN LISTS release_links)
    if(NOT link MATCHES "${relro_now}")
        fail("release: a link without full RELRO and immediate binding: ${link}")
    endif()
endforeach()
file(STRINGS "${WORK_DIR}/release/build.ninja" shell_link REGEX "^build tools/shell/ztdb-shell: ")
if(shell_link)
    file(READ "${WORK_DIR}/release/build.ninja" ninja)
    if(NOT ninja MATCHES "build tools/shell/ztdb-shell: [^\n]*\n(  [^\n]*\n)*  LINK_FLAGS = [^\n]*-pie")
        fail("release: the shell is not linked as a position-independent executable")
    endif()
endif()

# A level that CPPFLAGS gives stays the only one.
configure(fortify3 "-D_FORTIFY_SOURCE=3" -DCMAKE_BUILD_TYPE=RelWithDebInfo)
expect_in_every(fortify3 " -D_FORTIFY_SOURCE=3 ")
expect_in_none(fortify3 "_FORTIFY_SOURCE=2")

# No FORTIFY without optimisation, where the compiler would warn about it.
configure(debug "" -DCMAKE_BUILD_TYPE=Debug)
expect_in_every(debug " -fstack-protector-strong ")
expect_in_none(debug "_FORTIFY_SOURCE")

configure(plain "" -DCMAKE_BUILD_TYPE=Release -DZTDB_HARDENING=OFF)
expect_in_none(plain "-fstack-protector-strong|_FORTIFY_SOURCE|${relro_now}")
message(STATUS "build flags: ok")

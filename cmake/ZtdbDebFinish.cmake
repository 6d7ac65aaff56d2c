# Run by CPack after it made the Debian packages (CPACK_POST_BUILD_SCRIPTS), to finish what
# CPack's DEB generator leaves as Debian's own tools would make it. Each package is
# unpacked, changed and made again:
# - CPack gives every package holding a shared library in /lib or /usr/lib postinst and
#   postrm scripts that run ldconfig, which Debian's packages leave to the ldconfig trigger
#   (among the library packages' control files): scripts that do nothing else go;
# - it writes no Multi-Arch field: CPACK_ZTDB_MULTIARCH names the value of each package
#   that has one (PACKAGE=VALUE);
# - its binaries keep their .comment and .note sections, which dh_strip removes;
# - its debug-symbols packages (.ddeb) list absolute paths in their md5sums, keep the
#   debug files executable and have no documentation folder: dh_strip's link the folder to
#   the one of the package they belong to, which they depend on;
# and the md5sums are made anew.
cmake_minimum_required(VERSION 3.25)
find_program(DPKG_DEB dpkg-deb REQUIRED)
find_program(OBJCOPY objcopy REQUIRED)

# Whether `file` starts with the ELF magic number.
function(is_elf file out)
    file(READ "${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
        set(${out} TRUE PARENT_SCOPE)
    else()
        set(${out} FALSE PARENT_SCOPE)
    endif()
endfunction()

foreach(package_file IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package_file MATCHES "\\.d?deb$")
        continue()
    endif()
    set(debug_symbols FALSE)
    if(package_file MATCHES "\\.ddeb$")
        set(debug_symbols TRUE)
    endif()
    set(tree "${package_file}.tree")
    file(REMOVE_RECURSE "${tree}")
    execute_process(COMMAND "${DPKG_DEB}" -R "${package_file}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    file(STRINGS "${tree}/DEBIAN/control" name REGEX "^Package: ")
    string(REGEX REPLACE "^Package: " "" name "${name}")

    foreach(script postinst postrm)
        set(file "${tree}/DEBIAN/${script}")
        if(EXISTS "${file}")
            file(STRINGS "${file}" lines)
            list(FILTER lines EXCLUDE REGEX
                 "^(#!/bin/sh|set -e|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then|[ \t]*ldconfig|fi|[ \t]*)$")
            if(NOT lines)
                file(REMOVE "${file}")
            endif()
        endif()
    endforeach()

    foreach(entry IN LISTS CPACK_ZTDB_MULTIARCH)
        if(entry MATCHES "^${name}=(.*)$")
            file(READ "${tree}/DEBIAN/control" control)
            string(REGEX REPLACE "(\nArchitecture: [^\n]*\n)" "\\1Multi-Arch: ${CMAKE_MATCH_1}\n"
                   control "\n${control}")
            string(SUBSTRING "${control}" 1 -1 control)
            file(WRITE "${tree}/DEBIAN/control" "${control}")
        endif()
    endforeach()

    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/*")
    list(FILTER files EXCLUDE REGEX "^DEBIAN/")
    foreach(file IN LISTS files)
        if(IS_SYMLINK "${tree}/${file}")
            continue()
        endif()
        is_elf("${tree}/${file}" elf)
        if(elf AND debug_symbols)
            file(CHMOD "${tree}/${file}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ
                 WORLD_READ)
        elseif(elf)
            execute_process(COMMAND "${OBJCOPY}" --remove-section=.comment --remove-section=.note
                                    "${tree}/${file}" COMMAND_ERROR_IS_FATAL ANY)
        endif()
    endforeach()
    if(debug_symbols)
        string(REGEX REPLACE "-dbgsym$" "" of "${name}")
        file(MAKE_DIRECTORY "${tree}/usr/share/doc")
        file(CREATE_LINK "${of}" "${tree}/usr/share/doc/${name}" SYMBOLIC)
    endif()

    set(sums "")
    list(SORT files)
    foreach(file IN LISTS files)
        if(NOT IS_SYMLINK "${tree}/${file}")
            file(MD5 "${tree}/${file}" sum)
            string(APPEND sums "${sum}  ${file}\n")
        endif()
    endforeach()
    file(WRITE "${tree}/DEBIAN/md5sums" "${sums}")
    file(CHMOD "${tree}/DEBIAN/md5sums" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ
         WORLD_READ)

    execute_process(COMMAND "${DPKG_DEB}" --root-owner-group -Zgzip --build "${tree}"
                            "${package_file}"
        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE_RECURSE "${tree}")
endforeach()

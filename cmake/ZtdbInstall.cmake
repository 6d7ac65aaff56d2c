# Installation and packages. Every installed file belongs to one component, and
# `cpack -G DEB` makes one Debian package of each, a runtime library's named after its
# SONAME:
#
#   Core                  libztcore1      libztcore.so.1, the stand-in for the framework's
#                                         core, left out where the real core is installed
#   CoreDevelopment       libztcore-dev   its headers, name link and CMake targets
#   Runtime               libztdb1        libztdb.so.1
#   Sql                   libztdbsql1     libztdbsql.so.1, the SQL layer and its registry
#   Sqlite                libztdbsqlite1  libztdbsqlite.so.1 and its engine module
#   Development           libztdb-dev     the headers of ztdb, the SQL layer and the SQLite
#                                         driver, ztdbversion.h, their name links, the CMake
#                                         package and the pkg-config files
#   Postgres              libztdbpg1      libztdbpg.so.1 and its engine module (bring libpq)
#   PostgresDevelopment   libztdbpg-dev   its headers, name link, CMake targets and ztdbpg.pc
#   Shell                 ztdb-shell      ztdb-shell, its manual page and the README
#   Testing               libztdb-testing-dev  the header-only test doubles ztdb::testing and
#                                              the contract kit, which recommends ztdb-shell
#   Documentation         ztdb-doc        README, LICENSE, the guide with its worked module
#                                         and engine as examples, and the HTML reference
#
# Each package has its copyright file and the Debian changelog (cmake/changelog.in) in its
# own documentation folder; a library's package activates the ldconfig trigger and carries
# a symbols file; the binaries are stripped, their debug symbols going to -dbgsym packages
# when the build has them (RelWithDebInfo, or -g).
#
# Module folders install their library with ztdb_install_library() and nothing else.
# With ZTDB_INSTALL off (the default inside another project) nothing is installed.
include(CMakePackageConfigHelpers)

set(ZTDB_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/ztdb")
set(ZTDB_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/ztdb")
set(ZTDB_INSTALL_DOCDIR "${CMAKE_INSTALL_DATADIR}/doc/ztdb")

# The pkg-config files find the prefix from their own folder, so that they stay right for
# `cmake --install --prefix` and for an installed copy moved elsewhere.
file(RELATIVE_PATH ZTDB_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" ZTDB_PC_TO_PREFIX "${ZTDB_PC_TO_PREFIX}")
set(ZTDB_PC_PREFIX "\${pcfiledir}/${ZTDB_PC_TO_PREFIX}")

# The run path an installed binary in `destination` (relative to the prefix) records to
# find the libraries, or nothing with ZTDB_INSTALL_RPATH off.
function(ztdb_install_rpath out destination)
    if(NOT ZTDB_INSTALL_RPATH)
        set(${out} "" PARENT_SCOPE)
        return()
    endif()
    file(RELATIVE_PATH to_libdir "/${destination}" "/${CMAKE_INSTALL_LIBDIR}")
    if(to_libdir STREQUAL "")
        set(${out} "$ORIGIN" PARENT_SCOPE)
    else()
        set(${out} "$ORIGIN/${to_libdir}" PARENT_SCOPE)
    endif()
endfunction()

# ztdb_install_library(TARGET EXPORT SET COMPONENT RUNTIME_COMPONENT DEV_COMPONENT DEV
#                      [HEADERS FILE...] [HEADER_DESTINATION DIR] [PKGCONFIG TEMPLATE...])
# Installs a library of the project: its shared object in RUNTIME_COMPONENT; its name link,
# its headers (in include/ztdb, or DIR), its CMake targets (in the export SET, under the
# namespace ztdb::) and its pkg-config files (each TEMPLATE, NAME.pc.in, configured with
# @ONLY) in DEV. The include folder reaches consumers through the target's own
# INSTALL_INTERFACE, once.
function(ztdb_install_library target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "EXPORT;COMPONENT;DEV_COMPONENT;HEADER_DESTINATION"
                          "HEADERS;PKGCONFIG")
    if(NOT ZTDB_INSTALL)
        return()
    endif()
    if(NOT arg_HEADER_DESTINATION)
        set(arg_HEADER_DESTINATION "${ZTDB_INSTALL_INCLUDEDIR}")
    endif()
    install(TARGETS ${target}
        EXPORT ${arg_EXPORT}
        LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT ${arg_COMPONENT}
                NAMELINK_COMPONENT ${arg_DEV_COMPONENT}
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT ${arg_DEV_COMPONENT}
        RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT ${arg_COMPONENT})
    if(arg_HEADERS)
        install(FILES ${arg_HEADERS} DESTINATION "${arg_HEADER_DESTINATION}"
                COMPONENT ${arg_DEV_COMPONENT})
    endif()
    foreach(template IN LISTS arg_PKGCONFIG)
        get_filename_component(pc_name "${template}" NAME)
        string(REGEX REPLACE "\\.in$" "" pc_name "${pc_name}")
        configure_file("${template}" "${PROJECT_BINARY_DIR}/pkgconfig/${pc_name}" @ONLY)
        install(FILES "${PROJECT_BINARY_DIR}/pkgconfig/${pc_name}"
                DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig" COMPONENT ${arg_DEV_COMPONENT})
    endforeach()
    # The export sets are installed once each, by ztdb_install_package().
    get_property(sets GLOBAL PROPERTY ZTDB_EXPORT_SETS)
    if(NOT arg_EXPORT IN_LIST sets)
        set_property(GLOBAL APPEND PROPERTY ZTDB_EXPORT_SETS ${arg_EXPORT})
        set_property(GLOBAL PROPERTY ZTDB_EXPORT_COMPONENT_${arg_EXPORT} ${arg_DEV_COMPONENT})
    endif()
endfunction()

# The packages' maintainer: a packager's own name and address (DEBFULLNAME and DEBEMAIL, as
# the Debian tools read them) when the environment gives them at the first configuration,
# otherwise the project's.
if(DEFINED ENV{DEBEMAIL} AND "$ENV{DEBEMAIL}" MATCHES "<")
    set(ztdb_maintainer "$ENV{DEBEMAIL}")
elseif(DEFINED ENV{DEBEMAIL} AND DEFINED ENV{DEBFULLNAME})
    set(ztdb_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
    set(ztdb_maintainer "The Zt framework developers <ztdb-maintainers@zt-framework.org>")
endif()
set(ZTDB_PACKAGE_MAINTAINER "${ztdb_maintainer}" CACHE STRING
    "Maintainer of the Debian packages, as NAME <ADDRESS>")
unset(ztdb_maintainer)

set(ZTDB_CORE_PACKAGE "" CACHE STRING
    "Debian package that provides libztcore when ZTDB_PACKAGE_CORE is off (the framework's own core)")
set(ZTDB_CORE_DEV_PACKAGE "" CACHE STRING
    "Debian package with the core's headers when ZTDB_PACKAGE_CORE is off")
option(ZTDB_PACKAGE_CORE "Make the packages of the core stand-in (libztcore1, libztcore-dev)" ON)

# gzip -9n, as Debian compresses manual pages and changelogs: no name or time stored, so
# that builds on every architecture make the same file.
find_program(ZTDB_GZIP gzip)

# ztdb_compressed(OUTPUT INPUT): a rule making OUTPUT, INPUT compressed, on the default
# target; false in OUTPUT's variable when there is no gzip (then INPUT is installed as it is).
function(ztdb_compressed output input)
    if(NOT ZTDB_GZIP)
        return()
    endif()
    get_filename_component(name "${output}" NAME)
    add_custom_command(OUTPUT "${output}"
        COMMAND "${ZTDB_GZIP}" -9n -c "${input}" > "${output}"
        DEPENDS "${input}" VERBATIM)
    add_custom_target(ztdb_compress_${name} ALL DEPENDS "${output}")
endfunction()

# The package of each component and the library it holds, for the dependencies, symbols
# files and triggers below.
set(ZTDB_PACKAGE_Core libztcore${PROJECT_VERSION_MAJOR})
set(ZTDB_PACKAGE_CoreDevelopment libztcore-dev)
set(ZTDB_PACKAGE_Runtime libztdb${PROJECT_VERSION_MAJOR})
set(ZTDB_PACKAGE_Sql libztdbsql${PROJECT_VERSION_MAJOR})
set(ZTDB_PACKAGE_Sqlite libztdbsqlite${PROJECT_VERSION_MAJOR})
set(ZTDB_PACKAGE_Development libztdb-dev)
set(ZTDB_PACKAGE_Postgres libztdbpg${PROJECT_VERSION_MAJOR})
set(ZTDB_PACKAGE_PostgresDevelopment libztdbpg-dev)
set(ZTDB_PACKAGE_Shell ztdb-shell)
set(ZTDB_PACKAGE_Testing libztdb-testing-dev)
set(ZTDB_PACKAGE_Documentation ztdb-doc)
set(ZTDB_LIBRARY_Core ztcore)
set(ZTDB_LIBRARY_Runtime ztdb)
set(ZTDB_LIBRARY_Sql ztdbsql)
set(ZTDB_LIBRARY_Sqlite ztdbsqlite)
set(ZTDB_LIBRARY_Postgres ztdbpg)

# ztdb_package_depends(COMPONENT DEPENDED...): the Depends field of COMPONENT's package
# beside what dpkg-shlibdeps finds in its binaries (which leaves out the project's own
# libraries, found in the build tree): each DEPENDED component's package, a library at
# least this version, a development package this very version; ">" before a package name
# writes it as it is.
function(ztdb_package_depends component)
    set(depends)
    foreach(depended IN LISTS ARGN)
        if(depended MATCHES "^>(.*)")
            list(APPEND depends "${CMAKE_MATCH_1}")
        elseif(DEFINED ZTDB_LIBRARY_${depended} AND NOT component MATCHES "Development$|^Testing$")
            list(APPEND depends "${ZTDB_PACKAGE_${depended}} (>= ${PROJECT_VERSION})")
        else()
            list(APPEND depends "${ZTDB_PACKAGE_${depended}} (= ${PROJECT_VERSION})")
        endif()
    endforeach()
    string(TOUPPER "${component}" upper)
    list(JOIN depends ", " depends)
    set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${depends}" PARENT_SCOPE)
endfunction()

# ztdb_wrap_description(OUT TEXT): TEXT, a summary line and then one paragraph, with the
# paragraph broken into lines of at most 72 columns, as a package description shows it.
function(ztdb_wrap_description out text)
    string(FIND "${text}" "\n" end)
    string(SUBSTRING "${text}" 0 ${end} summary)
    math(EXPR start "${end} + 1")
    string(SUBSTRING "${text}" ${start} -1 paragraph)
    string(REPLACE " " ";" words "${paragraph}")
    set(lines "${summary}")
    set(line "")
    foreach(word IN LISTS words)
        string(LENGTH "${line} ${word}" length)
        if(line AND length GREATER 72)
            string(APPEND lines "\n${line}")
            set(line "${word}")
        elseif(line)
            string(APPEND line " ${word}")
        else()
            set(line "${word}")
        endif()
    endforeach()
    string(APPEND lines "\n${line}")
    set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# ztdb_install_package(): the CMake package's files, the export sets and CPack.
function(ztdb_install_package)
    if(NOT ZTDB_INSTALL)
        return()
    endif()
    get_property(sets GLOBAL PROPERTY ZTDB_EXPORT_SETS)
    foreach(set IN LISTS sets)
        get_property(component GLOBAL PROPERTY ZTDB_EXPORT_COMPONENT_${set})
        install(EXPORT ${set} NAMESPACE ztdb:: DESTINATION "${ZTDB_INSTALL_CMAKEDIR}"
                COMPONENT ${component})
    endforeach()
    configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/ztdbConfig.cmake.in"
        "${PROJECT_BINARY_DIR}/ztdbConfig.cmake"
        INSTALL_DESTINATION "${ZTDB_INSTALL_CMAKEDIR}")
    write_basic_package_version_file("${PROJECT_BINARY_DIR}/ztdbConfigVersion.cmake"
        VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
    install(FILES "${PROJECT_BINARY_DIR}/ztdbConfig.cmake"
                  "${PROJECT_BINARY_DIR}/ztdbConfigVersion.cmake"
        DESTINATION "${ZTDB_INSTALL_CMAKEDIR}" COMPONENT Development)

    install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE"
        DESTINATION "${ZTDB_INSTALL_DOCDIR}" COMPONENT Documentation)
    install(DIRECTORY "${PROJECT_SOURCE_DIR}/docs/" DESTINATION "${ZTDB_INSTALL_DOCDIR}"
        COMPONENT Documentation FILES_MATCHING PATTERN "*.md"
        PATTERN "reference-main.md" EXCLUDE)
    # The guide's worked engine and its module, as sources a developer builds against the
    # installed package alone (examples/engine/CMakeLists.txt says how).
    install(FILES "${PROJECT_SOURCE_DIR}/examples/module/memo_module.h"
                  "${PROJECT_SOURCE_DIR}/examples/module/memo_module.cpp"
                  "${PROJECT_SOURCE_DIR}/examples/module/memo_module_test.cpp"
        DESTINATION "${ZTDB_INSTALL_DOCDIR}/examples/module" COMPONENT Documentation)
    install(FILES "${PROJECT_SOURCE_DIR}/examples/engine/CMakeLists.txt"
                  "${PROJECT_SOURCE_DIR}/examples/engine/memo_engine.cpp"
                  "${PROJECT_SOURCE_DIR}/examples/engine/engine_kit_test.cpp"
        DESTINATION "${ZTDB_INSTALL_DOCDIR}/examples/engine" COMPONENT Documentation)

    # Inside another project the packages are the parent's to make: its CPack takes ztdb's
    # components along with its own.
    if(NOT PROJECT_IS_TOP_LEVEL)
        return()
    endif()
    set(CPACK_PACKAGE_NAME ztdb)
    set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
    # Each package's summary is the first line of its own description (below): a common
    # one would be put before it.
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
    set(CPACK_PACKAGE_VENDOR "The Zt framework developers")
    set(CPACK_PACKAGE_CONTACT "${ZTDB_PACKAGE_MAINTAINER}")
    set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
    set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION libs)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # The shlibs file asks for this version or a later one of the same SONAME.
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    # Stripped as dh_strip strips, the debug symbols detached into NAME-dbgsym packages.
    set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
    # What CPack leaves undone, done as Debian's tools do it (see the script): the ldconfig
    # trigger instead of scripts, the Multi-Arch field, the debug-symbols packages.
    set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/ZtdbDebFinish.cmake")
    # dpkg-shlibdeps finds the project's own libraries in the build tree; the packages
    # depend on each other through ztdb_package_depends() below.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
        "${PROJECT_BINARY_DIR}" "${PROJECT_BINARY_DIR}/core" "${PROJECT_BINARY_DIR}/sql"
        "${PROJECT_BINARY_DIR}/sql/sqlite" "${PROJECT_BINARY_DIR}/sql/postgres")

    foreach(component IN ITEMS Core CoreDevelopment Runtime Sql Sqlite Development Postgres
                               PostgresDevelopment Shell Testing Documentation)
        string(TOUPPER "${component}" upper)
        set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${ZTDB_PACKAGE_${component}})
        if(component MATCHES "Development$|^Testing$")
            set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION libdevel)
        endif()
        # The libraries and their development files install beside those of other
        # architectures (cmake/ZtdbDebFinish.cmake writes the field).
        if(DEFINED ZTDB_LIBRARY_${component} OR component MATCHES "Development$|^Testing$")
            list(APPEND CPACK_ZTDB_MULTIARCH "${ZTDB_PACKAGE_${component}}=same")
        endif()
    endforeach()
    list(APPEND CPACK_ZTDB_MULTIARCH "${ZTDB_PACKAGE_Documentation}=foreign")
    set(CPACK_DEBIAN_SHELL_PACKAGE_SECTION database)
    set(CPACK_DEBIAN_DOCUMENTATION_PACKAGE_SECTION doc)
    set(CPACK_DEBIAN_DOCUMENTATION_PACKAGE_ARCHITECTURE all)
    # Documentation and headers need no debug symbols.
    foreach(upper IN ITEMS DOCUMENTATION TESTING)
        set(CPACK_DEBIAN_${upper}_DEBUGINFO_PACKAGE OFF)
    endforeach()

    # A summary line, then the extended description.
    set(CPACK_COMPONENT_CORE_DESCRIPTION
        "stand-in for the Zt framework's core library\n"
        "libztcore gives the database layer the parts of the Zt framework's core it uses: "
        "strings, object bases, results, the journal, the process-wide lock and the "
        "assertion hook. It is left out where the framework's own core is installed.")
    set(CPACK_COMPONENT_COREDEVELOPMENT_DESCRIPTION
        "stand-in for the Zt framework's core library - development files\n"
        "The headers, the name link and the CMake targets of libztcore, the stand-in for "
        "the Zt framework's core library.")
    set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
        "database layer of the Zt application framework\n"
        "libztdb gives the framework's application modules the abstract classes of the "
        "database layer (database objects, keys, filters, queries, iterators, "
        "reference-counted nodes) and the object table, an indexed, named list of owned "
        "item keys over one database object.")
    set(CPACK_COMPONENT_SQL_DESCRIPTION
        "SQL layer of the Zt database layer\n"
        "libztdbsql holds what every SQL engine's driver of the Zt database layer shares "
        "(the database object's services, the item model, the table, transaction nesting), "
        "the session a tool drives, and the registry of engines, which loads an engine's "
        "module when a target first names it.")
    set(CPACK_COMPONENT_SQLITE_DESCRIPTION
        "SQLite driver of the Zt database layer\n"
        "libztdbsqlite keeps the Zt database layer's tables in a SQLite file or in memory, "
        "beside other programs' tables, with its engine module for the registry of "
        "engines.")
    set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
        "database layer of the Zt application framework - development files\n"
        "The headers of the Zt database layer, its SQL layer and its SQLite driver, their "
        "name links, the CMake package (find_package(ztdb)) and the pkg-config files.")
    set(CPACK_COMPONENT_POSTGRES_DESCRIPTION
        "PostgreSQL driver of the Zt database layer\n"
        "libztdbpg keeps the Zt database layer's tables on a PostgreSQL server, shared by "
        "many processes on many hosts, through libpq, with its engine module for the "
        "registry of engines.")
    set(CPACK_COMPONENT_POSTGRESDEVELOPMENT_DESCRIPTION
        "PostgreSQL driver of the Zt database layer - development files\n"
        "The headers, the name link, the CMake targets (ztdb::postgres) and the pkg-config "
        "file of the Zt database layer's PostgreSQL driver.")
    set(CPACK_COMPONENT_SHELL_DESCRIPTION
        "command shell over a table of a Zt database\n"
        "ztdb-shell appends, renames, deletes and walks the entries of a table of the Zt "
        "database layer, from a script or at a terminal, over a SQLite file or, with the "
        "PostgreSQL driver installed, a PostgreSQL server.")
    set(CPACK_COMPONENT_TESTING_DESCRIPTION
        "test doubles for modules of the Zt database layer\n"
        "Header-only GoogleTest and GoogleMock doubles of the database object and the item "
        "key, recording doubles, matchers and printers, and the contract kit every engine "
        "of the Zt database layer keeps: the table's contract, and the shell's, which runs "
        "ztdb-shell over the engine as its users do.")
    set(CPACK_COMPONENT_DOCUMENTATION_DESCRIPTION
        "documentation of the Zt database layer\n"
        "The README, the licence, the guide for module developers with its worked module "
        "and engine as examples to build against the installed package, and the HTML "
        "reference of the Zt database layer.")
    foreach(upper IN ITEMS CORE COREDEVELOPMENT RUNTIME SQL SQLITE DEVELOPMENT POSTGRES
                           POSTGRESDEVELOPMENT SHELL TESTING DOCUMENTATION)
        string(JOIN "" text ${CPACK_COMPONENT_${upper}_DESCRIPTION})
        ztdb_wrap_description(CPACK_COMPONENT_${upper}_DESCRIPTION "${text}")
    endforeach()

    # Which packages there are: those whose components this build installs.
    set(components Runtime Sql Development Shell Documentation)
    if(TARGET ztdbsqlite)
        list(APPEND components Sqlite)
    endif()
    if(TARGET ztdbpg)
        list(APPEND components Postgres PostgresDevelopment)
    endif()
    if(TARGET ztdb_testing AND ZTDB_BUILD_TESTING_DOUBLES)
        list(APPEND components Testing)
    endif()
    set(core Core)
    set(core_dev CoreDevelopment)
    if(ZTDB_PACKAGE_CORE)
        list(APPEND components Core CoreDevelopment)
    else()
        set(core)
        set(core_dev)
        if(ZTDB_CORE_PACKAGE)
            set(core ">${ZTDB_CORE_PACKAGE}")
        endif()
        if(ZTDB_CORE_DEV_PACKAGE)
            set(core_dev ">${ZTDB_CORE_DEV_PACKAGE}")
        endif()
    endif()
    set(CPACK_COMPONENTS_ALL ${components})

    ztdb_package_depends(CoreDevelopment Core)
    ztdb_package_depends(Runtime ${core})
    ztdb_package_depends(Sql Runtime ${core})
    ztdb_package_depends(Sqlite Sql Runtime ${core})
    ztdb_package_depends(Postgres Sql Runtime ${core})
    set(development Runtime Sql ${core_dev})
    if(TARGET ztdbsqlite)
        list(APPEND development Sqlite)
    endif()
    ztdb_package_depends(Development ${development})
    ztdb_package_depends(PostgresDevelopment Postgres Development)
    ztdb_package_depends(Testing Development ">libgtest-dev" ">libgmock-dev")
    # The shell opens SQLite files and memory itself; a server needs the PostgreSQL
    # driver, which it loads when a target names a server.
    ztdb_package_depends(Shell Sqlite Sql Runtime ${core})
    if(TARGET ztdbpg)
        set(CPACK_DEBIAN_SHELL_PACKAGE_RECOMMENDS "${ZTDB_PACKAGE_Postgres} (>= ${PROJECT_VERSION})")
    endif()
    # The kit's shell contract runs the installed shell; the doubles and the table's contract
    # need none.
    if(TARGET ztdb-shell)
        set(CPACK_DEBIAN_TESTING_PACKAGE_RECOMMENDS "${ZTDB_PACKAGE_Shell} (= ${PROJECT_VERSION})")
    endif()

    # Each package's copyright file and changelog, where Debian looks for them.
    configure_file("${PROJECT_SOURCE_DIR}/cmake/copyright.in" "${PROJECT_BINARY_DIR}/copyright"
                   @ONLY)
    configure_file("${PROJECT_SOURCE_DIR}/cmake/changelog.in"
                   "${PROJECT_BINARY_DIR}/debian/changelog" @ONLY)
    set(changelog "${PROJECT_BINARY_DIR}/debian/changelog")
    if(ZTDB_GZIP)
        ztdb_compressed("${PROJECT_BINARY_DIR}/debian/changelog.gz" "${changelog}")
        set(changelog "${PROJECT_BINARY_DIR}/debian/changelog.gz")
    endif()
    foreach(component IN LISTS components)
        install(FILES "${PROJECT_BINARY_DIR}/copyright" "${changelog}"
                DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${ZTDB_PACKAGE_${component}}"
                COMPONENT ${component})
    endforeach()

    # A library's package: the ldconfig trigger, and a symbols file made from the library
    # as built (cmake/ZtdbDebSymbols.cmake).
    file(WRITE "${PROJECT_BINARY_DIR}/debian/triggers" "activate-noawait ldconfig\n")
    set(symbols_files)
    foreach(component IN LISTS components)
        if(NOT DEFINED ZTDB_LIBRARY_${component})
            continue()
        endif()
        set(library ${ZTDB_LIBRARY_${component}})
        set(package ${ZTDB_PACKAGE_${component}})
        set(dev_package ${ZTDB_PACKAGE_Development})
        if(component STREQUAL "Core")
            set(dev_package ${ZTDB_PACKAGE_CoreDevelopment})
        elseif(component STREQUAL "Postgres")
            set(dev_package ${ZTDB_PACKAGE_PostgresDevelopment})
        endif()
        set(symbols "${PROJECT_BINARY_DIR}/debian/${package}/symbols")
        add_custom_command(OUTPUT "${symbols}"
            COMMAND "${CMAKE_COMMAND}" "-DLIBRARY=$<TARGET_FILE:${library}>"
                    "-DSONAME=$<TARGET_SONAME_FILE_NAME:${library}>" "-DPACKAGE=${package}"
                    "-DDEV_PACKAGE=${dev_package}" "-DVERSION=${PROJECT_VERSION}"
                    "-DNM=${CMAKE_NM}" "-DOUTPUT=${symbols}"
                    -P "${PROJECT_SOURCE_DIR}/cmake/ZtdbDebSymbols.cmake"
            DEPENDS ${library} "${PROJECT_SOURCE_DIR}/cmake/ZtdbDebSymbols.cmake"
            VERBATIM)
        list(APPEND symbols_files "${symbols}")
        string(TOUPPER "${component}" upper)
        set(CPACK_DEBIAN_${upper}_PACKAGE_CONTROL_EXTRA
            "${PROJECT_BINARY_DIR}/debian/triggers" "${symbols}")
    endforeach()
    add_custom_target(ztdb_package_symbols ALL DEPENDS ${symbols_files})
    include(CPack)
endfunction()

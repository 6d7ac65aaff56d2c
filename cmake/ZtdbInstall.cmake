# Installation and packages. Every installed file belongs to one component, and
# `cpack -G DEB` makes one Debian package of each:
#
#   Core                  libztcore, its headers and its CMake targets: the stand-in for the
#                         framework's core, left out where the real core is installed
#   Runtime               libztdb, the SQL layer and the drivers that need no server client
#   Development           ztdb's headers, ztdbversion.h, the name links, the CMake package
#                         and the pkg-config files
#   Postgres              libztdbpg (brings libpq)
#   PostgresDevelopment   its headers, name link, CMake targets and ztdbpg.pc
#   Shell                 ztdb-shell and its manual page
#   Testing               the header-only test doubles ztdb::testing
#   Documentation         README, LICENSE, the guide and the HTML reference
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

# Package names, one per component, and what each depends on beside what dpkg-shlibdeps
# finds in its binaries.
set(ZTDB_CORE_PACKAGE "" CACHE STRING
    "Debian package that provides libztcore when ZTDB_PACKAGE_CORE is off (the framework's own core)")
option(ZTDB_PACKAGE_CORE "Make the package of the core stand-in (ztdb-core)" ON)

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

    # Inside another project the packages are the parent's to make: its CPack takes ztdb's
    # components along with its own.
    if(NOT PROJECT_IS_TOP_LEVEL)
        return()
    endif()
    set(CPACK_PACKAGE_NAME ztdb)
    set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
    set(CPACK_PACKAGE_VENDOR "The Zt framework developers")
    set(CPACK_PACKAGE_CONTACT "The Zt framework developers <ztdb@localhost>")
    set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
    set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEB_COMPONENT_INSTALL ON)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION libs)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
    set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
    # dpkg-shlibdeps finds the project's own libraries in the build tree; the packages
    # depend on each other through the component dependencies below.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
        "${PROJECT_BINARY_DIR}" "${PROJECT_BINARY_DIR}/core" "${PROJECT_BINARY_DIR}/sql"
        "${PROJECT_BINARY_DIR}/sql/sqlite" "${PROJECT_BINARY_DIR}/sql/postgres")

    set(soversion ${PROJECT_VERSION_MAJOR})
    set(CPACK_DEBIAN_CORE_PACKAGE_NAME ztdb-core)
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libztdb${soversion})
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libztdb-dev)
    set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
    set(CPACK_DEBIAN_POSTGRES_PACKAGE_NAME libztdbpg${soversion})
    set(CPACK_DEBIAN_POSTGRESDEVELOPMENT_PACKAGE_NAME libztdbpg-dev)
    set(CPACK_DEBIAN_POSTGRESDEVELOPMENT_PACKAGE_SECTION libdevel)
    set(CPACK_DEBIAN_SHELL_PACKAGE_NAME ztdb-shell)
    set(CPACK_DEBIAN_SHELL_PACKAGE_SECTION database)
    set(CPACK_DEBIAN_TESTING_PACKAGE_NAME libztdb-testing-dev)
    set(CPACK_DEBIAN_TESTING_PACKAGE_SECTION libdevel)
    set(CPACK_DEBIAN_TESTING_PACKAGE_DEPENDS "libgtest-dev, libgmock-dev")
    set(CPACK_DEBIAN_DOCUMENTATION_PACKAGE_NAME ztdb-doc)
    set(CPACK_DEBIAN_DOCUMENTATION_PACKAGE_SECTION doc)
    set(CPACK_DEBIAN_DOCUMENTATION_PACKAGE_ARCHITECTURE all)

    set(CPACK_COMPONENT_CORE_DESCRIPTION
        "Stand-in for the Zt framework's core library (libztcore and its headers)")
    set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
        "Database layer of the Zt application framework, with its SQLite module")
    set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
        "Headers, CMake package and pkg-config files of ztdb and its SQLite module")
    set(CPACK_COMPONENT_POSTGRES_DESCRIPTION "PostgreSQL module of ztdb (libztdbpg)")
    set(CPACK_COMPONENT_POSTGRESDEVELOPMENT_DESCRIPTION
        "Headers, CMake targets and pkg-config file of ztdb's PostgreSQL module")
    set(CPACK_COMPONENT_SHELL_DESCRIPTION "ztdb-shell, a command shell over a ztdb table")
    set(CPACK_COMPONENT_TESTING_DESCRIPTION
        "Header-only GoogleTest doubles for developers of ztdb modules")
    set(CPACK_COMPONENT_DOCUMENTATION_DESCRIPTION
        "ztdb's README, licence, guide for module developers and HTML reference")

    # Which packages there are: those whose components this build installs.
    set(components Runtime Development Shell Documentation)
    if(TARGET ztdbpg)
        list(APPEND components Postgres PostgresDevelopment)
    endif()
    if(TARGET ztdb_testing AND ZTDB_BUILD_TESTING_DOUBLES)
        list(APPEND components Testing)
    endif()
    set(core_depends)
    if(ZTDB_PACKAGE_CORE)
        list(APPEND components Core)
        set(core_depends Core)
    elseif(ZTDB_CORE_PACKAGE)
        set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "${ZTDB_CORE_PACKAGE}")
    endif()
    set(CPACK_COMPONENTS_ALL ${components})
    # Each package's copyright file, where Debian looks for it.
    configure_file("${PROJECT_SOURCE_DIR}/cmake/copyright.in" "${PROJECT_BINARY_DIR}/copyright"
                   @ONLY)
    foreach(component IN LISTS components)
        string(TOUPPER "${component}" upper)
        install(FILES "${PROJECT_BINARY_DIR}/copyright"
                DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}"
                COMPONENT ${component})
    endforeach()
    set(CPACK_COMPONENT_RUNTIME_DEPENDS ${core_depends})
    set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS Runtime ${core_depends})
    set(CPACK_COMPONENT_POSTGRES_DEPENDS Runtime)
    set(CPACK_COMPONENT_POSTGRESDEVELOPMENT_DEPENDS Postgres Development)
    set(CPACK_COMPONENT_SHELL_DEPENDS Runtime)
    if(TARGET ztdbpg)
        set(CPACK_COMPONENT_SHELL_DEPENDS Runtime Postgres)
    endif()
    set(CPACK_COMPONENT_TESTING_DEPENDS Development)
    include(CPack)
endfunction()

# Warning flags and shared-library properties used by every target of the project.
function(ztdb_set_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
    if(ZTDB_WARNINGS_AS_ERRORS)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# Version, SONAME and the options of a shared library of the project (see below).
function(ztdb_set_library_properties target)
    # Installed, each library finds the others beside itself: a run path is not inherited
    # by the libraries a program loads.
    ztdb_install_rpath(rpath "${CMAKE_INSTALL_LIBDIR}")
    set_target_properties(${target} PROPERTIES
        VERSION ${PROJECT_VERSION}
        SOVERSION ${PROJECT_VERSION_MAJOR}
        INSTALL_RPATH "${rpath}")
    ztdb_set_loadable_properties(${target})
endfunction()

# The options of every shared object of the project, libraries and engine modules: one
# that can be unloaded (GCC marks vague-linkage statics of exported templates
# STB_GNU_UNIQUE, which pins the object in memory after dlclose, so that binding is turned
# off), with no undefined symbol left, and the library-only sanitizers.
function(ztdb_set_loadable_properties target)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -fno-gnu-unique)
    endif()
    # Sanitizer runtimes are linked into executables only, so a sanitized library keeps
    # undefined references to them.
    if(NOT ZTDB_SANITIZE AND NOT ZTDB_SANITIZE_LIBRARY)
        target_link_options(${target} PRIVATE "LINKER:--no-undefined")
    endif()
    ztdb_set_library_sanitizers(${target})
endfunction()

# Hardening of every binary the project builds, as a distribution builds its packages, on
# by default: the strong stack protector and stack clash protection, control-flow
# protection where the compiler has it, _FORTIFY_SOURCE=2 where the build optimises (it
# needs optimisation, and the compiler warns without it), full RELRO with immediate binding
# (-z relro -z now), and position-independent executables. ZTDB_HARDENING=OFF leaves the
# compiler's defaults.
#
# CMake takes CXXFLAGS from the environment but not CPPFLAGS: ZTDB_CPPFLAGS, set from
# CPPFLAGS at the first configuration, goes to every compilation. Flags that name
# _FORTIFY_SOURCE themselves (CPPFLAGS, CMAKE_CXX_FLAGS) are left to decide its level.
option(ZTDB_HARDENING "Build with the hardening flags (stack protector, FORTIFY, RELRO, BIND_NOW, PIE)" ON)
set(ZTDB_CPPFLAGS "$ENV{CPPFLAGS}" CACHE STRING
    "Preprocessor flags for every compilation (the environment's CPPFLAGS at the first configuration)")

if(ZTDB_CPPFLAGS)
    separate_arguments(ztdb_cppflags UNIX_COMMAND "${ZTDB_CPPFLAGS}")
    add_compile_options(${ztdb_cppflags})
endif()

if(NOT ZTDB_HARDENING)
    return()
endif()

include(CheckCXXCompilerFlag)
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong)
check_cxx_compiler_flag(-fstack-clash-protection ZTDB_HAVE_STACK_CLASH_PROTECTION)
if(ZTDB_HAVE_STACK_CLASH_PROTECTION)
    add_compile_options(-fstack-clash-protection)
endif()
check_cxx_compiler_flag(-fcf-protection ZTDB_HAVE_CF_PROTECTION)
if(ZTDB_HAVE_CF_PROTECTION)
    add_compile_options(-fcf-protection)
endif()

# _FORTIFY_SOURCE where the build type's flags optimise (the last -O that is not -O0), and
# not under the sanitizers, which intercept the same functions. -U first drops a level the
# compiler may define by default, which a second definition would warn about.
string(TOUPPER "${CMAKE_BUILD_TYPE}" ztdb_build_type)
string(REGEX MATCHALL "(^| )-O[^ ]*" ztdb_levels
       "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${ztdb_build_type}}")
list(POP_BACK ztdb_levels ztdb_level)
if(ztdb_level AND NOT ztdb_level MATCHES "-O0$" AND NOT ZTDB_SANITIZE
   AND NOT "${CMAKE_CXX_FLAGS} ${ZTDB_CPPFLAGS}" MATCHES "_FORTIFY_SOURCE")
    add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
endif()

add_link_options("LINKER:-z,relro,-z,now")

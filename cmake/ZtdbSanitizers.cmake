# Sanitizer builds. ZTDB_SANITIZE names the sanitizers for every target, as -fsanitize
# takes them ("address,undefined", "thread", "fuzzer-no-link,address,undefined");
# ZTDB_SANITIZE_LIBRARY adds checks to the two libraries' own sources only, where they are
# worth their noise ("unsigned-integer-overflow" finds capacity and index arithmetic that
# wraps). Every report stops the program, so that no run passes with one.
set(ZTDB_SANITIZE "" CACHE STRING "Sanitizers for every target (-fsanitize=...)")
set(ZTDB_SANITIZE_LIBRARY "" CACHE STRING "Extra sanitizers for ztcore and ztdb only")

if(ZTDB_SANITIZE)
    # Through the flag variables rather than per target, so that the package test hands
    # them on to the project it builds against the installed libraries.
    string(APPEND CMAKE_CXX_FLAGS
           " -fsanitize=${ZTDB_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer")
    foreach(kind EXE SHARED MODULE)
        string(APPEND CMAKE_${kind}_LINKER_FLAGS " -fsanitize=${ZTDB_SANITIZE}")
    endforeach()
endif()

# The library-only checks; called for ztcore and ztdb by ztdb_set_library_properties.
function(ztdb_set_library_sanitizers target)
    if(ZTDB_SANITIZE_LIBRARY)
        target_compile_options(${target} PRIVATE
            "-fsanitize=${ZTDB_SANITIZE_LIBRARY}" -fno-sanitize-recover=all)
        target_link_options(${target} PRIVATE "-fsanitize=${ZTDB_SANITIZE_LIBRARY}")
    endif()
endfunction()

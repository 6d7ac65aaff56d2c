# Run by ctest after the tests (CTEST_CUSTOM_POST_TEST): prints the reason of every test
# that skipped itself, which ctest's own summary leaves out, from the log of the run.
#
#   cmake -DLOG=<build>/Testing/Temporary/LastTest.log -P print_skip_reasons.cmake
#
# While ctest runs, the log of this run is still LOG.tmp; LOG itself is the one of the run
# before, and is not read.
if(NOT EXISTS "${LOG}.tmp")
    return()
endif()
file(STRINGS "${LOG}.tmp" lines)
set(reason "")
set(in_reason FALSE)
foreach(line IN LISTS lines)
    if(line MATCHES ": Skipped$")
        # GoogleTest writes "<file>:<line>: Skipped", the message, then "[  SKIPPED ] name".
        set(in_reason TRUE)
        set(reason "")
    elseif(in_reason AND line MATCHES "^\\[  SKIPPED \\] ([^ ]+)")
        set(in_reason FALSE)
        if(reason STREQUAL "")
            set(reason "no reason given")
        endif()
        message(STATUS "skipped ${CMAKE_MATCH_1}: ${reason}")
    elseif(in_reason AND NOT line STREQUAL "")
        if(reason STREQUAL "")
            set(reason "${line}")
        else()
            string(APPEND reason " ${line}")
        endif()
    endif()
endforeach()

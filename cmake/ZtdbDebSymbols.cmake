# Writes the Debian symbols file of a shared library from the dynamic symbols it defines as
# built, every one at the package's version (the first one that has it):
#
#   libztdb.so.1 libztdb1 #MINVER#
#   * Build-Depends-Package: libztdb-dev
#    _ZN10ZtDbFilterC1Ev@Base 1.0.0
#
# Left out as dpkg-gensymbols leaves them: the linker's own symbols. Marked optional, as they
# come and go with inlining and not with the library's interface (the export lists of
# tests/abi leave them out for the same reason): the standard library's template instances
# and the vague-linkage tables of ZtObjectTable.
#
# Run with cmake -P and: LIBRARY, SONAME, PACKAGE, DEV_PACKAGE, VERSION, NM, OUTPUT.
cmake_minimum_required(VERSION 3.25)
foreach(required LIBRARY SONAME PACKAGE DEV_PACKAGE VERSION NM OUTPUT)
    if(NOT DEFINED ${required})
        message(FATAL_ERROR "ZtdbDebSymbols.cmake: ${required} is not set")
    endif()
endforeach()

execute_process(COMMAND "${NM}" -D --defined-only "${LIBRARY}"
    OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "ZtdbDebSymbols.cmake: ${NM} -D ${LIBRARY} failed (${result})")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(symbols)
foreach(line IN LISTS lines)
    if(NOT line MATCHES "([^ ]+)$")
        continue()
    endif()
    set(name "${CMAKE_MATCH_1}")
    if(name MATCHES "^(_init|_fini|_edata|_end|__bss_start|_DYNAMIC|_GLOBAL_OFFSET_TABLE_)$")
        continue()
    endif()
    if(name MATCHES "^_ZN?K?St|^_ZT[VIS]13ZtObjectTable$")
        list(APPEND symbols " (optional)${name}@Base ${VERSION}")
    else()
        list(APPEND symbols " ${name}@Base ${VERSION}")
    endif()
endforeach()
list(REMOVE_DUPLICATES symbols)
list(SORT symbols)
list(JOIN symbols "\n" body)
file(WRITE "${OUTPUT}.new"
     "${SONAME} ${PACKAGE} #MINVER#\n* Build-Depends-Package: ${DEV_PACKAGE}\n${body}\n")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")

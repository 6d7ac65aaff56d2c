# The engines of the SQL layer as the registry loads them: each driver library (ztdbsqlite,
# ztdbpg) is linked by the programs that use its own interface, and beside it an engine
# module, a small plugin that registers the driver's engine, lies in the folder of engines.
# The registry knows the built-in engines by name and module file without loading them and
# loads a module when a target first names its engine (sql/ztdbregistry.cpp), so that a
# program maps only the client libraries of the engines it uses.
#
# The folder is ZTDB_ENGINE_SUBDIR below the folder of libztdbsql, in the build tree as in
# an installation, where the registry finds it from the library's own location.
set(ZTDB_ENGINE_SUBDIR "ztdb/engines")

# ztdb_add_engine(NAME COMPONENT COMPONENT SOURCES FILE... LIBRARIES TARGET...)
# Builds the engine module NAME.so from SOURCES over LIBRARIES (the driver first) into the build tree's
# folder of engines, and installs it in COMPONENT, the driver's runtime component, with a
# run path to the library folder. The target is ztdb_engine_NAME; every one is listed in the
# global property ZTDB_ENGINE_MODULES, which the programs opening targets depend on.
function(ztdb_add_engine name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "COMPONENT" "SOURCES;LIBRARIES")
    set(target ztdb_engine_${name})
    add_library(${target} MODULE ${arg_SOURCES})
    target_link_libraries(${target} PRIVATE ${arg_LIBRARIES})
    ztdb_set_warnings(${target})
    ztdb_install_rpath(rpath "${CMAKE_INSTALL_LIBDIR}/${ZTDB_ENGINE_SUBDIR}")
    set_target_properties(${target} PROPERTIES
        PREFIX ""
        OUTPUT_NAME "${name}"
        LIBRARY_OUTPUT_DIRECTORY "$<TARGET_FILE_DIR:ztdbsql>/${ZTDB_ENGINE_SUBDIR}"
        INSTALL_RPATH "${rpath}")
    ztdb_set_loadable_properties(${target})
    if(ZTDB_INSTALL)
        install(TARGETS ${target}
            LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}/${ZTDB_ENGINE_SUBDIR}"
            COMPONENT ${arg_COMPONENT})
    endif()
    set_property(GLOBAL APPEND PROPERTY ZTDB_ENGINE_MODULES ${target})
endfunction()

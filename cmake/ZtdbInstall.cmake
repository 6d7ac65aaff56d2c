# Installation: both libraries, their headers under include/ztdb, a CMake package giving
# ztdb::ztdb and ztdb::ztcore (with ztdb::sql from sql/ and ztdb::sqlite from sql/sqlite/), and a pkg-config
# file.
include(CMakePackageConfigHelpers)

set(ZTDB_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/ztdb")

install(TARGETS ztcore ztdb
    EXPORT ztdbTargets
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" NAMELINK_COMPONENT Development
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"
    INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/ztdb")
install(FILES ${ZTCORE_PUBLIC_HEADERS} ${ZTDB_PUBLIC_HEADERS}
    DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/ztdb")

install(EXPORT ztdbTargets NAMESPACE ztdb:: DESTINATION "${ZTDB_INSTALL_CMAKEDIR}")
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/ztdbConfig.cmake.in"
    "${CMAKE_CURRENT_BINARY_DIR}/ztdbConfig.cmake"
    INSTALL_DESTINATION "${ZTDB_INSTALL_CMAKEDIR}")
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/ztdbConfigVersion.cmake"
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/ztdbConfig.cmake"
              "${CMAKE_CURRENT_BINARY_DIR}/ztdbConfigVersion.cmake"
    DESTINATION "${ZTDB_INSTALL_CMAKEDIR}")

# The pkg-config file finds the prefix from its own folder, so that it stays right for
# `cmake --install --prefix` and for an installed copy moved elsewhere.
file(RELATIVE_PATH ZTDB_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" ZTDB_PC_TO_PREFIX "${ZTDB_PC_TO_PREFIX}")
set(ZTDB_PC_PREFIX "\${pcfiledir}/${ZTDB_PC_TO_PREFIX}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/ztdb.pc.in" "${CMAKE_CURRENT_BINARY_DIR}/ztdb.pc" @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/ztdb.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

# The installed tree: headers, both libraries, a CMake package and a pkg-config file.

include(CMakePackageConfigHelpers)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zul)
set_target_properties(zul_platform zul_thread PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS zul_platform zul_thread zul EXPORT zul)
install(DIRECTORY include/zul TYPE INCLUDE)
install(EXPORT zul NAMESPACE zul:: FILE zulConfig.cmake DESTINATION ${package_dir})

write_basic_package_version_file(zulConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zulConfigVersion.cmake DESTINATION ${package_dir})

file(RELATIVE_PATH include_from_pkgconfig
    ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(cmake/zul.pc.in zul.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zul.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

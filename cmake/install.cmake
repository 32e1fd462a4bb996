# The installed tree: headers, both libraries, a CMake package and a pkg-config file.

include(CMakePackageConfigHelpers)

set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zul)
set_target_properties(zul_platform zul_thread PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS zul_platform zul_thread zul EXPORT zul)
install(DIRECTORY include/zul TYPE INCLUDE)
install(EXPORT zul NAMESPACE zul:: FILE zulConfig.cmake DESTINATION ${package_dir})

write_basic_package_version_file(zulConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/zulConfigVersion.cmake DESTINATION ${package_dir})

# zul.pc names the tree that `cmake --install --prefix` fills, so its prefix is written when the
# files are installed rather than when the build is configured. pkgconf's --define-prefix takes the
# prefix from where it finds the file, for a tree moved after installing.
foreach(dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE ${CMAKE_INSTALL_${dir}})
        set(pc_${dir} ${CMAKE_INSTALL_${dir}})
    else()
        set(pc_${dir} "\\\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
endforeach()
install(CODE "
    set(prefix \"\${CMAKE_INSTALL_PREFIX}\")
    set(libdir \"${pc_LIBDIR}\")
    set(includedir \"${pc_INCLUDEDIR}\")
    set(version ${PROJECT_VERSION})
    configure_file(${PROJECT_SOURCE_DIR}/cmake/zul.pc.in ${PROJECT_BINARY_DIR}/zul.pc @ONLY)")
install(FILES ${PROJECT_BINARY_DIR}/zul.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

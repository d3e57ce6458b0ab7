# Installation components and the three Debian packages (`cpack` in the build folder):
#   runtime  the plug-in, libtavhost and the device tree
#   dev      the framework headers, a pkg-config file, the CMake package configuration
#   tools    corvane and corvane-sim (the only one that depends on cpp-httplib)
# Each package has its copyright file and documentation under /usr/share/doc/<package>/.
include(CMakePackageConfigHelpers)

set(CORVANE_PACKAGE_MAINTAINER "CorVane developers <corvane@example.invalid>"
    CACHE STRING "Maintainer of the Debian packages (name <address>)")
set(CORVANE_PACKAGE_HOMEPAGE "https://corvane.example.invalid/"
    CACHE STRING "Homepage named by the Debian packages and the pkg-config file")

set(CORVANE_PACKAGE_RUNTIME libcorvane1)
set(CORVANE_PACKAGE_DEV libcorvane-dev)
set(CORVANE_PACKAGE_TOOLS corvane-tools)
set(CORVANE_INSTALL_DEVICE_TREE ${CMAKE_INSTALL_DATADIR}/corvane/device)
set(CORVANE_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/CorVane)
set(CORVANE_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The copyright file, the same in every package.
configure_file(${PROJECT_SOURCE_DIR}/cmake/copyright.in ${PROJECT_BINARY_DIR}/packaging/copyright @ONLY)

# Documentation of a component: the copyright file, and for `withReadme` the README with
# everything it links to, so that each link of the installed README resolves.
function(corvane_install_docs component package withReadme)
    set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
    install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright DESTINATION ${docdir} COMPONENT ${component})
    if(withReadme)
        install(FILES README.md BENCHMARKS.md LICENSE DESTINATION ${docdir} COMPONENT ${component})
        install(FILES examples/corvane.conf examples/sim-users DESTINATION ${docdir}/examples
            COMPONENT ${component})
    endif()
endfunction()

# runtime
install(TARGETS CorVane EXPORT CorVaneTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(DIRECTORY device/ DESTINATION ${CORVANE_INSTALL_DEVICE_TREE} COMPONENT runtime)
corvane_install_docs(runtime ${CORVANE_PACKAGE_RUNTIME} ON)

# dev
file(RELATIVE_PATH CORVANE_PC_TO_PREFIX
    ${CMAKE_INSTALL_PREFIX}/${CORVANE_INSTALL_PKGCONFIGDIR} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" CORVANE_PC_TO_PREFIX "${CORVANE_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/corvane.pc.in ${PROJECT_BINARY_DIR}/packaging/corvane.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/corvane.pc DESTINATION ${CORVANE_INSTALL_PKGCONFIGDIR} COMPONENT dev)
install(EXPORT CorVaneTargets NAMESPACE CorVane:: DESTINATION ${CORVANE_INSTALL_CMAKEDIR} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/CorVaneConfig.cmake.in
    ${PROJECT_BINARY_DIR}/packaging/CorVaneConfig.cmake
    INSTALL_DESTINATION ${CORVANE_INSTALL_CMAKEDIR}
    PATH_VARS CORVANE_INSTALL_DEVICE_TREE)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/packaging/CorVaneConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/packaging/CorVaneConfig.cmake
    ${PROJECT_BINARY_DIR}/packaging/CorVaneConfigVersion.cmake
    DESTINATION ${CORVANE_INSTALL_CMAKEDIR} COMPONENT dev)
corvane_install_docs(dev ${CORVANE_PACKAGE_DEV} OFF)

# tools
if(CORVANE_BUILD_TOOLS)
    # Man pages go compressed, as Debian keeps them.
    find_program(GZIP_PROGRAM gzip REQUIRED)
    set(corvane_man_pages)
    foreach(page corvane.1 corvane-sim.1)
        add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/${page}.gz
            COMMAND ${GZIP_PROGRAM} -9 -n -c ${PROJECT_SOURCE_DIR}/doc/${page} > ${PROJECT_BINARY_DIR}/packaging/${page}.gz
            DEPENDS ${PROJECT_SOURCE_DIR}/doc/${page}
            VERBATIM)
        list(APPEND corvane_man_pages ${PROJECT_BINARY_DIR}/packaging/${page}.gz)
    endforeach()
    add_custom_target(corvane-man-pages ALL DEPENDS ${corvane_man_pages})
    add_dependencies(corvane corvane-man-pages)
    install(FILES ${corvane_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
    install(FILES completion/corvane DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
        COMPONENT tools)
    corvane_install_docs(tools ${CORVANE_PACKAGE_TOOLS} ON)
endif()

set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VENDOR "CorVane developers")
set(CPACK_PACKAGE_CONTACT "${CORVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
if(CORVANE_BUILD_TOOLS)
    list(APPEND CPACK_COMPONENTS_ALL tools)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CORVANE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${CORVANE_PACKAGE_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libtavhost comes from the runtime package, not from the system.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/host)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${CORVANE_PACKAGE_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "CorVane plug-in and host framework library\n The plug-in libCorVane.so.1, the host framework library libtavhost.so.1 and the\n device tree with the default request configuration.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${CORVANE_PACKAGE_DEV})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "qtbase5-dev (>= 5.15)")
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "CorVane development files\n The host framework headers, a pkg-config file (corvane) and the CMake package\n configuration for find_package(CorVane).")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${CORVANE_PACKAGE_TOOLS})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION comm)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "CorVane command line and server simulator\n corvane loads the plug-in and sends requests through it, checks a configuration\n and runs a demo; corvane-sim serves the call-services API with sample data.")
include(CPack)

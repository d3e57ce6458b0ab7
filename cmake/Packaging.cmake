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

# The Debian changelog of every package (a native package's changelog.gz). Its date is the
# release date of this version's section in CHANGELOG.md; a version without a section there
# is not released yet and takes the configure time.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md corvane_release_heading
    REGEX "^## \\[${PROJECT_VERSION}\\] - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$")
if(corvane_release_heading)
    string(REGEX REPLACE ".* - " "" corvane_release_date "${corvane_release_heading}")
    set(corvane_release_date_arguments -d "${corvane_release_date} 00:00:00 UTC")
else()
    set(corvane_release_date_arguments)
endif()
execute_process(COMMAND date -u -R ${corvane_release_date_arguments}
    OUTPUT_VARIABLE CORVANE_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
find_program(GZIP_PROGRAM gzip REQUIRED)
execute_process(COMMAND ${GZIP_PROGRAM} -9 -n -c ${PROJECT_BINARY_DIR}/packaging/changelog
    OUTPUT_FILE ${PROJECT_BINARY_DIR}/packaging/changelog.gz COMMAND_ERROR_IS_FATAL ANY)

# Documentation of a component: the copyright file and the changelog, and for `withReadme`
# the README with everything it links to, so that each link of the installed README resolves.
function(corvane_install_docs component package withReadme)
    set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
    install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${docdir} COMPONENT ${component})
    if(withReadme)
        install(FILES README.md CHANGELOG.md BENCHMARKS.md LICENSE DESTINATION ${docdir} COMPONENT ${component})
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
# The embedding guide and its example host, which builds against the installed files.
install(FILES doc/embedding.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CORVANE_PACKAGE_DEV} COMPONENT dev)
install(FILES examples/embed-host/CMakeLists.txt examples/embed-host/main.cpp
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CORVANE_PACKAGE_DEV}/examples/embed-host COMPONENT dev)

# tools
if(CORVANE_BUILD_TOOLS)
    # Man pages go compressed, as Debian keeps them.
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
# A shlibs file for each package that holds a shared library (CPack reads only this name,
# not a per-component one), so that dpkg-shlibdeps works for programs linked to them.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# libtavhost comes from the runtime package, not from the system.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/host)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${CORVANE_PACKAGE_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# ldconfig runs by dpkg's trigger; the maintainer scripts stand in for the ones CPack would
# write (which call ldconfig themselves) and do nothing.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/cmake/debian/triggers
    ${PROJECT_SOURCE_DIR}/cmake/debian/postinst
    ${PROJECT_SOURCE_DIR}/cmake/debian/postrm)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/libcorvane1.lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${CORVANE_PACKAGE_RUNTIME} COMPONENT runtime)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "CorVane plug-in and host framework library\nThe plug-in libCorVane.so.1, the host framework library\nlibtavhost.so.1 and the device tree with the default request\nconfiguration.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${CORVANE_PACKAGE_DEV})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "qtbase5-dev (>= 5.15)")
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "CorVane development files\nThe host framework headers, a pkg-config file (corvane), the CMake\npackage configuration for find_package(CorVane) and the embedding\nguide with an example host.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${CORVANE_PACKAGE_TOOLS})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION comm)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "CorVane command line and server simulator\ncorvane loads the plug-in and sends requests through it, checks a\nconfiguration and runs a demo; corvane-sim serves the call-services\nAPI with sample data.")
include(CPack)

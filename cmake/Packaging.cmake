# Install rules and the Debian package (`make package`: CPack's DEB generator).
#
# The launcher, the program library and its desktop library live together in a private
# directory, because each is loaded from the launcher's own directory; /usr/bin/vornhub is a
# relative link to the launcher.

set(VORNHUB_IDENTIFIER com.vornpos.hub)
# libexec rather than lib: nothing here is for other programs, and a library under lib would make
# CPack add ldconfig calls that a private directory does not need.
set(VORNHUB_PRIVATE_DIR libexec/vornhub)
set(VORNHUB_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)
set(VORNHUB_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)

install(TARGETS vornhub RUNTIME DESTINATION ${VORNHUB_PRIVATE_DIR})
install(TARGETS vornhub_handover vornhub_program vornhub_desktop LIBRARY DESTINATION ${VORNHUB_PRIVATE_DIR})
install(CODE "
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(MAKE_DIRECTORY \"\${bin}\")
  file(CREATE_LINK ../${VORNHUB_PRIVATE_DIR}/vornhub \"\${bin}/vornhub\" SYMBOLIC)
  message(STATUS \"Installing: \${bin}/vornhub -> ../${VORNHUB_PRIVATE_DIR}/vornhub\")")

install(FILES ${VORNHUB_PACKAGING_DIR}/${VORNHUB_IDENTIFIER}.desktop DESTINATION share/applications)
foreach(icon IN ITEMS "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256"
                      "128x128@2x.png;128x128@2")
  list(GET icon 0 file)
  list(GET icon 1 size)
  install(FILES ${CMAKE_SOURCE_DIR}/config/icons/${file}
          DESTINATION share/icons/hicolor/${size}/apps RENAME ${VORNHUB_IDENTIFIER}.png)
endforeach()
# Every other size of the theme, and the tray's attention icon at all of them, rendered from the
# SVGs beside them (scripts/render_icons.py).
set(VORNHUB_RENDERED_ICONS ${CMAKE_SOURCE_DIR}/config/icons/hicolor)
foreach(size IN ITEMS 16 22 24 32 36 48 64 72 96 128 192 256 512)
  math(EXPR double "${size} * 2")
  foreach(dir IN ITEMS "${size}x${size};${size}" "${size}x${size}@2;${double}")
    list(GET dir 0 theme_dir)
    list(GET dir 1 pixels)
    install(FILES ${VORNHUB_RENDERED_ICONS}/${pixels}/${VORNHUB_IDENTIFIER}-attention.png
            DESTINATION share/icons/hicolor/${theme_dir}/apps)
    if(NOT theme_dir MATCHES "^(32x32|128x128|256x256|128x128@2)$")
      install(FILES ${VORNHUB_RENDERED_ICONS}/${pixels}/${VORNHUB_IDENTIFIER}.png
              DESTINATION share/icons/hicolor/${theme_dir}/apps)
    endif()
  endforeach()
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/config/icons/logo.svg DESTINATION share/icons/hicolor/scalable/apps
        RENAME ${VORNHUB_IDENTIFIER}.svg)
install(FILES ${CMAKE_SOURCE_DIR}/config/icons/attention.svg
        DESTINATION share/icons/hicolor/scalable/apps RENAME ${VORNHUB_IDENTIFIER}-attention.svg)

# Debian wants the changelog and the manual page compressed, without a time stamp in the header.
foreach(doc IN ITEMS changelog vornhub.1)
  add_custom_command(
    OUTPUT ${VORNHUB_PACKAGING_OUT}/${doc}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VORNHUB_PACKAGING_OUT}
    COMMAND sh -c "gzip -9nc \"$0\" > \"$1\"" ${VORNHUB_PACKAGING_DIR}/${doc}
            ${VORNHUB_PACKAGING_OUT}/${doc}.gz
    DEPENDS ${VORNHUB_PACKAGING_DIR}/${doc}
    VERBATIM)
  list(APPEND VORNHUB_PACKAGING_DOCS ${VORNHUB_PACKAGING_OUT}/${doc}.gz)
endforeach()
add_custom_target(vornhub_packaging_docs ALL DEPENDS ${VORNHUB_PACKAGING_DOCS})
install(FILES ${VORNHUB_PACKAGING_OUT}/changelog.gz ${VORNHUB_PACKAGING_DIR}/copyright
        DESTINATION share/doc/vornhub)
install(FILES ${VORNHUB_PACKAGING_OUT}/vornhub.1.gz DESTINATION share/man/man1)
# A policy an administrator copies to /etc/vornhub/policies/managed/ (or recommended/) and edits.
install(FILES ${VORNHUB_PACKAGING_DIR}/policies/10-chain.json
        DESTINATION share/doc/vornhub/examples/policies)

set(VORNHUB_PACKAGE_MAINTAINER "VORN POS <packages@vornpos.com>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vornhub)
set(CPACK_PACKAGE_VENDOR "VORN POS")
set(CPACK_PACKAGE_CONTACT ${VORNHUB_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Dependencies come from the shared libraries the program and its desktop library link. What is
# loaded at run time, where no tool can see it, is named here: the crypto libraries (loaded at
# their first use), the tray and notification libraries, GIO's TLS backend and proxy modules
# (every HTTPS request goes through them) with the PAC runner's service, and the JavaScript
# plugin without which that runner answers "direct" for every PAC file.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libssl3, libsodium23, libayatana-appindicator3-1, libnotify4, glib-networking, glib-networking-services, libproxy1-plugin-webkit")
# The master key lives in a Secret Service; any provider of the interface will do.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | org.freedesktop.secrets")
# A chain's monitoring reads the health file (policy metricsDirectory) with its textfile collector.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "prometheus-node-exporter")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "companion for the VORN POS point-of-sale system")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "VORN Hub lives in the system tray beside the point-of-sale software and
shows one window to review the state of the machine: internet reachability,
clock drift against a server and free disk space.

It installs and updates the VORN desktop applications from the maker's apps
server, keeps local settings in an encrypted database, and tells the user
when a newer version of itself is published. Links of the vornhubapp: and
vornpos-vornhub: schemes open in it.")

# The maker's apt repository: a debconf question (default yes) lets the maintainer scripts add it
# as a source, with the repository's own keyring in Signed-By. Both are build settings, which a
# packer may also change for one `cpack` run (cmake/PackageAptSource.cmake).
set(VORNHUB_APT_REPOSITORY "https://packages.vornpos.com/apt/"
    CACHE STRING "Address of the maker's apt repository the package adds as a source")
set(VORNHUB_APT_KEYRING ${VORNHUB_PACKAGING_DIR}/vornhub-archive-keyring.asc
    CACHE FILEPATH "Public key (exported, armoured or binary) that signs the apt repository")
set(CPACK_VORNHUB_APT_REPOSITORY ${VORNHUB_APT_REPOSITORY})
set(CPACK_VORNHUB_APT_KEYRING ${VORNHUB_APT_KEYRING})
set(CPACK_INSTALL_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/PackageAptSource.cmake)
set(VORNHUB_DEBIAN_SCRIPTS ${VORNHUB_PACKAGING_DIR}/debian)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${VORNHUB_DEBIAN_SCRIPTS}/config
    ${VORNHUB_DEBIAN_SCRIPTS}/templates ${VORNHUB_DEBIAN_SCRIPTS}/postinst
    ${VORNHUB_DEBIAN_SCRIPTS}/postrm)
string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", debconf (>= 0.5) | debconf-2.0")

# Packing never builds: `make package` builds first, and the package test packs a finished build
# while other tests run its program, which a relink would pull out from under them.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)

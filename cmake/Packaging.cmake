# Install rules and the Debian package. On Linux the desktop entry, the hicolor icons and the
# AppStream metainfo are the application bundle: the entry registers the velmora:// scheme, and its
# file name is the identifier the GTK application registers, so the desktop ties windows,
# notifications and the menu entry together. `cmake --install` works into any prefix; the package
# (`./x package`, CPack) installs under /usr. Running from the build tree registers nothing.

include(GNUInstallDirs)

# Must equal the identifier in config/app_config.cpp; tests/install checks it against the running client.
set(VELMORA_APP_ID com.dorvane.velmora.desktop)
set(VELMORA_PACKAGE_NAME velmora-desktop)
set(VELMORA_RELEASE_DATE 2026-12-16)
set(VELMORA_RELEASE_DATE_RFC2822 "Wed, 16 Dec 2026 12:00:00 +0000")
set(VELMORA_PACKAGE_MAINTAINER "Velmora desktop team <desktop@${VELMORA_BASE_DOMAIN}>"
  CACHE STRING "Maintainer of the Debian package, as \"Name <address>\"")

set(pkg_dir "${CMAKE_BINARY_DIR}/packaging")
configure_file("${CMAKE_SOURCE_DIR}/packaging/velmora.metainfo.xml.in"
  "${pkg_dir}/${VELMORA_APP_ID}.metainfo.xml" @ONLY)
configure_file("${CMAKE_SOURCE_DIR}/packaging/changelog.in" "${pkg_dir}/changelog" @ONLY)
find_program(GZIP gzip REQUIRED)
# Debian wants the changelog compressed at the highest level and without a time stamp (-n).
add_custom_command(
  OUTPUT "${pkg_dir}/changelog.gz"
  COMMAND "${GZIP}" -9nkf "${pkg_dir}/changelog"
  DEPENDS "${pkg_dir}/changelog"
  VERBATIM)
add_custom_target(velmora_package_docs ALL DEPENDS "${pkg_dir}/changelog.gz")

install(TARGETS velmora RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${CMAKE_SOURCE_DIR}/src/shell/gtk/velmora.desktop"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/applications" RENAME "${VELMORA_APP_ID}.desktop")
# GIO (browsers, GNOME) finds scheme handlers through the applications folder's mimeinfo.cache:
# a direct install refreshes it, a staged one (DESTDIR, as the package is built) leaves that to
# the package's post-install step, since a package must not ship the cache.
install(CODE "
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    find_program(VELMORA_UPDATE_DESKTOP_DATABASE update-desktop-database)
    if(VELMORA_UPDATE_DESKTOP_DATABASE)
      execute_process(COMMAND \"\${VELMORA_UPDATE_DESKTOP_DATABASE}\" -q
        \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
    endif()
  endif()")
install(FILES "${pkg_dir}/${VELMORA_APP_ID}.metainfo.xml" DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
foreach(size ${VELMORA_ICON_SIZES})
  install(FILES "${VELMORA_ICON_${size}}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
endforeach()
set(doc_dir "${CMAKE_INSTALL_DATADIR}/doc/${VELMORA_PACKAGE_NAME}")
install(FILES "${CMAKE_SOURCE_DIR}/packaging/copyright" "${pkg_dir}/changelog.gz" DESTINATION "${doc_dir}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${VELMORA_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${VELMORA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop client of a private company messenger")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Stage through DESTDIR, so the install step above knows it is building the package.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The long description; CPack puts the summary line above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Velmora connects you to your company's workspace: chat one to one and in
groups, send files and voice messages, assign tasks inside conversations,
and call your colleagues by voice and video with screen sharing.")
# Runtime dependencies come from the libraries the executable links, and voice messages are
# recorded through the web view's MediaRecorder, whose AAC encoder (voaacenc) is in the bad plugins
# that the web view's library only recommends. CPack adds the linked libraries to this list; the
# call engine opens FFmpeg (H.264 decoding) only when a call needs it, so it is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gstreamer1.0-plugins-bad, libavcodec59, libavutil57")
# H.264 and AAC playback in the web view; colour emoji in messages, reactions and the picker (the
# embedded typeface has none).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-libav, fonts-noto-color-emoji")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CMAKE_SOURCE_DIR}/packaging/postinst" "${CMAKE_SOURCE_DIR}/packaging/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# The install as a desktop application: the program in bin/, its desktop entry, its icon at the
# hicolor sizes and its AppStream metainfo; and the Debian package CPack builds from that install.

include(GNUInstallDirs)

set(LUMENWICK_APP_ID "io.lumenwick.desktop")
set(LUMENWICK_PRODUCT_NAME "Lumenwick")
set(LUMENWICK_PROGRAM "lumenwick-desktop")
# The notification service looks the icon up under this name (hicolor/128x128/apps).
set(LUMENWICK_ICON_NAME "lumenwick-desktop")
# GTK names the windows' X class after the program name, which the shell sets to the product's;
# Wayland's app id is the application id, which the entry's file name matches.
set(LUMENWICK_WM_CLASS "Lumenwick")
# SOURCE_DATE_EPOCH, when set, fixes the date, so a rebuilt package is the same package.
string(TIMESTAMP LUMENWICK_RELEASE_DATE "%Y-%m-%d" UTC)

set(_packaging "${CMAKE_SOURCE_DIR}/packaging")
set(_generated "${CMAKE_BINARY_DIR}/packaging")
configure_file("${_packaging}/${LUMENWICK_APP_ID}.desktop.in"
  "${_generated}/${LUMENWICK_APP_ID}.desktop" @ONLY)
configure_file("${_packaging}/${LUMENWICK_APP_ID}.metainfo.xml.in"
  "${_generated}/${LUMENWICK_APP_ID}.metainfo.xml" @ONLY)

# The icon theme's bitmaps, rendered from the one vector source.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
set(LUMENWICK_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(_icon_svg "${_packaging}/icons/${LUMENWICK_ICON_NAME}.svg")
set(_icon_pngs "")
foreach(size IN LISTS LUMENWICK_ICON_SIZES)
  set(_png "${_generated}/icons/${size}x${size}/${LUMENWICK_ICON_NAME}.png")
  add_custom_command(OUTPUT "${_png}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_generated}/icons/${size}x${size}"
    COMMAND "${RSVG_CONVERT}" -w ${size} -h ${size} -f png -o "${_png}" "${_icon_svg}"
    DEPENDS "${_icon_svg}" VERBATIM)
  list(APPEND _icon_pngs "${_png}")
  install(FILES "${_png}"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps")
endforeach()
add_custom_target(lumenwick_icons ALL DEPENDS ${_icon_pngs})

install(TARGETS lumenwick-desktop RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${_generated}/${LUMENWICK_APP_ID}.desktop"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${_icon_svg}" DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps")
install(FILES "${_generated}/${LUMENWICK_APP_ID}.metainfo.xml"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")

# ---- The Debian package ------------------------------------------------------------------------
# Its Depends line is the run-time section of scripts/apt-packages.txt, so the list lives once.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${CMAKE_SOURCE_DIR}/scripts/apt-packages.txt")
file(STRINGS "${CMAKE_SOURCE_DIR}/scripts/apt-packages.txt" _apt_lines)
set(_runtime_packages "")
set(_in_runtime FALSE)
foreach(line IN LISTS _apt_lines)
  if(line MATCHES "^# ")
    if(line MATCHES "^# Run time")
      set(_in_runtime TRUE)
    else()
      set(_in_runtime FALSE)
    endif()
  elseif(_in_runtime)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line)
      list(APPEND _runtime_packages "${line}")
    endif()
  endif()
endforeach()
if(NOT _runtime_packages)
  message(FATAL_ERROR "scripts/apt-packages.txt has no \"# Run time\" section")
endif()
list(JOIN _runtime_packages ", " LUMENWICK_DEB_DEPENDS)

set(CPACK_PACKAGE_NAME "lumenwick")
set(CPACK_PACKAGE_VENDOR "${LUMENWICK_MAKER_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "ADHD-focused productivity app")
set(CPACK_PACKAGE_DESCRIPTION
  "A desktop companion for people with ADHD: focus timer, tasks and recurring tasks with reminders, a wellbeing journal, insights, calendar overlays and an end-to-end encrypted synced account.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://${LUMENWICK_SITE_HOST}/")
set(CPACK_PACKAGE_CONTACT "${LUMENWICK_MAKER_NAME} <${LUMENWICK_SUPPORT_ADDRESS}>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${LUMENWICK_DEB_DEPENDS}")
# Wayland's global shortcuts go through the desktop portal; X11 needs none.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-desktop-portal")
set(CPACK_GENERATOR "DEB")
include(CPack)

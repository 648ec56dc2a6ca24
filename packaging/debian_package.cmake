# The Debian package, made by CPack (cpack -G DEB in a build configured with the prefix /usr;
# scripts/package does both and checks the result).
set(TESSARIL_MAINTAINER "The Tessaril developers <developers@tessaril.io>")

# What Debian asks of every package in /usr/share/doc: the copyright and a compressed changelog.
# The changelog's entry is dated with the release, in the form Debian's changelogs use
# ("Wed, 16 Dec 2026 12:00:00 +0000"), so that every build of a version says the same.
set(iso_date "^([0-9][0-9][0-9][0-9])-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])$")
if(NOT TESSARIL_RELEASE_DATE MATCHES "${iso_date}")
  message(FATAL_ERROR "TESSARIL_RELEASE_DATE is \"${TESSARIL_RELEASE_DATE}\", not YYYY-MM-DD")
endif()
set(release_year ${CMAKE_MATCH_1})
set(release_day ${CMAKE_MATCH_3})
# Month and day as numbers for math(EXPR), without their leading zeros.
string(REGEX REPLACE "^0" "" release_month "${CMAKE_MATCH_2}")
string(REGEX REPLACE "^0" "" release_mday "${release_day}")
# The day of the week by Sakamoto's method: January and February count with the year before.
set(month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
math(EXPR month_index "${release_month} - 1")
list(GET month_offsets ${month_index} month_offset)
set(weekday_year ${release_year})
if(release_month LESS 3)
  math(EXPR weekday_year "${release_year} - 1")
endif()
math(EXPR weekday "(${weekday_year} + ${weekday_year} / 4 - ${weekday_year} / 100 \
  + ${weekday_year} / 400 + ${month_offset} + ${release_mday}) % 7")
set(weekday_names Sun Mon Tue Wed Thu Fri Sat)
list(GET weekday_names ${weekday} weekday_name)
set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET month_names ${month_index} month_name)
set(TESSARIL_CHANGELOG_DATE
  "${weekday_name}, ${release_day} ${month_name} ${release_year} 12:00:00 +0000")
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND gzip -9nf -k ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(tessaril_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tessaril)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaril)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TESSARIL_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TESSARIL_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://tessaril.io/)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "receive files from your phones over the local network")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Tessaril receives files from your phones over the local network. A phone pairs\n"
  "once by scanning a QR code\; after that it sends files over HTTPS, and Tessaril\n"
  "saves them in the Downloads folder under names that never overwrite anything,\n"
  "keeps a history and shows a notification for each.")
# The libraries come from the binary; Qt's platform plugin for X11 and Wayland is loaded at run
# time, so no library names it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# What the program talks to: a keyring for the access token, Avahi for mDNS, xdg-open where no
# file manager answers on D-Bus; Qt's Wayland platform plugin, without which a Wayland session
# shows the program through XWayland, out of reach of the desktop's activation tokens; and Qt's
# own texts (its dialogs, the standard buttons) in the desktop's language, which the program's
# translations build on.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "gnome-keyring | keepassxc, avahi-daemon, xdg-utils, qt6-wayland, qt6-translations-l10n")
# GNOME shows no tray icons without this extension; enabled in Extensions, it takes the icon
# while Tessaril runs.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ufw | firewalld, gnome-shell-extension-appindicator")
# Files in /etc are the administrator's: dpkg keeps their changes across upgrades.
file(WRITE ${CMAKE_BINARY_DIR}/packaging/conffiles "/etc/ufw/applications.d/tessaril\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

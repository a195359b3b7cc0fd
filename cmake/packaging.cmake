# What "make package" builds: on Linux the Debian packages zentab (the desktop calculator and
# zentabctl) and quenmarkd (the rate service and its systemd unit) with CPack, on the MinGW build
# the Windows installer Zentab-setup.exe with NSIS (target zentab_setup).

set(ZENTAB_MAINTAINER "Zentab maintainers <maintainers@zentab.example>"
    CACHE STRING "Maintainer of the packages (name <address>)")
set(zentab_packaging_dir "${PROJECT_SOURCE_DIR}/packaging")
set(zentab_icon_dir "${PROJECT_SOURCE_DIR}/app/icons")

if(CMAKE_CROSSCOMPILING AND WIN32)
  find_program(ZENTAB_MAKENSIS makensis)
  if(NOT ZENTAB_MAKENSIS)
    # Without NSIS the rest of the Windows build still works; only the installer cannot be made.
    add_custom_target(zentab_setup
      COMMAND ${CMAKE_COMMAND} -E echo "makensis not found: install the Debian package nsis"
      COMMAND ${CMAKE_COMMAND} -E false)
    return()
  endif()
  set(setup_exe "${CMAKE_BINARY_DIR}/Zentab-setup.exe")
  set(setup_icon "${PROJECT_SOURCE_DIR}/app/win32/zentab.ico")
  add_custom_command(OUTPUT "${setup_exe}"
    COMMAND "${ZENTAB_MAKENSIS}" -V2 -NOCD
            "-DVERSION=${PROJECT_VERSION}"
            "-DEXE=$<TARGET_FILE:Zentab>"
            "-DICON=${setup_icon}"
            "-DOUTFILE=${setup_exe}"
            "${zentab_packaging_dir}/zentab.nsi"
    DEPENDS Zentab "${zentab_packaging_dir}/zentab.nsi" "${setup_icon}"
    WORKING_DIRECTORY "${zentab_packaging_dir}"
    COMMENT "Making the Windows installer Zentab-setup.exe"
    VERBATIM)
  add_custom_target(zentab_setup DEPENDS "${setup_exe}")
  return()
endif()

if(CMAKE_CROSSCOMPILING OR ZENTAB_FUZZ OR NOT (TARGET zentab AND TARGET zentabctl AND TARGET quenmarkd))
  return()
endif()

# cpack installs only what the packages hold; scripts/package.sh builds those three programs,
# so packaging does not wait for the tests and benchmarks.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# Man pages and the changelog carry the version; Debian wants them compressed, without a time
# stamp in the gzip header so that two builds give the same bytes.
set(generated "${CMAKE_BINARY_DIR}/packaging")
file(MAKE_DIRECTORY "${generated}")
function(zentab_gzip_configured source name)
  configure_file("${source}" "${generated}/${name}" @ONLY)
  execute_process(COMMAND gzip -9nf "${generated}/${name}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${generated}/${name} failed")
  endif()
endfunction()
# zentab's and zentabctl's pages get the programs' own help at build time, by a program linked
# with the same help texts; a page cannot miss a command or option of its program.
foreach(page zentab zentabctl)
  configure_file("${zentab_packaging_dir}/man/${page}.1" "${generated}/${page}.1.in" @ONLY)
  add_custom_command(OUTPUT "${generated}/${page}.1.gz"
    COMMAND zentab_man_page ${page} "${generated}/${page}.1.in" "${generated}/${page}.1"
    COMMAND gzip -9nf "${generated}/${page}.1"
    DEPENDS zentab_man_page "${generated}/${page}.1.in"
    COMMENT "Writing ${page}'s man page"
    VERBATIM)
endforeach()
add_custom_target(zentab_man ALL DEPENDS "${generated}/zentab.1.gz" "${generated}/zentabctl.1.gz")
# quenmarkd's page gets the options of serve from their table at build time, by a program built
# from the same sources as quenmarkd; the page cannot list options the program does not take.
configure_file("${zentab_packaging_dir}/man/quenmarkd.1" "${generated}/quenmarkd.1.in" @ONLY)
add_custom_command(OUTPUT "${generated}/quenmarkd.1.gz"
  COMMAND quenmarkd_man_page "${generated}/quenmarkd.1.in" "${generated}/quenmarkd.1"
  COMMAND gzip -9nf "${generated}/quenmarkd.1"
  DEPENDS quenmarkd_man_page "${generated}/quenmarkd.1.in"
  COMMENT "Writing quenmarkd's man page"
  VERBATIM)
add_custom_target(quenmarkd_man ALL DEPENDS "${generated}/quenmarkd.1.gz")
zentab_gzip_configured("${zentab_packaging_dir}/debian/changelog.in" changelog)

# zentab: the two front ends, the menu entry and the icon in the freedesktop sizes.
install(TARGETS zentab zentabctl RUNTIME DESTINATION bin COMPONENT zentab)
install(FILES "${zentab_packaging_dir}/zentab.desktop" DESTINATION share/applications
        COMPONENT zentab)
foreach(size 16 24 32 48 64 128 256)
  install(FILES "${zentab_icon_dir}/zentab-${size}.png"
          DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME zentab.png COMPONENT zentab)
endforeach()
install(FILES "${zentab_icon_dir}/zentab.svg" DESTINATION share/icons/hicolor/scalable/apps
        COMPONENT zentab)
install(FILES "${generated}/zentab.1.gz" "${generated}/zentabctl.1.gz" DESTINATION share/man/man1
        COMPONENT zentab)

# quenmarkd: the service, the sample table, its settings file and the systemd unit. Debian 12
# keeps units in /lib (its merged /usr makes both paths one, but lintian checks this one).
install(TARGETS quenmarkd RUNTIME DESTINATION bin COMPONENT quenmarkd)
install(FILES "${PROJECT_SOURCE_DIR}/data/rates.csv" "${PROJECT_SOURCE_DIR}/data/zip-directory.csv"
        DESTINATION share/quenmarkd COMPONENT quenmarkd)
install(FILES "${zentab_packaging_dir}/quenmarkd.conf" DESTINATION /etc/quenmarkd
        COMPONENT quenmarkd)
install(FILES "${zentab_packaging_dir}/quenmarkd.service" DESTINATION /lib/systemd/system
        COMPONENT quenmarkd)
install(FILES "${generated}/quenmarkd.1.gz" DESTINATION share/man/man1 COMPONENT quenmarkd)
# The quarterly rate update (a timer, its service, the script and its settings) and the access
# log's rotation.
install(PROGRAMS "${zentab_packaging_dir}/update-rates" DESTINATION libexec/quenmarkd
        COMPONENT quenmarkd)
install(FILES "${zentab_packaging_dir}/quenmarkd-rates.service"
              "${zentab_packaging_dir}/quenmarkd-rates.timer"
        DESTINATION /lib/systemd/system COMPONENT quenmarkd)
install(FILES "${zentab_packaging_dir}/rates-update.conf" DESTINATION /etc/quenmarkd
        COMPONENT quenmarkd)
install(FILES "${zentab_packaging_dir}/quenmarkd.logrotate" DESTINATION /etc/logrotate.d
        RENAME quenmarkd COMPONENT quenmarkd)

foreach(component zentab quenmarkd)
  install(FILES "${zentab_packaging_dir}/debian/copyright" "${generated}/changelog.gz"
          DESTINATION share/doc/${component} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zentab)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "The Zentab developers")
set(CPACK_PACKAGE_CONTACT "${ZENTAB_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL zentab quenmarkd)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies come from dpkg-shlibdeps, as Debian names them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_ZENTAB_PACKAGE_NAME zentab)
set(CPACK_DEBIAN_ZENTAB_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_ZENTAB_DESCRIPTION "US sales-tax calculator
Type a five-digit ZIP code and a purchase amount: Zentab asks a rate service
which sales-tax rates apply there and shows the combined rate, the city,
county and state with their rates, and the tax on the amount.
.
This package holds the desktop program (zentab) and the same calculator for
terminals and scripts (zentabctl). The rate service is in the package
quenmarkd.")
set(CPACK_DEBIAN_ZENTAB_PACKAGE_SUGGESTS quenmarkd)

set(CPACK_DEBIAN_QUENMARKD_PACKAGE_NAME quenmarkd)
set(CPACK_DEBIAN_QUENMARKD_PACKAGE_SECTION net)
# The maintainer scripts make the system user with adduser.
set(CPACK_DEBIAN_QUENMARKD_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_QUENMARKD_PACKAGE_CONTROL_EXTRA
    "${zentab_packaging_dir}/debian/quenmarkd/conffiles"
    "${zentab_packaging_dir}/debian/quenmarkd/postinst"
    "${zentab_packaging_dir}/debian/quenmarkd/prerm"
    "${zentab_packaging_dir}/debian/quenmarkd/postrm")
set(CPACK_COMPONENT_QUENMARKD_DESCRIPTION "sales-tax rate service for the Zentab calculator
quenmarkd answers the rate queries of the Zentab calculator over HTTP from a
rate table in CSV form, keeps merchants and their transactions in SQLite and
serves the merchants' account page.
.
The package runs it as a systemd service (quenmarkd.service) with the
settings in /etc/quenmarkd/quenmarkd.conf and a sample rate table that is
for trying the calculator only.")

include(CPack)

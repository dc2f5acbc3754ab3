# What `cmake --install` puts where, and the .deb made from it with CPack.
# Layout under the prefix: bin/ the program and the device simulators,
# share/tarnwick/frontend the interface, a systemd user unit, a desktop entry
# and its icon.
include(GNUInstallDirs)

install(TARGETS tarnwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Each simulator has its own folder under tools/.
get_property(tool_dirs DIRECTORY ${PROJECT_SOURCE_DIR}/tools PROPERTY SUBDIRECTORIES)
set(tool_targets "")
foreach(dir IN LISTS tool_dirs)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  list(APPEND tool_targets ${targets})
endforeach()
foreach(tool IN LISTS tool_targets)
  get_target_property(kind ${tool} TYPE)
  if(kind STREQUAL "EXECUTABLE")
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/frontend/ DESTINATION ${CMAKE_INSTALL_DATADIR}/tarnwick/frontend
  PATTERN "node_modules" EXCLUDE
  PATTERN "package.json" EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The unit names the program by its full path, which is known only when the
# install runs (CPack installs under its own prefix).
set(unit_out ${PROJECT_BINARY_DIR}/packaging/tarnwick.service)
install(CODE "
  set(TARNWICK_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(TARNWICK_DOCDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DOCDIR}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/packaging/tarnwick.service.in\" \"${unit_out}\" @ONLY)
")
install(FILES ${unit_out} DESTINATION lib/systemd/user)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/tarnwick.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_BINARY_DIR}/tarnwick.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR "Tarnwick")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "station server of an amateur-radio satellite ground station")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Drives the antenna positioner and the transceiver of a satellite ground station, predicts "
  "passes and serves a browser interface, with a tray icon on the desktop or as a headless "
  "systemd user service.")
set(CPACK_PACKAGE_CONTACT "Tarnwick maintainers <tarnwick@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
# Dependencies: the Debian packages of the libraries the program links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-utils")
include(CPack)

# What `cmake --install` puts where, and the packages CPack makes of it: on
# Linux a .deb with the program, the simulator, the man page, the bash
# completion, the README and the reference (docs/usage.md, docs/simulator.md);
# on Windows a .zip with tamblor.exe, the README, the command reference
# (docs/usage.md) and the licence when the tree carries one.
set(CPACK_PACKAGE_NAME tamblor)
set(CPACK_PACKAGE_VENDOR vorrel)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Programming tool for ESP32 and ESP8266")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(TAMBLOR_LICENCE_FILE "")
foreach(name LICENSE LICENCE COPYING LICENSE.md LICENSE.txt)
  if(EXISTS ${CMAKE_SOURCE_DIR}/${name})
    set(TAMBLOR_LICENCE_FILE ${CMAKE_SOURCE_DIR}/${name})
    break()
  endif()
endforeach()

if(WIN32)
  # The references go into docs/ beside the README, where its links look for them.
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION .)
  install(FILES ${CMAKE_SOURCE_DIR}/docs/usage.md DESTINATION docs)
  if(TAMBLOR_LICENCE_FILE)
    install(FILES ${TAMBLOR_LICENCE_FILE} DESTINATION .)
  endif()
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tamblor-${PROJECT_VERSION}-windows-x86_64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  # Debian keeps man pages compressed; -n leaves the time out, so rebuilds match.
  set(TAMBLOR_MAN_PAGE ${CMAKE_BINARY_DIR}/tamblor.1.gz)
  add_custom_command(OUTPUT ${TAMBLOR_MAN_PAGE}
    COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/dist/tamblor.1 > ${TAMBLOR_MAN_PAGE}
    DEPENDS ${CMAKE_SOURCE_DIR}/dist/tamblor.1)
  add_custom_target(tamblor_man_page ALL DEPENDS ${TAMBLOR_MAN_PAGE})
  install(FILES ${TAMBLOR_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/docs/usage.md ${CMAKE_SOURCE_DIR}/docs/simulator.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
  if(TAMBLOR_LICENCE_FILE)
    install(FILES ${TAMBLOR_LICENCE_FILE} DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
  endif()
  install(FILES ${CMAKE_SOURCE_DIR}/dist/tamblor.bash
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tamblor)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER vorrel)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  # dpkg-shlibdeps names the packages of the libraries the programs link:
  # zlib1g, the C and C++ run-times, and unicorn for the simulator when it has it.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)

# The program as a desktop program: `cmake --install` lays out the install root (the
# program and Telvano, the skin files, texts, pictures and sounds, emoticons, the pinyin
# table) with an XDG desktop entry and icon; CPack builds a Debian package of it that
# installs under /opt/zalvo and links the entry, the icon and the program into /usr.
set(ZALVO_XDG_DATA_DIR "share" CACHE STRING
    "Where the desktop entry and icon go (relative to the prefix, or absolute)")

set_target_properties(zalvo PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/res/smiley DESTINATION res
        PATTERN "*.py" EXCLUDE PATTERN "README.md" EXCLUDE)

# The entry names the program where it is installed (the prefix of the install, not
# of the configuration).
install(CODE "set(ZALVO_EXEC \"\${CMAKE_INSTALL_PREFIX}/bin/zalvo\")
  configure_file(\"${PROJECT_SOURCE_DIR}/res/desktop/zalvo.desktop.in\"
                 \"${PROJECT_BINARY_DIR}/desktop/zalvo.desktop\" @ONLY)")
install(FILES ${PROJECT_BINARY_DIR}/desktop/zalvo.desktop DESTINATION ${ZALVO_XDG_DATA_DIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/res/desktop/zalvo.png
        DESTINATION ${ZALVO_XDG_DATA_DIR}/icons/hicolor/256x256/apps)

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "zalvo")
set(CPACK_PACKAGE_VENDOR "Zalvo")
set(CPACK_PACKAGE_CONTACT "Zalvo developers <dev@zalvo.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Enterprise unified-communications desktop client")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX "/opt/zalvo")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/res/desktop/postinst;${PROJECT_SOURCE_DIR}/res/desktop/prerm")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "net")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# libtelvano is the package's own library, found through the program's run path.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/cti")
include(CPack)

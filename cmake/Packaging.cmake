# The program as a desktop program: `cmake --install` lays out the install root (the
# program and Telvano, the skin files, texts, pictures and sounds, emoticons, the pinyin
# table) with an XDG desktop entry and icon; CPack builds a Debian package of it that
# installs under /opt/zalvo and links the entry, the icon and the program into /usr.
set(ZALVO_XDG_DATA_DIR "share" CACHE STRING
    "Where the desktop entry and icon go (relative to the prefix, or absolute)")

set_target_properties(zalvo PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
# The emoticons without the script that draws them and its notes.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/res/smiley DESTINATION res
        PATTERN "*.py" EXCLUDE PATTERN "README.md" EXCLUDE)

# The installed binaries carry no debug information (the build tree's keep it): the
# program alone would be over 100 MB with it.
install(CODE "foreach(binary \"bin/$<TARGET_FILE_NAME:zalvo>\" \"lib/$<TARGET_FILE_NAME:telvano>\"
                        \"lib/$<TARGET_FILE_NAME:zalvo_webengine>\")
    execute_process(COMMAND \"${CMAKE_STRIP}\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${binary}\"
                    RESULT_VARIABLE stripped)
    if(NOT stripped EQUAL 0)
      message(FATAL_ERROR \"could not strip \${binary}\")
    endif()
  endforeach()")

# Installing needs only what is installed built, not every test: `cmake --install`
# takes the build's files, and CPack builds this target first (its install commands run
# before the project's install).
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
add_custom_target(zalvo_deliverables)
add_dependencies(zalvo_deliverables zalvo telvano zalvo_webengine zalvo_pinyin_table)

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
# Every text of the program is Chinese: without a CJK font the windows show boxes. Any
# of the distributions' common ones (shlibdeps adds the libraries' packages to this).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei | fonts-arphic-uming | fonts-arphic-ukai")
# The file dialogs load Qt's own Chinese texts (qtbase_zh_CN); without them they speak
# English inside a Chinese program.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_COMMANDS "${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --target zalvo_deliverables")
# libtelvano is the package's own library, found through the program's run path.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/cti")
include(CPack)

# What `cmake --install` puts under the prefix: the program, its manual page,
# its desktop entry and icons, and its documents.
include(GNUInstallDirs)

option(BMD_DEBIAN_LAYOUT
       "Install as a Debian package lays files out: the manual page and changelog compressed" OFF)

# The date the manual page shows: the newest entry of packaging/changelog.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog bmd_changelog_trailers REGEX "^ -- ")
list(GET bmd_changelog_trailers 0 bmd_newest_trailer)
string(REGEX MATCH "[0-9]+ [A-Z][a-z][a-z] [0-9][0-9][0-9][0-9]" bmd_newest_date
             "${bmd_newest_trailer}")
set(BMD_MAN_DATE "${bmd_newest_date}")
# Where the manual finds the sysop's examples once installed.
set(BMD_EXAMPLES_DIR "${CMAKE_INSTALL_FULL_DOCDIR}/examples")

set(bmd_man ${CMAKE_BINARY_DIR}/doc/bmdinfo.1)
configure_file(${PROJECT_SOURCE_DIR}/doc/bmdinfo.1.in ${bmd_man} @ONLY)
set(bmd_changelog ${PROJECT_SOURCE_DIR}/packaging/changelog)

# Icons: the program's mark at each size, made at build time.
set(BMD_ICON_SIZES 16 32 48 64 128 256)
set(bmd_icons)
foreach(size IN LISTS BMD_ICON_SIZES)
  set(dir ${CMAKE_BINARY_DIR}/icons/${size}x${size}/apps)
  add_custom_command(
    OUTPUT ${dir}/bmdinfo.png
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND make_icon ${size} ${dir}/bmdinfo.png
    DEPENDS make_icon
    COMMENT "Icon ${size}x${size}"
    VERBATIM)
  list(APPEND bmd_icons ${dir}/bmdinfo.png)
endforeach()
set(bmd_installed_extras ${bmd_icons})

if(BMD_DEBIAN_LAYOUT)
  # Debian keeps manual pages and changelogs compressed at gzip's best, with no
  # name or time stamp in the header, so that two builds give the same bytes.
  find_program(GZIP gzip REQUIRED)
  foreach(file IN ITEMS ${bmd_man} ${bmd_changelog})
    get_filename_component(name ${file} NAME)
    set(zipped ${CMAKE_BINARY_DIR}/compressed/${name}.gz)
    add_custom_command(
      OUTPUT ${zipped}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/compressed
      COMMAND sh -c "${GZIP} -9n < \"$1\" > \"$2\"" gzip ${file} ${zipped}
      DEPENDS ${file}
      VERBATIM)
    list(APPEND bmd_installed_extras ${zipped})
  endforeach()
  set(bmd_man ${CMAKE_BINARY_DIR}/compressed/bmdinfo.1.gz)
  set(bmd_changelog ${CMAKE_BINARY_DIR}/compressed/changelog.gz)
endif()
add_custom_target(bmd_install_files ALL DEPENDS ${bmd_installed_extras})

install(TARGETS bmdinfo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${bmd_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/bmdinfo.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(DIRECTORY ${CMAKE_BINARY_DIR}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
# The user's README, not the repository's (which is about building it).
install(FILES ${PROJECT_SOURCE_DIR}/packaging/README ${PROJECT_SOURCE_DIR}/packaging/copyright
              ${bmd_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
if(BMD_DEBIAN_LAYOUT)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME bmdinfo)
endif()
# The sysop's examples (service units, sshd and door setups), when there are any.
if(EXISTS ${PROJECT_SOURCE_DIR}/contrib)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/contrib/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
endif()
# The static page for any static web server (make web-static: the wasm
# build's web-static/), in /usr/share/bmdinfo/web. The package's build
# needs it built first; another build installs it when it is there.
set(BMD_WEB_STATIC ${PROJECT_SOURCE_DIR}/build-wasm/web-static CACHE PATH
    "The static page the wasm build wrote, installed in share/bmdinfo/web")
if(EXISTS ${BMD_WEB_STATIC}/index.html)
  install(DIRECTORY ${BMD_WEB_STATIC}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/bmdinfo/web)
elseif(BMD_DEBIAN_LAYOUT)
  message(FATAL_ERROR "${BMD_WEB_STATIC} is missing: the package ships the static page, "
                      "so build it first (make web-static)")
endif()

# `make package`: a Debian package of what cmake/install.cmake installs, made
# by CPack in the package preset's build (prefix /usr, Debian's layout).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME bmdinfo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "bmdinfo developers")
set(CPACK_PACKAGE_CONTACT "bmdinfo developers <bmdinfo@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
   "information program of the Blackmarrowdelve BBS
Full-screen colour text pages in code page 437 about the Blackmarrowdelve
dial-up bulletin board (how to join, its topics, file areas, chat, doors,
what is coming, and the software house that made the program), and a VGA
320x200 palette demonstration with PC-speaker tones.

A DOS program rebuilt: it carries the small slice of a PC it needs and shows
it in a window, in a terminal, or headless with a JSON trace, PNG
screenshots and a WAV file of its sound.

It serves callers too: over telnet from inetd, systemd socket activation or
socat, or from its own server (one process a caller, limits per address, a
JSON log, its privileges dropped); as a door of a BBS (DOOR32.SYS, DOOR.SYS,
DORINFO1.DEF); over SSH; and as a page in a browser from its own web server,
behind a reverse proxy. The window needs SDL2, which is only recommended.

The board and everyone in it are invented.")
# The SSH server's state folder, made on install and removed on purge.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${PROJECT_SOURCE_DIR}/packaging/postinst;${PROJECT_SOURCE_DIR}/packaging/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# dpkg-shlibdeps finds the libraries each part needs when cpack runs: the
# program's and the SSH module's are its Depends, the window module's its
# Recommends, so that a server can install the program without a desktop
# (cmake/shlibdeps.cmake). libssh stays required: a server is where --ssh
# runs, and a server installs without the recommended packages.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/cpack_project_config.cmake
     CONTENT "set(bmd_program \"$<TARGET_FILE:bmdinfo>\")
set(bmd_ssh_module \"$<TARGET_FILE:bmdinfo-ssh>\")
set(bmd_window_module \"$<TARGET_FILE:bmdinfo-window>\")
set(bmd_shlibdeps_dir \"${CMAKE_BINARY_DIR}/shlibdeps\")
include(\"${PROJECT_SOURCE_DIR}/cmake/shlibdeps.cmake\")
")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/cpack_project_config.cmake)
include(CPack)

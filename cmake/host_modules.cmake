# Hosts as modules of their own, which the program loads only to run that
# host: the window's (SDL2, X11, Wayland, PulseAudio) only when a window is
# to open, the SSH server's (libssh, libcrypto, Kerberos) only for --ssh.
# Every other run maps none of them, a server can go without the desktop's,
# and a server's forks do not pay for mappings it never uses.
include(GNUInstallDirs)

# The layers a module holds a copy of: whatever goes into a shared object is
# position independent.
set_target_properties(
  bmd_window bmd_ssh bmd_telnet_session bmd_terminal bmd_telnet bmd_encoding bmd_server
  bmd_drop_file bmd_host bmd_app bmd_pages bmd_demo bmd_console bmd_machine bmd_assets
  bmd_render bmd_audio PROPERTIES POSITION_INDEPENDENT_CODE ON)

# bmd_host_module(NAME SOURCE LIBRARIES...): the module NAME.so from its
# entry SOURCE and the host's LIBRARIES, beside the program and installed in
# lib/bmdinfo.
function(bmd_host_module name source)
  add_library(${name} MODULE ${source})
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  target_link_libraries(${name} PRIVATE ${ARGN} bmd_warnings)
  # The module holds its own copy of the layers below its host; none of them
  # is exported, so that they never stand in for the program's. Every symbol
  # is resolved when it is linked.
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
  add_dependencies(bmdinfo ${name})
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/bmdinfo)
endfunction()

bmd_host_module(bmdinfo-window ${PROJECT_SOURCE_DIR}/src/host/window/module/module_entry.cpp
                bmd_window SDL2::SDL2)
bmd_host_module(bmdinfo-ssh ${PROJECT_SOURCE_DIR}/src/host/ssh/module/module_entry.cpp bmd_ssh)

# The program looks for a module beside itself, then here relative to its
# own folder once installed.
file(RELATIVE_PATH bmd_module_dir ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/bmdinfo)
target_compile_definitions(bmd_entry PRIVATE BMD_MODULE_DIR="${bmd_module_dir}")
target_link_libraries(bmd_entry PRIVATE ${CMAKE_DL_LIBS})

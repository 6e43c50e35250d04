# The window host as a module of its own, which the program loads only when a
# window is to open: headless and terminal runs never map SDL2, X11, Wayland
# or PulseAudio, and a server can go without them.
include(GNUInstallDirs)

add_library(bmdinfo-window MODULE ${PROJECT_SOURCE_DIR}/src/host/window/module/module_entry.cpp)
set_target_properties(bmdinfo-window PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY
                                                          ${CMAKE_BINARY_DIR})
target_link_libraries(bmdinfo-window PRIVATE bmd_window SDL2::SDL2 bmd_warnings)
# The module holds its own copy of the layers below the window; none of them
# is exported, so that they never stand in for the program's. Every symbol
# is resolved when it is linked.
target_link_options(bmdinfo-window PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
# Whatever goes into a shared object is position independent.
set_target_properties(bmd_window bmd_host bmd_app bmd_pages bmd_demo bmd_console bmd_machine
                      bmd_assets bmd_render bmd_audio PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The program looks for the module beside itself, then here relative to its
# own folder once installed.
file(RELATIVE_PATH bmd_window_module_dir ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBDIR}/bmdinfo)
target_compile_definitions(bmd_entry PRIVATE BMD_WINDOW_MODULE_DIR="${bmd_window_module_dir}")
target_link_libraries(bmd_entry PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(bmdinfo bmdinfo-window)
install(TARGETS bmdinfo-window LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/bmdinfo)

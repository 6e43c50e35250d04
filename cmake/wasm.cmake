# The program for a browser page with no server, bmdinfo.js and bmdinfo.wasm:
# the machine and the program (the layers above), the run sequence and the
# clock drivers, the web page's messages, and the page's host (src/host/wasm).
add_library(bmd_run STATIC src/host/run.cpp src/host/clocks.cpp)
target_include_directories(bmd_run PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(bmd_run PUBLIC bmd_app PRIVATE bmd_warnings)
add_library(bmd_web_protocol STATIC src/host/web/protocol.cpp src/host/render/screen_view.cpp)
target_include_directories(bmd_web_protocol PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(bmd_web_protocol PUBLIC bmd_machine PRIVATE bmd_warnings)
add_library(bmd_wasm STATIC src/host/wasm/page_link.cpp src/host/wasm/page_session.cpp)
target_link_libraries(bmd_wasm PUBLIC bmd_run bmd_web_protocol PRIVATE bmd_warnings)

add_executable(bmdinfo src/host/wasm/page_entry.cpp)
target_link_libraries(bmdinfo PRIVATE bmd_wasm bmd_warnings)
set(page_imports ${PROJECT_SOURCE_DIR}/src/host/wasm/page_imports.js)
set(page_api ${PROJECT_SOURCE_DIR}/src/host/wasm/page_api.js)
# The program blocks in key waits and clock reads; Asyncify unwinds it to the
# browser there and resumes it, with no threads (no SharedArrayBuffer, so no
# headers the static host must send). createBmdinfo() makes a module; node
# loads it for the tests.
target_link_options(bmdinfo PRIVATE
  -sASYNCIFY -sASYNCIFY_IMPORTS=[bmd_wait_for_page]
  -sMODULARIZE -sEXPORT_NAME=createBmdinfo -sENVIRONMENT=web,node
  -sEXPORTED_FUNCTIONS=[_bmd_run] -sEXPORTED_RUNTIME_METHODS=[ccall]
  -sFILESYSTEM=0 --js-library=${page_imports} --post-js=${page_api})
# Emscripten's optimiser finds Debian's acorn through NODE_PATH.
set_target_properties(bmdinfo PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
  LINK_DEPENDS "${page_imports};${page_api}"
  CXX_LINKER_LAUNCHER "${CMAKE_COMMAND};-E;env;NODE_PATH=/usr/share/nodejs")

# The static page, build-wasm/web-static/: the page with the program in it
# for any static web server, each file named with a checksum of its bytes,
# and bmdinfo.html, all of it in one file (tools/web_assets --static). The
# favicon is the program's icon at 32 x 32.
file(GLOB web_page CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/host/web/page/*)
set(web_static ${CMAKE_BINARY_DIR}/web-static)
set(favicon ${CMAKE_BINARY_DIR}/favicon.png)
add_custom_command(
  OUTPUT ${favicon}
  COMMAND make_icon 32 ${favicon}
  DEPENDS make_icon
  COMMENT "The favicon from the title picture"
  VERBATIM)
add_custom_command(
  OUTPUT ${web_static}/index.html ${web_static}/bmdinfo.html
  COMMAND web_assets --static ${web_static} ${PROJECT_SOURCE_DIR}/src/host/web/page
          $<TARGET_FILE:bmdinfo> ${CMAKE_BINARY_DIR}/bmdinfo.wasm ${favicon}
  DEPENDS web_assets bmdinfo ${favicon} ${web_page}
  COMMENT "The static page in web-static/"
  VERBATIM)
add_custom_target(web_static ALL DEPENDS ${web_static}/index.html)

# What a WebAssembly build runs while it builds: a native build's tools (the
# release preset's by default), as what emscripten makes runs only in a page
# or in node.
set(BMD_NATIVE_BUILD ${PROJECT_SOURCE_DIR}/build CACHE PATH
    "A native build of bmdinfo whose tools make the generated sources")
# The font tables; the static page's files and tables (web_assets) and its
# favicon (make_icon).
foreach(tool ttf_font_to_cpp web_assets make_icon)
  set(native_tool ${BMD_NATIVE_BUILD}/tools/${tool})
  if(NOT EXISTS ${native_tool})
    message(FATAL_ERROR "${native_tool} is missing: build the release preset first "
                        "(cmake --preset release && cmake --build --preset release)")
  endif()
  add_executable(${tool} IMPORTED)
  set_target_properties(${tool} PROPERTIES IMPORTED_LOCATION ${native_tool})
endforeach()

# The program ends by unwinding C++ exceptions, also from inside a wait that
# Asyncify resumed.
add_compile_options(-fexceptions)
add_link_options(-fexceptions)

# What a WebAssembly build runs while it builds: a native build's tools (the
# release preset's by default), as what emscripten makes runs only in a page
# or in node.
set(BMD_NATIVE_BUILD ${PROJECT_SOURCE_DIR}/build CACHE PATH
    "A native build of bmdinfo whose tools make the generated sources")
set(native_font_tool ${BMD_NATIVE_BUILD}/tools/ttf_font_to_cpp)
if(NOT EXISTS ${native_font_tool})
  message(FATAL_ERROR "${native_font_tool} is missing: build the release preset first "
                      "(cmake --preset release && cmake --build --preset release)")
endif()
add_executable(ttf_font_to_cpp IMPORTED)
set_target_properties(ttf_font_to_cpp PROPERTIES IMPORTED_LOCATION ${native_font_tool})

# The program ends by unwinding C++ exceptions, also from inside a wait that
# Asyncify resumed.
add_compile_options(-fexceptions)
add_link_options(-fexceptions)

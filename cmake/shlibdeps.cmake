# Read by cpack (see cmake/package.cmake): the package's Depends and
# Recommends from dpkg-shlibdeps. A library both parts need stays in Depends
# only. dpkg-shlibdeps wants a debian/control beside it, so it runs in a
# folder of its own with the least such a file holds.
if(CPACK_GENERATOR STREQUAL "DEB")
  file(MAKE_DIRECTORY ${bmd_shlibdeps_dir}/debian)
  file(WRITE ${bmd_shlibdeps_dir}/debian/control
       "Source: bmdinfo\n\nPackage: bmdinfo\nArchitecture: any\n")
  execute_process(
    COMMAND dpkg-shlibdeps -O -dDepends -e${bmd_program} -e${bmd_ssh_module} -dRecommends
            -e${bmd_window_module}
    WORKING_DIRECTORY ${bmd_shlibdeps_dir}
    OUTPUT_VARIABLE found
    ERROR_VARIABLE complaints
    RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-shlibdeps failed: ${complaints}")
  endif()
  foreach(field Depends Recommends)
    if(NOT found MATCHES "shlibs:${field}=([^\n]+)")
      message(FATAL_ERROR "dpkg-shlibdeps found no ${field}: ${found}${complaints}")
    endif()
    string(TOUPPER ${field} upper)
    set(CPACK_DEBIAN_PACKAGE_${upper} "${CMAKE_MATCH_1}")
  endforeach()
endif()

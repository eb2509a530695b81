# The interface's source files, whose edits make dist/ stale: everything under
# src/ except tests, plus the page, the package description and the build
# scripts. Shared by the configure step (for DEPENDS) and by embed_ui.cmake
# (the freshness check at build time).
function(quilmor_ui_sources out ui_dir)
  if(CMAKE_SCRIPT_MODE_FILE)
    # Script mode has no configure step to re-run.
    file(GLOB_RECURSE sources ${ui_dir}/src/*)
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ui_dir}/src/*)
  endif()
  list(FILTER sources EXCLUDE REGEX "(\\.test\\.|/test/)")
  foreach(extra index.html package.json build.mjs fontSubset.mjs)
    if(EXISTS ${ui_dir}/${extra})
      list(APPEND sources ${ui_dir}/${extra})
    endif()
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# Writes the menu entry for the prefix being installed to; run by the install step with
# bin_dir, data_dir (relative to the prefix, or absolute), entry_in and entry_out set.
foreach(dir bin_dir data_dir)
  if(IS_ABSOLUTE "${${dir}}")
    set(${dir}_full "${${dir}}")
  else()
    set(${dir}_full "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
set(SHIMMERPOOL_PROGRAM "${bin_dir_full}/shimmerpool")
set(SHIMMERPOOL_INPUT_DIR "${data_dir_full}/shimmerpool")
configure_file("${entry_in}" "${entry_out}" @ONLY)

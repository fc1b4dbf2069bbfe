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
# Exec= splits its value at spaces: a program path with a space or another reserved character goes in
# double quotes. The four that would need escapes inside those quotes are refused.
if(SHIMMERPOOL_PROGRAM MATCHES "[\"`$\\]")
  message(FATAL_ERROR "A menu entry cannot name ${SHIMMERPOOL_PROGRAM}: choose a prefix without \", `, $ or \\")
endif()
if(SHIMMERPOOL_PROGRAM MATCHES "[ \t'><~|&;*?#()]")
  set(SHIMMERPOOL_PROGRAM "\"${SHIMMERPOOL_PROGRAM}\"")
endif()
set(SHIMMERPOOL_INPUT_DIR "${data_dir_full}/shimmerpool")
configure_file("${entry_in}" "${entry_out}" @ONLY)

# Writes the launcher, the menu entry and the README for the prefix being installed to. Run by the install
# step with games_dir, program_dir, input_dir, bin_dir, data_root_dir (each relative to the prefix, or
# absolute), input_names, templates and build_dir set.
foreach(dir games_dir program_dir input_dir bin_dir data_root_dir)
  if(IS_ABSOLUTE "${${dir}}")
    set(${dir}_full "${${dir}}")
  else()
    set(${dir}_full "${CMAKE_INSTALL_PREFIX}/${${dir}}")
  endif()
endforeach()
set(SHIMMERPOOL_LAUNCHER "${games_dir_full}/shimmerpool")
set(SHIMMERPOOL_PROGRAM "${program_dir_full}/shimmerpool")
set(SHIMMERPOOL_TOOL "${bin_dir_full}/shimmerpool-assets")
set(SHIMMERPOOL_INPUT_DIR "${input_dir_full}")
set(SHIMMERPOOL_INPUT_NAMES "${input_names}")

# Exec= splits its value at spaces: a program path with a space or another reserved character goes in
# double quotes. The four that would need escapes inside those quotes are refused.
set(SHIMMERPOOL_ENTRY_EXEC "${SHIMMERPOOL_LAUNCHER}")
if(SHIMMERPOOL_ENTRY_EXEC MATCHES "[\"`$\\]")
  message(FATAL_ERROR "A menu entry cannot name ${SHIMMERPOOL_ENTRY_EXEC}: choose a prefix without \", `, $ or \\")
endif()
if(SHIMMERPOOL_ENTRY_EXEC MATCHES "[ \t'><~|&;*?#()]")
  set(SHIMMERPOOL_ENTRY_EXEC "\"${SHIMMERPOOL_ENTRY_EXEC}\"")
endif()
# The launcher quotes its folders for the shell.
foreach(path SHIMMERPOOL_PROGRAM SHIMMERPOOL_INPUT_DIR)
  string(REPLACE "'" "'\\''" quoted "${${path}}")
  set(${path}_QUOTED "'${quoted}'")
endforeach()

# Written first into a folder of the build tree of their own for this destination, then installed as any
# file is (the folders made on the way get the usual permissions, whatever the umask).
string(SHA1 key "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(staging "${build_dir}/install-time/${key}")
macro(write template destination)
  get_filename_component(name "${destination}" NAME)
  get_filename_component(folder "${destination}" DIRECTORY)
  configure_file("${templates}/${template}" "${staging}/${name}" @ONLY)
  file(INSTALL "${staging}/${name}" DESTINATION "${folder}" ${ARGN})
endmacro()
write(shimmerpool.sh.in "${SHIMMERPOOL_LAUNCHER}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
write(shimmerpool.desktop.in "${data_root_dir_full}/applications/shimmerpool.desktop")
write(README.in "${data_root_dir_full}/doc/shimmerpool/README")

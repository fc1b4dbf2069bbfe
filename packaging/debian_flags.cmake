# Debian's build flags with all hardening, as a Debian package build takes them: CMake reads neither
# CPPFLAGS nor dpkg-buildflags itself. The build folder's path is mapped away like the source's, so that
# two builds in two folders give the same binaries (the build ids hash the debug information).
find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
if(NOT DEFINED ENV{DEB_BUILD_MAINT_OPTIONS})
  set(ENV{DEB_BUILD_MAINT_OPTIONS} hardening=+all)
endif()
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  # From the source folder: its path is the one dpkg-buildflags maps to ".".
  execute_process(COMMAND ${DPKG_BUILDFLAGS} --get ${kind} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE debian_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endforeach()
# The flags are one string split at spaces, and the folders' paths may hold some: the path maps go in as
# options of their own.
foreach(kind CPPFLAGS CXXFLAGS)
  string(REPLACE "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=." "" debian_${kind} "${debian_${kind}}")
endforeach()
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=." "-ffile-prefix-map=${CMAKE_BINARY_DIR}=.")
# The per-type flags would come after and override these (-O3 over -O2).
set(CMAKE_BUILD_TYPE None CACHE STRING "Build type" FORCE)
string(APPEND CMAKE_CXX_FLAGS " ${debian_CPPFLAGS} ${debian_CXXFLAGS}")
string(APPEND CMAKE_EXE_LINKER_FLAGS " ${debian_LDFLAGS}")
string(APPEND CMAKE_MODULE_LINKER_FLAGS " ${debian_LDFLAGS}")

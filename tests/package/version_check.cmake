# cmake -DSOURCE=DIR -DVERSION=V -DHOMEPAGE=URL -P version_check.cmake: debian/changelog's latest entry is of
# the build's version V (its upstream part's numbers), and debian/control's Homepage is the build's URL.
# cmake -DFORMS=ON -P version_check.cmake: the forms of Debian versions a packager writes, taken apart.
cmake_minimum_required(VERSION 3.24)
include(${CMAKE_CURRENT_LIST_DIR}/../../packaging/debian_version.cmake)
set(failed FALSE)
macro(expect what got wanted)
  if(NOT "${got}" STREQUAL "${wanted}")
    message(SEND_ERROR "${what}: \"${got}\", not \"${wanted}\"")
    set(failed TRUE)
  endif()
endmacro()

if(FORMS)
  # version | epoch | upstream | revision | release (the numbers project() holds)
  set(forms
    "1.0.0-1||1.0.0|1|1.0.0"
    "1.0.0+ds-1||1.0.0+ds|1|1.0.0"
    "1.0.0+dfsg1-2ubuntu0.1||1.0.0+dfsg1|2ubuntu0.1|1.0.0"
    "1.0.0~rc1-1||1.0.0~rc1|1|1.0.0"
    "1:1.0.0-1|1|1.0.0|1|1.0.0"
    "1.0.0+git20260101.cc9b075-1||1.0.0+git20260101.cc9b075|1|1.0.0"
    "1.0.0||1.0.0||1.0.0"
    "2:1.2-3-4|2|1.2-3|4|"
    "1.0.0a-1||1.0.0a|1|")
  foreach(form IN LISTS forms)
    string(REPLACE "|" ";" parts "${form}|")
    list(GET parts 0 version)
    debian_version(${version} got)
    set(k 1)
    foreach(part epoch upstream revision release)
      list(GET parts ${k} wanted)
      expect("${version}: ${part}" "${got_${part}}" "${wanted}")
      math(EXPR k "${k} + 1")
    endforeach()
    if(got_release STREQUAL "")
      if(NOT got_error MATCHES "is not numbers, then nothing, \\+ or ~")
        message(SEND_ERROR "${version}: no reason given (\"${got_error}\")")
        set(failed TRUE)
      endif()
    elseif(got_error)
      message(SEND_ERROR "${version}: ${got_error}")
      set(failed TRUE)
    endif()
  endforeach()
  foreach(bad "a1.0-1" "1.0 -1" ":1.0-1" "1.0-")
    debian_version("${bad}" got)
    if(NOT got_error)
      message(SEND_ERROR "\"${bad}\" was taken for a version")
      set(failed TRUE)
    endif()
  endforeach()
  # A changelog's entries, the newest first, each with its date.
  set(changelog ${CMAKE_CURRENT_BINARY_DIR}/version-check-changelog)
  file(WRITE ${changelog} "shimmerpool (1:1.1.0~rc1-1) unstable; urgency=medium\n\n  * Candidate.\n\n"
    " -- A B <a@b.c>  Sat, 03 Jan 2027 09:30:00 +0100\n\nshimmerpool (1.0.0) unstable; urgency=low\n\n"
    "  * First.\n\n -- A B <a@b.c>  Tue, 22 Dec 2026 06:00:00 +0000\n")
  debian_changelog(${changelog} entries)
  file(REMOVE ${changelog})
  expect("the changelog's versions" "${entries_VERSIONS}" "1:1.1.0~rc1-1;1.0.0")
  expect("the changelog's dates" "${entries_DATES}" "2027-01-03;2026-12-22")
else()
  debian_changelog(${SOURCE}/debian/changelog latest)
  list(GET latest_VERSIONS 0 version)
  debian_version(${version} latest)
  if(latest_error)
    message(SEND_ERROR "debian/changelog's latest entry: ${latest_error}")
    set(failed TRUE)
  endif()
  expect("the upstream version of debian/changelog's ${version}, against project()'s" "${latest_release}" "${VERSION}")
  file(STRINGS ${SOURCE}/debian/control homepage REGEX "^Homepage: ")
  expect("debian/control's homepage, against project()'s" "${homepage}" "Homepage: ${HOMEPAGE}")
  if(NOT failed)
    message(STATUS "debian/changelog's ${version} is version ${VERSION}; the homepage is ${HOMEPAGE}")
  endif()
endif()
if(failed)
  message(FATAL_ERROR "version check failed")
endif()

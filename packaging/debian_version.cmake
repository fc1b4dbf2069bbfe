# Debian's versions as the packages and the metainfo need them, read from debian/changelog by CMake alone
# (no dpkg): [EPOCH:]UPSTREAM[-REVISION], Debian Policy 5.6.12.
#
#   debian_version(VERSION PREFIX): the parts of VERSION in PREFIX_EPOCH (empty without one), PREFIX_UPSTREAM,
#   PREFIX_REVISION (empty for a native package) and PREFIX_RELEASE: the upstream version's leading numbers as
#   project() takes them (1.0.0 of 1.0.0, 1.0.0+ds, 1.0.0~rc1 and 1.0.0+git20260101.cc9b075), empty when
#   the numbers are followed by anything but "+" (a repack, a snapshot after) or "~" (a candidate before);
#   PREFIX_ERROR says what is wrong with VERSION, or is empty.
function(debian_version version prefix)
  set(epoch)
  set(upstream ${version})
  set(revision)
  set(release)
  set(error)
  if(upstream MATCHES "^([0-9]+):(.*)$")
    set(epoch ${CMAKE_MATCH_1})
    set(upstream ${CMAKE_MATCH_2})
  endif()
  # The revision follows the last hyphen; the upstream part may hold hyphens only when there is one.
  if(upstream MATCHES "^(.+)-([A-Za-z0-9.+~]+)$")
    set(upstream ${CMAKE_MATCH_1})
    set(revision ${CMAKE_MATCH_2})
  endif()
  if(NOT upstream MATCHES "^[0-9][A-Za-z0-9.+~-]*$")
    set(error "\"${version}\" is not a Debian version")
  elseif(upstream MATCHES "^([0-9]+(\\.[0-9]+)*)([+~].*)?$")
    set(release ${CMAKE_MATCH_1})
  else()
    set(error "the upstream version \"${upstream}\" of \"${version}\" is not numbers, then nothing, + or ~")
  endif()
  foreach(part epoch upstream revision release error)
    set(${prefix}_${part} "${${part}}" PARENT_SCOPE)
  endforeach()
endfunction()

# debian_changelog(CHANGELOG PREFIX): each entry's version, from the newest down, in the list PREFIX_VERSIONS,
# and its date (YYYY-MM-DD, from its trailer) in PREFIX_DATES.
function(debian_changelog changelog prefix)
  file(STRINGS ${changelog} lines REGEX "^[a-z0-9][a-z0-9.+-]* \\(|^ -- ")
  set(versions)
  set(dates)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[a-z0-9][a-z0-9.+-]* \\(([^)]+)\\)")
      list(APPEND versions ${CMAKE_MATCH_1})
    elseif(line MATCHES ", ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
      set(date ${CMAKE_MATCH_3})
      set(day ${CMAKE_MATCH_1})
      list(FIND months ${CMAKE_MATCH_2} month)
      math(EXPR month "${month} + 1")
      foreach(n ${month} ${day})
        math(EXPR n "${n}")
        if(n LESS 10)
          set(n 0${n})
        endif()
        string(APPEND date -${n})
      endforeach()
      list(APPEND dates ${date})
    endif()
  endforeach()
  set(${prefix}_VERSIONS ${versions} PARENT_SCOPE)
  set(${prefix}_DATES ${dates} PARENT_SCOPE)
endfunction()

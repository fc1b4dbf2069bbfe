# The Debian package: cpack -G DEB in the build folder.
set(CPACK_PACKAGE_NAME shimmerpool)
set(CPACK_PACKAGE_VENDOR "shimmerpool developers")
if(NOT CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "shimmerpool developers <maintainers@users.noreply.c-seed-0cad3e3e.example>")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sunlight shimmering over the floor of a pool")
set(CPACK_PACKAGE_DESCRIPTION "shimmerpool shows a tiled pool floor and a seashell as if they lay under
water, with the bright, wavy network of light that sunshine makes on the
bottom of a swimming pool drifting over both. Turn the scene with the mouse,
move the light around it, choose a lamp or sunlight, make the ripples larger
or smaller, or stop them to look closer.

It comes with shimmerpool-assets, which makes new sets of its pictures and
shell: another water surface, a deeper pool, finer or coarser patterns.")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
# The menu entry is written with the prefix the package installs to, not a temporary folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)

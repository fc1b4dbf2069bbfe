# The Debian packages: cpack -G DEB in the build folder makes shimmerpool (this machine's architecture) and
# shimmerpool-data (architecture-independent).
set(CPACK_PACKAGE_NAME shimmerpool)
set(CPACK_PACKAGE_VENDOR "shimmerpool developers")
if(NOT CPACK_PACKAGE_CONTACT)
  set(CPACK_PACKAGE_CONTACT "shimmerpool developers <maintainers@users.noreply.c-seed-0cad3e3e.example>")
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
# The launcher and the menu entry are written with the prefix the packages install to, not a temporary folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Time stamps from the sources, not from the build (see cpack_time.cmake).
set(CPACK_SHIMMERPOOL_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_time.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack_folders.cmake)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program data)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The data serve the game alone; the programs' package also holds a general tool in /usr/bin.
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${SHIMMERPOOL_HOMEPAGE})

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME shimmerpool)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SHLIBDEPS ON)
# The program is of no use without its set; the set is made for the program (as Debian's game/-data pairs).
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "shimmerpool-data (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_PROGRAM_DESCRIPTION "underwater caustics demo and caustics texture generator
shimmerpool shows a tiled pool floor and a seashell as if they lay under
water, with the bright, wavy network of light that sunshine makes on the
bottom of a swimming pool drifting over both, drawn with OpenGL. Turn the
scene with the mouse, move the light around it, choose a lamp or sunlight,
make the ripples larger or smaller, or stop them to look closer.
.
shimmerpool-assets is a caustics texture generator and model converter. It
traces sunlight through a wind-driven sea onto a pool floor and writes the
light gathered there as seamless, looping caustic textures: new inputs for
shimmerpool (another sea, a deeper pool, a lower sun, finer or coarser
patterns), or PNG frames and sprite sheets for other uses. It also turns a
model of your own (OBJ, glTF, STL, PLY, FBX, Collada, 3DS and others) into
the object under the water.")

set(CPACK_DEBIAN_DATA_PACKAGE_NAME shimmerpool-data)
set(CPACK_DEBIAN_DATA_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DATA_PACKAGE_RECOMMENDS shimmerpool)
set(CPACK_COMPONENT_DATA_DESCRIPTION "underwater caustics demo - default scene
shimmerpool shows a tiled pool floor and a seashell as if they lay under
water, with moving caustics, the bright network of light that sunshine
makes on the bottom of a pool.
.
This package holds the scene it shows by default: 32 frames of caustics,
the floor tile and the seashell.")

include(CPack)

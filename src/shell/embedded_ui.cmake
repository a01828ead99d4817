# The web interface: npm installs ui/'s packages from its lock file and builds the page into this
# build tree's ui-dist, and embed_ui_files turns that into the table of embedded_ui.h. The page
# is built again only when a file it is made from changes, so a C++ change never rebuilds it.
# The installed packages are shared by every build tree (the page's sources resolve them from
# ui/node_modules): npm ci runs under a lock and only when the lock file's contents differ from
# those it was last run for, leaving the stamp untouched otherwise, so that one tree's build
# never makes another rebuild its page.
find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

set(ui_dir ${PROJECT_SOURCE_DIR}/ui)
set(ui_installed ${ui_dir}/node_modules/.installed-from-lock)
add_custom_command(
  OUTPUT ${ui_installed}
  COMMAND ${CMAKE_COMMAND} -E env NPM=${NPM_EXECUTABLE} NPM_CI_STAMP=${ui_installed} ${PROJECT_SOURCE_DIR}/scripts/npm-ci --no-audit --no-fund --loglevel=error
  WORKING_DIRECTORY ${ui_dir}
  DEPENDS ${ui_dir}/package.json ${ui_dir}/package-lock.json
  COMMENT "Installing the interface's npm packages"
  VERBATIM)

file(GLOB_RECURSE ui_sources CONFIGURE_DEPENDS ${ui_dir}/src/* ${ui_dir}/public/*
     ${ui_dir}/scripts/*)
list(FILTER ui_sources EXCLUDE REGEX "\\.test\\.tsx?$")
list(APPEND ui_sources ${ui_dir}/index.html ${ui_dir}/vite.config.ts ${ui_dir}/tsconfig.json)
set(ui_built ${CMAKE_CURRENT_BINARY_DIR}/ui-dist.stamp)
# The tests read the same folder (tests/CMakeLists.txt).
set(ui_dist ${PROJECT_BINARY_DIR}/ui-dist)
add_custom_command(
  OUTPUT ${ui_built}
  COMMAND ${NPM_EXECUTABLE} --prefix ${ui_dir} run --silent build -- ${ui_dist}
  COMMAND ${CMAKE_COMMAND} -E touch ${ui_built}
  DEPENDS ${ui_installed} ${ui_sources}
  COMMENT "Building the web interface"
  VERBATIM)

add_executable(embed_ui_files embed/embed_ui_files.cpp)
target_link_libraries(embed_ui_files PRIVATE vantory_support PkgConfig::BROTLI)

set(ui_blob ${CMAKE_CURRENT_BINARY_DIR}/embedded_ui.bin)
set(ui_table ${CMAKE_CURRENT_BINARY_DIR}/embedded_ui_table.cpp)
add_custom_command(
  OUTPUT ${ui_table} ${ui_blob}
  COMMAND embed_ui_files ${ui_dist} ${ui_blob} ${ui_table}
  DEPENDS embed_ui_files ${ui_built}
  COMMENT "Embedding the web interface"
  VERBATIM)
# The table's object takes the blob's bytes through the assembler.
set_source_files_properties(${ui_table} PROPERTIES OBJECT_DEPENDS ${ui_blob})
target_sources(vantory_shell PRIVATE ${ui_table})
# The decoder loads at its first call (support/lazy_library.h): only the desktop unpacks the page.
pkg_check_modules(BROTLI_DECODER REQUIRED libbrotlidec)
target_include_directories(vantory_shell SYSTEM PUBLIC ${BROTLI_DECODER_INCLUDE_DIRS})
vantory_lazy_library(vantory_shell libbrotlidec.so.1 BrotliDecoderDecompress)

# The motion engine: the page's drawing modules bundled into ui/dist-motion by npm, made again
# only when a file it is made from changes, then copied to bin/motion beside the executable,
# where the program looks for it first.
file(GLOB_RECURSE motion_sources CONFIGURE_DEPENDS ${ui_dir}/motion/* ${ui_dir}/src/graphics/*
     ${ui_dir}/src/project/*)
list(FILTER motion_sources EXCLUDE REGEX "\\.test\\.(tsx?|mjs)$")
list(APPEND motion_sources ${ui_dir}/scripts/build_motion.mjs ${ui_dir}/scripts/build.mjs
     ${ui_dir}/scripts/extract_font_face.py)
set(motion_built ${CMAKE_CURRENT_BINARY_DIR}/motion-dist.stamp)
add_custom_command(
  OUTPUT ${motion_built}
  COMMAND ${NPM_EXECUTABLE} --prefix ${ui_dir} run --silent build:motion
  COMMAND ${CMAKE_COMMAND} -E touch ${motion_built}
  # After the page: the engine takes the page's converted fonts from their cache, which the
  # page's build fills, rather than converting the same large faces a second time at once.
  DEPENDS ${ui_installed} ${ui_built} ${motion_sources}
  COMMENT "Building the motion engine"
  VERBATIM)
set(motion_copied ${CMAKE_CURRENT_BINARY_DIR}/motion-copied.stamp)
add_custom_command(
  OUTPUT ${motion_copied}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${PROJECT_BINARY_DIR}/bin/motion
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${ui_dir}/dist-motion ${PROJECT_BINARY_DIR}/bin/motion
  COMMAND ${CMAKE_COMMAND} -E touch ${motion_copied}
  DEPENDS ${motion_built}
  COMMENT "Copying the motion engine beside the executable"
  VERBATIM)
add_custom_target(vantory_motion_engine ALL DEPENDS ${motion_copied})

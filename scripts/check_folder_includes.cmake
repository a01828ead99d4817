# Fails when a file of one src/ folder includes a header of a folder that its library does not
# name, or when the library names a folder that none of its files includes: the folder lists
# (FOLDERS of `vantory_library`) say which folders a folder uses, and this check keeps them true.
# Run by the build (see `vantory_library`) with
#   -DFOLDER=<name> -DNAMED=<used,folders> -DKNOWN=<VANTORY_FOLDERS, comma-separated>
#   -DSOURCE_DIR=<src/name> -DSTAMP=<file to touch when every include is allowed>
cmake_minimum_required(VERSION 3.25)

string(REPLACE "," ";" named "${NAMED}")
string(REPLACE "," ";" known "${KNOWN}")
file(GLOB files ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
set(problems "")
set(used "")
foreach(file IN LISTS files)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([a-z_]+)/.*" "\\1" included "${line}")
    list(APPEND used ${included})
    if(included STREQUAL FOLDER OR included IN_LIST named OR NOT included IN_LIST known)
      continue()
    endif()
    get_filename_component(file_name ${file} NAME)
    string(APPEND problems "\n  src/${FOLDER}/${file_name} includes a header of src/${included}")
  endforeach()
endforeach()
if(problems)
  message(FATAL_ERROR "src/${FOLDER} uses folders that its library does not name:${problems}\n"
                      "Name them after FOLDERS in src/${FOLDER}/CMakeLists.txt (only folders "
                      "listed before ${FOLDER} in VANTORY_FOLDERS).")
endif()
foreach(folder IN LISTS named)
  if(NOT folder IN_LIST used)
    message(FATAL_ERROR "src/${FOLDER}/CMakeLists.txt names ${folder} after FOLDERS, but no file of "
                        "src/${FOLDER} includes a header of it; drop the name.")
  endif()
endforeach()
file(TOUCH ${STAMP})

# The release key of a build: the minisign public key file that every release must be signed
# with, read when the build is configured and compiled into the program. A build without one has
# updates off. Included by the root CMakeLists.txt, and by the configure test of the key
# (tests/scripts/updater_key_project).

# Checks that `file` is a minisign public key file (its untrusted comment, then the key line:
# the Base64 of "Ed", the 8-byte key id and the 32-byte Ed25519 key) and sets `out_var` to its
# text. Anything else ends the configure step with a message that names the file.
function(vantory_read_updater_public_key file out_var)
  set(intro "The updater public key file ${file}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${intro} does not exist (VANTORY_UPDATER_PUBLIC_KEY_FILE names the "
                        "minisign public key file, the .pub that `minisign -G` writes)")
  endif()
  if(IS_DIRECTORY "${file}")
    message(FATAL_ERROR "${intro} is a folder (VANTORY_UPDATER_PUBLIC_KEY_FILE names the "
                        "minisign public key file, the .pub that `minisign -G` writes)")
  endif()
  file(READ "${file}" text)
  string(REPLACE "\r" "" lines "${text}")
  string(REGEX REPLACE "\n+$" "" lines "${lines}")
  string(REGEX REPLACE "^\n+" "" lines "${lines}")
  string(REPLACE ";" "\\;" lines "${lines}")
  string(REPLACE "\n" ";" lines "${lines}")
  list(LENGTH lines count)
  set(expected "a minisign public key file: the line \"untrusted comment: …\" and then the key "
               "line of 56 Base64 characters starting \"RW\"")
  string(JOIN "" expected ${expected})
  if(text MATCHES "^untrusted comment: minisign (encrypted )?secret key")
    message(FATAL_ERROR "${intro} holds a minisign secret key. The build takes the public key "
                        "(the .pub file); the secret key stays with whoever signs the releases.")
  endif()
  if(NOT count EQUAL 2)
    message(FATAL_ERROR
            "${intro} is not ${expected} (it has ${count} lines where a key file has 2).")
  endif()
  list(GET lines 0 comment)
  list(GET lines 1 key)
  if(NOT comment MATCHES "^untrusted comment: ")
    message(FATAL_ERROR "${intro} is not ${expected} (its first line is no untrusted comment).")
  endif()
  # 42 bytes are 56 Base64 characters without padding; "Ed" followed by any byte encodes as
  # "RW" and one of Q, R, S, T.
  if(NOT key MATCHES "^RW[QRST][A-Za-z0-9+/]+$")
    message(FATAL_ERROR "${intro} is not ${expected} (its key line is no Ed25519 key).")
  endif()
  string(LENGTH "${key}" key_length)
  if(NOT key_length EQUAL 56)
    message(FATAL_ERROR "${intro} is not ${expected} (its key line has ${key_length} characters).")
  endif()
  set(${out_var} "${comment}\n${key}\n" PARENT_SCOPE)
endfunction()

# Writes `output` (a C++ source) defining `vantory::configured_updater_public_key()`: the text of
# the key file `file`, or an empty text when `file` is empty. A change of the file configures the
# build again.
function(vantory_updater_key_source file output)
  set(key "")
  set(origin "no key file: updates are off")
  if(NOT "${file}" STREQUAL "")
    vantory_read_updater_public_key("${file}" key)
    set(origin "${file}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
  endif()
  # As a C++ string literal: the comment may hold any character but a line break.
  string(REPLACE "\\" "\\\\" literal "${key}")
  string(REPLACE "\"" "\\\"" literal "${literal}")
  string(REPLACE "\n" "\\n" literal "${literal}")
  string(REPLACE "\n" " " origin "${origin}")
  set(text "// From ${origin}, read when the build was configured.\n")
  string(APPEND text "#include <string_view>\n\nnamespace vantory {\n\n")
  string(APPEND text "std::string_view configured_updater_public_key() {\n")
  string(APPEND text "  return \"${literal}\";\n}\n\n} // namespace vantory\n")
  file(WRITE "${output}.new" "${text}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different "${output}.new" "${output}")
  file(REMOVE "${output}.new")
endfunction()

# Writes a header defining MACRO as the SHA-256 digests of FILES, for a source that carries those
# files through the assembler: the compiler cache sees the header change whenever a file does.
#   cmake -DOUTPUT=<header> -DMACRO=<name> -DFILES=<file;file> -P embed_digest.cmake
set(text "// Generated: the digests of embedded files.\n#define ${MACRO} \"")
foreach(file IN LISTS FILES)
  file(SHA256 ${file} digest)
  string(APPEND text "${digest} ")
endforeach()
string(APPEND text "\"\n")
file(WRITE ${OUTPUT} "${text}")

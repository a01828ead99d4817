// fontconfig keeps the patterns of the fonts that pango resolves for the thumbnails in caches it
// never frees; they are not ours to free, and the leak checker of sanitized builds must not report
// them. (The tests' own files are built without the sanitizers, so the list is defined whatever
// the build; an uninstrumented program never asks for it.)
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

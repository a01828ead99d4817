// Build step: turns the built page (the folder the page was built into) into the executable's table of embedded files.
//
//   embed_ui_files DIST BLOB SOURCE
//
// Every file under DIST is compressed into one raw Brotli stream; the streams are written one
// after the other to BLOB, and SOURCE becomes the C++ table of embedded_ui.h, whose bytes the
// assembler takes straight from BLOB, so no large array passes through the compiler.

#include "support/json_file.h"

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string path;
  std::size_t offset;
  std::size_t stored;
  std::size_t size;
};

// Fonts and pictures are compressed already; a quick pass keeps the build short for them, while
// text gets the strongest setting.
int quality_for(const fs::path& file) {
  auto extension = file.extension().string();
  return extension == ".woff2" || extension == ".png" ? 4 : BROTLI_MAX_QUALITY;
}

std::string compress(const std::string& bytes, int quality) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("Brotli compression failed");
  out.resize(size);
  return out;
}

// A C++ string literal for a path (the page's paths are plain ASCII; anything else is escaped).
std::string cpp_string_literal(std::string_view text) {
  std::ostringstream out;
  out << '"';
  for (unsigned char c : text) {
    if (c == '"' || c == '\\')
      out << '\\' << c;
    else if (c < 0x20 || c >= 0x7f)
      out << "\\" << std::oct << int(c >> 6) << int((c >> 3) & 7) << int(c & 7) << std::dec;
    else
      out << c;
  }
  out << '"';
  return out.str();
}

std::string table_source(const std::vector<Entry>& entries, const fs::path& blob) {
  std::ostringstream out;
  out << "// Made by embed_ui_files from the built page at build time; not to be edited.\n"
         "#include \"shell/embedded_ui.h\"\n\n"
         "asm(\".section .rodata.vantory_embedded_ui,\\\"a\\\",@progbits\\n\"\n"
         "    \".balign 16\\n\"\n"
         "    \".globl vantory_embedded_ui_blob\\n\"\n"
         "    \".hidden vantory_embedded_ui_blob\\n\"\n"
         "    \".type vantory_embedded_ui_blob, @object\\n\"\n"
         "    \"vantory_embedded_ui_blob:\\n\"\n"
         "    \".incbin \\\""
      << blob.string()
      << "\\\"\\n\"\n"
         "    \".size vantory_embedded_ui_blob, .-vantory_embedded_ui_blob\\n\"\n"
         "    \".previous\\n\");\n\n"
         "extern \"C\" const std::uint8_t vantory_embedded_ui_blob[];\n\n"
         "namespace vantory {\nnamespace {\n\n"
         "const EmbeddedUiFile kEmbeddedUiFiles[] = {\n";
  for (const auto& entry : entries)
    out << "    {" << cpp_string_literal(entry.path) << ", {vantory_embedded_ui_blob + "
        << entry.offset << ", " << entry.stored << "}, " << entry.size << "},\n";
  out << "};\n\n} // namespace\n\n"
         "std::span<const EmbeddedUiFile> embedded_ui_files() { return kEmbeddedUiFiles; }\n\n"
         "} // namespace vantory\n";
  return out.str();
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: embed_ui_files DIST BLOB SOURCE\n";
    return 2;
  }
  try {
    fs::path dist = fs::canonical(argv[1]);
    fs::path blob_path = fs::absolute(argv[2]);
    // The blob's path goes into an assembler string inside a C++ string literal.
    if (blob_path.string().find_first_of("\"\\\n") != std::string::npos)
      throw std::runtime_error("the build folder's path must not hold quotes, backslashes or "
                               "line breaks: " +
                               blob_path.string());
    std::vector<fs::path> files;
    for (const auto& item : fs::recursive_directory_iterator(dist))
      if (item.is_regular_file())
        files.push_back(item.path());
    if (files.empty())
      throw std::runtime_error(dist.string() + " holds no files: build the page first");

    std::vector<Entry> entries;
    for (const auto& file : files)
      entries.push_back({"/" + file.lexically_relative(dist).generic_string(), 0, 0, 0});
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.path < b.path; });

    std::string blob;
    for (auto& entry : entries) {
      fs::path file = dist / entry.path.substr(1);
      std::string bytes = vantory::read_file_bytes(file);
      std::string stored = compress(bytes, quality_for(file));
      entry.offset = blob.size();
      entry.stored = stored.size();
      entry.size = bytes.size();
      blob += stored;
    }
    vantory::write_file_atomic(blob_path, blob);
    vantory::write_file_atomic(argv[3], table_source(entries, blob_path));
  } catch (const std::exception& error) {
    std::cerr << "embed_ui_files: " << error.what() << '\n';
    return 1;
  }
  return 0;
}

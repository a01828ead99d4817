/*
 * Finds the pixel size a picture file states in its leading bytes. The two entry functions pick a
 * format by signature and pass the whole view to that format's reader, with offsets counted from
 * the start of the file. The two byte-order helpers check no bounds, so each reader tests the
 * length before it uses them. A none result covers an unknown signature as well as a header that
 * is cut short or malformed.
 */
#include "media/picture_header.h"

#include <cstdlib>

namespace vantory {

namespace {

// The caller makes sure that `at + count` lies within `bytes` and that `count` is at most 4. The
// bytes 01 00 give 256.
std::uint32_t big_endian(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t k = 0; k < count; ++k)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + k]);
  return value;
}

// Starts at the last byte, the most significant one: 34 12 gives 0x1234.
std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t k = count; k > 0; --k)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + k - 1]);
  return value;
}

std::optional<PictureHeaderSize> png_size(std::string_view bytes) {
  // Signature, then the IHDR chunk: length, type, width, height.
  if (bytes.size() < 29 || bytes.substr(12, 4) != "IHDR")
    return std::nullopt;
  // Byte 28 is the interlace method, the last IHDR field, hence the minimum of 29 bytes; 0 means
  // rows stored in order.
  return PictureHeaderSize{big_endian(bytes, 16, 4), big_endian(bytes, 20, 4), bytes[28] == 0};
}

// Walks the segments after the two-byte start marker until a frame header turns up, so metadata of
// any length within `bytes` is stepped over.
std::optional<PictureHeaderSize> jpeg_size(std::string_view bytes) {
  std::size_t at = 2;
  while (at + 4 <= bytes.size()) {
    if (static_cast<unsigned char>(bytes[at]) != 0xFF)
      return std::nullopt;
    const unsigned char marker = static_cast<unsigned char>(bytes[at + 1]);
    // Extra FF bytes may pad a marker. Moving by one keeps the last FF in place to pair with the
    // real marker code.
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    // These markers stand alone; reading a length after one would take the following marker for
    // it.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    const std::size_t length = big_endian(bytes, at + 2, 2);
    // Every start-of-frame marker but the Huffman, arithmetic-coding and arithmetic-table ones.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      // From the marker: length at 2, precision at 4, height at 5, width at 7, component count at
      // 9. Height comes before width.
      if (at + 10 > bytes.size())
        return std::nullopt;
      // Baseline and extended sequential frames of one to three components decode row by row.
      const bool sequential = marker == 0xC0 || marker == 0xC1;
      const unsigned char components = static_cast<unsigned char>(bytes[at + 9]);
      return PictureHeaderSize{big_endian(bytes, at + 7, 2), big_endian(bytes, at + 5, 2),
                               sequential && components != 4};
    }
    if (length < 2)
      return std::nullopt;
    // The length counts its own two bytes but not the marker: a segment at 2 with length 16 leads
    // to 20.
    at += 2 + length;
  }
  return std::nullopt;
}

std::optional<PictureHeaderSize> webp_size(std::string_view bytes) {
  if (bytes.size() < 30)
    return std::nullopt;
  const std::string_view chunk = bytes.substr(12, 4);
  // The extended header stores each side less one in 24 bits, so 1919 means 1920.
  if (chunk == "VP8X")
    return PictureHeaderSize{little_endian(bytes, 24, 3) + 1u, little_endian(bytes, 27, 3) + 1u};
  if (chunk == "VP8L") {
    // A signature byte at 20 comes first, then 14 bits of width less one and 14 of height less
    // one.
    const std::uint32_t bits = little_endian(bytes, 21, 4);
    return PictureHeaderSize{(bits & 0x3FFF) + 1u, ((bits >> 14) & 0x3FFF) + 1u};
  }
  // The upper two bits of each field are a scaling hint, so only the lower 14 count.
  if (chunk == "VP8 ")
    return PictureHeaderSize{little_endian(bytes, 26, 2) & 0x3FFF,
                             little_endian(bytes, 28, 2) & 0x3FFF};
  return std::nullopt;
}

std::optional<PictureHeaderSize> bmp_size(std::string_view bytes) {
  // The file header, then the info header's width and height, signed 32-bit little-endian; a
  // negative height means rows stored top down.
  if (bytes.size() < 26)
    return std::nullopt;
  const auto width = static_cast<std::int32_t>(little_endian(bytes, 18, 4));
  const auto height = static_cast<std::int32_t>(little_endian(bytes, 22, 4));
  // Widened before `abs`, because -2147483648 has no positive counterpart in 32 bits.
  return PictureHeaderSize{static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(width))),
                           static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(height)))};
}

std::optional<PictureHeaderSize> tiff_size(std::string_view bytes) {
  const bool little = bytes.starts_with("II");
  auto read = [&](std::size_t at, std::size_t count) {
    return little ? little_endian(bytes, at, count) : big_endian(bytes, at, count);
  };
  if (bytes.size() < 8)
    return std::nullopt;
  // Only the first directory is read; its offset comes from the file and may point anywhere, so it
  // is checked before use.
  const std::size_t directory = read(4, 4);
  if (directory + 2 > bytes.size())
    return std::nullopt;
  const std::size_t entries = read(directory, 2);
  std::optional<std::uint64_t> width;
  std::optional<std::uint64_t> height;
  for (std::size_t k = 0; k < entries; ++k) {
    // An entry is 12 bytes: tag, type, count, value. With the directory at 8, the second entry
    // starts at 22.
    const std::size_t entry = directory + 2 + 12 * k;
    if (entry + 12 > bytes.size())
      return std::nullopt;
    const std::uint32_t tag = read(entry, 2);
    const std::uint32_t type = read(entry + 2, 2);
    // A SHORT value stands in the first two bytes of the value field, a LONG fills it.
    std::optional<std::uint64_t> value;
    if (type == 3)
      value = read(entry + 8, 2);
    else if (type == 4)
      value = read(entry + 8, 4);
    // Tags 256 and 257 are width and height. Another value type leaves the side unset, and a
    // repeated tag replaces the earlier one.
    if (tag == 256)
      width = value;
    else if (tag == 257)
      height = value;
  }
  if (!width || !height)
    return std::nullopt;
  return PictureHeaderSize{*width, *height};
}

} // namespace

std::optional<PictureHeaderSize> picture_header_size(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n"))
    return png_size(bytes);
  if (bytes.starts_with("\xFF\xD8"))
    return jpeg_size(bytes);
  // The size test must come first, since `substr` throws when its start lies past the end.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
    return webp_size(bytes);
  return std::nullopt;
}

std::optional<PictureHeaderSize> image_file_header_size(std::string_view bytes) {
  if (std::optional<PictureHeaderSize> size = picture_header_size(bytes))
    return size;
  if (bytes.starts_with("BM"))
    return bmp_size(bytes);
  // The explicit length keeps the zero byte; without it the second signature would shrink to "MM".
  if (bytes.starts_with(std::string_view("II*\0", 4)) ||
      bytes.starts_with(std::string_view("MM\0*", 4)))
    return tiff_size(bytes);
  return std::nullopt;
}

} // namespace vantory

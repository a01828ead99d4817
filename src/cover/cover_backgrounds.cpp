/*
 * Resolves a cover background reference into picture bytes, a MIME type and a pixel size. Control
 * enters at load_cover_background, which picks a loader by kind and then puts every loader's
 * result through the same header and size checks. Frames and assets share one file reader, while a
 * personal template follows its own template.json and built-in pictures come from memory. The size
 * is taken from the header for a frame, from the decoder for a built-in picture, and from stored
 * JSON for the other two. Any refusal leaves as an exception, so a returned image has passed all
 * checks.
 */
#include "cover/cover_backgrounds.h"

#include "cover/cover_pictures.h"
#include "platform/data_dir.h"
#include "store/project.h"
#include "support/args.h"
#include "support/error.h"
#include "support/json_file.h"
#include "support/text.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <optional>

namespace vantory {

namespace {

// The MIME type of a picture extension, compared exactly.
std::optional<std::string> mime_type_of(std::string_view extension) {
  if (extension == "png")
    return "image/png";
  if (extension == "jpg" || extension == "jpeg")
    return "image/jpeg";
  if (extension == "webp")
    return "image/webp";
  return std::nullopt;
}

// The part of the file name after its last ".", lower-cased in ASCII; empty when the name has no
// "." but a leading one, or the part is not valid text.
std::string lower_extension(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  std::size_t dot = name.rfind('.');
  // A leading dot does not count, so ".png" has no extension, while "a.b.PNG" gives "png". A name
  // ending in a dot gives an empty one, which mime_type_of refuses.
  if (dot == std::string::npos || dot == 0)
    return {};
  std::string extension = name.substr(dot + 1);
  if (!is_valid_utf8(extension))
    return {};
  // Only the bytes A to Z change, so the bytes of multi-byte UTF-8 characters stay intact.
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return extension;
}

std::uint64_t size_on_disk(const std::filesystem::path& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0)
    throw Error("背景图片文件不存在或无法读取", std::make_exception_ptr(system_error(errno)));
  return static_cast<std::uint64_t>(info.st_size);
}

// An asset's or a frame's picture file: size first, then the format by its name, then the bytes.
CoverBackgroundImage read_picture_file(const std::filesystem::path& path) {
  // Checked before reading so that an oversized file is never loaded into memory. Exactly
  // 33,554,432 bytes still passes.
  if (size_on_disk(path) > kMaxCoverBackgroundBytes)
    throw Error("背景图片超过 32 MB");
  std::optional<std::string> mime_type = mime_type_of(lower_extension(path));
  if (!mime_type)
    throw Error("封面背景支持 PNG、JPEG 或 WebP");
  CoverBackgroundImage image;
  image.bytes = read_file_bytes(path);
  image.mime_type = std::move(*mime_type);
  return image;
}

// Refuses a picture whose header states no size or more pixels than a cover may decode; the
// picture file may have changed since its size was recorded.
void check_picture_header(std::string_view bytes) {
  std::optional<PictureHeaderSize> size = picture_header_size(bytes);
  if (!size || size->width == 0 || size->height == 0)
    throw Error("背景图片无法读取：文件已损坏或不是 PNG、JPEG、WebP 图片");
  // The side limits are tested first and cap the product at 32768 * 32768 = 1,073,741,824, so the
  // multiplication cannot overflow. A 32768 by 9155 picture (299,991,040 pixels) passes; one more
  // row is refused.
  if (size->width > kMaxCoverBackgroundSide || size->height > kMaxCoverBackgroundSide ||
      size->width * size->height > kMaxCoverBackgroundPixels)
    throw Error(std::string(kCoverBackgroundTooLarge));
  // A 10000 by 8000 picture has 80 million pixels: accepted when it can be read row by row,
  // refused when it must be decoded whole. 8000 by 8000 is exactly at the limit and passes.
  if (!size->row_by_row && size->width * size->height > kMaxWholeCoverBackgroundPixels)
    throw Error(std::string(kWholeCoverBackgroundTooLarge));
}

CoverBackgroundImage load_frame(std::string_view project_id, const Background& background) {
  // Called only for its failure: the id must be a UUID before it becomes part of a file name.
  parse_entity_id(background.text);
  if (!std::isfinite(background.seconds) || background.seconds < 0 || background.revision < 1)
    throw Error("选帧记录无效");
  std::filesystem::path path =
      project_dir(project_id) / ("cover-frame-" + background.text + ".png");
  std::error_code error;
  // With the error code passed in, a failed lookup does not throw its own error but ends in the
  // same request to pick a frame again.
  if (!std::filesystem::is_regular_file(path, error))
    throw Error("封面选帧不存在，请重新选帧");
  CoverBackgroundImage image = read_picture_file(path);
  // Has to come before the size is read below, which dereferences the header result without
  // testing it.
  check_picture_header(image.bytes);
  // The header's size, checked above: a frame is our own picture, but its file may have been
  // replaced by one far too large to decode whole.
  const std::optional<PictureHeaderSize> size = picture_header_size(image.bytes);
  image.width = static_cast<double>(size->width);
  image.height = static_cast<double>(size->height);
  return image;
}

CoverBackgroundImage load_asset(const Json& project, const Background& background) {
  const Json& asset = find_asset(project, background.text);
  if (!is_text(json_member(asset, "kind"), "image"))
    throw Error("封面背景需要图片素材");
  CoverBackgroundImage image = read_picture_file(required_path_arg(asset, "path", "缺少字段 path"));
  image.width = required_number_arg(asset, "width");
  image.height = required_number_arg(asset, "height");
  return image;
}

CoverBackgroundImage load_builtin(const Background& background) {
  std::optional<std::string_view> png = builtin_background_png(background.text);
  if (!png)
    throw Error("内置模板画面不存在");
  // Throws when the PNG cannot be decoded. The bytes are then copied, so the result owns its data
  // like that of the other loaders.
  PngSize size = decoded_png_size(*png);
  return {std::string(*png), "image/png", size.width, size.height};
}

CoverBackgroundImage load_library(const Background& background) {
  std::filesystem::path folder = cover_template_dir(background.text);
  Json document = read_json_file(folder / "template.json");
  const std::string& extension = required_str_arg(document, "backgroundExt");
  // The stored extension is not lower-cased, so "PNG" is refused here. Passing also limits it to
  // four plain words before it goes into the path.
  std::optional<std::string> mime_type = mime_type_of(extension);
  if (!mime_type)
    throw Error("模板背景格式无效");
  std::filesystem::path path = folder / ("background." + extension);
  if (size_on_disk(path) > kMaxCoverBackgroundBytes)
    throw Error("模板背景超过 32 MB");
  CoverBackgroundImage image;
  image.bytes = read_file_bytes(path);
  image.mime_type = std::move(*mime_type);
  image.width = required_number_arg(document, "backgroundWidth");
  image.height = required_number_arg(document, "backgroundHeight");
  return image;
}

CoverBackgroundImage load_by_kind(std::string_view project_id, const Json& project,
                                  const Background& background) {
  switch (background.kind) {
  case BackgroundKind::Frame:
    return load_frame(project_id, background);
  case BackgroundKind::Asset:
    return load_asset(project, background);
  case BackgroundKind::Builtin:
    return load_builtin(background);
  // Leaves the switch for the return below, so every path returns a value.
  case BackgroundKind::Library:
    break;
  }
  return load_library(background);
}

} // namespace

std::filesystem::path cover_template_dir(std::string_view template_id) {
  return data_dir() / "cover-templates" / parse_entity_id(template_id);
}

CoverBackgroundImage load_cover_background(std::string_view project_id, const Json& project,
                                           const Background& background) {
  CoverBackgroundImage image = load_by_kind(project_id, project, background);
  // Runs for every kind, so a frame's header is checked twice.
  check_picture_header(image.bytes);
  // Needed besides the header check because an asset's or template's size comes from JSON; NaN,
  // infinity, zero and negative sides are all refused.
  auto usable = [](double side) { return std::isfinite(side) && side > 0; };
  if (!usable(image.width) || !usable(image.height))
    throw Error("背景图片尺寸无效");
  return image;
}

} // namespace vantory

#include "media/probe.h"

#include "media/ffmpeg.h"
#include "media/picture_header.h"
#include "support/args.h"
#include "support/error.h"
#include "support/json_file.h"
#include "support/text.h"
#include "support/uuid.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace vantory {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 7> kImageExtensions{"png", "jpg", "jpeg", "webp",
                                                           "bmp", "tif", "tiff"};
constexpr double kDefaultFps = 30.0;
// Decoding one frame of a picture takes well under a second; a run this long is stuck on the file.
constexpr std::chrono::seconds kPictureCheckTime{20};
// The first frame of a video: a seek-free decode of a few packets, seconds at the very most.
constexpr std::chrono::seconds kVideoCheckTime{20};
constexpr std::string_view kPictureCheckTimeout = "图片读取超时，文件可能已损坏";
constexpr std::string_view kVideoCheckTimeout = "视频读取超时，文件可能已损坏";
// Streams that end this much before the container's duration contradict it.
constexpr double kDurationContradiction = 1.0;
// The media tools' own bound: a picture whose sides, each widened by 128, span 2^31 / 8 pixels or
// more is never allocated.
constexpr std::uint64_t kMaxPaddedPicturePixels = (std::uint64_t{1} << 31) / 8;
// A picture file's header lies in its first bytes; a JPEG's may follow up to a few metadata
// segments of 64 KiB each.
constexpr std::size_t kPictureHeaderBytes = 1 << 20;

// The first element of `streams` that is an object whose "codec_type" is exactly `type`.
const Json* first_stream_of_type(const Json& streams, std::string_view type) {
  for (const Json& stream : streams) {
    if (stream.is_object() && is_text(json_member(stream, "codec_type"), type))
      return &stream;
  }
  return nullptr;
}

std::uint64_t unsigned_member_or_zero(const Json& object, std::string_view key) {
  const Json& value = json_member(object, key);
  if (value.is_number_unsigned())
    return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return 0;
}

// A display matrix turned by a quarter (90, -90, 270, 450 ...) shows the picture on its side.
bool rotated_on_its_side(const Json& stream) {
  const Json& side_data = json_member(stream, "side_data_list");
  if (!side_data.is_array())
    return false;
  for (const Json& entry : side_data) {
    const Json& rotation = json_member(entry, "rotation");
    if (!rotation.is_number_integer())
      continue;
    std::int64_t quarter = rotation.is_number_unsigned()
                               ? static_cast<std::int64_t>(rotation.get<std::uint64_t>() % 180)
                               : rotation.get<std::int64_t>() % 180;
    return std::llabs(quarter) == 90;
  }
  return false;
}

double average_frame_rate(const Json& stream) {
  const Json& rate = json_member(stream, "avg_frame_rate");
  if (!rate.is_string())
    return kDefaultFps;
  std::string_view text = rate.get_ref<const std::string&>();
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos)
    return kDefaultFps;
  std::optional<double> numerator = parse_decimal(text.substr(0, slash));
  std::optional<double> denominator = parse_decimal(text.substr(slash + 1));
  if (!numerator || !denominator)
    return kDefaultFps;
  double fps = *numerator / *denominator;
  return std::isfinite(fps) && fps > 0 ? fps : kDefaultFps;
}

std::optional<double> decimal_member(const Json& object, std::string_view key) {
  const Json& value = json_member(object, key);
  if (!value.is_string())
    return std::nullopt;
  std::optional<double> number = parse_decimal(value.get_ref<const std::string&>());
  if (!number || !std::isfinite(*number))
    return std::nullopt;
  return number;
}

double format_duration(const Json& report) {
  const Json& duration = json_member(json_member(report, "format"), "duration");
  if (!duration.is_string())
    return 0;
  return parse_decimal(duration.get_ref<const std::string&>()).value_or(0);
}

// Where `stream` of `report` ends, counted from the container's start (as a seek counts); none
// when it states no positive length.
std::optional<double> stream_end(const Json& report, const Json& stream) {
  const std::optional<double> duration = decimal_member(stream, "duration");
  if (!duration || !(*duration > 0))
    return std::nullopt;
  const double start = decimal_member(json_member(report, "format"), "start_time").value_or(0);
  return decimal_member(stream, "start_time").value_or(start) - start + *duration;
}

// Where the last picture or sound stream that states its length ends, counted from the
// container's start; none when no such stream states one.
std::optional<double> streams_end(const Json& report, const Json& streams) {
  std::optional<double> end;
  for (const Json& stream : streams) {
    if (!stream.is_object())
      continue;
    const Json& type = json_member(stream, "codec_type");
    if (!is_text(type, "video") && !is_text(type, "audio"))
      continue;
    if (const std::optional<double> this_end = stream_end(report, stream))
      end = std::max(end.value_or(*this_end), *this_end);
  }
  return end;
}

// The asset's length: the container's, unless the streams end well before it. A container
// header can be written or damaged to claim days; the streams are what plays.
double media_duration(const Json& report, const Json& streams) {
  const double container = format_duration(report);
  std::optional<double> streams_length = streams_end(report, streams);
  if (streams_length && *streams_length > 0 &&
      !(container <= *streams_length + kDurationContradiction))
    return *streams_length;
  return container;
}

// The first bytes of the file, where a picture states its size; empty when it cannot be read (the
// probe's other checks then speak for it).
std::string file_prefix(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return {};
  std::string bytes;
  try {
    bytes = read_fd_bytes(fd, kPictureHeaderBytes);
  } catch (const std::exception&) {
  }
  ::close(fd);
  return bytes;
}

} // namespace

bool has_image_extension(std::string_view file_name) {
  std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0)
    return false;
  // ASCII lower-casing decides membership exactly as full Unicode lower-casing would: no
  // character outside ASCII lower-cases to one of the letters of these extensions.
  std::string extension(file_name.substr(dot + 1));
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view image : kImageExtensions)
    if (extension == image)
      return true;
  return false;
}

Json read_probe_report(const Json& report, std::string_view file_name) {
  const Json& streams = required_array_arg(report, "streams");
  const Json* video = first_stream_of_type(streams, "video");
  const Json* audio = first_stream_of_type(streams, "audio");

  std::string kind;
  if (has_image_extension(file_name))
    kind = "image";
  else if (video)
    kind = "video";
  else if (audio)
    kind = "audio";
  else
    throw Error("不支持的素材类型");

  double duration = kind == "image" ? format_duration(report) : media_duration(report, streams);
  if (kind != "image" && !(duration > 0))
    throw Error("无法读取素材时长");

  std::uint64_t width = 0;
  std::uint64_t height = 0;
  double fps = kDefaultFps;
  if (video) {
    width = unsigned_member_or_zero(*video, "width");
    height = unsigned_member_or_zero(*video, "height");
    if (rotated_on_its_side(*video))
      std::swap(width, height);
    // ffprobe gives a still picture the rate of its image demuxer (25), which is no rate of
    // the picture's own: an image keeps the default, so that it cannot set a canvas to 25 fps.
    if (kind != "image")
      fps = average_frame_rate(*video);
  }
  // ffprobe reports a file it cannot read as a picture (markup, zeros) as a 0 by 0 stream; such
  // an asset would make every export of its project wait on a picture that never comes.
  if (kind == "image" && (width == 0 || height == 0))
    throw Error(std::string(kUndecodablePicture));
  if (kind == "image")
    require_picture_size(width, height);
  // Markup read as a picture stream, or a stream whose codec cannot even state its size: every
  // preview and export of it would fail.
  if (kind == "video" && (width == 0 || height == 0))
    throw Error(std::string(kUnplayableVideo));

  Json facts = Json::object();
  facts["kind"] = kind;
  facts["duration"] = std::isfinite(duration) ? Json(duration) : Json(nullptr);
  facts["width"] = width;
  facts["height"] = height;
  facts["fps"] = fps;
  facts["hasAudio"] = audio != nullptr;
  return facts;
}

Json probe_media_asset(const fs::path& path, std::stop_token stop) {
  require_path_without_nul(path.native(), "素材文件不存在");
  std::error_code error;
  fs::path canonical = fs::canonical(path, error);
  if (error)
    throw Error("素材文件不存在", std::make_exception_ptr(system_error(error.value())));
  // Asset paths are stored as JSON text; a path whose bytes are not UTF-8 could only be stored
  // altered, and would then name another file or none.
  const std::string canonical_text = canonical.string();
  if (!is_valid_utf8(canonical_text))
    throw Error("素材路径不是有效的 UTF-8 文本");
  if (!fs::is_regular_file(canonical, error))
    throw Error("请选择文件");

  ProcessOutput probe = run_short_media_process(
      "ffprobe", {"-v", "error", "-show_format", "-show_streams", "-of", "json", canonical_text},
      {}, stop);
  // A file that ffprobe refuses is said in one sentence; its own words stay behind it.
  const std::string output = with_failure_message(std::string(kUnreadableMediaMessage), [&] {
    return capped_output("ffprobe", std::move(probe));
  });
  // Tags copied from the file (titles, comments) may hold bytes that are not UTF-8; they carry
  // nothing the probe reads and must not make a playable file unimportable.
  const Json report = parse_json(sanitize_utf8(output));

  const std::string name = canonical.filename().string();
  // ffprobe states no size for a picture too large to decode, which would read as a damaged
  // file; the file's own header tells the two apart.
  if (has_image_extension(name)) {
    if (std::optional<PictureHeaderSize> stated = image_file_header_size(file_prefix(canonical)))
      require_picture_size(stated->width, stated->height);
  }
  Json facts = read_probe_report(report, name);
  if (is_text(facts["kind"], "image"))
    require_decodable_picture(canonical, stop);
  else if (is_text(facts["kind"], "video"))
    require_playable_video(canonical, stop);

  std::uintmax_t size = fs::file_size(canonical, error);
  if (error)
    throw system_error(error.value());

  Json asset = Json::object();
  asset["id"] = new_uuid();
  asset["kind"] = facts["kind"];
  asset["path"] = canonical_text;
  asset["name"] = name;
  asset["duration"] = facts["duration"];
  asset["width"] = facts["width"];
  asset["height"] = facts["height"];
  asset["fps"] = facts["fps"];
  asset["hasAudio"] = facts["hasAudio"];
  asset["size"] = static_cast<std::uint64_t>(size);
  return asset;
}

void require_picture_size(std::uint64_t width, std::uint64_t height) {
  // Wide arithmetic: a header may state sides of up to 2^32 - 1 each.
  const unsigned __int128 pixels = static_cast<unsigned __int128>(width) * height;
  const unsigned __int128 padded = static_cast<unsigned __int128>(width + 128) * (height + 128);
  if (pixels > kMaxPicturePixels || padded >= kMaxPaddedPicturePixels)
    throw Error("图片过大：" + std::to_string(width) + "×" + std::to_string(height) +
                " 像素，最多可导入 2.5 亿像素");
}

void require_playable_video(const fs::path& path, std::stop_token stop) {
  // One line per decoded frame on standard output; a stream that never decodes writes only the
  // header's comment lines, whatever the exit code.
  ProcessOutput output =
      run_short_media_process_within("ffmpeg",
                                     {"-v", "error", "-nostdin", "-i", ffmpeg_path_arg(path),
                                      "-map", "0:v:0", "-frames:v", "1", "-f", "framecrc", "-"},
                                     kVideoCheckTime, kVideoCheckTimeout, std::move(stop));
  std::string_view out = output.out;
  bool decoded = false;
  while (!out.empty() && !decoded) {
    const std::size_t end = out.find('\n');
    const std::string_view line = out.substr(0, end);
    decoded = !line.empty() && line.front() != '#';
    out = end == std::string_view::npos ? std::string_view() : out.substr(end + 1);
  }
  if (!output.status.success() || !decoded)
    throw Error(std::string(kUnplayableVideo));
}

void require_decodable_picture(const fs::path& path, std::stop_token stop) {
  // Any damage the decoder notices (a truncated JPEG decodes to a partly grey picture with no
  // more than a warning) ends the run with an error.
  ProcessOutput output = run_short_media_process_within(
      "ffmpeg",
      {"-v", "error", "-nostdin", "-err_detect", "explode", "-xerror", "-i", ffmpeg_path_arg(path),
       "-map", "0:v:0", "-frames:v", "1", "-f", "null", "-"},
      kPictureCheckTime, kPictureCheckTimeout, std::move(stop));
  if (!output.status.success())
    throw Error(std::string(kUndecodablePicture));
}

std::optional<double> picture_stream_end(const fs::path& path, std::stop_token stop) {
  const Json report = parse_json(sanitize_utf8(run_media_capped(
      "ffprobe",
      {"-v", "error", "-select_streams", "v:0", "-show_entries",
       "stream=start_time,duration:format=start_time", "-of", "json", ffmpeg_path_arg(path)},
      std::move(stop))));
  const Json& streams = json_member(report, "streams");
  if (!streams.is_array() || streams.empty())
    return std::nullopt;
  return stream_end(report, streams[0]);
}

} // namespace vantory

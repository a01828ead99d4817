/*
 * Turns one request into a complete response in a single pass: the path is split and resolved to a
 * file, the file is opened and sized, a byte range is chosen, then headers and body are built.
 * Range parsing and reading report trouble by throwing, and the public handler turns what is
 * thrown into a bare 404. An unsatisfiable range is instead a normal return with 416. No state is
 * kept between requests.
 */
#include "media/media_scheme.h"

#include "media/media_files.h"
#include "support/args.h"
#include "support/error.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>

namespace vantory {

namespace {

// The last byte a window starting at `first` may reach, saturated at the largest value.
std::uint64_t window_end(std::uint64_t first) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Tested before adding, because the sum would wrap to a small number near the top of the type.
  // Both ends are inclusive, hence the minus one: a start of 0 gives 16777215.
  return first > kMax - (kMediaSchemeWindow - 1) ? kMax : first + (kMediaSchemeWindow - 1);
}

std::uint64_t range_number(std::string_view text) {
  // One leading plus sign is accepted. Anything else but digits fails, so a list such as
  // "bytes=0-1,5-6" is refused at its comma.
  return require_or_error(parse_range_number(text), "无效 Range");
}

struct Answer {
  bool partial = false;
  ByteRange range;
};

// The bytes a Range value asks for, clamped to the file and the window; the result may still be
// unsatisfiable (first past the end, last before first), which the caller answers with 416.
Answer requested_range(std::string_view value, std::uint64_t size) {
  if (!value.starts_with("bytes="))
    throw Error("无效 Range");
  value.remove_prefix(6);
  const std::size_t dash = value.find('-');
  if (dash == std::string_view::npos)
    throw Error("无效 Range");
  const std::string_view start_text = value.substr(0, dash);
  const std::string_view end_text = value.substr(dash + 1);

  Answer answer{true, {}};
  if (start_text.empty()) {
    const std::uint64_t suffix = range_number(end_text);
    // With size 1000, "bytes=-200" gives 800 to 999, and "bytes=-5000" gives the whole file. A
    // suffix of 0 puts the start at the size, which ends as 416.
    answer.range.first = suffix > size ? 0 : size - suffix;
    answer.range.last = std::min(window_end(answer.range.first), size - 1);
  } else {
    answer.range.first = range_number(start_text);
    answer.range.last = std::min(window_end(answer.range.first), size - 1);
    if (!end_text.empty())
      answer.range.last = std::min(answer.range.last, range_number(end_text));
  }
  return answer;
}

// Fills the whole buffer even when single reads come back short. The offset is explicit, so the
// descriptor's own position is neither used nor moved.
std::string read_stretch(int file, std::uint64_t offset, std::uint64_t length) {
  std::string bytes(static_cast<std::size_t>(length), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got =
        ::pread(file, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      throw system_error(errno);
    // The file became shorter than its size said: the answer would not match its length.
    if (got == 0)
      throw system_error(EIO);
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

MediaResponse answer_scheme_request(const MediaRequest& request) {
  const std::vector<std::string_view> segments = media_path_segments(request.target);
  if (segments.size() != 3)
    throw Error("无效媒体路径");
  const ServedMediaPath served = resolve_served_media_file(segments[0], segments[1], segments[2]);
  const std::filesystem::path& file = served.file;
  OpenedMediaFile opened = open_media_file(file, served.within);
  const std::uint64_t size = opened.size;
  // Must come before the range is worked out: size - 1 would wrap for an empty file.
  if (size == 0)
    throw Error("空素材");
  const std::string_view type = media_content_type(file);

  Answer answer;
  if (std::optional<std::string_view> range = media_range_header(request)) {
    answer = requested_range(*range, size);
  } else if (size > kMediaSchemeWindow &&
             (type.starts_with("video/") || type.starts_with("audio/"))) {
    // Marked partial though no Range was sent, so the client learns the full size: a 20000000-byte
    // video gives "bytes 0-16777215/20000000".
    answer = Answer{true, {0, kMediaSchemeWindow - 1}};
  } else {
    answer = Answer{false, {0, size - 1}};
  }

  MediaResponse response;
  if (answer.range.first >= size || answer.range.last < answer.range.first) {
    response.status = 416;
    response.headers.push_back({"Content-Range", "bytes */" + std::to_string(size)});
    return response;
  }
  const std::uint64_t length = answer.range.last - answer.range.first + 1;
  response.status = answer.partial ? 206 : 200;
  response.headers.push_back({"Content-Type", std::string(type)});
  response.headers.push_back({"Accept-Ranges", "bytes"});
  response.headers.push_back({"Access-Control-Allow-Origin", "*"});
  response.headers.push_back({"Content-Length", std::to_string(length)});
  if (answer.partial)
    response.headers.push_back({"Content-Range", "bytes " + std::to_string(answer.range.first) +
                                                     "-" + std::to_string(answer.range.last) + "/" +
                                                     std::to_string(size)});
  // Content-Length still gives the length a body would have had.
  if (request.method == "HEAD")
    return response;
  if (length <= kMediaSchemeWindow)
    response.body = read_stretch(opened.file.get(), answer.range.first, length);
  else
    response.file_body = MediaFileBody{std::move(opened.file), answer.range.first, length};
  return response;
}

} // namespace

MediaResponse handle_media_scheme_request(const MediaRequest& request) {
  try {
    return answer_scheme_request(request);
  } catch (...) {
    return media_status_response(404);
  }
}

} // namespace vantory

// The command line of an export: turns a project's multi-track timeline into the complete
// argument list (everything after the program name) of the one ffmpeg run that writes the H.264
// MP4 file. The list holds the global options, one input per drawn clip, the filter graph that
// lays every clip over a black canvas and mixes their sound over silence ("[base]", "[silent]",
// "[audio]"), an optional caption overlay, and the output options. The export job runs the list
// through the media process runner; the cover frame capture reuses it with its own encoder and
// output and relies on "-filter_complex" and the first "-map" being where they are.
//
// Numbers are written in three fixed forms: seconds and factors as the shortest decimal text
// that reads back as the same double (5 → "5", 0.1 + 0.2 → "0.30000000000000004"); input
// indices and pixel sizes as plain unsigned integers; the canvas size and frame rates as the
// JSON text the document holds (30 → "30", 30.0 → "30.0", 29.97 → "29.97").
//
// Pure: starts nothing, writes nothing, touches no file. Safe from any thread as long as no other
// thread writes the project it is given.
#pragma once

#include "support/json.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

// The ffmpeg arguments that render the project's "timeline" (already cut to the export range)
// with its "assets" into `output`, encoding the picture with `encoder` ("libx264",
// "h264_videotoolbox", "h264_mf", or the cover capture's "png"), with the caption overlay frames
// of `caption_list` (an ffconcat list) laid on top when one is given. Throws `vantory::Error` with
// the first problem met: the timeline validator's message, "时间轴为空", or an argument reader's
// message such as "缺少字段 path" or "无效数值 fps".
std::vector<std::string>
build_export_graph(const Json& project, std::string_view encoder,
                   const std::filesystem::path& output,
                   const std::optional<std::filesystem::path>& caption_list);

} // namespace vantory

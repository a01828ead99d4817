// Which H.264 encoder the ffmpeg at hand offers, and the media tool readiness report built on it
// (the "doctor" of the bootstrap reply and of the tools). The answer is never cached: the user
// may point the settings at another ffmpeg at any time, so every encode asks again.
//
// Threads: any thread, any number at once; each check runs an ffmpeg of its own and they share
// nothing. Both block the calling thread until ffmpeg has answered.
#pragma once

#include "support/json.h"

#include <stop_token>
#include <string>

namespace vantory {

// Runs ffmpeg with "-hide_banner -encoders" and returns the first of "libx264",
// "h264_videotoolbox" and "h264_mf" found anywhere in its list. Fails with the program-discovery
// message when ffmpeg cannot be found, with the capped run's messages when it fails, and with
// "随包 FFmpeg 缺少 H.264 编码器" when the list names none of them.
std::string check_h264_encoder(std::stop_token stop = {});

// {"ffmpeg", "ffprobe", "encoder", "dataDir"}: the paths found for the two programs, the encoder
// `check_h264_encoder` picks and the data folder; each of the first three is null when it cannot
// be had. Never fails.
Json check_media_tools();

} // namespace vantory

// The "vantory-media" URI scheme: the web view's second road to project media, used when the
// bootstrap reply carries no media server address. Addresses are
// `vantory-media://asset/<projectId>/<kind>/<assetId>`; only the path, the method and the Range
// header are looked at. Answers differ from the media server's: a Range, and any audio or video
// file, is answered with at most 16 MiB; a malformed Range is 404 rather than 416; an empty file
// is 404; no cache-control header is sent.
//
// Threads: the handler is synchronous and shares nothing; the window shell runs each request on
// a thread of its own, any number at once.
#pragma once

#include "media/media_server.h"

#include <cstdint>

namespace vantory {

// The most one answer to a Range, or for audio or video, covers: 16 MiB.
inline constexpr std::uint64_t kMediaSchemeWindow = 16'777'216;

// Answers one scheme request. Bytes of at most `kMediaSchemeWindow` are read into `body`; the
// one answer that may be longer, a whole file that is neither audio nor video requested without
// a Range, comes as a `file_body` for the shell to stream, so that memory stays bounded. Never
// fails: every failure is 404 with no header and an empty body.
MediaResponse handle_media_scheme_request(const MediaRequest& request);

} // namespace vantory

#include "shell/native_call.h"

#include "shell/dispatcher.h"
#include "support/analytics.h"
#include "support/args.h"

namespace vantory {

std::optional<std::string> measured_feature(std::string_view operation) {
  if (operation == "exportCover" || operation == "exportCoverGroup")
    return "cover_export";
  if (operation == "highlightCaptions")
    return "caption_highlight";
  if (operation == "silence")
    return "silence";
  return std::nullopt;
}

NativeCallReply native_call(std::string_view operation, const Json& args, std::stop_token stop) {
  std::optional<FeatureTimer> timer;
  if (std::optional<std::string> feature = measured_feature(operation))
    timer.emplace(record_feature_started(std::move(*feature)));

  NativeCallReply reply;
  // An abandoned call leaves its timer unfinished, which records "failed" as it goes.
  auto record_outcome = [&](const std::exception* failure) {
    if (timer && !timer->finished() && !stop.stop_requested())
      record_feature_outcome(*timer, failure);
  };
  try {
    Json value = dispatch_operation(operation, args, stop);
    reply.body = json_reply_body(value);
    // A dialog closed without a choice (or nothing to return) is no use of the feature.
    if (timer && value.is_null() && !stop.stop_requested()) {
      timer->mark_finished();
      record_analytics_event(timer->epoch(), "feature_used",
                             Json{{"feature", timer->feature()}, {"status", "cancelled"}});
    }
  } catch (const std::exception& error) {
    reply.failed = true;
    reply.body = json_reply_body(Json(error.what()));
    record_outcome(&error);
    return reply;
  }
  record_outcome(nullptr);
  return reply;
}

} // namespace vantory

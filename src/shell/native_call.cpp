#include "shell/native_call.h"

#include "shell/dispatcher.h"
#include "support/analytics.h"
#include "support/args.h"
#include "support/call_gate.h"

#include <array>

namespace vantory {

namespace {

CallGate& call_gate() {
  static CallGate gate(kMaxNativeCallsAtOnce);
  return gate;
}

SharedCalls<NativeCallReply>& shared_reads() {
  static SharedCalls<NativeCallReply> calls;
  return calls;
}

// Operations that wait on the user (a file dialog), on an agent or on another call (a turn waits
// for a permission answer, a cancellation ends a wait). Were they to hold places, a few of them
// could keep out the very calls they wait for.
bool waits_on_others(std::string_view operation) {
  static constexpr std::array<std::string_view, 12> kWaiting = {
      "importVideo",       "importAssets",      "importCoverImage", "exportVideo",
      "exportCover",       "exportCoverGroup",  "proposeWithAgent", "propose",
      "highlightCaptions", "respondPermission", "cancelAgent",      "cancelJob"};
  for (std::string_view name : kWaiting)
    if (name == operation)
      return true;
  return false;
}

// Reads whose reply depends on nothing but the stored state at the time of the call.
bool shared_read(std::string_view operation) {
  return operation == "refresh" || operation == "bootstrap";
}

const std::string& empty_text() {
  static const std::string empty;
  return empty;
}

NativeCallReply run_call(std::string_view operation, const Json& args, std::stop_token stop) {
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
    reply.text = dispatch_operation_text(operation, args, stop);
    // A dialog closed without a choice (or nothing to return) is no use of the feature.
    if (timer && *reply.text == "null" && !stop.stop_requested()) {
      timer->mark_finished();
      record_analytics_event(timer->epoch(), "feature_used",
                             Json{{"feature", timer->feature()}, {"status", "cancelled"}});
    }
  } catch (const std::exception& error) {
    reply.failed = true;
    reply.text = std::make_shared<const std::string>(json_reply_body(Json(error.what())));
    record_outcome(&error);
    return reply;
  }
  record_outcome(nullptr);
  return reply;
}

NativeCallReply gated_call(std::string_view operation, const Json& args, std::stop_token stop) {
  if (waits_on_others(operation))
    return run_call(operation, args, std::move(stop));
  CallGate::Pass pass = call_gate().enter();
  return run_call(operation, args, std::move(stop));
}

} // namespace

const std::string& NativeCallReply::body() const {
  return text ? *text : empty_text();
}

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
  if (!shared_read(operation))
    return gated_call(operation, args, std::move(stop));
  std::string key = std::string(operation) + '\n' + to_compact_json(args);
  return *shared_reads().run(key, [&] { return gated_call(operation, args, stop); });
}

std::string RepeatedReplies::envelope(std::optional<std::uint64_t> held,
                                      const std::shared_ptr<const std::string>& text) {
  std::uint64_t serial;
  {
    std::lock_guard lock(m_mutex);
    if (held && *held == m_serial && m_last && m_last == text)
      return "{\"serial\":" + std::to_string(m_serial) + ",\"same\":true}";
    if (!m_last || m_last != text) {
      m_last = text;
      ++m_serial;
    }
    serial = m_serial;
  }
  const std::string& body = text ? *text : empty_text();
  std::string reply = "{\"serial\":" + std::to_string(serial) + ",\"value\":";
  reply.reserve(reply.size() + body.size() + 1);
  reply += body;
  reply += '}';
  return reply;
}

NativeCallLoad native_call_load() {
  CallGate::Load load = call_gate().load();
  return {load.inside, load.peak};
}

void reset_native_call_peak() {
  call_gate().reset_peak();
}

} // namespace vantory

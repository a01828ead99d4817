#include "shell/native_call.h"

#include "shell/dispatcher.h"
#include "shell/operations.h"
#include "support/analytics.h"
#include "support/args.h"
#include "support/call_gate.h"
#include "tools/tool_registry.h"

#include <array>
#include <unordered_map>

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

// Reads whose reply depends on nothing but the stored state at the time of the call.
bool shared_read(std::string_view operation) {
  return operation == "refresh" || operation == "bootstrap";
}

const std::string& empty_text() {
  static const std::string empty;
  return empty;
}

NativeCallReply run_call(std::string_view operation, const Json& args, std::stop_token stop,
                         ReplyForm form) {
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
    OperationText made = dispatch_operation_text(operation, args, stop, form);
    reply.text = std::move(made.text);
    reply.listed = std::move(made.listed);
    reply.prefix = std::move(made.prefix);
    reply.suffix = std::move(made.suffix);
    // A dialog closed without a choice (or nothing to return) is no use of the feature.
    if (timer && reply.text && *reply.text == "null" && !stop.stop_requested()) {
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

NativeCallReply gated_call(std::string_view operation, const Json& args, std::stop_token stop,
                           ReplyForm form) {
  // Calls that wait on the user, an agent or another call (dialogs, turns, permission answers,
  // cancellations) are none of the slow ones, so they can never keep out what they wait for.
  if (!native_call_is_slow(operation, args))
    return run_call(operation, args, std::move(stop), form);
  CallGate::Pass pass = call_gate().enter();
  return run_call(operation, args, std::move(stop), form);
}

} // namespace

const std::string& NativeCallReply::body() const {
  return text ? *text : empty_text();
}

bool native_call_is_slow(std::string_view operation, const Json& args) {
  // Previews, waveforms, the silence analysis, cover captures, previews and backgrounds, and
  // imports by path run ffmpeg, ffprobe or a renderer before they answer.
  static constexpr std::array<std::string_view, 8> kSlow = {
      "prepareWaveform",   "prepareAssetPreview", "preparePreview",  "silence",
      "captureCoverFrame", "previewCover",        "coverBackground", "importAssetPaths"};
  for (std::string_view name : kSlow)
    if (name == operation)
      return true;
  if (operation != "tool")
    return false;
  const Json& name = json_member(args, "name");
  // The page's generation poller reads its jobs one call at a time, every few seconds: queued
  // behind previews and analyses of long media, a job would show as waiting for minutes after
  // the cloud finished it.
  static constexpr std::array<std::string_view, 2> kPolledReads = {"get_generation_job",
                                                                   "list_generation_jobs"};
  for (std::string_view polled : kPolledReads)
    if (name.is_string() && name.get_ref<const std::string&>() == polled)
      return false;
  const RegisteredTool* tool =
      name.is_string() ? find_tool(name.get_ref<const std::string&>()) : nullptr;
  return tool != nullptr && (tool->spec->hints.long_running || tool->spec->hints.open_world);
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

NativeCallReply native_call(std::string_view operation, const Json& args, std::stop_token stop,
                            ReplyForm form) {
  if (!shared_read(operation))
    return gated_call(operation, args, std::move(stop), form);
  std::string key = std::string(operation) + (form == ReplyForm::Parts ? "\nparts\n" : "\n") +
                    to_compact_json(args);
  return *shared_reads().run(key, [&] { return gated_call(operation, args, stop, form); });
}

const RepeatedReplies::Numbered* RepeatedReplies::numbered(std::uint64_t serial) const {
  for (const Numbered* candidate : {&m_last, &m_before})
    if (candidate->listed && candidate->serial == serial)
      return candidate;
  return nullptr;
}

std::string RepeatedReplies::envelope(std::optional<std::uint64_t> held,
                                      const std::shared_ptr<const ListedReply>& listed,
                                      std::string_view prefix, std::string_view suffix) {
  std::string kept = "[";
  std::uint64_t serial;
  {
    std::lock_guard lock(m_mutex);
    if (held && *held == m_last.serial && m_last.listed && m_last.listed == listed)
      return "{\"serial\":" + std::to_string(m_last.serial) + ",\"same\":true}";
    // Where each document of the reply the caller holds stood in it.
    std::unordered_map<const Json*, std::size_t> index_before;
    if (const Numbered* before = held ? numbered(*held) : nullptr)
      for (std::size_t i = 0; i < before->listed->documents.size(); ++i)
        index_before.emplace(before->listed->documents[i].get(), i);
    for (std::size_t i = 0; i < listed->documents.size(); ++i) {
      if (i > 0)
        kept.push_back(',');
      auto found = index_before.find(listed->documents[i].get());
      kept += found == index_before.end() ? "null" : std::to_string(found->second);
    }
    kept.push_back(']');
    if (m_last.listed != listed) {
      m_before = std::move(m_last);
      m_last = {++m_serial, listed};
    }
    serial = m_last.serial;
  }
  std::string reply = "{\"serial\":" + std::to_string(serial) + ",\"value\":";
  reply.append(prefix);
  reply.append("\"projects\":[],\"jobs\":");
  reply.append(listed->jobs);
  reply.append(suffix);
  reply.append(",\"projects\":");
  reply.append(kept);
  reply.push_back('}');
  return reply;
}

std::optional<std::string> RepeatedReplies::project_text(std::uint64_t serial, std::size_t index) {
  std::shared_ptr<const ListedReply> listed;
  {
    std::lock_guard lock(m_mutex);
    const Numbered* found = numbered(serial);
    if (!found || index >= found->listed->documents.size())
      return std::nullopt;
    listed = found->listed;
  }
  return listed->page_document_text(index);
}

NativeCallLoad native_call_load() {
  CallGate::Load load = call_gate().load();
  return {load.inside, load.peak};
}

void reset_native_call_peak() {
  call_gate().reset_peak();
}

} // namespace vantory

// The web-view command "native_call": runs one operation of the dispatcher, measures the four
// features that usage analytics counts around it, and turns the outcome into the reply the page
// receives. The window shell decodes the command's arguments and delivers the reply; this is the
// command without the web view.
//
// Threads: each call runs on the calling thread (one task per command). Of the slow operations
// (media work such as previews, waveforms, the silence analysis, cover captures and previews,
// and tool calls that run such work or reach outside services), at most `kMaxNativeCallsAtOnce`
// run at once; the others wait in the order they came. Every other call runs at once, so that
// slow work never holds up what the page waits on (refresh, bootstrap, edits, undo, reads, and
// the generation poller's reads of its jobs, of which it has one in flight at most), and
// calls that wait for the user or for another call to answer (file dialogs, agent turns,
// permission answers, cancellations) can never hold up the calls they wait for. Two identical
// read-only calls ("refresh", "bootstrap" with the same arguments) that overlap share one run and
// one reply text.
#pragma once

#include "shell/dispatcher.h"
#include "support/json.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace vantory {

class ListedReply; // shell/operations.h

inline constexpr std::size_t kMaxNativeCallsAtOnce = 4;

struct NativeCallReply {
  // The page's call fails with the body as its error when set.
  bool failed = false;
  // Compact JSON: the operation's value, or a JSON text holding the error's outermost message.
  // Shared by the calls that shared the run.
  std::shared_ptr<const std::string> text;
  // The refresh reply whose projects and jobs the reply carries, and the text around them
  // (`OperationText`); none but for "refresh" and "bootstrap".
  std::shared_ptr<const ListedReply> listed;
  std::string prefix;
  std::string suffix;

  const std::string& body() const;
};

// The analytics feature measured around `operation`: "cover_export" for "exportCover" and
// "exportCoverGroup", "caption_highlight" for "highlightCaptions", "silence" for "silence".
std::optional<std::string> measured_feature(std::string_view operation);

// Whether the call is one of the slow ones that queue among themselves: media work, and tool
// calls whose tool runs such work ("long_running") or reaches outside services.
bool native_call_is_slow(std::string_view operation, const Json& args);

// Runs `dispatch_operation` and builds the reply. A measured feature records "started", then
// "cancelled" without a duration for a null reply, else the outcome with its duration; a call
// abandoned through `stop` records "failed".
// `form` says how a "refresh" or "bootstrap" reply is wanted: with its whole text, or as parts
// alone (no `text`), for a caller that sends them apart (`RepeatedReplies`).
NativeCallReply native_call(std::string_view operation, const Json& args, std::stop_token stop = {},
                            ReplyForm form = ReplyForm::Whole);

// The page polls "refresh" every second, and a reply that did not change is the same shared
// reply again (tens of megabytes with many talks open). A caller that names the reply it already
// holds is told "same" in a few bytes instead of being sent the whole again, which the web view
// would copy twice and the page parse once more. Whatever is sent goes without its projects,
// which the caller takes one by one: those it holds already from the reply it names, the others
// as the text of each alone, so that neither side ever holds a second copy of all documents at
// once. A bootstrap is numbered as the refresh reply it carries, so that a page's first poll
// after it is "same" too.
class RepeatedReplies {
public:
  // {"serial":N,"same":true} when `listed` is the very reply numbered `held`, else
  // {"serial":M,"value":<prefix>"projects":[],"jobs":<jobs><suffix>,"projects":[...]} with the
  // number M that names `listed` from now on. Element i of "projects" is the index of project i
  // in the reply numbered `held` when it is the very same document there, else null: the
  // caller asks for that one (`project_text`).
  std::string envelope(std::optional<std::uint64_t> held,
                       const std::shared_ptr<const ListedReply>& listed, std::string_view prefix,
                       std::string_view suffix);

  // The compact text of project `index` of the reply numbered `serial` as the page reads it
  // (`ListedReply::page_document_text`: its undo entries empty), written now, while that reply is
  // one of the last two numbered; none else.
  std::optional<std::string> project_text(std::uint64_t serial, std::size_t index);

private:
  struct Numbered {
    std::uint64_t serial = 0;
    // Held, so that the pointer compared can never stand for a later reply.
    std::shared_ptr<const ListedReply> listed;
  };
  const Numbered* numbered(std::uint64_t serial) const;

  // Guards everything below.
  std::mutex m_mutex;
  std::uint64_t m_serial = 0;
  Numbered m_last;
  Numbered m_before;
};

// Slow calls running their operation now, and the most that ran at once since the last reset.
struct NativeCallLoad {
  std::size_t running = 0;
  std::size_t peak = 0;
};
NativeCallLoad native_call_load();
void reset_native_call_peak();

} // namespace vantory

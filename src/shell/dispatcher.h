// The operation dispatcher: the one place where the web interface's 64 operation names are
// known. `dispatch_operation` refuses everything while an update installs, reads the common
// arguments once, matches the name exactly and runs the operation, which either returns a JSON
// value or throws `Error` with the text the user reads.
//
// Threads: every call runs on the calling thread (the web view starts one task per call) and may
// block it while a native dialog, a child process, a tool or the project lock keeps it waiting;
// any number of calls may run at once, and the dispatcher serialises nothing. Requesting `stop`
// abandons the call at such a wait. The slots below may be set from any thread.
#pragma once

#include "support/json.h"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace vantory {

class ListedReply;

// Runs the operation `operation` with `args` (any JSON value; anything but an object has no
// members) and returns its reply; null when a dialog was closed without a choice.
Json dispatch_operation(std::string_view operation, const Json& args, std::stop_token stop = {});

// How the text of a "refresh" or "bootstrap" reply is wanted: whole, or as the parts its
// listed reply keeps (`ListedReply`), which a caller sends apart.
enum class ReplyForm { Whole, Parts };

// The same reply as compact JSON, the text `json_reply_body` writes for it; "refresh" and
// "bootstrap" build theirs without serialising the project documents that did not change
// (`refresh_reply`), and give the refresh reply whose projects and jobs they carry.
struct OperationText {
  // None for the parts form.
  std::shared_ptr<const std::string> text;
  // For "refresh" the reply itself, for "bootstrap" the refresh reply of the same moment, with
  // the text that stands before and after its two members ("{" and "}" for "refresh"); else
  // none.
  std::shared_ptr<const ListedReply> listed;
  std::string prefix;
  std::string suffix;
};
OperationText dispatch_operation_text(std::string_view operation, const Json& args,
                                      std::stop_token stop = {}, ReplyForm form = ReplyForm::Whole);

// The 64 names in the dispatcher's order.
std::vector<std::string> operation_names();

// What the install guard asks the updater. The updater implements it; until one is installed no
// install can be under way.
class UpdateStatusSource {
public:
  virtual ~UpdateStatusSource() = default;
  // True while the updater's phase is "installing"; holds the updater's lock only to compare.
  virtual bool installing() const = 0;
};
void set_update_status_source(std::shared_ptr<const UpdateStatusSource> source);
// Whether a source is installed.
bool has_update_status_source();

// The loopback media server's base address, kept by the desktop setup for "bootstrap"; none
// (null in the reply) until it is set.
void set_media_base_url(std::optional<std::string> url);

// Rebuilds the application menu in "en" or "zh"; installed by the desktop setup together with
// the application handle. Without one "setInterfaceLanguage" checks its argument and does
// nothing more.
using MenuRebuilder = std::function<void(std::string_view language)>;
void set_menu_rebuilder(MenuRebuilder rebuilder);
// Whether a rebuilder is installed.
bool has_menu_rebuilder();

} // namespace vantory

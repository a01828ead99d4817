// The desktop integration of the window shell: native file dialogs (GTK's portal-aware native
// chooser), the clipboard, and the system form's ways of opening addresses and showing files.
//
// Threads: any thread but the main loop's may call it; each call carries its GTK work to the
// main loop and waits there for the answer. A call made on the main loop itself would wait for
// ever, so the dialogs refuse it.
#pragma once

#include "platform/desktop_integration.h"

#include <memory>

namespace vantory {

std::shared_ptr<DesktopIntegration> gtk_desktop_integration();

// The name a save dialog's answer gets: `chosen` unchanged when its file name has an extension
// or the dialog has no filter, else with the first extension of the first filter appended.
std::filesystem::path with_default_extension(const std::filesystem::path& chosen,
                                             const FileDialog& dialog);

} // namespace vantory

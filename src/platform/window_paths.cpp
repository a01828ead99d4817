/*
 * Turns a URI list into local file paths, and gives a chosen file name an extension when it has
 * none. The two functions share no state and never touch the disk. In the list each line stands
 * alone: an unusable one is dropped and the rest still count, so the result may be empty.
 */
#include "platform/gtk_desktop_integration.h"
#include "platform/web_window.h"
#include "support/lower_case.h"
#include "support/text.h"

namespace vantory {

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  std::size_t start = 0;
  while (start < uri_list.size()) {
    std::size_t end = uri_list.find('\n', start);
    if (end == std::string_view::npos)
      end = uri_list.size();
    std::string_view line = uri_list.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
      line.remove_suffix(1);
    if (line.empty() || line.front() == '#')
      continue;
    constexpr std::string_view kFile = "file://";
    if (line.size() < kFile.size() || lower_case_ascii(line.substr(0, kFile.size())) != kFile)
      continue;
    std::string_view rest = line.substr(kFile.size());
    // "file:///path" or "file://localhost/path"; another host is no local file.
    std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos)
      continue;
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && lower_case_ascii(host) != "localhost")
      continue;
    // Keeps the slash, so the decoded path is absolute.
    std::string_view encoded = rest.substr(slash);
    std::string path;
    bool valid = true;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
      if (encoded[i] != '%') {
        path.push_back(encoded[i]);
        continue;
      }
      // An escape needs two characters after the percent sign; "%20" gives 2 * 16 + 0 = 32, a
      // space. A cut-off escape or "%00" drops the whole line, since a NUL would end the path
      // early in C calls.
      int high = i + 2 < encoded.size() ? hex_digit_value(encoded[i + 1]) : -1;
      int low = i + 2 < encoded.size() ? hex_digit_value(encoded[i + 2]) : -1;
      if (high < 0 || low < 0 || (high == 0 && low == 0)) {
        valid = false;
        break;
      }
      path.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    }
    if (valid)
      paths.push_back(std::move(path));
  }
  return paths;
}

std::filesystem::path with_default_extension(const std::filesystem::path& chosen,
                                             const FileDialog& dialog) {
  if (chosen.filename().has_extension() || dialog.filters.empty() ||
      dialog.filters.front().extensions.empty())
    return chosen;
  std::filesystem::path named = chosen;
  // += appends without a separator, where /= would add a directory level: "report" with "pdf"
  // becomes "report.pdf".
  named += "." + dialog.filters.front().extensions.front();
  return named;
}

} // namespace vantory

/*
 * Unpacks named members of a bzip2 tar archive by running tar twice. The first run only lists:
 * every listed name must stay below the target folder, and each requested member must appear
 * exactly once as a plain file. Only then does the second run extract, after which the files on
 * disk are checked again. Failures found here go through one function that throws the general
 * unpack message with the specific reason attached.
 */
#include "content/model_archive.h"

#include "support/error.h"
#include "support/process.h"
#include "support/text.h"

#include <map>
#include <optional>
#include <string_view>
#include <sys/stat.h>

namespace vantory {

namespace {

struct ListedMember {
  char type = '?'; // the first letter of tar's mode column: '-' for a plain file
  std::string name;
};

[[noreturn]] void refuse(const std::string& reason) {
  throw Error(std::string(kArchiveUnpackFailedMessage), std::make_exception_ptr(Error(reason)));
}

// Reads a name written by tar's "c" quoting style: in double quotes, with C escapes.
std::optional<std::string> unquote_c(std::string_view text) {
  // Text after the closing quote is ignored, such as a link's target. A missing closing quote or
  // an unknown escape gives nullopt.
  if (text.empty() || text.front() != '"')
    return std::nullopt;
  std::string name;
  for (std::size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"')
      return name;
    if (c != '\\') {
      name += c;
      continue;
    }
    if (++i >= text.size())
      return std::nullopt;
    char escape = text[i];
    if (escape >= '0' && escape <= '7') {
      int value = 0;
      std::size_t digits = 0;
      for (; digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++digits, ++i)
        value = value * 8 + (text[i] - '0');
      // The digit loop stops one past the last digit, and the outer loop advances again. For \303
      // the value is 3*64 + 0*8 + 3 = 195, one byte of a UTF-8 name.
      --i;
      name += static_cast<char>(value);
      continue;
    }
    // The two strings pair by position: 'n' is at index 3 in kFrom, and kTo[3] is the newline.
    static constexpr std::string_view kFrom = "abfnrtv\\\"?";
    static constexpr std::string_view kTo = "\a\b\f\n\r\t\v\\\"?";
    auto at = kFrom.find(escape);
    if (at == std::string_view::npos)
      return std::nullopt;
    name += kTo[at];
  }
  return std::nullopt;
}

// One line of GNU tar's verbose listing: mode, owner/group, size, date, time, then the quoted
// name (and, for links, what they point at). A line in any other shape is refused.
ListedMember parse_listing_line(std::string_view line) {
  ListedMember member;
  member.type = line.empty() ? '?' : line.front();
  std::size_t at = 0;
  // Skips five columns and the runs of blanks that pad them, leaving `at` on the name's opening
  // quote.
  for (int field = 0; field < 5; ++field) {
    at = line.find(' ', at);
    if (at == std::string_view::npos)
      refuse("unexpected tar listing: " + sanitize_utf8(line));
    at = line.find_first_not_of(' ', at);
    if (at == std::string_view::npos)
      refuse("unexpected tar listing: " + sanitize_utf8(line));
  }
  auto name = unquote_c(line.substr(at));
  if (!name)
    refuse("unexpected tar listing: " + sanitize_utf8(line));
  member.name = std::move(*name);
  return member;
}

// True when extracting `name` below a folder would stay in it.
bool stays_inside(std::string_view name) {
  if (name.empty() || name.front() == '/')
    return false;
  std::size_t start = 0;
  // Compares whole components, so "a/../b" is refused while "a..b" passes.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos)
      end = name.size();
    if (name.substr(start, end - start) == "..")
      return false;
    start = end + 1;
  }
  return true;
}

std::string run_tar(const std::vector<std::string>& args) {
  SpawnOptions options;
  options.program = "tar";
  options.args = args;
  // A fixed locale keeps the listing's columns and quoting the same everywhere.
  options.env = {{"LC_ALL", "C"}};
  ProcessOutput output = run_process(options);
  if (!output.status.success())
    refuse("tar: " + tail_text(sanitize_utf8(output.err), 2000));
  return std::move(output.out);
}

} // namespace

void extract_archive_members(const std::filesystem::path& archive,
                             const std::filesystem::path& folder,
                             const std::vector<std::string>& members) {
  // C quoting writes a newline inside a name as an escape, so splitting the listing at newlines
  // gives one member per line.
  std::string listing =
      run_tar({"--list", "--verbose", "--bzip2", "--quoting-style=c", "--file", archive.string()});
  // Collects the type of every occurrence of a requested name; a name requested twice shares one
  // entry.
  std::map<std::string, std::vector<char>> wanted;
  for (const auto& name : members)
    wanted[name];
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    if (end == std::string::npos)
      end = listing.size();
    std::string_view line(listing.data() + start, end - start);
    start = end + 1;
    if (line.empty())
      continue;
    ListedMember member = parse_listing_line(line);
    // Applies to members nobody requested too, so one outside name refuses the whole archive.
    if (!stays_inside(member.name))
      refuse("member outside the archive's folder: " + sanitize_utf8(member.name));
    auto found = wanted.find(member.name);
    if (found != wanted.end())
      found->second.push_back(member.type);
  }
  for (const auto& [name, types] : wanted) {
    if (types.size() != 1)
      refuse(types.empty() ? "missing member: " + name : "repeated member: " + name);
    if (types.front() != '-')
      refuse("not a plain file: " + name);
  }

  // "--" ends the options, so a member name starting with '-' is not read as one.
  std::vector<std::string> extract{"-xjf",          archive.string(),  "-C",
                                   folder.string(), "--no-same-owner", "--"};
  extract.insert(extract.end(), members.begin(), members.end());
  run_tar(extract);
  for (const auto& name : members) {
    struct stat info {};
    // lstat does not follow links, so a symbolic link fails here even if it points at a plain
    // file.
    if (::lstat((folder / name).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
      refuse("not extracted as a plain file: " + name);
  }
}

} // namespace vantory

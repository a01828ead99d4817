// Small .tar.bz2 archives made with the system's tar, for the model installation tests: plain
// files, symbolic and hard links, and member names that leave the archive's folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vantory::testing {

struct ArchiveMember {
  enum class Kind { File, Symlink, Hardlink };
  // The name stored in the archive, as given ("../x" and absolute names included).
  std::string name;
  // The content of a file; the target of a link.
  std::string bytes;
  Kind kind = Kind::File;
};

// The members of a good SenseVoice archive: its three files, with "model", "tokens" and
// "license" as their contents, and a 64 KiB README of random bytes, so that the archive takes
// several chunks to send.
std::vector<ArchiveMember> sensevoice_members();

// The bytes of an archive holding `members` in order, made in a new folder under `scratch`.
std::string make_archive(const std::filesystem::path& scratch,
                         const std::vector<ArchiveMember>& members);

} // namespace vantory::testing

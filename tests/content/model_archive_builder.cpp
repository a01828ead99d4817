/*
 * Lays the members out as real files and links in a fresh folder, has the system's tar pack them
 * by name, and returns the archive's bytes. The names are passed to tar one by one, so the archive
 * keeps their order and holds no entries for the folders made on the way.
 */
#include "content/model_archive_builder.h"

#include "common/test_support.h"
#include "content/speech_models.h"
#include "support/uuid.h"

#include <random>
#include <stdexcept>

namespace vantory::testing {

std::vector<ArchiveMember> sensevoice_members() {
  std::string folder(kSenseVoiceArchiveFolder);
  // The fixed seed repeats the same bytes in each run, and noise hardly shrinks under bzip2.
  std::mt19937 random(20240717);
  std::string noise(64 * 1024, '\0');
  for (char& byte : noise)
    byte = static_cast<char>(random());
  return {{folder + "/model.int8.onnx", "model"},
          {folder + "/tokens.txt", "tokens"},
          {folder + "/LICENSE", "license"},
          {folder + "/README.md", noise}};
}

std::string make_archive(const std::filesystem::path& scratch,
                         const std::vector<ArchiveMember>& members) {
  namespace fs = std::filesystem;
  fs::path base = scratch / ("archive-" + new_uuid());
  fs::path root = base / "root";
  fs::create_directories(root);
  // Without -P tar would strip a leading "/" or "../" from the stored names.
  std::vector<std::string> args{
      "-cjf", (base / "archive.tar.bz2").string(), "-P", "-C", root.string(), "--no-recursion"};
  for (const auto& member : members) {
    fs::path path =
        fs::path(member.name).is_absolute() ? fs::path(member.name) : root / member.name;
    fs::create_directories(path.parent_path());
    switch (member.kind) {
    case ArchiveMember::Kind::File:
      write_file(path, member.bytes);
      break;
    case ArchiveMember::Kind::Symlink:
      fs::create_symlink(member.bytes, path);
      break;
    case ArchiveMember::Kind::Hardlink:
      // The target has to exist already, so a hard link must come after the member it names; a
      // symbolic link may dangle.
      fs::create_hard_link(root / member.bytes, path);
      break;
    }
    args.push_back(member.name);
  }
  RunResult run = run_program(program_on_path("tar"), args);
  if (run.exit_status != 0)
    throw std::runtime_error("tar failed: " + run.err);
  return read_file(base / "archive.tar.bz2");
}

} // namespace vantory::testing

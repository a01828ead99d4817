// A project whose assets are files the test writes, for the media server and scheme tests.
#pragma once

#include "store/change_protocol.h"
#include "store/project.h"
#include "store/project_store_fixture.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace vantory::testing {

// Bytes that differ from their neighbours at every offset of a short stretch, so that a body
// cut at a wrong offset shows.
inline std::string file_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>('!' + (i * 7 + i / 94) % 94);
  return bytes;
}

class ServedMediaTest : public ProjectStoreTest {
protected:
  struct MediaAsset {
    std::string id;
    std::string kind;
    // A file name in `media_dir()`.
    std::string file;
  };

  std::filesystem::path media_dir() const { return home.path() / "media"; }

  // Creates `project_id`, a project holding the assets in order.
  void make_project(const std::vector<MediaAsset>& assets) {
    Json project = new_project("媒体");
    project_id = project["id"];
    Json records = Json::array();
    for (const MediaAsset& asset : assets)
      records.push_back(Json{
          {"id", asset.id}, {"kind", asset.kind}, {"path", (media_dir() / asset.file).string()}});
    change_project(ChangeRequest{project_id, 1, "测试素材", RecordUndo::No, Normalise::None},
                   [&](Json& document) { document["assets"] = records; });
  }

  std::string project_id;
};

} // namespace vantory::testing

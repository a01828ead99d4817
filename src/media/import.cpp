/*
 * Turns local files into project assets in three stages: probing into records, one store change
 * that appends them, then a picture per added video or audio file. The records tie the stages
 * together: their "path" decides what is appended, and their "id" tells afterwards which were.
 * Probing comes first and outside the store change, so a bad file ends the import before the
 * project is touched. The anonymous helpers work out the canvas and the pictures, and the
 * outermost functions chain the stages and measure the run.
 */
#include "media/import.h"

#include "media/preview.h"
#include "media/probe.h"
#include "media/thumbnails.h"
#include "store/change_protocol.h"
#include "store/project.h"
#include "support/analytics.h"
#include "support/args.h"
#include "support/error.h"
#include "support/events.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace vantory {
namespace {

namespace fs = std::filesystem;

constexpr double kMaxCanvasSide = 4096;
constexpr std::uint64_t kMinCanvasSide = 16;

// A negative, fractional, textual or missing value gives the fallback, and so does a whole number
// stored as a float, such as 1920.0.
std::uint64_t unsigned_or(const Json& asset, std::string_view key, std::uint64_t fallback) {
  const Json& value = json_member(asset, key);
  return value.is_number_unsigned() ? value.get<std::uint64_t>() : fallback;
}

// One side of the canvas: scaled, rounded down, made even, at least 16.
std::uint64_t canvas_side(std::uint64_t side, double scale) {
  double scaled = std::floor(static_cast<double>(side) * scale);
  // Clearing the lowest bit makes the side even: 853 at scale 1 becomes 852. For an 8000 by 20
  // picture the scale is 0.512, so the height goes 10.24, 10, and then up to the minimum of 16.
  std::uint64_t whole = static_cast<std::uint64_t>(scaled) & ~std::uint64_t{1};
  return std::max(whole, kMinCanvasSide);
}

bool has_kind(const Json& asset, std::string_view kind) {
  return is_text(json_member(asset, "kind"), kind);
}

bool holds_asset_id(const Json& assets, const Json& id) {
  return std::any_of(assets.begin(), assets.end(),
                     [&](const Json& asset) { return json_equal(json_member(asset, "id"), id); });
}

// The thumbnail or waveform of one new asset. Pictures are a convenience: any failure leaves
// the asset without one.
void make_picture(std::string_view project_id, const Json& record, std::stop_token stop) {
  // The folder lookup and the id check stand inside the try as well, because the asset is already
  // saved and a throw here would make a finished import look failed.
  try {
    if (has_kind(record, "video")) {
      const fs::path folder = project_dir(project_id);
      const std::string& id = required_str_arg(record, "id");
      extract_video_thumbnail(record, folder / ("thumb-" + id + ".jpg"), stop);
    } else if (has_kind(record, "audio")) {
      prepare_waveform(project_id, record, stop);
    }
  } catch (const std::exception&) {
  }
}

// The canvas rule: the picture scaled down to fit 4096, each side rounded down to even and at
// least 16 (1920 by 1080 without an unsigned size), fps rounded and clamped to 1..60 (else 30).
void adopt_canvas_from_asset(Json& timeline, const Json& asset) {
  // Each side falls back on its own, so an asset with only a width of 1280 counts as 1280 by 1080.
  const std::uint64_t width = unsigned_or(asset, "width", 1920);
  const std::uint64_t height = unsigned_or(asset, "height", 1080);
  const double longest = static_cast<double>(std::max(width, height));
  // Both sides share one scale to keep the proportions; the cap of 1 means a small picture is
  // never enlarged.
  const double scale = std::min(1.0, kMaxCanvasSide / longest);
  timeline["width"] = canvas_side(width, scale);
  timeline["height"] = canvas_side(height, scale);

  const Json& fps = json_member(asset, "fps");
  // For example 29.97 becomes 30, 0.4 rounds to 0 and is raised to 1, and 120 is cut to 60.
  std::uint64_t rate = 30;
  if (fps.is_number())
    rate = static_cast<std::uint64_t>(std::clamp(std::round(fps.get<double>()), 1.0, 60.0));
  timeline["fps"] = rate;
}

} // namespace

Json save_imported_assets(std::string_view project_id, std::uint64_t expected_revision,
                          std::string reason, const std::vector<Json>& records,
                          AdoptCanvas adopt_canvas) {
  ChangeRequest request{project_id, expected_revision, std::move(reason), RecordUndo::Yes,
                        Normalise::SyncDropSync};
  return change_project(request, [&](Json& project) {
    // Must be read before the loop below appends, or every import would seem to find assets.
    const bool had_assets = !required_array_arg(project, "assets").empty();
    Json& assets = project["assets"];
    // The search runs over the growing array, so a path given twice in one import is added once. A
    // record without a text path is always appended.
    for (const Json& record : records)
      if (const Json& path = json_member(record, "path");
          !path.is_string() || !find_item_by_path(assets, path.get_ref<const std::string&>()))
        assets.push_back(record);

    // Leaves only this callback; the assets appended above are still saved.
    if (adopt_canvas == AdoptCanvas::No || had_assets)
      return;
    // After an audio-only first import nothing is found and the canvas stays. A later video does
    // not set it either, since the project then has assets.
    auto picture = std::find_if(assets.begin(), assets.end(),
                                [](const Json& asset) { return !has_kind(asset, "audio"); });
    if (picture != assets.end())
      adopt_canvas_from_asset(project["timeline"], *picture);
  });
}

std::vector<Json> probe_import_files(const std::vector<fs::path>& paths, std::stop_token stop,
                                     const std::vector<Json>& details) {
  if (paths.size() > kMaxImportFiles)
    throw Error("一次最多导入 100 个素材");
  std::vector<Json> records;
  records.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    Json record = probe_media_asset(paths[i], stop);
    // `details` may be shorter than `paths`, and an entry that is no object is skipped. Its
    // members replace probed ones of the same name, "id" and "path" included, which the later
    // stages rely on.
    if (i < details.size() && details[i].is_object()) {
      for (const auto& [key, value] : details[i].items())
        record[key] = value;
    }
    records.push_back(std::move(record));
  }
  return records;
}

Json add_probed_assets(std::string_view project_id, const std::vector<Json>& records,
                       std::uint64_t expected_revision, AdoptCanvas adopt_canvas,
                       std::stop_token stop) {
  Json project = save_imported_assets(project_id, expected_revision, std::string(kImportReason),
                                      records, adopt_canvas);

  // The change is saved: from here on a stop request only skips the pictures still to make.
  // A record that the save skipped (its file was already an asset) has an id nobody refers to,
  // so it gets no picture either.
  const Json& saved_assets = project["assets"];
  for (const Json& record : records) {
    if (stop.stop_requested())
      break;
    if (holds_asset_id(saved_assets, json_member(record, "id")))
      make_picture(project_id, record, stop);
  }

  // Sent after the picture loop, so a listener that reloads the project finds the pictures already
  // made.
  emit_to_ui("project-changed", Json{{"projectId", std::string(project_id)}});
  return project;
}

Json import_media_files(std::string_view project_id, const std::vector<fs::path>& paths,
                        std::uint64_t expected_revision, AdoptCanvas adopt_canvas,
                        std::stop_token stop, const std::vector<Json>& details) {
  // The revision is checked only after all probing, so a project changed meanwhile makes the save
  // fail.
  const std::vector<Json> records = probe_import_files(paths, stop, details);
  return add_probed_assets(project_id, records, expected_revision, adopt_canvas, stop);
}

Json measure_import(const std::function<Json()>& import) {
  FeatureTimer timer = record_feature_started("import");
  try {
    Json project = import();
    record_feature_outcome(timer, nullptr);
    return project;
  } catch (const std::exception& error) {
    record_feature_outcome(timer, &error);
    // Rethrows the same exception object, so callers can still tell a cancel from an error.
    throw;
  }
}

Json import_assets_job(std::string_view project_id, const std::vector<fs::path>& paths,
                       std::uint64_t expected_revision, std::stop_token stop) {
  return measure_import([&] {
    return import_media_files(project_id, paths, expected_revision, AdoptCanvas::Yes, stop);
  });
}

} // namespace vantory

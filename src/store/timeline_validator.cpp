/*
 * Checks a whole timeline against fixed rules and throws at the first one that fails, so a normal
 * return means success. The order of the passes matters: the clip pass proves that the times are
 * numbers before the overlap pass reads them unchecked. The id sets and the asset index hold views
 * and pointers into the JSON values passed in, which must stay alive and unchanged during the
 * call.
 */
#include "store/timeline_validator.h"

#include "store/timeline.h"
#include "support/args.h"
#include "support/error.h"
#include "support/text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vantory {

namespace {

constexpr double kMaxSeconds = kMaxTimelineSeconds;
constexpr double kTolerance = 0.001;
constexpr std::size_t kMaxIdBytes = 80;
constexpr std::size_t kMaxCaptionTrackNameCharacters = 80;

[[noreturn]] void fail(const std::string& message) {
  throw Error(message);
}

// The value of a JSON integer that is not negative, of either integer kind: parsed documents
// hold unsigned integers, while values built in code with `int` are signed. Floats (1920.0) and
// everything else give nothing.
std::optional<std::uint64_t> non_negative_integer(const Json& value) {
  // This test must come first: is_number_integer is also true for unsigned values, and one above
  // the int64_t maximum would turn negative when read as signed.
  if (value.is_number_unsigned())
    return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto number = value.get<std::int64_t>();
    if (number >= 0)
      return static_cast<std::uint64_t>(number);
  }
  return std::nullopt;
}

bool is_boolean_member(const Json& object, std::string_view key) {
  return json_member(object, key).is_boolean();
}

// Finds assets by "id" the way JSON equality does: text ids through a hash index of the first
// asset holding each, other ids (null for a clip without "assetId") by comparing one by one.
class AssetIndex {
public:
  explicit AssetIndex(const Json& assets) : m_assets(assets) {
    m_by_text.reserve(assets.size());
    for (const Json& asset : assets) {
      const Json& id = json_member(asset, "id");
      // emplace leaves an existing entry alone, so the first of several assets with the same id
      // wins, as it does in the scan that find makes for other ids.
      if (id.is_string())
        m_by_text.emplace(id.get_ref<const std::string&>(), &asset);
    }
  }

  const Json* find(const Json& asset_id) const {
    if (asset_id.is_string()) {
      auto it = m_by_text.find(asset_id.get_ref<const std::string&>());
      return it == m_by_text.end() ? nullptr : it->second;
    }
    for (const Json& asset : m_assets) {
      if (json_equal(json_member(asset, "id"), asset_id))
        return &asset;
    }
    return nullptr;
  }

private:
  const Json& m_assets;
  std::unordered_map<std::string_view, const Json*> m_by_text;
};

void check_canvas(const Json& timeline) {
  for (const char* key : {"width", "height"}) {
    auto size = non_negative_integer(json_member(timeline, key));
    if (!size)
      fail("画布尺寸无效");
    if (*size < 16 || *size > 4096 || *size % 2 != 0)
      fail("画布尺寸需为 16–4096 偶数");
  }
  auto fps = non_negative_integer(json_member(timeline, "fps"));
  if (!fps || *fps < 1 || *fps > 60)
    fail("帧率无效");
}

void check_tracks(const Json& tracks) {
  std::unordered_set<std::string_view> ids;
  ids.reserve(tracks.size());
  for (const Json& track : tracks) {
    const Json& role = json_member(track, "role");
    if (!role.is_null() &&
        !(is_text(role, "graphics") && is_text(json_member(track, "kind"), "video")))
      fail("MG 需使用视频轨道");
    const std::string& id = required_str_arg(track, "id");
    if (id.empty() || id.size() > kMaxIdBytes || !ids.insert(id).second)
      fail("轨道 ID 无效或重复");
    const std::string& kind = required_str_arg(track, "kind");
    if (kind != "audio" && kind != "video")
      fail("轨道参数无效");
    if (!is_boolean_member(track, "enabled") || !is_boolean_member(track, "muted"))
      fail("轨道参数无效");
  }
}

// The caller passes the same asset_index and clip_ids for each clip, so the index is built once
// and repeated ids are caught. A disabled clip gets the same checks as an enabled one.
void check_clip(const Json& clip, const Json& tracks, const Json& assets,
                std::optional<AssetIndex>& asset_index,
                std::unordered_set<std::string_view>& clip_ids) {
  const std::string& id = required_str_arg(clip, "id");
  if (id.empty() || id.size() > kMaxIdBytes || !clip_ids.insert(id).second)
    fail("片段 ID 无效或重复");
  if (!is_boolean_member(clip, "enabled"))
    fail("片段状态无效");
  if (!assets.is_array())
    fail("无效素材");
  if (!asset_index)
    asset_index.emplace(assets);

  const Json* asset = asset_index->find(json_member(clip, "assetId"));
  if (!asset)
    fail("不存在的素材");
  const Json* track = find_clip_track(tracks, clip);
  if (!track)
    fail("不存在的轨道");
  const Json& asset_kind = json_member(*asset, "kind");
  if (is_text(asset_kind, "audio") != is_text(json_member(*track, "kind"), "audio"))
    fail("素材与轨道类型不匹配");

  double in = required_number_arg(clip, "in");
  double out = required_number_arg(clip, "out");
  const Json& graphic = json_member(*asset, "graphic");
  // Comes before the general duration check so that an overlong cut of a rendered animation gets
  // the message about extending it: with 5 seconds rendered, an out point of 5.5 stops here.
  if (is_text(json_member(graphic, "engine"), "remotion")) {
    double rendered = required_number_arg(graphic, "duration");
    if (rendered + kTolerance < out)
      fail("动画裁剪超出已渲染时长，请先延长动画实例");
  }
  double length = out - in;
  // The minimum length also refuses an out point at or before the in point. From in 2 to out 2.03
  // is 0.03 seconds, below the minimum of 0.04.
  if (in < 0 || length < kShortestClipSeconds || length > kMaxSeconds)
    fail("片段入出点超出素材范围");
  if (!is_text(asset_kind, "image")) {
    double duration = required_number_arg(*asset, "duration");
    if (duration + kTolerance < out)
      fail("片段入出点超出素材范围");
  }

  struct Bound {
    const char* key;
    double low;
    double high;
  };
  static constexpr Bound kBounds[] = {
      {"at", 0, kMaxSeconds}, {"gain", 0, 1}, {"x", -1, 1}, {"y", -1, 1}, {"scale", 0.05, 2}};
  for (const Bound& bound : kBounds) {
    double value = required_number_arg(clip, bound.key);
    if (value < bound.low || value > bound.high)
      fail(std::string("片段 ") + bound.key + " 超出范围");
  }

  // Each fade is bounded by the whole length on its own, not by the length of both together.
  for (const char* key : {"fadeIn", "fadeOut"}) {
    if (json_member(clip, key).is_null())
      continue;
    double fade = required_number_arg(clip, key);
    if (fade < 0 || fade > length)
      fail("渐变时长超出片段");
  }
}

// A member that the clip checks have already found to be a number.
double seconds(const Json& clip, std::string_view key) {
  return json_member(clip, key).get<double>();
}

// Every clip has numeric "at", "in" and "out" by now. The start order is built once for all
// tracks; filtering it by track keeps each track's clips in start order.
void check_overlaps(const Json& tracks, const Json& clips) {
  const std::vector<const Json*> ordered = sort_clips_by_at(clips);
  for (const Json& track : tracks) {
    const Json* previous = nullptr;
    for (const Json* clip : ordered) {
      if (!enabled_clip_on_track(track, *clip))
        continue;
      if (previous) {
        // A clip at 10 that plays from 2 to 5 ends at 13, or 12.999 after the slack; the next may
        // start at 13 but not at 12.9.
        double previous_end = seconds(*previous, "at") + seconds(*previous, "out") -
                              seconds(*previous, "in") - kTolerance;
        if (seconds(*clip, "at") < previous_end)
          fail("同轨片段不能重叠");
      }
      // Comparing with the direct predecessor is enough: each clip lasts at least 0.04 seconds,
      // more than the 0.001 of slack, so an accepted clip ends later than those before it. A
      // minimum length below the slack would break this.
      previous = clip;
    }
  }
}

void check_captions(const Json& captions) {
  if (captions.size() > kMaxTimelineCaptions)
    fail("字幕过多");
  std::unordered_set<std::string_view> ids;
  ids.reserve(captions.size());
  for (const Json& caption : captions) {
    const std::string& id = required_str_arg(caption, "id");
    if (!ids.insert(id).second)
      fail("字幕时间或 ID 无效");
    double start = required_number_arg(caption, "start");
    if (start < 0)
      fail("字幕时间或 ID 无效");
    double end = required_number_arg(caption, "end");
    // With end above start and at most 24 hours, start needs no upper limit of its own. Captions
    // may overlap one another.
    if (end <= start || end > kMaxSeconds)
      fail("字幕时间或 ID 无效");
    const std::string& text = required_str_arg(caption, "text");
    // UTF-8 text never has more characters than bytes, so counting is skipped up to 2000 bytes. A
    // text of 1500 Chinese characters at three bytes each takes 4500 bytes, is counted and passes.
    if (text.size() > kMaxCaptionCharacters && utf8_length(text) > kMaxCaptionCharacters)
      fail("字幕过长");
  }
}

} // namespace

bool caption_track_name_valid(std::string_view name) {
  return !is_blank(name) && utf8_length(name) <= kMaxCaptionTrackNameCharacters;
}

void validate_timeline(const Json& timeline, const Json& assets) {
  check_canvas(timeline);

  const Json& tracks = required_array_arg(timeline, "tracks");
  const Json& clips = required_array_arg(timeline, "clips");
  // Checked before any item is visited, which bounds the overlap pass at 16 tracks times 200
  // clips, 3200 steps.
  if (tracks.empty() || tracks.size() > kMaxTimelineTracks || clips.size() > kMaxTimelineClips)
    fail("轨道或片段数量超出限制");

  check_tracks(tracks);

  std::optional<AssetIndex> asset_index; // built at the first clip: assets matter only then
  std::unordered_set<std::string_view> clip_ids;
  clip_ids.reserve(clips.size());
  for (const Json& clip : clips)
    check_clip(clip, tracks, assets, asset_index, clip_ids);

  check_overlaps(tracks, clips);

  // Needed besides the clip checks, which bound start and length separately: a clip at 86390
  // lasting 20 seconds passes them yet ends at 86410.
  if (timeline_duration(timeline) > kMaxSeconds)
    fail("时间轴不能超过 24 小时");

  // A missing name is accepted, but one that is present must be text, so an explicit null fails.
  if (auto name = timeline.find("captionTrackName"); name != timeline.end()) {
    if (!name->is_string() || !caption_track_name_valid(name->get_ref<const std::string&>()))
      fail("字幕轨道名称无效");
  }

  const Json& captions = json_member(timeline, "captions");
  if (captions.is_array())
    check_captions(captions);
}

} // namespace vantory

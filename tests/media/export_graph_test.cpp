#include "common/test_support.h"
#include "media/export_graph.h"
#include "media/export_plan.h"
#include "platform/program_discovery.h"
#include "silence_cut_pieces.h"
#include "support/error.h"
#include "support/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>

namespace vantory {
namespace {

using testing::error_of;

using testing::read_file;
using testing::run_program;
using testing::TempDir;
using testing::write_file;

const std::filesystem::path kOutput = "/exports/.vantory-job.mp4";

// --- Small valid documents ---------------------------------------------------------------------

Json track(const std::string& id, const std::string& kind = "video") {
  return {{"id", id}, {"name", id}, {"kind", kind}, {"enabled", true}, {"muted", false}};
}

Json media_asset(const std::string& id, const std::string& kind, const std::string& path,
                 bool has_audio = true) {
  Json asset = {{"id", id}, {"kind", kind}, {"path", path}, {"name", id}};
  if (kind != "image")
    asset["duration"] = 60.0;
  asset["hasAudio"] = has_audio;
  return asset;
}

// A rendered motion graphic: a video asset whose frames live in `frames_path`.
Json graphic_asset(const std::string& id, const Json& fps, const std::string& frames_path) {
  Json asset = media_asset(id, "video", "", false);
  asset.erase("path");
  asset["graphic"] = {
      {"engine", "remotion"}, {"fps", fps}, {"framesPath", frames_path}, {"duration", 10.0}};
  return asset;
}

// A source whose picture size the import has read.
Json sized(Json asset, int width, int height) {
  asset["width"] = width;
  asset["height"] = height;
  return asset;
}

Json clip(const std::string& id, const std::string& track_id, const std::string& asset_id,
          double at, double in, double out) {
  return {{"id", id},  {"trackId", track_id}, {"assetId", asset_id}, {"enabled", true}, {"at", at},
          {"in", in},  {"out", out},          {"gain", 1},           {"x", 0},          {"y", 0},
          {"scale", 1}};
}

Json with(Json value, std::string_view patch) {
  value.merge_patch(parse_json(patch));
  return value;
}

Json project(Json tracks, Json clips, Json assets, std::uint64_t width = 1920,
             std::uint64_t height = 1080) {
  return {{"id", "6f1c3b5e-2a4d-4c8e-9b7a-1d2e3f4a5b6c"},
          {"assets", std::move(assets)},
          {"timeline",
           {{"width", width},
            {"height", height},
            {"fps", 30},
            {"tracks", std::move(tracks)},
            {"clips", std::move(clips)},
            {"captions", Json::array()}}}};
}

// The Part's worked example: one clip of a video with sound, at 0, in 2, out 7.
Json worked_example() {
  return project({track("v1")}, {clip("c1", "v1", "a1", 0, 2, 7)},
                 {media_asset("a1", "video", "/media/talk.mp4")});
}

// --- Reading an argument list ------------------------------------------------------------------

std::vector<std::string> filter_chains(const std::vector<std::string>& args) {
  std::vector<std::string> chains;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "-filter_complex")
      continue;
    std::string_view graph = args[i + 1];
    while (true) {
      std::size_t end = graph.find(';');
      chains.emplace_back(graph.substr(0, end));
      if (end == std::string_view::npos)
        break;
      graph.remove_prefix(end + 1);
    }
  }
  return chains;
}

std::vector<std::string> input_paths(const std::vector<std::string>& args) {
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "-i")
      inputs.push_back(args[i + 1]);
  }
  return inputs;
}

bool contains_run(const std::vector<std::string>& args, const std::vector<std::string>& run) {
  return std::search(args.begin(), args.end(), run.begin(), run.end()) != args.end();
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items)
    text += item + "\n";
  return text;
}

// Golden argument lists, one argument per line. Set VANTORY_UPDATE_GOLDEN=1 to rewrite them on
// purpose; review the diff before keeping it.
void expect_golden(const std::string& name, const std::vector<std::string>& args) {
  const std::filesystem::path file =
      std::filesystem::path(VANTORY_FIXTURES) / "media" / "export_graph" / (name + ".args");
  const std::string text = joined(args);
  if (std::getenv("VANTORY_UPDATE_GOLDEN"))
    write_file(file, text);
  ASSERT_TRUE(std::filesystem::exists(file)) << file;
  EXPECT_EQ(read_file(file), text) << "golden " << file;
}

// --- Golden lists ------------------------------------------------------------------------------

struct GoldenCase {
  std::string name;
  Json project;
  std::string encoder = "libx264";
  std::optional<std::filesystem::path> captions = {};
  ExportPicture picture = ExportPicture::Joined;
  // Checked on their own as well, so a wrongly blessed golden file cannot hide them.
  std::vector<std::string> chains = {};
  std::vector<std::string> inputs = {};
  std::vector<std::vector<std::string>> runs = {};
};

std::vector<GoldenCase> golden_cases() {
  std::vector<GoldenCase> cases;

  // The reference composition: every clip over a black RGBA canvas.
  cases.push_back({
      .name = "worked_example",
      .project = worked_example(),
      .picture = ExportPicture::Canvas,
      .chains =
          {"color=c=black:s=1920x1080:r=30:d=5,format=rgba[base]",
           "[0:v]trim=duration=5,setpts=PTS-STARTPTS,scale=1920:1080:force_original_aspect_ratio="
           "decrease,setsar=1,format=rgba,tpad=stop_mode=clone:stop_duration=5,trim=duration=5,"
           "setpts=PTS+0/TB[v0]",
           "[base][v0]overlay=x='(W-w)/2+W*0':y='(H-h)/2+H*0':enable='gte(t,-0.016666666666666666)"
           "*lt(t,4.983333333333333)':eof_action=pass:repeatlast=0[o0]",
           "[0:a]atrim=duration=5,asetpts=PTS-STARTPTS,aresample=48000,volume=1,adelay=0:all=1["
           "a0]",
           "[a0]amix=inputs=1:duration=longest:normalize=0,apad=whole_len=240000,atrim=duration=5["
           "audio]"},
      .inputs = {"/media/talk.mp4"},
      .runs = {{"-ss", "2", "-t", "5", "-i", "/media/talk.mp4", "-filter_complex"},
               {"-map", "[o0]", "-map", "[audio]", "-c:v", "libx264"},
               {"-r", "30", "-c:a", "aac", "-ar", "48000", "-t", "5"}},
  });

  cases.push_back({
      .name = "videotoolbox_allows_software",
      .project = worked_example(),
      .encoder = "h264_videotoolbox",
      .runs = {{"/media/talk.mp4", "-allow_sw", "1", "-filter_complex"},
               {"-c:v", "h264_videotoolbox"}},
  });

  // Sounding clips on muted tracks: only the silent track is mixed.
  cases.push_back({
      .name = "muted_tracks_mix_silence_only",
      .project = project(
          {with(track("v1"), R"({"muted":true})"), with(track("a1", "audio"), R"({"muted":true})")},
          {clip("c1", "v1", "talk", 0, 0, 12), clip("c2", "a1", "music", 0, 0, 12)},
          {media_asset("talk", "video", "/media/talk.mp4"),
           media_asset("music", "audio", "/media/music.wav")}),
      .chains = {"[silent]amix=inputs=1:duration=longest:normalize=0,atrim=duration=12[audio]"},
      .inputs = {"/media/talk.mp4", "/media/music.wav"},
  });

  // No picture at all: the black canvas is the output picture.
  cases.push_back({
      .name = "audio_only_maps_base",
      .project = project({track("a1", "audio")}, {clip("c1", "a1", "voice", 1.5, 0, 3)},
                         {media_asset("voice", "audio", "/media/voice.wav")}),
      .chains = {"[0:a]atrim=duration=3,asetpts=PTS-STARTPTS,aresample=48000,volume=1,adelay="
                 "1500:all=1[a0]",
                 "[a0]amix=inputs=1:duration=longest:normalize=0,apad=whole_len=216000,atrim="
                 "duration=4.5[audio]"},
      .runs = {{"-map", "[base]", "-map", "[audio]"}},
  });

  // A disabled clip and a clip on a disabled track get no input, and their assets are not read
  // (one has no path at all); the other inputs are numbered without a gap.
  {
    Json no_path = media_asset("two", "video", "");
    no_path.erase("path");
    cases.push_back({
        .name = "disabled_clips_have_no_input",
        .project = project({track("v1"), with(track("v2"), R"({"enabled":false})")},
                           {clip("c1", "v1", "one", 0, 0, 4),
                            with(clip("c2", "v1", "two", 4, 0, 2), R"({"enabled":false})"),
                            clip("c3", "v2", "three", 0, 0, 4), clip("c4", "v1", "four", 4, 0, 4)},
                           {media_asset("one", "video", "/media/one.mp4"), no_path,
                            media_asset("three", "video", "/media/three.mp4"),
                            media_asset("four", "video", "/media/four.mp4")}),
        .chains = {"[o0][v1]overlay=x='(W-w)/2+W*0':y='(H-h)/2+H*0':enable='gte(t,3."
                   "9833333333333334)*lt(t,7.983333333333333)':eof_action=pass:repeatlast=0[o1]",
                   "[a0][a1]amix=inputs=2:duration=longest:normalize=0,apad=whole_len=384000,atrim="
                   "duration=8["
                   "audio]"},
        .inputs = {"/media/one.mp4", "/media/four.mp4"},
    });
  }

  // Listed second-track clip first: the first track's clip is input 0 (drawn at the bottom),
  // then the second track's clips in their list order.
  cases.push_back({
      .name = "tracks_decide_drawing_order",
      .project =
          project({track("v1"), track("v2")},
                  {clip("top-a", "v2", "top-a", 0, 0, 3), clip("bottom", "v1", "bottom", 0, 0, 6),
                   clip("top-b", "v2", "top-b", 3, 0, 3)},
                  {media_asset("top-a", "video", "/media/top-a.mp4"),
                   media_asset("bottom", "video", "/media/bottom.mp4"),
                   media_asset("top-b", "video", "/media/top-b.mp4")}),
      .inputs = {"/media/bottom.mp4", "/media/top-a.mp4", "/media/top-b.mp4"},
      .runs = {{"-map", "[o2]"}},
  });

  // Picture size, fades, position, delay and the number texts: 1.5 s gives "1500" and
  // "PTS+1.5/TB"; 0.1 + 0.2 is written "0.30000000000000004", never rounded.
  cases.push_back({
      .name = "picture_size_fades_and_numbers",
      .project = project({track("v1"), track("v2")},
                         {with(clip("a", "v1", "talk", 1.5, 0, 5),
                               R"({"scale":0.5,"fadeIn":0.5,"fadeOut":1,"gain":0.5})"),
                          with(clip("b", "v2", "talk", 0.1, 0, 0.2),
                               R"({"scale":1.0009259259259259,"x":0.25,"y":-0.1})")},
                         {media_asset("talk", "video", "/media/talk.mp4")}),
      .chains =
          {"[0:v]trim=duration=5,setpts=PTS-STARTPTS,scale=960:540:force_original_aspect_ratio="
           "decrease,setsar=1,format=yuva420p,fade=t=in:st=0:d=0.5:alpha=1,fade=t=out:st=4:d=1:"
           "alpha="
           "1,tpad=stop_mode=clone:stop_duration=5,trim=duration=5,setpts=PTS+1.5/TB[v0]",
           "[0:a]atrim=duration=5,asetpts=PTS-STARTPTS,aresample=48000,volume=0.5,adelay=1500:"
           "all=1[a0]",
           "[1:v]trim=duration=0.2,setpts=PTS-STARTPTS,scale=1922:1080:force_original_aspect_"
           "ratio=decrease,setsar=1,format=yuva420p,tpad=stop_mode=clone:stop_duration=0.2,trim="
           "duration=0.2,setpts=PTS+0.1/TB[v1]",
           "[o0][v1]overlay=x='(W-w)/2+W*0.25':y='(H-h)/2+H*-0.1':enable='gte(t,0."
           "08333333333333333)*lt(t,0.2833333333333333)':eof_action=pass:repeatlast=0[o1]",
           "[1:a]atrim=duration=0.2,asetpts=PTS-STARTPTS,aresample=48000,volume=1,adelay=100:all="
           "1[a1]"},
      .runs = {{"-ss", "0", "-t", "0.2", "-i", "/media/talk.mp4"}},
  });

  // The smallest canvas with the smallest scale: 0.8 rounds to 1 and is raised to 2.
  cases.push_back({
      .name = "smallest_picture_is_two_pixels",
      .project =
          project({track("v1")}, {with(clip("c1", "v1", "talk", 0, 0, 1), R"({"scale":0.05})")},
                  {media_asset("talk", "video", "/media/talk.mp4")}, 16, 16),
      .chains = {"color=c=black:s=16x16:r=30:d=1,format=yuv420p[base]",
                 "[0:v]trim=duration=1,setpts=PTS-STARTPTS,scale=2:2:force_original_aspect_ratio="
                 "decrease,setsar=1,format=yuva420p,tpad=stop_mode=clone:stop_duration=1,trim="
                 "duration=1,setpts=PTS+0/TB[v0]"},
  });

  // Motion graphics read their frame sequence from the first frame of "in", at the graphic's own
  // frame rate written as the document holds it (30, 29.97, 30.0). A '%' in the frames folder is
  // doubled so that ffmpeg keeps it literal.
  cases.push_back({
      .name = "motion_graphics_read_frame_sequences",
      .project =
          project({track("v1"), with(track("g1"), R"({"role":"graphics"})")},
                  {clip("base", "v1", "talk", 0, 0, 9), clip("m1", "g1", "mg30", 0, 2, 4),
                   clip("m2", "g1", "mg2997", 2, 1, 3), clip("m3", "g1", "mg300", 4, 0.5, 2.5)},
                  {media_asset("talk", "video", "/media/talk.mp4"),
                   graphic_asset("mg30", 30, "/data/projects/p/graphics/title"),
                   graphic_asset("mg2997", 29.97, "/data/projects/p/graphics/100% chart"),
                   graphic_asset("mg300", 30.0, "/data/projects/p/graphics/lower/")}),
      .chains = {"[a0]amix=inputs=1:duration=longest:normalize=0,apad=whole_len=432000,atrim="
                 "duration=9[audio]"},
      .inputs = {"/media/talk.mp4", "/data/projects/p/graphics/title/frame-%06d.png",
                 "/data/projects/p/graphics/100%% chart/frame-%06d.png",
                 "/data/projects/p/graphics/lower/frame-%06d.png"},
      .runs = {{"-framerate", "30", "-start_number", "60", "-t", "2", "-i"},
               {"-framerate", "29.97", "-start_number", "29", "-t", "2", "-i"},
               {"-framerate", "30.0", "-start_number", "15", "-t", "2", "-i"}},
  });

  // A still image loops at the timeline's rate; a video without sound adds no sound chain,
  // whatever its gain.
  cases.push_back({
      .name = "image_and_silent_video",
      .project = project({track("v1"), track("v2")},
                         {clip("p", "v1", "photo", 0, 0, 4), clip("s", "v2", "silent", 1, 0, 2)},
                         {media_asset("photo", "image", "/media/photo.png", false),
                          media_asset("silent", "video", "/media/silent.mp4", false)}),
      .chains = {"[silent]amix=inputs=1:duration=longest:normalize=0,atrim=duration=4[audio]"},
      .runs = {{"-loop", "1", "-framerate", "30", "-t", "4", "-i", "/media/photo.png"},
               {"-ss", "0", "-t", "2", "-i", "/media/silent.mp4"}},
  });

  // The caption input comes after the three clip inputs.
  cases.push_back({
      .name = "captions_over_three_clips",
      .project = project({track("v1")},
                         {clip("c1", "v1", "talk", 0, 0, 2), clip("c2", "v1", "talk", 2, 2, 4),
                          clip("c3", "v1", "talk", 4, 4, 6)},
                         {media_asset("talk", "video", "/media/talk.mp4")}),
      .captions = "/data/projects/p/captions-job/captions.ffconcat",
      .chains = {"[o2][3:v]overlay=y=H-h:eof_action=pass:repeatlast=0[captioned]"},
      .runs = {{"-f", "concat", "-safe", "0", "-i",
                "/data/projects/p/captions-job/captions.ffconcat", "-filter_complex"},
               {"-map", "[captioned]", "-map", "[audio]"}},
  });

  // A relative path held in a document stays a file: it can never pick an ffmpeg protocol.
  cases.push_back({
      .name = "relative_paths_stay_files",
      .project = project({track("v1")},
                         {clip("c1", "v1", "rel", 0, 0, 1), clip("c2", "v1", "proto", 1, 0, 1)},
                         {media_asset("rel", "video", "clips/talk.mp4"),
                          media_asset("proto", "video", "concat:/media/a.mp4|/media/b.mp4")}),
      .inputs = {"file:clips/talk.mp4", "file:concat:/media/a.mp4|/media/b.mp4"},
  });

  // Full-frame clips of the canvas's shape are joined in their own pixel format: one input reads
  // on through the pieces that follow each other in the source (past a 5.5 s pause), black fills
  // the gap on the timeline, and a smaller source of the same shape is scaled up. The shared
  // input's sound is parted at the clips' edges, every sample going to one clip or nowhere; the
  // clips' sounds, one after the other, are one input of the mix: each cut to its length, with
  // silence where the timeline has none.
  cases.push_back({
      .name = "full_frame_clips_are_joined",
      .project = project({track("v1")},
                         {clip("c1", "v1", "talk", 0, 0, 2), clip("c2", "v1", "talk", 2, 2.5, 4.5),
                          clip("c3", "v1", "talk", 5, 10, 11), clip("c4", "v1", "broll", 6, 0, 1)},
                         {sized(media_asset("talk", "video", "/media/talk.mp4"), 1920, 1080),
                          sized(media_asset("broll", "video", "/media/broll.mp4"), 1280, 720)}),
      .chains =
          {R"([0:v]setpts=PTS-STARTPTS,select='(gte(t,0)*lt(t,1.9833333333333334))+((gte(t,2.4833333333333334)*lt(t,4.483333333333333))+(gte(t,9.983333333333333)*lt(t,10.983333333333333)))',scale=1920:1080,setsar=1,format=yuv420p,segment=timestamps=2.4833333333333334|9.983333333333333[j0_0][j0_1][j0_2])",
           R"([1:a]asetpts=PTS-STARTPTS,aresample=48000,asegment=samples=96000|120000|216000|480000[b0_0][n0_1][b0_1][n0_2][b0_2])",
           R"([n0_1]anullsink)",
           R"([j0_1]setpts=PTS-2.5/TB,fps=30:start_time=0:round=up,trim=end_frame=60[p1])",
           R"(color=c=black:s=1920x1080:r=30,format=yuv420p,trim=end_frame=30[p2])",
           R"([2:v]setpts=PTS-STARTPTS,scale=1920:1080,setsar=1,format=yuv420p,fps=30:start_time=0:round=up,tpad=stop=-1:stop_mode=clone,trim=end_frame=30[p4])",
           R"([p0][p1][p2][p3][p4]concat=n=5:v=1:a=0,settb=1/30,setpts=N[base])",
           R"([b0_1]asetpts=PTS-STARTPTS,volume=1,apad=whole_len=96000,atrim=end_sample=96000[a0_1])",
           R"(anullsrc=r=48000:cl=stereo,atrim=end_sample=48000[g0_2])",
           R"([a0_0][a0_1][g0_2][a0_2]concat=n=4:v=0:a=1[a0])",
           R"([a0][a2]amix=inputs=2:duration=longest:normalize=0,apad=whole_len=336000,atrim=duration=7[audio])"},
      // The pieces' sound is read from an input of its own.
      .inputs = {"/media/talk.mp4", "/media/talk.mp4", "/media/broll.mp4"},
      .runs = {{"-ss", "0", "-t", "11", "-i", "/media/talk.mp4", "-vn", "-ss", "0", "-t", "11",
                "-i", "/media/talk.mp4"},
               {"-ss", "0", "-t", "1", "-i", "/media/broll.mp4"},
               {"-map", "[base]", "-map", "[audio]"}},
  });

  // A full-frame clip on an upper track cuts the one below into two pieces from one input; the
  // second keeps the first's timing, three seconds on.
  cases.push_back({
      .name = "cutaway_splits_the_clip_below",
      .project = project({track("v1"), track("v2")},
                         {clip("talk", "v1", "talk", 0, 0, 6), clip("cut", "v2", "broll", 2, 0, 1)},
                         {sized(media_asset("talk", "video", "/media/talk.mp4"), 1920, 1080),
                          sized(media_asset("broll", "video", "/media/broll.mp4"), 1920, 1080)}),
      .chains =
          {R"([0:v]setpts=PTS-STARTPTS,select='(gte(t,0)*lt(t,1.9833333333333334))+(gte(t,2.9833333333333334)*lt(t,5.983333333333333))',scale=1920:1080,setsar=1,format=yuv420p,segment=timestamps=2.9833333333333334[j0_0][j0_1])",
           R"([j0_1]setpts=PTS-3/TB,fps=30:start_time=0:round=up,tpad=stop=-1:stop_mode=clone,trim=end_frame=90[p2])",
           R"([1:a]atrim=duration=6,asetpts=PTS-STARTPTS,aresample=48000,volume=1,adelay=0:all=1[a0])"},
      .inputs = {"/media/talk.mp4", "/media/talk.mp4", "/media/broll.mp4"},
  });

  // Clips that read on in one source but whose sounds overlap there (by half a millisecond) each
  // get the whole sound to cut their own stretch from.
  cases.push_back({
      .name = "sounds_overlapping_in_the_source_are_split",
      .project =
          project({track("v1")},
                  {clip("c1", "v1", "talk", 0, 0, 2), clip("c2", "v1", "talk", 2, 1.9995, 3)},
                  {sized(media_asset("talk", "video", "/media/talk.mp4"), 1920, 1080)}),
      .chains =
          {R"([1:a]asetpts=PTS-STARTPTS,asplit=2[b0_0][b0_1])",
           R"([b0_1]atrim=start=1.9995:duration=1.0005,asetpts=PTS-STARTPTS,aresample=48000,volume=1,apad=whole_len=48024,atrim=end_sample=48024[a0_1])"},
      .inputs = {"/media/talk.mp4", "/media/talk.mp4"},
  });

  // Only what is placed, scaled or faded is laid over the joined picture, and only where no
  // full-frame clip drawn above it hides it (from halfway before the hiding clip's first frame to
  // halfway before the frame after its last). Sources of another shape are placed too.
  cases.push_back({
      .name = "placed_clips_are_laid_over_the_joined_picture",
      .project =
          project({track("v1"), track("v2"), track("v3")},
                  {clip("talk", "v1", "talk", 0, 0, 4),
                   with(clip("small", "v2", "talk", 1, 10, 12), R"({"scale":0.5,"fadeIn":0.5})"),
                   clip("cut", "v3", "broll", 2, 0, 0.5), clip("tall", "v1", "phone", 4, 0, 1)},
                  {sized(media_asset("talk", "video", "/media/talk.mp4"), 1920, 1080),
                   sized(media_asset("broll", "video", "/media/broll.mp4"), 1920, 1080),
                   sized(media_asset("phone", "video", "/media/phone.mp4"), 1080, 1920)}),
      .chains =
          {R"([base][v3]overlay=x='(W-w)/2+W*0':y='(H-h)/2+H*0':enable='gte(t,3.9833333333333334)*lt(t,4.983333333333333)':eof_action=pass:repeatlast=0[o3])",
           R"([4:v]trim=duration=2,setpts=PTS-STARTPTS,scale=960:540:force_original_aspect_ratio=decrease,setsar=1,format=yuva420p,fade=t=in:st=0:d=0.5:alpha=1,tpad=stop_mode=clone:stop_duration=2,trim=duration=2,setpts=PTS+1/TB[v4])",
           R"([o3][v4]overlay=x='(W-w)/2+W*0':y='(H-h)/2+H*0':enable='gte(t,0.9833333333333333)*lt(t,2.9833333333333334)*not(gte(t,1.9833333333333334)*lt(t,2.4833333333333334))':eof_action=pass:repeatlast=0[o4])"},
      .inputs = {"/media/talk.mp4", "/media/talk.mp4", "/media/broll.mp4", "/media/phone.mp4",
                 "/media/talk.mp4"},
      .runs = {{"-map", "[o4]", "-map", "[audio]"}},
  });

  return cases;
}

TEST(ExportGraph, GoldenArgumentLists) {
  for (const GoldenCase& test : golden_cases()) {
    SCOPED_TRACE(test.name);
    std::vector<std::string> args;
    ASSERT_NO_THROW(args = build_export_graph(test.project, test.encoder, kOutput, test.captions,
                                              test.picture));
    expect_golden(test.name, args);

    const std::vector<std::string> chains = filter_chains(args);
    for (const std::string& chain : test.chains) {
      EXPECT_NE(std::find(chains.begin(), chains.end(), chain), chains.end())
          << "missing chain " << chain << "\nin\n"
          << joined(chains);
    }
    if (!test.inputs.empty()) {
      EXPECT_EQ(input_paths(args), test.inputs);
    }
    for (const std::vector<std::string>& run : test.runs) {
      EXPECT_TRUE(contains_run(args, run)) << "missing run\n" << joined(run);
    }
    // Every list ends with the same output options and the output itself.
    ASSERT_GE(args.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(args.end() - 4, args.end()),
              (std::vector<std::string>{"pipe:1", "-nostats", "-y", kOutput.native()}));
  }
}

// --- Errors ------------------------------------------------------------------------------------

struct ErrorCase {
  std::string name;
  std::function<void(Json&)> change;
  std::string message;
};

TEST(ExportGraph, ErrorsCarryTheExactMessage) {
  // "素材不存在", "无效数值 width" and "无效数值 height" cannot be met: the validator has already
  // refused a clip without its asset ("不存在的素材") and a canvas that is no integer
  // ("画布尺寸无效"). Several reader messages below come first from the validator, which reads the
  // same keys with the same readers; the user sees the same text either way.
  const std::vector<ErrorCase> cases = {
      {"the validator runs first", [](Json& p) { p["timeline"]["fps"] = 29.97; }, "帧率无效"},
      {"the validator before the empty check",
       [](Json& p) {
         p["timeline"]["fps"] = 0;
         p["timeline"]["clips"] = Json::array();
       },
       "帧率无效"},
      {"no timeline", [](Json& p) { p.erase("timeline"); }, "画布尺寸无效"},
      {"no clips", [](Json& p) { p["timeline"]["clips"] = Json::array(); }, "时间轴为空"},
      {"only disabled clips", [](Json& p) { p["timeline"]["clips"][0]["enabled"] = false; },
       "时间轴为空"},
      {"only disabled tracks", [](Json& p) { p["timeline"]["tracks"][0]["enabled"] = false; },
       "时间轴为空"},
      {"tracks missing", [](Json& p) { p["timeline"].erase("tracks"); }, "缺少数组 tracks"},
      {"clips not an array", [](Json& p) { p["timeline"]["clips"] = "c1"; }, "缺少数组 clips"},
      {"asset id that is no text",
       [](Json& p) {
         p["assets"][0]["id"] = 7;
         p["timeline"]["clips"][0]["assetId"] = 7;
       },
       "缺少字段 assetId"},
      {"out not a number", [](Json& p) { p["timeline"]["clips"][0]["out"] = "7"; }, "无效数值 out"},
      {"in missing", [](Json& p) { p["timeline"]["clips"][0].erase("in"); }, "无效数值 in"},
      {"at null", [](Json& p) { p["timeline"]["clips"][0]["at"] = nullptr; }, "无效数值 at"},
      {"graphic fps not a number",
       [](Json& p) { p["assets"][0] = graphic_asset("a1", "thirty", "/data/g"); }, "无效数值 fps"},
      {"graphic fps before its frames path",
       [](Json& p) {
         p["assets"][0] = graphic_asset("a1", "thirty", "/data/g");
         p["assets"][0]["graphic"].erase("framesPath");
       },
       "无效数值 fps"},
      {"graphic without frames path",
       [](Json& p) {
         p["assets"][0] = graphic_asset("a1", 30, "/data/g");
         p["assets"][0]["graphic"]["framesPath"] = 5;
       },
       "缺少字段 framesPath"},
      {"asset without path", [](Json& p) { p["assets"][0].erase("path"); }, "缺少字段 path"},
      {"asset path not a text", [](Json& p) { p["assets"][0]["path"] = 1; }, "缺少字段 path"},
      {"scale not a number", [](Json& p) { p["timeline"]["clips"][0]["scale"] = "1"; },
       "无效数值 scale"},
      {"x missing", [](Json& p) { p["timeline"]["clips"][0].erase("x"); }, "无效数值 x"},
      {"y not a number", [](Json& p) { p["timeline"]["clips"][0]["y"] = true; }, "无效数值 y"},
      {"gain missing", [](Json& p) { p["timeline"]["clips"][0].erase("gain"); }, "无效数值 gain"},
      {"the first clip in drawing order decides",
       [](Json& p) {
         // Listed first but on the upper track: its missing path is met second.
         Json no_path = media_asset("top", "video", "");
         no_path.erase("path");
         p["assets"] = {no_path, graphic_asset("bottom", 30, "/data/g")};
         p["assets"][1]["graphic"].erase("framesPath");
         p["timeline"]["tracks"] = {track("v1"), track("v2")};
         p["timeline"]["clips"] = {clip("c1", "v2", "top", 0, 0, 2),
                                   clip("c2", "v1", "bottom", 0, 0, 2)};
       },
       "缺少字段 framesPath"},
  };
  for (const ErrorCase& test : cases) {
    SCOPED_TRACE(test.name);
    Json document = worked_example();
    test.change(document);
    EXPECT_EQ(error_of([&] { build_export_graph(document, "libx264", kOutput, std::nullopt); }),
              test.message);
  }
}

// --- The real ffmpeg ---------------------------------------------------------------------------

std::filesystem::path required_program(std::string_view name) {
  std::optional<std::filesystem::path> program = find_tool_program(name);
  if (!program)
    throw std::runtime_error(std::string(name) + " is not installed");
  return *program;
}

void run_ok(const std::filesystem::path& program, const std::vector<std::string>& args) {
  testing::RunResult result = run_program(program, args);
  ASSERT_EQ(result.exit_status, 0) << program << " failed:\n" << result.err;
}

// Two tracks: a video with sound below, and a scaled, faded motion graphic from a frames folder
// whose name holds a '%' above it, with a caption frame over both. The output must be as long as
// the timeline.
TEST(ExportGraphWithFfmpeg, TwoTrackTimelineRendersToItsLength) {
  const std::filesystem::path ffmpeg = required_program("ffmpeg");
  const std::filesystem::path ffprobe = required_program("ffprobe");
  TempDir dir;

  const std::filesystem::path source = dir / "source.mp4";
  run_ok(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=30:duration=1",
                  "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-c:v",
                  "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-y", source.native()});
  std::filesystem::create_directory(dir / "frames");
  run_ok(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=80x60:rate=30:duration=1",
                  (dir / "frames" / "frame-%06d.png").native()});
  const std::filesystem::path frames = dir / "mg 100%";
  std::filesystem::rename(dir / "frames", frames);
  ASSERT_TRUE(std::filesystem::exists(frames / "frame-000003.png"));

  run_ok(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "color=c=red@0.5:s=320x240,format=rgba",
                  "-frames:v", "1", (dir / "caption-0.png").native()});
  const std::filesystem::path captions = dir / "captions.ffconcat";
  write_file(captions, "ffconcat version 1.0\nfile 'caption-0.png'\nduration 1.3\n"
                       "file 'caption-0.png'\n");

  Json document = project(
      {track("v1"), with(track("v2"), R"({"role":"graphics"})")},
      {clip("c1", "v1", "video", 0, 0, 1), with(clip("c2", "v2", "mg", 0.5, 0.1, 0.9),
                                                R"({"scale":0.5,"x":0.2,"y":-0.2,"fadeIn":0.2})")},
      {media_asset("video", "video", source.native()), graphic_asset("mg", 30, frames.native())},
      320, 240);
  document["assets"][0]["duration"] = 1.0;
  document["assets"][1]["graphic"]["duration"] = 1.0;
  document["assets"][1]["duration"] = 1.0;

  const std::filesystem::path output = dir / "out.mp4";
  const std::vector<std::string> args = build_export_graph(document, "libx264", output, captions);
  run_ok(ffmpeg, args);
  ASSERT_TRUE(std::filesystem::is_regular_file(output));

  testing::RunResult probe =
      run_program(ffprobe, {"-v", "error", "-show_entries",
                            "format=duration:stream=codec_type,codec_name,width,height,duration",
                            "-of", "json", output.native()});
  ASSERT_EQ(probe.exit_status, 0) << probe.err;
  const Json report = parse_json(probe.out);
  const double frame = 1.0 / 30;
  EXPECT_NEAR(std::stod(json_member(report, "format").value("duration", "0")), 1.3, frame);

  bool saw_video = false, saw_audio = false;
  for (const Json& stream : json_member(report, "streams")) {
    const std::string type = stream.value("codec_type", "");
    if (type == "video") {
      saw_video = true;
      EXPECT_EQ(stream.value("codec_name", ""), "h264");
      EXPECT_EQ(stream.value("width", 0), 320);
      EXPECT_EQ(stream.value("height", 0), 240);
      EXPECT_NEAR(std::stod(stream.value("duration", "0")), 1.3, frame);
    } else if (type == "audio") {
      saw_audio = true;
      EXPECT_EQ(stream.value("codec_name", ""), "aac");
    }
  }
  EXPECT_TRUE(saw_video);
  EXPECT_TRUE(saw_audio);
}

// --- Spans of a long timeline -------------------------------------------------------------------

// `count` clips of `seconds` each, back to back on track `track` from `at` on.
Json back_to_back(const std::string& track, int count, double at, double seconds) {
  Json clips = Json::array();
  for (int k = 0; k < count; ++k)
    clips.push_back(
        clip(track + "-" + std::to_string(k), track, "a1", at + k * seconds, k, k + seconds));
  return clips;
}

TEST(ExportGraph, LongTimelinesAreCutIntoSpansOfAFewClips) {
  struct Expected {
    double start, end;
    std::uint64_t first_frame, frames, samples;
  };
  // Nine clips at once on nine tracks, then ten one after the other on the first.
  Json crowded_clips = Json::array();
  Json crowded_tracks = Json::array();
  for (int t = 0; t < 9; ++t) {
    crowded_tracks.push_back(track("t" + std::to_string(t)));
    crowded_clips.push_back(clip("c" + std::to_string(t), "t" + std::to_string(t), "a1", 0, 0, 2));
  }
  for (const Json& later : back_to_back("t0", 10, 2, 1))
    crowded_clips.push_back(later);
  Json ntsc = project({track("v1")}, back_to_back("v1", 12, 0, 1),
                      {media_asset("a1", "video", "/media/talk.mp4")});
  ntsc["timeline"]["fps"] = 29.97;

  struct Case {
    const char* name;
    Json document;
    std::vector<Expected> spans;
  } cases[] = {
      {"eight clips stay one graph",
       project({track("v1")}, back_to_back("v1", 8, 0, 1.5),
               {media_asset("a1", "video", "/media/talk.mp4")}),
       {{0, 12, 0, 360, 576000}}},
      {"twenty clips in spans of eight",
       project({track("v1")}, back_to_back("v1", 20, 0, 1),
               {media_asset("a1", "video", "/media/talk.mp4")}),
       {{0, 8, 0, 240, 384000}, {8, 16, 240, 240, 384000}, {16, 20, 480, 120, 192000}}},
      // Joined, the twenty pieces read on in one input: the one graph opens a single one.
      {"twenty joined clips stay one graph",
       project({track("v1")}, back_to_back("v1", 20, 0, 1),
               {sized(media_asset("a1", "video", "/media/talk.mp4"), 1920, 1080)}),
       {{0, 20, 0, 600, 960000}}},
      // An edge between frames moves to the next frame on a whole millisecond (every third at
      // 30 fps): 4.97 s to 5 s.
      {"edges move to whole milliseconds",
       project({track("v1")}, back_to_back("v1", 12, 0, 0.71),
               {media_asset("a1", "video", "/media/talk.mp4")}),
       {{0, 5, 0, 150, 240000}, {5, 8.52, 150, 106, 168960}}},
      {"a crowded moment gets a span of its own",
       project(crowded_tracks, crowded_clips, {media_asset("a1", "video", "/media/talk.mp4")}),
       {{0, 2, 0, 60, 96000}, {2, 10, 60, 240, 384000}, {10, 12, 300, 60, 96000}}},
      // No frame of 29.97 fps falls on a whole millisecond: the spans start on plain frames.
      {"frames without whole milliseconds",
       ntsc,
       {{0, 210 / 29.97, 0, 210, 336336}, {210 / 29.97, 12, 210, 150, 239664}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ExportSpan> spans = plan_export_spans(c.document, 8);
    ASSERT_EQ(spans.size(), c.spans.size());
    for (std::size_t k = 0; k < spans.size(); ++k) {
      SCOPED_TRACE("span " + std::to_string(k));
      EXPECT_NEAR(spans[k].start, c.spans[k].start, 1e-9);
      EXPECT_NEAR(spans[k].end, c.spans[k].end, 1e-9);
      EXPECT_EQ(spans[k].first_frame, c.spans[k].first_frame);
      EXPECT_EQ(spans[k].frames, c.spans[k].frames);
      EXPECT_EQ(spans[k].samples, c.spans[k].samples);
    }
  }
}

// One rule decides which frames a picture covers: frame k exactly when at ≤ k/fps < end, an edge
// within a microsecond of a frame time taking that frame time.
TEST(ExportGraph, CoveredFramesTakeEdgesNearAFrameTimeAsOnIt) {
  struct Case {
    const char* name;
    double at, end, fps;
    FrameRange frames;
  } cases[] = {
      {"on frame times", 1.0, 2.0, 30, {30, 60}},
      {"a rounding error after frame times", 0.1 + 0.2, 0.1 + 0.2 + 0.6, 30, {9, 27}},
      {"a rounding error before frame times",
       std::nextafter(1.0, 0.0),
       5.8 + 1.1999999999999993,
       30,
       {30, 210}},
      {"a running sum's end past a frame time",
       0.9333333333333333,
       0.9333333333333333 + 1.5,
       30,
       {28, 73}},
      {"between frame times", 1.01, 1.1, 30, {31, 33}},
      {"within one frame's gap", 1.01, 1.02, 30, {31, 31}},
      {"a microsecond's hair counts as on the frame", 1e-7, 0.5 + 9e-7, 30, {0, 15}},
      {"beyond the tolerance counts as past it", 2e-6, 0.5 + 2e-6, 30, {1, 16}},
      {"before the timeline", -1, 0.1, 30, {0, 3}},
      {"a rate without whole milliseconds", 1.001, 2.002, 29.97, {30, 60}},
      {"a fractional rate's frames", 1.0, 2.0, 29.97, {30, 60}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(covered_frames(c.at, c.end, c.fps), c.frames);
  }
  EXPECT_EQ(frames_switch({30, 60}, 30), "gte(t,0.9833333333333333)*lt(t,1.9833333333333334)");
}

// The plan parts the frames among the full-frame clips and reads the pieces that follow each
// other in a source from one input, whatever their number; what is placed or scaled gets an input
// of its own, and a full-frame clip drawn above another hides it on exactly its frames.
TEST(ExportGraph, ThePlanJoinsPiecesThatReadOnInOneSource) {
  const Json talk = sized(media_asset("talk", "video", "/media/talk.mp4"), 1920, 1080);
  const Json broll = sized(media_asset("broll", "video", "/media/broll.mp4"), 1920, 1080);
  // Three hundred pieces of one talk in source order, each without the pause that ends it.
  Json cut = Json::array();
  double at = 0;
  for (int k = 0; k < 300; ++k) {
    cut.push_back(clip("p" + std::to_string(k), "v1", "talk", at, k * 1.0, k * 1.0 + 0.6));
    at += 0.6;
  }
  struct Expected {
    std::size_t clips, pieces, runs, own_inputs;
    std::vector<std::size_t> run_pieces;
  };
  struct Case {
    const char* name;
    Json document;
    Expected expected;
  } cases[] = {
      {"three hundred pieces in source order",
       project({track("v1")}, cut, {talk}),
       {300, 300, 1, 0, {300}}},
      {"a piece back in the source opens it again",
       project({track("v1")}, {clip("a", "v1", "talk", 0, 5, 7), clip("b", "v1", "talk", 2, 1, 2)},
               {talk}),
       {2, 2, 2, 0, {1, 1}}},
      {"a cutaway parts the clip below, which keeps one input",
       project({track("v1"), track("v2"), track("v3")},
               {clip("talk", "v1", "talk", 0, 0, 6), clip("cut", "v2", "broll", 2, 0, 1),
                with(clip("small", "v3", "talk", 1, 10, 12), R"({"scale":0.5})")},
               {talk, broll}),
       {3, 3, 2, 1, {2, 1}}},
      {"a placed clip below a cutaway is hidden on its frames",
       project({track("v1"), track("v2")},
               {with(clip("small", "v1", "talk", 1, 10, 12), R"({"scale":0.5})"),
                clip("cut", "v2", "broll", 1.5, 0, 1)},
               {talk, broll}),
       {2, 3, 1, 1, {1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GraphLayout layout = plan_graph(c.document, GraphWindow{});
    EXPECT_EQ(layout.clips.size(), c.expected.clips);
    EXPECT_EQ(layout.base.size(), c.expected.pieces);
    ASSERT_EQ(layout.runs.size(), c.expected.runs);
    for (std::size_t r = 0; r < layout.runs.size(); ++r)
      EXPECT_EQ(layout.runs[r].pieces.size(), c.expected.run_pieces[r]) << "run " << r;
    EXPECT_EQ(layout.own_inputs.size(), c.expected.own_inputs);
    // The pieces cover every frame once, in order.
    std::uint64_t reached = 0;
    for (const BasePiece& piece : layout.base) {
      EXPECT_EQ(piece.first_frame, reached);
      reached = piece.end_frame;
    }
    EXPECT_EQ(reached, layout.frames);
  }
  const GraphLayout hidden = plan_graph(cases[3].document, GraphWindow{});
  EXPECT_EQ(hidden.clips[0].hidden,
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{45, 75}}));
}

// --- Spans of edits whose times carry rounding (0.7 * 7 + 1.4 - 0.5 = 5.800000000000001) ------

// The frames of each clip drawn in a span's graph, counted from the timeline's start: the
// overlay's "enable" bounds, which lie halfway between frame times, read back as frames.
struct DrawnWindow {
  std::uint64_t first_frame;
  std::uint64_t end_frame;
};
std::vector<DrawnWindow> drawn_windows(const std::vector<std::string>& args,
                                       std::uint64_t span_frame, double fps = 30) {
  auto graph_flag = std::find(args.begin(), args.end(), "-filter_complex");
  EXPECT_NE(graph_flag, args.end());
  std::vector<DrawnWindow> windows;
  if (graph_flag == args.end())
    return windows;
  const std::string& graph = *(graph_flag + 1);
  const std::string opening = "enable='gte(t,";
  auto frame_of = [&](const std::string& text) {
    return static_cast<std::uint64_t>(std::llround(std::stod(text) * fps + 0.5)) + span_frame;
  };
  for (std::size_t at = graph.find(opening); at != std::string::npos;
       at = graph.find(opening, at + 1)) {
    const std::size_t from = at + opening.size();
    const std::size_t middle = graph.find(")*lt(t,", from);
    const std::size_t close = graph.find(")'", middle);
    windows.push_back({frame_of(graph.substr(from, middle - from)),
                       frame_of(graph.substr(middle + 7, close - middle - 7))});
  }
  return windows;
}

// Every length an argument list writes: the inputs' "-t" and the filters' "duration=" values.
std::vector<double> written_durations(const std::vector<std::string>& args) {
  std::vector<double> durations;
  for (std::size_t k = 0; k + 1 < args.size(); ++k) {
    if (args[k] == "-t")
      durations.push_back(std::stod(args[k + 1]));
    if (args[k] != "-filter_complex")
      continue;
    const std::string& graph = args[k + 1];
    for (std::size_t at = graph.find("duration="); at != std::string::npos;
         at = graph.find("duration=", at + 1))
      if (std::isdigit(static_cast<unsigned char>(graph[at + 9]))) // not amix's "longest"
        durations.push_back(std::stod(graph.substr(at + 9)));
  }
  return durations;
}

// The issue's still-and-talk edit: twelve clips end to end, the eighth a piece of the talk, each
// placed at the running sum rounded to three places.
Json still_and_talk_edit() {
  Json clips = Json::array();
  double at = 0;
  for (int k = 0; k < 12; ++k) {
    const bool talk = k == 7;
    const double in = talk ? 0.5 : 0;
    const double out = talk ? 1.4 : 0.7;
    clips.push_back(clip("c" + std::to_string(k), "v1", talk ? "talk" : "still",
                         std::round(at * 1000) / 1000, in, out));
    at += out - in;
  }
  return project({track("v1")}, clips,
                 {media_asset("talk", "video", "/media/talk.mp4"),
                  media_asset("still", "image", "/media/still.png", false)});
}

// `pieces` pieces of one 60 s talk at 30 fps as a silence cut lays them out.
Json silence_cut_edit(std::mt19937& random, int pieces) {
  Json clips = Json::array();
  for (const testing::CutPiece& piece : testing::silence_cut_pieces(random, pieces, 1500, 30))
    clips.push_back(
        clip("p" + std::to_string(clips.size()), "v1", "a1", piece.at, piece.in, piece.out));
  return project({track("v1")}, clips, {media_asset("a1", "video", "/media/talk.mp4")}, 320, 240);
}

TEST(ExportGraph, SpanPlansHoldEachClipOnlyWhereItCoversAFrame) {
  const Json edit = still_and_talk_edit();
  // The talk's clip ends a rounding error past the cut at 5.8 s: it belongs to the first span
  // alone, and the second holds only the four still clips after it.
  const std::vector<ExportSpan> spans = plan_export_spans(edit, 8);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].first_frame, 0u);
  EXPECT_EQ(spans[1].first_frame, 174u);
  EXPECT_EQ(spans[1].start, 5.8);
  const std::vector<std::size_t> expected_clips = {8, 4};
  for (std::size_t k = 0; k < spans.size(); ++k) {
    SCOPED_TRACE("span " + std::to_string(k));
    const std::vector<std::string> args =
        build_span_graph(edit, "libx264", spans[k], "/work/span.mov", std::nullopt);
    EXPECT_EQ(drawn_windows(args, spans[k].first_frame).size(), expected_clips[k]);
    EXPECT_EQ(std::count(args.begin(), args.end(), "/media/talk.mp4"), k == 0 ? 1 : 0);
  }

  // Across many such edits no span holds a clip for less than a frame, no length is written that
  // rounds to nothing (ffmpeg reads a zero length as none at all), and the spans together draw
  // every clip on exactly the frames it covers.
  std::mt19937 random(20261219);
  std::uniform_int_distribution<int> pieces(12, 40);
  std::size_t edges_off_the_cut = 0;
  for (int edit_number = 0; edit_number < 200; ++edit_number) {
    SCOPED_TRACE("edit " + std::to_string(edit_number));
    const Json document = silence_cut_edit(random, pieces(random));
    const std::vector<ExportSpan> plan = plan_export_spans(document, 8);
    ASSERT_GT(plan.size(), 1u);
    std::map<std::uint64_t, int> drawn; // frame → clips drawn on it
    for (std::size_t k = 0; k < plan.size(); ++k) {
      SCOPED_TRACE("span " + std::to_string(k));
      if (k > 0) {
        EXPECT_EQ(plan[k].start, plan[k - 1].end);
        for (const Json& piece : document["timeline"]["clips"]) {
          const double end =
              piece["at"].get<double>() + piece["out"].get<double>() - piece["in"].get<double>();
          if (end != plan[k].start && std::abs(end - plan[k].start) < 1e-9)
            ++edges_off_the_cut;
        }
      }
      const std::vector<std::string> args =
          build_span_graph(document, "libx264", plan[k], "/work/span.mov", std::nullopt);
      for (double length : written_durations(args))
        EXPECT_GE(std::llround(length * 1e6), 1) << "a length that rounds to nothing";
      const std::uint64_t span_end = plan[k].first_frame + plan[k].frames;
      for (const DrawnWindow& window : drawn_windows(args, plan[k].first_frame)) {
        const std::uint64_t first = std::max(window.first_frame, plan[k].first_frame);
        const std::uint64_t end = std::min(window.end_frame, span_end);
        ASSERT_GT(end, first) << "a clip drawn on no frame";
        for (std::uint64_t frame = first; frame < end; ++frame)
          ++drawn[frame];
      }
    }
    // The pieces lie end to end, so the frames they cover are each drawn once.
    std::map<std::uint64_t, int> covered_once;
    for (const Json& piece : document["timeline"]["clips"]) {
      const double at = piece["at"].get<double>();
      const FrameRange covered =
          covered_frames(at, at + piece["out"].get<double>() - piece["in"].get<double>(), 30);
      for (std::uint64_t frame = covered.first; frame < covered.end; ++frame)
        ++covered_once[frame];
    }
    EXPECT_EQ(drawn, covered_once);
  }
  // The edits meet the fault they guard against, not only exact times.
  EXPECT_GT(edges_off_the_cut, 0u);
}

// A span's graph holds only the clips it overlaps; a clip that began before the span is opened
// where the span starts, and its fades still count from its own start.
TEST(ExportGraph, SpanGraphsHoldTheirOwnClips) {
  Json clips = back_to_back("v1", 20, 0, 1);
  clips.push_back(with(clip("over", "v2", "a1", 6.5, 30, 33), R"({"fadeOut":0.5,"scale":0.5})"));
  const Json document = project({track("v1"), track("v2")}, clips,
                                {media_asset("a1", "video", "/media/talk.mp4")}, 320, 240);
  const ExportSpan span{8, 16, 240, 240, 384000};
  const std::vector<std::string> args =
      build_span_graph(document, "libx264", span, "/work/span-1.mov", std::nullopt);

  std::vector<std::string> inputs;
  for (std::size_t k = 0; k + 1 < args.size(); ++k)
    if (args[k] == "-ss")
      inputs.push_back(args[k + 1]);
  // v1's clips 8 to 15 from their own in points, then the overlay from 1.5 s into it.
  EXPECT_EQ(inputs,
            (std::vector<std::string>{"8", "9", "10", "11", "12", "13", "14", "15", "31.5"}));
  EXPECT_EQ(std::count(args.begin(), args.end(), "-threads"), 9);

  auto graph_flag = std::find(args.begin(), args.end(), "-filter_complex");
  ASSERT_NE(graph_flag, args.end());
  const std::string graph = *(graph_flag + 1);
  for (const char* part : {
           "color=c=black:s=320x240:r=30:d=8.033333333333333,format=yuv420p[base]",
           "anullsrc=r=48000:cl=stereo,atrim=end_sample=384000[silent]",
           "[0:v]trim=duration=1,setpts=PTS-STARTPTS,scale=320:240",
           "tpad=stop_mode=clone:stop_duration=1,trim=duration=1,setpts=PTS+0/TB[v0]",
           "enable='gte(t,-0.016666666666666666)*lt(t,0.9833333333333333)'",
           "[8:v]trim=duration=1.5,setpts=PTS-STARTPTS+1.5/TB,scale=160:120",
           "fade=t=out:st=2.5:d=0.5:alpha=1,tpad=stop_mode=clone:stop_duration=1.5,trim=duration=1."
           "5,setpts=PTS+-1.5/TB[v8]",
           "enable='gte(t,-0.016666666666666666)*lt(t,1.4833333333333334)'",
           "[8:a]atrim=duration=1.5,asetpts=PTS-STARTPTS,aresample=48000,volume=1,adelay=0:all=1",
           "[o8]trim=end_frame=240[picture]",
           "normalize=0,atrim=end_sample=384000[audio]",
       }) {
    SCOPED_TRACE(part);
    EXPECT_NE(graph.find(part), std::string::npos) << graph;
  }
  EXPECT_EQ(args.back(), "/work/span-1.mov");
  EXPECT_NE(std::find(args.begin(), args.end(), "pcm_f32le"), args.end());
}

TEST(ExportGraph, CaptionListsAreCutToASpan) {
  const std::string list = "ffconcat version 1.0\n"
                           "file 'a.png'\noption framerate 1000\nduration 1.250000\n"
                           "file 'b.png'\noption framerate 1000\nduration 3.350000\n"
                           "file 'a.png'\noption framerate 1000\n";
  const std::string header = "ffconcat version 1.0\n";
  const std::string a = "file 'a.png'\noption framerate 1000\n";
  const std::string b = "file 'b.png'\noption framerate 1000\n";
  struct Case {
    double start, end;
    std::string expected;
  } cases[] = {
      {0, 2, header + a + "duration 1.250000\n" + b + "duration 0.750000\n" + b},
      {2, 4, header + b + "duration 2.000000\n" + b},
      {1.25, 8, header + b + "duration 3.350000\n" + a},
      {4.6, 9, header + a},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + " to " + std::to_string(c.end));
    EXPECT_EQ(cut_caption_list(list, c.start, c.end), c.expected);
  }
}

} // namespace
} // namespace vantory

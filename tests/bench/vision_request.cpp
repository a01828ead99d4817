// Cost of shaping one model request of the built-in agent, which every model call of a prompt
// pays again on the whole unshaped history:
//   - Shape/Fits: 12 turns, each a question, a tool call with a pretty-printed JSON result of
//     about 12 KiB and an answer, with a frame of 200 KiB in every turn (four are dropped, none
//     folded);
//   - Shape/Folds: 60 such turns with 12 frames, so that old turns must be folded one by one
//     until the text fits 192 KiB (each attempt converts and serialises the whole request twice).
#include "builtin_agent/vision_request.h"

#include <benchmark/benchmark.h>

#include <string>

namespace vantory {
namespace {

Json text_item(std::string text) {
  return Json{{"type", "text"}, {"text", std::move(text)}};
}

ModelRequest session_of(int turns) {
  ModelRequest request;
  request.preamble = std::string(12 * 1024, 'p');
  Json result = Json::object();
  for (int index = 0; index < 200; ++index)
    result["clip" + std::to_string(index)] = Json{{"start", index}, {"text", "a spoken line"}};
  const std::string output = result.dump(2);
  for (int turn = 0; turn < turns; ++turn) {
    request.history.push_back(
        Json{{"role", "user"},
             {"content", Json::array({text_item("question " + std::to_string(turn))})}});
    request.history.push_back(Json{
        {"role", "assistant"},
        {"id", nullptr},
        {"content", Json::array({Json{
                        {"type", "toolcall"},
                        {"id", "c" + std::to_string(turn)},
                        {"function", {{"name", "get_transcript"}, {"arguments", Json::object()}}},
                        {"signature", nullptr},
                        {"additional_params", nullptr}}})}});
    Json items = Json::array({text_item(output)});
    if (turn % (turns / 12) == 0)
      items.push_back(Json{{"type", "image"},
                           {"data", {{"type", "base64"}, {"value", std::string(200 * 1024, 'A')}}},
                           {"media_type", "jpeg"}});
    request.history.push_back(
        Json{{"role", "user"},
             {"content", Json::array({Json{{"type", "toolresult"},
                                           {"call", "c" + std::to_string(turn)},
                                           {"name", "get_transcript"},
                                           {"content", std::move(items)}}})}});
    request.history.push_back(Json{
        {"role", "assistant"}, {"id", nullptr}, {"content", Json::array({text_item("answer")})}});
  }
  request.extra_params = Json{{"vantory_price_version", "p1"}};
  return request;
}

void shape(benchmark::State& state) {
  const ModelRequest request = session_of(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    ModelRequest shaped = build_vision_request(request);
    benchmark::DoNotOptimize(shaped.history.size());
  }
}

BENCHMARK(shape)->Name("Shape/Fits")->Arg(12)->Unit(benchmark::kMillisecond);
BENCHMARK(shape)->Name("Shape/Folds")->Arg(60)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace vantory

BENCHMARK_MAIN();

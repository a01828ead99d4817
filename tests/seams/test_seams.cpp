/*
 * install_test_seams looks at three environment variables in turn: one registers an exit handler
 * that copies the memory map, one is parsed into preedit and commit pairs, and one names a JSON
 * script from which a speech engine is built. The speech script is handled last, since its absence
 * returns from the function and a bad one ends the process.
 */
#include "seams/test_seams.h"

#include "content/standin_speech_engine.h"
#include "shell/desktop.h"
#include "support/args.h"
#include "support/json_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace vantory::testing {

namespace {

std::shared_ptr<StandInSpeechEngine> engine_from_script(const Json& script) {
  auto engine = std::make_shared<StandInSpeechEngine>();
  if (script.contains("sampleRate"))
    engine->sample_rate = static_cast<int>(required_number_arg(script, "sampleRate"));
  if (script.contains("recognizerLoads"))
    engine->recognizer_loads = script.at("recognizerLoads").get<bool>();
  const Json& segments = json_member(script, "segments");
  if (segments.is_array()) {
    for (const Json& segment : segments) {
      StandInSpeechEngine::Segment scripted;
      scripted.start = required_number_arg(segment, "start");
      scripted.sample_count = static_cast<std::size_t>(required_number_arg(segment, "samples"));
      const Json& result = json_member(segment, "result");
      if (!result.is_null())
        scripted.result = result;
      engine->segments.push_back(std::move(scripted));
    }
  }
  return engine;
}

// Read piece by piece: the kernel reports the file's size as 0.
void copy_memory_map() {
  std::FILE* maps = std::fopen("/proc/self/maps", "re");
  // An atexit handler takes no arguments, so the path is read from the environment again.
  std::FILE* copy = std::fopen(std::getenv("VANTORY_TEST_MAPS_FILE"), "we");
  char chunk[1 << 14];
  std::size_t got = 0;
  while (maps && copy && (got = std::fread(chunk, 1, sizeof chunk, maps)) > 0)
    std::fwrite(chunk, 1, got, copy);
  if (maps)
    std::fclose(maps);
  if (copy)
    std::fclose(copy);
}

// "nihao=你好,shijie=世界"; an entry without "=" is passed over.
std::vector<std::pair<std::string, std::string>> input_method_commits(std::string_view rest) {
  std::vector<std::pair<std::string, std::string>> commits;
  while (!rest.empty()) {
    std::string_view entry = rest.substr(0, rest.find(','));
    // The extra 1 drops the comma, and min covers the last entry, which has none: "a=1,b=2" loses
    // 4 characters and leaves "b=2".
    rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
    auto equals = entry.find('=');
    // Only the first "=" splits, so "a=b=c" commits "b=c" for "a".
    if (equals != std::string_view::npos)
      commits.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
  }
  return commits;
}

} // namespace

void install_test_seams() {
  const char* maps_path = std::getenv("VANTORY_TEST_MAPS_FILE");
  if (maps_path && *maps_path)
    std::atexit(copy_memory_map);
  const char* input_method = std::getenv("VANTORY_TEST_INPUT_METHOD");
  // Unlike the two paths, an empty value still counts here and installs a script without commits.
  if (input_method)
    set_scripted_input_method_for_testing(input_method_commits(input_method));
  const char* script_path = std::getenv("VANTORY_TEST_SPEECH_ENGINE");
  if (!script_path || !*script_path)
    return;
  try {
    set_speech_engine(engine_from_script(read_json_file(script_path)));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "VANTORY_TEST_SPEECH_ENGINE: %s\n", error.what());
    // std::exit runs the registered handlers, so a memory map asked for above is still written.
    std::exit(2);
  }
}

} // namespace vantory::testing

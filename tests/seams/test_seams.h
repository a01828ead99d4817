// Stand-ins that the tests' environment can put into the tests' build of the program
// (`vantory-test`, seams/CMakeLists.txt), so that tests of the command line, the MCP server and
// the desktop reach what no test machine has (a SenseVoice model, an input method). Only
// `vantory-test` links this code, never the program `vantory`; even there nothing changes unless
// a test sets the variables below.
//
// VANTORY_TEST_SPEECH_ENGINE: the path of a JSON script for the stand-in speech engine,
//   {"sampleRate": 16000, "recognizerLoads": true,
//    "segments": [{"start": seconds, "samples": count, "result": recognizer result or null}]}
//   (every member optional); recognition then finds these segments in any audio file that
//   exists and decodes each to its scripted result.
//
// VANTORY_TEST_INPUT_METHOD: "nihao=你好,shijie=世界", what the window's scripted input method
//   commits for each preedit, when automation drives the window.
//
// VANTORY_TEST_MAPS_FILE: a path to which the process copies its memory map (/proc/self/maps)
//   when it ends normally, so that a test can see which libraries a role loaded.
//
// Called once by the process entry before anything else runs.
#pragma once

namespace vantory::testing {

// Installs what the environment asks for. A script that cannot be read or has the wrong form
// ends the process with status 2 and a line on standard error: a test asked for something the
// executable cannot give it.
void install_test_seams();

} // namespace vantory::testing

// Stand-ins that the tests' environment can put into the real executable, so that tests of the
// command line, the MCP server and the desktop reach what no test machine has (a SenseVoice
// model, the maker's release signing key). This code
// is linked into `vantory` only when the build sets VANTORY_TEST_SEAMS, which the test build
// does and the program's own build (scripts/run, VANTORY_TESTS=OFF) does not; even then nothing
// changes unless a test sets the variables below.
//
// VANTORY_TEST_SPEECH_ENGINE: the path of a JSON script for the stand-in speech engine,
//   {"sampleRate": 16000, "recognizerLoads": true,
//    "segments": [{"start": seconds, "samples": count, "result": recognizer result or null}]}
//   (every member optional); recognition then finds these segments in any audio file that
//   exists and decodes each to its scripted result.
//
// VANTORY_TEST_UPDATER_PUBLIC_KEY: the minisign public key (Base64 of its two-line file) that
//   releases must be signed with in place of the built-in one, for tests that sign releases of
//   their own. The program's own build trusts only its built-in key.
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

#include "shell/cli.h"
#include "shell/desktop.h"
#include "support/process.h"

#include <csignal>
#include <cstdio>
#include <iostream>

#ifdef VANTORY_TEST_SEAMS
#include "seams/test_seams.h"
#endif

int main(int argc, char** argv) {
  // Writes to a child or peer that went away must fail with EPIPE, not end the program.
  vantory::ignore_sigpipe();
  // A parent may hand us SIGCHLD ignored, which makes the kernel reap our children before we
  // can wait for them and read their exit status.
  std::signal(SIGCHLD, SIG_DFL);
#ifdef VANTORY_TEST_SEAMS
  vantory::testing::install_test_seams();
#endif
  std::vector<std::string> words(argv + 1, argv + argc);
  if (words.empty())
    return vantory::run_desktop();
  return vantory::run_cli_main(words, std::cout, std::cerr);
}

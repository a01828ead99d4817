#include "shell/cli.h"

#include <cstdio>
#include <iostream>

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  if (words.empty()) {
    std::cerr << "{\"error\":\"桌面界面尚未提供；请使用命令行参数\"}\n";
    return 1;
  }
  return vantory::run_cli_main(words, std::cout, std::cerr);
}

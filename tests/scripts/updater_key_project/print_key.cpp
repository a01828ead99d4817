// Prints the release key that the build was configured with, as the program holds it.
#include <iostream>
#include <string_view>

namespace vantory {
std::string_view configured_updater_public_key();
}

int main() {
  std::cout << vantory::configured_updater_public_key();
  return 0;
}

// The stock libraries' fakes as a program of their own, for tests that drive the real desktop:
// it starts the listeners with the sample catalogs, prints {"origins": {provider: origin},
// "caFile": path, "environment": {name: value}} as one JSON line, and serves until its standard
// input closes.
#include "stock/fake_stock_server.h"

#include <nlohmann/json.hpp>

#include <iostream>
#include <string>

int main() {
  vantory::testing::FakeStockServer fake;
  fake.serve_sample_catalogs();
  fake.start();
  nlohmann::ordered_json description;
  for (const char* provider : {"openverse", "pexels", "pixabay", "unsplash", "freesound"})
    description["origins"][provider] = fake.origin(provider);
  description["caFile"] = fake.ca_file().string();
  description["environment"] = fake.environment();
  std::cout << description.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

// The fake cloud as a program of its own, for tests that drive the real desktop:
//
//   vantory-fake-cloud <gets> <picture.png>
//
// It accepts the token of `VANTORY_CLOUD_TOKEN` as a signed-in account, quotes every image at 2
// credits, creates every generation job as "pending", and turns a job "success" with the picture
// as its one PNG output once it has been asked for `gets` times. It prints its address
// ("http://127.0.0.1:<port>") as one line and serves until its standard input closes. Each line
// it reads names a generation action ("create"); it answers with one line, the JSON array of the
// request bodies of that action received so far.
#include "services/fake_cloud.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char** argv) {
  const char* token = std::getenv("VANTORY_CLOUD_TOKEN");
  if (argc != 3 || !token || !*token) {
    std::cerr << "usage: VANTORY_CLOUD_TOKEN=<token> vantory-fake-cloud <gets> <picture.png>\n";
    return 2;
  }
  std::ifstream file(argv[2], std::ios::binary);
  std::string picture((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file || picture.empty()) {
    std::cerr << "cannot read " << argv[2] << "\n";
    return 2;
  }
  vantory::testing::FakeCloud cloud;
  cloud.set_account_for(token, vantory::Json{{"id", "acct-desktop"},
                                             {"name", "Ada"},
                                             {"email", "ada@example.test"},
                                             {"balance", 100}});
  cloud.finish_after_gets(
      std::strtoul(argv[1], nullptr, 10),
      vantory::Json{{"status", "success"},
                    {"outputs", vantory::Json::array({{{"extension", "png"}}})}},
      {picture});
  cloud.set_quote(vantory::Json{{"costUnits", 20}, {"costCredits", 2}, {"priceVersion", "pv-1"}});
  std::cout << cloud.base_url() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    vantory::Json bodies = vantory::Json::array();
    for (const vantory::testing::CloudCall& call : cloud.generation_calls(line))
      bodies.push_back(vantory::Json::parse(call.body, nullptr, false));
    std::cout << bodies.dump() << std::endl;
  }
  return 0;
}

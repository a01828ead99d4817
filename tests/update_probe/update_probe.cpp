// A stand-in for the desktop in the install test: copied to a temporary folder and started from
// there, it checks the release service at PROBE_ORIGIN, downloads and verifies the release with
// the key PROBE_PUBKEY, installs it over itself and restarts into it with its own arguments, as
// the desktop does. Its process id goes to PROBE_PID_FILE first. It ends with 1 and a message
// when any step fails; a successful restart leaves this program behind.
#include "services/self_update.h"
#include "services/updater.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

int main() {
  using namespace vantory;
  const char* origin = std::getenv("PROBE_ORIGIN");
  const char* pubkey = std::getenv("PROBE_PUBKEY");
  const char* pid_file = std::getenv("PROBE_PID_FILE");
  if (!origin || !pubkey || !pid_file) {
    std::cerr << "PROBE_ORIGIN, PROBE_PUBKEY and PROBE_PID_FILE are needed\n";
    return 1;
  }
  std::ofstream(pid_file) << ::getpid();
  std::shared_ptr<Updater> updater;
  UpdaterSetup setup;
  setup.settings.endpoints = {
      "https://vantory.app/api/desktop-update/{{target}}/{{arch}}/{{current_version}}"};
  setup.settings.pubkey = pubkey;
  setup.agent_busy = [] { return false; };
  setup.jobs = [] { return Json::array(); };
  setup.endpoint_origin = [origin] { return std::string(origin); };
  std::string restart_failure;
  setup.restart = [&](const std::filesystem::path& program) {
    restart_failure = exec_with_own_arguments(program);
  };
  updater = std::make_shared<Updater>(setup);
  for (Json status : {updater->check(), updater->download(), updater->install()}) {
    if (!status["error"].is_null()) {
      std::cerr << status.dump() << "\n";
      return 1;
    }
  }
  std::cerr << "the restart failed: " << restart_failure << "\n";
  return 1;
}

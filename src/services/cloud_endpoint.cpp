/*
 * Decides which cloud base address is in force and admits only the official host over https or a
 * local host. cloud_base_url() picks one candidate, and check_cloud_base_url() tests and
 * normalises it, so a hand-edited file or an environment value meets the same rules as an address
 * entered by the user.
 */
#include "services/cloud.h"

#include "platform/data_dir.h"
#include "support/error.h"
#include "support/json_file.h"
#include "support/text.h"
#include "support/url.h"

#include <cstdlib>

namespace vantory {

namespace {

// A root path is one empty segment, so "/" passes while "/a" and "/a/" do not.
bool is_root(const Url& url) {
  return url.username.empty() && url.password.empty() && !url.query && !url.fragment &&
         !url.opaque_path && url.path.size() == 1 && url.path.front().empty();
}

} // namespace

std::filesystem::path cloud_config_path() {
  return data_dir() / "cloud.json";
}

bool is_local_cloud_host(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "[::1]";
}

bool is_local_cloud_address(std::string_view base) {
  try {
    const std::optional<std::string> host = parse_url(base).host;
    return host && is_local_cloud_host(*host);
  } catch (...) {
    return false;
  }
}

std::string check_cloud_base_url(std::string_view address) {
  Url url;
  try {
    url = parse_url(address);
  } catch (...) {
    rethrow_with_context("云服务地址无效");
  }
  bool local = url.host && is_local_cloud_host(*url.host);
  // Checked first, so plain http to a foreign host is reported as missing HTTPS and not as an
  // unofficial address.
  if (!(url.scheme == "https" || (url.scheme == "http" && local)))
    throw Error("云服务需要 HTTPS；本机开发可使用 HTTP");
  if (!is_root(url))
    throw Error("请填写云服务根地址");
  // A local server, the developer's own back end or a test's fake, may use any port and plain
  // http; every other address must be the official service itself.
  bool official = url.scheme == "https" && url.host == kOfficialCloudHost && !url.port;
  if (!official && !local)
    throw Error("模型服务仅支持 Vantory 官网；本地后台仅用于开发测试");
  std::string text = url.href();
  // Callers append paths that begin with a slash, and sign-in compares base addresses as text, so
  // both rely on this one form.
  while (!text.empty() && text.back() == '/')
    text.pop_back();
  return text;
}

std::string cloud_base_url() {
  Json stored = Json::object();
  try {
    stored = read_json_file(cloud_config_path());
  } catch (...) {
    // A missing or unreadable file is no stored address.
  }
  std::string chosen;
  const char* overridden = std::getenv("VANTORY_CLOUD_URL");
  // A variable that is set but empty still wins over the file; one that is not valid UTF-8 is
  // treated as unset.
  if (overridden && is_valid_utf8(overridden)) {
    chosen = overridden;
  } else if (const Json& url = json_member(stored, "url"); url.is_string()) {
    chosen = url.get<std::string>();
    if (chosen == kRetiredAccountServiceUrl)
      chosen = kDefaultCloudUrl;
  } else {
    chosen = kDefaultCloudUrl;
  }
  return check_cloud_base_url(chosen);
}

} // namespace vantory

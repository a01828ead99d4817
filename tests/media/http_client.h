// A real HTTP/1 client for the media server tests: libcurl over one easy handle, so that the
// requests of one client reuse its connection as a browser's would.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vantory::testing {

struct HttpReply {
  long status = 0;
  // Every response header in the order received, names in lower case.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Connections libcurl opened for this request: 0 when it reused the previous one.
  long new_connections = 0;

  // The value of the first header named `name` (lower case), or "<none>".
  std::string header(const std::string& name) const;
};

class HttpClient {
public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends `method` ("GET", "HEAD", "POST" with `body`, or any other word) to `url` exactly as
  // written (no path clean-up), with `headers` as raw "Name: value" lines. Fails the test when
  // the transfer itself fails.
  HttpReply request(const std::string& url, const std::string& method = "GET",
                    const std::vector<std::string>& headers = {}, const std::string& body = {});

private:
  void* m_curl;
};

} // namespace vantory::testing

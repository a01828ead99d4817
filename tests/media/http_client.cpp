/*
 * Sends HTTP requests through one libcurl easy handle and gathers each answer into a reply. The
 * handle lives as long as the client, and its options are set afresh for every request while its
 * open connections carry over. During the transfer libcurl feeds body bytes and header lines to
 * two callbacks, which write straight into the reply being built; status and connection count are
 * read afterwards.
 */
#include "media/http_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cctype>
#include <mutex>

namespace vantory::testing {

namespace {

// May run several times for one body, so it appends. Returning any count other than the bytes
// given would make libcurl abort the transfer.
std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

std::string trimmed(std::string text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.back()))
    text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && blank(text[start]))
    ++start;
  return text.substr(start);
}

std::size_t collect_header(char* data, std::size_t size, std::size_t count, void* target) {
  auto& reply = *static_cast<HttpReply*>(target);
  const std::string line(data, size * count);
  const std::size_t colon = line.find(':');
  // The status line resets the list, so only the final answer's headers remain.
  if (line.rfind("HTTP/", 0) == 0)
    reply.headers.clear();
  else if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply.headers.emplace_back(name, trimmed(line.substr(colon + 1)));
  }
  return size * count;
}

} // namespace

std::string HttpReply::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (key == name)
      return value;
  return "<none>";
}

HttpClient::HttpClient() {
  static std::once_flag initialised;
  // Global set-up must happen once per process, before the first easy handle, however many clients
  // are made.
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  m_curl = curl_easy_init();
}

HttpClient::~HttpClient() {
  curl_easy_cleanup(static_cast<CURL*>(m_curl));
}

HttpReply HttpClient::request(const std::string& url, const std::string& method,
                              const std::vector<std::string>& headers, const std::string& body) {
  CURL* curl = static_cast<CURL*>(m_curl);
  HttpReply reply;
  curl_slist* list = nullptr;
  for (const std::string& header : headers)
    list = curl_slist_append(list, header.c_str());
  // Reset the options of the previous request but keep the connection cache.
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // Keeps proxy settings in the environment from diverting requests.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply);
  if (method == "HEAD") {
    // Without this libcurl would wait for a body that a HEAD answer never carries.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    // libcurl keeps the pointer without copying, so `body` must outlive the transfer; the explicit
    // size lets it hold zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  } else if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  const CURLcode code = curl_easy_perform(curl);
  // The handle only borrows the list, so it is freed after the transfer.
  curl_slist_free_all(list);
  EXPECT_EQ(code, CURLE_OK) << curl_easy_strerror(code) << " for " << method << " " << url;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &reply.new_connections);
  return reply;
}

} // namespace vantory::testing

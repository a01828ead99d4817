#include "builtin_agent/chat_client.h"

#include "platform/curl_easy.h"
#include "services/cloud.h"
#include "support/error.h"

#include <algorithm>
#include <cctype>

namespace vantory {

namespace {

constexpr std::string_view kReplyTooLarge = "模型服务响应过大";
constexpr std::string_view kEventTooLarge = "模型事件过大";

std::string media_type_of(const char* content_type) {
  if (!content_type)
    return {};
  std::string_view text(content_type);
  text = text.substr(0, text.find(';'));
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

} // namespace

std::shared_ptr<const ChatClient> build_model_client(std::string base_url,
                                                     const std::string& credential) {
  if (credential.find_first_of("\r\n") != std::string::npos)
    throw Error("登录凭据无效");
  auto client = std::make_shared<ChatClient>();
  client->base_url = std::move(base_url);
  client->default_headers.push_back("Authorization: Bearer " + credential);
  return client;
}

std::string chat_completions_url(std::string_view base_url) {
  std::string url(base_url);
  if (!url.ends_with('/'))
    url.push_back('/');
  return url + "chat/completions";
}

ChatExchange::ChatExchange(std::shared_ptr<const ChatClient> client, std::string body,
                           Accept accept)
    : m_client(std::move(client)), m_body(std::move(body)), m_accept(accept) {}

ChatExchange::~ChatExchange() {
  close();
}

void ChatExchange::close() noexcept {
  if (m_multi && m_easy)
    curl_multi_remove_handle(static_cast<CURLM*>(m_multi), static_cast<CURL*>(m_easy));
  if (m_easy)
    curl_easy_cleanup(static_cast<CURL*>(m_easy));
  if (m_multi)
    curl_multi_cleanup(static_cast<CURLM*>(m_multi));
  if (m_headers)
    curl_slist_free_all(static_cast<curl_slist*>(m_headers));
  m_easy = nullptr;
  m_multi = nullptr;
  m_headers = nullptr;
  m_done = true;
}

std::size_t ChatExchange::on_body(char* data, std::size_t size, std::size_t count, void* self) {
  auto* exchange = static_cast<ChatExchange*>(self);
  const std::size_t length = size * count;
  exchange->note_headers();
  exchange->m_total += length;
  if (exchange->m_total > kMaxModelReplyBytes)
    return CURL_WRITEFUNC_ERROR;
  exchange->m_pending.append(data, length);
  return length;
}

void ChatExchange::note_headers() {
  if (m_headers_seen || !m_easy)
    return;
  m_headers_seen = true;
  CURL* easy = static_cast<CURL*>(m_easy);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &m_status);
  char* content_type = nullptr;
  curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &content_type);
  m_media_type = media_type_of(content_type);
}

void ChatExchange::start() {
  m_started = true;
  initialise_curl_once();
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  m_easy = easy;
  m_multi = multi;
  if (!easy || !multi)
    throw Error("the HTTP client could not be created");
  curl_slist* headers = nullptr;
  auto add_header = [&](const std::string& line) {
    curl_slist* longer = curl_slist_append(headers, line.c_str());
    if (!longer)
      throw Error("out of memory");
    headers = longer;
    m_headers = headers;
  };
  for (const std::string& line : m_client->default_headers)
    add_header(line);
  add_header("Content-Type: application/json");
  if (m_accept == Accept::EventStream)
    add_header("Accept: text/event-stream");
  const std::string url = chat_completions_url(m_client->base_url);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, m_body.data());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_body.size()));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &ChatExchange::on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_error_text);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // No overall limit; a stall ends the transfer.
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(kModelStallLimit.count()));
  if (is_local_cloud_address(m_client->base_url))
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_multi_add_handle(multi, easy);
}

std::optional<std::string> ChatExchange::read(std::stop_token stop) {
  if (!m_started)
    start();
  while (m_pending.empty()) {
    if (m_done)
      return std::nullopt;
    if (stop.stop_requested()) {
      close();
      throw CancelledError();
    }
    CURLM* multi = static_cast<CURLM*>(m_multi);
    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE)
        continue;
      note_headers();
      const CURLcode code = message->data.result;
      m_done = true;
      if (code != CURLE_OK) {
        std::string text = m_total > kMaxModelReplyBytes ? std::string(kReplyTooLarge)
                           : m_error_text[0]             ? std::string(m_error_text)
                                                         : std::string(curl_easy_strerror(code));
        close();
        m_pending.clear();
        throw Error(text);
      }
    }
    if (!m_pending.empty() || m_done)
      continue;
    curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  std::string bytes = std::move(m_pending);
  m_pending.clear();
  return bytes;
}

std::string ChatExchange::read_rest(std::stop_token stop, std::size_t limit) {
  std::string body;
  while (std::optional<std::string> bytes = read(stop)) {
    if (body.size() < limit)
      body.append(bytes->substr(0, limit - body.size()));
  }
  return body;
}

void SseReader::feed(std::string_view bytes) {
  m_buffer.append(bytes);
  std::size_t start = 0;
  for (;;) {
    std::size_t end = m_buffer.find('\n', start);
    if (end == std::string::npos)
      break;
    std::string_view line(m_buffer.data() + start, end - start);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    take_line(line);
    start = end + 1;
  }
  m_buffer.erase(0, start);
  if (m_buffer.size() + m_data.size() > kMaxModelEventBytes)
    throw Error(std::string(kEventTooLarge));
}

void SseReader::take_line(std::string_view line) {
  if (line.empty()) {
    if (m_has_data)
      m_ready.push_back(std::move(m_data));
    m_data.clear();
    m_has_data = false;
    return;
  }
  if (line.front() == ':')
    return;
  std::string_view field = line;
  std::string_view value;
  if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    field = line.substr(0, colon);
    value = line.substr(colon + 1);
    if (value.starts_with(' '))
      value.remove_prefix(1);
  }
  if (field != "data")
    return;
  if (m_has_data)
    m_data.push_back('\n');
  m_data.append(value);
  m_has_data = true;
  if (m_data.size() > kMaxModelEventBytes)
    throw Error(std::string(kEventTooLarge));
}

std::optional<std::string> SseReader::next_event() {
  if (m_next >= m_ready.size()) {
    m_ready.clear();
    m_next = 0;
    return std::nullopt;
  }
  return std::move(m_ready[m_next++]);
}

} // namespace vantory

/*
 * Posts one chat request over HTTP and cuts a streamed reply into events. ChatExchange opens its
 * stream on the first read, then hands out body bytes as they arrive and copies status and media
 * type from the stream's head. SseReader knows nothing of the exchange: bytes go in through feed,
 * and finished events come out of next_event until it returns nothing, which means more bytes are
 * needed.
 */
#include "builtin_agent/chat_client.h"

#include "platform/http_client.h"
#include "services/cloud.h"
#include "support/error.h"

namespace vantory {

namespace {

constexpr std::string_view kReplyTooLarge = "模型服务响应过大";
constexpr std::string_view kEventTooLarge = "模型事件过大";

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
  if (m_stream)
    m_stream->close();
  m_done = true;
}

void ChatExchange::start() {
  HttpRequest request;
  request.method = "POST";
  request.url = chat_completions_url(m_client->base_url);
  request.body = m_body;
  request.headers = m_client->default_headers;
  request.headers.push_back("Content-Type: application/json");
  if (m_accept == Accept::EventStream)
    request.headers.push_back("Accept: text/event-stream");
  // No overall limit; a stall ends the transfer.
  request.stall = HttpStallLimit{1, kModelStallLimit, {}};
  request.reply_cap = HttpReplyCap{kMaxModelReplyBytes, std::string(kReplyTooLarge)};
  request.allow_loopback_http = true;
  if (is_local_cloud_address(m_client->base_url))
    request.proxy = HttpProxy::Bypass;
  // Captures this and asks m_stop, which each read replaces, so a stream opened by the first read
  // also obeys the tokens of later ones.
  request.stop = [this] { return m_stop.stop_requested(); };
  m_stream = std::make_unique<HttpStream>(std::move(request));
}

std::optional<std::string> ChatExchange::read(std::stop_token stop) {
  if (!m_stream)
    start();
  if (m_done)
    return std::nullopt;
  m_stop = std::move(stop);
  std::optional<std::string> bytes;
  try {
    bytes = m_stream->read();
  } catch (const CancelledError&) {
    close();
    throw CancelledError();
  } catch (const HttpError& error) {
    // Copied before close, so status() and media_type() still answer after the failure has been
    // thrown.
    m_status = m_stream->head().status;
    m_media_type = m_stream->head().media_type();
    close();
    throw Error(error.kind() == HttpError::Kind::TooLong ? std::string(kReplyTooLarge)
                                                         : error.message());
  }
  m_status = m_stream->head().status;
  m_media_type = m_stream->head().media_type();
  if (!bytes)
    m_done = true;
  return bytes;
}

// Reads to the end even once the limit is reached and drops the surplus: with limit 10 and chunks
// of 8 and 5 bytes, it keeps 8 and then 2.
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
  // Erased only after the loop, because each line is a view into m_buffer. What stays is an
  // unfinished line, completed by a later feed.
  m_buffer.erase(0, start);
  // Counting the unfinished line as well bounds a peer that never sends a line break.
  if (m_buffer.size() + m_data.size() > kMaxModelEventBytes)
    throw Error(std::string(kEventTooLarge));
}

// A blank line ends the event. For example, "data: a", "data:b" and a blank line queue "a\nb": one
// leading space is dropped and the values are joined. m_has_data tells an event with empty data,
// which is queued, from a blank line with no data before it, which is not.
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
  // The queue is emptied only once every event has been moved out, so m_next stays a valid index
  // between calls.
  if (m_next >= m_ready.size()) {
    m_ready.clear();
    m_next = 0;
    return std::nullopt;
  }
  return std::move(m_ready[m_next++]);
}

} // namespace vantory

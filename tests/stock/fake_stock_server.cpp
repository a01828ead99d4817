/*
 * Runs one TLS listener per stock library and scripts what each answers. The constructor creates
 * the listeners, `route` and `serve_sample_catalogs` give them handlers, and `start` then brings
 * them up and joins their certificates into one CA file. Only after that do `environment` and
 * `set_environment` give a complete set of variables, since the path of the CA file is set last in
 * `start`. The static functions at the end build handlers that can be used on any listener; what
 * they capture is owned or shared, so it lasts as long as a response needs it.
 */
#include "fake_stock_server.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <thread>

namespace vantory::testing {

using Json = nlohmann::ordered_json;

namespace {

// A 16 by 16 baseline JPEG of one colour.
constexpr char kSampleJpeg[] = "\xFF\xD8\xFF\xE0\x00\x10\x4A\x46\x49\x46\x00\x01\x02\x00\x00\x01"
                               "\x00\x01\x00\x00\xFF\xFE\x00\x10\x4C\x61\x76\x63\x35\x39\x2E\x33"
                               "\x37\x2E\x31\x30\x30\x00\xFF\xDB\x00\x43\x00\x08\x14\x14\x17\x14"
                               "\x17\x1B\x1B\x1B\x1B\x1B\x1B\x20\x1E\x20\x21\x21\x21\x20\x20\x20"
                               "\x20\x21\x21\x21\x24\x24\x24\x2A\x2A\x2A\x24\x24\x24\x21\x21\x24"
                               "\x24\x28\x28\x2A\x2A\x2E\x2F\x2E\x2B\x2B\x2A\x2B\x2F\x2F\x32\x32"
                               "\x32\x3C\x3C\x39\x39\x46\x46\x48\x56\x56\x67\xFF\xC4\x00\x4C\x00"
                               "\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                               "\x00\x06\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                               "\x00\x00\x00\x05\x06\x10\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00"
                               "\x00\x00\x00\x00\x00\x00\x00\x11\x01\x00\x00\x00\x00\x00\x00\x00"
                               "\x00\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xC0\x00\x11\x08\x00\x10"
                               "\x00\x10\x03\x01\x22\x00\x02\x11\x00\x03\x11\x00\xFF\xDA\x00\x0C"
                               "\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00\x9D\x01\x54\x01\xFF\xD9";

} // namespace

// Every caller shares one string, made on the first call. The length is passed explicitly because
// the picture has zero bytes, the first of them in fifth place, where a plain C string would end.
// The subtracted 1 drops the terminator of the literal.
std::shared_ptr<const std::string> FakeStockServer::sample_jpeg() {
  static const auto bytes =
      std::make_shared<const std::string>(kSampleJpeg, sizeof kSampleJpeg - 1);
  return bytes;
}

// Creates the listeners without starting them. The names should be distinct, because `start` walks
// the list of names while the map holds one listener per name.
FakeStockServer::FakeStockServer(std::vector<std::string> providers)
    : m_providers(std::move(providers)) {
  for (const std::string& provider : m_providers)
    m_servers[provider] = std::make_unique<FakeHttpServer>(FakeHttpServer::Mode::Tls);
}

void FakeStockServer::route(const std::string& provider, const std::string& pattern,
                            Handler handler) {
  // `at` throws std::out_of_range for a library that was not given to the constructor. This is why
  // `serve_sample_catalogs` asks `has` before it adds routes.
  m_servers.at(provider)->route("GET", pattern, std::move(handler));
}

void FakeStockServer::serve_sample_catalogs(
    const std::map<std::string, std::chrono::milliseconds>& delays) {
  // Wraps a function from origin to JSON in a handler. The origin is asked for at each request and
  // not here, since routes are added before `start`. The handler keeps `this`, so the object must
  // stay in place while its listeners run.
  auto answer = [this, delays](std::string provider, std::function<Json(const std::string&)> make) {
    auto delay = delays.count(provider) ? delays.at(provider) : std::chrono::milliseconds(0);
    return [this, provider, make, delay](const httplib::Request&, httplib::Response& response) {
      // Waits on the listener's thread before each answer of this route, with zero for a library
      // that `delays` does not name.
      std::this_thread::sleep_for(delay);
      response.set_content(make(origin(provider)).dump(), "application/json");
    };
  };
  auto has = [this](const char* provider) { return m_servers.count(provider) > 0; };
  // Used for both the search answer and the detail answer, so that the item found and the item
  // imported agree.
  auto pexels_photo = [](const std::string& o) {
    return Json{{"id", 1},
                {"url", o + "photo/1/"},
                {"photographer", "Jane"},
                {"alt", "Sea"},
                {"src", {{"original", o + "p/1.jpg"}, {"medium", o + "p/1m.jpg"}}}};
  };
  auto unsplash_photo = [](const std::string& o) {
    return Json{
        {"id", "u"},
        {"urls", {{"raw", o + "u.jpg"}}},
        {"links", {{"html", o + "photos/u"}, {"download_location", o + "photos/u/download"}}},
        {"user", {{"name", "Ann"}, {"links", {{"html", o + "@ann"}}}}}};
  };
  if (has("pexels")) {
    route("pexels", "/v1/search", answer("pexels", [pexels_photo](const std::string& o) {
            // The inner braces make an array with one photo. The photo is an object and not a pair
            // of name and value, so the JSON library does not read the list as an object. The same
            // form is used for the videos, hits and results below.
            return Json{{"photos", {pexels_photo(o)}}, {"next_page", o + "v1/search?page=2"}};
          }));
    route("pexels", "/v1/photos/1", answer("pexels", pexels_photo));
    // Patterns are regular expressions, so the dot of the file name is escaped.
    route("pexels", "/p/1\\.jpg", bytes(sample_jpeg(), "image/jpeg"));
    route("pexels", "/v1/videos/search", answer("pexels", [](const std::string& o) {
            Json file{{"file_type", "video/mp4"}, {"width", 1920}, {"link", o + "v/1.mp4"}};
            Json video{{"id", 3}, {"url", o + "video/3/"}, {"video_files", {file}}};
            return Json{{"videos", {video}}};
          }));
  }
  if (has("pixabay")) {
    route("pixabay", "/api/", answer("pixabay", [](const std::string& o) {
            Json hit{{"id", 2}, {"pageURL", o + "2/"}, {"largeImageURL", o + "2.jpg"}};
            return Json{{"hits", {hit}}, {"totalHits", 1}};
          }));
    route("pixabay", "/api/videos/", answer("pixabay", [](const std::string& o) {
            Json hit{{"id", 4},
                     {"pageURL", o + "4/"},
                     {"videos", {{"medium", {{"url", o + "4.mp4"}, {"thumbnail", o + "4.jpg"}}}}}};
            return Json{{"hits", {hit}}, {"totalHits", 1}};
          }));
  }
  if (has("unsplash")) {
    route("unsplash", "/search/photos", answer("unsplash", [unsplash_photo](const std::string& o) {
            return Json{{"results", {unsplash_photo(o)}}, {"total_pages", 1}};
          }));
    route("unsplash", "/photos/u", answer("unsplash", unsplash_photo));
    // The address that the photo names as its `download_location`; it answers with JSON and not
    // with the picture.
    route("unsplash", "/photos/u/download", json(R"({"url":"counted"})"));
    route("unsplash", "/u\\.jpg", bytes(sample_jpeg(), "image/jpeg"));
  }
  if (has("openverse"))
    route("openverse", "/v1/images/", answer("openverse", [](const std::string& o) {
            // Has neither a file address nor a landing page. It is listed twice before the good
            // item, so code that takes the first result does not get a usable one.
            Json other{{"id", "b"}, {"source", "flickr"}, {"license", "cc0"}};
            Json good{{"id", "g"},         {"source", "wikimedia"},          {"license", "cc0"},
                      {"filetype", "png"}, {"foreign_landing_url", o + "g"}, {"url", o + "g.png"}};
            return Json{{"results", {other, other, good}}, {"page_count", 1}};
          }));
  if (has("freesound"))
    route("freesound", "/apiv2/search/", answer("freesound", [](const std::string& o) {
            Json sound{{"id", 5}, {"name", "Rain"}, {"url", o + "s/5/"}, {"duration", 8}};
            return Json{{"results", {sound}}, {"next", nullptr}};
          }));
}

void FakeStockServer::start() {
  // The PEM files are copied byte for byte, one after another, which gives a bundle with the
  // authority of each listener.
  std::ofstream bundle(m_scratch / "authorities.pem", std::ios::binary);
  for (const std::string& provider : m_providers) {
    FakeHttpServer& server = *m_servers.at(provider);
    server.start();
    std::ifstream one(server.ca_file(), std::ios::binary);
    bundle << one.rdbuf();
  }
  // Closing writes out what is still buffered, so the file is complete before its path is handed
  // out. Until then `ca_file` returns an empty path.
  bundle.close();
  m_ca_file = m_scratch / "authorities.pem";
}

std::string FakeStockServer::origin(const std::string& provider) const {
  // The slash is added here, so callers append paths without a leading one, as in origin +
  // "photo/1/".
  return m_servers.at(provider)->base_url() + "/";
}

std::vector<RecordedRequest> FakeStockServer::requests(const std::string& provider) const {
  return m_servers.at(provider)->requests();
}

std::map<std::string, std::string> FakeStockServer::environment() const {
  std::map<std::string, std::string> variables;
  for (const std::string& provider : m_providers) {
    std::string upper = provider;
    // Shifts a letter from lower to upper case: 'p' is 112, and 112 - 97 + 65 is 80, which is 'P'.
    // This holds for a to z only, so the names of the libraries must not contain digits or
    // hyphens.
    for (char& c : upper)
      c = static_cast<char>(c - 'a' + 'A');
    variables["VANTORY_STOCK_" + upper + "_BASE_URL"] = origin(provider);
  }
  variables["VANTORY_STOCK_CA_FILE"] = m_ca_file.string();
  return variables;
}

// The caller must keep the returned guards, because the variables last only as long as they do.
// Call it after `start`, or the CA variable is empty.
std::vector<std::unique_ptr<ScopedEnv>> FakeStockServer::set_environment() const {
  std::vector<std::unique_ptr<ScopedEnv>> guards;
  for (const auto& [name, value] : environment())
    guards.push_back(std::make_unique<ScopedEnv>(name, value));
  return guards;
}

// The body stays in the handler and is not moved out, so the same handler can answer many
// requests.
FakeStockServer::Handler FakeStockServer::json(std::string body, int status) {
  return [body = std::move(body), status](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_content(body, "application/json");
  };
}

FakeStockServer::Handler FakeStockServer::redirect(int status, std::string location) {
  return [status, location = std::move(location)](const httplib::Request&,
                                                  httplib::Response& response) {
    response.status = status;
    // An empty location gives a redirect status without the header, for a client that has to cope
    // with a missing target.
    if (!location.empty())
      response.set_header("Location", location);
  };
}

FakeStockServer::Handler FakeStockServer::status(int status) {
  return [status](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    // The body is valid JSON, so a client that parses the answer sees the status as the only thing
    // wrong.
    response.set_content("{}", "application/json");
  };
}

FakeStockServer::Handler FakeStockServer::bytes(std::shared_ptr<const std::string> body,
                                                std::string type) {
  return [body = std::move(body), type = std::move(type)](const httplib::Request&,
                                                          httplib::Response& response) {
    // The inner function holds its own share of the body, because the library calls it after this
    // handler has returned.
    response.set_content_provider(
        body->size(), type,
        [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          // Sends at most 1 MiB per call; the library calls again with a higher offset until the
          // whole size is sent. A body of 2.5 MiB takes three calls.
          std::size_t piece = std::min<std::size_t>(length, 1 << 20);
          return sink.write(body->data() + offset, piece);
        });
  };
}

// With 1000 declared and 999 sent, the first call writes 999 spaces and the second, at offset 999,
// returns false, which breaks off the response. With 0 sent, the client gets the headers and no
// body. `sent` must be below `declared` for the body to fall short.
FakeStockServer::Handler FakeStockServer::false_length(std::size_t declared, std::size_t sent) {
  return [declared, sent](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(
        declared, "application/json",
        [sent](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          if (offset >= sent)
            return false;
          std::string piece(std::min(length, sent - offset), ' ');
          return sink.write(piece.data(), piece.size());
        });
  };
}

FakeStockServer::Handler FakeStockServer::slow(std::size_t chunks, std::size_t chunk_bytes,
                                               std::chrono::milliseconds interval) {
  return [chunks, chunk_bytes, interval](const httplib::Request&, httplib::Response& response) {
    // The count is made anew for each request and shared by the copies of the provider function,
    // which could not change a plain captured value.
    auto sent = std::make_shared<std::size_t>(0);
    response.set_chunked_content_provider(
        "application/octet-stream",
        [chunks, chunk_bytes, interval, sent](std::size_t, httplib::DataSink& sink) {
          // One call more than there are chunks: for 3 chunks the fourth call writes the end mark.
          // Since each chunk waits first, the body takes about `chunks` times `interval`.
          if (*sent == chunks) {
            sink.done();
            return true;
          }
          std::this_thread::sleep_for(interval);
          std::string piece(chunk_bytes, 'x');
          ++*sent;
          return sink.write(piece.data(), piece.size());
        });
  };
}

FakeStockServer::Handler FakeStockServer::stalled(std::size_t before,
                                                  std::shared_ptr<std::atomic<bool>> closed) {
  return [before, closed](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider(
        "application/octet-stream", [before, closed](std::size_t offset, httplib::DataSink& sink) {
          // The offset counts the bytes written so far, so the first part goes out without delay
          // in pieces of up to 64 KiB. A `before` of 4096 is a single piece.
          if (offset < before) {
            std::string piece(std::min<std::size_t>(before - offset, 1 << 16), 'x');
            return sink.write(piece.data(), piece.size());
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          // A failed write is the only way the fake notices that the client has gone. The flag is
          // atomic because it is set on the listener's thread and read by the test. While writes
          // succeed, the response has no end.
          if (!sink.write("x", 1)) {
            closed->store(true);
            return false;
          }
          return true;
        });
  };
}

} // namespace vantory::testing

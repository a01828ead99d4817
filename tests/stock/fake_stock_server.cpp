#include "fake_stock_server.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <thread>

namespace vantory::testing {

using Json = nlohmann::ordered_json;

FakeStockServer::FakeStockServer(std::vector<std::string> providers)
    : m_providers(std::move(providers)) {
  for (const std::string& provider : m_providers)
    m_servers[provider] = std::make_unique<FakeHttpServer>(FakeHttpServer::Mode::Tls);
}

void FakeStockServer::route(const std::string& provider, const std::string& pattern,
                            Handler handler) {
  m_servers.at(provider)->route("GET", pattern, std::move(handler));
}

void FakeStockServer::serve_sample_catalogs(
    const std::map<std::string, std::chrono::milliseconds>& delays) {
  auto answer = [this, delays](std::string provider, std::function<Json(const std::string&)> make) {
    auto delay = delays.count(provider) ? delays.at(provider) : std::chrono::milliseconds(0);
    return [this, provider, make, delay](const httplib::Request&, httplib::Response& response) {
      std::this_thread::sleep_for(delay);
      response.set_content(make(origin(provider)).dump(), "application/json");
    };
  };
  auto has = [this](const char* provider) { return m_servers.count(provider) > 0; };
  if (has("pexels")) {
    route("pexels", "/v1/search", answer("pexels", [](const std::string& o) {
            Json photo{{"id", 1},
                       {"url", o + "photo/1/"},
                       {"photographer", "Jane"},
                       {"alt", "Sea"},
                       {"src", {{"original", o + "p/1.jpg"}, {"medium", o + "p/1m.jpg"}}}};
            return Json{{"photos", {photo}}, {"next_page", o + "v1/search?page=2"}};
          }));
    route("pexels", "/v1/videos/search", answer("pexels", [](const std::string& o) {
            Json file{{"file_type", "video/mp4"}, {"width", 1920}, {"link", o + "v/1.mp4"}};
            Json video{{"id", 3}, {"url", o + "video/3/"}, {"video_files", {file}}};
            return Json{{"videos", {video}}};
          }));
  }
  if (has("pixabay"))
    route("pixabay", "/api/", answer("pixabay", [](const std::string& o) {
            Json hit{{"id", 2}, {"pageURL", o + "2/"}, {"largeImageURL", o + "2.jpg"}};
            return Json{{"hits", {hit}}, {"totalHits", 1}};
          }));
  if (has("unsplash"))
    route("unsplash", "/search/photos", answer("unsplash", [](const std::string& o) {
            Json photo{{"id", "u"},
                       {"urls", {{"raw", o + "u.jpg"}}},
                       {"links", {{"html", o + "photos/u"}, {"download_location", o + "dl/u"}}},
                       {"user", {{"name", "Ann"}, {"links", {{"html", o + "@ann"}}}}}};
            return Json{{"results", {photo}}, {"total_pages", 1}};
          }));
  if (has("openverse"))
    route("openverse", "/v1/images/", answer("openverse", [](const std::string& o) {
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
  std::ofstream bundle(m_scratch / "authorities.pem", std::ios::binary);
  for (const std::string& provider : m_providers) {
    FakeHttpServer& server = *m_servers.at(provider);
    server.start();
    std::ifstream one(server.ca_file(), std::ios::binary);
    bundle << one.rdbuf();
  }
  bundle.close();
  m_ca_file = m_scratch / "authorities.pem";
}

std::string FakeStockServer::origin(const std::string& provider) const {
  return m_servers.at(provider)->base_url() + "/";
}

std::vector<RecordedRequest> FakeStockServer::requests(const std::string& provider) const {
  return m_servers.at(provider)->requests();
}

std::map<std::string, std::string> FakeStockServer::environment() const {
  std::map<std::string, std::string> variables;
  for (const std::string& provider : m_providers) {
    std::string upper = provider;
    for (char& c : upper)
      c = static_cast<char>(c - 'a' + 'A');
    variables["VANTORY_STOCK_" + upper + "_BASE_URL"] = origin(provider);
  }
  variables["VANTORY_STOCK_CA_FILE"] = m_ca_file.string();
  return variables;
}

std::vector<std::unique_ptr<ScopedEnv>> FakeStockServer::set_environment() const {
  std::vector<std::unique_ptr<ScopedEnv>> guards;
  for (const auto& [name, value] : environment())
    guards.push_back(std::make_unique<ScopedEnv>(name, value));
  return guards;
}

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
    if (!location.empty())
      response.set_header("Location", location);
  };
}

FakeStockServer::Handler FakeStockServer::status(int status) {
  return [status](const httplib::Request&, httplib::Response& response) {
    response.status = status;
    response.set_content("{}", "application/json");
  };
}

FakeStockServer::Handler FakeStockServer::bytes(std::shared_ptr<const std::string> body,
                                                std::string type) {
  return [body = std::move(body), type = std::move(type)](const httplib::Request&,
                                                          httplib::Response& response) {
    response.set_content_provider(
        body->size(), type,
        [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          std::size_t piece = std::min<std::size_t>(length, 1 << 20);
          return sink.write(body->data() + offset, piece);
        });
  };
}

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
    auto sent = std::make_shared<std::size_t>(0);
    response.set_chunked_content_provider(
        "application/octet-stream",
        [chunks, chunk_bytes, interval, sent](std::size_t, httplib::DataSink& sink) {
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
          if (offset < before) {
            std::string piece(std::min<std::size_t>(before - offset, 1 << 16), 'x');
            return sink.write(piece.data(), piece.size());
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          if (!sink.write("x", 1)) {
            closed->store(true);
            return false;
          }
          return true;
        });
  };
}

} // namespace vantory::testing

/*
 * Stands in for a remote service by wrapping a cpp-httplib server whose routes note each request
 * before handing it to the test's handler. The constructor picks a plain or a TLS server, and for
 * TLS it first builds an authority and a leaf signed by it with OpenSSL. Routes come next, then
 * `start` binds the port and listens on a separate thread, and `stop`, also run by the destructor,
 * ends that thread. Handlers' threads append to the record under a mutex and readers copy it under
 * the same mutex, so a test can inspect it while the server runs.
 */
#include "common/fake_http_server.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace vantory::testing {

namespace {

// The lambda takes an unsigned char because std::tolower is undefined for the negative values a
// plain char can hold.
std::string lower(std::string_view text) {
  std::string copy(text);
  std::transform(copy.begin(), copy.end(), copy.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return copy;
}

// These deleters let unique_ptr free keys and certificates when `check` throws halfway through.
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Certificate = std::unique_ptr<X509, CertificateDeleter>;

void check(bool ok, const char* what) {
  if (!ok)
    throw std::runtime_error(std::string("the fake server's certificates: ") + what);
}

// Builds one extension from its text form and appends it (-1 means at the end). The context
// supplies the issuer and subject from which values such as "hash" and "keyid" are derived.
// X509_add_ext stores a copy, so the extension is freed here.
void add_extension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  check(extension != nullptr, "extension");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate for `key` named `common_name`, signed by `issuer_key` (and named after `issuer`,
// or self-signed when there is none).
Certificate make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer,
                             EVP_PKEY* issuer_key, long serial) {
  Certificate certificate(X509_new());
  check(certificate != nullptr, "new certificate");
  X509* cert = certificate.get();
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // A self-signed certificate is its own issuer, so its subject name and public key must be set
  // before this point: the issuer name and key identifier are taken from them.
  X509* signer = issuer ? issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  add_extension(cert, signer, NID_subject_key_identifier, "hash");
  if (issuer) {
    add_extension(cert, signer, NID_authority_key_identifier, "keyid");
    add_extension(cert, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert, signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert, signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert, signer, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost");
  } else {
    add_extension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  // Signing comes last because the signature covers the fields and extensions set above. X509_sign
  // returns the signature's size, or 0 on failure.
  check(X509_sign(cert, issuer_key, EVP_sha256()) > 0, "signature");
  return certificate;
}

} // namespace

std::string RecordedRequest::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers)
    if (lower(key) == wanted)
      return value;
  return {};
}

FakeHttpServer::FakeHttpServer(Mode mode) : m_mode(mode) {
  if (mode == Mode::Plain) {
    m_server = std::make_unique<httplib::Server>();
    return;
  }
  Key authority_key(EVP_EC_gen("P-256"));
  Key leaf_key(EVP_EC_gen("P-256"));
  check(authority_key && leaf_key, "keys");
  // The authority comes first: the leaf takes its issuer name and authority key identifier from it
  // and is signed with its key.
  Certificate authority =
      make_certificate(authority_key.get(), "Test authority", nullptr, authority_key.get(), 1);
  Certificate leaf =
      make_certificate(leaf_key.get(), "localhost", authority.get(), authority_key.get(), 2);
  m_ca_file = m_scratch / "authority.pem";
  BIO* file = BIO_new_file(m_ca_file.c_str(), "w");
  check(file != nullptr, "authority file");
  // The result is checked only after BIO_free, so the file is closed even when writing fails.
  bool written = PEM_write_bio_X509(file, authority.get()) == 1;
  BIO_free(file);
  check(written, "authority file");
  // The server takes its own references to the leaf and its key.
  m_server = std::make_unique<httplib::SSLServer>(leaf.get(), leaf_key.get());
  check(m_server->is_valid(), "server context");
}

FakeHttpServer::~FakeHttpServer() {
  stop();
}

void FakeHttpServer::route(const std::string& method, const std::string& pattern, Handler handler) {
  auto recording = [this, handler = std::move(handler)](const httplib::Request& request,
                                                        httplib::Response& response) {
    RecordedRequest record;
    record.method = request.method;
    record.path = request.path;
    // A target of "/items?limit=5" gives the query "limit=5", still percent-encoded as sent.
    if (std::size_t mark = request.target.find('?'); mark != std::string::npos)
      record.query = request.target.substr(mark + 1);
    for (const auto& [key, value] : request.headers)
      record.headers.emplace_back(key, value);
    record.body = request.body;
    {
      // Locked for the append alone, so a handler may call `requests` itself. Recording precedes
      // the handler, so a client that has its answer finds its request in the record.
      std::lock_guard lock(m_mutex);
      m_requests.push_back(std::move(record));
    }
    handler(request, response);
  };
  if (method == "GET")
    m_server->Get(pattern, recording);
  else if (method == "POST")
    m_server->Post(pattern, recording);
  else if (method == "PUT")
    m_server->Put(pattern, recording);
  else if (method == "DELETE")
    m_server->Delete(pattern, recording);
  else if (method == "PATCH")
    m_server->Patch(pattern, recording);
  else
    throw std::invalid_argument("the fake server has no routes for " + method);
}

void FakeHttpServer::start() {
  // Binding happens before the thread exists, so `m_port` is settled before anything is served.
  m_port = m_server->bind_to_any_port("127.0.0.1");
  if (m_port <= 0)
    throw std::runtime_error("the fake server cannot bind");
  m_thread = std::thread([this] { m_server->listen_after_bind(); });
  if (!wait_until([this] { return m_server->is_running(); }, std::chrono::seconds(30)))
    throw std::runtime_error("the fake server does not start");
}

void FakeHttpServer::stop() {
  {
    // The flag makes later calls return at once. The lock is released before the join because a
    // handler still running may need the mutex to record its request; holding it would deadlock.
    std::lock_guard lock(m_mutex);
    if (m_stopped)
      return;
    m_stopped = true;
  }
  m_server->stop();
  if (m_thread.joinable())
    m_thread.join();
}

std::string FakeHttpServer::base_url() const {
  return std::string(m_mode == Mode::Tls ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(m_port);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

std::vector<RecordedRequest> FakeHttpServer::requests_to(std::string_view path) const {
  std::vector<RecordedRequest> matching;
  // `requests` returns a copy, so moving entries out of it leaves the record intact. The path must
  // match exactly, without a query.
  for (RecordedRequest& request : requests())
    if (request.path == path)
      matching.push_back(std::move(request));
  return matching;
}

} // namespace vantory::testing

/*
 * Makes a key and certificate, then serves HTTPS from a background thread until destruction. The
 * constructor returns only once the server runs, so a test can use url() straight away. Handlers
 * raise an atomic counter that requests_answered() reads from the test's thread.
 */
#include "support/tls_server.h"

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace quindle::test {

SelfSignedServer::SelfSignedServer(const std::filesystem::path& folder) {
  auto key = folder / "key.pem";
  auto certificate = folder / "cert.pem";
  std::string command =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key.string() + "' -out '" + certificate.string() + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("openssl could not make a test certificate");
  server_ = std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str());
  if (!server_->is_valid()) throw std::runtime_error("test TLS server cannot load its certificate");
  auto answer = [this](const httplib::Request&, httplib::Response& response) {
    ++answered_;
    response.set_content("[]", "application/json");
  };
  server_->Get(".*", answer);
  server_->Post(".*", answer);
  // Binding before the thread starts settles port_ first and lets a failure still be thrown from
  // here.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test TLS server cannot listen on 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

SelfSignedServer::~SelfSignedServer() {
  // join() would wait for ever without stop(), as the thread stays inside listen_after_bind().
  server_->stop();
  thread_.join();
}

std::string SelfSignedServer::url() const { return "https://127.0.0.1:" + std::to_string(port_); }

int SelfSignedServer::requests_answered() const { return answered_; }

}  // namespace quindle::test

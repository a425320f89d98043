#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class SSLServer;
}

namespace quindle::test {

// An HTTPS server on 127.0.0.1 with a freshly made self-signed certificate for that address,
// answering every request with 200 and an empty JSON array. Nothing on the machine trusts it.
class SelfSignedServer {
 public:
  // Writes the key and certificate into folder (with the openssl command).
  explicit SelfSignedServer(const std::filesystem::path& folder);
  ~SelfSignedServer();
  SelfSignedServer(const SelfSignedServer&) = delete;
  SelfSignedServer& operator=(const SelfSignedServer&) = delete;

  // "https://127.0.0.1:<port>"
  std::string url() const;
  int requests_answered() const;

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> answered_ = 0;
};

}  // namespace quindle::test

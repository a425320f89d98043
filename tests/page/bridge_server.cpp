// Test-only wrapper around the program's own loopback bridge (src/shell/loopback_bridge.h): serves
// the built page from a folder instead of from the executable and carries the page's calls to the
// real command table, so a headless browser can drive the page against the real backend. Never
// shipped.
//
// usage: quindle_page_bridge <dist-folder> [--storage]
// Prints "port <N> secret <S>" once listening; the page is at http://127.0.0.1:<N>/#<S>. With
// --storage it also runs the test Storage service stand-in and first prints
// "storage <url> <key> <bucket>". Standard input takes test commands, one a line, answered on
// standard output: "calls" prints every call run so far as one JSON line [{"name", "args"}];
// "pace <N>" paces the stand-in's downloads (bytes per 20 ms, 0: at once) and prints "paced";
// "touch <object>" stores the object again as if a friend had just uploaded it, printing
// "touched".
// The bridge stops when standard input closes.

#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/commands.h"
#include "platform/disk.h"
#include "shell/loopback_bridge.h"
#include "support/storage_server.h"

namespace {

namespace fs = std::filesystem;
using Json = quindle::app::Json;

// The page build's files, read once, in the shape the executable embeds them.
class PageFolder {
 public:
  explicit PageFolder(const fs::path& root) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"}};
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(root, error)) {
      if (!entry.is_regular_file()) continue;
      auto bytes = quindle::platform::read_file(entry.path(), 64 * 1024 * 1024);
      if (!bytes) continue;
      auto type = types.find(entry.path().extension().string());
      files_.push_back({"/" + fs::relative(entry.path(), root).generic_string(),
                        type == types.end() ? "application/octet-stream" : type->second,
                        std::move(*bytes)});
    }
    // Views into files_, which no longer changes.
    for (const auto& file : files_) assets_.push_back({file.path, file.type, file.bytes});
  }

  const quindle::shell::Asset* find(std::string_view path) const {
    for (const auto& asset : assets_)
      if (asset.path == path) return &asset;
    return nullptr;
  }

  bool empty() const { return files_.empty(); }

 private:
  struct File {
    std::string path;
    std::string type;
    std::string bytes;
  };
  std::vector<File> files_;
  std::vector<quindle::shell::Asset> assets_;
};

}  // namespace

int main(int argc, char** argv) {
  bool with_storage = argc == 3 && std::string(argv[2]) == "--storage";
  if (argc != 2 && !with_storage) {
    std::cerr << "usage: quindle_page_bridge <dist-folder> [--storage]\n";
    return 2;
  }
  std::optional<quindle::test::StorageServer> storage;
  if (with_storage) storage.emplace();
  auto page = std::make_shared<const PageFolder>(argv[1]);
  if (page->empty()) {
    std::cerr << "cannot serve " << argv[1] << "\n";
    return 1;
  }

  std::mutex calls_mutex;
  Json calls = Json::array();  // guarded by calls_mutex
  auto recorded = [&](std::string_view name, const Json& args, quindle::Progress& progress) {
    {
      std::lock_guard lock(calls_mutex);
      calls.push_back({{"name", name}, {"args", args}});
    }
    return quindle::app::invoke(name, args, progress);
  };
  auto bridge = quindle::shell::LoopbackBridge::start(
      recorded, {}, [page](std::string_view path) { return page->find(path); });
  if (!bridge) {
    std::cerr << bridge.error().text << "\n";
    return 1;
  }
  if (storage)
    std::cout << "storage " << storage->url() << " " << storage->key() << " " << storage->bucket()
              << std::endl;
  std::cout << "port " << (*bridge)->port() << " secret " << (*bridge)->secret() << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "calls") {
      std::lock_guard lock(calls_mutex);
      std::cout << calls.dump() << std::endl;
    } else if (line.starts_with("pace ")) {
      if (storage) storage->set_download_pace(std::stoul(line.substr(5)));
      std::cout << "paced" << std::endl;
    } else if (line.starts_with("touch ")) {
      auto name = line.substr(6);
      if (auto bytes = storage ? storage->object(name) : std::nullopt)
        storage->put(name, *bytes,
                     quindle::test::rfc3339(std::chrono::floor<std::chrono::milliseconds>(
                         std::chrono::system_clock::now())));
      std::cout << "touched" << std::endl;
    }
  }
  (*bridge)->stop();
  return 0;
}

// Moves one large object through the storage client against the test storage server with a
// byte-rate limit, as a home connection would carry it, and prints each transfer's time beside
// the time the line itself needs (size / rate) and beside curl doing the same.
//   transfer_driver <size_mb> <rate_kb_per_s>
// Rows: download, download cut at 50 % (resumed), upload (resumable endpoint), upload cut at
// 50 % (resumed); curl's plain download and upload for comparison.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>

#include "platform/disk.h"
#include "supabase/storage_client.h"
#include "support/storage_server.h"

namespace fs = std::filesystem;
namespace sb = quindle::supabase;
using quindle::test::Fault;
using quindle::test::Route;
using quindle::test::StorageServer;

namespace {

// Keeps the latest step, as the window does, so that reporting costs what it costs there.
class LatestStep final : public quindle::Progress {
 public:
  // Takes the same lock as reports(), so the step and the count change together even if the client
  // reports from another thread.
  void report(const quindle::ProgressStep& step) override {
    std::lock_guard lock(mutex_);
    latest_ = step;
    ++reports_;
  }
  bool cancelled() const override { return false; }
  std::size_t reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  // Mutable so that the const reports() can still lock it.
  mutable std::mutex mutex_;
  std::optional<quindle::ProgressStep> latest_;
  std::size_t reports_ = 0;
};

// Runs the work once and gives its wall time in seconds, or -1 if it returned false. The clock is
// steady, so a real time can't be negative and row() can take any value below zero as a failure.
double seconds_of(const std::function<bool()>& run) {
  auto start = std::chrono::steady_clock::now();
  if (!run()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Both ratios divide the measured time by the reference, so 1.00 means equal and larger means
// slower: 12.5 s against a line time of 10 s prints 1.25.
void row(const char* what, double seconds, double line, std::optional<double> curl) {
  if (seconds < 0) {
    std::printf("%-34s failed\n", what);
    return;
  }
  std::printf("%-34s %8.2f s   line %7.2f s   ratio %.2f", what, seconds, line, seconds / line);
  if (curl) std::printf("   curl %7.2f s   ratio %.2f", *curl, seconds / *curl);
  std::printf("\n");
}

// Halves with integer division, so an object of 10 MiB is cut at byte 5,242,880. One cut is
// requested, leaving the resumed attempt free to finish.
Fault cut_half(std::uint64_t size) {
  Fault cut{Fault::Kind::cut_at};
  cut.at = size / 2;
  cut.times = 1;
  return cut;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: transfer_driver <size_mb> <rate_kb_per_s>\n";
    return 2;
  }
  // Sizes are in MiB and rates in KiB per second: arguments 100 and 2048 give 104,857,600 bytes at
  // 2,097,152 bytes per second, a line time of 50 s.
  const std::uint64_t size = std::stoull(argv[1]) << 20;
  const std::uint64_t rate = std::stoull(argv[2]) * 1024;
  const double line = static_cast<double>(size) / static_cast<double>(rate);
  // The process id keeps two runs at the same time out of each other's folder, which is removed
  // whole at the end.
  auto work = fs::temp_directory_path() / ("quindle-transfer-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  std::string bytes(size, '\0');
  // With i * 7 alone the bytes would repeat every 256; adding i / 4093 shifts the pattern at each
  // 4093-byte step, so data put at a wrong offset is more likely to differ.
  for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 4093);
  auto source = quindle::platform::make_temp_file(work, ".source.");
  if (!source || !source->append(bytes)) return 1;

  // The key and bucket must match the ones written out again in fetch, send, the curl command and
  // the object URL.
  StorageServer server("bench-key", "saves");
  server.set_rate(rate);
  auto fetch = [&] {
    // A new file for each run, so a timed download never starts from bytes an earlier one left.
    auto into = quindle::platform::make_temp_file(work, ".in.");
    if (!into) return false;
    LatestStep progress;
    auto got =
        sb::download_object(server.url(), "bench-key", "saves", "Mods.zip", *into, {}, progress);
    if (!got) std::cerr << "download: " << got.error().text << "\n";
    return got && into->size() == size;
  };
  auto send = [&] {
    LatestStep progress;
    auto sent =
        sb::upload_object(server.url(), "bench-key", "saves", "Mods.zip", *source, {}, progress);
    if (!sent) std::cerr << "upload: " << sent.error().text << "\n";
    // The comparison runs inside the timed span, so its cost counts towards the upload row.
    return sent && server.object("Mods.zip") == bytes;
  };
  // The -f option makes curl exit with an error on an HTTP failure status, which turns into -1
  // here instead of a misleadingly short time.
  auto curl = [&](const std::string& arguments) {
    auto command =
        "curl -sf -o /dev/null -H 'Authorization: Bearer bench-key' "
        "-H 'apikey: bench-key' " +
        arguments;
    return seconds_of([&] { return std::system(command.c_str()) == 0; });
  };
  const auto object = server.url() + "/storage/v1/object/saves/Mods.zip";

  std::printf("%llu MB at %llu kB/s\n", static_cast<unsigned long long>(size >> 20),
              static_cast<unsigned long long>(rate / 1024));
  // The object has to be on the server before curl or fetch asks for it.
  server.put("Mods.zip", bytes, "2025-01-01T00:00:00Z");
  auto curl_down = curl("'" + object + "'");
  row("download", seconds_of(fetch), line, curl_down);
  server.set_fault(Route::download, cut_half(size));
  row("download cut at 50 %, resumed", seconds_of(fetch), line, curl_down);
  auto curl_up = curl("-H 'Content-Type: application/zip' -H 'x-upsert: true' --data-binary @" +
                      source->path().string() + " '" + object + "'");
  row("upload (resumable)", seconds_of(send), line, curl_up);
  // The cut falls at 3 MiB for objects of 6 MiB or more and at half the size for smaller ones, so
  // a 100 MB upload is cut early, not midway.
  server.set_fault(Route::resumable_patch, cut_half(std::min<std::uint64_t>(size, 6 << 20)));
  row("upload cut in a piece, resumed", seconds_of(send), line, curl_up);
  // Curl's upload and both send runs read this file, so it must stay until here.
  source->release();
  fs::remove_all(work);
  return 0;
}

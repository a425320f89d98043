#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "archive/zip_format.h"
#include "archive/zip_reader.h"
#include "platform/platform.h"

namespace quindle::archive {
namespace fs = std::filesystem;
namespace {

constexpr int level = 6;
constexpr std::uint16_t version_needed = 20;
constexpr std::uint16_t version_needed_zip64 = 45;
constexpr std::uint16_t version_made_by = 3 << 8 | 20;  // Unix host
constexpr std::uint32_t unix_mode = 0100755;
// Files up to this size are read whole and compressed in one call (fastest); bigger ones stream
// through zlib so that memory stays near the compressed size.
constexpr std::uint64_t whole_file_limit = 16 * 1024 * 1024;
constexpr std::size_t read_chunk = 1024 * 1024;
constexpr std::uint64_t entry_size_limit = 0xFFFFFFFE;

struct Job {
  std::string name;
  fs::path path;
  std::string error;  // a listing failure that ends the walk at this point
  // Filled by the compressing worker:
  std::string data;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  bool failed = false;
};

struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0x21;  // 1980-01-01
};

DosTime dos_now() {
  using namespace std::chrono;
  auto now = system_clock::now();
  auto day = floor<days>(now);
  year_month_day date{day};
  hh_mm_ss clock{floor<seconds>(now - day)};
  int year = static_cast<int>(date.year());
  if (year < 1980 || year > 2107) return {};
  return {static_cast<std::uint16_t>(clock.hours().count() << 11 | clock.minutes().count() << 5 |
                                     clock.seconds().count() / 2),
          static_cast<std::uint16_t>((year - 1980) << 9 | static_cast<unsigned>(date.month()) << 5 |
                                     static_cast<unsigned>(date.day()))};
}

// Depth first in listing order; links are entries of their own, never walked into.
bool walk(const fs::path& folder, const std::string& prefix, std::vector<Job>& jobs) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::string name = zip::lossy_utf8(it->path().filename().native());
    if (!prefix.empty()) name = prefix + "/" + name;
    auto type = it->symlink_status(error).type();
    if (error) break;
    if (type == fs::file_type::directory) {
      if (!walk(it->path(), name, jobs)) return false;
    } else {
      jobs.push_back({std::move(name), it->path(), {}, {}, 0, 0, false});
    }
  }
  if (error) {
    jobs.push_back({{}, {}, platform::error_text(error), {}, 0, 0, true});
    return false;
  }
  return true;
}

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DeflateEnd {
  void operator()(z_stream* s) const {
    deflateEnd(s);
    delete s;
  }
};

std::string too_large() { return "Large file option has not been set"; }

// Reads to the end of the file, however long it has become since it was sized.
Result<std::string> read_all(std::FILE* file, std::uint64_t expected) {
  std::string bytes;
  bytes.resize(expected + 1);
  std::size_t filled = 0;
  for (;;) {
    filled += std::fread(bytes.data() + filled, 1, bytes.size() - filled, file);
    if (filled < bytes.size()) break;
    if (filled > entry_size_limit) return fail(too_large());
    bytes.resize(bytes.size() * 2);
  }
  if (std::ferror(file)) return fail(platform::os_error_text(errno));
  bytes.resize(filled);
  return bytes;
}

Result<void> compress_whole(std::FILE* file, std::uint64_t expected, Job& job,
                            libdeflate_compressor* compressor) {
  auto bytes = read_all(file, expected);
  if (!bytes) return fail(bytes.error());
  job.size = bytes->size();
  job.crc = crc32(0, bytes->data(), bytes->size());
  job.data.resize(libdeflate_deflate_compress_bound(compressor, bytes->size()));
  std::size_t written = libdeflate_deflate_compress(compressor, bytes->data(), bytes->size(),
                                                    job.data.data(), job.data.size());
  if (written == 0) return fail("i/o error: Compression failed");
  job.data.resize(written);
  job.data.shrink_to_fit();
  return {};
}

Result<void> compress_stream(std::FILE* file, Job& job) {
  std::unique_ptr<z_stream, DeflateEnd> stream(new z_stream{});
  if (deflateInit2(stream.get(), level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    stream.release();
    return fail("i/o error: Out of memory");
  }
  std::vector<unsigned char> in(read_chunk);
  std::vector<unsigned char> out(read_chunk);
  bool done = false;
  while (!done) {
    std::size_t got = std::fread(in.data(), 1, in.size(), file);
    if (got < in.size() && std::ferror(file)) return fail(platform::os_error_text(errno));
    done = got < in.size();
    job.size += got;
    if (job.size > entry_size_limit) return fail(too_large());
    job.crc = crc32(job.crc, in.data(), got);
    stream->next_in = in.data();
    stream->avail_in = static_cast<uInt>(got);
    do {
      stream->next_out = out.data();
      stream->avail_out = static_cast<uInt>(out.size());
      deflate(stream.get(), done ? Z_FINISH : Z_NO_FLUSH);
      job.data.append(reinterpret_cast<char*>(out.data()), out.size() - stream->avail_out);
    } while (stream->avail_out == 0);
  }
  return {};
}

Result<void> compress(Job& job, libdeflate_compressor* compressor) {
  std::error_code error;
  auto expected = fs::file_size(job.path, error);
  if (!error && expected > entry_size_limit) return fail(too_large());
  std::unique_ptr<std::FILE, FileClose> file(std::fopen(job.path.c_str(), "rb"));
  if (!file) return fail(platform::os_error_text(errno));
  Result<void> done = (!error && expected <= whole_file_limit)
                          ? compress_whole(file.get(), expected, job, compressor)
                          : compress_stream(file.get(), job);
  if (!done) return done;
  if (job.data.size() > entry_size_limit) return fail(too_large());
  return {};
}

void compress_all(std::vector<Job>& jobs) {
  std::atomic<std::size_t> next = 0;
  // Jobs after the first failure are not needed: that failure is the answer.
  std::atomic<std::size_t> first_failure = jobs.size();
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (jobs[i].failed) {
      first_failure = i;
      break;
    }
  }
  auto work = [&] {
    std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(
        libdeflate_alloc_compressor(level));
    for (;;) {
      std::size_t i = next.fetch_add(1);
      if (i >= jobs.size() || i > first_failure.load()) return;
      Job& job = jobs[i];
      if (job.failed) continue;
      auto done = compressor ? compress(job, compressor.get()) : fail("i/o error: Out of memory");
      if (!done) {
        job.failed = true;
        job.error = done.error();
        job.data = {};
        auto seen = first_failure.load();
        while (i < seen && !first_failure.compare_exchange_weak(seen, i)) {
        }
      }
    }
  };
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, jobs.size()));
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& thread : pool) thread.join();
}

void local_header(std::string& out, const Job& job, DosTime time) {
  zip::put32(out, zip::local_header_signature);
  zip::put16(out, version_needed);
  zip::put16(out, zip::flag_utf8);
  zip::put16(out, zip::deflate);
  zip::put16(out, time.time);
  zip::put16(out, time.date);
  zip::put32(out, job.crc);
  zip::put32(out, static_cast<std::uint32_t>(job.data.size()));
  zip::put32(out, static_cast<std::uint32_t>(job.size));
  zip::put16(out, static_cast<std::uint16_t>(job.name.size()));
  zip::put16(out, 0);
  out += job.name;
}

void central_header(std::string& out, const Job& job, DosTime time, std::uint64_t offset) {
  bool far = offset >= 0xFFFFFFFF;
  zip::put32(out, zip::central_header_signature);
  zip::put16(out, version_made_by);
  zip::put16(out, far ? version_needed_zip64 : version_needed);
  zip::put16(out, zip::flag_utf8);
  zip::put16(out, zip::deflate);
  zip::put16(out, time.time);
  zip::put16(out, time.date);
  zip::put32(out, job.crc);
  zip::put32(out, static_cast<std::uint32_t>(job.data.size()));
  zip::put32(out, static_cast<std::uint32_t>(job.size));
  zip::put16(out, static_cast<std::uint16_t>(job.name.size()));
  zip::put16(out, far ? 12 : 0);
  zip::put16(out, 0);  // comment
  zip::put16(out, 0);  // disk
  zip::put16(out, 0);  // internal attributes
  zip::put32(out, unix_mode << 16);
  zip::put32(out, far ? 0xFFFFFFFF : static_cast<std::uint32_t>(offset));
  out += job.name;
  if (far) {
    zip::put16(out, zip::zip64_extra_id);
    zip::put16(out, 8);
    zip::put64(out, offset);
  }
}

void end_records(std::string& out, std::uint64_t count, std::uint64_t directory_offset,
                 std::uint64_t directory_size) {
  bool zip64 = count > 0xFFFF || directory_offset >= 0xFFFFFFFF || directory_size >= 0xFFFFFFFF;
  if (zip64) {
    std::uint64_t record_offset = directory_offset + directory_size;
    zip::put32(out, zip::zip64_end_signature);
    zip::put64(out, zip::zip64_end_size - 12);
    zip::put16(out, version_made_by);
    zip::put16(out, version_needed_zip64);
    zip::put32(out, 0);
    zip::put32(out, 0);
    zip::put64(out, count);
    zip::put64(out, count);
    zip::put64(out, directory_size);
    zip::put64(out, directory_offset);
    zip::put32(out, zip::zip64_locator_signature);
    zip::put32(out, 0);
    zip::put64(out, record_offset);
    zip::put32(out, 1);
  }
  zip::put32(out, zip::end_signature);
  zip::put16(out, 0);
  zip::put16(out, 0);
  auto short_count = static_cast<std::uint16_t>(std::min<std::uint64_t>(count, 0xFFFF));
  zip::put16(out, short_count);
  zip::put16(out, short_count);
  zip::put32(out, static_cast<std::uint32_t>(std::min<std::uint64_t>(directory_size, 0xFFFFFFFF)));
  zip::put32(out,
             static_cast<std::uint32_t>(std::min<std::uint64_t>(directory_offset, 0xFFFFFFFF)));
  zip::put16(out, 0);  // comment
}

}  // namespace

Result<std::string> pack_folder(const fs::path& folder) {
  DosTime time = dos_now();
  std::vector<Job> jobs;
  std::error_code error;
  if (fs::is_directory(folder, error)) walk(folder, "", jobs);
  compress_all(jobs);
  for (const auto& job : jobs) {
    if (job.failed) return fail(job.error);
  }

  std::string directory;
  std::uint64_t offset = 0;
  for (const auto& job : jobs) {
    central_header(directory, job, time, offset);
    offset += zip::local_header_size + job.name.size() + job.data.size();
  }
  std::string tail;
  end_records(tail, jobs.size(), offset, directory.size());

  // One exact allocation, each compressed entry released as soon as it is copied: peak memory
  // stays near one archive rather than two.
  std::string archive;
  std::string header;
  archive.resize_and_overwrite(offset + directory.size() + tail.size(),
                               [&](char* out, std::size_t n) {
                                 char* at = out;
                                 for (auto& job : jobs) {
                                   header.clear();
                                   local_header(header, job, time);
                                   at = std::copy(header.begin(), header.end(), at);
                                   at = std::copy(job.data.begin(), job.data.end(), at);
                                   std::string().swap(job.data);
                                 }
                                 at = std::copy(directory.begin(), directory.end(), at);
                                 std::copy(tail.begin(), tail.end(), at);
                                 return n;
                               });
  return archive;
}

}  // namespace quindle::archive

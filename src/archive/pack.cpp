#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "archive/archive.h"
#include "archive/zip_format.h"
#include "archive/zip_reader.h"
#include "archive/zip_writer.h"
#include "common/side_by_side.h"
#include "common/utf8.h"
#include "platform/disk.h"
#include "platform/os_error.h"
#include "platform/path_text.h"

namespace quindle::archive {
namespace fs = std::filesystem;
namespace {

constexpr int level = 6;
// Files up to this size are read whole and compressed in one call (fastest); bigger ones stream
// through zlib so that memory stays near the compressed size.
constexpr std::uint64_t whole_file_limit = 16 * 1024 * 1024;
constexpr std::size_t read_chunk = 1024 * 1024;
constexpr std::uint64_t entry_size_limit = 0xFFFFFFFE;

struct Job {
  std::string name;
  fs::path path;
  Error error;               // a listing failure that ends the walk at this point
  std::uint64_t listed = 0;  // size when listed, for the memory budget and the archive's reserve
  // Filled by the compressing worker:
  std::string data;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  std::uint64_t data_size = 0;
  bool failed = false;
  // A streamed file's compressed bytes, kept on disk instead of in data when the archive goes to
  // a file, so that a large file costs no memory.
  std::optional<platform::TempFile> spool;

  // Every part of the name is the file's own, not a repair of a name that is no UTF-8.
  bool exact_name = true;

  std::uint64_t compressed_size() const { return spool ? spool->size() : data.size(); }
};

// A name is carried faithfully when it is valid UTF-8 text that names the same file again.
bool faithful(const fs::path& component) {
  auto text = platform::path_text(component);
  return is_valid_utf8(text) && platform::name_path(text) == component;
}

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

// Ends a walk: the packing fails with error where the archive reaches this entry.
bool stop_walk(std::vector<Job>& jobs, Error error) {
  Job failed;
  failed.error = std::move(error);
  failed.failed = true;
  jobs.push_back(std::move(failed));
  return false;
}

// Depth first in listing order; links are entries of their own, never walked into.
bool walk(const fs::path& folder, const std::string& prefix, std::vector<Job>& jobs,
          bool exact_prefix = true) {
  auto names = platform::list_names(folder);
  if (!names) return stop_walk(jobs, platform::naming_path(folder, names.error()));
  for (const auto& own_name : *names) {
    auto path = folder / own_name;
    std::string name = to_valid_utf8(platform::path_text(own_name));
    bool exact = exact_prefix && faithful(own_name);
    if (!prefix.empty()) name = prefix + "/" + name;
    // Types through the platform, which reaches a name Win32 reads as a device (aux.json) too.
    auto own = platform::link_status(path);
    if (!own) return stop_walk(jobs, platform::naming_path(path, own.error()));
    if (own->directory) {
      if (!walk(path, name, jobs, exact)) return false;
    } else {
      // Only files are packed: opening a pipe would wait for a writer for ever, and a device is
      // no part of a save.
      auto kind = platform::file_status(path);
      if (kind && !kind->regular && !kind->directory)
        return stop_walk(
            jobs, Error{ErrorKind::invalid, platform::path_text(path) + " is not a regular file"});
      std::uint64_t size = kind ? kind->size : 0;
      jobs.push_back({std::move(name), path, {}, size, {}, 0, 0, 0, false, {}});
      jobs.back().exact_name = exact;
    }
  }
  return true;
}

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
Result<std::string> read_all(platform::File& file, std::uint64_t expected) {
  std::string bytes;
  bytes.resize(expected + 1);
  std::size_t filled = 0;
  for (;;) {
    auto got = file.read(bytes.data() + filled, bytes.size() - filled);
    if (!got) return fail(got.error());
    filled += *got;
    if (filled < bytes.size()) break;
    if (filled > entry_size_limit) return fail(too_large());
    bytes.resize(bytes.size() * 2);
  }
  bytes.resize(filled);
  return bytes;
}

struct Compressors {
  std::unique_ptr<libdeflate_compressor, CompressorFree> level6{libdeflate_alloc_compressor(level)};
  std::unique_ptr<libdeflate_compressor, CompressorFree> probe{libdeflate_alloc_compressor(1)};
};

// Already-compressed assets are common in mods. When samples from the start, middle and end do
// not shrink even at the fastest level, the file goes into stored Deflate blocks, which is what
// level 6 would emit for it anyway, at copying speed.
bool looks_incompressible(std::string_view bytes, libdeflate_compressor* probe) {
  constexpr std::size_t sample = 64 * 1024;
  if (bytes.size() < 4 * sample) return false;
  std::string out(sample, '\0');
  for (std::size_t at : {std::size_t{0}, bytes.size() / 2, bytes.size() - sample}) {
    auto written = libdeflate_deflate_compress(probe, bytes.data() + at, sample, out.data(),
                                               sample - sample / 50);
    if (written != 0) return false;
  }
  return true;
}

std::string stored_blocks(std::string_view bytes) {
  constexpr std::size_t block = 65535;
  std::string out;
  out.reserve(bytes.size() + (bytes.size() / block + 1) * 5);
  std::size_t at = 0;
  do {
    auto length = static_cast<std::uint16_t>(std::min(block, bytes.size() - at));
    out.push_back(at + length == bytes.size() ? 1 : 0);  // final flag, block type 0
    zip::put16(out, length);
    zip::put16(out, static_cast<std::uint16_t>(~length));
    out.append(bytes.substr(at, length));
    at += length;
  } while (at < bytes.size());
  return out;
}

Result<void> compress_whole(platform::File& file, std::uint64_t expected, Job& job,
                            const Compressors& compressors) {
  auto bytes = read_all(file, expected);
  if (!bytes) return fail(bytes.error());
  job.size = bytes->size();
  job.crc = crc32(0, bytes->data(), bytes->size());
  if (bytes->size() >= 1024 * 1024 && looks_incompressible(*bytes, compressors.probe.get())) {
    job.data = stored_blocks(*bytes);
    return {};
  }
  auto compressor = compressors.level6.get();
  job.data.resize(libdeflate_deflate_compress_bound(compressor, bytes->size()));
  std::size_t written = libdeflate_deflate_compress(compressor, bytes->data(), bytes->size(),
                                                    job.data.data(), job.data.size());
  if (written == 0) return fail("i/o error: Compression failed");
  job.data.resize(written);
  job.data.shrink_to_fit();
  return {};
}

// Large files stream through zlib a chunk at a time; chunks that do not compress switch the
// stream to stored blocks (level 0) until compressible data comes back.
Result<void> compress_stream(platform::File& file, Job& job, libdeflate_compressor* probe) {
  std::optional<Error> put_error;
  auto put = [&](const unsigned char* bytes, std::size_t size) {
    std::string_view piece(reinterpret_cast<const char*>(bytes), size);
    if (!job.spool) {
      job.data.append(piece);
    } else if (auto written = job.spool->append(piece); !written && !put_error) {
      put_error = written.error();
    }
  };
  std::unique_ptr<z_stream, DeflateEnd> stream(new z_stream{});
  if (deflateInit2(stream.get(), level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    stream.release();
    return fail("i/o error: Out of memory");
  }
  std::vector<unsigned char> in(read_chunk);
  std::vector<unsigned char> out(read_chunk);
  auto drain = [&](int flush) {
    do {
      stream->next_out = out.data();
      stream->avail_out = static_cast<uInt>(out.size());
      int status = deflate(stream.get(), flush);
      put(out.data(), out.size() - stream->avail_out);
      if (status == Z_STREAM_ERROR) return false;
    } while (stream->avail_out == 0);
    return true;
  };
  int current = level;
  bool done = false;
  while (!done) {
    auto read = file.read(in.data(), in.size());
    if (!read) return fail(read.error());
    std::size_t got = *read;
    done = got < in.size();
    job.size += got;
    if (job.size > entry_size_limit) return fail(too_large());
    job.crc = crc32(job.crc, in.data(), got);
    std::string_view chunk(reinterpret_cast<const char*>(in.data()), got);
    int wanted = looks_incompressible(chunk, probe) ? 0 : level;
    if (got >= in.size() / 4 && wanted != current) {
      // Nothing is pending here, so the change of level only closes the current block.
      stream->next_out = out.data();
      stream->avail_out = static_cast<uInt>(out.size());
      int status = deflateParams(stream.get(), wanted, Z_DEFAULT_STRATEGY);
      put(out.data(), out.size() - stream->avail_out);
      if (status == Z_OK) current = wanted;
    }
    stream->next_in = in.data();
    stream->avail_in = static_cast<uInt>(got);
    if (!drain(done ? Z_FINISH : Z_NO_FLUSH)) return fail("i/o error: Compression failed");
    if (put_error) return fail(*put_error);
  }
  return {};
}

Result<void> compress(Job& job, const Compressors& compressors,
                      const std::optional<fs::path>& spool_folder) {
  // The size seen while listing is only a guide: the file is read to its end as it is now.
  auto expected = job.listed;
  if (expected > entry_size_limit) return fail(too_large());
  auto file = platform::open_for_reading(job.path);
  if (!file) return fail(platform::naming_path(job.path, file.error()));
  if (expected > whole_file_limit && spool_folder) {
    auto spool = platform::make_temp_file(*spool_folder, ".packing.");
    if (!spool) return fail(spool.error());
    job.spool = std::move(*spool);
  }
  Result<void> done = expected <= whole_file_limit
                          ? compress_whole(*file, expected, job, compressors)
                          : compress_stream(*file, job, compressors.probe.get());
  if (!done) return fail(platform::naming_path(job.path, done.error()));
  if (job.compressed_size() > entry_size_limit) return fail(too_large());
  return {};
}

WrittenEntry record(const Job& job) { return {job.name, job.crc, job.size, job.data_size}; }

// Threads compress files in any order, and whichever thread completes the file at the append
// point appends every finished file from there in listing order, so the bytes never depend on the
// thread count and no thread waits to hand work over. Files read ahead of the append point are
// held to a fixed budget, so memory beside the archive's destination stays within fixed bounds.
class Packer {
 public:
  Packer(std::vector<Job>& jobs, DosTime time, Progress& progress, std::string item,
         std::optional<fs::path> spool_folder)
      : jobs_(jobs),
        time_(time),
        spool_folder_(std::move(spool_folder)),
        done_(jobs.size()),
        progress_(progress) {
    step_.phase = ProgressPhase::pack;
    step_.item = std::move(item);
    step_.files_total = jobs.size();
    for (const auto& job : jobs) step_.bytes_total = step_.bytes_total.value_or(0) + job.listed;
  }

  // Hands the archive's bytes to write in order; a failed write ends the packing with its error.
  Result<void> run(const std::function<Result<void>(std::string_view)>& write) {
    write_ = &write;
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(std::min<std::size_t>(threads, jobs_.size()));
    // Files are claimed one by one, so whichever threads run pack them all.
    auto ran = run_side_by_side(
        threads, [this](std::size_t) { work(); },
        [this] {
          std::lock_guard lock(mutex_);
          stop_ = true;
          changed_.notify_all();
        });
    if (!ran) return ran;
    append_ready();
    if (write_error_) return fail(*write_error_);
    // A stop asked for while the last files were appended still counts.
    if (cancelled_ || progress_.cancelled()) return fail_cancelled();
    if (appended_ < jobs_.size()) return fail(jobs_[appended_].error);

    std::string directory;
    std::uint64_t offset = 0;
    for (const auto& job : jobs_) {
      append_central_header(directory, record(job), time_, offset);
      offset += zip::local_header_size + job.name.size() + job.data_size;
    }
    append_end_records(directory, jobs_.size(), written_, directory.size());
    return write(directory);
  }

  // The archive's size at most, for a buffer reserved up front.
  std::uint64_t bound() const {
    std::uint64_t bound = 2 * zip::zip64_end_size;
    for (const auto& job : jobs_) {
      bound += 2 * zip::local_header_size + zip::central_header_size + 3 * job.name.size() +
               job.listed + job.listed / 1000 + 64;
    }
    return bound;
  }

 private:
  static constexpr std::uint64_t read_ahead_budget = 24 * 1024 * 1024;

  // Appends finished files from the append point on; stops at the first failed one, which is then
  // the answer. Called with append_mutex_ held.
  void append_ready() {
    for (;;) {
      std::size_t i = 0;
      {
        std::lock_guard lock(mutex_);
        if (write_error_ || appended_ >= jobs_.size() || !done_[appended_]) return;
        // Files finished while the stop was asked for are not appended, nor reported, any more.
        if (!stop_ && progress_.cancelled()) {
          cancelled_ = stop_ = true;
          changed_.notify_all();
        }
        if (cancelled_) return;
        i = appended_;
        if (jobs_[i].failed) {
          stop_ = true;
          changed_.notify_all();
          return;
        }
      }
      Job& job = jobs_[i];
      job.data_size = job.compressed_size();
      header_.clear();
      append_local_header(header_, record(job), time_);
      auto written = (*write_)(header_);
      if (written) written = job.spool ? copy_spool(*job.spool) : (*write_)(job.data);
      written_ += header_.size() + job.data_size;
      std::string().swap(job.data);
      job.spool.reset();
      if (!written) {
        std::lock_guard lock(mutex_);
        write_error_ = written.error();
        stop_ = true;
        changed_.notify_all();
        return;
      }
      {
        std::lock_guard lock(mutex_);
        appended_ = i + 1;
        in_flight_ -= held(job);
      }
      changed_.notify_all();
      step_.files_done = i + 1;
      step_.bytes_done += job.listed;
      progress_.report(step_);
    }
  }

  // The memory a file read ahead holds until it is appended: none for one spooled to disk.
  std::uint64_t held(const Job& job) const {
    return spool_folder_ && job.listed > whole_file_limit ? 0 : job.listed;
  }

  Result<void> copy_spool(const platform::TempFile& spool) {
    copy_buffer_.resize(read_chunk);
    for (std::uint64_t at = 0; at < spool.size();) {
      auto length =
          static_cast<std::size_t>(std::min<std::uint64_t>(read_chunk, spool.size() - at));
      if (auto read = spool.read_at(at, copy_buffer_.data(), length); !read) return read;
      if (auto written = (*write_)(std::string_view(copy_buffer_.data(), length)); !written)
        return written;
      at += length;
    }
    return {};
  }

  void drain() {
    for (;;) {
      {
        std::unique_lock append(append_mutex_, std::try_to_lock);
        if (!append.owns_lock()) return;
        append_ready();
      }
      // A file finished while the lock was held elsewhere was left for the holder: look again
      // after letting go, so that it is never left for nobody.
      std::lock_guard lock(mutex_);
      if (stop_ || appended_ >= jobs_.size() || !done_[appended_]) return;
    }
  }

  void work() {
    Compressors compressors;
    for (;;) {
      std::size_t i = 0;
      {
        std::unique_lock lock(mutex_);
        if (!stop_ && progress_.cancelled()) {
          cancelled_ = stop_ = true;
          changed_.notify_all();
        }
        if (stop_ || next_ >= jobs_.size()) return;
        i = next_++;
        // The next file to append is always let through, so the budget cannot stall the work.
        changed_.wait(lock, [&] {
          return stop_ || i == appended_ || in_flight_ + held(jobs_[i]) <= read_ahead_budget;
        });
        if (stop_) return;
        in_flight_ += held(jobs_[i]);
      }
      Job& job = jobs_[i];
      if (!job.failed) {
        auto done = compressors.level6 && compressors.probe
                        ? compress(job, compressors, spool_folder_)
                        : fail("i/o error: Out of memory");
        if (!done) {
          job.failed = true;
          job.error = done.error();
          std::string().swap(job.data);
          job.spool.reset();
        }
      }
      {
        std::lock_guard lock(mutex_);
        done_[i] = 1;
      }
      drain();
    }
  }

  std::vector<Job>& jobs_;
  DosTime time_;
  const std::function<Result<void>(std::string_view)>* write_ = nullptr;
  std::uint64_t written_ = 0;  // touched by the appending thread only
  std::optional<fs::path> spool_folder_;
  std::string header_;
  std::string copy_buffer_;  // touched by the appending thread only
  std::mutex append_mutex_;  // held by the one thread appending to the archive
  std::mutex mutex_;         // guards the fields below
  std::condition_variable changed_;
  std::vector<char> done_;
  std::size_t next_ = 0;
  std::size_t appended_ = 0;
  std::uint64_t in_flight_ = 0;
  bool stop_ = false;
  bool cancelled_ = false;
  std::optional<Error> write_error_;
  Progress& progress_;
  ProgressStep step_;  // touched by the appending thread only
};

}  // namespace

namespace {

// The text with every byte of an ill-formed UTF-8 part written as \xNN, so that a name that is
// no text can still be shown, and told apart from a similar one.
std::string escaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (i + length <= text.size() && is_valid_utf8(text.substr(i, length))) {
      out += text.substr(i, length);
      i += length;
      continue;
    }
    static constexpr char hex[] = "0123456789ABCDEF";
    out += "\\x";
    out += hex[lead >> 4];
    out += hex[lead & 0xF];
    ++i;
  }
  return out;
}

std::string quoted_list(const std::vector<std::string>& shown) {
  constexpr std::size_t named = 5;
  std::string text;
  for (std::size_t i = 0; i < shown.size() && i < named; ++i)
    text += (i == 0 ? "\"" : ", \"") + shown[i] + "\"";
  if (shown.size() > named) text += " and " + std::to_string(shown.size() - named) + " more";
  return text;
}

// Fails, naming the files, when a name in the tree would arrive changed: one that is not valid
// UTF-8 would be stored with U+FFFD in its place, and two such names may then become one.
Result<void> check_names(const std::vector<Job>& jobs) {
  std::vector<std::string> changed;
  std::map<std::string, std::vector<std::string>> stored_as;
  for (const auto& job : jobs) {
    if (job.exact_name) continue;
    auto shown = escaped(platform::path_text(job.path));
    changed.push_back(shown);
    stored_as[job.name].push_back(shown);
  }
  if (changed.empty()) return {};
  bool one = changed.size() == 1;
  std::string text = "Cannot upload " + quoted_list(changed) +
                     (one ? ": its name is" : ": their names are") +
                     " not valid UTF-8, so the archive would change " + (one ? "it" : "them");
  for (const auto& [name, files] : stored_as)
    if (files.size() > 1) {
      text += "; " + quoted_list(files) + (files.size() == 2 ? " would both" : " would all") +
              " be stored as \"" + name + "\"";
      break;
    }
  return fail(text + " \u2013 rename " + (one ? "it" : "them"));
}

Result<void> pack(const fs::path& folder, Progress& progress,
                  const std::function<Result<void>(std::string_view)>& write,
                  std::optional<fs::path> spool_folder, bool exact_names,
                  const std::function<void(std::uint64_t bound)>& reserve = {}) {
  DosTime time = dos_now();
  std::vector<Job> jobs;
  auto status = platform::file_status(folder);
  if (status && status->directory && walk(folder, "", jobs) && exact_names)
    if (auto checked = check_names(jobs); !checked) return checked;
  Packer packer(jobs, time, progress, to_valid_utf8(platform::path_text(folder.filename())),
                std::move(spool_folder));
  if (reserve) reserve(packer.bound());
  return packer.run(write);
}

}  // namespace

Result<std::string> pack_folder(const fs::path& folder, Progress& progress) {
  std::string archive;
  auto packed = pack(
      folder, progress,
      [&](std::string_view bytes) {
        archive += bytes;
        return Result<void>();
      },
      std::nullopt, false,
      [&](std::uint64_t bound) {
        // Reserved address space costs nothing until written; a failed reserve only means
        // regrowth.
        try {
          archive.reserve(bound);
        } catch (const std::exception&) {
        }
      });
  if (!packed) return fail(packed.error());
  return archive;
}

Result<void> pack_folder(const fs::path& folder, platform::TempFile& archive, Progress& progress) {
  // Large files are compressed into files beside the archive, which go wherever it goes.
  return pack(
      folder, progress, [&](std::string_view bytes) { return archive.append(bytes); },
      archive.path().parent_path(), true);
}

}  // namespace quindle::archive

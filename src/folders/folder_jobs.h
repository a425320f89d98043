#pragma once

// Working through a tree folder by folder on two threads. Listing, linking and copying are
// mostly the kernel's work, which it does for two folders at once, so a tree of many small files
// takes little more than half the time. Each job is one folder, whose entries one thread handles
// in listing order; the folders below it become jobs of their own.

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "common/result.h"
#include "platform/disk.h"

namespace quindle::folders {

// Whether the folders below a listed folder may be worked on side by side: not when two of its
// entries' names may be one folder on disk (see name_key), as then the order of their work
// decides which files the folder ends up with.
bool names_are_separate(const std::vector<platform::DatedEntry>& entries);

// Runs work(job, below) for first and for every job a run leaves in below, until none is left or
// one fails. After a failure no new job starts; the jobs under way finish, and the failure that
// came first is returned. When no second thread can be started, all run on the caller's.
template <class Job, class Work>
Result<void> run_folder_jobs(Job first, Work work) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Job> waiting;  // taken newest first, so the tree is gone through depth first
  int running = 0;
  std::optional<Error> failure;
  waiting.push_back(std::move(first));
  auto worker = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return failure || !waiting.empty() || running == 0; });
      if (failure || waiting.empty()) return;
      Job job = std::move(waiting.back());
      waiting.pop_back();
      ++running;
      lock.unlock();
      std::vector<Job> below;
      Result<void> done;
      try {
        done = work(std::move(job), below);
      } catch (const std::exception& error) {
        done = fail(error.what());
      }
      lock.lock();
      --running;
      if (!done && !failure) failure = done.error();
      for (auto& next : below) waiting.push_back(std::move(next));
      changed.notify_all();
    }
  };
  std::thread helper;
  try {
    helper = std::thread(worker);
  } catch (const std::system_error&) {
  }
  worker();
  if (helper.joinable()) helper.join();
  if (failure) return fail(*failure);
  return {};
}

}  // namespace quindle::folders

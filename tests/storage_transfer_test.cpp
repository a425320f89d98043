// How the storage client fares on real connections: slow, stalled, cut off, refused, or stopped
// by the player, and what it says when the settings are wrong.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/base64.h"
#include "platform/disk.h"
#include "supabase/storage_client.h"
#include "support/os.h"
#include "support/recording_progress.h"
#include "support/results.h"
#include "support/storage_server.h"
#include "support/temp_tree.h"

namespace sb = quindle::supabase;
using quindle::test::Fault;
using quindle::test::RecordingProgress;
using quindle::test::Route;
using quindle::test::StorageServer;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

// Retries that cost a test nothing. The stall limit is short only where a stall is the point:
// a busy machine may well leave a healthy transfer quiet for a few hundred milliseconds.
sb::ClientLimits quick_limits(std::chrono::milliseconds stall = 10s) {
  // The pause between attempts drops to 20 ms, so a case that runs through its repeats stays fast,
  // while the 2 s for connecting leaves a loaded machine room to answer on loopback.
  sb::ClientLimits limits;
  limits.connect_timeout = 2s;
  limits.stall_timeout = stall;
  limits.retry_pause = 20ms;
  return limits;
}

// Every byte depends on its offset, so a lost, doubled or shifted stretch shows in a plain
// comparison. The second term breaks up the 256-byte cycle of i * 13: bytes 0 and 256 are both 0,
// but byte 512 is 1. The pattern as a whole repeats after 509 * 128 = 65152 bytes, a distance that
// no cut or piece boundary below is a multiple of.
std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + i / 509);
  return bytes;
}

// A cut after `at` bytes of the body, once.
Fault cut_once_at(std::uint64_t at) {
  Fault cut{Fault::Kind::cut_at};
  cut.at = at;
  // One use is what lets the client's next request through. Left unset, the fault goes on
  // applying, which the case "download failing four times" relies on.
  cut.times = 1;
  return cut;
}

// Gives the requests in the order the server lists them, as "POST
// /storage/v1/object/saves/Mods.zip", both for failure messages and for comparing a whole exchange
// at once.
std::vector<std::string> lines(const StorageServer& server) {
  std::vector<std::string> seen;
  for (const auto& request : server.requests())
    seen.push_back(request.method + " " + request.target);
  return seen;
}

// One operation of the client against a server, answering its error text ("" for a success).
using Operation =
    std::function<std::string(const std::string& base, const std::string& key,
                              const std::string& bucket, const sb::ClientLimits& limits)>;

// The listed times themselves are dropped: the tables that use this compare only the error text,
// and an empty string stands for success.
const Operation list = [](const std::string& base, const std::string& key,
                          const std::string& bucket, const sb::ClientLimits& limits) {
  auto times = sb::list_cloud_times(base, key, bucket, limits);
  return times ? std::string() : times.error().text;
};
// The object's name is fixed, so a test that expects this to succeed has to put Save.zip on the
// server first.
const Operation download = [](const std::string& base, const std::string& key,
                              const std::string& bucket, const sb::ClientLimits& limits) {
  auto bytes = sb::download_object(base, key, bucket, "Save.zip", limits);
  return bytes ? std::string() : bytes.error().text;
};
const Operation upload = [](const std::string& base, const std::string& key,
                            const std::string& bucket, const sb::ClientLimits& limits) {
  // Two bytes keep this on the single-request path, whose route is Route::upload.
  auto sent = sb::upload_object(base, key, bucket, "Save.zip", "PK", limits);
  return sent ? std::string() : sent.error().text;
};
// Takes the limits by value, unlike its neighbours, because it lowers the threshold for itself:
// 100 bytes against a limit of 10 sends a tiny object through the resumable path without touching
// the caller's limits.
const Operation resumable_upload = [](const std::string& base, const std::string& key,
                                      const std::string& bucket, sb::ClientLimits limits) {
  limits.resumable_above = 10;
  auto sent = sb::upload_object(base, key, bucket, "Mods.zip", patterned(100), limits);
  return sent ? std::string() : sent.error().text;
};

}  // namespace

// Runs each mistake against a fresh server and checks both the exact message and how many requests
// it took. The count matters as much as the text: it shows that a refusal is not repeated and that
// a malformed address is caught before anything is sent.
TEST(StorageSetup, MistakesInTheSettingsSayWhatIsWrong) {
  // The number in brackets is the status that came back: 400 from the test server for a wrong key,
  // 401 in the gateway case, with the rest of the sentence the same.
  const std::string refused = "The Supabase key was refused (HTTP 400) \u2013 check it in Settings";
  const std::string missing = "Bucket \"savez\" not found";
  struct Case {
    const char* what;
    Operation operation;
    std::string base;  // empty: the server's own address
    std::string key;   // empty: the server's own key
    std::string bucket;
    std::function<void(StorageServer&)> arrange;
    std::string error;
    std::size_t requests;
  };
  auto none = [](StorageServer&) {};
  // One object makes the listing non-empty, which already proves that the bucket exists.
  auto with_save = [](StorageServer& server) {
    server.put("Save.zip", "PK", "2025-01-01T00:00:00Z");
  };
  auto gateway = [](StorageServer& server) {
    server.set_fault(Route::list, {Fault::Kind::answer, 401,
                                   R"({"message":"Invalid API key","hint":"Double check"})"});
  };
  auto policies = [](StorageServer& server) {
    server.set_fault(Route::upload, {Fault::Kind::answer, 403,
                                     R"({"statusCode":"403","error":"Unauthorized",)"
                                     R"("message":"new row violates row-level security policy"})"});
  };
  const std::vector<Case> cases = {
      {"listing a bucket that is missing", list, "", "", "savez", none, missing, 2},
      {"listing an empty bucket", list, "", "", "saves", none, "", 2},
      {"listing a bucket with objects asks nothing more", list, "", "", "saves", with_save, "", 1},
      {"uploading to a bucket that is missing", upload, "", "", "savez", none, missing, 1},
      {"resumable upload to a bucket that is missing", resumable_upload, "", "", "savez", none,
       missing, 1},
      {"listing with a wrong key", list, "", "wrong", "saves", none, refused, 1},
      {"downloading with a wrong key", download, "", "wrong", "saves", none, refused, 1},
      {"uploading with a wrong key", upload, "", "wrong", "saves", none, refused, 1},
      {"resumable upload with a wrong key", resumable_upload, "", "wrong", "saves", none, refused,
       1},
      {"the gateway refusing the key", list, "", "", "saves", gateway,
       "The Supabase key was refused (HTTP 401) \u2013 check it in Settings", 1},
      // The refusal asks once more whether the key sees the object, to tell an overwrite.
      {"row-level policies refusing an upload", upload, "", "", "saves", policies,
       R"(Upload failed: 403 Forbidden {"statusCode":"403","error":"Unauthorized",)"
       R"("message":"new row violates row-level security policy"})",
       2},
      {"an address without its scheme", list, "xyz.supabase.co", "", "saves", none,
       "The Supabase address \"xyz.supabase.co\" has no scheme \u2013 it should start with "
       "https://",
       0},
      {"a host and port without a scheme", download, "127.0.0.1:54321/", "", "saves", none,
       "The Supabase address \"127.0.0.1:54321\" has no scheme \u2013 it should start with "
       "https://",
       0},
      {"an upload to an address without its scheme", upload, "xyz.supabase.co", "", "saves", none,
       "The Supabase address \"xyz.supabase.co\" has no scheme \u2013 it should start with "
       "https://",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StorageServer server;
    c.arrange(server);
    // An empty base or key in the table is filled in here, since the server's address is known
    // only once it runs.
    auto error = c.operation(c.base.empty() ? server.url() : c.base,
                             c.key.empty() ? server.key() : c.key, c.bucket, quick_limits());
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(server.requests().size(), c.requests) << testing::PrintToString(lines(server));
  }
}

// Row-level policies may hide a bucket's record from an anon key even when the bucket exists, so
// an empty listing is taken as it is there rather than reported as a missing bucket.
TEST(StorageSetup, AnAnonKeyIsNotToldItsBucketIsMissing) {
  for (std::string role : {"anon", "service_role"}) {
    SCOPED_TRACE(role);
    // The key has the three dotted parts of a JSON Web Token. The two runs differ only in the role
    // inside the middle part, so that role is what must lead to the different outcomes.
    auto key = "eyJhbGciOiJIUzI1NiJ9." + quindle::base64(R"({"role":")" + role + R"("})") + ".sig";
    while (key.back() == '=') key.pop_back();
    // The server is given this very key as its own, so the request is not turned away for a wrong
    // key and gets as far as the listing.
    StorageServer server(key);
    auto times = sb::list_cloud_times(server.url(), key, "savez", quick_limits());
    if (role == "anon") {
      ASSERT_TRUE(times) << times.error();
      EXPECT_FALSE(times->save);
      // A single request means the client did not go on to ask about the bucket, whose answer
      // would mislead under this role.
      EXPECT_EQ(server.requests().size(), 1u);
    } else {
      ASSERT_FALSE(times);
      EXPECT_EQ(times.error(), "Bucket \"savez\" not found");
    }
  }
}

// A refusal of a policy or of a size limit carries its kind on both upload paths, beside the
// service's words unchanged, with what it means for the player: the right the key lacks, the
// object's size and the limit.
TEST(StorageSetup, RefusedUploadsCarryTheirKindAndWhatTheyMean) {
  const std::string anon = "anon-key-with-policies";
  // 50 * 2^20 = 52428800 bytes. The messages count limits in units of 2^20 but sizes in millions,
  // which is why one byte more reads as "52.4 MB" against "at most 50 MB".
  const std::uint64_t free_plan = std::uint64_t{50} << 20;
  const std::string dash = "\u2013";
  struct Case {
    const char* what;
    std::string key;  // empty: the service's own
    // Zero leaves size out of the case: the 7 MiB overwrite below is still refused for its policy
    // and not for its length.
    std::uint64_t limit;
    std::function<void(StorageServer&)> arrange;
    std::uint64_t size;
    quindle::ErrorKind kind;
    std::string text;
    std::string hint;
  };
  auto nothing = [](StorageServer&) {};
  // The HTTP status is 400 and only the body says 413, so the kind has to be found in the body.
  // The object of 1.6 MB lies well under the project's 50 MiB here, hence a hint that names the
  // bucket's limit instead of the project's.
  auto bucket_limit = [](StorageServer& server) {
    server.set_fault(Route::upload, {Fault::Kind::answer, 400,
                                     R"({"statusCode":"413","error":"Payload too large"})"});
  };
  const std::string policy_json =
      R"({"statusCode":"403","error":"Unauthorized","message":"new row violates row-level security policy"})";
  const std::string overwrite =
      "The key may not overwrite Save.zip in bucket \"saves\" (a "
      "row-level security policy refused it) " +
      dash + " see Check connection";
  // Sizes choose the path: 1000 and 1'600'000 bytes go in one request, 7 MiB and 50 MiB + 1 go the
  // resumable way. The same refusal is worded differently on each, with the raw JSON after a 400
  // on the first and a plain message after a 403 or 413 on the second, yet kind and hint must come
  // out alike.
  const std::vector<Case> cases = {
      {"an overwrite without update, in one request", anon, 0, nothing, 1000,
       quindle::ErrorKind::refused, "Upload failed: 400 Bad Request " + policy_json, overwrite},
      {"an overwrite without update, in pieces", anon, 0, nothing, 7u << 20,
       quindle::ErrorKind::refused,
       "Upload failed: 403 Forbidden new row violates row-level security policy", overwrite},
      {"one byte over the free plan's limit", "", free_plan, nothing, free_plan + 1,
       quindle::ErrorKind::too_large, "Upload failed: 413 Payload Too Large Maximum size exceeded",
       "Save.zip is 52.4 MB and this project takes at most 50 MB per file (the free plan's "
       "limit)"},
      {"over a paid plan's limit, in one request", "", 1u << 20, nothing, 1'600'000,
       quindle::ErrorKind::too_large,
       "Upload failed: 400 Bad Request "
       R"({"code":"EntityTooLarge","error":"Payload too large","message":"The object exceeded )"
       R"(the maximum allowed size","statusCode":"413"})",
       "Save.zip is 1.6 MB and this project takes at most 1 MB per file"},
      {"over the bucket's own limit", "", free_plan, bucket_limit, 1'600'000,
       quindle::ErrorKind::too_large,
       R"(Upload failed: 400 Bad Request {"statusCode":"413","error":"Payload too large"})",
       "Save.zip is 1.6 MB, more than bucket \"saves\" takes per file (its own file size "
       "limit)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StorageServer server;
    server.add_policy_key(anon, {true, true, false, false});
    server.set_size_limit(c.limit);
    c.arrange(server);
    // The object has to be there beforehand: it turns the policy cases into overwrites, and its
    // content shows afterwards that a refused upload left it as it was.
    server.put("Save.zip", "a friend's save", "2026-12-16T11:05:22.000Z");
    auto key = c.key.empty() ? server.key() : c.key;
    auto sent = sb::upload_object(server.url(), key, "saves", "Save.zip", patterned(c.size),
                                  quick_limits());
    // Stops the test if the upload went through, because the lines below read an error that would
    // not exist.
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, c.kind);
    EXPECT_EQ(sent.error().text, c.text);
    EXPECT_EQ(sent.error().hint, c.hint);
    EXPECT_EQ(server.object("Save.zip"), "a friend's save");
    // Refused before any piece went.
    for (const auto& request : server.requests()) EXPECT_NE(request.method, "PATCH");
  }
}

// Puts the silence at different points of an exchange, before the answer, within a download's body
// and while an upload's body is going out, and expects the same message for all of them.
TEST(StorageTransfer, AServerThatGoesQuietFailsWithTheStallText) {
  // The 0.3 s is the 300 ms limit passed in below, and the host is named without its port.
  const std::string stalled = "No data from 127.0.0.1 for 0.3 s";
  struct Case {
    const char* what;
    Route route;
    Fault fault;
    Operation operation;
  };
  // The pauses last 5 s, longer than both the stall limit and the 3 s allowed below, so no case
  // can pass merely because the server woke up again. The download stops at byte 50000 of the
  // 100000 stored.
  const Case cases[] = {
      {"listing never answered", Route::list, {Fault::Kind::stall_head}, list},
      {"download stops half way",
       Route::download,
       {Fault::Kind::pause_at, 200, "", "", 50000, 5s},
       download},
      {"upload no longer read",
       Route::upload,
       {Fault::Kind::pause_at, 200, "", "", 0, 5s},
       [](const std::string& base, const std::string& key, const std::string& bucket,
          const sb::ClientLimits& limits) {
         // More than the sockets hold, so that the body waits for the server.
         auto sent = sb::upload_object(base, key, bucket, "Save.zip", patterned(4 << 20), limits);
         return sent ? std::string() : sent.error().text;
       }},
      {"upload never answered", Route::upload, {Fault::Kind::stall_head}, upload},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StorageServer server;
    server.put("Save.zip", patterned(100000), "2025-01-01T00:00:00Z");
    server.set_fault(c.route, c.fault);
    auto started = Clock::now();
    EXPECT_EQ(c.operation(server.url(), server.key(), "saves", quick_limits(300ms)), stalled);
    // Generous against a 0.3 s limit, leaving room for a slow machine or more than one attempt,
    // but still short of the server's 5 s pause.
    EXPECT_LT(Clock::now() - started, 3s);
  }
}

// A transfer that keeps moving has no time limit: this one takes several stall limits.
TEST(StorageTransfer, ASlowTransferThatKeepsMovingIsNotCutShort) {
  auto limits = quick_limits(600ms);
  auto bytes = patterned(120000);
  StorageServer server;
  server.put("Mods.zip", bytes, "2025-01-01T00:00:00Z");
  // 120000 bytes at 50000 a second take about 2.4 s, comfortably over the three stall limits (1.8
  // s) that the last check asks for, while data keeps arriving well within each 0.6 s.
  server.set_rate(50000);
  auto started = Clock::now();
  auto fetched = sb::download_object(server.url(), server.key(), "saves", "Mods.zip", limits);
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(*fetched, bytes);
  EXPECT_GT(Clock::now() - started, 3 * limits.stall_timeout);
}

// Cuts the first answer at half of 1 MiB and checks that the second request asks only for the
// rest. Memory and file are separate overloads of the download, so both go through the same
// checks.
TEST(StorageTransfer, ADownloadCutOffGoesOnFromTheByteReached) {
  auto bytes = patterned(1 << 20);
  for (bool into_file : {false, true}) {
    SCOPED_TRACE(into_file ? "into a file" : "into memory");
    StorageServer server;
    server.put("Mods.zip", bytes, "2025-01-01T00:00:00Z");
    server.set_fault(Route::download, cut_once_at(bytes.size() / 2));
    RecordingProgress watched;
    std::string fetched;
    if (into_file) {
      quindle::test::TempDir dir;
      auto file = quindle::platform::make_temp_file(dir.path(), ".in.");
      ASSERT_TRUE(file) << file.error();
      auto done = sb::download_object(server.url(), server.key(), "saves", "Mods.zip", *file,
                                      quick_limits(), watched);
      ASSERT_TRUE(done) << done.error();
      // Sized from the file itself, so that missing or surplus bytes make the comparison fail
      // instead of going unseen.
      fetched.resize(file->size());
      ASSERT_TRUE(file->read_at(0, fetched.data(), fetched.size()));
    } else {
      auto done = sb::download_object(server.url(), server.key(), "saves", "Mods.zip",
                                      quick_limits(), watched);
      ASSERT_TRUE(done) << done.error();
      fetched = *done;
    }
    // Compared inside EXPECT_TRUE so that a failure does not print two megabytes of binary data.
    EXPECT_TRUE(fetched == bytes);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].header("range"));
    // With the cut at 524288, the header reads "bytes=524288-": what arrived before the cut is
    // kept and not fetched twice.
    EXPECT_EQ(requests[1].header("range"), "bytes=" + std::to_string(bytes.size() / 2) + "-");
    // If-Range makes the partial answer depend on the object being unchanged. The leading quote
    // marks a strong entity tag; a weak one begins with W/ and may not be used for this.
    EXPECT_TRUE(requests[1].header("if-range").value_or("").starts_with("\""));
    // Progress counts the whole object, so the resumed half must add to the first half and not
    // start again from zero.
    EXPECT_EQ(watched.steps().back().bytes_done, bytes.size());
    EXPECT_EQ(watched.steps().back().bytes_total, bytes.size());
  }
}

// The object replaced while the download was broken off is fetched anew, never spliced.
TEST(StorageTransfer, AnObjectChangedMeanwhileStartsOver) {
  auto before = patterned(1 << 20);
  // The new content is reversed and six bytes longer, so a mixture of old and new matches neither
  // in bytes nor in length.
  auto after = std::string(before.rbegin(), before.rend()) + "longer";
  for (bool into_file : {false, true}) {
    SCOPED_TRACE(into_file ? "into a file" : "into memory");
    StorageServer server;
    server.put("Mods.zip", before, "2025-01-01T00:00:00Z");
    server.set_fault(Route::download, cut_once_at(before.size() / 2));
    // Replaces the object from within the progress report, once the first bytes have come in. That
    // ties the change to the transfer itself rather than to a timer, so it falls after the first
    // request began and before the download is resumed.
    class ChangingProgress final : public quindle::Progress {
     public:
      explicit ChangingProgress(std::function<void()> change) : change_(std::move(change)) {}
      void report(const quindle::ProgressStep& step) override {
        if (!changed_ && step.bytes_done > 0) {
          // Set before the call so that the object is replaced once only; later attempts then see
          // one settled version.
          changed_ = true;
          change_();
        }
      }
      bool cancelled() const override { return false; }

     private:
      std::function<void()> change_;
      bool changed_ = false;
    } changing([&] { server.put("Mods.zip", after, "2025-01-02T00:00:00Z"); });
    std::string fetched;
    quindle::test::TempDir dir;
    auto file = quindle::platform::make_temp_file(dir.path(), ".in.");
    ASSERT_TRUE(file) << file.error();
    if (into_file) {
      auto done = sb::download_object(server.url(), server.key(), "saves", "Mods.zip", *file,
                                      quick_limits(), changing);
      ASSERT_TRUE(done) << done.error();
      fetched.resize(file->size());
      ASSERT_TRUE(file->read_at(0, fetched.data(), fetched.size()));
    } else {
      auto done = sb::download_object(server.url(), server.key(), "saves", "Mods.zip",
                                      quick_limits(), changing);
      ASSERT_TRUE(done) << done.error();
      fetched = *done;
    }
    EXPECT_TRUE(fetched == after);
    auto requests = server.requests();
    // The first request is cut, the second asks for the rest and meets a different object, and the
    // third fetches everything without a range. The half already held must be thrown away, in the
    // file as well as in memory.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(requests[1].header("range"));
    EXPECT_FALSE(requests[2].header("range"));
  }
}

TEST(StorageTransfer, ListingsAndDownloadsAreRepeatedAfterPassingFailures) {
  struct Case {
    const char* what;
    Route route;
    Fault fault;
    Operation operation;
    std::string error;
    std::size_t requests;
  };
  // Limits a fault to a number of uses. Two 503s followed by a success make the three requests
  // that the first case expects.
  auto times = [](Fault fault, int count) {
    fault.times = count;
    return fault;
  };
  // A fault without a count outlasts the client, which shows that it gives up after four attempts
  // in all. A 404 is final at once, and an upload is sent a single time even for a 503. The
  // upload's expected text ends in a space because the answer's body, which would follow it, is
  // empty.
  const Case cases[] = {
      {"listing after two 503s", Route::list, times({Fault::Kind::answer, 503, "{}"}, 2), list, "",
       3},
      {"listing after a 429", Route::list, times({Fault::Kind::answer, 429, "{}"}, 1), list, "", 2},
      {"listing cut off", Route::list, times({Fault::Kind::cut_at, 200, "", "", 1}, 1), list, "",
       2},
      {"download after a 502", Route::download, times({Fault::Kind::answer, 502, ""}, 1), download,
       "", 2},
      {"download failing four times",
       Route::download,
       {Fault::Kind::answer, 500, ""},
       download,
       "Download failed: 500 Internal Server Error",
       4},
      {"download refused is not repeated",
       Route::download,
       {Fault::Kind::answer, 404, "{}"},
       download,
       "Download failed: 404 Not Found",
       1},
      {"upload is not repeated",
       Route::upload,
       {Fault::Kind::answer, 503, ""},
       upload,
       "Upload failed: 503 Service Unavailable ",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StorageServer server;
    server.put("Save.zip", "PK", "2025-01-01T00:00:00Z");
    server.set_fault(c.route, c.fault);
    EXPECT_EQ(c.operation(server.url(), server.key(), "saves", quick_limits()), c.error);
    EXPECT_EQ(server.requests().size(), c.requests) << testing::PrintToString(lines(server));
  }
}

namespace {

// The pairs of an Upload-Metadata header, decoded.
std::map<std::string, std::string> metadata_of(const std::string& header) {
  // The header holds pairs parted by commas, each a name, a space and a base64 value, such as
  // "bucketName c2F2ZXM=" for saves. Base64 contains neither commas nor spaces, so plain searching
  // splits it correctly. A value that does not decode becomes "?", and the map makes the order of
  // the pairs irrelevant.
  std::map<std::string, std::string> pairs;
  std::size_t at = 0;
  while (at < header.size()) {
    auto comma = header.find(',', at);
    auto pair = header.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    auto space = pair.find(' ');
    pairs[pair.substr(0, space)] = quindle::from_base64(pair.substr(space + 1)).value_or("?");
    // Past the last comma the position jumps to the end, which is what ends the loop; an empty
    // header gives an empty map.
    at = comma == std::string::npos ? header.size() : comma + 1;
  }
  return pairs;
}

}  // namespace

// Follows one upload of 7 MiB through a cut at 3 MiB, from memory and from a file: create it, send
// the first piece, ask how far the server got, send the rest. Both sources must produce the same
// four requests.
TEST(StorageTransfer, ALargeUploadGoesUpInPiecesAndOnAfterACut) {
  const std::uint64_t piece = 6 << 20;
  auto bytes = patterned((6 << 20) + (1 << 20));  // over 6 MB: the resumable endpoint
  for (bool from_file : {false, true}) {
    SCOPED_TRACE(from_file ? "from a file" : "from memory");
    StorageServer server;
    server.set_fault(Route::resumable_patch, cut_once_at(3 << 20));
    RecordingProgress watched;
    quindle::test::TempDir dir;
    auto file = quindle::platform::make_temp_file(dir.path(), ".out.");
    // The file is tested before it is used, since && stops at a failed creation.
    ASSERT_TRUE(file && file->append(bytes));
    auto sent = from_file ? sb::upload_object(server.url(), server.key(), "saves", "Mods.zip",
                                              *file, quick_limits(), watched)
                          : sb::upload_object(server.url(), server.key(), "saves", "Mods.zip",
                                              bytes, quick_limits(), watched);
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_TRUE(server.object("Mods.zip") == bytes);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u) << testing::PrintToString(lines(server));
    const auto& create = requests[0];
    EXPECT_EQ(create.method + " " + create.target, "POST /storage/v1/upload/resumable");
    EXPECT_EQ(create.header("authorization"), "Bearer " + server.key());
    EXPECT_EQ(create.header("apikey"), server.key());
    EXPECT_EQ(create.header("tus-resumable"), "1.0.0");
    EXPECT_EQ(create.header("upload-length"), std::to_string(bytes.size()));
    EXPECT_EQ(create.header("x-upsert"), "true");
    EXPECT_EQ(metadata_of(create.header("upload-metadata").value_or("")),
              (std::map<std::string, std::string>{{"bucketName", "saves"},
                                                  {"objectName", "Mods.zip"},
                                                  {"contentType", "application/zip"},
                                                  {"cacheControl", "no-cache"}}));
    // The address of the upload is read from the first PATCH because it is not known beforehand;
    // the HEAD and the second PATCH must go to the same one, or they would concern another upload.
    const auto upload = requests[1].target;
    EXPECT_TRUE(upload.starts_with("/storage/v1/upload/resumable/")) << upload;
    EXPECT_EQ(requests[1].method, "PATCH");
    EXPECT_EQ(requests[1].header("upload-offset"), "0");
    // The length announced is the full 6 MiB piece, although the connection breaks after 3 MiB of
    // it.
    EXPECT_EQ(requests[1].header("content-length"), std::to_string(piece));
    EXPECT_EQ(requests[1].header("content-type"), "application/offset+octet-stream");
    EXPECT_EQ(requests[1].header("x-upsert"), "true");
    EXPECT_EQ(requests[2].method + " " + requests[2].target, "HEAD " + upload);
    EXPECT_EQ(requests[3].method + " " + requests[3].target, "PATCH " + upload);
    // The offset is the 3145728 bytes the server kept, not the 6 MiB end of the piece that was
    // cut. The remaining 7340032 - 3145728 = 4194304 bytes are less than a piece and so go in one
    // request.
    EXPECT_EQ(requests[3].header("upload-offset"), std::to_string(3 << 20));
    EXPECT_EQ(requests[3].header("content-length"), std::to_string(bytes.size() - (3 << 20)));
    auto steps = watched.steps();
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().bytes_done, bytes.size());
    EXPECT_EQ(steps.back().bytes_total, bytes.size());
    // With all bytes sent, the last step must no longer offer to stop the upload.
    EXPECT_FALSE(steps.back().cancellable);
  }
}

// Uses small limits to get several pieces out of little data, then checks replacement and the
// exact size at which the client changes paths.
TEST(StorageTransfer, PiecesFollowTheConfirmedOffset) {
  auto limits = quick_limits();
  limits.resumable_above = 100000;
  limits.resumable_piece = 65536;
  auto bytes = patterned(300000);
  StorageServer server;
  ASSERT_TRUE(sb::upload_object(server.url(), server.key(), "saves", "Mods.zip", bytes, limits));
  EXPECT_TRUE(server.object("Mods.zip") == bytes);
  std::vector<std::string> offsets;
  for (const auto& request : server.requests())
    if (request.method == "PATCH") offsets.push_back(request.header("upload-offset").value_or(""));
  // 300000 bytes make four pieces of 65536 and a last one of 37856, which starts at 262144.
  EXPECT_EQ(offsets, (std::vector<std::string>{"0", "65536", "131072", "196608", "262144"}));
  // An object that is there already is replaced.
  auto again = std::string(bytes.rbegin(), bytes.rend());
  ASSERT_TRUE(sb::upload_object(server.url(), server.key(), "saves", "Mods.zip", again, limits));
  EXPECT_TRUE(server.object("Mods.zip") == again);

  // At the limit, one plain request.
  StorageServer small;
  // Exactly 100000 bytes equals resumable_above, and that still counts as small: only a larger
  // object takes the resumable path.
  ASSERT_TRUE(sb::upload_object(small.url(), small.key(), "saves", "Mods.zip",
                                bytes.substr(0, 100000), limits));
  EXPECT_EQ(lines(small), (std::vector<std::string>{"POST /storage/v1/object/saves/Mods.zip"}));
}

// However the server behaves, a stop asked for ends the request within half a second.
TEST(StorageTransfer, CancelTakesEffectAtOnceInEveryState) {
  struct Case {
    const char* what;
    std::function<void(StorageServer&)> arrange;
    std::function<quindle::Result<void>(StorageServer&, quindle::Progress&)> run;
  };
  auto fetch = [](StorageServer& server, quindle::Progress& progress) -> quindle::Result<void> {
    auto limits = quick_limits();
    // Every other way for the request to end is pushed far beyond the half second measured, so a
    // quick return can only come from the stop.
    limits.stall_timeout = limits.connect_timeout = 30s;
    // Ten seconds keep the client waiting between attempts when the stop arrives, which is the
    // state the 503 case is meant to catch.
    limits.retry_pause = 10s;
    auto got =
        sb::download_object(server.url(), server.key(), "saves", "Mods.zip", limits, progress);
    if (!got) return quindle::fail(got.error());
    return {};
  };
  // A plain upload is larger than the sockets hold, so that its body is still going out.
  auto send = [](std::uint64_t resumable_above, std::size_t size) {
    // Captures by copy because the returned function is called long after send has returned and
    // its parameters are gone.
    return [=](StorageServer& server, quindle::Progress& progress) -> quindle::Result<void> {
      auto limits = quick_limits();
      limits.stall_timeout = limits.connect_timeout = 30s;
      limits.resumable_above = resumable_above;
      limits.resumable_piece = 1 << 20;
      return sb::upload_object(server.url(), server.key(), "saves", "Mods.zip", patterned(size),
                               limits, progress);
    };
  };
  // At 200000 bytes a second the 4 MiB download needs about 21 s, the 32 MiB upload far longer and
  // the 3 MiB resumable one about 16 s, so each is still under way when the stop comes. The
  // threshold of 64 MiB keeps the 32 MiB upload in one plain request.
  const Case cases[] = {
      {"server that never answers",
       [](StorageServer& server) { server.set_fault(Route::download, {Fault::Kind::stall_head}); },
       fetch},
      {"mid-download", [](StorageServer& server) { server.set_rate(200000); }, fetch},
      {"waiting to repeat a download",
       [](StorageServer& server) {
         server.set_fault(Route::download, {Fault::Kind::answer, 503, ""});
       },
       fetch},
      {"mid-upload", [](StorageServer& server) { server.set_rate(200000); },
       send(64 << 20, 32 << 20)},
      {"mid resumable upload", [](StorageServer& server) { server.set_rate(200000); },
       send(1 << 20, 3 << 20)},
      {"connecting to a server that never takes the connection", [](StorageServer&) {},
       [](StorageServer&, quindle::Progress& progress) -> quindle::Result<void> {
         int port = 0, filler = -1;
         // The listener's queue is already full, so the connection attempt stays pending. Both
         // sockets must stay open until the download returns, and they are closed before the
         // result is looked at so that either outcome releases them.
         int listener = quindle::test::listen_without_room(port, filler);
         auto limits = quick_limits();
         limits.connect_timeout = 30s;
         auto got = sb::download_object("http://127.0.0.1:" + std::to_string(port), "key", "saves",
                                        "Mods.zip", limits, progress);
         quindle::test::close_socket(filler);
         quindle::test::close_socket(listener);
         if (!got) return quindle::fail(got.error());
         return {};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Windows refuses a connection to a full queue at once instead of leaving it waiting.
    if (quindle::test::on_windows() && std::string(c.what).starts_with("connecting")) continue;
    StorageServer server;
    server.put("Mods.zip", patterned(4 << 20), "2025-01-01T00:00:00Z");
    c.arrange(server);
    RecordingProgress progress;
    Clock::time_point asked;
    std::thread canceller([&] {
      // Gives the request time to reach the state under test before the stop is asked for.
      std::this_thread::sleep_for(400ms);
      asked = Clock::now();
      progress.cancel();
    });
    auto result = c.run(server, progress);
    // Taken before the join, so that waiting for the thread does not count. The join must still
    // come before asked is read, since the other thread writes it.
    auto ended = Clock::now();
    canceller.join();
    EXPECT_EQ(result, quindle::Result<void>(quindle::fail(quindle::cancelled_error)));
    EXPECT_LT(ended - asked, 500ms);
    // A stopped upload must leave the stored object whole. The uploads send 32 MiB or 3 MiB, so
    // even a partly stored one would differ from these 4 MiB.
    EXPECT_TRUE(server.object("Mods.zip") == patterned(4 << 20));
  }
}

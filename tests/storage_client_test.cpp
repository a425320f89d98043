/*
 * Drives the storage client against a local StorageServer that records requests and can be told to
 * misbehave, and checks requests, results, error texts and time taken. A typical test starts a
 * server, may set a fault for one route, calls upload_object, download_object or list_cloud_times
 * with its url and key, and then reads the server's record. Tighter limits let stalls and
 * oversized bodies end quickly. The listing, date and status helpers are also tested directly on
 * text. Later tests add a progress observer, which sees the steps and can cancel, and transfers
 * through temporary files.
 */
#include "supabase/storage_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/disk.h"
#include "support/recording_progress.h"
#include "support/results.h"
#include "support/scoped_env.h"
#include "support/storage_server.h"
#include "support/temp_tree.h"

namespace sb = quindle::supabase;
using quindle::test::Fault;
using quindle::test::Route;
using quindle::test::StorageServer;

namespace {

// The stall limit of 400 ms shows up in error texts as 0.4 s. Tests of byte limits start from
// these values but raise both timeouts, so that a timeout does not end the transfer before the
// byte limit does.
constexpr sb::ClientLimits short_limits = [] {
  sb::ClientLimits limits;
  limits.connect_timeout = limits.stall_timeout = std::chrono::milliseconds(400);
  limits.retry_pause = std::chrono::milliseconds(10);
  return limits;
}();

// Names of the headers in sending order, lower case.
std::vector<std::string> header_names(const quindle::test::RecordedRequest& request) {
  std::vector<std::string> names;
  for (const auto& [name, value] : request.headers) {
    std::string lowered;
    // Passing a negative char to tolower is undefined, hence the step through unsigned char.
    for (char c : name) lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.push_back(lowered);
  }
  return names;
}

// The positions of the wanted headers, in the order they were sent; -1 for one not sent.
std::vector<int> positions(const std::vector<std::string>& names,
                           const std::vector<std::string>& wanted) {
  std::vector<int> found;
  for (const auto& name : wanted) {
    auto at = std::find(names.begin(), names.end(), name);
    found.push_back(at == names.end() ? -1 : static_cast<int>(at - names.begin()));
  }
  return found;
}

}  // namespace

TEST(StorageClient, SendsTheThreeRequestsWithTheirAddressesHeadersAndBodies) {
  // None, one or three slashes at the end of the base address must give the same targets, without
  // a doubled slash before storage.
  for (std::string slashes : {"", "/", "///"}) {
    SCOPED_TRACE(slashes);
    StorageServer fresh;
    std::string base = fresh.url() + slashes;
    // The body contains a zero byte, so its length of 4 is given; a plain literal would end after
    // PK.
    ASSERT_TRUE(
        sb::upload_object(base, fresh.key(), "saves", "Save.zip", std::string("PK\0\1", 4)));
    ASSERT_TRUE(sb::download_object(base, fresh.key(), "saves", "Save.zip"));
    ASSERT_TRUE(sb::list_cloud_times(base, fresh.key(), "saves"));
    // The checks below rely on the record being in sending order; exactly three entries also rule
    // out extra requests such as probes or retries.
    auto requests = fresh.requests();
    ASSERT_EQ(requests.size(), 3u);

    const auto& upload = requests[0];
    EXPECT_EQ(upload.method, "POST");
    EXPECT_EQ(upload.target, "/storage/v1/object/saves/Save.zip");
    EXPECT_EQ(upload.body, std::string("PK\0\1", 4));
    EXPECT_EQ(upload.header("content-length"), "4");
    EXPECT_EQ(upload.header("content-type"), "application/zip");
    EXPECT_EQ(upload.header("x-upsert"), "true");
    auto order =
        positions(header_names(upload), {"authorization", "apikey", "content-type", "x-upsert"});
    // A header that was not sent has position -1. That would sort to the front, so an ascending
    // order whose first position is at least 0 means that all four were sent.
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()) && order[0] >= 0)
        << ::testing::PrintToString(order);

    const auto& download = requests[1];
    EXPECT_EQ(download.method, "GET");
    EXPECT_EQ(download.target, "/storage/v1/object/saves/Save.zip");
    EXPECT_EQ(download.body, "");
    order = positions(header_names(download), {"authorization", "apikey"});
    EXPECT_TRUE(order[0] >= 0 && order[0] < order[1]);
    EXPECT_FALSE(download.header("content-type"));
    EXPECT_FALSE(download.header("user-agent"));
    EXPECT_FALSE(download.header("x-upsert"));

    const auto& list = requests[2];
    EXPECT_EQ(list.method, "POST");
    EXPECT_EQ(list.target, "/storage/v1/object/list/saves");
    EXPECT_EQ(list.body, R"({"prefix":""})");
    EXPECT_EQ(list.body.size(), 13u);
    EXPECT_EQ(list.header("authorization"), "Bearer " + fresh.key());
    EXPECT_EQ(list.header("apikey"), fresh.key());
    EXPECT_EQ(list.header("content-type"), "application/json");
    order = positions(header_names(list), {"authorization", "apikey", "content-type"});
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()) && order[0] >= 0);
  }
}

TEST(StorageClient, RoundTripsAnObjectAndDatesItByTheListing) {
  StorageServer server;
  // Whole seconds, rounded down, so the listed time cannot seem older than the start; the 5 s
  // below allow for a slow upload.
  auto before = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  std::string bytes(300000, '\0');
  // Multiplying by 7 runs through all 256 byte values, zero included, before repeating, so a
  // transfer that treats the body as text would be noticed.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  ASSERT_TRUE(sb::upload_object(server.url(), server.key(), "saves", "Mods.zip", bytes));
  auto downloaded = sb::download_object(server.url(), server.key(), "saves", "Mods.zip");
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_EQ(*downloaded, bytes);
  auto times = sb::list_cloud_times(server.url(), server.key(), "saves");
  ASSERT_TRUE(times) << times.error();
  EXPECT_FALSE(times->save);
  ASSERT_TRUE(times->mods);
  EXPECT_GE(*times->mods, before);
  EXPECT_LE(*times->mods, before + 5);
}

TEST(StorageClient, EncodesBucketAndObjectNamesAsOnePathSegment) {
  struct Case {
    std::string name, segment;
  };
  const Case cases[] = {
      {"saves", "saves"}, {"my-bucket_2.0~x", "my-bucket_2.0~x"},
      {"a b", "a%20b"},   {"../other", "..%2Fother"},
      {"..", "%2E%2E"},   {".", "%2E"},
      {"...", "..."},     {"x?y#z", "x%3Fy%23z"},
      {"100%", "100%25"}, {"\xC3\xA9", "%C3%A9"},
      {"", ""},
  };
  // Names consisting of one or two dots are encoded although dots are otherwise kept, because URL
  // handling treats those segments as steps to the same or the parent folder; three dots have no
  // such meaning and stay.
  for (const auto& c : cases) EXPECT_EQ(sb::path_segment(c.name), c.segment) << c.name;

  // A hostile bucket name stays inside the listing route and the bucket's record, and an object
  // name inside its bucket.
  StorageServer server;
  auto listed = sb::list_cloud_times(server.url(), server.key(), "../../object/saves/Save.zip?x#y");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "Bucket \"../../object/saves/Save.zip?x#y\" not found");
  quindle::ignore_failure(sb::download_object(server.url(), server.key(), "..", ".."));
  auto requests = server.requests();
  // The refused listing accounts for two requests: the listing itself, then a lookup of the
  // bucket's record that lets the error say the bucket is missing. The download is the third.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target,
            "/storage/v1/object/list/..%2F..%2Fobject%2Fsaves%2FSave.zip%3Fx%23y");
  EXPECT_EQ(requests[1].target, "/storage/v1/bucket/..%2F..%2Fobject%2Fsaves%2FSave.zip%3Fx%23y");
  EXPECT_EQ(requests[2].target, "/storage/v1/object/%2E%2E/%2E%2E");
}

// In these cases listing and download failures show the status alone, while an upload failure adds
// a space and the decoded body. The space stays even when the body is empty or was cut off, so
// those expected texts end with it.
TEST(StorageClient, FailureStatusesBecomeFixedTexts) {
  struct Case {
    const char* what;
    Route route;
    Fault fault;
    std::string text;
  };
  // Upload bodies are decoded by their charset: E9 in latin-1 becomes C3 A9, and the four UTF-16
  // bytes become ok. In UTF-8, the stray FF and the unfinished pair E2 82 each become one
  // replacement character, EF BF BD.
  const Case cases[] = {
      {"list 400",
       Route::list,
       {Fault::Kind::answer, 400, R"({"statusCode":"404"})"},
       "List failed: 400 Bad Request"},
      {"list without phrase",
       Route::list,
       {Fault::Kind::answer, 599, "{}"},
       "List failed: 599 <unknown status code>"},
      {"list 404 body never shown",
       Route::list,
       {Fault::Kind::answer, 404, "secret detail"},
       "List failed: 404 Not Found"},
      {"list 500 with a cut body",
       Route::list,
       {Fault::Kind::cut_body, 500, ""},
       "List failed: 500 Internal Server Error"},
      {"download 502",
       Route::download,
       {Fault::Kind::answer, 502, "upstream"},
       "Download failed: 502 Bad Gateway"},
      {"upload 413 empty",
       Route::upload,
       {Fault::Kind::answer, 413, ""},
       "Upload failed: 413 Payload Too Large "},
      {"upload 400 json",
       Route::upload,
       {Fault::Kind::answer, 400, R"({"statusCode":"403","message":"new row violates"})"},
       R"(Upload failed: 400 Bad Request {"statusCode":"403","message":"new row violates"})"},
      {"upload latin-1 body",
       Route::upload,
       {Fault::Kind::answer, 400, "caf\xE9", "text/plain; charset=ISO-8859-1"},
       "Upload failed: 400 Bad Request caf\xC3\xA9"},
      {"upload quoted utf-16 body",
       Route::upload,
       {Fault::Kind::answer, 400, std::string("o\0k\0", 4), "text/plain;charset=\"utf-16le\""},
       "Upload failed: 400 Bad Request ok"},
      {"upload invalid utf-8 body",
       Route::upload,
       {Fault::Kind::answer, 400,
        "a\xFF"
        "b\xE2\x82",
        "text/plain"},
       "Upload failed: 400 Bad Request a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"upload unknown charset reads as utf-8",
       Route::upload,
       {Fault::Kind::answer, 400, "\xC3\xA9", "text/plain; charset=klingon"},
       "Upload failed: 400 Bad Request \xC3\xA9"},
      {"upload body cut off",
       Route::upload,
       {Fault::Kind::cut_body, 500, "half of this body"},
       "Upload failed: 500 Internal Server Error "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StorageServer server;
    server.set_fault(c.route, c.fault);
    std::string error;
    if (c.route == Route::list) {
      auto result = sb::list_cloud_times(server.url(), server.key(), "saves", short_limits);
      ASSERT_FALSE(result);
      error = result.error().text;
    } else if (c.route == Route::download) {
      auto result =
          sb::download_object(server.url(), server.key(), "saves", "Save.zip", short_limits);
      ASSERT_FALSE(result);
      error = result.error().text;
    } else {
      auto result =
          sb::upload_object(server.url(), server.key(), "saves", "Save.zip", "bytes", short_limits);
      ASSERT_FALSE(result);
      error = result.error().text;
    }
    EXPECT_EQ(error, c.text);
  }
}

// The hosted service answers errors as 400 with the real code inside the body: a missing object
// reads as its status, a refused key and a missing bucket as what they are.
TEST(StorageClient, AnswersOfTheRealServiceReadAsTheirStatus) {
  StorageServer server;
  auto missing = sb::download_object(server.url(), server.key(), "saves", "Save.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Download failed: 400 Bad Request");
  auto wrong_key = sb::upload_object(server.url(), "wrong", "saves", "Save.zip", "x");
  ASSERT_FALSE(wrong_key);
  EXPECT_EQ(wrong_key.error(),
            "The Supabase key was refused (HTTP 400) \u2013 check it in Settings");
  auto no_bucket = sb::list_cloud_times(server.url(), server.key(), "nothing-here");
  ASSERT_FALSE(no_bucket);
  EXPECT_EQ(no_bucket.error(), "Bucket \"nothing-here\" not found");
}

TEST(StorageClient, TransportFailuresNameTheirKindAndAddressButNeverTheKey) {
  const std::string key = "sb-secret-key-123";
  StorageServer server(key);
  // The server exists only inside the lambda, so its address outlives it and points to a port
  // where nobody listens.
  auto closed_port = [] {
    StorageServer gone;
    return gone.url();
  }();
  struct Case {
    std::string what, base, key;
    std::string starts_with;
  };
  // An address without a scheme, or with ftp, fails while the request is built. So does a key with
  // a line break, which would otherwise start a header of its own. The last case passes that stage
  // and fails when connecting.
  const std::vector<Case> cases = {
      {"empty base", "", key, "builder error for url (/storage/v1/object/list/saves): "},
      {"only slashes", "///", key, "builder error for url (/storage/v1/object/list/saves): "},
      {"not http", "ftp://127.0.0.1", key,
       "builder error for url (ftp://127.0.0.1/storage/v1/object/list/saves): "},
      {"line break in key", server.url(), key + "\r\nX-Injected: 1",
       "builder error for url (" + server.url() + "/storage/v1/object/list/saves): "},
      {"nobody listening", closed_port, key,
       "error sending request for url (" + closed_port + "/storage/v1/object/list/saves): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = sb::list_cloud_times(c.base, c.key, "saves", short_limits);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().text.starts_with(c.starts_with)) << result.error().text;
    EXPECT_GT(result.error().text.size(), c.starts_with.size()) << "libcurl's reason is missing";
    // The key with the line break begins with this key, so the search finds a leak in that case as
    // well.
    EXPECT_EQ(result.error().text.find(key), std::string::npos) << result.error().text;
  }
  // Only the line break case names this server, so an empty record shows that its request was
  // refused before anything was sent.
  EXPECT_TRUE(server.requests().empty());
}

TEST(StorageClient, StallsEndAfterTheStallLimit) {
  const std::string stalled = "No data from 127.0.0.1 for 0.4 s";
  struct Case {
    const char* what;
    Route route;
    Fault::Kind kind;
    std::string starts_with;
  };
  // The expected address of the cut download stops before the port, because this table is filled
  // before the servers of the loop have started.
  const Case cases[] = {
      {"list head never comes", Route::list, Fault::Kind::stall_head, stalled},
      {"download head never comes", Route::download, Fault::Kind::stall_head, stalled},
      {"upload head never comes", Route::upload, Fault::Kind::stall_head, stalled},
      {"list body stops half way", Route::list, Fault::Kind::stall_body, stalled},
      {"download body stops half way", Route::download, Fault::Kind::stall_body, stalled},
      // Cut off each time, and with no ETag to go on from: fetched again, then given up.
      {"download body cut off", Route::download, Fault::Kind::cut_body,
       "error decoding response body for url (" + std::string("http://127.0.0.1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StorageServer server;
    server.set_fault(c.route, {c.kind, 200, std::string(10000, 'z')});
    auto start = std::chrono::steady_clock::now();
    std::string error;
    if (c.route == Route::list)
      error = sb::list_cloud_times(server.url(), server.key(), "saves", short_limits).error().text;
    else if (c.route == Route::download)
      error = sb::download_object(server.url(), server.key(), "saves", "Save.zip", short_limits)
                  .error()
                  .text;
    else
      error = sb::upload_object(server.url(), server.key(), "saves", "Save.zip", "x", short_limits)
                  .error()
                  .text;
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(error.starts_with(c.starts_with)) << error;
    EXPECT_LT(elapsed, std::chrono::seconds(5));
  }
}

// A bad server must not make the client hold more than its limits: bodies over them fail at once,
// whether the length is declared, sent as endless chunks or sent beyond what was declared.
TEST(StorageClient, BodiesOverTheirLimitFailInsteadOfFillingMemory) {
  sb::ClientLimits limits = short_limits;
  // 10 s is longer than the 5 s allowed per case below, so a case cannot pass in time by running
  // into a timeout.
  limits.connect_timeout = limits.stall_timeout = std::chrono::seconds(10);
  limits.listing_bytes = 64 * 1024;
  // 65536 bytes is the largest size accepted: a body of exactly that length succeeds, one byte
  // more fails.
  limits.download_bytes = 64 * 1024;
  const std::string over = "response body is larger than 65536 bytes";
  struct Case {
    const char* what;
    Route route;
    Fault fault;
    std::string error;  // empty for a success
  };
  // The oversized listing is 70000 spaces in brackets, valid JSON that only its size of 70002
  // bytes makes fail.
  const Case cases[] = {
      {"download at the limit",
       Route::download,
       {Fault::Kind::answer, 200, std::string(65536, 'd')},
       ""},
      {"download declared over the limit",
       Route::download,
       {Fault::Kind::answer, 200, std::string(65537, 'd')},
       over},
      {"endless download",
       Route::download,
       {Fault::Kind::endless_body, 200, std::string(999, 'd')},
       over},
      {"listing declared over the limit",
       Route::list,
       {Fault::Kind::answer, 200, "[" + std::string(70000, ' ') + "]"},
       over},
      {"endless listing",
       Route::list,
       {Fault::Kind::endless_body, 200, "[{\"name\":\"x\"},"},
       over},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StorageServer server;
    server.set_fault(c.route, c.fault);
    auto start = std::chrono::steady_clock::now();
    std::string error, address = server.url() + "/storage/v1/object/";
    if (c.route == Route::list) {
      auto times = sb::list_cloud_times(server.url(), server.key(), "saves", limits);
      if (!times) error = times.error().text;
      address += "list/saves";
    } else {
      auto bytes = sb::download_object(server.url(), server.key(), "saves", "Save.zip", limits);
      if (!bytes) error = bytes.error().text;
      if (bytes) {
        EXPECT_EQ(*bytes, c.fault.body);
      }
      address += "saves/Save.zip";
    }
    if (c.error.empty())
      EXPECT_EQ(error, "");
    else
      EXPECT_EQ(error, "error decoding response body for url (" + address + "): " + c.error);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }

  StorageServer server;
  // Ten bytes are given but only five belong to the declared length, so the answer counts as
  // complete and is not an error.
  server.set_fault(Route::download, {Fault::Kind::overlong_body, 200, "0123456789"});
  auto bytes = sb::download_object(server.url(), server.key(), "saves", "Save.zip", limits);
  // libcurl stops at the declared length; what follows it is never part of the object.
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, "01234");
}

TEST(StorageClient, QuotesOnlyTheStartOfAnErrorBody) {
  sb::ClientLimits limits = short_limits;
  limits.connect_timeout = limits.stall_timeout = std::chrono::seconds(10);
  // The limit counts bytes of the body; the mark for a cut comes on top. A body of exactly 100
  // bytes is quoted whole and unmarked, one of 100000 as its first 100 bytes and the mark.
  limits.quoted_error_bytes = 100;
  struct Case {
    const char* what;
    Fault fault;
    std::string quoted;
  };
  // The 77 bytes of the endless body are below the limit on their own, so its quote has to be
  // gathered from more than one piece.
  const Case cases[] = {
      {"at the limit", {Fault::Kind::answer, 400, std::string(100, 'e')}, std::string(100, 'e')},
      {"over the limit",
       {Fault::Kind::answer, 400, std::string(100000, 'e')},
       std::string(100, 'e') + "\u2026 (cut)"},
      {"endless",
       {Fault::Kind::endless_body, 413, std::string(77, 'e')},
       std::string(100, 'e') + "\u2026 (cut)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StorageServer server;
    server.set_fault(Route::upload, c.fault);
    auto start = std::chrono::steady_clock::now();
    auto uploaded = sb::upload_object(server.url(), server.key(), "saves", "Save.zip", "x", limits);
    ASSERT_FALSE(uploaded);
    // An endless error body must not hide the status: reading stops at the limit, yet the upload
    // still fails with its 413 and not with a transfer error.
    EXPECT_EQ(uploaded.error(),
              "Upload failed: " + sb::status_text(c.fault.status) + " " + c.quoted);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

TEST(StorageClient, AnEmptyKeyIsSentVerbatimInBothHeaders) {
  StorageServer server("");
  ASSERT_TRUE(sb::upload_object(server.url(), "", "saves", "Save.zip", "x"));
  ASSERT_TRUE(sb::download_object(server.url(), "", "saves", "Save.zip"));
  ASSERT_TRUE(sb::list_cloud_times(server.url(), "", "saves"));
  // A missing header has no value and would not equal even an empty text, so this tells a header
  // sent without content from one left out.
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.header("apikey"), "");
    EXPECT_EQ(request.header("authorization"), "Bearer ");
  }
}

TEST(StorageClient, ListingParserPicksTheRootArchivesTimes) {
  struct Case {
    const char* what;
    std::string body;
    std::optional<std::int64_t> save, mods;
  };
  // Only entries named exactly Save.zip or Mods.zip count; other case or a folder in front makes
  // it a different object. A time that is null, absent, of another type or unreadable leaves the
  // field empty instead of failing the listing. Of two entries with one name the later replaces
  // the earlier entirely, so a dated Save.zip followed by an undated one ends without a time.
  const Case cases[] = {
      {"empty", "[]", {}, {}},
      {"both", R"([{"name":"Mods.zip","updated_at":"2026-12-16T11:05:22.333Z"},
                   {"name":"Save.zip","updated_at":"1970-01-01T00:00:10Z","id":"x"}])",
       10, 1797419122},
      {"folder entry and others",
       R"([{"name":"dir","id":null,"updated_at":null,"metadata":null},
                                      {"name":"save.zip","updated_at":"2000-01-01T00:00:00Z"},
                                      {"name":"SaveGame/Save.zip","updated_at":"2000-01-01T00:00:00Z"}])",
       {},
       {}},
      {"null time", R"([{"name":"Save.zip","updated_at":null}])", {}, {}},
      {"missing time", R"([{"name":"Save.zip"}])", {}, {}},
      {"unreadable time", R"([{"name":"Save.zip","updated_at":"yesterday"}])", {}, {}},
      {"later entry wins, even without time",
       R"([{"name":"Save.zip","updated_at":"2000-01-01T00:00:00Z"},{"name":"Save.zip"},
           {"name":"Mods.zip"},{"name":"Mods.zip","updated_at":"2000-01-01T00:00:00Z"}])",
       {},
       946684800},
      {"time of another type", R"([{"name":"Save.zip","updated_at":5}])", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto times = sb::parse_listing(c.body);
    ASSERT_TRUE(times) << times.error();
    EXPECT_EQ(times->save, c.save);
    EXPECT_EQ(times->mods, c.mods);
    // The kept text and the seconds come in pairs: a text that cannot be read as a time is not
    // kept either.
    EXPECT_EQ(times->save_updated_at.has_value(), c.save.has_value());
    EXPECT_EQ(times->mods_updated_at.has_value(), c.mods.has_value());
  }
  // The text itself keeps what the whole seconds drop.
  auto precise =
      sb::parse_listing(R"([{"name":"Mods.zip","updated_at":"2026-12-16T11:05:22.123456+00:00"}])");
  ASSERT_TRUE(precise);
  EXPECT_EQ(precise->mods_updated_at, "2026-12-16T11:05:22.123456+00:00");
  // Anything but an array of objects with a text name fails as a whole. The last two bodies carry
  // a zero byte after valid JSON and need their lengths, 10 and 22, spelled out; the parser must
  // not take that byte for the end of the input.
  for (const std::string& body : std::vector<std::string>{
           "", "not json", "{}", R"({"name":"Save.zip"})", "[1]",
           R"([{"updated_at":"2000-01-01T00:00:00Z"}])", R"([{"name":null}])", R"([{"name":7}])",
           "[] trailing", "[\"Save.zip\"]", std::string("[]\0garbage", 10),
           std::string("[{\"name\":\"Save.zip\"}]\0", 22)}) {
    auto times = sb::parse_listing(body);
    ASSERT_FALSE(times) << body;
    EXPECT_EQ(times.error(), "error decoding response body");
  }

  StorageServer server;
  // A status of 200 alone is no proof of a listing: a web page in its place fails in the parser,
  // whose error names no address.
  server.set_fault(Route::list, {Fault::Kind::answer, 200, "<html>busy</html>", "text/html"});
  auto times = sb::list_cloud_times(server.url(), server.key(), "saves");
  ASSERT_FALSE(times);
  EXPECT_EQ(times.error(), "error decoding response body");
}

TEST(StorageClient, DateTimesBecomeWholeUtcSeconds) {
  struct Case {
    std::string text;
    std::optional<std::int64_t> seconds;
  };
  // Fractions round down, not towards zero: half a second before 1970 is -1. Offsets are
  // subtracted, so 13:05:22+02:00 and 06:35:22-04:30 both mean 11:05:22 UTC. The leap second
  // 23:59:60 counts as 23:59:59, one less than the 1483228800 of the new year. February 29 passes
  // in 2000, a leap year, and fails in 2001.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-12-16T11:05:22.333Z", 1797419122},
      {"2026-12-16T13:05:22.999999+02:00", 1797419122},
      {"2026-12-16T06:35:22-04:30", 1797419122},
      {"2026-12-16t11:05:22z", 1797419122},
      {"2026-12-16 11:05:22Z", 1797419122},
      {"1969-12-31T23:59:59.5Z", -1},
      {"2000-02-29T00:00:00Z", 951782400},
      {"2016-12-31T23:59:60Z", 1483228799},
      {"2001-02-29T00:00:00Z", std::nullopt},
      {"2026-12-16T11:05:22", std::nullopt},
      {"2026-12-16T11:05:22.Z", std::nullopt},
      {"2026-12-16T24:00:00Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-12-16T11:05:22+0200", std::nullopt},
      {"2026-12-16T11:05:22Z ", std::nullopt},
      {"", std::nullopt},
  };
  // Without an offset the moment is unknown, so such text gives no value; neither does text with
  // something left over after the offset.
  for (const auto& c : cases) EXPECT_EQ(sb::parse_rfc3339(c.text), c.seconds) << c.text;
}

TEST(StorageClient, StatusTextsUseTheStandardPhrases) {
  EXPECT_EQ(sb::status_text(404), "404 Not Found");
  EXPECT_EQ(sb::status_text(413), "413 Payload Too Large");
  EXPECT_EQ(sb::status_text(203), "203 Non-Authoritative Information");
  EXPECT_EQ(sb::status_text(599), "599 <unknown status code>");
  EXPECT_EQ(sb::status_text(299), "299 <unknown status code>");
}

namespace {

using quindle::ProgressPhase;
using quindle::test::RecordingProgress;

std::string patterned(std::size_t size) {
  std::string bytes(size, '\0');
  // The first term alone repeats every 256 bytes; the second shifts it by one every 251, so blocks
  // lost, doubled or swapped at such a distance change the result.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

TEST(StorageClientProgress, DownloadReportsItsBytesAsTheyArrive) {
  StorageServer server;
  auto bytes = patterned(400000);
  server.put("Mods.zip", bytes, "2025-01-01T00:00:00Z");
  // Slows the answer down so that steps arrive while bytes are still on their way; without it, the
  // download could be over in fewer than the four steps asked for below.
  server.set_download_pace(20000);
  RecordingProgress watched;
  auto downloaded =
      sb::download_object(server.url(), server.key(), "saves", "Mods.zip", {}, watched);
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_EQ(*downloaded, bytes);
  auto steps = watched.steps();
  ASSERT_GE(steps.size(), 4u);
  for (size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(steps[i].phase, ProgressPhase::download);
    EXPECT_EQ(steps[i].item, "Mods.zip");
    EXPECT_TRUE(steps[i].cancellable);
    if (i > 0) {
      // Equal counts are allowed, since a step may be reported without new bytes; going back is
      // not.
      EXPECT_GE(steps[i].bytes_done, steps[i - 1].bytes_done);
    }
  }
  EXPECT_EQ(steps.back().bytes_done, bytes.size());
  EXPECT_EQ(steps.back().bytes_total, bytes.size());
}

TEST(StorageClientProgress, CancelEndsAStalledDownloadAtOnce) {
  StorageServer server;
  server.put("Save.zip", patterned(100000), "2025-01-01T00:00:00Z");
  server.set_fault(Route::download, {Fault::Kind::stall_body, 200, "", "application/zip"});
  RecordingProgress watched;
  auto started = std::chrono::steady_clock::now();
  // Cancels from a second thread after 300 ms, while the main thread is blocked in the download.
  // The whole exchange may take 800 ms, which leaves the client about 500 ms to notice, without
  // waiting for new bytes.
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    watched.cancel();
  });
  // Default limits apply here; with the 400 ms of short_limits, the stall could end the download
  // close to the moment of the cancel and blur which of the two did it.
  auto downloaded =
      sb::download_object(server.url(), server.key(), "saves", "Save.zip", {}, watched);
  canceller.join();
  EXPECT_EQ(downloaded, quindle::Result<std::string>(quindle::fail(quindle::cancelled_error)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(800));
}

TEST(StorageClientProgress, UploadStopsUntilItsBodyIsSentAndNotAfter) {
  StorageServer server;
  // More than the sockets hold, so the body is still going out when the stop is asked for.
  RecordingProgress early;
  early.cancel();
  // The stop is set before the call, so these 64 MiB cannot be out by the time the client first
  // asks.
  auto big = patterned(64 << 20);
  EXPECT_EQ(sb::upload_object(server.url(), server.key(), "saves", "Save.zip", big, {}, early),
            quindle::Result<void>(quindle::fail(quindle::cancelled_error)));
  EXPECT_FALSE(server.object("Save.zip"));

  // A stop asked for once the whole body is out comes too late: the service may hold it already.
  class LateStop final : public quindle::Progress {
   public:
    // Flips the stop at the first step that may no longer be cancelled, the earliest moment at
    // which it is too late.
    void report(const quindle::ProgressStep& step) override {
      steps.push_back(step);
      if (!step.cancellable) late = true;
    }
    // True from then on, so the client would see the stop if it still asked; the upload has to
    // succeed all the same.
    bool cancelled() const override { return late; }
    std::vector<quindle::ProgressStep> steps;
    bool late = false;
  } late;
  auto bytes = patterned(3 << 20);
  ASSERT_TRUE(sb::upload_object(server.url(), server.key(), "saves", "Mods.zip", bytes, {}, late));
  EXPECT_EQ(server.object("Mods.zip"), bytes);
  ASSERT_FALSE(late.steps.empty());
  EXPECT_EQ(late.steps.front().phase, ProgressPhase::upload);
  EXPECT_EQ(late.steps.front().bytes_total, bytes.size());
  EXPECT_EQ(late.steps.back().bytes_done, bytes.size());
  // Proves that the stop was really set: if no step had been past cancelling, late would have
  // stayed false and the success above would show nothing.
  EXPECT_FALSE(late.steps.back().cancellable);
}

// What a private file holds, read back through it.
std::string content_of(const quindle::platform::TempFile& file) {
  std::string bytes(file.size(), '\0');
  // The check is not fatal because this function returns a value, and gtest's ASSERT macros work
  // only in functions that return void.
  EXPECT_TRUE(file.read_at(0, bytes.data(), bytes.size()));
  return bytes;
}

TEST(StorageClientFile, ObjectsGoOutOfAndComeIntoAPrivateFile) {
  quindle::test::TempDir dir;
  StorageServer server;
  auto bytes = patterned(5 << 20);
  auto outgoing = quindle::platform::make_temp_file(dir.path(), ".out.");
  ASSERT_TRUE(outgoing) << outgoing.error();
  ASSERT_TRUE(outgoing->append(bytes));
  RecordingProgress sent;
  ASSERT_TRUE(
      sb::upload_object(server.url(), server.key(), "saves", "Mods.zip", *outgoing, {}, sent));
  EXPECT_EQ(server.object("Mods.zip"), bytes);
  // The length has to be declared up front from the file's size, 5242880 bytes, not left open by
  // chunked sending.
  EXPECT_EQ(server.requests().back().header("Content-Length"), std::to_string(bytes.size()));
  ASSERT_FALSE(sent.steps().empty());
  EXPECT_EQ(sent.steps().back().bytes_total, bytes.size());
  EXPECT_EQ(sent.steps().back().bytes_done, bytes.size());

  auto incoming = quindle::platform::make_temp_file(dir.path(), ".in.");
  ASSERT_TRUE(incoming) << incoming.error();
  RecordingProgress received;
  ASSERT_TRUE(sb::download_object(server.url(), server.key(), "saves", "Mods.zip", *incoming, {},
                                  received));
  EXPECT_EQ(content_of(*incoming), bytes);
  EXPECT_EQ(received.steps().back().bytes_done, bytes.size());

  // Stopped before the body is out: nothing reaches the service.
  auto big = quindle::platform::make_temp_file(dir.path(), ".big.");
  ASSERT_TRUE(big && big->append(patterned(64 << 20)));
  RecordingProgress early;
  early.cancel();
  EXPECT_EQ(sb::upload_object(server.url(), server.key(), "saves", "Save.zip", *big, {}, early),
            quindle::Result<void>(quindle::fail(quindle::cancelled_error)));
  EXPECT_FALSE(server.object("Save.zip"));
}

TEST(StorageClientFile, ADownloadIntoAFileKeepsItsLimits) {
  sb::ClientLimits limits = short_limits;
  limits.connect_timeout = limits.stall_timeout = std::chrono::seconds(10);
  limits.download_bytes = 64 * 1024;
  const std::string over = "response body is larger than 65536 bytes";
  struct Case {
    const char* what;
    Fault fault;
    std::string error;  // after the address; empty for a success
    std::string content;
  };
  const Case cases[] = {
      {"at the limit",
       {Fault::Kind::answer, 200, std::string(65536, 'd')},
       "",
       std::string(65536, 'd')},
      {"declared over the limit", {Fault::Kind::answer, 200, std::string(65537, 'd')}, over, ""},
      {"endless", {Fault::Kind::endless_body, 200, std::string(999, 'd')}, over, ""},
      {"longer than declared", {Fault::Kind::overlong_body, 200, "0123456789"}, "", "01234"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before file and so destroyed after it, which lets the file go before its folder
    // does.
    quindle::test::TempDir dir;
    StorageServer server;
    server.set_fault(Route::download, c.fault);
    auto file = quindle::platform::make_temp_file(dir.path(), ".in.");
    ASSERT_TRUE(file) << file.error();
    auto fetched =
        sb::download_object(server.url(), server.key(), "saves", "Save.zip", *file, limits);
    if (c.error.empty()) {
      ASSERT_TRUE(fetched) << fetched.error();
      EXPECT_EQ(content_of(*file), c.content);
    } else {
      ASSERT_FALSE(fetched);
      EXPECT_EQ(fetched.error(), "error decoding response body for url (" + server.url() +
                                     "/storage/v1/object/saves/Save.zip): " + c.error);
      // How much was written before the failure is left open, but the file must not have grown
      // past the limit, so an endless body cannot fill the disk.
      EXPECT_LE(file->size(), limits.download_bytes);
    }
  }
}

}  // namespace

// Setting up a Supabase bucket as friends meet it, through quindle-cli against the storage
// stand-in acting as the real service does for an anon key under row-level security policies:
// the connection check, what a refused upload or delete says beside the service's own words,
// the address mistakes, the bucket that looks empty to a key that may not read it, and the
// invite code that carries the settings to a second PC.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "app/invite.h"
#include "archive/archive.h"
#include "common/base32.h"
#include "common/base64.h"
#include "support/cli.h"
#include "support/os.h"
#include "support/scoped_env.h"
#include "support/storage_server.h"
#include "support/temp_tree.h"
#include "support/two_pcs.h"

namespace quindle {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Policies;
using test::run_cli;
using test::write_file;

constexpr auto service_key = "sb_secret_connection_0a1b2c";
constexpr auto dash = "\u2013";

// A legacy key of the anon role, as the dashboard shows it.
std::string anon_key(const std::string& secret) {
  // Builds the middle of a token of three parts joined by dots. The role is readable there, which
  // is how the check can name the kind of key, and the argument only makes one test's key differ
  // from another's. Padding is stripped because such tokens carry none.
  auto payload = base64(R"({"role":"anon","ref":")" + secret + R"("})");
  while (payload.ends_with("=")) payload.pop_back();
  return "eyJhbGciOiJIUzI1NiJ9." + payload + ".c2lnbmF0dXJl";
}

// A line break at the end adds no empty line, a last line without one still counts, and empty
// lines in between are kept: "a\n\nb" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A PC whose settings name the folders and the stand-in's bucket, with the key given.
struct Friend {
  // Declared before save and mods because their initialisers call home.root().
  test::IsolatedHome home;
  fs::path save = home.root() / "game/Saves";
  fs::path mods = home.root() / "game/Mods";

  Friend(const test::StorageServer& server, const std::string& key, const std::string& url = "") {
    write_file(save / "SaveGame_1/Money.json", R"({"LifetimeEarnings":100})");
    write_file(mods / "Example.dll", "dll");
    write_file(mods.parent_path() / "Schedule I.exe", "MZ");
    configure({{"save_path", save.string()},
               {"mods_path", mods.string()},
               {"supabase_url", url.empty() ? server.url() : url},
               {"supabase_key", key},
               {"bucket_name", server.bucket()}});
  }
  // Replaces the settings as a whole: a name left out ends up unset. One test leaves out the key
  // on purpose and then expects to be told that it is not set, so a call that changes one setting
  // must repeat the others it still needs.
  void configure(const json& config) {
    auto saved = test::invoke_cli("set_config", json{{"config", config}}.dump());
    EXPECT_EQ(saved.exit_code, 0) << saved.err;
  }
};

// An archive of a friend's folder holding one file.
std::string archive_of(const std::string& content) {
  // The folder is deleted on return, so the archive is handed back as bytes. If packing fails, the
  // failure is recorded and an empty string returned.
  test::TempDir folder;
  write_file(folder / "SaveGame_1/Money.json", content);
  auto bytes = archive::pack_folder(folder.path());
  EXPECT_TRUE(bytes) << bytes.error().text;
  return bytes ? *bytes : std::string();
}

std::string works(const std::string& what) { return what + ": works"; }
// One of three verdicts on a right. This one is a definite refusal and names the missing policy,
// works is a success, and untold is for a step the check could not judge. The bucket's name is
// fixed in the text, so it fits only servers whose bucket is "saves".
std::string may_not(const std::string& what, const std::string& policy) {
  return what + ": the key may not " + dash + " add a policy for " + policy +
         " on storage.objects for bucket \"saves\"";
}
std::string untold(const std::string& what, const std::string& why) {
  return what + ": could not be told " + dash + " " + why;
}
const std::string list_line = "List the bucket (to see what friends uploaded)";
const std::string read_line = "Read an object (to fetch)";
const std::string create_line = "Create an object (a first upload, taking the play session)";
const std::string overwrite_line =
    "Overwrite an object (every later upload, renewing the play session)";
const std::string delete_line = "Delete an object (ending the play session)";
const std::string untried =
    "Not tried: it needs an object of the check's own, which the key may not create";

// PostgreSQL takes "with check" for an insert policy, since there is no existing row to test,
// while select and delete policies take "using". The text must match the program's output to the
// letter, because it is meant to be pasted.
std::string policy(const std::string& command) {
  return "create policy \"Quindle " + command + " saves\" on storage.objects for " + command +
         " to anon" + (command == "insert" ? " with check" : " using") + " (bucket_id = 'saves');";
}

// The check's objects are told from friends' files by their prefix, as the full name is not known
// beforehand.
std::vector<std::string> check_objects(const test::StorageServer& server) {
  std::vector<std::string> names;
  for (const auto& name : server.names())
    if (name.starts_with(".quindle-check-")) names.push_back(name);
  return names;
}

TEST(ConnectionCheck, EachRowOfPoliciesSaysWhatTheKeyMayNotDoAndWhatToPaste) {
  const std::string key = anon_key("friends");
  const std::string anon_line =
      "The key is the anon key: row-level security policies on storage.objects decide what it "
      "may do.";
  struct Row {
    const char* what;
    // In the order select, insert, update, delete, as the rows below show; an empty list grants
    // none of them.
    Policies policies;
    std::vector<std::string> rights;  // the five lines of the rights
    std::vector<std::string> sql;     // the policies to paste, in order
    // True where the key may insert but not delete: the check can then create its own object and
    // not remove it.
    bool left_behind;
  };
  // Without a select policy a listing comes back empty instead of refused, so listing and reading
  // are reported as undecided, yet the select policy is still among those to paste. Overwriting
  // and deleting are tried only on the check's own object, so a key that may not insert leaves
  // both undecided as well.
  const std::vector<Row> rows = {
      {"no policies",
       {},
       {untold(list_line,
               "The bucket looks empty to this key: it is empty, or the key may not list it"),
        untold(read_line, "Not tried: there is nothing to read"), may_not(create_line, "insert"),
        untold(overwrite_line, untried), untold(delete_line, untried)},
       {policy("select"), policy("insert"), policy("update"), policy("delete")},
       false},
      {"select only",
       {true, false, false, false},
       {works(list_line), works(read_line), may_not(create_line, "insert"),
        untold(overwrite_line, untried), untold(delete_line, untried)},
       {policy("insert"), policy("update"), policy("delete")},
       false},
      {"select and insert",
       {true, true, false, false},
       {works(list_line), works(read_line), works(create_line), may_not(overwrite_line, "update"),
        may_not(delete_line, "delete")},
       {policy("update"), policy("delete")},
       true},
      {"all four",
       {true, true, true, true},
       {works(list_line), works(read_line), works(create_line), works(overwrite_line),
        works(delete_line)},
       {},
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    test::StorageServer server(service_key);
    server.add_policy_key(key, row.policies);
    // Gives a key with only select something to read, since it cannot create an object of its own.
    // The content is no archive, which the check does not mind.
    server.put("Save.zip", "a friend's save", "2026-12-16T11:05:22.000Z");
    Friend pc(server, key);

    auto checked = run_cli({"check"});
    // Status 0 is expected only when there is nothing to paste; an undecided right counts against
    // it just as a refused one does.
    EXPECT_EQ(checked.exit_code, row.sql.empty() ? 0 : 1) << checked.err;
    auto lines = lines_of(checked.out);
    std::vector<std::string> expected = {"Supabase " + server.url() + ", bucket \"saves\"",
                                         anon_line};
    expected.insert(expected.end(), row.rights.begin(), row.rights.end());
    if (!row.sql.empty()) {
      expected.push_back(
          "To let the key do what it may not, paste this into the SQL editor of the Supabase "
          "dashboard:");
      expected.insert(expected.end(), row.sql.begin(), row.sql.end());
    }
    // The leftover's name has to come from the server, because the expected line quotes it in
    // full.
    auto left = check_objects(server);
    if (row.left_behind) {
      ASSERT_EQ(left.size(), 1u);
      expected.push_back("The check's own object " + left.front() + " could not be removed " +
                         dash +
                         " delete it on the Storage page of the dashboard, or check again once "
                         "the key may delete.");
    } else {
      EXPECT_EQ(left, std::vector<std::string>());
    }
    EXPECT_EQ(lines, expected);
    // Nothing but the check's own object was ever written.
    EXPECT_EQ(server.object("Save.zip"), "a friend's save");
    // The time is compared too: writing the same bytes back would leave the content equal but move
    // the time.
    EXPECT_EQ(server.updated_at("Save.zip"), "2026-12-16T11:05:22.000Z");

    // Once the key may delete, the next check removes what the last one left.
    if (row.left_behind) {
      // Grants the same key all four rights on the same server. The second check must then clear
      // its own object and the one left from the first run.
      server.add_policy_key(key, {true, true, true, true});
      auto again = run_cli({"check"});
      EXPECT_EQ(again.exit_code, 0) << again.out;
      EXPECT_EQ(check_objects(server), std::vector<std::string>());
    }
  }
}

TEST(ConnectionCheck, TellsTheServiceKeyAndABucketThatCannotBeReached) {
  test::StorageServer server(service_key);
  Friend pc(server, service_key);
  auto checked = run_cli({"check"});
  EXPECT_EQ(checked.exit_code, 0) << checked.out;
  auto lines = lines_of(checked.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            "The key is a secret key: it bypasses every policy, so whoever has it may do anything "
            "in this project's storage, delete the bucket included. Friends are better given an "
            "anon key with the policies below.");
  // The address, the kind of key and the five rights make seven lines, so no policies and no
  // leftover notice were printed.
  EXPECT_EQ(lines.size(), 7u) << checked.out;

  auto answer = json::parse(test::invoke_cli("check_connection").out);
  EXPECT_EQ(answer["key"], "secret");
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["rights"].size(), 5u);
  for (const auto& right : answer["rights"]) EXPECT_EQ(right["works"], true) << right;
  EXPECT_TRUE(answer["sql"].is_null());

  pc.configure(
      {{"supabase_url", server.url()}, {"supabase_key", service_key}, {"bucket_name", "savez"}});
  auto missing = run_cli({"check"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.out.find("The bucket could not be reached: Bucket \"savez\" not found"),
            std::string::npos)
      << missing.out;
  // Holds for all the checks above together: the successful ones removed what they created, and
  // the one with the wrong bucket name created nothing here.
  EXPECT_EQ(server.names(), std::vector<std::string>());

  // The key is missing from this list, which unsets it and leaves two of the three Supabase
  // settings.
  pc.configure({{"supabase_url", server.url()}, {"bucket_name", "saves"}});
  auto half = run_cli({"check"});
  EXPECT_EQ(half.exit_code, 1);
  EXPECT_EQ(half.err, std::string("Supabase is only half set up: the key is not set ") + dash +
                          " fill in all three, or set a cloud folder instead\n");
}

// The texts a player met before stay as they were, word for word; what they mean for the player
// follows on a line of its own.
TEST(RefusalHints, PolicyRefusalsOfUploadAndReleaseSayWhatTheKeyMayNotDo) {
  const std::string key = anon_key("hints");
  // The service's answer as it stands. The HTTP status around it is 400 while the body says 403,
  // so the status alone does not tell a policy refusal from another bad request.
  const std::string policy_body =
      R"({"statusCode":"403","error":"Unauthorized","message":"new row violates row-level security policy"})";
  struct Case {
    const char* what;
    Policies policies;
    std::vector<std::string> args;
    std::size_t mods_bytes;  // over 6 MB goes up through the resumable endpoint
    std::string text;
    std::string hint;
  };
  // The hint says what the key could know. With select it sees Save.zip and is told it may not
  // overwrite; with no policies the same object is invisible, so the same push is called an
  // upload. The resumable endpoint answers 403 with a bare message, and the hint must come out
  // alike.
  const std::vector<Case> cases = {
      {"an overwrite the key may not make",
       {true, true, false, false},
       {"push", "save"},
       0,
       "Upload failed: 400 Bad Request " + policy_body,
       std::string("The key may not overwrite Save.zip in bucket \"saves\" (a row-level security "
                   "policy refused it) ") +
           dash + " see Check connection"},
      {"an upload of a key that sees nothing",
       {},
       {"push", "save"},
       0,
       "Upload failed: 400 Bad Request " + policy_body,
       std::string("The key may not upload Save.zip in bucket \"saves\" (a row-level security "
                   "policy refused it) ") +
           dash + " see Check connection"},
      {"an overwrite through the resumable endpoint",
       {true, true, false, false},
       {"push", "mods"},
       7'000'000,
       "Upload failed: 403 Forbidden new row violates row-level security policy",
       std::string("The key may not overwrite Mods.zip in bucket \"saves\" (a row-level security "
                   "policy refused it) ") +
           dash + " see Check connection"},
      {"a release of a friend's session",
       {true, true, false, false},
       {"session", "release"},
       0,
       R"(Delete failed: 400 Bad Request {"statusCode":"403","error":"Unauthorized","message":"Access denied"})",
       std::string("The key may not delete Session.json in bucket \"saves\" (a row-level "
                   "security policy refused it) ") +
           dash + " see Check connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::StorageServer server(service_key);
    server.add_policy_key(key, c.policies);
    const auto save = archive_of(R"({"LifetimeEarnings":10})");
    const auto mods = archive_of("mods");
    server.put("Save.zip", save, "2026-12-16T11:05:22.000Z");
    server.put("Mods.zip", mods, "2026-12-16T11:05:22.000Z");
    server.put("Session.json",
               R"({"player":"Ann","pc":"other-pc","since":1797419122,"renewed":1797419122,)"
               R"("stale_after":180})",
               "2026-12-16T11:05:22.000Z");
    Friend pc(server, key);
    if (c.mods_bytes > 0) {
      // Random bytes hardly compress, so the packed folder stays above 6 MB; zeros would shrink to
      // almost nothing and take the ordinary endpoint. The fixed seed makes the content the same
      // on each run.
      std::string noise(c.mods_bytes, '\0');
      std::mt19937 random(7);
      for (auto& byte : noise) byte = static_cast<char>(random());
      write_file(pc.mods / "Big.bin", noise);
    }
    auto args = c.args;
    // Keeps the program's own guards from stopping the push, so that the refusal comes from the
    // storage.
    if (args.front() == "push") args.push_back("--force");
    auto output = run_cli(args);
    EXPECT_EQ(output.exit_code, 1) << output.out;
    // Compared whole: the service's words on the first line, the hint on the second, and nothing
    // else.
    EXPECT_EQ(output.err, c.text + "\n" + c.hint + "\n");
    EXPECT_EQ(server.object("Save.zip"), save);
    EXPECT_EQ(server.object("Mods.zip"), mods);
  }
}

TEST(RefusalHints, AnArchiveOverTheProjectsLimitIsToldItsSizeAndTheLimit) {
  test::StorageServer server(service_key);
  // 50 times 1,048,576, that is 52,428,800 bytes, which the message gives as 50 MB. The 51 MiB
  // file is 53,477,376 bytes, given as 53.5 MB.
  server.set_size_limit(std::uint64_t{50} << 20);
  Friend pc(server, service_key);
  // 51 MiB that deflate cannot shrink.
  std::string noise(std::size_t{51} << 20, '\0');
  std::mt19937 random(11);
  for (auto& byte : noise) byte = static_cast<char>(random());
  write_file(pc.mods / "Big.bin", noise);

  auto output = run_cli({"push", "mods"});
  EXPECT_EQ(output.exit_code, 1) << output.out;
  EXPECT_EQ(output.err,
            std::string("Upload failed: 413 Payload Too Large Maximum size exceeded\n") +
                "Mods.zip is 53.5 MB and this project takes at most 50 MB per file "
                "(the free plan's limit)\n");
  // Refused when the upload was made, before any byte went.
  for (const auto& request : server.requests()) EXPECT_NE(request.method, "PATCH");
  // A refused upload must not leave an empty or partial object that a friend could fetch.
  EXPECT_EQ(server.object("Mods.zip"), std::nullopt);
}

// A closed loopback port, where nothing listens.
std::string closed_port_url() {
  // listen_on_loopback reports the chosen port through its argument. The socket is closed at once,
  // so the address is well formed but a connection to it is refused.
  int port = 0;
  test::close_socket(test::listen_on_loopback(port));
  return "http://127.0.0.1:" + std::to_string(port);
}

TEST(AddressHints, MistakesInTheAddressAreToldBesideTheTransportsWords) {
  test::StorageServer server(service_key);
  auto host_port = server.url().substr(std::string("http://").size());
  auto closed = closed_port_url();
  struct Case {
    const char* what;
    std::string url;
    // Only the beginning is compared, since what follows in the failure's text is left open; the
    // hint on the second line must match exactly.
    std::string starts;  // the failure's own text
    std::string hint;
  };
  const std::vector<Case> cases = {
      {"https to a plain-HTTP server", "https://" + host_port,
       "error sending request for url (https://" + host_port + "/storage/v1/object/list/saves)",
       "The server at " + host_port + " does not answer https " + dash +
           " a local or self-hosted Supabase without TLS is reached with an address that starts "
           "with http://"},
      {"nothing listening", closed,
       "error sending request for url (" + closed + "/storage/v1/object/list/saves)",
       "Nothing answers at " + closed.substr(7) + " " + dash +
           " is the Supabase address right, and is the server running?"},
      {"the API path pasted", server.url() + "/storage/v1/", "List failed: 404 Not Found",
       "The Supabase address ends in /storage/v1, which Quindle adds itself " + std::string(dash) +
           " use " + server.url()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Friend pc(server, service_key, c.url);
    // The pull begins by listing the bucket, which is why the first two failures quote the list
    // address.
    auto output = run_cli({"pull"});
    EXPECT_EQ(output.exit_code, 1);
    auto lines = lines_of(output.err);
    ASSERT_EQ(lines.size(), 2u) << output.err;
    EXPECT_TRUE(lines[0].starts_with(c.starts)) << lines[0];
    EXPECT_EQ(lines[1], c.hint);
    // Said, never rewritten.
    EXPECT_EQ(json::parse(test::invoke_cli("get_config").out)["supabase_url"], c.url);
  }
}

TEST(AddressHints, SettingsThatLookWrongAreSavedWithAWarning) {
  test::StorageServer server(service_key);
  Friend pc(server, service_key);
  auto set = run_cli({"config", "set", "supabase_url", "127.0.0.1:54321"});
  // A doubtful address is a warning, not an error: the command succeeds, the words go to stderr
  // and the value is stored as typed.
  EXPECT_EQ(set.exit_code, 0);
  EXPECT_EQ(set.err, std::string("The Supabase address \"127.0.0.1:54321\" has no scheme ") + dash +
                         " it should start with https://\n");
  EXPECT_EQ(json::parse(test::invoke_cli("get_config").out)["supabase_url"], "127.0.0.1:54321");
  // The window's "Paths saved." warnings are the same answer.
  auto config = json::parse(test::invoke_cli("get_config").out);
  config["supabase_url"] = "https://xyz.supabase.co/storage/v1";
  auto saved = test::invoke_cli("set_config", json{{"config", config}}.dump());
  EXPECT_EQ(json::parse(saved.out)["warnings"],
            json::array({std::string("The Supabase address ends in /storage/v1, which Quindle "
                                     "adds itself ") +
                         dash + " use https://xyz.supabase.co"}));

  // A setup left half done says which setting is missing instead of showing dashes only.
  EXPECT_EQ(run_cli({"config", "unset", "supabase_key"}).exit_code, 0);
  // The status still succeeds with a half-finished setup and carries the reason in its output,
  // whereas the check ends with 1 for the same state.
  auto status = run_cli({"status"});
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_NE(status.out.find(std::string("Supabase is only half set up: the key is not set ") +
                            dash + " fill in all three, or set a cloud folder instead"),
            std::string::npos)
      << status.out;
  EXPECT_EQ(json::parse(run_cli({"status", "--json"}).out)["cloud_error"],
            std::string("Supabase is only half set up: the key is not set ") + dash +
                " fill in all three, or set a cloud folder instead");
}

// A full bucket answers an empty listing to a key without select: the status must not read it as
// a bucket nobody uploaded to.
TEST(EmptyListing, AKeyThatMayNotReadIsToldTheBucketOnlyLooksEmpty) {
  const std::string key = anon_key("empty");
  const std::string looks_empty =
      std::string("The bucket looks empty to this key ") + dash +
      " if friends have uploaded, the key may not read it (see Check connection)";
  // There are two ways to learn that the key is at fault: the connection check, or an upload that
  // a policy refuses. Each gets a fresh server and home, so neither can profit from what the other
  // found.
  for (bool by_check : {false, true}) {
    SCOPED_TRACE(by_check ? "found by the check" : "an upload refused by a policy");
    test::StorageServer server(service_key);
    server.add_policy_key(key, {});
    server.put("Save.zip", "a friend's save", "2026-12-16T11:05:22.000Z");
    Friend pc(server, key);
    // Every call starts the program anew, so a warning that appears after the check or the push
    // must have been kept between runs, not in memory.
    auto warning = [] { return json::parse(run_cli({"status", "--json"}).out)["cloud_warning"]; };
    // Nothing tells yet that the key is the reason.
    EXPECT_TRUE(warning().is_null());
    if (by_check)
      EXPECT_EQ(run_cli({"check"}).exit_code, 1);
    else
      EXPECT_EQ(run_cli({"push", "save", "--force"}).exit_code, 1);
    EXPECT_EQ(warning(), looks_empty);
    auto shown = run_cli({"status"});
    EXPECT_NE(shown.out.find("\n" + looks_empty + "\n"), std::string::npos) << shown.out;

    // A key that may read, once the settings change, is not warned about.
    server.add_policy_key(key + "2", {true, false, false, false});
    // Only the key differs from before. The warning belongs to the old key, and this one sees
    // Save.zip in the listing, so it has to disappear.
    pc.configure({{"save_path", pc.save.string()},
                  {"mods_path", pc.mods.string()},
                  {"supabase_url", server.url()},
                  {"supabase_key", key + "2"},
                  {"bucket_name", "saves"}});
    EXPECT_TRUE(warning().is_null());
  }
}

TEST(InviteCode, Base32RoundTripsEveryByteAndRefusesWhatIsNotIt) {
  std::string every_byte;
  for (int byte = 0; byte < 256; ++byte) every_byte += static_cast<char>(byte);
  // Takes 0 to 12 one by one, then 73, 134, 195 and 256. The short lengths cover each remainder by
  // five, the group size of Base32, and the last one holds every byte value.
  for (std::size_t length = 0; length <= every_byte.size(); length += length < 12 ? 1 : 61) {
    auto bytes = every_byte.substr(256 - length);
    // Takes the bytes from the end of the range, so even the shortest inputs have the high bit set
    // and would show a mistake with signed characters.
    auto text = base32(bytes);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
    EXPECT_EQ(from_base32(text), bytes) << text;
    std::string lowered;
    // The cast is needed because tolower is undefined for negative values, which a plain char may
    // hold.
    for (char c : text) lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(from_base32(lowered), bytes) << lowered;
  }
  EXPECT_EQ(base32("foobar"), "MZXW6YTBOI");
  // One digit, three or six over name no whole byte; a digit outside the alphabet, padding, or
  // bits set beyond the last byte are not Base32 of anything.
  for (std::string text : {"M", "MZX", "MZXW6Y", "MZ1W", "MZXW6===", "MZXW6YTBOJ"})
    EXPECT_EQ(from_base32(text), std::nullopt) << text;
}

TEST(InviteCode, CarriesTheSettingsThroughWhatAChatDoesToALine) {
  // Picks values that are easy to spoil: letters outside ASCII, a port and a path, quotation marks
  // like those stripped from a pasted code, and the characters + / = that Base64 uses.
  const app::Invite invite{"https://\u00e9t\u00e9.example:8443/base", "saves \"of\" ours",
                           anon_key("chat") + "+/="};
  auto code = app::invite_code(invite);
  ASSERT_TRUE(code.starts_with("QUINDLE1-"));
  // The prefix is nine characters long, so the search starts at 9; the rest must be Base32 digits
  // without padding.
  EXPECT_EQ(code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", 9), std::string::npos);
  EXPECT_EQ(app::read_invite_code(code), invite);
  std::string lowered;
  for (char c : code) lowered += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Small letters, surrounding blanks, quotes and brackets, and breaks inside the code must not
  // matter. The last two insert a zero-width space and a no-break space, which take several bytes
  // in UTF-8 and are not ASCII blanks.
  for (const auto& pasted : {lowered, "  " + code + "\r\n", "`" + code + "`", "\"" + code + "\"",
                             "<" + code + ">", code.substr(0, 40) + "\n" + code.substr(40),
                             code.substr(0, 30) + "\u200b" + code.substr(30),
                             code.substr(0, 20) + "\u00a0" + code.substr(20)})
    EXPECT_EQ(app::read_invite_code(pasted), invite) << pasted;

  // Any one letter changed, or any end cut off, is refused with words that repeat nothing of it.
  const std::string unreadable = std::string("This is not a whole Quindle invite code ") + dash +
                                 " ask for it again and paste the whole line";
  for (std::size_t at = 9; at < code.size(); ++at) {
    auto changed = code;
    // Swapping in Q, or R where Q already stands, guarantees a real change that is still a proper
    // Base32 digit, so a check of the alphabet alone would not notice it.
    changed[at] = changed[at] == 'Q' ? 'R' : 'Q';
    for (const auto& damaged : {changed, code.substr(0, at)}) {
      auto read = app::read_invite_code(damaged);
      ASSERT_FALSE(read) << damaged;
      EXPECT_EQ(read.error().kind, ErrorKind::invalid);
      EXPECT_EQ(read.error().text, unreadable);
    }
  }
  EXPECT_FALSE(app::read_invite_code(""));
  EXPECT_FALSE(app::read_invite_code("QUINDLE1-"));
  // Without the prefix even an undamaged code is refused.
  EXPECT_FALSE(app::read_invite_code(code.substr(9)));
}

// The settings travel in one line; a second PC that joins with it has the same three, and a code
// damaged on the way is refused without the key in what is shown.
TEST(Invite, AFriendJoinsWithTheCodeAndADamagedOneIsRefused) {
  test::StorageServer server(service_key);
  test::Pc first, second;
  {
    // Puts the first PC's environment in place for the plain run_cli calls, and only within this
    // block. Later calls name their PC through test::cli or test::invoke.
    auto env = first.env();
    for (auto [name, value] : {std::pair{"supabase_url", server.url() + "/"},
                               {"supabase_key", std::string(service_key)},
                               {"bucket_name", std::string("saves")}})
      ASSERT_EQ(run_cli({"config", "set", name, value}).exit_code, 0);
  }
  auto invited = test::cli(first, {"invite"});
  ASSERT_EQ(invited.exit_code, 0) << invited.err;
  // The code must be alone on stdout so that it can be copied or piped; the warning about the
  // service key goes to stderr.
  ASSERT_EQ(lines_of(invited.out).size(), 1u);
  auto code = lines_of(invited.out).front();
  EXPECT_TRUE(code.starts_with("QUINDLE1-")) << code;
  EXPECT_EQ(code.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", 9), std::string::npos);
  EXPECT_EQ(code.find(service_key), std::string::npos);
  // The service key travels with a warning.
  EXPECT_NE(invited.err.find("bypasses every policy"), std::string::npos) << invited.err;

  // Damaged: a letter changed, the end cut off, another code's prefix.
  auto changed = code;
  changed[code.size() / 2] = changed[code.size() / 2] == 'A' ? 'B' : 'A';
  for (const auto& damaged :
       {changed, code.substr(0, code.size() - 5), "QUINDLE2-" + code.substr(9)}) {
    auto refused = test::cli(second, {"join", damaged});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_EQ(refused.err, std::string("This is not a whole Quindle invite code ") + dash +
                               " ask for it again and paste the whole line\n");
    EXPECT_EQ(refused.out, "");
    // Asked after each damaged code, so a refusal that had already stored part of the settings
    // would be caught.
    EXPECT_TRUE(json::parse(test::invoke(second, "get_config").out)["supabase_key"].is_null());
  }

  // Broken into words on the command line, none of which is ever echoed back.
  auto split = test::cli(second, {"join", code.substr(0, 50), code.substr(50)});
  EXPECT_EQ(split.exit_code, 0) << split.err;

  // As a chat might deliver it: wrapped, in small letters, in a code block.
  std::string chatted = "```\n";
  // Breaks the code every 60 characters and indents what follows. The second PC has already joined
  // by now, so this also shows that joining again works.
  for (std::size_t at = 0; at < code.size(); at += 60) chatted += code.substr(at, 60) + "\n ";
  for (auto& c : chatted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  chatted += "```";
  auto joined = test::cli(second, {"join", chatted});
  EXPECT_EQ(joined.exit_code, 0) << joined.out << joined.err;
  auto lines = lines_of(joined.out);
  ASSERT_GE(lines.size(), 3u);
  // The slash at the end of the address set on the first PC survives the journey unchanged. The
  // next line is the connection check's heading, so joining saves the settings and then runs the
  // check.
  EXPECT_EQ(lines[0], "Joined bucket \"saves\" at " + server.url() + "/.");
  EXPECT_EQ(lines[1], "Supabase " + server.url() + "/, bucket \"saves\"");
  EXPECT_EQ(joined.out.find(service_key), std::string::npos);

  // Compares the three settings an invite carries; the folders are each PC's own and are left out.
  auto settings = [](const test::Pc& pc) {
    auto config = json::parse(test::invoke(pc, "get_config").out);
    return json{{"supabase_url", config["supabase_url"]},
                {"supabase_key", config["supabase_key"]},
                {"bucket_name", config["bucket_name"]}};
  };
  EXPECT_EQ(settings(second), settings(first));
  EXPECT_EQ(check_objects(server), std::vector<std::string>());
}

}  // namespace
}  // namespace quindle

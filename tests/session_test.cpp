// The play session's lease: its record, its object in the bucket and its file in the cloud
// folder, and the player_name setting.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "cloud_folder/folder_lease.h"
#include "record/lease.h"
#include "record/play_session.h"
#include "settings/settings.h"
#include "supabase/session_object.h"
#include "support/results.h"
#include "support/scoped_env.h"
#include "support/storage_server.h"
#include "support/temp_tree.h"

namespace quindle {
namespace {

namespace fs = std::filesystem;

// The second column is verdict and value in one. Where it is empty, parse_lease must refuse the
// text; otherwise it is the stale_after that must come out. One missing or mistyped field refuses
// the whole lease, and only stale_after may be left out.
TEST(Lease, ReadsBackWhatItWritesAndNothingButAWholeLease) {
  // The round trip holds only while stale_after is no greater than lease_stale_seconds, because
  // reading cuts a larger value down. The quotes and the non-ASCII letter in the name exercise the
  // escaping.
  Lease lease{"Ann \u00e9 \"the\" host", "0123456789abcdef0123456789abcdef", 1797589718, 1797589778,
              120};
  EXPECT_EQ(parse_lease(lease_text(lease)), lease);
  struct Case {
    std::string text;
    std::optional<std::int64_t> stale_after;  // nothing: not a lease
  };
  // Reading brings stale_after into the range from 1 to lease_stale_seconds: 60 stays, 100000 is
  // cut to the top, 0 is raised to 1, and a missing value counts as the top.
  const Case cases[] = {
      {R"({"player":"A","pc":"p","since":1,"renewed":2,"stale_after":60})", 60},
      {R"({"player":"A","pc":"p","since":1,"renewed":2})", lease_stale_seconds},
      // A holder may only ever shorten the wait.
      {R"({"player":"A","pc":"p","since":1,"renewed":2,"stale_after":100000})",
       lease_stale_seconds},
      {R"({"player":"A","pc":"p","since":1,"renewed":2,"stale_after":0})", 1},
      {R"({"player":"A","pc":"","since":1,"renewed":2})", std::nullopt},
      {R"({"player":"A","pc":"p","since":"1","renewed":2})", std::nullopt},
      {R"({"player":5,"pc":"p","since":1,"renewed":2})", std::nullopt},
      {R"({"pc":"p","since":1,"renewed":2})", std::nullopt},
      {"[]", std::nullopt},
      {"", std::nullopt},
      {"{\"player\":", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = parse_lease(c.text);
    // Past this check both sides are full or both are empty, so the expected value can be
    // dereferenced whenever a lease was read.
    ASSERT_EQ(read.has_value(), c.stale_after.has_value());
    if (read) {
      EXPECT_EQ(read->stale_after, *c.stale_after);
    }
  }
}

// judge_lease is handed the lease's age in seconds and compares it with the stale_after of 180.
// The bound is inclusive: 180 is still live, 181 is stale.
TEST(Lease, LiveUntilItsStaleTimeHasPassed) {
  Lease lease{"Ann", "pc-a", 100, 200, 180};
  EXPECT_TRUE(judge_lease(lease, 180, "pc-b").live);
  EXPECT_FALSE(judge_lease(lease, 181, "pc-b").live);
  // A clock behind the holder's.
  EXPECT_TRUE(judge_lease(lease, -30, "pc-b").live);
  // A lease holds a PC back only when it is live and carries another PC's id. At age 0 pc-b must
  // wait but pc-a, the holder, need not; at age 181 pc-b is free to go on.
  EXPECT_TRUE(held_elsewhere(judge_lease(lease, 0, "pc-b")));
  EXPECT_FALSE(held_elsewhere(judge_lease(lease, 0, "pc-a")));
  EXPECT_FALSE(held_elsewhere(judge_lease(lease, 181, "pc-b")));
}

// The bucket refuses to create an object that exists unless asked to replace it; the lease
// relies on that so that of two PCs taking it at once only one does.
TEST(Lease, TheBucketsLeaseIsCreatedOnceReplacedAndDeleted) {
  test::StorageServer server("key");
  auto url = server.url();
  Lease mine{"Ann", "pc-a", 100, 100, 180};
  Lease theirs{"Bob", "pc-b", 100, 100, 180};
  // There are two layers here: the Result fails when the bucket could not be read, while the
  // optional inside it is empty when the bucket holds no lease.
  auto none = supabase::read_bucket_lease(url, "key", server.bucket());
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  // Losing the race is an answer, false, and not an error. The read that follows must still find
  // Ann's lease, which shows that the refused create changed nothing.
  EXPECT_EQ(supabase::create_bucket_lease(url, "key", server.bucket(), mine), Result<bool>(true));
  EXPECT_EQ(supabase::create_bucket_lease(url, "key", server.bucket(), theirs),
            Result<bool>(false));
  auto read = supabase::read_bucket_lease(url, "key", server.bucket());
  ASSERT_TRUE(read && *read) << (read ? "none" : read.error().text);
  EXPECT_EQ((*read)->lease, mine);
  // Aged by the service's clock, whatever the lease's own times say.
  EXPECT_LE((*read)->age, 1);
  EXPECT_GE((*read)->age, 0);

  // Writing replaces the object where creating would refuse; the changed renewed time shows up in
  // the object's own text.
  mine.renewed = 160;
  ASSERT_TRUE(supabase::write_bucket_lease(url, "key", server.bucket(), mine));
  EXPECT_EQ(parse_lease(*server.object("Session.json")), mine);
  // The second round removes an object that is already gone and must succeed too, so a removal can
  // be repeated.
  for (int removal = 0; removal < 2; ++removal) {
    auto removed = supabase::remove_bucket_lease(url, "key", server.bucket());
    EXPECT_TRUE(removed) << removed.error();
  }
  EXPECT_FALSE(server.object("Session.json"));

  // A refused key has to come back as a failure, since an empty optional would look like a bucket
  // that nobody holds.
  auto refused = supabase::read_bucket_lease(url, "wrong key", server.bucket());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("The Supabase key was refused"), std::string::npos)
      << refused.error();
}

TEST(Lease, TheCloudFoldersLeaseIsCreatedOnceReplacedAndRemoved) {
  test::TempDir drive;
  auto folder = drive / "Sync";
  // Here renewed is the current time, so an age of at most one second also holds by the lease's
  // own times.
  Lease mine{"Ann", "pc-a", 100, record::now_seconds(), 180};
  auto none = cloud_folder::read_folder_lease(folder);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  EXPECT_EQ(cloud_folder::create_folder_lease(folder, mine), Result<bool>(true));
  EXPECT_EQ(cloud_folder::create_folder_lease(folder, {"Bob", "pc-b", 1, 1, 180}),
            Result<bool>(false));
  auto read = cloud_folder::read_folder_lease(folder);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->lease, mine);
  EXPECT_LE((*read)->age, 1);
  ASSERT_TRUE(cloud_folder::remove_folder_lease(folder));
  // As in the bucket, removing a lease that is no longer there succeeds.
  ASSERT_TRUE(cloud_folder::remove_folder_lease(folder));
  EXPECT_FALSE(fs::exists(folder / "Session.json"));
  // What is not a lease holds nothing back.
  test::write_file(folder / "Session.json", "{\"player\": \"Ann\", \"pc\": ");
  // A file cut off in mid-write reads like an absent one: success with an empty optional.
  auto garbage = cloud_folder::read_folder_lease(folder);
  ASSERT_TRUE(garbage);
  EXPECT_FALSE(*garbage);
}

TEST(Lease, ThisPcKeepsItsIdAndNamesItsPlayer) {
  test::IsolatedHome home;
  auto id = record::this_pc_id();
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(id->size(), 32u);
  // The id must be the same on a second call, because held_elsewhere tells this PC's own lease
  // from another's by it.
  EXPECT_EQ(record::this_pc_id(), id);
  SyncConfig config;
  config.player_name = "  Ann  ";
  EXPECT_EQ(record::player_name(config), "Ann");
  // A blank name counts as none: player_name must then supply some other text that is not empty.
  config.player_name = " ";
  EXPECT_FALSE(record::player_name(config).empty());
  EXPECT_NE(record::player_name(config), " ");
}

// Unlike the other fields, which are written as null when unset, player_name is left out
// altogether. When set it comes last, so bucket_name's line gains a comma.
TEST(Settings, ThePlayerNameIsWrittenOnlyWhenSet) {
  SyncConfig config;
  config.bucket_name = "saves";
  auto text = config_file_text(config);
  EXPECT_EQ(text.find("player_name"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\"bucket_name\": \"saves\"\n}")) << text;
  config.player_name = "Ann";
  text = config_file_text(config);
  EXPECT_TRUE(text.ends_with("\"bucket_name\": \"saves\",\n  \"player_name\": \"Ann\"\n}")) << text;
  EXPECT_EQ(parse_config_text(text), Result<SyncConfig>(config));
}

}  // namespace
}  // namespace quindle

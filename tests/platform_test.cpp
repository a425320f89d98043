#include "platform/platform.h"

#include <gtest/gtest.h>

#include <string>

#include "support/os.h"
#include "support/temp_tree.h"

namespace quindle::platform {
namespace {

TEST(ReadFile, ReadsARegularFileAndRefusesAnythingElse) {
  test::TempDir dir;
  test::write_file(dir / "small", "content");
  test::write_file(dir / "big", std::string(101, 'x'));
  std::filesystem::create_directory(dir / "folder");
  // Without FIFOs (Windows) the name is simply missing, which must fail as well.
  ASSERT_TRUE(test::on_windows() || test::make_fifo(dir / "fifo"));

  EXPECT_EQ(read_file(dir / "small", 100), "content");
  EXPECT_EQ(read_file(dir / "big", 101), std::string(101, 'x'));
  // None of these may hang or abort: each is an error text.
  for (const char* name : {"big", "folder", "fifo", "missing"}) {
    SCOPED_TRACE(name);
    auto read = read_file(dir / name, 100);
    ASSERT_FALSE(read);
    EXPECT_FALSE(read.error().empty());
  }
  EXPECT_EQ(read_file(dir / "missing", 100).error(), os_error_text(ENOENT));
}

}  // namespace
}  // namespace quindle::platform

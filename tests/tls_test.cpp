/*
 * Checks that the storage client refuses an HTTPS server that presents a self-signed certificate.
 * A local server is started, one listing call is made to it, and the call must fail before any
 * request is answered.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "supabase/storage_client.h"
#include "support/results.h"
#include "support/scoped_env.h"
#include "support/tls_server.h"

// Apart from the other storage client tests: the HTTPS stand-in is Debian's cpp-httplib, which is
// built for Linux only.

namespace sb = quindle::supabase;

namespace {

// Both limits are 400 ms, so a call that stalls fails soon instead of holding up the run.
constexpr sb::ClientLimits short_limits{std::chrono::milliseconds(400),
                                        std::chrono::milliseconds(400)};

}  // namespace

TEST(StorageClient, RefusesAServerWhoseCertificateIsNotTrusted) {
  quindle::test::TempDir folder;
  quindle::test::SelfSignedServer server(folder.path());
  const std::string key = "tls-secret-key";
  auto result = sb::list_cloud_times(server.url(), key, "saves", short_limits);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text.starts_with("error sending request for url (" + server.url() +
                                              "/storage/v1/object/list/saves): "))
      << result.error();
  EXPECT_NE(result.error().text.find("certificate"), std::string::npos) << result.error().text;
  // The error text ends up where people read it, so it must not carry the key.
  EXPECT_EQ(result.error().text.find(key), std::string::npos);
  EXPECT_EQ(server.requests_answered(), 0);
}

/*
 * Shows that a URL loaded before a Store keeps its old value while a later Load sees the new one.
 */
#include "config/settings.h"

#include <gtest/gtest.h>

TEST(AtomicUrl, ReadersKeepTheirSnapshotAcrossASwap) {
  config::AtomicUrl url(util::Url{.scheme = "http", .host = "a:1"});
  auto before = url.Load();
  url.Store(util::Url{.scheme = "http", .host = "b:2"});
  EXPECT_EQ(before->host, "a:1");
  EXPECT_EQ(url.Load()->host, "b:2");
}

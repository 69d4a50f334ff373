// The hashes of staged files, taken on the run's hashing thread while the
// run goes on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/files/files.h"
#include "host/transfer/staged_hash.h"

namespace zirn::host {
namespace {

// The SHA-256 of no bytes.
constexpr char kEmptySha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

class Staged : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/zirn-staged-hash-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  static void WriteWhole(const std::string& path, const std::string& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  // A file of its own bytes for each i (its size and contents differ).
  std::string Numbered(int i) {
    const std::string path = dir_ + "/IMG_" + std::to_string(i) + ".JPG";
    WriteWhole(path, std::string(static_cast<size_t>(1 + (i * 7919) % 90000), static_cast<char>(i)));
    return path;
  }
  std::string dir_;
};

// Written by another thread in pieces of odd sizes, some larger than a read
// of the hashing thread: the hash is the whole file's.
TEST_F(Staged, IsTheHashOfTheWholeFile) {
  const std::string path = dir_ + "/IMG_0001.JPG";
  std::thread writer([&] {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string piece;
    for (int i = 0; i < 300; ++i) {
      piece.assign(static_cast<size_t>(1 + (i * 7919) % 90000), static_cast<char>(i));
      ASSERT_EQ(write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    }
    close(fd);
  });
  writer.join();
  StagedHashes hashes;
  StagedDigest digest;
  std::string error;
  ASSERT_TRUE(hashes.Queue(path, &digest, &error)) << error;
  const std::string hashed = digest.Wait(&error);
  EXPECT_EQ(hashed, Sha256OfFile(path, &error)) << error;
  EXPECT_EQ(hashed.size(), 64u);
}

TEST_F(Staged, OfAFileNeverWrittenIsAnError) {
  StagedHashes hashes;
  StagedDigest digest;
  std::string error;
  EXPECT_FALSE(hashes.Queue(dir_ + "/never.JPG", &digest, &error));
  EXPECT_NE(error.find("never.JPG"), std::string::npos) << error;
  EXPECT_FALSE(digest.Valid());
  EXPECT_EQ(digest.Wait(&error), "");
  EXPECT_FALSE(error.empty());
}

// Opened when queued, read on the hashing thread: a read that fails there
// (a folder opens, but does not read) is said when the digest is waited for.
TEST_F(Staged, AReadThatFailsLaterIsAnErrorOfItsDigest) {
  const std::string folder = dir_ + "/not-a-file";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  StagedHashes hashes;
  StagedDigest digest;
  std::string error;
  ASSERT_TRUE(hashes.Queue(folder, &digest, &error)) << error;
  EXPECT_EQ(digest.Wait(&error), "");
  EXPECT_NE(error.find("not-a-file"), std::string::npos) << error;
}

TEST_F(Staged, StartsAfreshForEachFile) {
  const std::string a = dir_ + "/a", b = dir_ + "/b";
  WriteWhole(a, "first");
  WriteWhole(b, "");
  StagedHashes hashes;
  StagedDigest first, second;
  std::string error;
  ASSERT_TRUE(hashes.Queue(a, &first, &error)) << error;
  ASSERT_TRUE(hashes.Queue(b, &second, &error)) << error;
  EXPECT_EQ(second.Wait(), kEmptySha256);
  EXPECT_EQ(first.Wait(), Sha256OfFile(a, &error));
}

// The run renames the staged file into place right after queueing it, or
// removes it when it is not wanted: the file queued is hashed all the same.
TEST_F(Staged, AFileMovedOrRemovedOnceQueuedIsStillHashed) {
  const std::string moved = Numbered(1), removed = Numbered(2);
  std::string error;
  const std::string movedSha = Sha256OfFile(moved, &error), removedSha = Sha256OfFile(removed, &error);
  StagedHashes hashes;
  StagedDigest a, b;
  ASSERT_TRUE(hashes.Queue(moved, &a, &error)) << error;
  ASSERT_TRUE(hashes.Queue(removed, &b, &error)) << error;
  ASSERT_EQ(std::rename(moved.c_str(), (dir_ + "/placed.JPG").c_str()), 0);
  ASSERT_EQ(unlink(removed.c_str()), 0);
  EXPECT_EQ(a.Wait(&error), movedSha) << error;
  EXPECT_EQ(b.Wait(&error), removedSha) << error;
}

// Far more files than may wait at once, queued faster than they are hashed:
// each digest is its own file's.
TEST_F(Staged, MoreFilesThanMayWaitEachGetTheirOwnHash) {
  const int files = static_cast<int>(StagedHashes::kInFlight) * 4;
  std::vector<std::string> paths, expected;
  std::string error;
  for (int i = 0; i < files; ++i) {
    paths.push_back(Numbered(i));
    expected.push_back(Sha256OfFile(paths.back(), &error));
  }
  StagedHashes hashes;
  std::vector<StagedDigest> digests(static_cast<size_t>(files));
  for (int i = 0; i < files; ++i)
    ASSERT_TRUE(hashes.Queue(paths[i], &digests[i], &error)) << error;
  for (int i = 0; i < files; ++i) EXPECT_EQ(digests[i].Wait(), expected[i]) << paths[i];
}

// The history waits for a row's hash on its own thread, after the run (and
// its hashing thread) may be gone: every digest queued has its value then,
// for each of its copies, waited for at once.
TEST_F(Staged, DigestsOutliveTheRunThatQueuedThem) {
  const int files = static_cast<int>(StagedHashes::kInFlight);
  std::vector<std::string> expected;
  std::vector<StagedDigest> digests(static_cast<size_t>(files));
  std::string error;
  {
    StagedHashes hashes;
    for (int i = 0; i < files; ++i) {
      const std::string path = Numbered(i);
      expected.push_back(Sha256OfFile(path, &error));
      ASSERT_TRUE(hashes.Queue(path, &digests[i], &error)) << error;
    }
  }
  std::vector<std::string> seen(static_cast<size_t>(files) * 2);
  std::vector<std::thread> waiters;
  for (size_t i = 0; i < seen.size(); ++i) {
    const StagedDigest copy = digests[i / 2];
    waiters.emplace_back([copy, &seen, i] { seen[i] = copy.Wait(); });
  }
  for (std::thread& t : waiters) t.join();
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], expected[i / 2]) << "file " << i / 2;
}

}  // namespace
}  // namespace zirn::host

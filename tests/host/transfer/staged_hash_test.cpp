// The hashes of staged files, taken on the run's hashing thread as they are
// written and while the run goes on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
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
    WriteWhole(path,
               std::string(static_cast<size_t>(1 + (i * 7919) % 90000), static_cast<char>(i)));
    return path;
  }
  std::string dir_;
};

// Written in pieces of odd sizes, some before the follower starts and some
// after, with pauses: the hash is the file's, whatever the follower saw when.
TEST_F(Staged, IsTheHashOfTheWholeFile) {
  const std::string path = dir_ + "/IMG_0001.JPG";
  StagedHashes hashes;
  const StagedDigest digest = hashes.Begin(path);
  std::thread writer([&] {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string piece;
    for (int i = 0; i < 300; ++i) {
      piece.assign(static_cast<size_t>(1 + (i * 7919) % 9000), static_cast<char>(i));
      ASSERT_EQ(write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
      if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    close(fd);
  });
  writer.join();
  std::string error;
  ASSERT_TRUE(hashes.End(&error)) << error;
  const std::string followed = digest.Wait(&error);
  EXPECT_EQ(followed, Sha256OfFile(path, &error)) << error;
  EXPECT_EQ(followed.size(), 64u);
}

TEST_F(Staged, OfAFileNeverWrittenIsAnError) {
  StagedHashes hashes;
  const StagedDigest digest = hashes.Begin(dir_ + "/never.JPG");
  std::string error;
  EXPECT_FALSE(hashes.End(&error));
  EXPECT_NE(error.find("never.JPG"), std::string::npos) << error;
  error.clear();
  EXPECT_EQ(digest.Wait(&error), "");
  EXPECT_NE(error.find("never.JPG"), std::string::npos) << error;
}

// A download that failed: its file is not hashed, whatever it holds, and
// the next file is hashed as if it were the first.
TEST_F(Staged, AFileDroppedOrBegunOverIsGivenUp) {
  const std::string failed = Numbered(1), overtaken = Numbered(2), next = Numbered(3);
  StagedHashes hashes;
  const StagedDigest dropped = hashes.Begin(failed);
  hashes.Drop();
  const StagedDigest begunOver = hashes.Begin(overtaken);
  const StagedDigest digest = hashes.Begin(next);
  std::string error;
  ASSERT_TRUE(hashes.End(&error)) << error;
  EXPECT_EQ(dropped.Wait(&error), "");
  EXPECT_NE(error.find("IMG_1.JPG"), std::string::npos) << error;
  EXPECT_EQ(begunOver.Wait(), "");
  EXPECT_EQ(digest.Wait(&error), Sha256OfFile(next, &error)) << error;
  EXPECT_FALSE(hashes.End(&error)) << "nothing is being written";
}

// Opened by the end at the latest, read on the hashing thread: a read that
// fails there (a folder opens, but does not read) is said when the digest
// is waited for.
TEST_F(Staged, AReadThatFailsLaterIsAnErrorOfItsDigest) {
  const std::string folder = dir_ + "/not-a-file";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  StagedHashes hashes;
  const StagedDigest digest = hashes.Begin(folder);
  std::string error;
  ASSERT_TRUE(hashes.End(&error)) << error;
  EXPECT_EQ(digest.Wait(&error), "");
  EXPECT_NE(error.find("not-a-file"), std::string::npos) << error;
}

TEST_F(Staged, StartsAfreshForEachFile) {
  const std::string a = dir_ + "/a", b = dir_ + "/b";
  WriteWhole(a, "first");
  WriteWhole(b, "");
  StagedHashes hashes;
  std::string error;
  const StagedDigest first = hashes.Begin(a);
  ASSERT_TRUE(hashes.End(&error)) << error;
  const StagedDigest second = hashes.Begin(b);
  ASSERT_TRUE(hashes.End(&error)) << error;
  EXPECT_EQ(second.Wait(), kEmptySha256);
  EXPECT_EQ(first.Wait(), Sha256OfFile(a, &error));
}

// The run renames the staged file into place right after its end, or
// removes it when it is not wanted: the file ended is hashed all the same.
TEST_F(Staged, AFileMovedOrRemovedOnceEndedIsStillHashed) {
  const std::string moved = Numbered(1), removed = Numbered(2);
  std::string error;
  const std::string movedSha = Sha256OfFile(moved, &error),
                    removedSha = Sha256OfFile(removed, &error);
  StagedHashes hashes;
  const StagedDigest a = hashes.Begin(moved);
  ASSERT_TRUE(hashes.End(&error)) << error;
  ASSERT_EQ(std::rename(moved.c_str(), (dir_ + "/placed.JPG").c_str()), 0);
  const StagedDigest b = hashes.Begin(removed);
  ASSERT_TRUE(hashes.End(&error)) << error;
  ASSERT_EQ(unlink(removed.c_str()), 0);
  EXPECT_EQ(a.Wait(&error), movedSha) << error;
  EXPECT_EQ(b.Wait(&error), removedSha) << error;
}

// Far more files than may wait at once, ended faster than they are hashed:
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
  std::vector<StagedDigest> digests;
  for (int i = 0; i < files; ++i) {
    digests.push_back(hashes.Begin(paths[i]));
    ASSERT_TRUE(hashes.End(&error)) << error;
  }
  for (int i = 0; i < files; ++i) EXPECT_EQ(digests[i].Wait(), expected[i]) << paths[i];
}

// The history waits for a row's hash on its own thread, after the run (and
// its hashing thread) may be gone: every digest of a file ended has its
// value then, for each of its copies, waited for at once; the file still
// being written when the run went is given up.
TEST_F(Staged, DigestsOutliveTheRunThatBeganThem) {
  const int files = static_cast<int>(StagedHashes::kInFlight) - 1;
  std::vector<std::string> expected;
  std::vector<StagedDigest> digests;
  StagedDigest unfinished;
  std::string error;
  {
    StagedHashes hashes;
    for (int i = 0; i < files; ++i) {
      const std::string path = Numbered(i);
      expected.push_back(Sha256OfFile(path, &error));
      digests.push_back(hashes.Begin(path));
      ASSERT_TRUE(hashes.End(&error)) << error;
    }
    unfinished = hashes.Begin(Numbered(files));
  }
  EXPECT_EQ(unfinished.Wait(), "");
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

// The hash of a file taken while another thread writes it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "host/transfer/staged_hash.h"
#include "host/files/files.h"

namespace zirn::host {
namespace {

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
  std::string dir_;
};

// Written in pieces of odd sizes, some before the follower starts and some
// after, with pauses: the hash is the file's, whatever the follower saw when.
TEST_F(Staged, IsTheHashOfTheWholeFile) {
  const std::string path = dir_ + "/IMG_0001.JPG";
  StagedHash hash;
  hash.Begin(path);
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
  const std::string followed = hash.End(&error);
  EXPECT_EQ(followed, Sha256OfFile(path, &error)) << error;
  EXPECT_EQ(followed.size(), 64u);
}

TEST_F(Staged, OfAFileNeverWrittenIsAnError) {
  StagedHash hash;
  hash.Begin(dir_ + "/never.JPG");
  std::string error;
  EXPECT_EQ(hash.End(&error), "");
  EXPECT_NE(error.find("never.JPG"), std::string::npos) << error;
}

TEST_F(Staged, StartsAfreshForEachFile) {
  const std::string a = dir_ + "/a", b = dir_ + "/b";
  WriteWhole(a, "first");
  WriteWhole(b, "");
  StagedHash hash;
  std::string error;
  hash.Begin(a);
  EXPECT_EQ(hash.End(&error), Sha256OfFile(a, &error));
  hash.Begin(b);
  // The SHA-256 of no bytes.
  EXPECT_EQ(hash.End(&error), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace zirn::host

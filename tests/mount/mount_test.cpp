// The card as a folder: what programs see in it, byte for byte and time for
// time, and how it ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <random>

#include "tests/mount/mount_fixture.h"
#include "tests/support/case_name.h"
#include "tests/support/utc.h"

namespace zirn::test {
namespace {

// Everything the card's folders hold, keyed as the mount shows it (100CANON/IMG_0001.JPG).
std::map<std::string, std::string> CardFiles(const fs::path& card) {
  // The bytes are read from the card's own folder and not through the mount, so they can serve as
  // the expected side of a comparison. FilesUnder leaves out names that begin with a dot.
  std::map<std::string, std::string> files;
  for (const auto& [path, bytes] : FilesUnder(card / "DCIM")) files[path] = bytes;
  return files;
}

struct Copier {
  const char* name;
  // The text is a printf format. A command that needs a folder twice uses the numbered forms %1$s
  // (mount point) and %2$s (copy) throughout, since numbered and plain forms cannot be mixed in
  // one format.
  const char* command;  // %s: the mount point, then the copy's folder
};

class MountCopyTest : public MountTest, public ::testing::WithParamInterface<Copier> {};

TEST_P(MountCopyTest, CopiesTheWholeCardByteForByte) {
  ASSERT_TRUE(Mount()) << zirn_->Err();
  const fs::path out = root_ / "copy";
  char command[4096];
  // Both folders go in already quoted for the shell, so the commands in the table put no quotes of
  // their own around them.
  std::snprintf(command, sizeof command, GetParam().command, Quoted(point_.string()).c_str(),
                Quoted(out.string()).c_str());
  ASSERT_EQ(Shell(command), 0) << command << "\n" << zirn_->Err();
  const std::map<std::string, std::string> card = CardFiles(card_);
  // Two empty maps would compare equal, so the card must hold something before the comparison
  // means anything.
  ASSERT_FALSE(card.empty());
  // The copy also holds .thumbnails, which FilesUnder skips by default, so what is left must match
  // the card exactly, with no file missing or added.
  EXPECT_EQ(FilesUnder(out), card);
  // The thumbnails came along: a PNG for each JPEG, RAW and movie.
  const std::map<std::string, std::string> thumbnails = FilesUnder(out / ".thumbnails", true);
  for (const char* name :
       {"100CANON/IMG_0001.png", "100CANON/MVI_0010.png", "101CANON/CRW_0014.png"}) {
    ASSERT_EQ(thumbnails.count(name), 1u) << name;
    // The first eight bytes are the PNG signature, enough to show that an image came through and
    // not an error text or an empty file.
    EXPECT_EQ(thumbnails.at(name).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << name;
  }
  EXPECT_EQ(thumbnails.count("100CANON/IMG_0005.png"), 1u);
  EXPECT_EQ(thumbnails.size(), 14u) << "12 JPEGs, a movie and a RAW file; no sound or sidecar";
}

INSTANTIATE_TEST_SUITE_P(
    Copiers, MountCopyTest,
    ::testing::Values(Copier{"cp -r", "cp -r %s/. %s"}, Copier{"rsync -a", "rsync -a %s/ %s"},
                      Copier{"find and cat",
                             "mkdir -p %2$s && cd %1$s && find . -type f | "
                             "while read f; do mkdir -p %2$s/$(dirname \"$f\"); "
                             "cat \"$f\" > %2$s/\"$f\" || exit 1; done"}),
    [](const auto& test) { return CaseName(test.param.name); });

TEST_F(MountTest, ListsEveryFileWithItsSizeModesAndOwnerWithoutReadingIt) {
  // Mount returns once zirn reports the card attached, so the tests can look at paths straight
  // away. What zirn wrote on standard error is shown if that does not happen.
  ASSERT_TRUE(Mount()) << zirn_->Err();
  const std::map<std::string, std::string> card = CardFiles(card_);
  std::vector<std::string> seen;
  for (auto it = fs::recursive_directory_iterator(point_); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::directory_entry& entry = *it;
    const std::string relative = fs::relative(entry.path(), point_).string();
    if (relative == ".thumbnails") {
      it.disable_recursion_pending();  // made on first read: looked at elsewhere
      continue;
    }
    struct stat st {};
    ASSERT_EQ(lstat(entry.path().c_str(), &st), 0) << relative;
    EXPECT_EQ(st.st_uid, getuid()) << relative;
    EXPECT_EQ(st.st_gid, getgid()) << relative;
    if (S_ISDIR(st.st_mode)) {
      // The mask 07777 drops the file type and keeps the permission bits. Folders can be read and
      // entered but not written, which is 0555; files below are 0444.
      EXPECT_EQ(st.st_mode & 07777, 0555u) << relative;
      continue;
    }
    seen.push_back(relative);
    EXPECT_EQ(st.st_mode & 07777, 0444u) << relative;
    // Each file seen must be on the card, and the counts must agree after the loop. Together the
    // two checks show that the mount lists the same set of files.
    ASSERT_EQ(card.count(relative), 1u) << relative;
    EXPECT_EQ(static_cast<size_t>(st.st_size), card.at(relative).size()) << relative;
  }
  EXPECT_EQ(seen.size(), card.size());
  // Listing asked nothing of the cache: no file was downloaded.
  EXPECT_EQ(CacheBytes(), 0u);
}

struct ClockCase {
  const char* name;
  const char* file;
  std::vector<std::string> options;
  // The moment in UTC seconds, which can be compared with st_mtime whatever zone the test itself
  // runs in.
  time_t expected;
};

class MountClockTest : public MountTest, public ::testing::WithParamInterface<ClockCase> {};

// Berlin keeps summer time (UTC+2) from late March to late October.
TEST_P(MountClockTest, FileTimesAreTheCameraClockAsGetSetsThem) {
  // The zone is set for the child alone. The test process keeps its own TZ, as st_mtime is the
  // same number in any zone.
  const std::map<std::string, std::string> berlin = {{"TZ", "Europe/Berlin"}};
  ASSERT_TRUE(Mount(GetParam().options, berlin)) << zirn_->Err();
  struct stat st {};
  ASSERT_EQ(stat((point_ / GetParam().file).c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, GetParam().expected);
  // The same as get gives the files it places, for every file of the card.
  std::vector<std::string> args = {"--simulate=" + card_.string(), "--quiet", "get", "-o",
                                   (root_ / "got").string()};
  // get receives the same options as the mount, so a --time-shift applies to both sides of the
  // comparison.
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  std::map<std::string, std::string> env = env_;
  env["TZ"] = "Europe/Berlin";
  ASSERT_EQ(RunZirn(MakeRun(args, env)).status, 0);
  for (const auto& [path, bytes] : CardFiles(card_)) {
    struct stat mounted {
    }, got{};
    ASSERT_EQ(stat((point_ / path).c_str(), &mounted), 0) << path;
    // get places the files directly in its output folder, so the card folder is dropped:
    // 100CANON/IMG_0001.JPG is looked up as got/IMG_0001.JPG.
    ASSERT_EQ(stat((root_ / "got" / fs::path(path).filename()).c_str(), &got), 0) << path;
    EXPECT_EQ(mounted.st_mtime, got.st_mtime) << path;
  }
}

// The first picture reads 09:12:30 in May, which is 07:12:30 UTC at UTC+2, or 06:12:30 with the
// shift of -1:00. The December reading of 17:45 is 16:45 UTC at UTC+1. The last case moves
// 23:58:30 on 31 December by two minutes to 00:00:30 on 1 January in Berlin, which is still
// 23:00:30 on 31 December in UTC.
INSTANTIATE_TEST_SUITE_P(
    Clocks, MountClockTest,
    ::testing::Values(
        ClockCase{"summer reading", "100CANON/IMG_0001.JPG", {}, Utc(2002, 5, 4, 7, 12) + 30},
        ClockCase{"winter reading", "101CANON/IMG_0011.JPG", {}, Utc(2002, 12, 24, 16, 45)},
        ClockCase{"summer reading an hour fast",
                  "100CANON/IMG_0001.JPG",
                  {"--time-shift", "-1:00"},
                  Utc(2002, 5, 4, 6, 12) + 30},
        ClockCase{"shifted across new year",
                  "101CANON/IMG_0012.JPG",
                  {"--time-shift", "+0:02"},
                  Utc(2002, 12, 31, 23, 0) + 30}),
    [](const auto& test) { return CaseName(test.param.name); });

TEST_F(MountTest, FoldersTakeTheNewestTimeOfWhatTheyHold) {
  ASSERT_TRUE(Mount({}, {{"TZ", "Europe/Berlin"}})) << zirn_->Err();
  time_t newestOfAll = 0;
  for (const char* folder : {"100CANON", "101CANON"}) {
    time_t newest = 0;
    // The expected time is worked out from the mounted files themselves, so the test does not
    // depend on particular dates on the card.
    for (const auto& entry : fs::directory_iterator(point_ / folder)) {
      struct stat st {};
      ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
      newest = std::max(newest, st.st_mtime);
    }
    struct stat st {};
    ASSERT_EQ(stat((point_ / folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, newest) << folder;
    newestOfAll = std::max(newestOfAll, newest);
  }
  struct stat top {};
  ASSERT_EQ(stat(point_.c_str(), &top), 0);
  // The top folder holds no picture dates of its own here: it takes the later of the two folders'
  // newest times.
  EXPECT_EQ(top.st_mtime, newestOfAll);
}

TEST_F(MountTest, TwoReadersOfOneFileAndAReadAtAnOffsetGetTheCardsBytes) {
  ASSERT_TRUE(Mount()) << zirn_->Err();
  const std::string expected = ReadFile((CardFolder("101CANON") / "CRW_0014.CRW").string());
  // A file of this size takes many reads, which gives the two readers a chance to overlap.
  ASSERT_GT(expected.size(), 100000u);
  const std::string path = (point_ / "101CANON" / "CRW_0014.CRW").string();
  auto readAll = [&] { return ReadFile(path); };
  // The async policy starts a real thread. With the default policy the call could be deferred
  // until get(), and wait_for would then not report ready.
  std::future<std::string> first = std::async(std::launch::async, readAll);
  std::future<std::string> second = std::async(std::launch::async, readAll);
  ASSERT_EQ(first.wait_for(60s), std::future_status::ready);
  ASSERT_EQ(second.wait_for(60s), std::future_status::ready);
  // A plain comparison inside EXPECT_TRUE keeps a failure from printing the whole file, as
  // EXPECT_EQ would.
  EXPECT_TRUE(first.get() == expected) << "the first reader's copy differs";
  EXPECT_TRUE(second.get() == expected) << "the second reader's copy differs";

  // A file never read before, read from its middle first.
  const std::string other = ReadFile((CardFolder("100CANON") / "IMG_0003.JPG").string());
  const int fd = open((point_ / "100CANON" / "IMG_0003.JPG").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string middle(1000, '\0');
  // Half the length puts the first read well away from the start, so bytes from the front of the
  // file would not match.
  const off_t at = static_cast<off_t>(other.size() / 2);
  EXPECT_EQ(pread(fd, middle.data(), middle.size(), at), static_cast<ssize_t>(middle.size()));
  EXPECT_EQ(middle, other.substr(static_cast<size_t>(at), middle.size()));
  // Past the end: nothing, at the end: the last bytes.
  char tail[64];
  // A read that starts exactly at the end returns 0. One that starts 10 bytes before it returns
  // those 10, although 64 were asked for.
  EXPECT_EQ(pread(fd, tail, sizeof tail, static_cast<off_t>(other.size())), 0);
  EXPECT_EQ(pread(fd, tail, sizeof tail, static_cast<off_t>(other.size() - 10)), 10);
  EXPECT_EQ(std::string(tail, 10), other.substr(other.size() - 10));
  close(fd);
}

TEST_F(MountTest, NothingThatWouldChangeTheCardIsAllowedWithoutAllowDelete) {
  ASSERT_TRUE(Mount()) << zirn_->Err();
  const fs::path file = point_ / "100CANON" / "IMG_0001.JPG";
  // errno is cleared before each call so that a value left by an earlier one cannot satisfy the
  // check.
  errno = 0;
  EXPECT_NE(unlink(file.c_str()), 0);
  EXPECT_EQ(errno, EROFS);
  errno = 0;
  // The refusal has to come when the file is opened, before a program could believe it may write.
  EXPECT_LT(open(file.c_str(), O_WRONLY), 0);
  EXPECT_EQ(errno, EROFS);
  errno = 0;
  EXPECT_NE(mkdir((point_ / "new").c_str(), 0755), 0);
  EXPECT_EQ(errno, EROFS);
  errno = 0;
  EXPECT_NE(rename(file.c_str(), (point_ / "100CANON" / "X.JPG").c_str()), 0);
  EXPECT_EQ(errno, EROFS);
  // The check looks at the card's folder and not at the mount, which might show a file that is no
  // longer there.
  EXPECT_TRUE(fs::exists(CardFolder("100CANON") / "IMG_0001.JPG"));
}

struct DeleteCase {
  const char* name;
  std::vector<std::string> options;
  // When true, a get run fetches the file before the mount starts, with the same state folder, so
  // the mount can find out about it.
  bool downloadedBefore;
  // The errno that unlink must give. EROFS means the mount takes no deletions, EPERM that this one
  // file may not go.
  int error;  // 0: deleted
};

class MountDeleteTest : public MountTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(MountDeleteTest, UnlinkDeletesOnTheCameraOnlyAsAllowed) {
  const DeleteCase& c = GetParam();
  // Set in all the cases, the refused ones too, so that they differ just in their options and in
  // the earlier download.
  const std::map<std::string, std::string> deletes = {{"ZIRN_SIM_DELETE", "1"}};
  if (c.downloadedBefore) {
    std::map<std::string, std::string> env = env_;
    env["ZIRN_SIM_DELETE"] = "1";
    ASSERT_EQ(RunZirn(MakeRun({"--simulate=" + card_.string(), "--quiet", "get", "IMG_0002.JPG",
                               "-o", (root_ / "got").string()},
                              env))
                  .status,
              0);
  }
  ASSERT_TRUE(Mount(c.options, deletes)) << zirn_->Err();
  const fs::path file = point_ / "100CANON" / "IMG_0002.JPG";
  errno = 0;
  const int result = unlink(file.c_str());
  // errno has no meaning after a success, so a successful unlink is turned into 0 before it is
  // compared with the expected value.
  EXPECT_EQ(result == 0 ? 0 : errno, c.error) << std::strerror(errno);
  const bool gone = c.error == 0;
  // The card itself is checked: the file must be gone exactly when unlink was expected to succeed.
  // A refused deletion must leave it in place.
  EXPECT_EQ(!fs::exists(CardFolder("100CANON") / "IMG_0002.JPG"), gone) << "on the card";
  // The listing is read anew after a deletion: the others stay where they were.
  EXPECT_TRUE(Eventually([&] { return fs::exists(file) != gone; }, 10s)) << "in the mount";
  // The file after the deleted one must still give its own bytes, which would fail if the new
  // listing moved names to the wrong pictures.
  EXPECT_EQ(ReadFile((point_ / "100CANON" / "IMG_0003.JPG").string()),
            ReadFile((CardFolder("100CANON") / "IMG_0003.JPG").string()));
}

// An earlier download does not help without --allow-delete. With it, the download decides between
// EPERM and success, and --allow-delete=any lifts that condition.
INSTANTIATE_TEST_SUITE_P(
    Rules, MountDeleteTest,
    ::testing::Values(DeleteCase{"not allowed", {}, true, EROFS},
                      DeleteCase{"allowed, never downloaded", {"--allow-delete"}, false, EPERM},
                      DeleteCase{"allowed, downloaded before", {"--allow-delete"}, true, 0},
                      DeleteCase{"allowed for any file", {"--allow-delete=any"}, false, 0}),
    [](const auto& test) { return CaseName(test.param.name); });

TEST_F(MountTest, ACardLargerThanTheCacheIsReadWholeWithinTheBound) {
  // 200 KiB of room: the card's 940 KB go through it, and its RAW file
  // (384 KB) is larger than the whole cache.
  constexpr uint64_t kRoom = 200 * 1024;
  ASSERT_TRUE(Mount({"--cache-size", "200K"})) << zirn_->Err();
  // Going through the whole card in one mount makes the files compete for the room, so earlier
  // ones have to give way to later ones.
  for (const auto& [path, bytes] : CardFiles(card_)) {
    EXPECT_TRUE(ReadFile((point_ / path).string()) == bytes) << path;
    // The kernel tells of a file closed after close() returned: the cache
    // is back within its room once it has heard.
    EXPECT_TRUE(Eventually([&] { return CacheBytes() <= kRoom; }, 10s))
        << "the cache holds " << CacheBytes() << " bytes after " << path;
  }
  // Read again after eviction: fetched anew, the same bytes.
  EXPECT_TRUE(ReadFile((point_ / "100CANON/IMG_0001.JPG").string()) ==
              ReadFile((CardFolder("100CANON") / "IMG_0001.JPG").string()));
  // This file alone is larger than the cache, so reading it a second time cannot be served from a
  // complete copy kept there.
  EXPECT_TRUE(ReadFile((point_ / "101CANON/CRW_0014.CRW").string()) ==
              ReadFile((CardFolder("101CANON") / "CRW_0014.CRW").string()));
}

TEST_F(MountTest, AFileLargerThanTheCacheIsStreamedAndGivesItsBytesBack) {
  // 5 MiB of random bytes from a camera at USB 1.1 speed, a cache of 2 MiB:
  // the file is read as it comes and what is far behind the reader goes
  // back to the disk.
  constexpr uint64_t kRoom = 2u << 20;
  std::string big(5u << 20, '\0');
  // The fixed seed gives the same bytes on each run. Unlike one repeated byte, they also reveal a
  // block that was served from the wrong offset.
  std::mt19937 random(7);
  for (char& c : big) c = static_cast<char>(random());
  // The file is put on the card before the mount starts, so it is part of the first listing.
  WriteFile((CardFolder("100CANON") / "MVI_0020.AVI").string(), big);
  ASSERT_TRUE(Mount({"--cache-size", "2M"}, {{"ZIRN_SIM_PACED", "1"}})) << zirn_->Err();
  const int fd = open((point_ / "100CANON" / "MVI_0020.AVI").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string got;
  uint64_t most = 0;
  char buffer[128 * 1024];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    got.append(buffer, static_cast<size_t>(n));
    // The cache is measured after each read, so most is the highest of these samples. With full
    // reads of 128 KiB, 5 MiB gives 40 of them.
    most = std::max(most, CacheBytes());
  }
  // The lengths are shown on a failure because they tell a read that stopped early from one with
  // wrong bytes.
  EXPECT_TRUE(got == big) << "read " << got.size() << " of " << big.size() << " bytes";
  EXPECT_LE(most, kRoom) << "the streamed file kept more than the cache's room";
  // A read far behind what was given back fetches the file again (the
  // kernel's copy of the pages dropped, so that the read comes to zirn).
  ASSERT_EQ(posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);
  char first[16];
  // Offset 0 lies up to 5 MiB behind the last read, more than the 2 MiB cache can hold, so these
  // bytes have to come from the camera again.
  EXPECT_EQ(pread(fd, first, sizeof first, 0), static_cast<ssize_t>(sizeof first));
  EXPECT_EQ(std::string(first, sizeof first), big.substr(0, sizeof first));
  close(fd);
  // A file larger than the cache is not worth keeping once it is closed, so the cache must fall to
  // nothing and not merely below its limit.
  EXPECT_TRUE(Eventually([&] { return CacheBytes() == 0; }, 10s)) << "kept after its last reader";
}

// The camera pulled out while cp reads a file that takes seconds to come.
TEST_F(MountTest, ACameraPulledDuringACopyFailsItAndLeavesNothingWholeLooking) {
  std::string big(6u << 20, 'x');
  WriteFile((CardFolder("100CANON") / "MVI_0030.AVI").string(), big);
  const fs::path plug = root_ / "plugged";
  // The simulated camera counts as plugged in while this file exists, so the test removes it to
  // pull the camera and writes it again to plug it back in. It has to exist before the mount
  // starts.
  WriteFile(plug.string(), "in\n");
  ASSERT_TRUE(Mount({}, {{"ZIRN_SIM_PACED", "1"}, {"ZIRN_SIM_PLUG", plug.string()}}))
      << zirn_->Err();
  const fs::path out = root_ / "copy.avi";
  // cp runs in a thread of its own because Shell blocks until the command ends, and the camera has
  // to go in the meantime.
  std::future<int> copy = std::async(std::launch::async, [&] {
    return Shell("cp " + Quoted((point_ / "100CANON/MVI_0030.AVI").string()) + " " +
                 Quoted(out.string()) + " 2>/dev/null");
  });
  // Pulled once the download is under way.
  ASSERT_TRUE(Eventually([&] { return CacheBytes() > 100000; }, 60s));
  fs::remove(plug);
  ASSERT_EQ(copy.wait_for(120s), std::future_status::ready);
  // A copy that stops short must be reported as an error, or the user could take a truncated file
  // for the whole one.
  EXPECT_NE(copy.get(), 0) << "cp ended as if the copy were whole";
  // cp may leave a partial file or none; none counts as 0 bytes. Either way the result must be
  // shorter than the 6 MiB file.
  EXPECT_LT(fs::exists(out) ? fs::file_size(out) : 0, big.size());
  // Every path but the top answers ENODEV while it is away, and one line said why.
  ASSERT_TRUE(zirn_->WaitFor("removed", 30s).has_value()) << zirn_->Err();
  struct stat st {};
  errno = 0;
  EXPECT_NE(stat((point_ / "100CANON").c_str(), &st), 0);
  EXPECT_EQ(errno, ENODEV);
  // The mount point itself still answers, so the mount stays up and can be used again when the
  // camera returns.
  EXPECT_EQ(stat(point_.c_str(), &st), 0);
  // CacheFiles counts folders as well as files, so at most one entry means that no partial
  // download is left.
  EXPECT_TRUE(CacheFiles().size() <= 1u) << "only the cache's own folder is left";

  // Plugged in again: the card is read anew and reads work.
  WriteFile(plug.string(), "in\n");
  // Mount already consumed the first attached event, so this one can only come from the camera's
  // return.
  ASSERT_TRUE(zirn_->WaitFor("attached", 60s).has_value()) << zirn_->Err();
  EXPECT_TRUE(ReadFile((point_ / "100CANON/IMG_0001.JPG").string()) ==
              ReadFile((CardFolder("100CANON") / "IMG_0001.JPG").string()));
}

TEST_F(MountTest, SigtermWithAReaderStillOpenUnmountsAndRemovesTheCache) {
  ASSERT_TRUE(Mount()) << zirn_->Err();
  // The descriptor stays open across the signal, which would make an ordinary unmount fail as
  // busy.
  const int fd = open((point_ / "101CANON" / "CRW_0014.CRW").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char some[4096];
  ASSERT_EQ(read(fd, some, sizeof some), static_cast<ssize_t>(sizeof some));
  zirn_->Signal(SIGTERM);
  // Status 0 means zirn handled the signal and ended by itself; a death by SIGTERM would give 128
  // + 15 = 143.
  EXPECT_EQ(zirn_->Wait(30s), 0) << zirn_->Err();
  EXPECT_FALSE(IsMounted(point_.string()));
  // Closed after the mount was found gone, so it was not the close that let the unmount go
  // through.
  close(fd);
  EXPECT_TRUE(CacheFiles().empty()) << "the cache's folder and files were left";
  // With zirn_ empty, TearDown does not signal or wait for a child that has already ended.
  zirn_.reset();
}

TEST_F(MountTest, FusermountEndsTheMountAndZirnWithIt) {
  ASSERT_TRUE(Mount()) << zirn_->Err();
  // Reading a file first makes the mount do real work, so the empty cache at the end shows a
  // clean-up and not a cache that was never used.
  ASSERT_FALSE(ReadFile((point_ / "100CANON/IMG_0001.JPG").string()).empty());
  // Without -z the unmount fails while a file in the mount is open; ReadFile has closed its file
  // by now.
  EXPECT_EQ(Shell("fusermount3 -u " + Quoted(point_.string())), 0);
  EXPECT_EQ(zirn_->Wait(30s), 0) << zirn_->Err();
  EXPECT_TRUE(CacheFiles().empty());
  zirn_.reset();
}

TEST_F(MountTest, AKilledZirnLeavesAStaleMountThatTheNextOneNames) {
  ASSERT_TRUE(Mount()) << zirn_->Err();
  zirn_->Signal(SIGKILL);
  // SIGKILL cannot be caught, so zirn gets no chance to unmount or to clear its cache. The status
  // is 128 + 9 = 137.
  ASSERT_EQ(zirn_->Wait(30s), 128 + SIGKILL);
  zirn_.reset();
  // The mount belongs to the kernel and outlasts the process that served it. The rest of the test
  // needs this stale state.
  ASSERT_TRUE(IsMounted(point_.string()));
  // This run has to end by itself with an error, so RunZirn waits for it and collects its
  // messages.
  const ZirnResult again =
      RunZirn(MakeRun({"--simulate=" + card_.string(), "mount", point_.string()}, env_));
  EXPECT_NE(again.status, 0);
  // The message must contain the full command with this mount point, ready for the user to paste.
  EXPECT_NE(
      again.err.find(point_.string() + " is a stale zirn mount: fusermount3 -u " + point_.string()),
      std::string::npos)
      << again.err;
  // Once it is cleared, the next mount sweeps the cache the killed one left.
  ASSERT_EQ(Shell("fusermount3 -u " + Quoted(point_.string())), 0);
  ASSERT_TRUE(Mount()) << zirn_->Err();
  // The one entry is the folder of the running mount. If the killed run's folder were still there,
  // the count would be higher.
  EXPECT_EQ(CacheFiles().size(), 1u) << "the new mount's own folder only";
}

}  // namespace
}  // namespace zirn::test

namespace zirn::test {
namespace {

struct Refusal {
  const char* name;
  std::vector<std::string> options;
  // The expected exit status. It also steers the test body, where 66 selects a file as the mount
  // point.
  int status;
};

class MountRefusalTest : public MountTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(MountRefusalTest, IsRefusedBeforeAnythingIsMounted) {
  std::vector<std::string> args = {"--simulate=" + card_.string(), "mount"};
  const Refusal& c = GetParam();
  // A further row with status 66 would take this branch too, with its options added after the
  // file's path.
  if (c.status == 66) {
    WriteFile((root_ / "file").string(), "x");
    args.push_back((root_ / "file").string());
  } else {
    args.push_back(point_.string());
  }
  // The options follow the mount point, the same order that MountTest::Mount uses.
  args.insert(args.end(), c.options.begin(), c.options.end());
  const ZirnResult result = RunZirn(MakeRun(args, env_));
  EXPECT_EQ(result.status, c.status) << result.err;
  // A non-zero exit is not enough: the refusal must also leave the folder unmounted.
  EXPECT_FALSE(IsMounted(point_.string()));
}

// The bad options expect 64 and the bad mount point 66. The size past 64 bits is 99999999999 times
// 2^30, about 1.07e20, where 64 bits end near 1.8e19. In 1:60 the minutes are one too many, as
// they stop at 59.
INSTANTIATE_TEST_SUITE_P(
    Options, MountRefusalTest,
    ::testing::Values(Refusal{"a cache of no bytes", {"--cache-size", "0"}, 64},
                      Refusal{"a cache size in an unknown unit", {"--cache-size", "12X"}, 64},
                      Refusal{"a negative cache size", {"--cache-size", "-5M"}, 64},
                      Refusal{"a cache size past 64 bits", {"--cache-size", "99999999999G"}, 64},
                      Refusal{"a deletion rule that is not one", {"--allow-delete=all"}, 64},
                      Refusal{"a time shift of 60 minutes", {"--time-shift", "1:60"}, 64},
                      Refusal{"a mount point that is a file", {}, 66}),
    [](const auto& test) { return CaseName(test.param.name); });

}  // namespace
}  // namespace zirn::test

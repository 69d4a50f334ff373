/*
 * Checks typed file attributes by writing them through BNode, BFile and BNodeInfo, then reading
 * them back both through the same classes and straight from the kernel with getxattr. The raw
 * reads pin the storage layout: the value sits in "user." plus the name, and a four-character type
 * record in "user.zirn.type." plus the name. The fixture gives a test one small file and skips it
 * where user extended attributes do not work. A separate test outside the fixture mounts a ramfs
 * to see the calls fail.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/be/file.h"
#include "platform/be/node_info.h"
#include "tests/platform/be/temp_dir.h"

namespace {

std::string rawXattr(const std::string& path, const std::string& name) {
  char buffer[512];
  ssize_t n = getxattr(path.c_str(), name.c_str(), buffer, sizeof(buffer));
  return n < 0 ? std::string("<none>") : std::string(buffer, static_cast<size_t>(n));
}

std::string bytesOf(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

class AttrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok()) << "no temporary directory";
    path_ = dir_.file("IMG_0001.JPG");
    // Some tests compare the content with "picture" at the end, to show that attribute writes
    // leave the file's data alone.
    writeWhole(path_, "picture");
    // The probe sets a real attribute, because support depends on the file system behind the
    // directory. A skip raised in SetUp also keeps the test body from running.
    if (setxattr(path_.c_str(), "user.zirn.probe", "1", 1, 0) != 0) {
      GTEST_SKIP() << "the temporary directory has no user extended attributes";
    }
    removexattr(path_.c_str(), "user.zirn.probe");
  }
  TempDir dir_;
  std::string path_;
};

// One attribute to write, with the type code passed to the API and the four characters expected in
// the raw type record.
struct TypedCase {
  const char* name;
  type_code type;
  const char* typeText;
  std::string value;  // raw bytes
};

TEST_F(AttrTest, TypedValuesRoundTripAsRawBytes) {
  // The values differ in size (4, 1, 8 and 4 bytes) and are compared in host byte order. 2272 is
  // 0x08E0, so its bytes include zeros that a C string comparison would stop at.
  int32_t width = 2272;
  bool flash = true;
  int64_t date = 1041379200;
  float ratio = 1.5f;
  const TypedCase cases[] = {
      {"GRAFX:Width", B_INT32_TYPE, "LONG", bytesOf(&width, sizeof(width))},
      {"EXIF:Flash", B_BOOL_TYPE, "BOOL", bytesOf(&flash, sizeof(flash))},
      {"EXIF:Date", B_TIME_TYPE, "TIME", bytesOf(&date, sizeof(date))},
      {"Some:Ratio", B_FLOAT_TYPE, "FLOT", bytesOf(&ratio, sizeof(ratio))},
  };
  BFile file(path_.c_str(), B_WRITE_ONLY);
  ASSERT_EQ(file.InitCheck(), B_OK);
  for (const TypedCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file.WriteAttr(c.name, c.type, 0, c.value.data(), c.value.size()),
              static_cast<ssize_t>(c.value.size()));
  }
  // The writer lets go of the file before the check, so nothing it holds can stand in for what was
  // stored.
  file.Unset();

  BNode node(path_.c_str());  // read back through a node of its own
  ASSERT_EQ(node.InitCheck(), B_OK);
  for (const TypedCase& c : cases) {
    SCOPED_TRACE(c.name);
    attr_info info{};
    ASSERT_EQ(node.GetAttrInfo(c.name, &info), B_OK);
    EXPECT_EQ(info.type, c.type);
    EXPECT_EQ(info.size, static_cast<off_t>(c.value.size()));
    // Larger than the longest value, so ReadAttr has to return the stored length and not the
    // buffer size.
    char buffer[16] = {};
    EXPECT_EQ(node.ReadAttr(c.name, c.type, 0, buffer, sizeof(buffer)),
              static_cast<ssize_t>(c.value.size()));
    EXPECT_EQ(bytesOf(buffer, c.value.size()), c.value);
    EXPECT_EQ(rawXattr(path_, std::string("user.") + c.name), c.value);
    EXPECT_EQ(rawXattr(path_, std::string("user.zirn.type.") + c.name), c.typeText);
  }
  EXPECT_EQ(readWhole(path_), "picture");
}

TEST_F(AttrTest, OffsetsWriteIntoTheValue) {
  BNode node(path_.c_str());
  ASSERT_EQ(node.InitCheck(), B_OK);
  ASSERT_EQ(node.WriteAttr("note", B_STRING_TYPE, 0, "abcd", 4), 4);
  // Offset 6 lies past the end of the 4-byte value, so bytes 4 and 5 are filled with zeros and the
  // value grows to 8 bytes.
  ASSERT_EQ(node.WriteAttr("note", B_STRING_TYPE, 6, "XY", 2), 2);
  EXPECT_EQ(rawXattr(path_, "user.note"), std::string("abcd\0\0XY", 8));
  // A write at an offset above 0 keeps the bytes around it: only byte 1 changes and the length
  // stays 8.
  ASSERT_EQ(node.WriteAttr("note", B_STRING_TYPE, 1, "-", 1), 1);
  EXPECT_EQ(rawXattr(path_, "user.note"), std::string("a-cd\0\0XY", 8));
  char buffer[8] = {};
  // Only 8 - 6 = 2 bytes remain, so the read is short. Starting exactly at the end, at offset 8,
  // gives 0 and not an error.
  EXPECT_EQ(node.ReadAttr("note", B_STRING_TYPE, 6, buffer, sizeof(buffer)), 2);
  EXPECT_EQ(node.ReadAttr("note", B_STRING_TYPE, 8, buffer, sizeof(buffer)), 0);
  // Offset 0 replaces the whole value, however long it was.
  ASSERT_EQ(node.WriteAttr("note", B_STRING_TYPE, 0, "z", 1), 1);
  EXPECT_EQ(rawXattr(path_, "user.note"), "z");
}

// What an attribute holds after a write, whatever was there before: nothing,
// a value another tool set without our type record, a type record left
// without its value, or one of ours of another type.
TEST_F(AttrTest, WritesOverWhateverWasThere) {
  struct Case {
    const char* what;
    const char* before;      // raw value, or nullptr for none
    const char* typeBefore;  // raw type record, or nullptr for none
    off_t offset;
    const char* value;
    // A std::string and not a C string, because the first case expects two leading zero bytes.
    std::string after;
  };
  const Case cases[] = {
      {"a new value at an offset starts with zeros", nullptr, nullptr, 2, "ab", {"\0\0ab", 4}},
      {"a foreign value gets our type", "xyz", nullptr, 0, "ab", "ab"},
      {"a foreign value is written into at an offset", "xyz", nullptr, 1, "Q", "xQz"},
      {"a type record without its value is replaced", nullptr, "LONG", 0, "ab", "ab"},
      {"a value of another type takes the new type", "old", "LONG", 0, "new!", "new!"},
      {"a value of the same type is rewritten", "old", "CSTR", 0, "n", "n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left. The results are ignored since either attribute may be
    // absent.
    removexattr(path_.c_str(), "user.note");
    removexattr(path_.c_str(), "user.zirn.type.note");
    if (c.before != nullptr) {
      ASSERT_EQ(setxattr(path_.c_str(), "user.note", c.before, std::strlen(c.before), 0), 0);
    }
    if (c.typeBefore != nullptr) {
      // The record is exactly four characters, stored without a terminator.
      ASSERT_EQ(setxattr(path_.c_str(), "user.zirn.type.note", c.typeBefore, 4, 0), 0);
    }
    BNode node(path_.c_str());
    ASSERT_EQ(node.InitCheck(), B_OK);
    const size_t length = std::strlen(c.value);
    EXPECT_EQ(node.WriteAttr("note", B_STRING_TYPE, c.offset, c.value, length),
              static_cast<ssize_t>(length));
    EXPECT_EQ(rawXattr(path_, "user.note"), c.after);
    // Whatever the record held before, the type of the latest write wins, also when the write only
    // changed part of a foreign value.
    EXPECT_EQ(rawXattr(path_, "user.zirn.type.note"), "CSTR");
    attr_info info{};
    ASSERT_EQ(node.GetAttrInfo("note", &info), B_OK);
    EXPECT_EQ(info.type, B_STRING_TYPE);
  }
  EXPECT_EQ(readWhole(path_), "picture");
}

TEST_F(AttrTest, MissingAndForeignAttributes) {
  BNode node(path_.c_str());
  ASSERT_EQ(node.InitCheck(), B_OK);
  attr_info info{};
  char buffer[4];
  EXPECT_EQ(node.GetAttrInfo("absent", &info), B_ATTR_NOT_FOUND);
  EXPECT_EQ(node.ReadAttr("absent", B_INT32_TYPE, 0, buffer, 4), B_ATTR_NOT_FOUND);
  EXPECT_EQ(node.RemoveAttr("absent"), B_ATTR_NOT_FOUND);

  // Set by another tool, without our type record.
  ASSERT_EQ(setxattr(path_.c_str(), "user.xdg.comment", "hi", 2, 0), 0);
  // Without a type record the attribute is still found: it reports B_RAW_TYPE, and its size comes
  // from the value itself.
  ASSERT_EQ(node.GetAttrInfo("xdg.comment", &info), B_OK);
  EXPECT_EQ(info.type, B_RAW_TYPE);
  EXPECT_EQ(info.size, 2);

  int32_t v = 7;
  ASSERT_EQ(node.WriteAttr("GRAFX:Height", B_INT32_TYPE, 0, &v, 4), 4);
  // Removal has to delete both the value and its type record, or a record without a value would
  // stay behind.
  ASSERT_EQ(node.RemoveAttr("GRAFX:Height"), B_OK);
  EXPECT_EQ(rawXattr(path_, "user.GRAFX:Height"), "<none>");
  EXPECT_EQ(rawXattr(path_, "user.zirn.type.GRAFX:Height"), "<none>");
}

TEST_F(AttrTest, RefusesBadNamesAndArguments) {
  BNode node(path_.c_str());
  ASSERT_EQ(node.InitCheck(), B_OK);
  int32_t v = 1;
  // One character over the limit, the shortest name that is too long.
  const std::string longName(BNode::kMaxAttrNameLength + 1, 'n');
  EXPECT_EQ(node.WriteAttr(nullptr, B_INT32_TYPE, 0, &v, 4), B_BAD_VALUE);
  EXPECT_EQ(node.WriteAttr("", B_INT32_TYPE, 0, &v, 4), B_BAD_VALUE);
  // Would overwrite the type record of attribute "X".
  EXPECT_EQ(node.WriteAttr("zirn.type.X", B_INT32_TYPE, 0, &v, 4), B_BAD_VALUE);
  EXPECT_EQ(node.WriteAttr(longName.c_str(), B_INT32_TYPE, 0, &v, 4), B_NAME_TOO_LONG);
  EXPECT_EQ(node.WriteAttr("n", B_INT32_TYPE, -1, &v, 4), B_BAD_VALUE);
  EXPECT_EQ(node.WriteAttr("n", B_INT32_TYPE, 0, nullptr, 4), B_BAD_VALUE);
  // The offset alone equals the size limit, so the 4 bytes would end beyond it.
  EXPECT_EQ(node.WriteAttr("n", B_INT32_TYPE, BNode::kMaxAttrSize, &v, 4), B_BAD_VALUE);
  // "n" does not exist here, yet the null pointer is what gets reported, not the missing
  // attribute.
  EXPECT_EQ(node.GetAttrInfo("n", nullptr), B_BAD_VALUE);
  // None of the refused writes may have stored anything.
  EXPECT_EQ(rawXattr(path_, "user.n"), "<none>");

  // On a node that never opened, the write returns the node's own status: B_NO_INIT when no path
  // was given, B_ENTRY_NOT_FOUND when the path does not exist.
  BNode unset;
  EXPECT_EQ(unset.WriteAttr("n", B_INT32_TYPE, 0, &v, 4), B_NO_INIT);
  BNode missing(dir_.file("missing").c_str());
  EXPECT_EQ(missing.InitCheck(), B_ENTRY_NOT_FOUND);
  EXPECT_EQ(missing.WriteAttr("n", B_INT32_TYPE, 0, &v, 4), B_ENTRY_NOT_FOUND);
}

TEST_F(AttrTest, MimeTypeIsPlainText) {
  // Declared before info, which is built from its address, so that the file is destroyed last.
  BFile file(path_.c_str(), B_WRITE_ONLY);
  BNodeInfo info(&file);
  ASSERT_EQ(info.InitCheck(), B_OK);
  ASSERT_EQ(info.SetType("image/jpeg"), B_OK);
  EXPECT_EQ(rawXattr(path_, "user.mime_type"), "image/jpeg");  // no NUL
  char type[B_MIME_TYPE_LENGTH];
  ASSERT_EQ(info.GetType(type), B_OK);
  EXPECT_STREQ(type, "image/jpeg");
  ASSERT_EQ(info.SetType("video/x-msvideo"), B_OK);
  EXPECT_EQ(rawXattr(path_, "user.mime_type"), "video/x-msvideo");

  // A type needs a slash, and one longer than B_MIME_TYPE_LENGTH would not fit the buffer GetType
  // fills. Both refusals leave the earlier type in place.
  EXPECT_EQ(info.SetType("jpeg"), B_BAD_VALUE);
  EXPECT_EQ(info.SetType(std::string(B_MIME_TYPE_LENGTH, 'a').append("/b").c_str()), B_BAD_VALUE);
  EXPECT_EQ(rawXattr(path_, "user.mime_type"), "video/x-msvideo");

  // Another tool's NUL-terminated text reads the same.
  ASSERT_EQ(setxattr(path_.c_str(), "user.mime_type", "image/png", 10, 0), 0);
  // The stored length of 10 covers the nine characters of "image/png" and the terminating zero.
  ASSERT_EQ(info.GetType(type), B_OK);
  EXPECT_STREQ(type, "image/png");

  // A null type removes the attribute, so the next GetType finds nothing.
  ASSERT_EQ(info.SetType(nullptr), B_OK);
  EXPECT_EQ(info.GetType(type), B_ATTR_NOT_FOUND);
  EXPECT_EQ(BNodeInfo(nullptr).SetType("image/jpeg"), B_BAD_VALUE);
}

// A file system without user extended attributes (ramfs): the attribute calls
// fail with an error and the file itself is left alone.
TEST(AttrWithoutXattrs, FailQuietlyAndLeaveTheFile) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a ramfs needs root";
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  if (mount("zirn-test", dir.path().c_str(), "ramfs", 0, nullptr) != 0) {
    GTEST_SKIP() << "cannot mount a ramfs here: " << std::strerror(errno);
  }
  // Unmounts on every way out of the test, including a skip or a failed assertion. Being declared
  // after dir, it is destroyed first, so the mount is gone before the directory is cleaned up.
  // MNT_DETACH lets this work even while something still uses the mount.
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{dir.path()};

  std::string path = dir.file("IMG_0001.JPG");
  BFile file(path.c_str(), B_WRITE_ONLY | B_CREATE_FILE);
  ASSERT_EQ(file.InitCheck(), B_OK);
  ASSERT_EQ(file.Write("jpeg bytes", 10), 10);
  // Probed on the file just created, since support is a property of the mounted file system and
  // may differ between kernels.
  if (setxattr(path.c_str(), "user.zirn.probe", "1", 1, 0) == 0) {
    GTEST_SKIP() << "this kernel's ramfs keeps user extended attributes";
  }
  int32_t width = 160;
  // Only the sign is checked, as the exact error code is not part of what this test promises.
  EXPECT_LT(file.WriteAttr("GRAFX:Width", B_INT32_TYPE, 0, &width, 4), 0);
  attr_info info{};
  EXPECT_LT(file.GetAttrInfo("GRAFX:Width", &info), 0);
  BNodeInfo nodeInfo(&file);
  EXPECT_LT(nodeInfo.SetType("image/jpeg"), 0);
  // Writing goes on after the attribute failures.
  EXPECT_EQ(file.Write("!", 1), 1);
  file.Unset();
  EXPECT_EQ(readWhole(path), "jpeg bytes!");
}

}  // namespace

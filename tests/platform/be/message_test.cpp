/*
 * Exercises BMessage as a set of named, typed fields: values go in with the Add calls and come out
 * through the Find calls, each answering with a status. A name has one type but may hold several
 * values, reached by index. The tests also pin down which error each misuse gives and that copies
 * share nothing with their source.
 */
#include "platform/be/message.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Message, CarriesTypedFields) {
  BMessage message(0x01012001);
  EXPECT_EQ(message.what, 0x01012001u);
  ASSERT_EQ(message.AddFloat("updateby", 4096.0f), B_OK);
  ASSERT_EQ(message.AddInt32("count", -3), B_OK);
  ASSERT_EQ(message.AddString("name", "IMG_0001.JPG"), B_OK);
  ASSERT_EQ(message.AddBool("done", true), B_OK);
  // 2 to the power of 40 does not fit in 32 bits, so a value cut short on the way would not
  // compare equal.
  ASSERT_EQ(message.AddInt64("date", int64_t{1} << 40), B_OK);

  float f = 0;
  int32_t i = 0;
  int64_t l = 0;
  bool b = false;
  const char* s = nullptr;
  EXPECT_EQ(message.FindFloat("updateby", &f), B_OK);
  EXPECT_EQ(f, 4096.0f);
  EXPECT_EQ(message.FindInt32("count", &i), B_OK);
  EXPECT_EQ(i, -3);
  EXPECT_EQ(message.FindString("name", &s), B_OK);
  EXPECT_STREQ(s, "IMG_0001.JPG");
  EXPECT_EQ(message.FindBool("done", &b), B_OK);
  EXPECT_TRUE(b);
  EXPECT_EQ(message.FindInt64("date", &l), B_OK);
  EXPECT_EQ(l, int64_t{1} << 40);
  EXPECT_EQ(message.CountNames(), 5);
  EXPECT_EQ(message.CountNames(B_FLOAT_TYPE), 1);
}

TEST(Message, ReportsWhatIsNotThere) {
  BMessage message(1);
  ASSERT_EQ(message.AddFloat("updateby", 1.0f), B_OK);
  float f = -1;
  int32_t i = -1;
  EXPECT_EQ(message.FindFloat("missing", &f), B_NAME_NOT_FOUND);
  // The name exists but holds a float: a different error from a name that is missing.
  EXPECT_EQ(message.FindInt32("updateby", &i), B_BAD_TYPE);
  // The one value has index 0, so 1 and -1 both fall outside.
  EXPECT_EQ(message.FindFloat("updateby", 1, &f), B_BAD_INDEX);
  EXPECT_EQ(message.FindFloat("updateby", -1, &f), B_BAD_INDEX);
  EXPECT_EQ(f, -1);  // untouched by the failures
  EXPECT_EQ(i, -1);
  // The first value fixes the type of a name; another type is refused rather than added beside it.
  EXPECT_EQ(message.AddInt32("updateby", 5), B_BAD_TYPE);
  EXPECT_EQ(message.AddFloat(nullptr, 1.0f), B_BAD_VALUE);
  EXPECT_EQ(message.AddString("s", nullptr), B_BAD_VALUE);
  EXPECT_EQ(message.FindFloat(nullptr, &f), B_BAD_VALUE);
  // The refused adds have left no field behind.
  EXPECT_EQ(message.CountNames(), 1);
}

TEST(Message, KeepsSeveralValuesOfOneNameInOrder) {
  BMessage message(2);
  for (int v : {4096, 4096, 1808}) ASSERT_EQ(message.AddInt32("chunk", v), B_OK);
  type_code type = 0;
  int32_t count = 0;
  ASSERT_EQ(message.GetInfo("chunk", &type, &count), B_OK);
  EXPECT_EQ(type, B_INT32_TYPE);
  EXPECT_EQ(count, 3);
  int32_t v = 0;
  EXPECT_EQ(message.FindInt32("chunk", 2, &v), B_OK);
  EXPECT_EQ(v, 1808);
  const char* name = nullptr;
  // Here the index counts names, not values: three values under "chunk" are one entry, so index 1
  // is already out of range.
  ASSERT_EQ(message.GetInfo(B_ANY_TYPE, 0, &name, &type, &count), B_OK);
  EXPECT_STREQ(name, "chunk");
  EXPECT_EQ(message.GetInfo(B_ANY_TYPE, 1, &name, &type, &count), B_BAD_INDEX);
}

TEST(Message, CopiesAreIndependent) {
  BMessage original(7);
  ASSERT_EQ(original.AddString("name", "a"), B_OK);
  BMessage copy(original);
  original.what = 8;
  // MakeEmpty removes the fields but leaves what alone, which is why the later assignment hands
  // over 8.
  original.MakeEmpty();
  ASSERT_EQ(original.AddString("name", "b"), B_OK);
  const char* s = nullptr;
  EXPECT_EQ(copy.what, 7u);
  ASSERT_EQ(copy.FindString("name", &s), B_OK);
  EXPECT_STREQ(s, "a");
  // Assignment replaces the fields the copy had: "a" gives way to "b".
  copy = original;
  ASSERT_EQ(copy.FindString("name", &s), B_OK);
  EXPECT_STREQ(s, "b");
  EXPECT_EQ(copy.what, 8u);
}

}  // namespace

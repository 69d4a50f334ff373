// Identification by vendor and product, seen through a roster that asks
// CameraIdentify about every device it is shown.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "camera/supported_models.h"
#include "platform/usb/usb_roster.h"
#include "tests/support/sim_bus_fixture.h"
#include "tests/support/case_name.h"

namespace {

// Checks which SupportedModels row CameraIdentify picks for a vendor and product pair, and checks
// the table itself. Each parameterized case plugs in one simulated camera with chosen identifiers,
// then starts a roster whose DeviceAdded stores the returned row. The test reads those rows back
// and compares them with the expected one. A lock guards the rows, since callbacks and the test
// body both use them.
class IdentifyingRoster : public USBRoster {
 public:
  // Stops here rather than leaving it to the base class: once this destructor ends, lock_ and
  // rows_ are gone, and a late callback would use dead members.
  ~IdentifyingRoster() override { Stop(); }
  status_t DeviceAdded(USBDevice* device) override {
    std::lock_guard<std::mutex> guard(lock_);
    rows_.push_back(CameraIdentify(device));
    return -1;  // not kept: nothing to release later
  }
  void DeviceRemoved(USBDevice*) override {}
  std::vector<int> Rows() {
    std::lock_guard<std::mutex> guard(lock_);
    return rows_;
  }

 private:
  std::mutex lock_;
  std::vector<int> rows_;
};

struct IdentifyCase {
  const char* what;
  uint16_t vendor;
  uint16_t product;
  // Expected index into SupportedModels, or -1 when no row matches.
  int row;
};

class IdentifyTest : public zirn::test::SimBusTest,
                     public ::testing::WithParamInterface<IdentifyCase> {};

TEST_P(IdentifyTest, FindsTheFirstRowMatchingBothIdentifiers) {
  const IdentifyCase& c = GetParam();
  zirn::sim::CameraOptions options;
  options.vendor = c.vendor;
  options.product = c.product;
  PlugCamera(options);
  // The camera is plugged in before Start, and Rows is read right after it, so the case relies on
  // Start reporting devices already present before it returns.
  IdentifyingRoster roster;
  roster.Start();
  // Comparing whole vectors also fails if the device was reported twice or not at all.
  EXPECT_EQ(roster.Rows(), std::vector<int>{c.row}) << c.what;
}

// Rows 0 to 3 all hold 0x0000/0x0000, so the last case expects 0, the first of them. Vendor 0x04AA
// with product 0x3041 gives -1 because both identifiers must match.
INSTANTIATE_TEST_SUITE_P(
    Table, IdentifyTest,
    ::testing::Values(IdentifyCase{"G2", 0x04A9, 0x3055, 19},
                      IdentifyCase{"S10, the first row with a USB identity", 0x04A9, 0x3041, 4},
                      IdentifyCase{"S30, the last row", 0x04A9, 0x3057, 21},
                      IdentifyCase{"EOS D30", 0x04A9, 0x3044, 6},
                      IdentifyCase{"gap between S10 and S20", 0x04A9, 0x3042, -1},
                      IdentifyCase{"gap between Pro90 IS and IXY DIGITAL 300", 0x04A9, 0x304A, -1},
                      IdentifyCase{"gap between A10 and S110", 0x04A9, 0x3050, -1},
                      IdentifyCase{"gap between IXUS v and G2", 0x04A9, 0x3053, -1},
                      IdentifyCase{"past the last row", 0x04A9, 0x3058, -1},
                      IdentifyCase{"Canon vendor, product 0", 0x04A9, 0x0000, -1},
                      IdentifyCase{"another vendor with S10's product", 0x04AA, 0x3041, -1},
                      IdentifyCase{"another vendor with G2's product", 0x0001, 0x3055, -1},
                      IdentifyCase{"no USB identity: the first such row", 0x0000, 0x0000, 0}),
    zirn::test::NameByWhat());

TEST(SupportedModelsTest, TableHas22RowsThenTheEndRow) {
  int rows = 0;
  while (SupportedModels[rows].name != nullptr) ++rows;
  EXPECT_EQ(rows, 22);
  EXPECT_STREQ(SupportedModels[0].name, "DE300 Canon Inc.");
  EXPECT_STREQ(SupportedModels[19].name, "Canon PowerShot G2");
  EXPECT_STREQ(SupportedModels[21].name, "Canon PowerShot S30");
  // The four models without a USB identity come first; every other row is a
  // distinct Canon product.
  std::set<uint16_t> products;
  for (int row = 0; row < rows; ++row) {
    const bool identified = row >= 4;
    EXPECT_EQ(SupportedModels[row].vendor, identified ? 0x04A9 : 0x0000) << row;
    if (identified) {
      // insert gives false in second for a product already seen, so a duplicate fails at its row.
      EXPECT_TRUE(products.insert(SupportedModels[row].product).second) << row;
    } else {
      EXPECT_EQ(SupportedModels[row].product, 0x0000) << row;
    }
  }
}

}  // namespace

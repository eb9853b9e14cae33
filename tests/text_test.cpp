#include "text/text.h"

#include <gtest/gtest.h>

namespace pixdim {
namespace {

TEST(TextTest, Placeholder) { EXPECT_EQ(DecimalText(640), "640"); }

}  // namespace
}  // namespace pixdim

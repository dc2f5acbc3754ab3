/*
 * Covers pure helpers in the positioner layer that need no device. unwrap_flip turns an
 * over-the-top pointing, with elevation above 90, into the equivalent sky direction and normalizes
 * azimuth. rotator_capabilities is derived from the rotator kind alone. The axis and kind name
 * helpers give both the lower-case wire form and the capitalized display form.
 */
#include "positioner/positioner.hpp"

#include <tuple>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Elevation above 90 flips: azimuth gains 180 and elevation becomes 180 minus elevation. For
// example, 350/90.5 gives 530, reduced to 170, with 89.5. Exactly 90 and negative elevations are
// left alone, apart from reducing the azimuth. -360/120 first reduces to 0, then flips to 180/60.
TEST(UnwrapFlip, TurnsOverTheTopPointingsIntoSkyDirections) {
  struct Case {
    double az, el, want_az, want_el;
  };
  const Case cases[] = {
      {10, 100, 190, 80}, {-30, 45, 330, 45}, {350, 90, 350, 90},   {350, 90.5, 170, 89.5},
      {200, 170, 20, 10}, {720, 0, 0, 0},     {-360, 120, 180, 60}, {359.9, -2, 359.9, -2},
  };
  for (const auto& c : cases) {
    const auto [az, el] = unwrap_flip(c.az, c.el);
    EXPECT_NEAR(az, c.want_az, 1e-9) << c.az << " " << c.el;
    EXPECT_NEAR(el, c.want_el, 1e-9) << c.az << " " << c.el;
  }
}

// The port and baud in the config play no part in the result: the brantle case uses an empty port
// and still gets every capability, while g5500 gets the default of none.
TEST(RotatorCapabilities, FollowTheConfiguredKindAlone) {
  EXPECT_EQ(rotator_capabilities({RotatorKind::g5500, "/dev/ttyUSB0", 9600}),
            (RotatorCapabilities{}));
  EXPECT_EQ(rotator_capabilities({RotatorKind::brantle, "", 9600}),
            (RotatorCapabilities{true, true, true, true}));
}

TEST(AxisText, NamesForTheWireAndForMessages) {
  EXPECT_EQ(to_text(Axis::az), "az");
  EXPECT_EQ(to_text(Axis::el), "el");
  EXPECT_EQ(display_name(Axis::az), "Az");
  EXPECT_EQ(display_name(Axis::el), "El");
  EXPECT_EQ(axis_from_text("el"), Axis::el);
  // Parsing is case-sensitive: only the lower-case wire form is accepted.
  EXPECT_EQ(axis_from_text("EL"), std::nullopt);
  EXPECT_EQ(display_name(RotatorKind::g5500), "G5500");
  EXPECT_EQ(display_name(RotatorKind::brantle), "Brantle");
}

}  // namespace
}  // namespace tarnwick

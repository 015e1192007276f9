#include "korvi/shell/app_context.hpp"

#include <gtest/gtest.h>

namespace korvi {
namespace {

TEST(WindowFit, ShrinksOnlyTheAxesThatDoNotFitNinetyTwoPercentOfTheWorkArea) {
    struct Case {
        PixelSize inner, outer, work;
        std::optional<PixelSize> fitted;
    };
    const Case cases[] = {
        // Fits: keeps size and position.
        {{1280, 800}, {1280, 800}, {1920, 1080}, std::nullopt},
        // 92 % of 1280 is 1177.6, cut to 1177; the height fits.
        {{1280, 800}, {1280, 800}, {1280, 1024}, PixelSize{1177, 800}},
        // The frame counts against the limit: 1177 - 20 wide, 942 - 40 high.
        {{1280, 800}, {1300, 840}, {1280, 1024}, PixelSize{1157, 800}},
        {{1280, 1000}, {1300, 1040}, {1280, 1024}, PixelSize{1157, 902}},
        // Exactly at the limit fits.
        {{1177, 942}, {1177, 942}, {1280, 1024}, std::nullopt},
        // An outer size smaller than the inner one is no frame.
        {{1280, 800}, {100, 100}, {1280, 1024}, PixelSize{1177, 800}},
        // A frame larger than the limit leaves nothing.
        {{1280, 800}, {3000, 800}, {1280, 1024}, PixelSize{0, 800}},
        // No work area at all.
        {{1280, 800}, {1280, 800}, {0, 0}, PixelSize{0, 0}},
    };
    for (const auto& c : cases) {
        auto fitted = fitted_inner_size(c.inner, c.outer, c.work);
        EXPECT_EQ(fitted.has_value(), c.fitted.has_value())
            << c.inner.width << "x" << c.inner.height;
        if (fitted && c.fitted) {
            EXPECT_EQ(fitted->width, c.fitted->width);
            EXPECT_EQ(fitted->height, c.fitted->height);
        }
    }
}

}  // namespace
}  // namespace korvi

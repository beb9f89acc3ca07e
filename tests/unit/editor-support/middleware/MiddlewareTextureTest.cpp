// The middleware texture page: the reference it holds on its GPU texture and
// the filter/wrap callback it forwards to script.
#include "editor-support/middleware/Texture2D.h"
#include "renderer/device/Texture2D.h"

#include <gtest/gtest.h>

#include <vector>

TEST(MiddlewareTexture, HoldsOneReferenceOfItsGpuTexture) {
    testing::internal::CaptureStdout();  // a GPU texture without a GL object says so when it dies
    auto* first = new orvel::renderer::Texture2D();
    auto* second = new orvel::renderer::Texture2D();
    {
        orvel::middleware::Texture2D page;
        EXPECT_EQ(page.getNativeTexture(), nullptr);
        page.setNativeTexture(first);
        page.setNativeTexture(first);  // the same one: nothing changes
        EXPECT_EQ(first->getReferenceCount(), 2u);
        page.setNativeTexture(second);
        EXPECT_EQ(first->getReferenceCount(), 1u);
        EXPECT_EQ(second->getReferenceCount(), 2u);
        EXPECT_EQ(page.getNativeTexture(), second);
    }
    // The page's destructor gives its reference back.
    EXPECT_EQ(second->getReferenceCount(), 1u);
    first->release();
    second->release();
    testing::internal::GetCapturedStdout();
}

TEST(MiddlewareTexture, ParametersGoThroughTheCallbackWithTheTextureIndex) {
    orvel::middleware::Texture2D page;
    page.setRealTextureIndex(12);
    page.setPixelsWide(256);
    page.setPixelsHigh(128);
    EXPECT_EQ(page.getPixelsWide(), 256);
    EXPECT_EQ(page.getPixelsHigh(), 128);
    const orvel::middleware::Texture2D::TexParameters params{9729, 9728, 33071, 10497};
    page.setTexParameters(params);  // no callback yet: nothing happens

    std::vector<uint32_t> seen;
    page.setTexParamCallback([&seen](int32_t index, uint32_t minFilter, uint32_t magFilter, uint32_t wrapS, uint32_t wrapT) {
        seen = {static_cast<uint32_t>(index), minFilter, magFilter, wrapS, wrapT};
    });
    page.setTexParameters(params);
    EXPECT_EQ(seen, (std::vector<uint32_t>{12, 9729, 9728, 33071, 10497}));

    seen.clear();
    page.setTexParamCallback(nullptr);  // an empty callback clears it
    page.setTexParameters(params);
    EXPECT_TRUE(seen.empty());
}

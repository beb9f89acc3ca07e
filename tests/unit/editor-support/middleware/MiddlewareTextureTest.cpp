// The middleware texture page: the reference it holds on its GPU texture and
// the filter/wrap callback it forwards to script; the sprite frames over a page.
#include "base/AutoreleasePool.h"
#include "editor-support/middleware/SpriteFrame.h"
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
        page.setNativeTexture(nullptr);
        EXPECT_EQ(second->getReferenceCount(), 1u);
        EXPECT_EQ(page.getNativeTexture(), nullptr);
        page.setNativeTexture(second);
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
    page.setTexParamCallback(
        [&seen](int32_t index, uint32_t minFilter, uint32_t magFilter, uint32_t wrapS, uint32_t wrapT) {
            seen = {static_cast<uint32_t>(index), minFilter, magFilter, wrapS, wrapT};
        });
    page.setTexParameters(params);
    EXPECT_EQ(seen, (std::vector<uint32_t>{12, 9729, 9728, 33071, 10497}));

    // The index leads even when it is 0.
    page.setRealTextureIndex(0);
    page.setTexParameters({9728, 9729, 10497, 33071});
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 9728, 9729, 10497, 33071}));

    seen.clear();
    page.setTexParamCallback(nullptr);  // an empty callback clears it
    page.setTexParameters(params);
    EXPECT_TRUE(seen.empty());
}

TEST(MiddlewareSpriteFrame, CreatedFramesDescribeTheirRegionAndHoldTheirPage) {
    using orvel::middleware::SpriteFrame;
    using orvel::middleware::Texture2D;
    auto* page = new Texture2D();
    auto* other = new Texture2D();
    struct Case {
        const char* name;
        bool full;  // the five-argument form
        orvel::Rect rect;
        bool rotated;
        orvel::Vec2 offset;
        orvel::Size originalSize;
    } cases[] = {
        {"region only", false, {4, 8, 10, 20}, false, {0, 0}, {10, 20}},
        {"trimmed and rotated", true, {1, 2, 30, 40}, true, {-3, 5}, {36, 48}},
    };
    for (const Case& c : cases) {
        SpriteFrame* frame = c.full ? SpriteFrame::createWithTexture(page, c.rect, c.rotated, c.offset, c.originalSize)
                                    : SpriteFrame::createWithTexture(page, c.rect);
        frame->retain();
        // The pool's reference goes at the next drain; the retained frame stays.
        orvel::PoolManager::getInstance()->getCurrentPool()->clear();
        EXPECT_EQ(frame->getReferenceCount(), 1u) << c.name;
        EXPECT_EQ(frame->getTexture(), page) << c.name;
        EXPECT_EQ(page->getReferenceCount(), 2u) << c.name;
        EXPECT_TRUE(frame->getRect().equals(c.rect)) << c.name;
        EXPECT_EQ(frame->isRotated(), c.rotated) << c.name;
        EXPECT_EQ(frame->getOffset().x, c.offset.x) << c.name;
        EXPECT_EQ(frame->getOffset().y, c.offset.y) << c.name;
        EXPECT_EQ(frame->getOriginalSize().width, c.originalSize.width) << c.name;
        EXPECT_EQ(frame->getOriginalSize().height, c.originalSize.height) << c.name;

        frame->setTexture(page);  // the page it holds: no change
        EXPECT_EQ(page->getReferenceCount(), 2u) << c.name;
        frame->setTexture(other);  // the reference moves
        EXPECT_EQ(page->getReferenceCount(), 1u) << c.name;
        EXPECT_EQ(other->getReferenceCount(), 2u) << c.name;
        frame->release();  // the frame gives its page back when it goes
        EXPECT_EQ(other->getReferenceCount(), 1u) << c.name;
    }
    page->release();
    other->release();
}

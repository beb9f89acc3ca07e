// What the engine hands the Spine runtime and the registries around it: page
// textures bound with their filters and size, the vertices hung on regions and
// meshes, file reading, the dispose hook, the vertex effect holder and the skeleton
// data manager's reference rules. No GL needed.
#include "TempDir.h"

#include "editor-support/middleware/Texture2D.h"
#include "editor-support/spine-tessel-support/SkeletonDataMgr.h"
#include "editor-support/spine-tessel-support/SpineRuntimeHooks.h"
#include "editor-support/spine-tessel-support/VertexEffectDelegate.h"
#include "editor-support/spine/spine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using orvel::middleware::Texture2D;

// Shared by the loader callback, the fixture and the tests. Indexing with a name that is not there
// would insert a null entry, which the fixture's destructor would then call release() on, so the
// tests index only with "one.png" and "two.png".
std::map<std::string, Texture2D*>& pages() {
    static std::map<std::string, Texture2D*> byName;
    return byName;
}

// Uses find instead of operator[] so that asking for "missing.png" returns null without adding an
// entry to the map.
Texture2D* lookUp(const char* path) {
    auto it = pages().find(path);
    return it == pages().end() ? nullptr : it->second;
}

// Two pages bound to textures 128 x 256 that record their parameters; "missing.png" finds none.
class HookPages {
public:
    // The pages are in the map before the loader is registered, so an atlas has to be built after
    // this object for its pages to find their textures.
    HookPages() {
        for (const char* name : {"one.png", "two.png"}) {
            auto* texture = new Texture2D();
            texture->setPixelsWide(128);
            texture->setPixelsHigh(256);
            // The size is read before the texture is inserted, so starting from an empty map
            // "one.png" gets index 7 and "two.png" gets 8. Distinct indices keep their recorded
            // parameters apart.
            texture->setRealTextureIndex(static_cast<int32_t>(pages().size()) + 7);
            // The callback writes into this object through the captured pointer, so the object
            // must stay alive and in place as long as a texture may still report parameters. A
            // later report for the same index replaces the earlier one.
            texture->setTexParamCallback([this](int32_t index, uint32_t minF, uint32_t magF, uint32_t s, uint32_t t) {
                params[index] = {minF, magF, s, t};
            });
            pages()[name] = texture;
        }
        spine::spAtlasPage_setCustomTextureLoader(lookUp);
    }
    // Unhooks the loader before the textures go, then drops the reference each texture has had
    // since its creation. Clearing the map makes the next fixture start again at index 7.
    ~HookPages() {
        spine::spAtlasPage_setCustomTextureLoader(nullptr);
        for (auto& entry : pages()) entry.second->release();
        pages().clear();
    }
    // Keyed by real texture index, each value in the order min filter, mag filter, wrap S, wrap T.
    // A texture that never reported reads as an empty vector and fails the comparison.
    std::map<int32_t, std::vector<uint32_t>> params;
};

// The pages state 64 x 64 while their textures are 128 x 256, so a test can tell which size was
// kept. The second page repeats along x only, which makes its two wrap values differ.
constexpr char kHookAtlas[] = R"(
one.png
size: 64,64
format: RGBA8888
filter: Linear,Linear
quad
  rotate: false
  xy: 0, 0
  size: 32, 32
  orig: 32, 32
  offset: 0, 0
  index: -1

two.png
size: 64,64
format: RGBA8888
filter: MipMapNearestLinear,Nearest
repeat: x
strip
  rotate: false
  xy: 0, 0
  size: 64, 16
  orig: 64, 16
  offset: 0, 0
  index: -1

missing.png
size: 16,16
format: RGBA8888
filter: Linear,Linear
lost
  rotate: false
  xy: 0, 0
  size: 16, 16
  orig: 16, 16
  offset: 0, 0
  index: -1
)";

// Slots a, b and c have indices 0, 1 and 2, which the attachment lookups use. The strip has as
// many vertex numbers as uv numbers, ten each, which marks it as an unweighted mesh; its fourth
// point lies inside the hull of four.
constexpr char kHookSkeleton[] = R"({
"skeleton": {"spine": "3.8.99"},
"bones": [{"name": "root"}],
"slots": [{"name": "a", "bone": "root", "attachment": "quad"}, {"name": "b", "bone": "root", "attachment": "strip"},
          {"name": "c", "bone": "root", "attachment": "lost"}],
"skins": [{"name": "default", "attachments": {
  "a": {"quad": {"width": 32, "height": 32}},
  "b": {"strip": {"type": "mesh", "uvs": [0, 0, 1, 0, 1, 1, 0.5, 0.5, 0, 1], "triangles": [0, 1, 3, 1, 2, 3, 2, 4, 3],
                  "vertices": [0, 0, 64, 0, 64, 16, 32, 8, 0, 16], "hull": 4, "width": 64, "height": 16}},
  "c": {"lost": {"width": 16, "height": 16}}
}}]
})";

// Static, so the loader outlives each atlas that was given its address.
spine::OrvelTextureLoader* loader() {
    static spine::OrvelTextureLoader textureLoader;
    return &textureLoader;
}

}  // namespace

TEST(SpineRuntimeHooks, PagesTakeTheirTextureItsSizeAndTheirFilters) {
    HookPages hooks;
    {
        // The inner scope destroys the atlas before the closing check, while the fixture still
        // holds its textures. The length leaves out the literal's terminating zero.
        spine::Atlas atlas(kHookAtlas, static_cast<int>(sizeof(kHookAtlas) - 1), "", loader());
        ASSERT_EQ(atlas.getPages().size(), 3u);
        // Expected values follow from the atlas text: "MipMapNearestLinear,Nearest" gives 9986 and
        // 9728, and "repeat: x" gives 10497 for S while T stays at 33071.
        struct Case {
            const char* page;
            std::vector<uint32_t> params;  // min, mag, wrap S, wrap T
        } cases[] = {
            {"one.png", {9729, 9729, 33071, 33071}},
            {"two.png", {9986, 9728, 10497, 33071}},
        };
        for (const Case& c : cases) {
            Texture2D* texture = pages()[c.page];
            EXPECT_EQ(hooks.params[texture->getRealTextureIndex()], c.params) << c.page;
            // One reference dates from the texture's creation, the other is the atlas page's.
            EXPECT_EQ(texture->getReferenceCount(), 2u) << c.page;
        }
        spine::AtlasPage* first = atlas.getPages()[0];
        EXPECT_EQ(first->getRendererObject(), pages()["one.png"]);
        EXPECT_EQ(first->width, 128);
        EXPECT_EQ(first->height, 256);
        // No texture found: the page keeps the size its text gave.
        EXPECT_EQ(atlas.getPages()[2]->getRendererObject(), nullptr);
        EXPECT_EQ(atlas.getPages()[2]->width, 16);
    }
    // The atlas gives each page texture back once.
    for (auto& entry : pages()) EXPECT_EQ(entry.second->getReferenceCount(), 1u) << entry.first;
}

TEST(SpineRuntimeHooks, RegionsAndMeshesCarryTheirVerticesAndTexture) {
    HookPages hooks;
    // Held by raw pointers so that the data, the attachment loader and the atlas can be deleted
    // one at a time, with the reference count read in between.
    auto* atlas = new spine::Atlas(kHookAtlas, static_cast<int>(sizeof(kHookAtlas) - 1), "", loader());
    auto* attachmentLoader = new spine::OrvelAtlasAttachmentLoader(atlas);
    // The reader only borrows the attachment loader, which is deleted below while the reader is
    // still in scope.
    spine::SkeletonJson json(attachmentLoader);
    spine::SkeletonData* data = json.readSkeletonData(kHookSkeleton);
    ASSERT_NE(data, nullptr);
    spine::Skin* skin = data->getDefaultSkin();

    auto* region = static_cast<spine::RegionAttachment*>(skin->getAttachment(0, "quad"));
    ASSERT_NE(region, nullptr);
    auto* quad = static_cast<spine::AttachmentVertices*>(region->getRendererObject());
    ASSERT_NE(quad, nullptr);
    EXPECT_EQ(quad->texture, pages()["one.png"]);
    EXPECT_EQ(quad->triangles->vertCount, 4);
    EXPECT_EQ(std::vector<uint16_t>(quad->triangles->indices, quad->triangles->indices + quad->triangles->indexCount),
              (std::vector<uint16_t>{0, 1, 2, 2, 3, 0}));
    // The region's uvs are a flat list of pairs, so vertex i takes entries 2i and 2i + 1; vertex 3
    // reads entries 6 and 7.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(quad->triangles->verts[i].u, region->getUVs()[2 * i]);
        EXPECT_EQ(quad->triangles->verts[i].v, region->getUVs()[2 * i + 1]);
        EXPECT_EQ(quad->triangles->verts[i].color.a, 0);
    }

    auto* mesh = static_cast<spine::MeshAttachment*>(skin->getAttachment(1, "strip"));
    auto* strip = static_cast<spine::AttachmentVertices*>(mesh->getRendererObject());
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->triangles->vertCount, 5);
    // The mesh's own triangle array, not a copy.
    EXPECT_EQ(strip->triangles->indices, mesh->getTriangles().buffer());
    // Three triangles around the inner point, three indices each.
    EXPECT_EQ(strip->triangles->indexCount, 9);
    EXPECT_EQ(strip->triangles->verts[3].u, mesh->getUVs()[6]);

    // On a page without a texture the record has none.
    auto* lost = static_cast<spine::RegionAttachment*>(skin->getAttachment(2, "lost"));
    EXPECT_EQ(static_cast<spine::AttachmentVertices*>(lost->getRendererObject())->texture, nullptr);

    // Each record holds its page texture; deleting the data gives them back.
    EXPECT_EQ(pages()["one.png"]->getReferenceCount(), 3u);
    delete data;
    EXPECT_EQ(pages()["one.png"]->getReferenceCount(), 2u);
    delete attachmentLoader;
    delete atlas;
    EXPECT_EQ(pages()["one.png"]->getReferenceCount(), 1u);
}

TEST(SpineRuntimeHooks, ExtensionReadsFilesAndShowsEveryFreedAddress) {
    testutil::TempDir dir;
    const std::string full = dir.path() + "/bytes.bin";
    const std::string empty = dir.path() + "/empty.bin";
    // The explicit length keeps the embedded zero; without it the string would end after "sk". The
    // temporary stream closes at the end of the statement, so the bytes are on disk before they
    // are read.
    std::ofstream(full, std::ios::binary) << std::string("sk\0el", 5);
    std::ofstream(empty, std::ios::binary).flush();
    spine::OrvelExtension extension;
    struct Case {
        std::string path;
        // An empty file and a missing one look the same to the caller: null and length 0.
        int length;
    } cases[] = {{full, 5}, {empty, 0}, {dir.path() + "/none.bin", 0}};
    for (const Case& c : cases) {
        // Starts at -1 so that a read which leaves the length untouched fails the check, even
        // where 0 is expected.
        int length = -1;
        char* bytes = extension.readFile(spine::String(c.path.c_str()), &length);
        EXPECT_EQ(length, c.length) << c.path;
        EXPECT_EQ(bytes != nullptr, c.length > 0) << c.path;
        if (bytes) {
            EXPECT_EQ(std::string(bytes, static_cast<size_t>(length)), std::string("sk\0el", 5));
            // The caller owns the returned buffer and gives it back through the extension.
            extension.freeMemory(bytes, __FILE__, 0);
        }
    }

    // Static because the callback below captures nothing and can only reach variables of static
    // storage. It is cleared next, since its contents survive a repeated run of the test in one
    // process.
    static std::set<void*> seen;
    seen.clear();
    spine::spAtlasPage_setSpineObjectDisposeCallback([](void* address) { seen.insert(address); });
    void* block = std::malloc(16);
    extension.freeMemory(block, __FILE__, 0);
    // Only the address is compared; the block itself is already freed and must not be read.
    EXPECT_EQ(seen.count(block), 1u);
    spine::spAtlasPage_setSpineObjectDisposeCallback(nullptr);
    extension.freeMemory(std::malloc(16), __FILE__, 0);  // no callback: simply freed
    EXPECT_EQ(seen.size(), 1u);
}

// Several inputs share a result: Unknown maps like Linear, MipMap like MipMapLinearLinear, and
// MirroredRepeat like plain Repeat, so the mapping cannot be reversed.
TEST(SpineRuntimeHooks, FilterAndWrapMapToGL) {
    const std::pair<spine::TextureFilter, uint32_t> filters[] = {
        {spine::TextureFilter_Unknown, 9729},
        {spine::TextureFilter_Nearest, 9728},
        {spine::TextureFilter_Linear, 9729},
        {spine::TextureFilter_MipMap, 9987},
        {spine::TextureFilter_MipMapNearestNearest, 9984},
        {spine::TextureFilter_MipMapLinearNearest, 9985},
        {spine::TextureFilter_MipMapNearestLinear, 9986},
        {spine::TextureFilter_MipMapLinearLinear, 9987},
    };
    for (const auto& f : filters) EXPECT_EQ(spine::filterToGL(f.first), f.second) << int(f.first);
    EXPECT_EQ(spine::wrapToGL(spine::TextureWrap_ClampToEdge), 33071u);
    EXPECT_EQ(spine::wrapToGL(spine::TextureWrap_Repeat), 10497u);
    EXPECT_EQ(spine::wrapToGL(spine::TextureWrap_MirroredRepeat), 10497u);
}

TEST(SpineVertexEffectDelegate, HoldsAtMostOneEffect) {
    auto* delegate = new spine::VertexEffectDelegate();
    EXPECT_EQ(delegate->getEffectType(), "none");
    EXPECT_EQ(delegate->getVertexEffect(), nullptr);
    EXPECT_EQ(delegate->getJitterVertexEffect(), nullptr);
    EXPECT_EQ(delegate->getSwirlVertexEffect(), nullptr);

    spine::SwirlVertexEffect* swirl = delegate->initSwirlWithPow(200, 2);
    ASSERT_NE(swirl, nullptr);
    EXPECT_EQ(delegate->getEffectType(), "swirl");
    EXPECT_EQ(delegate->getSwirlVertexEffect(), swirl);
    EXPECT_EQ(delegate->getJitterVertexEffect(), nullptr);

    // Starting a jitter replaces the swirl, so the earlier swirl pointer must not be used from
    // here on.
    spine::JitterVertexEffect* jitter = delegate->initJitter(3, 4);
    EXPECT_EQ(delegate->getEffectType(), "jitter");
    EXPECT_EQ(delegate->getJitterVertexEffect(), jitter);
    EXPECT_EQ(delegate->getSwirlVertexEffect(), nullptr);

    EXPECT_NE(delegate->initSwirlWithPowOut(50, 3), nullptr);
    // The second call runs on an already empty holder and has to be harmless.
    delegate->clear();
    delegate->clear();
    EXPECT_EQ(delegate->getEffectType(), "none");
    EXPECT_EQ(delegate->getVertexEffect(), nullptr);
    delegate->initJitter(1, 1);
    delegate->release();  // frees the effect with it
}

namespace {

// Data of a bare skeleton, with an atlas and loader the manager will own.
void listBare(const std::string& uuid, std::vector<int32_t> textures) {
    static const char bare[] = R"({"skeleton": {"spine": "3.8.99"}, "bones": [{"name": "root"}]})";
    // An atlas of zero length has no pages, so no texture is looked up and these tests need no
    // page fixture.
    auto* atlas = new spine::Atlas("", 0, "", loader());
    auto* attachmentLoader = new spine::OrvelAtlasAttachmentLoader(atlas);
    spine::SkeletonJson reader(attachmentLoader);
    spine::SkeletonData* data = reader.readSkeletonData(bare);
    // The texture indices are plain numbers the manager reports back on destruction; no textures
    // stand behind them here.
    spine::SkeletonDataMgr::getInstance()->setSkeletonData(uuid, data, atlas, attachmentLoader, textures);
}

}  // namespace

TEST(SpineSkeletonDataMgr, SharesEntriesAndReportsTexturesOnlyWhenTheLastHolderGoes) {
    spine::SkeletonDataMgr* manager = spine::SkeletonDataMgr::getInstance();
    std::vector<int32_t> reported;
    std::vector<bool> listedInCallback;
    // Also asks the manager about the uuid from inside the callback, which shows whether the entry
    // is still listed at the moment its textures are reported.
    manager->setDestroyCallback([&](int32_t index) {
        reported.push_back(index);
        listedInCallback.push_back(manager->hasSkeletonData("mgr-a"));
    });

    // Replaced with nobody holding it: the old entry goes and reports its textures first.
    listBare("mgr-a", {4, 9});
    // Both callbacks find the uuid unlisted: the old entry has left the registry and the new one
    // is not in it yet.
    listBare("mgr-a", {5});
    EXPECT_EQ(reported, (std::vector<int32_t>{4, 9}));
    EXPECT_EQ(listedInCallback, (std::vector<bool>{false, false}));

    // A skeleton holds the entry: releasing by uuid only lowers the count.
    reported.clear();
    spine::SkeletonDataInfo* held = manager->retainInfoByUUID("mgr-a");
    ASSERT_NE(held, nullptr);
    spine::SkeletonData* oldData = held->data;
    manager->releaseByUUID("mgr-a");
    EXPECT_TRUE(reported.empty());
    EXPECT_TRUE(manager->hasSkeletonData("mgr-a"));

    // Listed again while the skeleton still draws the old data: both live side by side.
    listBare("mgr-a", {6});
    EXPECT_TRUE(manager->hasSkeletonData("mgr-a"));
    // Retaining by uuid reaches the newly listed entry, while the held pointer still leads to the
    // old one. The release by uuid below balances this retain.
    spine::SkeletonData* newData = manager->retainByUUID("mgr-a");
    EXPECT_NE(newData, oldData);
    EXPECT_EQ(held->data, oldData);
    manager->releaseByUUID("mgr-a");
    // The old entry, no longer listed, goes quietly with its last holder.
    manager->releaseInfo(held);
    // The old entry was listed with texture 5, yet no report arrives, because the uuid already
    // belonged to a newer entry when it went.
    EXPECT_TRUE(reported.empty());

    // The registry's own reference goes last; releasing an unlisted uuid does nothing.
    testing::internal::CaptureStdout();
    // Output is captured and dropped so that anything logged for the unlisted uuids stays out of
    // the test log.
    testing::internal::CaptureStderr();
    manager->releaseByUUID("mgr-a");
    EXPECT_EQ(reported, (std::vector<int32_t>{6}));
    manager->releaseByUUID("mgr-a");
    manager->releaseByUUID("never-listed");
    EXPECT_EQ(manager->retainByUUID("never-listed"), nullptr);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // The manager outlives this test and the callback refers to local vectors, so it must be
    // removed before they go out of scope.
    manager->setDestroyCallback(nullptr);
}

// spine_dump: loads a skeleton (.json or .skel) with the runtime and prints, for
// the setup pose (optionally after an animation), every bone's world transform and
// every region/mesh/bounding-box/path attachment's world vertices, one line each.
// Used by test_spine_pose.py, which computes the same numbers independently.
// Single thread.
#include "editor-support/spine/spine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

using namespace spine;

namespace {

// Attachments without an atlas: regions fill their own box, meshes keep region UVs.
class NoAtlasLoader : public AttachmentLoader {
public:
    // The third parameter goes unused in this and the mesh override, so no image is looked up and
    // a skeleton loads from its own file alone.
    RegionAttachment* newRegionAttachment(Skin&, const String& name, const String&) override {
        return new RegionAttachment(name);
    }
    MeshAttachment* newMeshAttachment(Skin&, const String& name, const String&) override {
        MeshAttachment* mesh = new MeshAttachment(name);
        // The far corner of the region goes to (1, 1), so the mesh's texture coordinates are not
        // squeezed into an empty region.
        mesh->setRegionU2(1);
        mesh->setRegionV2(1);
        return mesh;
    }
    BoundingBoxAttachment* newBoundingBoxAttachment(Skin&, const String& name) override {
        return new BoundingBoxAttachment(name);
    }
    PathAttachment* newPathAttachment(Skin&, const String& name) override { return new PathAttachment(name); }
    PointAttachment* newPointAttachment(Skin&, const String& name) override { return new PointAttachment(name); }
    ClippingAttachment* newClippingAttachment(Skin&, const String& name) override {
        return new ClippingAttachment(name);
    }
};

int usage() {
    fprintf(stderr,
            "usage: spine_dump FILE.json|FILE.skel [--scale SX SY] [--position X Y] [--y-down]\n"
            "                  [--skin NAME] [--animation NAME TIME]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string path = argv[1];
    float sx = 1, sy = 1, x = 0, y = 0, time = 0;
    const char* skin = nullptr;
    const char* animation = nullptr;
    // Each option checks that its values are present before it reads them, and the ++i steps then
    // consume them. With "spine_dump a.json --scale 2", argc is 4 and i is 2, so i + 2 < argc
    // fails and the last branch prints the usage. The file must come first, since the scan starts
    // at index 2. A value that is not a number becomes 0, as atof reports no error.
    for (int i = 2; i < argc; ++i) {
        if (!strcmp(argv[i], "--scale") && i + 2 < argc) {
            sx = float(atof(argv[++i]));
            sy = float(atof(argv[++i]));
        } else if (!strcmp(argv[i], "--position") && i + 2 < argc) {
            x = float(atof(argv[++i]));
            y = float(atof(argv[++i]));
        } else if (!strcmp(argv[i], "--y-down")) {
            // This is a static setting shared by all bones, so it has to be in place before the
            // world transforms are computed below.
            Bone::setYDown(true);
        } else if (!strcmp(argv[i], "--skin") && i + 1 < argc) {
            skin = argv[++i];
        } else if (!strcmp(argv[i], "--animation") && i + 2 < argc) {
            animation = argv[++i];
            time = float(atof(argv[++i]));
        } else {
            return usage();
        }
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string bytes = buffer.str();
    // A file that cannot be opened leaves the buffer empty, so a missing file and an empty one end
    // here alike.
    if (bytes.empty()) {
        fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }

    NoAtlasLoader loader;
    std::unique_ptr<SkeletonData> data;
    // The match is case-sensitive and needs at least one character before the suffix; every other
    // name is read as JSON.
    if (path.size() > 5 && path.compare(path.size() - 5, 5, ".skel") == 0) {
        SkeletonBinary reader(&loader);
        // The binary reader is given the length because the bytes may contain zeros, while the
        // JSON reader relies on the terminator that c_str() supplies.
        data.reset(reader.readSkeletonData(reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size())));
    } else {
        SkeletonJson reader(&loader);
        data.reset(reader.readSkeletonData(bytes.c_str()));
    }
    if (!data) return 1;

    // The skeleton refers to the data without owning it. Being declared after data, it is
    // destroyed first.
    Skeleton skeleton(data.get());
    skeleton.setScaleX(sx);
    skeleton.setScaleY(sy);
    skeleton.setPosition(x, y);
    // The skin is chosen before the setup pose is applied, because the pose looks up each slot's
    // attachment by name through the current skin.
    if (skin) skeleton.setSkin(String(skin));
    skeleton.setToSetupPose();
    if (animation) {
        Animation* a = data->findAnimation(String(animation));
        if (!a) return 1;
        // A last time of -1 lies before the first key, looping is off and no events are collected.
        // Full weight with the setup blend makes the result depend on the setup pose and time
        // only.
        a->apply(skeleton, -1, time, false, nullptr, 1, MixBlend_Setup, MixDirection_In);
    }
    // The steps above change local values only. World transforms come from this call, so it must
    // follow the animation and precede both loops.
    skeleton.updateWorldTransform();

    for (size_t i = 0; i < skeleton.getBones().size(); ++i) {
        Bone& b = *skeleton.getBones()[i];
        // Nine significant digits are enough to recover a float exactly, so the text loses nothing
        // for the comparison. The columns are the 2x2 matrix a, b, c, d, then the world position.
        printf("bone %s %.9g %.9g %.9g %.9g %.9g %.9g\n", b.getData().getName().buffer(), double(b.getA()),
               double(b.getB()), double(b.getC()), double(b.getD()), double(b.getWorldX()), double(b.getWorldY()));
    }
    Vector<float> world;
    for (size_t i = 0; i < skeleton.getSlots().size(); ++i) {
        Slot& slot = *skeleton.getSlots()[i];
        Attachment* a = slot.getAttachment();
        if (!a) continue;
        // Here n counts floats, two per vertex. It limits the printing because world is reused
        // from slot to slot and may still hold values of a longer attachment.
        size_t n = 0;
        if (a->getRTTI().isExactly(RegionAttachment::rtti)) {
            // A region has four corners of x and y.
            n = 8;
            static_cast<RegionAttachment*>(a)->computeWorldVertices(slot.getBone(), world, 0);
        } else if (a->getRTTI().instanceOf(VertexAttachment::rtti)) {
            // This branch takes whatever derives from VertexAttachment, which includes clipping
            // polygons; a point attachment does not and is skipped.
            VertexAttachment* v = static_cast<VertexAttachment*>(a);
            n = v->getWorldVerticesLength();
            world.setSize(n, 0);
            v->computeWorldVertices(slot, 0, n, world, 0);
        } else {
            continue;
        }
        printf("vertices %s", slot.getData().getName().buffer());
        for (size_t k = 0; k < n; ++k) printf(" %.9g", double(world[k]));
        printf("\n");
    }
    return 0;
}

// Helpers of the Spine runtime tests. Test thread only.
#include "SpineTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

using namespace spine;

namespace spine_test {

// Gives the tests fixture files, a text form of skeleton data, and loaders, an extension and a log
// capture that record what the runtime does. The text form is built by dump, which walks the data
// in a fixed order and hands attachments and timelines to helpers that write names in place of
// pointers, so two loads of the same data can be compared as strings. The recording classes plug
// into the runtime's own hooks. The extension and the log handler are global to the runtime, so
// their scoped objects must end before another test relies on the usual ones.
std::string fixtureDir() {
    const char* dir = getenv("ORVEL_TEST_DATA");
    return std::string(dir ? dir : "tests/data") + "/spine";
}

// Binary mode keeps the bytes as they are, which the .skel file needs. A file that cannot be
// opened gives an empty string and no error, so callers must check.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

namespace {

// Keeps a null string apart from an empty one, so a reader that sets "" where the other leaves
// null makes the dumps differ.
std::string str(const String& s) { return s.buffer() ? std::string(s.buffer(), s.length()) : std::string("(null)"); }

std::string num(float v) {
    char b[32];
    snprintf(b, sizeof(b), "%.6g", double(v));
    return b;
}

std::string color(const Color& c) { return num(c.r) + "," + num(c.g) + "," + num(c.b) + "," + num(c.a); }

// Each element goes through float, so one template serves coordinates, indices and bone numbers
// alike. Whole numbers are therefore also shown with six significant digits.
template <typename T>
std::string list(const Vector<T>& v) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) out += (i ? " " : "") + num(float(v[i]));
    return out + "]";
}

std::string names(Vector<BoneData*>& v) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) out += (i ? " " : "") + str(v[i]->getName());
    return out + "]";
}

// Writes the part that vertex attachments have in common. The deform source is "self" or the other
// attachment's name, never an address, which would change from load to load. It must not be null.
std::string vertexPart(VertexAttachment& a) {
    return " bones=" + list(a.getBones()) + " vertices=" + list(a.getVertices()) +
           " worldLength=" + std::to_string(a.getWorldVerticesLength()) +
           " deform=" + (a.getDeformAttachment() == &a ? std::string("self") : str(a.getDeformAttachment()->getName()));
}

// The exact runtime type decides which cast is valid, so each branch tests it before casting. A
// type without a branch still gets its class name and name, but none of its fields. The attachment
// must not be null.
std::string attachment(Attachment* a) {
    const RTTI& r = a->getRTTI();
    std::string out = r.getClassName() + std::string(" name=") + str(a->getName());
    if (r.isExactly(RegionAttachment::rtti)) {
        RegionAttachment& x = *static_cast<RegionAttachment*>(a);
        // The offset and uvs lists are worked out from the other values and the atlas region, so
        // the dump also shows whether a reader left them out of date.
        out += " path=" + str(x.getPath()) + " x=" + num(x.getX()) + " y=" + num(x.getY()) +
               " rotation=" + num(x.getRotation()) + " scale=" + num(x.getScaleX()) + "," + num(x.getScaleY()) +
               " size=" + num(x.getWidth()) + "," + num(x.getHeight()) + " color=" + color(x.getColor()) +
               " offset=" + list(x.getOffset()) + " uvs=" + list(x.getUVs()) + " region=" + num(x.getRegionWidth()) +
               "," + num(x.getRegionHeight()) + "," + num(x.getRegionOriginalWidth()) + "," +
               num(x.getRegionOriginalHeight()) + "," + num(x.getRegionOffsetX()) + "," + num(x.getRegionOffsetY());
    } else if (r.isExactly(MeshAttachment::rtti)) {
        MeshAttachment& x = *static_cast<MeshAttachment*>(a);
        out += " path=" + str(x.getPath()) + " color=" + color(x.getColor()) + " size=" + num(x.getWidth()) + "," +
               num(x.getHeight()) + " regionUVs=" + list(x.getRegionUVs()) + " uvs=" + list(x.getUVs()) +
               " triangles=" + list(x.getTriangles()) + " hull=" + std::to_string(x.getHullLength()) +
               " edges=" + list(x.getEdges()) +
               " parent=" + (x.getParentMesh() ? str(x.getParentMesh()->getName()) : std::string("none")) +
               vertexPart(x);
    } else if (r.isExactly(BoundingBoxAttachment::rtti)) {
        BoundingBoxAttachment& x = *static_cast<BoundingBoxAttachment*>(a);
        out += " color=" + color(x.getColor()) + vertexPart(x);
    } else if (r.isExactly(PathAttachment::rtti)) {
        PathAttachment& x = *static_cast<PathAttachment*>(a);
        out += std::string(" closed=") + (x.isClosed() ? "1" : "0") +
               " constantSpeed=" + (x.isConstantSpeed() ? "1" : "0") + " lengths=" + list(x.getLengths()) +
               " color=" + color(x.getColor()) + vertexPart(x);
    } else if (r.isExactly(PointAttachment::rtti)) {
        PointAttachment& x = *static_cast<PointAttachment*>(a);
        out += " x=" + num(x.getX()) + " y=" + num(x.getY()) + " rotation=" + num(x.getRotation()) +
               " color=" + color(x.getColor());
    } else if (r.isExactly(ClippingAttachment::rtti)) {
        ClippingAttachment& x = *static_cast<ClippingAttachment*>(a);
        // A clip without an end slot prints "none", which keeps it apart from one that ends at a
        // named slot.
        out += " end=" + (x.getEndSlot() ? str(x.getEndSlot()->getName()) : std::string("none")) +
               " color=" + color(x.getColor()) + vertexPart(x);
    }
    return out;
}

// A curve joins key k to key k + 1, so three keys have two curves and the last key has none.
// Writing the test as k + 1 < count also keeps it right for zero keys, where count - 1 would wrap
// around.
void curves(std::ostringstream& o, CurveTimeline& t) {
    for (size_t k = 0; k + 1 < t.getFrameCount(); ++k) {
        o << "   curve " << k << " type=" << num(t.getCurveType(k));
        if (t.getCurveType(k) == CurveTimeline::BEZIER) {
            // The type alone describes a linear or stepped curve, but a Bezier curve needs its
            // shape too. It is sampled at nine points, 0.1 to 0.9, and compared by what it yields.
            for (int p = 1; p < 10; ++p) o << " " << num(t.getCurvePercent(k, p / 10.0f));
        }
        o << "\n";
    }
}

// Writes one timeline as a block of text that starts with its class name. Where instanceOf is
// used, derived kinds share the branch of their base: scale and shear go with translate, and path
// spacing with path position. The class name still tells them apart.
void timeline(std::ostringstream& o, Timeline* t, SkeletonData& data) {
    const RTTI& r = t->getRTTI();
    o << "  " << r.getClassName();
    // A deform timeline's id includes a number that its attachment gets from a running counter, so
    // it differs between two loads of the same data. Its slot and attachment name are written
    // further down instead.
    if (!r.isExactly(DeformTimeline::rtti)) o << " id=" << t->getPropertyId();
    if (r.instanceOf(RotateTimeline::rtti)) {
        o << " frames=" << list(static_cast<RotateTimeline*>(t)->getFrames());
    } else if (r.instanceOf(TranslateTimeline::rtti)) {
        o << " frames=" << list(static_cast<TranslateTimeline*>(t)->getFrames());
    } else if (r.isExactly(ColorTimeline::rtti)) {
        o << " frames=" << list(static_cast<ColorTimeline*>(t)->getFrames());
    } else if (r.isExactly(TwoColorTimeline::rtti)) {
        o << " frames=" << list(static_cast<TwoColorTimeline*>(t)->getFrames());
    } else if (r.isExactly(IkConstraintTimeline::rtti)) {
        o << " frames=" << list(static_cast<IkConstraintTimeline*>(t)->getFrames());
    } else if (r.isExactly(TransformConstraintTimeline::rtti)) {
        o << " frames=" << list(static_cast<TransformConstraintTimeline*>(t)->getFrames());
    } else if (r.instanceOf(PathConstraintPositionTimeline::rtti)) {
        o << " frames=" << list(static_cast<PathConstraintPositionTimeline*>(t)->getFrames());
    } else if (r.isExactly(PathConstraintMixTimeline::rtti)) {
        o << " frames=" << list(static_cast<PathConstraintMixTimeline*>(t)->getFrames());
    } else if (r.isExactly(AttachmentTimeline::rtti)) {
        AttachmentTimeline& x = *static_cast<AttachmentTimeline*>(t);
        o << " frames=" << list(x.getFrames()) << " names=";
        // A key that clears the slot has no attachment name, and str makes that visible in the
        // list.
        for (size_t i = 0; i < x.getAttachmentNames().size(); ++i) o << str(x.getAttachmentNames()[i]) << ";";
    } else if (r.isExactly(DeformTimeline::rtti)) {
        DeformTimeline& x = *static_cast<DeformTimeline*>(t);
        o << " slot=" << x.getSlotIndex() << " attachment=" << str(x.getAttachment()->getName())
          << " frames=" << list(x.getFrames());
        // One vertex list per key, each on its own line, so a failed comparison shows which key
        // differs.
        for (size_t i = 0; i < x.getVertices().size(); ++i) o << "\n   key " << i << " " << list(x.getVertices()[i]);
    } else if (r.isExactly(DrawOrderTimeline::rtti)) {
        DrawOrderTimeline& x = *static_cast<DrawOrderTimeline*>(t);
        o << " frames=" << list(x.getFrames());
        // An empty list is a key that returns to the setup draw order; it prints as "[]" and not
        // as a full order.
        for (size_t i = 0; i < x.getDrawOrders().size(); ++i)
            o << "\n   order " << i << " " << list(x.getDrawOrders()[i]);
    } else if (r.isExactly(EventTimeline::rtti)) {
        EventTimeline& x = *static_cast<EventTimeline*>(t);
        o << " frames=" << list(x.getFrames());
        for (size_t i = 0; i < x.getEvents().size(); ++i) {
            Event& e = *x.getEvents()[i];
            // Values are taken from the event of this key, not from its EventData, so a key that
            // overrides the defaults is compared with its own values.
            o << "\n   event " << str(e.getData().getName()) << " t=" << num(e.getTime()) << " int=" << e.getIntValue()
              << " float=" << num(e.getFloatValue()) << " string=" << str(e.getStringValue())
              << " volume=" << num(e.getVolume()) << " balance=" << num(e.getBalance());
        }
    }
    o << "\n";
    // The curves go into the same block as their timeline, so they stay with it when dump sorts
    // the blocks.
    if (r.instanceOf(CurveTimeline::rtti)) curves(o, *static_cast<CurveTimeline*>(t));
    (void)data;
}

}  // namespace

// Bones, slots, constraints, skins, events and animations keep their stored order, so a reader
// that changes it fails the comparison. Enums appear as numbers. A missing parent bone or default
// skin prints "none", while constraint targets are followed without a check and must be set.
std::string dump(SkeletonData& d) {
    std::ostringstream o;
    o << "skeleton version=" << str(d.getVersion()) << " x=" << num(d.getX()) << " y=" << num(d.getY())
      << " size=" << num(d.getWidth()) << "," << num(d.getHeight()) << " fps=" << num(d.getFps())
      << " images=" << str(d.getImagesPath()) << " audio=" << str(d.getAudioPath()) << "\n";
    for (size_t i = 0; i < d.getBones().size(); ++i) {
        BoneData& b = *d.getBones()[i];
        o << "bone " << b.getIndex() << " " << str(b.getName())
          << " parent=" << (b.getParent() ? str(b.getParent()->getName()) : std::string("none"))
          << " length=" << num(b.getLength()) << " xy=" << num(b.getX()) << "," << num(b.getY())
          << " rotation=" << num(b.getRotation()) << " scale=" << num(b.getScaleX()) << "," << num(b.getScaleY())
          << " shear=" << num(b.getShearX()) << "," << num(b.getShearY()) << " mode=" << b.getTransformMode()
          << " skin=" << b.isSkinRequired() << " color=" << color(b.getColor()) << "\n";
    }
    for (size_t i = 0; i < d.getSlots().size(); ++i) {
        SlotData& s = *d.getSlots()[i];
        // A slot without a dark colour prints "none", so it is not mistaken for one whose dark
        // colour is black.
        o << "slot " << s.getIndex() << " " << str(s.getName()) << " bone=" << str(s.getBoneData().getName())
          << " color=" << color(s.getColor()) << " dark=" << (s.hasDarkColor() ? color(s.getDarkColor()) : "none")
          << " attachment=" << str(s.getAttachmentName()) << " blend=" << s.getBlendMode() << "\n";
    }
    for (size_t i = 0; i < d.getIkConstraints().size(); ++i) {
        IkConstraintData& c = *d.getIkConstraints()[i];
        o << "ik " << str(c.getName()) << " order=" << c.getOrder() << " skin=" << c.isSkinRequired()
          << " bones=" << names(c.getBones()) << " target=" << str(c.getTarget()->getName())
          << " mix=" << num(c.getMix()) << " softness=" << num(c.getSoftness()) << " bend=" << c.getBendDirection()
          << " compress=" << c.getCompress() << " stretch=" << c.getStretch() << " uniform=" << c.getUniform() << "\n";
    }
    for (size_t i = 0; i < d.getTransformConstraints().size(); ++i) {
        TransformConstraintData& c = *d.getTransformConstraints()[i];
        o << "transform " << str(c.getName()) << " order=" << c.getOrder() << " skin=" << c.isSkinRequired()
          << " bones=" << names(c.getBones()) << " target=" << str(c.getTarget()->getName()) << " local=" << c.isLocal()
          << " relative=" << c.isRelative() << " offsets=" << num(c.getOffsetRotation()) << "," << num(c.getOffsetX())
          << "," << num(c.getOffsetY()) << "," << num(c.getOffsetScaleX()) << "," << num(c.getOffsetScaleY()) << ","
          << num(c.getOffsetShearY()) << " mixes=" << num(c.getRotateMix()) << "," << num(c.getTranslateMix()) << ","
          << num(c.getScaleMix()) << "," << num(c.getShearMix()) << "\n";
    }
    for (size_t i = 0; i < d.getPathConstraints().size(); ++i) {
        PathConstraintData& c = *d.getPathConstraints()[i];
        o << "path " << str(c.getName()) << " order=" << c.getOrder() << " skin=" << c.isSkinRequired()
          << " bones=" << names(c.getBones()) << " target=" << str(c.getTarget()->getName())
          << " modes=" << c.getPositionMode() << "," << c.getSpacingMode() << "," << c.getRotateMode()
          << " values=" << num(c.getOffsetRotation()) << "," << num(c.getPosition()) << "," << num(c.getSpacing())
          << "," << num(c.getRotateMix()) << "," << num(c.getTranslateMix()) << "\n";
    }
    o << "defaultSkin=" << (d.getDefaultSkin() ? str(d.getDefaultSkin()->getName()) : std::string("none")) << "\n";
    for (size_t i = 0; i < d.getSkins().size(); ++i) {
        Skin& s = *d.getSkins()[i];
        o << "skin " << str(s.getName()) << " bones=" << names(s.getBones()) << " constraints=[";
        for (size_t k = 0; k < s.getConstraints().size(); ++k)
            o << (k ? " " : "") << str(s.getConstraints()[k]->getName());
        o << "]\n";
        // Entries are collected in a map, so they come out by slot number and then by name,
        // whatever order the skin lists them in. Slot 3 with key "tail" starts its line with
        // "3/tail". A slot and name pair occurs once in a skin, so no entry overwrites another.
        std::map<std::pair<size_t, std::string>, std::string> entries;
        for (size_t k = 0; k < s.getAttachments().size(); ++k) {
            const Skin::Entry& e = s.getAttachments()[k];
            entries[{e.slotIndex, str(e.name)}] = attachment(e.attachment);
        }
        for (auto& e : entries) o << " " << e.first.first << "/" << e.first.second << ": " << e.second << "\n";
    }
    for (size_t i = 0; i < d.getEvents().size(); ++i) {
        EventData& e = *d.getEvents()[i];
        o << "event " << str(e.getName()) << " int=" << e.getIntValue() << " float=" << num(e.getFloatValue())
          << " string=" << str(e.getStringValue()) << " audio=" << str(e.getAudioPath())
          << " volume=" << num(e.getVolume()) << " balance=" << num(e.getBalance()) << "\n";
    }
    for (size_t i = 0; i < d.getAnimations().size(); ++i) {
        Animation& a = *d.getAnimations()[i];
        o << "animation " << str(a.getName()) << " duration=" << num(a.getDuration()) << "\n";
        // Sorted by kind and text so that timeline order within an animation does not matter.
        std::vector<std::string> lines;
        for (size_t k = 0; k < a.getTimelines().size(); ++k) {
            std::ostringstream t;
            // Each timeline gets a stream of its own, as the sort below must move whole blocks and
            // not single lines.
            timeline(t, a.getTimelines()[k], d);
            lines.push_back(t.str());
        }
        std::sort(lines.begin(), lines.end());
        for (auto& l : lines) o << l;
    }
    return o.str();
}

void RecordingExtension::freeMemory(void* mem, const char* file, int line) {
    // A set keeps an address once even if it is reused and freed again, so its size is not the
    // number of frees. The set's own memory does not come from the extension, so recording does
    // not call back into this method.
    freed.insert(mem);
    DefaultSpineExtension::freeMemory(mem, file, line);
}

// The current extension is saved in the initialiser, before the body replaces it; the other way
// round, the destructor would restore the recorder itself.
ScopedRecordingExtension::ScopedRecordingExtension() : _previous(SpineExtension::getInstance()) {
    SpineExtension::setInstance(&_extension);
}

// The body runs before the members are destroyed, so the runtime is never left pointing at a dead
// extension. What is freed after this is no longer recorded.
ScopedRecordingExtension::~ScopedRecordingExtension() { SpineExtension::setInstance(_previous); }

void RecordingTextureLoader::load(AtlasPage& page, const String& path) {
    loaded.push_back(str(path));
    // The page holds the texture as a plain pointer, and it is released only when unload gets it
    // back. Each load therefore needs its unload.
    page.setRendererObject(new FakeTexture{_width, _height});
    page.width = _width;
    page.height = _height;
}

void RecordingTextureLoader::unload(void* texture) {
    // The pointer must be one that load created: delete needs the real type, which a void pointer
    // has lost.
    delete static_cast<FakeTexture*>(texture);
    ++unloaded;
}

void RecordingAttachmentLoader::configureAttachment(Attachment* a) {
    std::string entry = str(a->getName());
    // Records the first UV as it is at this moment, for example "tail:0.25". A mesh without UVs
    // yet is recorded by its bare name, like the other kinds, which shows that the hook came too
    // early.
    if (a->getRTTI().isExactly(MeshAttachment::rtti) && !static_cast<MeshAttachment*>(a)->getUVs().isEmpty())
        entry += ":" + num(static_cast<MeshAttachment*>(a)->getUVs()[0]);
    configured.push_back(entry);
}

// The path is ignored and the result is never null, so no JSON is refused for want of an atlas
// region. As in the other methods here, the new object is handed to the caller.
RegionAttachment* NoAtlasLoader::newRegionAttachment(Skin&, const String& name, const String&) {
    return new RegionAttachment(name);
}
MeshAttachment* NoAtlasLoader::newMeshAttachment(Skin&, const String& name, const String&) {
    MeshAttachment* mesh = new MeshAttachment(name);
    // With the far corner at 1 in both directions the region spans the whole page, so a region UV
    // of 0.25 stays 0.25.
    mesh->setRegionU2(1);
    mesh->setRegionV2(1);
    return mesh;
}
BoundingBoxAttachment* NoAtlasLoader::newBoundingBoxAttachment(Skin&, const String& name) {
    return new BoundingBoxAttachment(name);
}
PathAttachment* NoAtlasLoader::newPathAttachment(Skin&, const String& name) { return new PathAttachment(name); }
PointAttachment* NoAtlasLoader::newPointAttachment(Skin&, const String& name) { return new PointAttachment(name); }
ClippingAttachment* NoAtlasLoader::newClippingAttachment(Skin&, const String& name) {
    return new ClippingAttachment(name);
}

// The caller owns the result and must check it for null. The loader is static, so it outlives the
// call, while the reader is local and its error has to be printed before returning.
SkeletonData* readJson(const std::string& json) {
    static NoAtlasLoader loader;
    SkeletonJson reader(&loader);
    SkeletonData* data = reader.readSkeletonData(json.c_str());
    if (!data) fprintf(stderr, "refused: %s\n", reader.getError().buffer());
    return data;
}

namespace {
// The log handler is a plain function with no room for an object, so the active capture's list is
// reached through this pointer. It is null while nothing is captured.
std::vector<std::string>* g_lines = nullptr;
void captureLine(const char* line) {
    if (g_lines) g_lines->push_back(line);
}
}  // namespace

// The target is set before the handler, so the first line already has a place to go. Use one
// capture at a time: a second takes over the lines, and its end also stops the first.
LogCapture::LogCapture() {
    g_lines = &lines;
    setLogHandler(captureLine);
}

LogCapture::~LogCapture() {
    // The handler goes first and the pointer after it, so no line can reach a list that is about
    // to be destroyed.
    setLogHandler(nullptr);
    g_lines = nullptr;
}

}  // namespace spine_test

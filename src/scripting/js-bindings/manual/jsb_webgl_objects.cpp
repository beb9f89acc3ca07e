// The WebGL binding's objects and what keeps them alive (see the header): the native
// objects and their maps, the finalizers, the references held while GL uses an object,
// and the create, delete and is functions. Main thread only, with the GL context current.
#include "scripting/js-bindings/manual/jsb_webgl_objects.h"

#include "base/Log.h"
#include "renderer/device/GLFunctions.h"
#include "renderer/device/GLStateCache.h"
#include "scripting/js-bindings/jswrapper/v8/Binding.h"
#include "scripting/js-bindings/jswrapper/v8/Class.h"
#include "scripting/js-bindings/jswrapper/v8/NativeHandOver.h"
#include "scripting/js-bindings/jswrapper/v8/Object.h"
#include "scripting/js-bindings/jswrapper/v8/ScriptEngine.h"
#include "scripting/js-bindings/jswrapper/v8/State.h"
#include "scripting/js-bindings/jswrapper/v8/Value.h"
#include "scripting/js-bindings/manual/jsb_webgl_args.h"

// GL's enum values only; every call goes through orvel::gl.
#include <GL/glew.h>

#include <new>
#include <unordered_map>
#include <vector>

namespace gl = orvel::gl;

namespace jsb_webgl {

// The framebuffer that was bound when registerWebGLClasses ran. It need not be 0: on iOS the
// window's framebuffer has a name of its own.
GLint defaultFramebuffer = 0;
// Parent of the classes of all object kinds, which readWebGLObject tests arguments against. Null
// until registration and again after releaseWebGLObjects.
se::Class* webglObjectClass = nullptr;
se::Class* webglActiveInfoClass = nullptr;

namespace {

// Log texts; the numbers beside them are the lines each is reported at.
constexpr const char* kLogDestroyTexture = "D/jswrapper (252): Destroy WebGLTexture (%u) by GC\n";
constexpr const char* kLogDestroyBuffer = "D/jswrapper (271): Destroy WebGLBuffer (%u) by GC\n";
constexpr const char* kLogDestroyRenderbuffer = "D/jswrapper (290): Destroy WebGLRenderbuffer (%u) by GC\n";
constexpr const char* kLogDestroyFramebuffer = "D/jswrapper (309): Destroy WebGLFramebuffer (%u) by GC\n";
constexpr const char* kLogDestroyProgram = "D/jswrapper (328): Destroy WebGLProgram (%u) by GC\n";
constexpr const char* kLogDestroyShader = "D/jswrapper (347): Destroy WebGLShader (%u) by GC\n";

class WebGLTexture final : public WebGLObject {
public:
    explicit WebGLTexture(GLuint id) : WebGLObject(id, TEXTURE) {}
    ~WebGLTexture() override { destroyGLObject(kLogDestroyTexture); }
};

class WebGLBuffer final : public WebGLObject {
public:
    explicit WebGLBuffer(GLuint id) : WebGLObject(id, BUFFER) {}
    ~WebGLBuffer() override { destroyGLObject(kLogDestroyBuffer); }
};

class WebGLRenderbuffer final : public WebGLObject {
public:
    explicit WebGLRenderbuffer(GLuint id) : WebGLObject(id, RENDERBUFFER) {}
    ~WebGLRenderbuffer() override { destroyGLObject(kLogDestroyRenderbuffer); }
};

class WebGLFramebuffer final : public WebGLObject {
public:
    enum Attachment { COLOR0 = 0, DEPTH = 1, STENCIL = 2, kAttachmentCount = 3 };

    explicit WebGLFramebuffer(GLuint id) : WebGLObject(id, FRAMEBUFFER) {}
    // The framebuffer goes first, then what was attached to it.
    ~WebGLFramebuffer() override { destroyGLObject(kLogDestroyFramebuffer); }

    // One reference per attachment point, so script may drop a texture the framebuffer still
    // renders to. Members are destroyed after the destructor's body, which is why destroyGLObject
    // is called there: from the base class destructor it would come too late, with the attachments
    // already released.
    WebGLRef attachments[kAttachmentCount];
};

class WebGLProgram final : public WebGLObject {
public:
    explicit WebGLProgram(GLuint id) : WebGLObject(id, PROGRAM) {}
    // The program goes first, then its shaders.
    ~WebGLProgram() override { destroyGLObject(kLogDestroyProgram); }

    // Holds a shader at most once; attachShaderAndHold checks for that. Emptied by forgetHeld when
    // the program is deleted, otherwise destroyed after the destructor's body.
    std::vector<WebGLRef> shaders;
};

class WebGLShader final : public WebGLObject {
public:
    explicit WebGLShader(GLuint id) : WebGLObject(id, SHADER) {}
    ~WebGLShader() override { destroyGLObject(kLogDestroyShader); }
};

// GL name -> native object, one map per kind. The maps own nothing.
std::unordered_map<GLuint, WebGLObject*> webglObjects[WebGLObject::kTypeCount];
// Shader name -> its script object, rooted so the shader stays alive until deleted.
std::unordered_map<GLuint, se::Value> webglShaderObjects;

// Indexed by kind. An entry is null when its class could not be created and after
// releaseWebGLObjects; createWebGLObject then fails.
se::Class* webglClasses[WebGLObject::kTypeCount] = {};

// Removes a name from its kind's map, resetting the name of the object found there.
void removeFromMap(WebGLObject::Type type, GLuint name) {
    // Dropping the entry and resetting the name belong together. GL may hand the same number out
    // again, and an old object that still carried it would delete the new owner's GL object from
    // its destructor. A name not in the map is ignored.
    auto& map = webglObjects[type];
    auto it = map.find(name);
    if (it == map.end()) return;
    it->second->_id = resetName(it->second->_type);
    map.erase(it);
}

void deleteGLName(WebGLObject::Type type, GLuint name) {
    // The kinds that are bound through orvel::glstate are deleted through it too: a state cache
    // still holding a deleted name could take a reused number for already bound and skip the bind.
    // Renderbuffers are bound directly and shaders are not bound at all, so these two go straight
    // to GL.
    switch (type) {
        case WebGLObject::TEXTURE: orvel::glstate::deleteTextures(1, &name); break;
        case WebGLObject::BUFFER: orvel::glstate::deleteBuffers(1, &name); break;
        case WebGLObject::RENDERBUFFER: gl::fn.DeleteRenderbuffers(1, &name); break;
        case WebGLObject::FRAMEBUFFER: orvel::glstate::deleteFramebuffers(1, &name); break;
        case WebGLObject::PROGRAM: orvel::glstate::deleteProgram(name); break;
        case WebGLObject::SHADER: gl::fn.DeleteShader(name); break;
    }
}

// Gives null when memory runs out instead of throwing; createWebGLObject handles that case.
WebGLObject* newWebGLObject(WebGLObject::Type type, GLuint name) {
    switch (type) {
        case WebGLObject::TEXTURE: return new (std::nothrow) WebGLTexture(name);
        case WebGLObject::BUFFER: return new (std::nothrow) WebGLBuffer(name);
        case WebGLObject::RENDERBUFFER: return new (std::nothrow) WebGLRenderbuffer(name);
        case WebGLObject::FRAMEBUFFER: return new (std::nothrow) WebGLFramebuffer(name);
        case WebGLObject::PROGRAM: return new (std::nothrow) WebGLProgram(name);
        case WebGLObject::SHADER: return new (std::nothrow) WebGLShader(name);
    }
    return nullptr;
}

void forgetHeld(WebGLObject* object);

// The class finalizer: the native object dies after the frame, or at once while
// the engine is cleaning up.
bool webglFinalize(se::State& s) {
    se::releaseNative(static_cast<WebGLObject*>(s.nativeThisObject()), se::NativeRelease::afterFrame);
    return true;
}

bool JSB_glShaderFinalize(se::State& s) {
    auto* object = static_cast<WebGLObject*>(s.nativeThisObject());
    // Needs the name, so it comes before the native is handed over for release. After deleteShader
    // the name is already reset, and the entry of a newer shader that received the same number
    // stays untouched.
    webglShaderObjects.erase(object->_id);
    return webglFinalize(s);
}

constexpr se::bind::Site kSiteFinalize{"JSB_glFinalize", kPath, 0};
constexpr se::bind::Site kSiteShaderFinalize{"JSB_glShaderFinalize", kPath, 0};

void JSB_framebufferRenderbuffer(GLenum target, GLenum attachment, GLenum renderbuffertarget, GLuint renderbuffer) {
    // OpenGL ES 2 has no combined depth and stencil attachment point, so the one WebGL call
    // becomes two with the same renderbuffer. Renderbuffer 0 detaches both in the same way.
    if (attachment == GL_DEPTH_STENCIL_ATTACHMENT) {
        gl::fn.FramebufferRenderbuffer(target, GL_DEPTH_ATTACHMENT, renderbuffertarget, renderbuffer);
        gl::fn.FramebufferRenderbuffer(target, GL_STENCIL_ATTACHMENT, renderbuffertarget, renderbuffer);
    } else {
        gl::fn.FramebufferRenderbuffer(target, attachment, renderbuffertarget, renderbuffer);
    }
}

// ---------------------------------------------------------------------------
// Objects GL uses

// Browsers keep an object alive while it is bound or attached, even once the
// script has dropped it; deleting it under the game would leave GL drawing with
// nothing. The binding holds a reference per binding point and attachment, found
// by GL name (so single calls and the replay share it), and lets go when the point
// is rebound, the object deleted, or the engine cleaned up.
struct HeldBindings {
    WebGLRef arrayBuffer;
    WebGLRef elementBuffer;
    // Separate from arrayBuffer because a draw reads the buffer each attribute was set up with,
    // whatever is bound to GL_ARRAY_BUFFER by then.
    WebGLRef attributeBuffers[orvel::glstate::kMaxVertexAttributes];
    // A unit has an independent binding for each of the two targets, so binding a cube map must
    // not let go of the 2D texture.
    WebGLRef textures[orvel::glstate::kMaxTextureUnits][2];  // GL_TEXTURE_2D, GL_TEXTURE_CUBE_MAP
    WebGLRef framebuffer;
    WebGLRef renderbuffer;
    WebGLRef program;
};
HeldBindings held;

// Holds the object named name in slot, letting go of the one held before after
// the new one is taken.
void hold(WebGLRef& slot, WebGLObject::Type type, GLuint name) {
    const GLuint none = resetName(type);
    WebGLObject* current = slot.get();
    // Two cases need no change: the slot already holds the live object of that name, or it is
    // empty and nothing is to be held. With buffer 5 held, name 5 returns here, while name 0 goes
    // on and empties the slot. A held object that was deleted has had its name reset, so it does
    // not match even if GL gives out 5 again.
    if (current ? current->_id == name && name != none : name == none) return;
    // A name the binding has no object for also empties the slot, as findObject then gives null.
    slot.reset(name != none ? findObject(type, name) : nullptr);
}

void forgetHeld(WebGLObject* object) {
    // Compares pointers, not names: both callers have already taken the object out of its map,
    // which resets its name.
    auto drop = [object](WebGLRef& slot) {
        if (slot.get() == object) slot.reset();
    };
    drop(held.arrayBuffer);
    drop(held.elementBuffer);
    for (WebGLRef& slot : held.attributeBuffers) drop(slot);
    for (auto& unit : held.textures) {
        for (WebGLRef& slot : unit) drop(slot);
    }
    drop(held.framebuffer);
    drop(held.renderbuffer);
    drop(held.program);
    // What a deleted framebuffer or program held goes with it.
    if (object->_type == WebGLObject::FRAMEBUFFER) {
        for (WebGLRef& slot : static_cast<WebGLFramebuffer*>(object)->attachments) slot.reset();
    } else if (object->_type == WebGLObject::PROGRAM) {
        static_cast<WebGLProgram*>(object)->shaders.clear();
    }
}

// Assigning a fresh value empties every slot. An object whose last reference was here may then
// delete its GL name, so the context must still be current.
void releaseHeldBindings() { held = HeldBindings(); }

}  // namespace

// Enters the object under its GL name, where the hold and delete functions look it up. The map
// keeps a plain pointer, so an object must be taken out again, by a delete or by destroyGLObject,
// before its memory goes.
WebGLObject::WebGLObject(GLuint id, Type type) : _id(id), _type(type) {
    // A name already entered keeps its first object.
    webglObjects[type].emplace(id, this);
}

void WebGLObject::destroyGLObject(const char* logLine) {
    // The reset name marks an object whose GL side is already deleted. For a framebuffer that name
    // is the window's own, which must not be deleted here.
    if (_id == resetName(_type)) return;
    GLuint name = _id;
    orvel::printDebugLog(logLine, name);
    deleteGLName(_type, name);
    removeFromMap(_type, name);
}

// The pointer is borrowed: it adds no reference, so a caller that wants to keep the object must
// put it in a WebGLRef, as hold does.
WebGLObject* findObject(WebGLObject::Type type, GLuint name) {
    auto& map = webglObjects[type];
    auto it = map.find(name);
    return it == map.end() ? nullptr : it->second;
}

// The result points into the map. Adding other shaders does not move it, but it dangles once this
// shader's entry is erased.
const se::Value* shaderScriptObject(GLuint name) {
    auto it = webglShaderObjects.find(name);
    return it == webglShaderObjects.end() ? nullptr : &it->second;
}

void deleteGLObject(WebGLObject::Type type, GLuint name) {
    // Looked up first, because removeFromMap below makes the object unfindable by name.
    WebGLObject* object = findObject(type, name);
    deleteGLName(type, name);
    removeFromMap(type, name);
    if (object) forgetHeld(object);
}

GLint boundArrayBuffer() {
    int32_t cached = orvel::glstate::getBoundArrayBuffer();
    // A negative value means the cache does not know the binding; 0 is a real answer, no buffer
    // bound. Only the unknown case costs a GL query.
    if (cached >= 0) return cached;
    GLint buffer = 0;
    gl::fn.GetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
    return buffer;
}

void bindBufferAndHold(GLenum target, GLuint name) {
    orvel::glstate::bindBuffer(target, name);
    // Any other target is passed on to GL but holds nothing.
    if (target == GL_ARRAY_BUFFER) {
        hold(held.arrayBuffer, WebGLObject::BUFFER, name);
    } else if (target == GL_ELEMENT_ARRAY_BUFFER) {
        hold(held.elementBuffer, WebGLObject::BUFFER, name);
    }
}

// An attribute array keeps the array buffer bound when its pointer was set.
void vertexAttribPointerAndHold(GLuint index, GLint size, GLenum type, bool normalized, GLint stride,
                                const void* pointer) {
    orvel::glstate::vertexAttribPointer(index, size, type, normalized, stride, pointer);
    constexpr GLint kMaxComponents = 4;
    // Arguments GL refuses leave the attribute as it was, so the reference must stay as well. A
    // size of 5, for example, is an error in GL, and the attribute goes on reading its earlier
    // buffer. The index test also keeps the array access below in bounds.
    if (index >= orvel::glstate::kMaxVertexAttributes || size < 1 || size > kMaxComponents ||
        !isVertexAttribType(type) || stride < 0) {
        return;  // GL kept the attribute's buffer
    }
    // Takes the buffer bound at this moment. If attribute 2 is set with buffer 7 bound and buffer
    // 9 is bound afterwards, slot 2 keeps 7 until the attribute's pointer is set again.
    hold(held.attributeBuffers[index], WebGLObject::BUFFER, static_cast<GLuint>(boundArrayBuffer()));
}

// The active unit's index; GL knows it when the cache does not (after a reset).
uint32_t activeTextureUnit() {
    const uint32_t cached = orvel::glstate::getActiveUnit();
    if (cached != orvel::glstate::kUnknownUnit) return cached;
    GLint unit = 0;
    gl::fn.GetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    // GL answers with the enum, not the index: GL_TEXTURE3 gives 3. A value below GL_TEXTURE0
    // wraps to a huge number, which the range test in bindTextureAndHold rejects.
    return static_cast<uint32_t>(unit) - GL_TEXTURE0;
}

void bindTextureAndHold(GLenum target, GLuint name) {
    orvel::glstate::bindTexture(target, name);
    const uint32_t unit = activeTextureUnit();
    // The texture is bound in GL by now; a unit beyond the array just has no slot to hold it.
    if (unit >= orvel::glstate::kMaxTextureUnits) return;
    if (target == GL_TEXTURE_2D) {
        hold(held.textures[unit][0], WebGLObject::TEXTURE, name);
    } else if (target == GL_TEXTURE_CUBE_MAP) {
        hold(held.textures[unit][1], WebGLObject::TEXTURE, name);
    }
}

void bindFramebufferAndHold(GLuint name) {
    orvel::glstate::bindFramebuffer(GL_FRAMEBUFFER, name);
    // Binding the window's framebuffer gives hold the "none" name, which empties the slot.
    hold(held.framebuffer, WebGLObject::FRAMEBUFFER, name);
}

void bindRenderbufferAndHold(GLenum target, GLuint name) {
    gl::fn.BindRenderbuffer(target, name);
    if (target == GL_RENDERBUFFER) hold(held.renderbuffer, WebGLObject::RENDERBUFFER, name);
}

void useProgramAndHold(GLuint name) {
    orvel::glstate::useProgram(name);
    hold(held.program, WebGLObject::PROGRAM, name);
}

// The framebuffer object bound now; null for the window's or one the binding did
// not make.
WebGLFramebuffer* boundFramebufferObject() {
    GLint name = orvel::glstate::getBoundFramebuffer();
    // As with the array buffer, a negative cached value means unknown and GL is asked.
    if (name < 0) gl::fn.GetIntegerv(GL_FRAMEBUFFER_BINDING, &name);
    if (name < 0 || name == defaultFramebuffer) return nullptr;
    // The cast relies on the map of this kind: newWebGLObject makes a WebGLFramebuffer for each
    // FRAMEBUFFER entry. A name that is not in the map stays null through the cast.
    return static_cast<WebGLFramebuffer*>(findObject(WebGLObject::FRAMEBUFFER, static_cast<GLuint>(name)));
}

void holdAttachment(GLenum target, GLenum attachment, WebGLObject::Type type, GLuint name) {
    // References belong to the framebuffer bound at the time of the call, so this must run before
    // another one is bound. With the window's framebuffer bound there is no object to keep them
    // in.
    if (target != GL_FRAMEBUFFER) return;
    WebGLFramebuffer* framebuffer = boundFramebufferObject();
    if (!framebuffer) return;
    auto& slots = framebuffer->attachments;
    switch (attachment) {
        case GL_COLOR_ATTACHMENT0: hold(slots[WebGLFramebuffer::COLOR0], type, name); break;
        case GL_DEPTH_ATTACHMENT: hold(slots[WebGLFramebuffer::DEPTH], type, name); break;
        case GL_STENCIL_ATTACHMENT: hold(slots[WebGLFramebuffer::STENCIL], type, name); break;
        // Fills both slots with the same object, so replacing only the depth attachment later
        // still leaves the stencil slot holding it.
        case GL_DEPTH_STENCIL_ATTACHMENT:
            hold(slots[WebGLFramebuffer::DEPTH], type, name);
            hold(slots[WebGLFramebuffer::STENCIL], type, name);
            break;
        default: break;
    }
}

void framebufferRenderbufferAndHold(GLenum target, GLenum attachment, GLenum renderbuffertarget, GLuint renderbuffer) {
    // The GL call splits a combined attachment itself; holdAttachment gets the original value and
    // does its own split.
    JSB_framebufferRenderbuffer(target, attachment, renderbuffertarget, renderbuffer);
    holdAttachment(target, attachment, WebGLObject::RENDERBUFFER, renderbuffer);
}

void framebufferTexture2DAndHold(GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level) {
    gl::fn.FramebufferTexture2D(target, attachment, textarget, texture, level);
    holdAttachment(target, attachment, WebGLObject::TEXTURE, texture);
}

void attachShaderAndHold(GLuint program, GLuint shader) {
    gl::fn.AttachShader(program, shader);
    auto* owner = static_cast<WebGLProgram*>(findObject(WebGLObject::PROGRAM, program));
    WebGLObject* attached = findObject(WebGLObject::SHADER, shader);
    if (!owner || !attached) return;
    // GL refuses to attach a shader that is attached already. A second reference here would
    // outlive the single detach that GL expects.
    for (const WebGLRef& kept : owner->shaders) {
        if (kept.get() == attached) return;
    }
    owner->shaders.emplace_back(attached);
}

void detachShaderAndRelease(GLuint program, GLuint shader) {
    gl::fn.DetachShader(program, shader);
    auto* owner = static_cast<WebGLProgram*>(findObject(WebGLObject::PROGRAM, program));
    WebGLObject* detached = findObject(WebGLObject::SHADER, shader);
    if (!owner || !detached) return;
    auto& shaders = owner->shaders;
    for (auto it = shaders.begin(); it != shaders.end(); ++it) {
        if (it->get() == detached) {
            // Erasing invalidates the iterator, hence the return straight after; there is no
            // second entry to look for.
            shaders.erase(it);
            return;
        }
    }
}

void registerWebGLClasses(se::Object* global) {
    GLint framebuffer = 0;
    // Whatever is bound now is taken for the window's framebuffer from here on, so registration
    // has to run before any other framebuffer is bound.
    gl::fn.GetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    defaultFramebuffer = framebuffer;

    webglObjectClass = se::Class::create("WebGLObject", global, nullptr, nullptr);
    if (webglObjectClass) webglObjectClass->install();
    // The kinds inherit from this prototype, which gives the class chain readWebGLObject relies
    // on. Without the parent class they are still created, but have no common base.
    se::Object* parent = webglObjectClass ? webglObjectClass->getProto() : nullptr;

    struct Kind {
        const char* name;
        WebGLObject::Type type;
        se::FinalizeFunction finalizer;
    };
    // Shaders alone get their own finalizer, since only they have an entry in webglShaderObjects
    // to clear.
    const Kind kinds[] = {
        {"WebGLTexture", WebGLObject::TEXTURE, se::bind::finalizer<webglFinalize, &kSiteFinalize>},
        {"WebGLProgram", WebGLObject::PROGRAM, se::bind::finalizer<webglFinalize, &kSiteFinalize>},
        {"WebGLBuffer", WebGLObject::BUFFER, se::bind::finalizer<webglFinalize, &kSiteFinalize>},
        {"WebGLRenderbuffer", WebGLObject::RENDERBUFFER, se::bind::finalizer<webglFinalize, &kSiteFinalize>},
        {"WebGLFramebuffer", WebGLObject::FRAMEBUFFER, se::bind::finalizer<webglFinalize, &kSiteFinalize>},
        {"WebGLShader", WebGLObject::SHADER, se::bind::finalizer<JSB_glShaderFinalize, &kSiteShaderFinalize>},
    };
    for (const Kind& kind : kinds) {
        se::Class* cls = se::Class::create(kind.name, global, parent, nullptr);
        if (cls) {
            cls->defineFinalizeFunction(kind.finalizer);
            cls->install();
        }
        // Stored even when null, so that a failed class makes its create function return false
        // instead of using a class of an earlier engine.
        webglClasses[kind.type] = cls;
    }
    // Created without the WebGLObject parent, so readWebGLObject refuses such an object as an
    // argument.
    webglActiveInfoClass = se::Class::create("WebGLActiveInfo", global, nullptr, nullptr);
    if (webglActiveInfoClass) webglActiveInfoClass->install();
}

// Undoes registerWebGLClasses and drops every reference the binding keeps. The maps from name to
// native are left alone: they own nothing, and each native takes itself out when it is destroyed.
void releaseWebGLObjects() {
    // Each value's destructor unroots its shader's script object.
    webglShaderObjects.clear();
    // Objects only the bindings kept go now, with the context still current.
    releaseHeldBindings();
    // The classes die with the engine; the next registration makes new ones.
    webglObjectClass = nullptr;
    // The reference in the loop is what makes this clear the array's entries and not copies of
    // them.
    for (se::Class*& cls : webglClasses) cls = nullptr;
    webglActiveInfoClass = nullptr;
}

}  // namespace jsb_webgl

using namespace jsb_webgl;

namespace {

// Shared end of the create functions: wraps a fresh GL name in a script object of the kind's class
// and puts it in the return value. The native enters itself in the name map as it is constructed.
bool createWebGLObject(se::State& s, WebGLObject::Type type, GLuint name) {
    se::Class* cls = webglClasses[type];
    se::Object* obj = cls ? se::Object::createObjectWithClass(cls) : nullptr;
    if (!obj) return false;
    WebGLObject* native = newWebGLObject(type, name);
    // The creation reference goes to the native map, or without a native back at once.
    if (native) {
        s.rval().setObject(obj, true);
    } else {
        s.rval().adoptObject(obj, true);
    }
    // Gives script the GL name as a number. It is a plain copy, which the native's own name does
    // not follow when it is reset on deletion.
    obj->setProperty("_id", se::Value(name));
    // Without a native the script object is returned all the same, but readWebGLObject refuses it
    // as an argument later.
    if (native) se::attachNative(obj, native, se::NativeHold::adopt);
    return true;
}

// Shared body of the delete functions. Order matters: the object is found by name while the map
// still has it, GL deletes the name, the map entry goes, and the held references are dropped last.
bool deleteWebGLObject(se::State& s, WebGLObject::Type type, int countLine, int argsLine, const char* function) {
    const se::ValueArray& args = s.args();
    if (args.size() != 1) return countError(countLine, function);
    WebGLObject* object = nullptr;
    if (!readWebGLObject(args[0], &object)) return argumentError(argsLine, function);
    // For the other kinds null goes on as name 0, which GL's delete calls silently ignore.
    if (!object && type == WebGLObject::FRAMEBUFFER) return true;
    GLuint name = object ? object->_id : 0;
    WebGLObject* deleted = findObject(type, name);
    deleteGLName(type, name);
    if (type == WebGLObject::SHADER) {
        if (object) object->_id = 0;
        // Ends the rooting begun in createShader, so the script object can be collected once
        // script has dropped it too.
        webglShaderObjects.erase(name);
    }
    removeFromMap(type, name);
    // removeFromMap resets only the object the map had under this name. The constructor keeps the
    // first one entered, so the argument may be a different object and gets its own reset.
    if (object) object->_id = resetName(type);
    // Lets go of the binding points that still held the object, along with whatever a framebuffer
    // or program held in turn.
    if (deleted) forgetHeld(deleted);
    return true;
}

// The is-functions: false without a GL call for no object or another kind.
bool isWebGLObject(se::State& s, WebGLObject::Type type, GLboolean (*test)(GLuint), bool anyNonZero, int countLine,
                   int argsLine, const char* function) {
    const se::ValueArray& args = s.args();
    if (args.size() != 1) return countError(countLine, function);
    WebGLObject* object = nullptr;
    if (!readWebGLObject(args[0], &object)) return argumentError(argsLine, function);
    bool result = false;
    // Names are counted per kind in GL, so texture 3 and buffer 3 can both exist. Without the kind
    // test, isBuffer on that texture would answer for the buffer.
    if (object && object->_type == type) {
        GLboolean answer = test(object->_id);
        // With anyNonZero set any non-zero answer counts as true; otherwise only GL_TRUE itself
        // does.
        result = anyNonZero ? answer != 0 : answer == GL_TRUE;
    }
    s.rval().setBoolean(result);
    return true;
}

}  // namespace

bool JSB_glCreateBuffer(se::State& s) {
    // Checked before the GL call, so a refused call uses up no GL name.
    if (!s.args().empty()) return countError(3054, "JSB_glCreateBuffer");
    GLuint name = 0;
    gl::fn.GenBuffers(1, &name);
    return createWebGLObject(s, WebGLObject::BUFFER, name);
}

bool JSB_glCreateFramebuffer(se::State& s) {
    if (!s.args().empty()) return countError(3111, "JSB_glCreateFramebuffer");
    GLuint name = 0;
    gl::fn.GenFramebuffers(1, &name);
    return createWebGLObject(s, WebGLObject::FRAMEBUFFER, name);
}

bool JSB_glCreateRenderbuffer(se::State& s) {
    if (!s.args().empty()) return countError(3083, "JSB_glCreateRenderbuffer");
    GLuint name = 0;
    gl::fn.GenRenderbuffers(1, &name);
    return createWebGLObject(s, WebGLObject::RENDERBUFFER, name);
}

bool JSB_glCreateTexture(se::State& s) {
    if (!s.args().empty()) return countError(3025, "JSB_glCreateTexture");
    GLuint name = 0;
    gl::fn.GenTextures(1, &name);
    return createWebGLObject(s, WebGLObject::TEXTURE, name);
}

bool JSB_glCreateProgram(se::State& s) {
    if (!s.args().empty()) return countError(1069, "JSB_glCreateProgram");
    // Unlike the Gen calls, which only reserve a name, this creates the program object at once.
    return createWebGLObject(s, WebGLObject::PROGRAM, gl::fn.CreateProgram());
}

bool JSB_glCreateShader(se::State& s) {
    const se::ValueArray& args = s.args();
    if (args.size() != 1) return countError(1098, "JSB_glCreateShader");
    GLenum type = 0;
    if (!readEnum(args[0], &type)) return argumentError(1103, "JSB_glCreateShader");
    // Refused without calling GL: nothing is created, and script learns of it through getError.
    if (type != GL_VERTEX_SHADER && type != GL_FRAGMENT_SHADER) {
        return checkFailed(1105, GL_INVALID_ENUM, "JSB_glCreateShader");
    }
    GLuint name = gl::fn.CreateShader(type);
    // The script object must be in the return value before the next step, which copies it from
    // there.
    if (!createWebGLObject(s, WebGLObject::SHADER, name)) return false;
    // The copy roots the script object until deleteShader or the engine's clean-up.
    webglShaderObjects[name] = s.rval();
    return true;
}

bool JSB_glDeleteBuffer(se::State& s) {
    return deleteWebGLObject(s, WebGLObject::BUFFER, 3156, 3161, "JSB_glDeleteBuffer");
}
bool JSB_glDeleteFramebuffer(se::State& s) {
    return deleteWebGLObject(s, WebGLObject::FRAMEBUFFER, 3190, 3195, "JSB_glDeleteFramebuffer");
}
bool JSB_glDeleteProgram(se::State& s) {
    return deleteWebGLObject(s, WebGLObject::PROGRAM, 1158, 1162, "JSB_glDeleteProgram");
}
bool JSB_glDeleteRenderbuffer(se::State& s) {
    return deleteWebGLObject(s, WebGLObject::RENDERBUFFER, 3173, 3178, "JSB_glDeleteRenderbuffer");
}
bool JSB_glDeleteShader(se::State& s) {
    return deleteWebGLObject(s, WebGLObject::SHADER, 1177, 1181, "JSB_glDeleteShader");
}
// Despite the plural name it takes exactly one texture, like the other delete functions.
bool JSB_glDeleteTextures(se::State& s) {
    return deleteWebGLObject(s, WebGLObject::TEXTURE, 3139, 3144, "JSB_glDeleteTextures");
}

bool JSB_glIsBuffer(se::State& s) {
    return isWebGLObject(
        s, WebGLObject::BUFFER, [](GLuint n) { return gl::fn.IsBuffer(n); }, false, 1649, 1653, "JSB_glIsBuffer");
}
// The one is-function that accepts any non-zero answer from GL.
bool JSB_glIsFramebuffer(se::State& s) {
    return isWebGLObject(
        s, WebGLObject::FRAMEBUFFER, [](GLuint n) { return gl::fn.IsFramebuffer(n); }, true, 1688, 1692,
        "JSB_glIsFramebuffer");
}
bool JSB_glIsProgram(se::State& s) {
    return isWebGLObject(
        s, WebGLObject::PROGRAM, [](GLuint n) { return gl::fn.IsProgram(n); }, false, 1711, 1715, "JSB_glIsProgram");
}
bool JSB_glIsRenderbuffer(se::State& s) {
    return isWebGLObject(
        s, WebGLObject::RENDERBUFFER, [](GLuint n) { return gl::fn.IsRenderbuffer(n); }, false, 1732, 1736,
        "JSB_glIsRenderbuffer");
}
// False straight after deleteShader, because the object's name is reset then, even though GL keeps
// an attached shader until its program lets go.
bool JSB_glIsShader(se::State& s) {
    return isWebGLObject(
        s, WebGLObject::SHADER, [](GLuint n) { return gl::fn.IsShader(n); }, false, 1753, 1757, "JSB_glIsShader");
}
// GL makes a texture object only on the first bind, so a texture fresh from createTexture gives
// false until then. Buffers, renderbuffers and framebuffers behave the same way.
bool JSB_glIsTexture(se::State& s) {
    return isWebGLObject(
        s, WebGLObject::TEXTURE, [](GLuint n) { return gl::fn.IsTexture(n); }, false, 1774, 1778, "JSB_glIsTexture");
}

// Camera matrices, view filling and the screen/world conversions. A camera without
// a node stands at the origin looking down -z. Main thread only.
#include "renderer/core/Camera.h"

#include "math/MathUtil.h"
#include "math/Quaternion.h"
#include "renderer/core/View.h"
#include "renderer/device/FrameBuffer.h"
#include "renderer/scene/NodeProxy.h"

namespace orvel {
namespace renderer {

namespace {
// Rebuilds a camera's matrices on demand and uses them to fill a view or to convert points between
// screen and world. calcMatrices is the shared first step: extractView, screenToWorld and
// worldToScreen each call it with the size they work with, so the matrix members hold the result
// of the latest call, whatever its size. The viewport is kept as fractions and scaled to pixels at
// the point of use.
constexpr double kPi = 3.1415926;  // the constant the field of view is converted with
constexpr double kHalfCircleDegrees = 180.0;
}  // namespace

Camera::Camera() = default;

Camera::~Camera() = default;

void Camera::setNode(NodeProxy* node) { _node.reset(node); }

void Camera::setFrameBuffer(FrameBuffer* frameBuffer) { _frameBuffer.reset(frameBuffer); }

// The view matrix is the inverse of the node's world matrix, and the other matrices build on it,
// so the order matters. height must not be 0, since it divides width.
void Camera::calcMatrices(int32_t width, int32_t height) {
    if (_node) {
        _node->getWorldRT(&_worldRTMatrix);
    } else {
        _worldRTMatrix.setIdentity();
    }
    _matView = _worldRTMatrix.getInversed();
    float aspect = static_cast<float>(width) / static_cast<float>(height);
    if (_projection == kPerspective) {
        // createPerspective takes degrees while _fov is in radians: the default 0.7853982 becomes
        // about 45.
        float degrees = static_cast<float>(static_cast<double>(_fov) / kPi * kHalfCircleDegrees);
        Mat4::createPerspective(degrees, aspect, _near, _far, &_matProj);
    } else {
        // _orthoHeight is half the visible height: 10 on an 800x600 target shows y from -10 to 10
        // and x from about -13.33 to 13.33.
        float x = _orthoHeight * aspect;
        Mat4::createOrthographicOffCenter(-x, x, -_orthoHeight, _orthoHeight, _near, _far, &_matProj);
    }
    Mat4::multiply(_matProj, _matView, &_matViewProj);
    _matInvViewProj = _matViewProj.getInversed();
}

void Camera::extractView(View& view, int32_t width, int32_t height) {
    if (_frameBuffer) {
        width = _frameBuffer->getWidth();
        height = _frameBuffer->getHeight();
    }
    float w = static_cast<float>(width);
    float h = static_cast<float>(height);
    // Fractions become pixels: a rect of (0.5, 0, 0.5, 1) on 800x600 gives (400, 0, 400, 600).
    view.rect.setRect(_rect.origin.x * w, _rect.origin.y * h, _rect.size.width * w, _rect.size.height * h);
    view.targetWidth = width;
    view.targetHeight = height;
    view.color = _color;
    view.depth = static_cast<int32_t>(_depth);
    view.stencil = _stencil;
    view.clearFlags = _clearFlags;
    // Must run before the copies below, with the size the frame buffer may have replaced.
    calcMatrices(width, height);
    view.matView = _matView;
    view.matViewInv = _worldRTMatrix;
    view.matProj = _matProj;
    view.matViewProj = _matViewProj;
    view.matInvViewProj = _matInvViewProj;
    view.stages = _stages;
    view.frameBuffer = _frameBuffer.get();
    view.cullingMask = _cullingMask;
}

void Camera::screenToWorld(const Vec3& screen, int32_t width, int32_t height, Vec3* out) {
    calcMatrices(width, height);
    float w = static_cast<float>(width);
    float h = static_cast<float>(height);
    // Maps the viewport to -1..1: with a full rect on a width of 800, x = 400 gives 0 and x = 800
    // gives 1.
    float nx = (screen.x - _rect.origin.x * w) * 2.0f / (_rect.size.width * w) - 1.0f;
    float ny = (screen.y - _rect.origin.y * h) * 2.0f / (_rect.size.height * h) - 1.0f;
    if (_projection != kPerspective) {
        Vec3::transformMat4(Vec3(nx, ny, screen.z * 2.0f - 1.0f), _matInvViewProj, out);
        return;
    }
    Vec3 far;
    Vec3::transformMat4(Vec3(nx, ny, 1.0f), _matInvViewProj, &far);
    Vec3 eye;
    if (_node) _node->getWorldPosition(&eye);
    // The point lies on the line from the eye to the far plane, so near / far of the way reaches
    // the near plane: screen.z 0 lands there and 1 on the far plane.
    float t = MathUtil::lerp(_near / _far, 1.0f, screen.z);
    out->set(eye.x * (1.0f - t) + far.x * t, eye.y * (1.0f - t) + far.y * t, eye.z * (1.0f - t) + far.z * t);
}

void Camera::worldToScreen(const Vec3& world, int32_t width, int32_t height, Vec3* out) {
    calcMatrices(width, height);
    float w = static_cast<float>(width);
    float h = static_cast<float>(height);
    Vec3 p;
    Vec3::transformMat4(world, _matViewProj, &p);
    out->set((p.x + 1.0f) * 0.5f * _rect.size.width * w + _rect.origin.x * w,
             (p.y + 1.0f) * 0.5f * _rect.size.height * h + _rect.origin.y * h, p.z * 0.5f + 0.5f);
}

void Camera::setWorldMatrix(const Mat4& m) {
    m.getTranslation(&_worldPos);
    Quaternion rotation;
    m.getRotation(&rotation);
    Mat4 rt;
    // Only translation and rotation go into rt, so a scale in m is left out.
    Mat4::createTranslation(_worldPos, &rt);
    rt.rotate(rotation);
    _worldRTMatrix = rt.getInversed();
}

}  // namespace renderer
}  // namespace orvel

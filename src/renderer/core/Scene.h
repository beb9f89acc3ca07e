// The cameras, lights and views scripts add (each retained), and the models the
// batcher appends during a frame (not retained) and the forward renderer empties
// after drawing. Main thread only.
#pragma once

#include "base/RefPtr.h"
#include "base/Vector.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvel {
namespace renderer {

class Camera;
class Light;
class Model;
class View;

class Scene {
public:
    static constexpr size_t kReservedModels = 500;

    Scene();
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Appended and retained; the same object may be added twice.
    void addCamera(Camera* camera);
    void addLight(Light* light);
    void addView(View* view);
    // The first occurrence is removed and released; nothing when absent.
    void removeCamera(Camera* camera);
    void removeLight(Light* light);
    void removeView(View* view);
    // None when the index is outside the list.
    Camera* getCamera(int32_t index) const;
    Light* getLight(int32_t index) const;
    size_t getCameraCount() const { return _cameras.size(); }
    size_t getLightCount() const { return _lights.size(); }
    const Vector<Camera*>& getCameras() const { return _cameras; }
    const Vector<Light*>& getLights() const { return _lights; }
    const Vector<View*>& getViews() const { return _views; }

    // Appended, not retained.
    void addModel(Model* model);
    void removeModels() { _models.clear(); }
    const std::vector<Model*>& getModels() const { return _models; }
    // Every model's culling mask becomes -1 (all bits).
    void reset();

    void setDebugCamera(Camera* camera);
    Camera* getDebugCamera() const { return _debugCamera.get(); }
    // Ascending priority; cameras of equal priority in no kept order.
    void sortCameras();

private:
    Vector<Camera*> _cameras;
    Vector<Light*> _lights;
    std::vector<Model*> _models;
    Vector<View*> _views;
    RefPtr<Camera> _debugCamera;
};

}  // namespace renderer
}  // namespace orvel

// MiddlewareManager: the process-wide list of middleware objects and the two
// passes the render flow runs over them each frame, update (before the matrix
// passes) and render (after the batch is opened), with one shared mesh buffer per
// vertex format. It never owns the objects; a removal asked for during a pass
// takes effect at the pass's end. Main thread only.
#pragma once

#include "editor-support/middleware/IMiddleware.h"
#include "editor-support/middleware/MeshBuffer.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace orvel {
namespace middleware {

class MiddlewareManager {
public:
    MiddlewareManager() = default;
    ~MiddlewareManager();
    MiddlewareManager(const MiddlewareManager&) = delete;
    MiddlewareManager& operator=(const MiddlewareManager&) = delete;

    // The singleton, created on first use and again after destroyInstance.
    static MiddlewareManager* getInstance();
    // Destroys the singleton (its mesh buffers with it); registered objects are
    // forgotten. Asked for during one of its passes, it happens when the pass ends.
    static void destroyInstance();
    // 1 on the first call, then 2, 3, ...; wraps to 0 after 255.
    static uint8_t generateModuleID();
    // The render flow's hook: both passes on the singleton.
    static void installRenderFlowPasses();
    // Registers an object with this manager and with every manager made after a
    // destroyInstance, until removeResident: for an object that nothing could
    // register again (the DragonBones factory, which registers only when it is built).
    static void addResident(IMiddleware* object);
    // Ends a resident registration and unregisters the object from the manager, if
    // there is one (none is made for it).
    static void removeResident(IMiddleware* object);

    // Registers an object once; also cancels a removal of it that is pending.
    void addMiddleware(IMiddleware* object);
    // Unregisters an object; during a pass the removal waits for the pass's end.
    void removeMiddleware(IMiddleware* object);
    void update(float dt);
    void render(float dt);
    // The shared buffer of a vertex format (5 or 6 words per vertex), made on first request.
    MeshBuffer* getMeshBuffer(int vertexFormat);
    void clearRemoveList();

    const std::vector<IMiddleware*>& getUpdateList() const { return _updateList; }
    bool isUpdating() const { return _updating; }

    // True only while the render pass runs: an object's render writes nothing
    // into the shared buffers outside it.
    bool renderPassRunning = false;

private:
    // Ends a pass: pending removals, and a destruction asked for during it.
    // False when the manager is gone.
    bool finishPass();

    bool _updating = false;
    bool _destroyPending = false;
    std::vector<IMiddleware*> _updateList;
    std::vector<IMiddleware*> _removeList;
    std::map<int, std::unique_ptr<MeshBuffer>> _meshBuffers;

    static MiddlewareManager* _instance;
    static uint8_t _moduleID;
};

}  // namespace middleware
}  // namespace orvel

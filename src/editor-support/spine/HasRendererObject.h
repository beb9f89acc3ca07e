// A slot for the host's renderer-side object (a texture, a vertex record, listener
// records) with the function that disposes of it: run when the object is replaced
// and when the holder dies. One thread at a time.
#pragma once

namespace spine {

typedef void (*DisposeRendererObject)(void* rendererObject);

class HasRendererObject {
public:
    HasRendererObject() = default;
    HasRendererObject(const HasRendererObject&) = delete;
    HasRendererObject& operator=(const HasRendererObject&) = delete;
    virtual ~HasRendererObject() { disposeCurrent(); }

    void* getRendererObject() const { return _rendererObject; }
    void setRendererObject(void* rendererObject, DisposeRendererObject dispose = nullptr) {
        if (rendererObject == _rendererObject && dispose == _dispose) return;
        disposeCurrent();
        _rendererObject = rendererObject;
        _dispose = dispose;
    }

private:
    void disposeCurrent() {
        // Cleared first: the dispose function may look at this holder.
        void* old = _rendererObject;
        DisposeRendererObject dispose = _dispose;
        _rendererObject = nullptr;
        _dispose = nullptr;
        if (old && dispose) dispose(old);
    }

    void* _rendererObject = nullptr;
    DisposeRendererObject _dispose = nullptr;
};

}  // namespace spine

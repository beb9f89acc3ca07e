// Destination of whole-file and zip-entry reads: the reader sizes it, then fills
// buffer(). Adapters over orvel::Data and std::string. One thread at a time.
#pragma once

#include "base/Data.h"

#include <cstdlib>
#include <string>

namespace orvel {

class ResizableBuffer {
public:
    virtual ~ResizableBuffer() = default;
    virtual void resize(size_t size) = 0;
    virtual void* buffer() const = 0;
};

template <typename T>
class ResizableBufferAdapter;

template <>
class ResizableBufferAdapter<Data> : public ResizableBuffer {
public:
    explicit ResizableBufferAdapter(Data* data) : _data(data) {}

    // Sizes beyond the Data's 32-bit size leave it empty, as a failed allocation does.
    void resize(size_t size) override {
        if (static_cast<size_t>(_data->getSize()) == size && _data->getBytes()) return;
        int32_t oldSize = 0;
        unsigned char* old = _data->takeBuffer(&oldSize);
        if (size == 0 || size > static_cast<size_t>(INT32_MAX)) {
            free(old);
            return;
        }
        auto* fresh = static_cast<unsigned char*>(realloc(old, size));
        if (!fresh) {
            free(old);
            return;
        }
        _data->fastSet(fresh, static_cast<int32_t>(size));
    }
    void* buffer() const override { return _data->getBytes(); }

private:
    Data* _data;
};

template <>
class ResizableBufferAdapter<std::string> : public ResizableBuffer {
public:
    explicit ResizableBufferAdapter(std::string* text) : _text(text) {}
    void resize(size_t size) override { _text->resize(size); }
    void* buffer() const override { return &(*_text)[0]; }

private:
    std::string* _text;
};

}  // namespace orvel

/*
 * Manages one malloc'd byte block with its length, freeing it on destruction or replacement.
 * Copies duplicate the block; moves and fastSet hand over the pointer itself.
 */
#include "base/Data.h"

#include <cstdlib>
#include <cstring>

namespace orvel {

const Data Data::Null;

Data::Data(const Data& other) { copy(other._bytes, other._size); }

Data::Data(Data&& other) noexcept { move(other); }

Data& Data::operator=(const Data& other) {
    if (this != &other) copy(other._bytes, other._size);
    return *this;
}

Data& Data::operator=(Data&& other) noexcept {
    if (this != &other) move(other);
    return *this;
}

Data::~Data() { clear(); }

// Frees this object's block first, so other must be a different object; the assignment operator
// checks that.
void Data::move(Data& other) {
    free(_bytes);
    _bytes = other._bytes;
    _size = other._size;
    other._bytes = nullptr;
    other._size = 0;
}

void Data::copy(const unsigned char* bytes, int32_t size) {
    // Allocate and copy before freeing: the source may be inside our own block.
    unsigned char* fresh = nullptr;
    if (size > 0 && bytes) {
        fresh = static_cast<unsigned char*>(malloc(static_cast<size_t>(size)));
        if (fresh) memcpy(fresh, bytes, static_cast<size_t>(size));
    }
    free(_bytes);
    _bytes = fresh;
    // A failed allocation leaves the object empty, with size 0.
    _size = fresh ? size : 0;
}

void Data::fastSet(unsigned char* bytes, int32_t size) {
    // Ownership passes here, so bytes must come from malloc. Passing the current block just
    // changes its size.
    if (bytes != _bytes) free(_bytes);
    _bytes = bytes;
    _size = bytes ? size : 0;
}

void Data::clear() {
    free(_bytes);
    _bytes = nullptr;
    _size = 0;
}

// The caller must now free the block.
unsigned char* Data::takeBuffer(int32_t* size) {
    unsigned char* bytes = _bytes;
    if (size) *size = _size;
    _bytes = nullptr;
    _size = 0;
    return bytes;
}

}  // namespace orvel

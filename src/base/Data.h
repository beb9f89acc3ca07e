// An owned byte buffer (malloc/free): file contents, inflated data, images,
// script sources. One thread at a time; a worker may fill one and hand it over.
#pragma once

#include <cstdint>

namespace orvel {

class Data {
public:
    static const Data Null;

    Data() = default;
    Data(const Data& other);
    Data(Data&& other) noexcept;
    Data& operator=(const Data& other);
    Data& operator=(Data&& other) noexcept;
    ~Data();

    // Copies size bytes; size <= 0 leaves the Data empty. The source may lie
    // inside this Data's own block.
    void copy(const unsigned char* bytes, int32_t size);
    // Adopts a malloc'd block without copying.
    void fastSet(unsigned char* bytes, int32_t size);
    void clear();

    unsigned char* getBytes() const { return _bytes; }
    int32_t getSize() const { return _size; }
    bool isNull() const { return _bytes == nullptr || _size == 0; }
    // Gives the block to the caller (who frees it) and leaves the Data empty.
    unsigned char* takeBuffer(int32_t* size = nullptr);

private:
    void move(Data& other);

    unsigned char* _bytes = nullptr;
    int32_t _size = 0;
};

}  // namespace orvel

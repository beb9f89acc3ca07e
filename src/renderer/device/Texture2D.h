// 2D texture: created and refilled from an options record, one mip level or one
// rectangle at a time. Main thread only.
#pragma once

#include "renderer/device/Texture.h"

namespace orvel {
namespace renderer {

class Texture2D : public Texture {
public:
    Texture2D() = default;
    ~Texture2D() override = default;

    // Creates the GL texture (reused when there is one) and uploads the options'
    // images; without images, storage of the given size is allocated.
    bool init(DeviceGraphics* device, const Options& options);
    // Takes every field of the options and uploads its images.
    void update(const Options& options);
    void updateImage(const ImageOption& option);
    void updateSubImage(const SubImageOption& option);

private:
    void uploadImage(const ImageOption& option);
    void uploadSubImage(const SubImageOption& option);
    void applySamplingParameters();
    void restoreUnit0();
};

}  // namespace renderer
}  // namespace orvel

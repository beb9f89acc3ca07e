// Views and their id counter. Main thread only.
#include "renderer/core/View.h"

namespace orvel {
namespace renderer {

namespace {
int32_t nextViewId = 0;
}  // namespace

View::View() : id(nextViewId++) {}

Vec3 View::getPosition() const {
    Mat4 inverse = matView.getInversed();
    Vec3 position;
    inverse.getTranslation(&position);
    return position;
}

Vec3 View::getForward() const { return Vec3(matView.m[2], matView.m[6], matView.m[10]); }

}  // namespace renderer
}  // namespace orvel

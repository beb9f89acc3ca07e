// Register callback of the gfx module's hand-written part. The hand-written bodies
// themselves (VertexFormatNative, the members whose arguments need hand-written
// conversion) are rows of the gfx table. Main thread only.
#pragma once

namespace se {
class Class;
class Object;
}  // namespace se

bool register_all_gfx_manual(se::Object* global);

// Register callback of the hand-written gfx members: the VertexFormatNative class
// and the members of the generated gfx classes whose arguments need hand-written
// conversion. Runs right after the generated gfx registration. Main thread only.
#pragma once

namespace se {
class Class;
class Object;
}  // namespace se

extern se::Class* jsb_orvel_renderer_VertexFormat_class;
extern se::Object* jsb_orvel_renderer_VertexFormat_proto;

bool register_all_gfx_manual(se::Object* global);

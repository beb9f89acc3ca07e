// The process-wide font-family map; built on first use.
#include "platform/FontFamilyNameMap.h"

FontFamilyNameMap& getFontFamilyNameMap() {
    static FontFamilyNameMap map;
    return map;
}

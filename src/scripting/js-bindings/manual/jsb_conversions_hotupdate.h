// Conversions of the hot-update subsystem's records: a manifest's asset entry.
// Main thread only.
#pragma once

#include "hotupdate/ManifestAsset.h"

namespace se {
class Value;
}  // namespace se

bool ManifestAsset_to_seval(const orvel::extension::ManifestAsset& v, se::Value* ret);

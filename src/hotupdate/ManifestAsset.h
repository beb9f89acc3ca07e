// orvel::extension::ManifestAsset: one asset of a hot-update manifest, a plain
// value copied between the manifest, the assets manager and script.
// One thread at a time.
#pragma once

#include <cstdint>
#include <string>

namespace orvel {
namespace extension {

struct ManifestAsset {
    std::string md5;            // digest text as the manifest writes it
    std::string path;           // relative to the manifest root and the package URL
    bool compressed = false;    // a zip archive to unpack after download
    float size = 0.0f;          // bytes; 0 when unknown
    int32_t downloadState = 0;  // a Manifest::DownloadState value
};

}  // namespace extension
}  // namespace orvel

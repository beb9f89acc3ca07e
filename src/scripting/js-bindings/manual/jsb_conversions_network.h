// Conversions of the network subsystem's records: downloader settings and
// download tasks. Main thread only.
#pragma once

#include "network/DownloadTask.h"

namespace se {
class Value;
}  // namespace se

// All three fields or none: a missing or mistyped field gives all-zero hints.
bool seval_to_DownloaderHints(const se::Value& v, orvel::network::DownloaderHints* ret);
bool DownloadTask_to_seval(const orvel::network::DownloadTask& v, se::Value* ret);

// Files and uploads: the multipart upload (POST /api/files/local, with path/select/print), listing,
// one file's details, select/print of a stored file, deletion and download.
#pragma once

#include "HostContext.h"
#include "HostRouter.h"

class HostFilesApi {
public:
    static void register_routes(HostRouter &router, HostContext &context);
    // A stored path as it appears in a URL: every byte but unreserved ones and '/' percent-encoded.
    static std::string url_path(const std::string &path);
};

// Owners of libcurl objects: each freed exactly once, on every path out.
#pragma once

#include <curl/curl.h>

#include <memory>

#include "os/free_with.hpp"

namespace quilmor::api {

using CurlEasy = std::unique_ptr<CURL, os::FreeWith<curl_easy_cleanup>>;
using CurlList = std::unique_ptr<curl_slist, os::FreeWith<curl_slist_free_all>>;

// Adds a copy of `line` at the end of the list. When libcurl cannot (no
// memory) the list stays as it was and false is returned.
inline bool append(CurlList& list, const char* line) {
    curl_slist* longer = curl_slist_append(list.get(), line);
    if (longer == nullptr) return false;
    // A list keeps its head; only the first line makes a new one.
    if (!list) list.reset(longer);
    return true;
}

}  // namespace quilmor::api

// Owners of libcurl objects: each freed exactly once, on every path out.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace quilmor::api {

struct CurlEasyCleanup {
    void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
};
struct CurlSlistFree {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;
using CurlList = std::unique_ptr<curl_slist, CurlSlistFree>;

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

/*
 * Runs one HTTP request at a time on a new libcurl handle and reports the outcome as a value, not
 * an exception of its own. Both send() and stream() fill a Transfer and pass it to perform(),
 * which sets up the handle and blocks until the transfer ends. Meanwhile libcurl calls on_header
 * and on_write on the same thread, and these share that Transfer. Its flags let perform() tell a
 * deliberate stop from a transport failure.
 */
#include "api/http.hpp"

#include <curl/curl.h>

#include <cctype>
#include <mutex>

#include "api/curl_owners.hpp"
#include "os/config.hpp"
#include "os/text.hpp"

namespace quilmor::api {

namespace {

// libcurl's global setup must be finished before a handle is used; call_once makes threads that
// arrive together wait for the first.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State of one call to perform(). A non-null `body` means collect, as send() does; otherwise
// chunks go to `on_data`. The pointers are borrowed and must outlive the transfer.
struct Transfer {
    const std::function<bool(long, const HttpHeaders&)>* on_response = nullptr;
    const std::function<bool(std::string_view)>* on_data = nullptr;
    std::string* body = nullptr;
    size_t max_body = 0;
    bool too_large = false;
    CURL* curl = nullptr;
    HttpHeaders headers;
    bool response_delivered = false;
    bool refused = false;
    bool aborted = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new response (after a redirect or an interim 1xx) replaces the headers.
        t->headers.clear();
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        // A repeated header name overwrites the earlier value, so the last one wins. The blank
        // line that ends the headers has no colon and is skipped.
        t->headers[os::ascii_lower(line.substr(0, colon))] = std::string(os::trim(line.substr(colon + 1)));
    }
    // Any other count would make libcurl fail the transfer.
    return size * count;
}

// Runs on_response at most once and remembers its verdict for later calls. Waiting for the first
// body byte, or the end, means the headers are complete by then.
bool deliver_response(Transfer& t) {
    if (t.response_delivered) return !t.refused;
    t.response_delivered = true;
    long status = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
    if (t.on_response != nullptr && *t.on_response && !(*t.on_response)(status, t.headers)) t.refused = true;
    return !t.refused;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (!deliver_response(*t)) {
        t->aborted = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (t->body != nullptr) {
        // Checked before appending, so the limit is never exceeded: with a limit of 10 and 8 bytes
        // held, a chunk of 2 fits but one of 3 stops the transfer.
        if (t->max_body != 0 && t->body->size() + n > t->max_body) {
            t->too_large = true;
            t->aborted = true;
            return CURL_WRITEFUNC_ERROR;
        }
        t->body->append(data, n);
        return n;
    }
    if (t->on_data != nullptr && *t->on_data && !(*t->on_data)(std::string_view(data, n))) {
        t->aborted = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return n;
}

HttpResult perform(const HttpOptions& options, const HttpRequest& request, Transfer& t) {
    global_init();
    HttpResult result;
    const CurlEasy owner(curl_easy_init());
    CURL* curl = owner.get();
    if (curl == nullptr) {
        result.failed = true;
        result.error = "cannot create an HTTP client";
        return result;
    }
    t.curl = curl;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    // Keeps libcurl from using signals for timeouts, which would be unsafe with several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, std::string(config::user_agent).c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
    if (options.max_redirects > 0) {
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.max_redirects);
    }
    if (options.stall_timeout.count() > 0) {
        // Below an average of one byte per second for the whole stall period, libcurl gives up.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
    }
    // Each request stands alone: no connection is kept for the next one.
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024L);

    const std::string method = request.method.empty() ? "GET" : request.method;
    if (method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    // A POST, PUT or PATCH without a body still says "Content-Length: 0"
    // (RFC 9110, 8.6): without it some servers wait for a body until the
    // connection closes, and the call runs into its timeout.
    const bool empty_content = !request.body && (method == "POST" || method == "PUT" || method == "PATCH");
    // libcurl does not copy this data, so `request` must stay alive until the transfer ends. The
    // explicit size lets a body contain zero bytes.
    if (request.body || empty_content) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body ? request.body->data() : "");
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body ? request.body->size() : 0));
    }
    CurlList headers;
    for (const auto& [name, value] : request.headers) append(headers, (name + ": " + value).c_str());
    // libcurl would label the empty content as a form; it is nothing at all.
    if (empty_content) append(headers, "Content-Type:");
    // libcurl would add "Expect: 100-continue" for larger bodies; we add no header of our own.
    if (request.body) append(headers, "Expect:");
    // Setting POSTFIELDS turned the request into a POST; this restores the GET method while
    // keeping the body.
    if (request.body && method == "GET") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "GET");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    result.status = status;
    result.got_response = status != 0;
    // A response without a body, such as a 204, never reaches on_write, so its callback runs here.
    // After a body this does nothing.
    if (result.got_response && code == CURLE_OK) deliver_response(t);
    result.headers = t.headers;
    result.aborted = t.aborted;
    result.too_large = t.too_large;
    // Stopping from on_write also gives an error code, hence the check of `aborted`. The error
    // buffer can be empty, so the generic text stands in.
    if (code != CURLE_OK && !t.aborted) {
        result.failed = true;
        result.error = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    }
    return result;
}

}  // namespace

HttpResult HttpClient::send(const HttpRequest& request) const {
    std::string body;
    Transfer t;
    t.body = &body;
    t.max_body = m_options.max_body_bytes;
    HttpResult result = perform(m_options, request, t);
    // Drops the part already collected. A transfer that fails otherwise keeps the bytes that
    // arrived before the failure.
    if (result.too_large) body.clear();
    result.body = std::move(body);
    return result;
}

// Either callback may be an empty function: without on_response every response is accepted,
// without on_data the body is read and discarded.
HttpResult HttpClient::stream(const HttpRequest& request,
                              const std::function<bool(long, const HttpHeaders&)>& on_response,
                              const std::function<bool(std::string_view)>& on_data) const {
    Transfer t;
    t.on_response = &on_response;
    t.on_data = &on_data;
    return perform(m_options, request, t);
}

bool is_http_token(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        // isalnum is undefined for negative values, which a plain char above 127 can be.
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u)) continue;
        if (std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos) continue;
        return false;
    }
    return true;
}

}  // namespace quilmor::api

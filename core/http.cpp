#include "core/http.h"

#include <climits>
#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace tollwick::http {

namespace {

// libcurl's global set-up is not thread-safe; a function-local static runs it once.
bool library_ready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

// A header line with CR, LF or NUL in it would smuggle in lines of its own.
bool safe_header(const Header& h) {
    if (h.name.empty() || h.name.find_first_of(std::string_view(":\r\n\0", 4)) != std::string::npos) return false;
    return h.value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

// What the callbacks collect during one transfer.
struct Exchange {
    std::string body;
    bool over_limit = false;
    Headers headers;
    int status = 0;
    bool headers_done = false;  // the final (non-1xx) header block has ended
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    std::size_t len = size * count;
    if (len > body_limit - x->body.size()) {
        x->over_limit = true;
        return 0;  // any other count than `len` makes libcurl stop with a write error
    }
    x->body.append(data, len);
    return len;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    std::size_t len = size * count;
    std::string_view line(data, len);
    if (x->headers_done && line.substr(0, 5) != "HTTP/") return len;  // trailers after a chunked body
    if (line.substr(0, 5) == "HTTP/") {
        // A new header block: after a 1xx, only the next one counts. No trailer name
        // holds a "/", so this is never a trailer.
        x->headers.clear();
        x->status = 0;
        x->headers_done = false;
        if (auto sp = line.find(' '); sp != std::string_view::npos) {
            for (std::size_t i = sp + 1; i < line.size() && i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i) {
                x->status = x->status * 10 + (line[i] - '0');
            }
        }
    } else if (trim_ows(line).empty()) {
        if (x->status >= 200) x->headers_done = true;
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
        x->headers.push_back(Header{std::string(trim_ows(line.substr(0, colon))),
                                    std::string(trim_ows(line.substr(colon + 1)))});
    }
    return len;
}

struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

bool append(Slist& list, const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) return false;
    list.release();
    list.reset(next);
    return true;
}

Error transport(std::string message) { return Error{Error::Kind::Transport, std::move(message), 0}; }

std::mutex trust_mutex;
std::string trusted_pem;  // empty: the system's certificate authorities

std::string test_trust() {
    std::lock_guard lock(trust_mutex);
    return trusted_pem;
}

}  // namespace

std::optional<std::string_view> Reply::header(std::string_view name) const {
    for (const Header& h : headers) {
        if (same_name(h.name, name)) return std::string_view(h.value);
    }
    return std::nullopt;
}

Body json_body(const json::Value& value, int indent) {
    return Body{value.dump(indent, ' ', false, json::Value::error_handler_t::replace),
                "application/json; charset=utf-8"};
}

Body form_body(const std::vector<std::pair<std::string, std::string>>& fields) {
    // The form serialiser of the URL Standard: space as "+", only A-Z a-z 0-9 * - . _ kept.
    auto encode = [](std::string& out, std::string_view s) {
        static constexpr char hex[] = "0123456789ABCDEF";
        for (unsigned char c : s) {
            if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
                c == '.' || c == '_') {
                out += static_cast<char>(c);
            } else if (c == ' ') {
                out += '+';
            } else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
    };
    Body body{{}, "application/x-www-form-urlencoded"};
    for (const auto& [name, value] : fields) {
        if (!body.bytes.empty()) body.bytes += '&';
        encode(body.bytes, name);
        body.bytes += '=';
        encode(body.bytes, value);
    }
    return body;
}

void trust_only_for_tests(std::string pem) {
    std::lock_guard lock(trust_mutex);
    trusted_pem = std::move(pem);
}

Client::Client(Options options) : options_(options) {}

Client::~Client() {
    if (handle_) curl_easy_cleanup(static_cast<CURL*>(handle_));
}

Client::Client(Client&& o) noexcept : options_(o.options_), handle_(o.handle_) { o.handle_ = nullptr; }

Result<Reply, Error> Client::post(const std::string& url, const Headers& headers, const Body& body) {
    if (!library_ready()) return err(transport("the HTTP library could not be set up"));
    if (!handle_) handle_ = curl_easy_init();
    if (!handle_) return err(transport("the HTTP library could not make a request"));
    CURL* h = static_cast<CURL*>(handle_);
    // A reset keeps the connection cache, so a client's requests can reuse connections.
    curl_easy_reset(h);

    Slist list;
    bool has_type = !body.content_type.empty();
    for (const Header& hd : headers) {
        if (!safe_header(hd)) return err(transport("a request header holds a line break or is misnamed"));
        has_type = has_type || same_name(hd.name, "Content-Type");
        // "Name:" alone would remove the header; "Name;" sends it empty.
        if (!append(list, hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value)) {
            return err(transport("out of memory"));
        }
    }
    bool listed = true;
    if (!body.content_type.empty()) listed = append(list, "Content-Type: " + body.content_type);
    // Without this libcurl would label every POST as a form.
    if (!has_type) listed = listed && append(list, "Content-Type:");
    // Waiting for "100 Continue" only stalls larger bodies.
    listed = listed && append(list, "Expect:");
    if (!listed) return err(transport("out of memory"));

    Exchange x;
    char errbuf[CURL_ERROR_SIZE] = {};
    bool set = curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.bytes.size())) ==
                   CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.bytes.data()) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get()) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_WRITEDATA, &x) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
               curl_easy_setopt(h, CURLOPT_HEADERDATA, &x) == CURLE_OK &&
               // Behind a proxy, its answer to CONNECT is not the server's reply: only the
               // server's status and headers may count.
               curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK;
    const std::string pem = test_trust();
    if (set && !pem.empty()) {
        curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
        set = curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
    }
    if (set && options_.timeout) {
        auto ms = options_.timeout->count();
        set = curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, ms < 1 ? 1L : ms > LONG_MAX ? LONG_MAX : static_cast<long>(ms)) ==
              CURLE_OK;
    }
    if (!set) {
        curl_easy_reset(h);
        return err(transport("the HTTP library refused the request settings"));
    }

    CURLcode rc = curl_easy_perform(h);
    std::string message = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    // The server's own status; a proxy's answer to CONNECT never shows here.
    long server_status = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &server_status) != CURLE_OK) server_status = 0;
    // Drop the pointers into this frame before the handle outlives it.
    curl_easy_reset(h);

    if (rc != CURLE_OK && (!x.headers_done || server_status == 0)) return err(transport(std::move(message)));
    if (options_.error_status_fails && x.status >= 400) {
        return err(Error{Error::Kind::Status, "HTTP status " + std::to_string(x.status), x.status});
    }
    Reply reply{x.status, std::move(x.headers), std::string()};
    if (x.over_limit) {
        reply.body = err(Error{Error::Kind::TooLarge,
                               "the response body is larger than request limit: " + std::to_string(body_limit),
                               x.status});
    } else if (rc != CURLE_OK) {
        reply.body = err(Error{Error::Kind::Read, std::move(message), x.status});
    } else {
        reply.body = std::move(x.body);
    }
    return reply;
}

}  // namespace tollwick::http

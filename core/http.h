// Blocking HTTP over libcurl for every outside service. Only http and https are
// allowed, TLS is always verified, and reply bodies are read up to 10 MiB.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace tollwick::http {

inline constexpr std::size_t body_limit = 10 * 1024 * 1024;

struct Header {
    std::string name;
    std::string value;
};
using Headers = std::vector<Header>;

// What a request carries; `content_type`, when not empty, is sent as "Content-Type".
struct Body {
    std::string bytes;
    std::string content_type;
};

// A JSON value as "application/json; charset=utf-8"; indent -1 writes it compactly.
Body json_body(const json::Value& value, int indent = -1);
// Name and value pairs, in order, as "application/x-www-form-urlencoded".
Body form_body(const std::vector<std::pair<std::string, std::string>>& fields);

struct Error {
    enum class Kind {
        Transport,  // no reply: name resolution, connection, TLS, time-out, or not readable HTTP
        Status,     // a status of 400 or above, for a client that treats those as failures
        TooLarge,   // the reply body is over `body_limit`
        Read,       // the reply body broke off (connection lost, time-out)
    };
    Kind kind;
    std::string message;
    int status = 0;  // the reply's status when one arrived
};

struct Reply {
    int status = 0;
    Headers headers;  // of the final reply, in the order received
    Result<std::string, Error> body;

    // The first header of that name, compared without case.
    std::optional<std::string_view> header(std::string_view name) const;
};

struct Options {
    // Bounds each whole request, from connecting to the last byte of the body.
    std::optional<std::chrono::milliseconds> timeout;
    // Statuses of 400 and above come back as `Error::Kind::Status` instead of a reply.
    bool error_status_fails = false;
};

// Tests only: every client from now on trusts just these certificates (PEM) instead of
// the system's, so a loopback HTTPS server can be reached. The program never calls it.
void trust_only_for_tests(std::string pem);

// One client per thread; its requests may reuse connections until it is dropped.
// The standard proxy variables (https_proxy, http_proxy, no_proxy, ...) are honoured.
class Client {
public:
    explicit Client(Options options = {});
    ~Client();
    Client(Client&& o) noexcept;
    Client& operator=(Client&&) = delete;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Redirects are not followed: a 3xx comes back as it is.
    Result<Reply, Error> post(const std::string& url, const Headers& headers, const Body& body);

private:
    Options options_;
    void* handle_ = nullptr;  // CURL*
};

}  // namespace tollwick::http

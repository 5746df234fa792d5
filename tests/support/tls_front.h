// HTTPS in front of a plain loopback fake: a server on 127.0.0.1 with a certificate
// made for the test, which passes every POST on to the fake and its reply back. While
// one exists, the program's HTTP clients trust that certificate and no other.
#pragma once

#include <cctype>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "core/http.h"

namespace tollwick::testing {

// A key and a certificate for 127.0.0.1 that signs itself.
struct LoopbackIdentity {
    LoopbackIdentity() {
        // The certificate is valid from one minute before creation until one hour after, with
        // serial 1.
        key = EVP_EC_gen("P-256");
        cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        // Issuer equals subject, and the certificate is signed with its own key below.
        X509_set_issuer_name(cert, name);
        // TLS clients check an IP host against the subjectAltName IP entry, not the CN.
        X509_EXTENSION* alt = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "IP:127.0.0.1");
        X509_add_ext(cert, alt, -1);
        X509_EXTENSION_free(alt);
        X509_sign(cert, key, EVP_sha256());
    }
    ~LoopbackIdentity() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    LoopbackIdentity(const LoopbackIdentity&) = delete;
    LoopbackIdentity& operator=(const LoopbackIdentity&) = delete;

    // The PEM text is written into a memory BIO and copied out before the BIO is freed.
    std::string pem() const {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, cert);
        char* data = nullptr;
        long len = BIO_get_mem_data(bio, &data);
        std::string out(data, static_cast<std::size_t>(len));
        BIO_free(bio);
        return out;
    }

    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
};

class TlsFront {
public:
    // `plain_base` is the fake's "http://127.0.0.1:PORT".
    explicit TlsFront(const std::string& plain_base) : server_(identity().cert, identity().key) {
        const int target = std::stoi(plain_base.substr(plain_base.rfind(':') + 1));
        server_.Post(".*", [target](const httplib::Request& req, httplib::Response& res) {
            // A new client per request, talking plain HTTP to the fake.
            httplib::Client fake("127.0.0.1", target);
            // req.target, query included, is forwarded as received instead of being encoded a
            // second time.
            fake.set_url_encode(false);
            // Thirty seconds leaves room for canned replies the fake delays on purpose.
            fake.set_read_timeout(30, 0);
            httplib::Headers headers;
            for (const auto& [name, value] : req.headers) {
                if (!skipped(name)) headers.emplace(name, value);
            }
            auto r = fake.Post(req.target, headers, req.body, req.get_header_value("Content-Type"));
            if (!r) {
                // 599 tells the caller that the fake could not be reached or gave no reply.
                res.status = 599;
                return;
            }
            res.status = r->status;
            for (const auto& [name, value] : r->headers) {
                if (!skipped(name)) res.headers.emplace(name, value);
            }
            res.set_content(r->body, r->get_header_value("Content-Type").c_str());
        });
        const int port = server_.bind_to_any_port("127.0.0.1");
        EXPECT_GT(port, 0);
        base_ = "https://127.0.0.1:" + std::to_string(port);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Polls for up to about 5000 ms until the listener thread runs.
        for (int i = 0; i < 5000 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(server_.is_running());
        // Only the first live front installs the trust; later ones share the same certificate.
        if (live()++ == 0) http::trust_only_for_tests(identity().pem());
    }
    ~TlsFront() {
        // The last front to go passes an empty certificate, and it does so before its server
        // stops.
        if (--live() == 0) http::trust_only_for_tests({});
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    std::string url() const { return base_; }

private:
    // Header names compare case-insensitively, so "content-length" matches "Content-Length".
    static bool same(const std::string& a, const char* b) {
        if (a.size() != std::char_traits<char>::length(b)) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
                return false;
            }
        }
        return true;
    }
    // Framing belongs to each hop, and the content type travels with the body.
    static bool skipped(const std::string& name) {
        // Content-Type is skipped here because Post and set_content each set it from the body's
        // own type.
        for (const char* hop : {"Content-Length", "Transfer-Encoding", "Connection", "Keep-Alive", "Host",
                                "Content-Type"}) {
            if (same(name, hop)) return true;
        }
        return false;
    }

    // One certificate for every front, so several can be trusted at once.
    static const LoopbackIdentity& identity() {
        // Created once on first use and shared by every front for the rest of the run.
        static const LoopbackIdentity id;
        return id;
    }
    static int& live() {
        static int n = 0;
        return n;
    }

    httplib::SSLServer server_;
    std::string base_;
    std::thread thread_;
};

}  // namespace tollwick::testing

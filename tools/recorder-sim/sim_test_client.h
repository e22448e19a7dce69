#pragma once
// A small libcurl client for the simulator's tests: a client that is not the
// plug-in's, so the simulator's Digest is checked against a standard one.
#include <curl/curl.h>
#include <json/reader.h>
#include <json/value.h>

#include <memory>
#include <string>
#include <vector>

namespace korb::sim::testing {

struct HttpResult {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string headers;  // raw header lines of every answer received
    std::string body;

    Json::Value Parsed() const {
        Json::Value root;
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errors;
        if (!reader->parse(body.data(), body.data() + body.size(), &root, &errors)) {
            return Json::Value();
        }
        return root;
    }
    Json::Value Data() const { return Parsed()["Response"]["Data"]; }
    int ResponseCode() const { return Parsed()["Response"]["ResponseCode"].asInt(); }
};

// One curl handle; Digest state (nonce, count) carries over between requests
// made through the same client, as with any Digest client.
class CurlClient {
public:
    CurlClient() {
        static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        (void)initialised;
        handle_ = curl_easy_init();
    }
    ~CurlClient() { curl_easy_cleanup(handle_); }
    CurlClient(const CurlClient&) = delete;
    CurlClient& operator=(const CurlClient&) = delete;

    // Credentials for Digest (digest true) or Basic; empty user: none.
    void SetLogin(const std::string& user, const std::string& password, bool digest = true) {
        user_ = user;
        password_ = password;
        digest_ = digest;
    }
    void SetTimeoutMs(long ms) { timeout_ms_ = ms; }

    HttpResult Request(const std::string& method, const std::string& url,
                       const std::string& body = std::string(),
                       const std::vector<std::string>& headers = {}) {
        HttpResult result;
        curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle_, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, timeout_ms_);
        curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT_MS, 3000L);
        curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &Append);
        curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &result.body);
        curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, &Append);
        curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &result.headers);
        curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, method.c_str());
        curl_easy_setopt(handle_, CURLOPT_NOBODY, method == "HEAD" ? 1L : 0L);
        if (method == "PUT" || method == "POST") {
            curl_easy_setopt(handle_, CURLOPT_POST, 1L);
            curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body.c_str());
            curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        } else {
            curl_easy_setopt(handle_, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(handle_, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
        if (!user_.empty()) {
            curl_easy_setopt(handle_, CURLOPT_HTTPAUTH, digest_ ? CURLAUTH_DIGEST : CURLAUTH_BASIC);
            curl_easy_setopt(handle_, CURLOPT_USERNAME, user_.c_str());
            curl_easy_setopt(handle_, CURLOPT_PASSWORD, password_.c_str());
        } else {
            curl_easy_setopt(handle_, CURLOPT_HTTPAUTH, CURLAUTH_NONE);
            curl_easy_setopt(handle_, CURLOPT_USERNAME, nullptr);
            curl_easy_setopt(handle_, CURLOPT_PASSWORD, nullptr);
        }
        curl_slist* list = nullptr;
        for (const auto& h : headers) {
            list = curl_slist_append(list, h.c_str());
        }
        // No "Expect: 100-continue" round trip for bodies.
        list = curl_slist_append(list, "Expect:");
        curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, list);
        result.code = curl_easy_perform(handle_);
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &result.status);
        curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, nullptr);
        curl_slist_free_all(list);
        return result;
    }

    HttpResult Get(const std::string& url) { return Request("GET", url); }
    HttpResult Put(const std::string& url, const std::string& body) {
        return Request("PUT", url, body);
    }

private:
    static size_t Append(char* data, size_t size, size_t count, void* out) {
        static_cast<std::string*>(out)->append(data, size * count);
        return size * count;
    }

    CURL* handle_ = nullptr;
    std::string user_;
    std::string password_;
    bool digest_ = true;
    long timeout_ms_ = 8000;
};

}  // namespace korb::sim::testing

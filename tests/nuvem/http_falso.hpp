#pragma once
// A scripted HTTP client: every request is recorded, the answer comes from a handler.

#include "nuvem/http.hpp"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace sms::test {

class HttpFalso final : public nuvem::HttpClient {
public:
    using Handler = std::function<Result<nuvem::HttpResponse>(const nuvem::HttpRequest&)>;

    explicit HttpFalso(Handler handler) : handler_(std::move(handler)) {}

    Result<nuvem::HttpResponse> send(const nuvem::HttpRequest& request) override {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        return handler_(request);
    }

    std::vector<nuvem::HttpRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    Handler handler_;
    mutable std::mutex mutex_;
    std::vector<nuvem::HttpRequest> requests_;
};

inline nuvem::HttpResponse resposta(int status, std::string body = {},
                                    std::string retry_after = {}) {
    return nuvem::HttpResponse{status, std::move(body), std::move(retry_after)};
}

// The path of a request's address, without scheme, host and query.
inline std::string caminho(const std::string& url) {
    auto start = url.find("://");
    start = start == std::string::npos ? 0 : url.find('/', start + 3);
    auto end = url.find('?', start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

inline std::string consulta(const std::string& url) {
    auto q = url.find('?');
    return q == std::string::npos ? std::string() : url.substr(q + 1);
}

} // namespace sms::test

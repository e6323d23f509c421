// Web requests over libcurl's multi interface. A request owns its easy handle from Send to Dispose;
// the player's WebTransport owns the multi handle and drives every transfer from the frame loop, so
// every curl call runs on the main thread and none blocks: the multi handle does all the waiting.
//
// Hazards:
// - curl calls OnBody and OnHeader from inside curl_multi_perform; they run no host code and must
//   not throw through curl (a failed allocation is reported to curl as a short write).
// - A request leaves the multi handle before its easy handle is freed or its fields are reset:
//   Abort, Dispose and the destructor all go through WebTransport::Remove first.
// - The operation holds the request, the request only a weak link back: no cycle, and dropping both
//   aborts the transfer.
#include "platform/engine/WebRequest.hpp"

#include <curl/curl.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/WebForm.hpp"
#include "platform/engine/detail/EngineState.hpp"
#include "platform/engine/detail/WebTransport.hpp"
#include "platform/lang/Error.hpp"

namespace gh::engine {
namespace {

CURL* Easy(void* handle) noexcept {
    return static_cast<CURL*>(handle);
}

void InitCurlOnce() {
    // Function-local static: initialised once, before the first multi handle.
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) {
        throw lang::IOError(std::string("Failed to set up web requests: ") + curl_easy_strerror(code) + ".");
    }
}

// The result kind of a transfer that curl ended with `code`.
WebRequestResult Classify(CURLcode code) noexcept {
    switch (code) {
        case CURLE_WRITE_ERROR:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_FILESIZE_EXCEEDED:
        case CURLE_OUT_OF_MEMORY:
            return WebRequestResult::DataProcessingError;
        default:
            return WebRequestResult::ConnectionError;
    }
}

// Made once (first by the transport's constructor), so that Abort needs no allocation.
const lang::Text& AbortedText() {
    static const lang::Text text("Request aborted");
    return text;
}

// The address of a POST: http or https only.
Uri PostAddress(const lang::Text& address) {
    Uri uri(address);
    if (uri.IsFile()) {
        throw lang::ArgumentError("Failed to create POST request '" + uri.AbsoluteUri().Str() +
                                  "': a file address takes only GET.");
    }
    return uri;
}

}  // namespace

namespace detail {

WebTransport::WebTransport() {
    InitCurlOnce();
    AbortedText();
    multi_ = curl_multi_init();
    if (multi_ == nullptr) {
        throw lang::IOError("Failed to set up web requests: curl_multi_init failed.");
    }
}

WebTransport::~WebTransport() {
    // Abort detaches each request, shrinking the list.
    while (!inFlight_.empty()) {
        inFlight_.back()->Abort();
    }
    curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void WebTransport::Add(WebRequest& request) {
    inFlight_.reserve(inFlight_.size() + 1);  // the push below cannot fail once curl holds the handle
    const CURLMcode code = curl_multi_add_handle(static_cast<CURLM*>(multi_), Easy(request.easy_));
    if (code != CURLM_OK) {
        throw lang::IOError("Failed to send request '" + request.address_.AbsoluteUri().Str() +
                            "': " + curl_multi_strerror(code) + ".");
    }
    inFlight_.push_back(&request);
    request.transport_ = this;
}

void WebTransport::Remove(WebRequest& request) noexcept {
    if (request.transport_ != this) {
        return;
    }
    curl_multi_remove_handle(static_cast<CURLM*>(multi_), Easy(request.easy_));
    std::erase(inFlight_, &request);
    request.transport_ = nullptr;
}

void WebTransport::Perform() noexcept {
    if (inFlight_.empty()) {
        return;
    }
    auto* multi = static_cast<CURLM*>(multi_);
    int running = 0;
    const CURLMcode performed = curl_multi_perform(multi, &running);
    if (performed != CURLM_OK) {
        // The multi handle is broken: nothing in flight can finish any more.
        lang::Text reason;
        try {
            reason = lang::Text(curl_multi_strerror(performed));
        } catch (...) {
            reason = AbortedText();
        }
        while (!inFlight_.empty()) {
            WebRequest& r = *inFlight_.back();
            Remove(r);
            r.Complete(WebRequestResult::ConnectionError, reason);
        }
        return;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        // Read before removing the handle: removal frees the message.
        const CURLcode code = message->data.result;
        char* priv = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &priv);
        auto* request = reinterpret_cast<WebRequest*>(priv);
        Remove(*request);
        request->Finish(code);
    }
}

}  // namespace detail

WebRequest::WebRequest(Passkey, Uri address, std::string method, std::vector<char> body,
                       std::string contentType)
    : address_(std::move(address)),
      method_(std::move(method)),
      body_(std::move(body)),
      contentType_(std::move(contentType)) {}

WebRequest::~WebRequest() {
    Dispose();
}

lang::Ref<WebRequest> WebRequest::Get(const lang::Text& address) {
    return std::make_shared<WebRequest>(Passkey{}, Uri(address), "GET", std::vector<char>(), std::string());
}

lang::Ref<WebRequest> WebRequest::Post(const lang::Text& address, const WebForm& form) {
    Uri uri = PostAddress(address);
    const lang::Bytes data = form.Data();
    std::vector<char> body(data.Span().begin(), data.Span().end());
    return std::make_shared<WebRequest>(Passkey{}, std::move(uri), "POST", std::move(body),
                                        WebForm::ContentType());
}

lang::Ref<WebRequest> WebRequest::Post(const lang::Text& address) {
    return std::make_shared<WebRequest>(Passkey{}, PostAddress(address), "POST", std::vector<char>(),
                                        std::string());
}

void WebRequest::SetTimeout(int seconds) {
    if (seconds < 0) {
        throw lang::ArgumentError("Failed to set the time-out of request '" + address_.AbsoluteUri().Str() +
                                  "': " + std::to_string(seconds) + " is negative.");
    }
    if (sent_) {
        throw lang::InvalidOperationError("Failed to set the time-out of request '" +
                                          address_.AbsoluteUri().Str() + "': it has been sent.");
    }
    timeout_ = seconds;
}

lang::Ref<WebRequestAsyncOperation> WebRequest::Send() {
    const std::string& what = address_.AbsoluteUri().Str();
    if (disposed_) {
        throw lang::InvalidOperationError("Failed to send request '" + what + "': it has been disposed.");
    }
    if (sent_) {
        throw lang::InvalidOperationError("Failed to send request '" + what + "': it has already been sent.");
    }
    detail::EngineState& engine = detail::RequireState("send web request '" + what + "'");
    if (!engine.web) {
        engine.web = std::make_unique<detail::WebTransport>();
    }

    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        throw lang::IOError("Failed to send request '" + what + "': curl_easy_init failed.");
    }
    easy_ = easy;
    try {
        Prepare(easy);
        auto operation = std::make_shared<WebRequestAsyncOperation>(
            std::static_pointer_cast<WebRequest>(shared_from_this()));
        engine.web->Add(*this);
        sent_ = true;
        operation_ = operation;
        return operation;
    } catch (...) {
        FreeTransfer();  // a later Send starts over
        throw;
    }
}

void WebRequest::Prepare(void* handle) {
    const std::string& what = address_.AbsoluteUri().Str();
    CURL* easy = Easy(handle);
    errorBuffer_.assign(CURL_ERROR_SIZE, '\0');
    auto addHeader = [&](const std::string& line) {
        curl_slist* grown = curl_slist_append(static_cast<curl_slist*>(headers_), line.c_str());
        if (grown == nullptr) {
            throw lang::IOError("Failed to send request '" + what + "': out of memory for headers.");
        }
        headers_ = grown;
    };
    // A server gets the body at once, never after a 100-continue round trip.
    addHeader("Expect:");
    bool ok = curl_easy_setopt(easy, CURLOPT_URL, what.c_str()) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_PRIVATE, static_cast<void*>(this)) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer_.data()) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WebRequest::OnBody) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void*>(this)) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &WebRequest::OnHeader) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_HEADERDATA, static_cast<void*>(this)) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_TIMEOUT, static_cast<long>(timeout_)) == CURLE_OK;
    if (method_ == "POST") {
        // Without a content type curl would send the form type; an empty value removes the header.
        addHeader(contentType_.empty() ? std::string("Content-Type:") : "Content-Type: " + contentType_);
        ok = ok && curl_easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK;
        ok = ok && curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                                    static_cast<curl_off_t>(body_.size())) == CURLE_OK;
        // curl reads the body from this buffer during the transfer; the request keeps it unchanged.
        ok = ok && curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body_.empty() ? "" : body_.data()) == CURLE_OK;
    } else {
        ok = ok && curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    }
    ok = ok && curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_) == CURLE_OK;
    if (!ok) {
        throw lang::IOError("Failed to send request '" + what + "': curl refused an option.");
    }
}

void WebRequest::FreeTransfer() noexcept {
    if (easy_ != nullptr) {
        curl_easy_cleanup(Easy(easy_));
        easy_ = nullptr;
    }
    if (headers_ != nullptr) {
        curl_slist_free_all(static_cast<curl_slist*>(headers_));
        headers_ = nullptr;
    }
}

std::size_t WebRequest::OnBody(char* data, std::size_t size, std::size_t count, void* self) noexcept {
    auto& r = *static_cast<WebRequest*>(self);
    const std::size_t n = size * count;
    try {
        r.received_.insert(r.received_.end(), data, data + n);
    } catch (...) {
        return 0;  // curl ends the transfer with CURLE_WRITE_ERROR
    }
    return n;
}

std::size_t WebRequest::OnHeader(char* data, std::size_t size, std::size_t count, void* self) noexcept {
    auto& r = *static_cast<WebRequest*>(self);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) {
            line.remove_suffix(1);
        }
        try {
            r.statusLine_.assign(line);
        } catch (...) {
            return 0;
        }
    }
    return n;
}

void WebRequest::Finish(int codeValue) noexcept {
    const auto code = static_cast<CURLcode>(codeValue);
    long status = 0;
    curl_easy_getinfo(Easy(easy_), CURLINFO_RESPONSE_CODE, &status);
    responseCode_ = status;
    try {
        if (code == CURLE_OK) {
            if (status >= 400) {
                Complete(WebRequestResult::ProtocolError, statusLine_.empty()
                                                              ? lang::Text("HTTP " + std::to_string(status))
                                                              : lang::Text(statusLine_));
            } else {
                Complete(WebRequestResult::Success, lang::Text());
            }
            return;
        }
        const char* reason =
            errorBuffer_.empty() || errorBuffer_[0] == '\0' ? curl_easy_strerror(code) : errorBuffer_.data();
        Complete(Classify(code), lang::Text(reason));
    } catch (...) {
        Complete(WebRequestResult::DataProcessingError, lang::Text());  // the error text did not fit
    }
}

void WebRequest::Complete(WebRequestResult result, lang::Text error) noexcept {
    result_ = result;
    error_ = std::move(error);
    bytes_ = lang::Bytes();
    try {
        bytes_ = lang::Bytes(std::move(received_));
    } catch (...) {
        // No memory for the array's control block: the request ends without its bytes.
    }
    received_.clear();
    if (auto operation = operation_.lock()) {
        operation->Complete();
    }
}

lang::Text WebRequest::ResponseText() const {
    return bytes_.IsNull() ? lang::Text() : lang::Text(bytes_.AsStringView());
}

void WebRequest::Abort() noexcept {
    if (transport_ == nullptr) {
        return;
    }
    transport_->Remove(*this);
    responseCode_ = 0;
    Complete(WebRequestResult::ConnectionError, AbortedText());
}

void WebRequest::Dispose() noexcept {
    if (disposed_) {
        return;
    }
    disposed_ = true;
    Abort();
    FreeTransfer();
    if (disposeDownloadBuffer_) {
        bytes_ = lang::Bytes();
        std::vector<std::uint8_t>().swap(received_);
    }
}

}  // namespace gh::engine

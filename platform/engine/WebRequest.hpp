// Web requests: a GET to an absolute address (http, https or file), a POST of a form or with no body.
// Nothing blocks the frame loop: Send hands the transfer to the engine, which moves every request in
// flight forward once per frame and completes the ones that finished (Player.hpp, frame step 2). A
// request never completes inside Send, also for a file address or an address that cannot connect.
//
// Results: Success, or ConnectionError (the transfer failed: cannot connect, the time-out, a missing
// file, an abort), ProtocolError (the server answered with status 400 or more; its body is kept), or
// DataProcessingError (the answer arrived but could not be stored). Redirects are not followed: a 3xx
// answer is a success with its code. A file address is read in one pass of the frame step.
//
// Ownership: whoever holds a Ref keeps the request; the operation that Send returns holds one too.
// The engine keeps no Ref while a request is in flight: releasing the last one aborts it. A request
// still in flight when the player goes ends as aborted. Main-thread use, with a current player.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/AsyncOperation.hpp"
#include "platform/engine/Uri.hpp"
#include "platform/lang/Bytes.hpp"
#include "platform/lang/Enumerator.hpp"
#include "platform/lang/Object.hpp"
#include "platform/lang/Text.hpp"

namespace gh::engine {

class WebForm;
class WebRequest;

namespace detail {
class WebTransport;
}

enum class WebRequestResult { InProgress, Success, ConnectionError, ProtocolError, DataProcessingError };

// Returned by WebRequest::Send; done in the frame step in which the request completed, so a routine
// that yields it resumes in that frame.
class WebRequestAsyncOperation final : public AsyncOperation {
  public:
    explicit WebRequestAsyncOperation(lang::Ref<WebRequest> request) noexcept
        : request_(std::move(request)) {}
    const lang::Ref<WebRequest>& Request() const noexcept { return request_; }

  private:
    friend class WebRequest;
    void Complete() noexcept { MarkDone(); }

    lang::Ref<WebRequest> request_;
};

class WebRequest final : public lang::Object, public lang::IDisposable {
    struct Passkey {};

  public:
    // New requests, not sent yet. Raise what Uri raises for a bad address; Post raises ArgumentError
    // for a file address.
    static lang::Ref<WebRequest> Get(const lang::Text& address);
    static lang::Ref<WebRequest> Post(const lang::Text& address, const WebForm& form);
    // A POST with an empty body and no content type.
    static lang::Ref<WebRequest> Post(const lang::Text& address);

    WebRequest(Passkey, Uri address, std::string method, std::vector<char> body, std::string contentType);
    // Disposes the request (aborting it when in flight).
    ~WebRequest() override;
    WebRequest(const WebRequest&) = delete;
    WebRequest& operator=(const WebRequest&) = delete;

    const Uri& Address() const noexcept { return address_; }
    // "GET" or "POST".
    const std::string& Method() const noexcept { return method_; }

    // Whole seconds from Send until the request ends as a ConnectionError; 0 (the default): no limit.
    // Measured on the wall clock, not the engine's clocks. Raises ArgumentError for a negative value
    // and InvalidOperationError once sent.
    int Timeout() const noexcept { return timeout_; }
    void SetTimeout(int seconds);

    // When set (the default), Dispose also releases the response bytes: ResponseBytes and ResponseText
    // are null afterwards.
    bool DisposeDownloadBufferOnDispose() const noexcept { return disposeDownloadBuffer_; }
    void SetDisposeDownloadBufferOnDispose(bool value) noexcept { disposeDownloadBuffer_ = value; }

    // Starts the transfer; the returned operation (which holds this request) is done when the request
    // is. Raises InvalidOperationError when already sent, when disposed, or when no player is current,
    // and IOError when the transfer cannot be set up.
    lang::Ref<WebRequestAsyncOperation> Send();

    bool IsDone() const noexcept { return result_ != WebRequestResult::InProgress; }
    // InProgress until done (also when never sent).
    WebRequestResult Result() const noexcept { return result_; }
    bool IsConnectionError() const noexcept { return result_ == WebRequestResult::ConnectionError; }
    bool IsProtocolError() const noexcept { return result_ == WebRequestResult::ProtocolError; }
    // The HTTP status of the answer; 0 when none came (and for file addresses).
    long ResponseCode() const noexcept { return responseCode_; }
    // What went wrong ("Request aborted", the transport's message, or the status line of a protocol
    // error such as "HTTP/1.1 404 Not Found"); null unless the request failed.
    const lang::Text& Error() const noexcept { return error_; }
    // The body received: null until done (and after Dispose with DisposeDownloadBufferOnDispose);
    // an empty array when nothing came.
    const lang::Bytes& ResponseBytes() const noexcept { return bytes_; }
    // ResponseBytes as UTF-8 text, unchanged; null when the bytes are null.
    lang::Text ResponseText() const;

    // Ends a request in flight at once as a ConnectionError "Request aborted" (its operation is done;
    // no data arrives after this). No effect before Send or once done.
    void Abort() noexcept;
    // Aborts the request when in flight and frees its transfer. A second call has no effect. Never
    // raises.
    void Dispose() noexcept override;
    bool IsDisposed() const noexcept { return disposed_; }

  private:
    friend class detail::WebTransport;

    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self) noexcept;
    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self) noexcept;
    // Sets the options of a new curl handle; raises IOError.
    void Prepare(void* easy);
    // Frees the curl handle and its header list (not in flight).
    void FreeTransfer() noexcept;
    // Called by the transport once the transfer has left it, with curl's result code.
    void Finish(int code) noexcept;
    void Complete(WebRequestResult result, lang::Text error) noexcept;

    Uri address_;
    std::string method_;
    std::vector<char> body_;
    std::string contentType_;
    int timeout_ = 0;
    bool disposeDownloadBuffer_ = true;
    bool sent_ = false;
    bool disposed_ = false;

    void* easy_ = nullptr;                       // the curl handle, from Send to Dispose
    void* headers_ = nullptr;                    // its curl_slist of request headers
    detail::WebTransport* transport_ = nullptr;  // set while in flight
    std::weak_ptr<WebRequestAsyncOperation> operation_;
    std::vector<char> errorBuffer_;
    std::vector<std::uint8_t> received_;
    std::string statusLine_;

    WebRequestResult result_ = WebRequestResult::InProgress;
    long responseCode_ = 0;
    lang::Text error_;
    lang::Bytes bytes_;
};

}  // namespace gh::engine

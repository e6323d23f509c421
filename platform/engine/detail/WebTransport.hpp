// The engine's transfer driver for web requests: one curl multi handle per player, made on the first
// Send. Not a public header.
//
// Invariants: `inFlight_` holds exactly the requests whose curl handles are added to the multi handle,
// each with its `transport_` pointing here. The transport holds raw pointers: a request leaves the
// list (Remove) before it is freed. Perform runs no code of the host (a completion only marks the
// operation done), so no request can go away during it.
#pragma once

#include <vector>

namespace gh::engine {
class WebRequest;
}

namespace gh::engine::detail {

class WebTransport {
  public:
    // Raises IOError when curl cannot be set up.
    WebTransport();
    // Every request still in flight ends as aborted and is detached.
    ~WebTransport();
    WebTransport(const WebTransport&) = delete;
    WebTransport& operator=(const WebTransport&) = delete;

    // Adds the request's prepared curl handle. Raises IOError when curl refuses it.
    void Add(WebRequest& request);
    // Takes the request's handle out, if it is in flight here; no completion.
    void Remove(WebRequest& request) noexcept;
    // One non-blocking pass over every transfer (curl_multi_perform), then completes each request that
    // finished (curl_multi_info_read). Cheap when nothing is in flight.
    void Perform() noexcept;
    bool Idle() const noexcept { return inFlight_.empty(); }

  private:
    void* multi_ = nullptr;
    std::vector<WebRequest*> inFlight_;
};

}  // namespace gh::engine::detail

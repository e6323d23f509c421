// A one-connection-per-thread HTTP/1.1 server on 127.0.0.1 on an ephemeral port, for the tests and
// benchmarks of web requests. Routes by path (the query ignored):
//   /hello 200 "Hello, wörld"    /empty 200 with no body    /missing 404    /broken 500
//   /echo   200 "<method>\n<content type or (none)>\n<body>"
//   /target 200 with the request target (path and query) as its body
//   /flaky  500 for the first FailTimes() requests since the last SetFailTimes, then 200 "ok"
//   /slow   200 "slow" after SlowDelay() (the default 300 ms)
//   /hang   reads the request and never answers; logs "open /hang" and, once the client has gone,
//           "closed /hang".
// Every other path answers 400. Every answered request is logged as "<method> <target>".
// No server thread outlives the server or its lifetime (8 s by default), whatever the client does.
// Header-only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace gh::testkit {

class LoopbackServer {
  public:
    using Clock = std::chrono::steady_clock;

    explicit LoopbackServer(std::chrono::milliseconds lifetime = std::chrono::seconds(8))
        : lifetime_(lifetime) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_, 512) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
            failed_ = true;
            return;
        }
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { AcceptLoop(); });
    }
    ~LoopbackServer() {
        stop_ = true;
        if (acceptor_.joinable()) {
            acceptor_.join();
        }
        for (auto& handler : handlers_) {
            handler.join();
        }
        if (listen_ >= 0) {
            ::close(listen_);
        }
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // False when the server could not listen.
    bool Listening() const noexcept { return !failed_; }
    int Port() const noexcept { return port_; }
    std::string Url(std::string_view target) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
    }

    // /flaky fails the next `times` requests.
    void SetFailTimes(int times) {
        std::lock_guard lock(mutex_);
        failTimes_ = times;
    }
    void SetSlowDelay(std::chrono::milliseconds delay) {
        std::lock_guard lock(mutex_);
        slowDelay_ = delay;
    }

    // Waits until `event` has been logged, at most `limit`.
    bool WaitFor(const std::string& event, std::chrono::milliseconds limit = std::chrono::seconds(2)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit,
                                 [&] { return std::find(log_.begin(), log_.end(), event) != log_.end(); });
    }
    // The events logged so far, in order.
    std::vector<std::string> Log() {
        std::lock_guard lock(mutex_);
        return log_;
    }
    // How many logged events start with `prefix` ("GET /flaky").
    int Count(std::string_view prefix) {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count_if(log_.begin(), log_.end(),
                                              [&](const std::string& e) { return e.starts_with(prefix); }));
    }

  private:
    void Record(std::string event) {
        {
            std::lock_guard lock(mutex_);
            log_.push_back(std::move(event));
        }
        changed_.notify_all();
    }

    void AcceptLoop() {
        const auto end = Clock::now() + lifetime_;
        while (!stop_ && Clock::now() < end) {
            pollfd p{listen_, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    handlers_.emplace_back([this, fd, end] { Serve(fd, end); });
                }
            }
        }
    }

    // Waits for input on fd until the deadline; false on stop or time-out.
    bool Readable(int fd, Clock::time_point end) const {
        while (!stop_ && Clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                return true;
            }
        }
        return false;
    }

    static std::string HeaderValue(const std::string& head, const std::string& name) {
        std::string lower;
        for (const char c : head) {
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        const std::size_t at = lower.find("\r\n" + name + ":");
        if (at == std::string::npos) {
            return {};
        }
        std::size_t start = at + name.size() + 3;
        while (start < head.size() && head[start] == ' ') {
            ++start;
        }
        return head.substr(start, head.find("\r\n", start) - start);
    }

    void Serve(int fd, Clock::time_point end) {
        std::string data;
        char buffer[4096];
        std::size_t headEnd = std::string::npos;
        std::size_t total = 0;
        while (headEnd == std::string::npos || data.size() < total) {
            if (!Readable(fd, end)) {
                ::close(fd);
                return;
            }
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ::close(fd);
                return;
            }
            data.append(buffer, static_cast<std::size_t>(n));
            if (headEnd == std::string::npos && (headEnd = data.find("\r\n\r\n")) != std::string::npos) {
                const std::string length = HeaderValue(data.substr(0, headEnd + 2), "content-length");
                total = headEnd + 4 + (length.empty() ? 0 : std::stoul(length));
            }
        }
        const std::string head = data.substr(0, headEnd + 2);
        const std::string method = head.substr(0, head.find(' '));
        const std::size_t targetStart = method.size() + 1;
        const std::string target = head.substr(targetStart, head.find(' ', targetStart) - targetStart);
        const std::string path = target.substr(0, target.find('?'));
        if (path == "/hang") {
            Record("open /hang");
            // Never answers; notices when the client closes the connection.
            while (Readable(fd, end)) {
                if (::recv(fd, buffer, sizeof buffer, 0) <= 0) {
                    Record("closed /hang");
                    break;
                }
            }
            ::close(fd);
            return;
        }
        std::string status = "200 OK";
        std::string body;
        if (path == "/hello") {
            body = "Hello, wörld";
        } else if (path == "/missing") {
            status = "404 Not Found";
            body = "no such page";
        } else if (path == "/broken") {
            status = "500 Internal Server Error";
            body = "server broke";
        } else if (path == "/echo") {
            const std::string type = HeaderValue(head, "content-type");
            body = method + "\n" + (type.empty() ? "(none)" : type) + "\n" + data.substr(headEnd + 4);
        } else if (path == "/target") {
            body = target;
        } else if (path == "/flaky") {
            std::lock_guard lock(mutex_);
            if (failTimes_ > 0) {
                --failTimes_;
                status = "500 Internal Server Error";
                body = "flaky";
            } else {
                body = "ok";
            }
        } else if (path == "/slow") {
            std::chrono::milliseconds delay;
            {
                std::lock_guard lock(mutex_);
                delay = slowDelay_;
            }
            const auto until = std::min(Clock::now() + delay, end);
            while (!stop_ && Clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            body = "slow";
        } else if (path != "/empty") {
            status = "400 Bad Request";
        }
        Record(method + " " + target);
        const std::string answer = "HTTP/1.1 " + status + "\r\nContent-Type: text/plain; charset=utf-8\r\n" +
                                   "Content-Length: " + std::to_string(body.size()) +
                                   "\r\nConnection: close\r\n\r\n" + body;
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(fd);
    }

    std::chrono::milliseconds lifetime_;
    int listen_ = -1;
    int port_ = 0;
    bool failed_ = false;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::vector<std::thread> handlers_;  // touched by the acceptor, then by the destructor after it
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> log_;
    int failTimes_ = 0;
    std::chrono::milliseconds slowDelay_{300};
};

// Runs `player`'s frames, pausing 200 us between two, until `done` holds, at most `limit` of wall time and
// 100,000 frames; returns whether it holds. Works with any player type that has RunUntil(pred, frames).
template <class Player, class Done>
bool RunFramesUntil(Player& player, Done&& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    player.RunUntil(
        [&] {
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            return std::chrono::steady_clock::now() > deadline;
        },
        100000);
    return done();
}

// A loopback port with nothing listening on it.
inline int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace gh::testkit

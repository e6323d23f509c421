// Web requests against an HTTP server on 127.0.0.1 that each test starts on an ephemeral port, file
// addresses made from file-system paths, and the address parser's normalisation. Every wait is bounded
// in frames and in wall time; the server's threads end by themselves after a few seconds at most.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/Time.hpp"
#include "platform/engine/Uri.hpp"
#include "platform/engine/WebForm.hpp"
#include "platform/engine/WebRequest.hpp"
#include "platform/lang/Coroutine.hpp"
#include "platform/lang/Error.hpp"
#include "tests/support/EngineFixture.hpp"

namespace gh::engine::testkit {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using lang::Ref;
using lang::Text;

// A one-connection-per-thread HTTP/1.1 server on 127.0.0.1, answering by path:
//   /hello 200 "Hello, wörld"    /empty 200 with no body    /missing 404    /broken 500
//   /echo  200 "<method>\n<content type or (none)>\n<body>"
//   /hang  reads the request and never answers; logs "open /hang" and, once the client has gone,
//          "closed /hang".
// Every other request is logged as "<method> <path>".
class LoopbackServer {
  public:
    LoopbackServer() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_, 16) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
            ADD_FAILURE() << "cannot listen on 127.0.0.1";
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

    std::string Url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    // Waits until `event` has been logged, at most `limit`.
    bool WaitFor(const std::string& event, std::chrono::milliseconds limit = 2000ms) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit,
                                 [&] { return std::find(log_.begin(), log_.end(), event) != log_.end(); });
    }

  private:
    // No server thread outlives this, whatever the test does.
    static constexpr auto kLifetime = 8s;

    void Log(std::string event) {
        {
            std::lock_guard lock(mutex_);
            log_.push_back(std::move(event));
        }
        changed_.notify_all();
    }

    void AcceptLoop() {
        const auto end = Clock::now() + kLifetime;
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

    static std::string HeaderValue(const std::string& head, std::string name) {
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
        const std::size_t pathStart = method.size() + 1;
        const std::string path = head.substr(pathStart, head.find(' ', pathStart) - pathStart);
        if (path == "/hang") {
            Log("open /hang");
            // Never answers; notices when the client closes the connection.
            while (Readable(fd, end)) {
                if (::recv(fd, buffer, sizeof buffer, 0) <= 0) {
                    Log("closed /hang");
                    break;
                }
            }
            ::close(fd);
            return;
        }
        Log(method + " " + path);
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
        } else if (path != "/empty") {
            status = "400 Bad Request";
        }
        const std::string answer = "HTTP/1.1 " + status + "\r\nContent-Type: text/plain; charset=utf-8\r\n" +
                                   "Content-Length: " + std::to_string(body.size()) +
                                   "\r\nConnection: close\r\n\r\n" + body;
        ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(fd);
    }

    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::vector<std::thread> handlers_;  // touched by the acceptor, then by the destructor after it
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> log_;
};

// A loopback port with nothing listening on it.
int ClosedPort() {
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

std::string TextOf(const Ref<WebRequest>& r) {
    return std::string(r->ResponseText().View());
}

class WebRequests : public EngineFixture {
  protected:
    // Runs frames until `done` holds, at most `limit` of wall time; returns whether it holds.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms) {
        const auto deadline = Clock::now() + limit;
        player.RunUntil(
            [&] {
                if (done()) {
                    return true;
                }
                std::this_thread::sleep_for(200us);
                return Clock::now() > deadline;
            },
            100000);
        return done();
    }
    bool RunUntilDone(const Ref<WebRequest>& r, std::chrono::milliseconds limit = 3000ms) {
        return RunUntil([&] { return r->IsDone(); }, limit);
    }

    LoopbackServer server;
};

TEST_F(WebRequests, GetReportsStatusBodyAndKindOfEachAnswer) {
    // Guards the result mapping: 2xx is success, 400 and above a protocol error that keeps its code,
    // status line and body; an empty body is an empty array, not null; nothing completes inside Send.
    struct Case {
        const char* path;
        WebRequestResult result;
        long code;
        const char* error;  // null: none
        const char* body;
    };
    const Case cases[] = {
        {"/hello", WebRequestResult::Success, 200, nullptr, "Hello, wörld"},
        {"/empty", WebRequestResult::Success, 200, nullptr, ""},
        {"/missing", WebRequestResult::ProtocolError, 404, "HTTP/1.1 404 Not Found", "no such page"},
        {"/broken", WebRequestResult::ProtocolError, 500, "HTTP/1.1 500 Internal Server Error",
         "server broke"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto request = WebRequest::Get(Text(server.Url(c.path)));
        auto operation = request->Send();
        EXPECT_FALSE(request->IsDone());
        EXPECT_EQ(request->Result(), WebRequestResult::InProgress);
        EXPECT_TRUE(request->ResponseBytes().IsNull());
        ASSERT_TRUE(RunUntilDone(request));
        EXPECT_TRUE(operation->IsDone());
        EXPECT_EQ(operation->Request(), request);
        EXPECT_EQ(request->Result(), c.result);
        EXPECT_EQ(request->IsProtocolError(), c.result == WebRequestResult::ProtocolError);
        EXPECT_FALSE(request->IsConnectionError());
        EXPECT_EQ(request->ResponseCode(), c.code);
        EXPECT_EQ(request->Error(), c.error == nullptr ? Text() : Text(c.error));
        ASSERT_FALSE(request->ResponseBytes().IsNull());
        EXPECT_EQ(request->ResponseBytes().AsStringView(), c.body);
        EXPECT_EQ(TextOf(request), c.body);
    }
    EXPECT_TRUE(failures.empty());
}

TEST_F(WebRequests, PostSendsTheExactEncodedFormAndItsContentType) {
    // Guards the form body (UTF-8 bytes and every reserved character percent-encoded, fields in order,
    // null value as empty) and that a POST with no body sends no content type.
    WebForm form;
    form.AddField("name", "Jürgen M");
    form.AddField("q", "a&b=c+d/e?%~");
    form.AddField("empty", "");
    form.AddField("null", Text());
    form.AddField("a b", "1");
    struct Case {
        const char* name;
        Ref<WebRequest> request;
        const char* echo;
    };
    const Case cases[] = {
        {"form", WebRequest::Post(Text(server.Url("/echo")), form),
         "POST\napplication/x-www-form-urlencoded\n"
         "name=J%C3%BCrgen%20M&q=a%26b%3Dc%2Bd%2Fe%3F%25~&empty=&null=&a%20b=1"},
        {"no body", WebRequest::Post(Text(server.Url("/echo"))), "POST\n(none)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.request->Send();
        ASSERT_TRUE(RunUntilDone(c.request));
        EXPECT_EQ(c.request->Result(), WebRequestResult::Success) << c.request->Error();
        EXPECT_EQ(TextOf(c.request), c.echo);
    }
}

TEST_F(WebRequests, NoAnswerIsAConnectionError) {
    // Guards the time-out (ends after its seconds of wall time, the connection closed) and an
    // unreachable port: connection errors with no response code and nothing received.
    struct Case {
        const char* name;
        std::string address;
        int timeout;
        std::chrono::milliseconds atLeast;
    };
    const Case cases[] = {
        {"time-out", server.Url("/hang"), 1, 900ms},
        {"unreachable port", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x", 0, 0ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = WebRequest::Get(Text(c.address));
        request->SetTimeout(c.timeout);
        const auto start = Clock::now();
        request->Send();
        ASSERT_TRUE(RunUntilDone(request));
        EXPECT_GE(Clock::now() - start, c.atLeast);
        EXPECT_EQ(request->Result(), WebRequestResult::ConnectionError);
        EXPECT_TRUE(request->IsConnectionError());
        EXPECT_FALSE(request->IsProtocolError());
        EXPECT_EQ(request->ResponseCode(), 0);
        EXPECT_FALSE(request->Error().IsNullOrEmpty());
        EXPECT_EQ(request->ResponseBytes().Span().size(), 0u);
    }
    EXPECT_TRUE(server.WaitFor("closed /hang"));
}

TEST_F(WebRequests, AbortInFlightEndsAtOnceAndClosesTheConnection) {
    // Guards abort: done inside the call as "Request aborted", the operation done, nothing changes in
    // later frames, the connection goes; aborting before Send or a second time has no effect.
    auto request = WebRequest::Get(Text(server.Url("/hang")));
    request->Abort();
    EXPECT_EQ(request->Result(), WebRequestResult::InProgress);
    auto operation = request->Send();
    ASSERT_TRUE(RunUntil([&] { return server.WaitFor("open /hang", 0ms); }));
    request->Abort();
    EXPECT_TRUE(request->IsDone());
    EXPECT_TRUE(operation->IsDone());
    EXPECT_EQ(request->Result(), WebRequestResult::ConnectionError);
    EXPECT_EQ(request->Error(), Text("Request aborted"));
    request->Abort();
    player.RunFrames(5);
    EXPECT_EQ(request->Result(), WebRequestResult::ConnectionError);
    EXPECT_EQ(request->Error(), Text("Request aborted"));
    EXPECT_TRUE(server.WaitFor("closed /hang"));
}

TEST_F(WebRequests, ReleasingInFlightAbortsTheTransfer) {
    // Guards release in flight: dropping every Ref (request and operation) ends the transfer and
    // closes the connection; Dispose of a held request ends it as aborted and frees the transfer.
    {
        auto request = WebRequest::Get(Text(server.Url("/hang")));
        request->Send();
        ASSERT_TRUE(RunUntil([&] { return server.WaitFor("open /hang", 0ms); }));
    }
    EXPECT_TRUE(server.WaitFor("closed /hang"));
    player.RunFrames(3);

    auto held = WebRequest::Get(Text(server.Url("/hello")));
    auto operation = held->Send();
    held->Dispose();
    EXPECT_TRUE(operation->IsDone());
    EXPECT_EQ(held->Error(), Text("Request aborted"));
    EXPECT_TRUE(held->IsDisposed());
    EXPECT_THROW(held->Send(), lang::InvalidOperationError);
    player.RunFrames(3);
    EXPECT_EQ(held->Error(), Text("Request aborted"));
}

TEST_F(WebRequests, DisposeReleasesTheDownloadBufferOnlyWhenAsked) {
    // Guards the release flag: with it (the default) the bytes are gone after Dispose; without it they
    // stay readable.
    for (const bool releases : {true, false}) {
        SCOPED_TRACE(releases);
        auto request = WebRequest::Get(Text(server.Url("/hello")));
        EXPECT_TRUE(request->DisposeDownloadBufferOnDispose());
        request->SetDisposeDownloadBufferOnDispose(releases);
        request->Send();
        ASSERT_TRUE(RunUntilDone(request));
        request->Dispose();
        request->Dispose();
        EXPECT_EQ(request->Result(), WebRequestResult::Success);
        EXPECT_EQ(request->ResponseBytes().IsNull(), releases);
        EXPECT_EQ(request->ResponseText().IsNull(), releases);
        if (!releases) {
            EXPECT_EQ(TextOf(request), "Hello, wörld");
        }
    }
}

class Fetcher : public Component {
  public:
    Ref<lang::Coroutine> Fetch(Ref<WebRequest> request, Recorder& rec) {
        co_yield request->Send();
        rec.Add("resumed@" + std::to_string(Time::FrameCount()) +
                " done=" + std::to_string(request->IsDone()));
    }
};

TEST_F(WebRequests, RoutineWaitingOnSendResumesInTheFrameOfCompletion) {
    // Guards the frame point: completions are seen before the routines step, so the waiting routine
    // resumes in the frame in which the request became done, not a frame later.
    auto fetcher = SceneObject::Create("Fetcher")->AddComponent<Fetcher>();
    auto request = WebRequest::Get(Text(server.Url("/hello")));
    fetcher->StartRoutine(fetcher->Fetch(request, rec));
    ASSERT_TRUE(RunUntilDone(request));
    EXPECT_EQ(rec.Take(),
              std::vector<std::string>{"resumed@" + std::to_string(Time::FrameCount()) + " done=1"});
    EXPECT_TRUE(failures.empty());
}

TEST_F(WebRequests, MisuseRaisesTheDocumentedErrors) {
    // Guards the failure contracts of building, configuring and sending a request.
    auto sent = WebRequest::Get(Text(server.Url("/hello")));
    sent->Send();
    const std::string fileAddress = "file:///tmp/x";
    EXPECT_THROW(WebRequest::Get(Text("ftp://127.0.0.1/x")), lang::FormatError);
    EXPECT_THROW(WebRequest::Get(Text("relative/x")), lang::FormatError);
    EXPECT_THROW(WebRequest::Post(Text(fileAddress)), lang::ArgumentError);
    EXPECT_THROW(WebRequest::Post(Text(fileAddress), WebForm()), lang::ArgumentError);
    EXPECT_THROW(WebRequest::Get(Text(server.Url("/x")))->SetTimeout(-1), lang::ArgumentError);
    EXPECT_THROW(sent->SetTimeout(5), lang::InvalidOperationError);
    EXPECT_THROW(sent->Send(), lang::InvalidOperationError);
    EXPECT_THROW(WebForm().AddField(Text(), "v"), lang::ArgumentNullError);
    ASSERT_TRUE(RunUntilDone(sent));
}

TEST(WebRequestsWithoutPlayer, PlayerGoingAbortsRequestsInFlight) {
    // Guards the player's shutdown: a request in flight ends as aborted and stays usable (and freeable)
    // after the transport has gone.
    LogCapture log;
    LoopbackServer server;
    auto request = WebRequest::Get(Text(server.Url("/hang")));
    {
        Player player(DeterministicOptions());
        request->Send();
        const auto deadline = Clock::now() + 2s;
        player.RunUntil(
            [&] {
                std::this_thread::sleep_for(200us);
                return server.WaitFor("open /hang", 0ms) || Clock::now() > deadline;
            },
            100000);
    }
    EXPECT_TRUE(request->IsDone());
    EXPECT_EQ(request->Error(), Text("Request aborted"));
    EXPECT_TRUE(server.WaitFor("closed /hang"));
    EXPECT_THROW(request->Send(), lang::InvalidOperationError);
    request.reset();
}

class FileRequests : public WebRequests {
  protected:
    FileRequests() {
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "ver", std::ios::binary) << "1.2.3\n";
        std::ofstream(dir / "100%#1", std::ios::binary) << "odd name";
    }
    ~FileRequests() override { std::filesystem::remove_all(dir.parent_path()); }

    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("gh-web-" + std::to_string(::getpid())) / "my dïr";
};

TEST_F(FileRequests, GetOfAPathsFileAddressReadsThatFile) {
    // Guards the path to address to file round trip through a directory holding a space and a non-ASCII
    // letter (and a name holding '%' and '#'), completion in a frame, and a missing file.
    struct Case {
        const char* name;
        const char* addressEnd;
        WebRequestResult result;
        const char* body;
    };
    const Case cases[] = {
        {"ver", "/my%20d%C3%AFr/ver", WebRequestResult::Success, "1.2.3\n"},
        {"100%#1", "/my%20d%C3%AFr/100%25%231", WebRequestResult::Success, "odd name"},
        {"absent", "/my%20d%C3%AFr/absent", WebRequestResult::ConnectionError, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Uri address(Text((dir / c.name).string()));
        EXPECT_TRUE(address.IsFile());
        EXPECT_TRUE(address.AbsoluteUri().View().starts_with("file:///"));
        EXPECT_TRUE(address.AbsoluteUri().View().ends_with(c.addressEnd)) << address.AbsoluteUri();
        auto request = WebRequest::Get(address.AbsoluteUri());
        request->Send();
        EXPECT_FALSE(request->IsDone());
        ASSERT_TRUE(RunUntilDone(request));
        EXPECT_EQ(request->Result(), c.result) << request->Error();
        EXPECT_EQ(request->ResponseCode(), 0);
        EXPECT_EQ(request->ResponseBytes().AsStringView(), c.body);
    }
}

TEST(Uris, NormaliseLikeAStandardParser) {
    // Guards the normalisation: disallowed bytes encoded in upper-case hex, reserved characters and
    // valid escapes kept, a stray '%' encoded, scheme and host lower-cased, an empty path made "/",
    // and a file-system path encoded literally ('%', '#', '?' and brackets too).
    struct Case {
        const char* input;
        const char* scheme;
        const char* host;
        const char* expected;
    };
    const Case cases[] = {
        {"http://Example.COM/a b?q=x y#f", "http", "example.com", "http://example.com/a%20b?q=x%20y#f"},
        {"HTTPS://User@Host.Example:8443/P%7e%zz/100%", "https", "host.example",
         "https://User@host.example:8443/P%7e%25zz/100%25"},
        {"http://h/\xC3\xBC\"<>\\^`{|}\t\x7F", "http", "h",
         "http://h/%C3%BC%22%3C%3E%5C%5E%60%7B%7C%7D%09%7F"},
        {"http://h/:@!$&'()*+,;=[]-._~?a=/?#x", "http", "h", "http://h/:@!$&'()*+,;=[]-._~?a=/?#x"},
        {"http://h", "http", "h", "http://h/"},
        {"http://h?q", "http", "h", "http://h/?q"},
        {"http://[::1]:80/x", "http", "[::1]", "http://[::1]:80/x"},
        {"file:///data/my%20dir/ver", "file", "", "file:///data/my%20dir/ver"},
        {"FILE://LocalHost/x", "file", "localhost", "file://localhost/x"},
        {"/data/my dir/ver", "file", "", "file:///data/my%20dir/ver"},
        {"/data/d\xC3\xAFr/100%#?[x]", "file", "", "file:///data/d%C3%AFr/100%25%23%3F%5Bx%5D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const Uri uri{Text(c.input)};
        EXPECT_EQ(uri.AbsoluteUri(), Text(c.expected));
        EXPECT_EQ(uri.Scheme(), Text(c.scheme));
        EXPECT_EQ(uri.Host(), Text(c.host));
        EXPECT_EQ(Uri(uri.AbsoluteUri()), uri) << "normalising twice changes nothing";
    }
}

TEST(Uris, RejectWhatIsNotAnAbsoluteAddress) {
    // Guards the parser's refusals: each raises FormatError naming the text.
    const char* const inputs[] = {
        "",           "relative/path", "//host/x",      "ftp://h/x",     "mailto:a@b.c",
        "http:/x",    "http:///x",     "http://",       "http://h:abc/", "http://h:70000/",
        "1http://h/", " http://h/",    "http://[::1/x", "c:\\data\\ver", "data:text/plain,x",
    };
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        try {
            Uri{Text(input)};
            ADD_FAILURE() << "accepted";
        } catch (const lang::FormatError& e) {
            EXPECT_TRUE(std::string_view(e.what()).starts_with("Failed to parse address '" +
                                                               std::string(input) + "': "))
                << e.what();
        }
    }
    EXPECT_THROW(Uri{Text()}, lang::ArgumentNullError);
}

}  // namespace
}  // namespace gh::engine::testkit

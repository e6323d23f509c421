// Web requests against an HTTP server on 127.0.0.1 that each test starts on an ephemeral port, file
// addresses made from file-system paths, and the address parser's normalisation. Every wait is bounded
// in frames and in wall time; the server's threads end by themselves after a few seconds at most.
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
#include "tests/support/LoopbackServer.hpp"

namespace gh::engine::testkit {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using lang::Ref;
using lang::Text;

using gh::testkit::ClosedPort;
using gh::testkit::LoopbackServer;

std::string TextOf(const Ref<WebRequest>& r) {
    return std::string(r->ResponseText().View());
}

class WebRequests : public EngineFixture {
  protected:
    // Runs frames until `done` holds, at most `limit` of wall time; returns whether it holds.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 3000ms) {
        return gh::testkit::RunFramesUntil(player, done, limit);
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

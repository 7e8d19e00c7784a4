// TIdHTTP against scripted servers on 127.0.0.1: request bytes, connection reuse, proxy form,
// judging and framing of answers, hostile answers, the error texts, the deadline and the cut.
#include "download/httpclient.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>

#include "download/Socket.h"
#include "tests/support/LoopbackServer.h"

using namespace std::chrono_literals;
using quarrow::test::LoopbackServer;
using quarrow::test::ServerConnection;

namespace quarrow {
struct HttpClientTestAccess {
    static void SetDefaultPort(TIdHTTP& http, int port) { http.m_defaultPort = port; }
};
} // namespace quarrow

namespace {

const std::string WorkerTail =
    "Accept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n";

// Answers every request of a connection with the same bytes until the client closes.
LoopbackServer::Script Serve(std::string answer) {
    return [answer](ServerConnection& c) {
        while (!c.ReadRequest().empty())
            c.Send(answer);
    };
}

// Answers one request, then closes.
LoopbackServer::Script AnswerOnce(std::string answer) {
    return [answer](ServerConnection& c) {
        c.ReadRequest();
        c.Send(answer);
        c.Close();
    };
}

const std::string Ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

std::string Url(const LoopbackServer& server, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(server.Port()) + path;
}

// The message of what Get throws, or "" when it returns; the body goes to buffer.
std::string Fetch(TIdHTTP& http, const std::string& url, std::string& buffer) {
    try {
        http.Get(url, buffer);
    } catch (const Exception& error) {
        return error.what();
    }
    return "";
}

std::unique_ptr<TIdHTTP> Client(std::chrono::milliseconds timeout = 5s) {
    auto http = std::make_unique<TIdHTTP>();
    http->Timeout = timeout; // a failing test fails soon, not after 30 s
    return http;
}

} // namespace

TEST(HttpRequest, StartsWithTheWorkerSettingsAndSendsExactlyTheseBytes) {
    EXPECT_EQ(std::chrono::milliseconds(30000), TIdHTTP().Timeout);
    EXPECT_EQ(std::chrono::milliseconds(60000), TIdHTTP().Deadline);
    LoopbackServer server(AnswerOnce(Ok));
    auto http = Client();
    std::string buffer = "kept";
    EXPECT_EQ("", Fetch(*http, Url(server, "/a/b.png?x=1&y=2#top"), buffer));
    EXPECT_EQ("keptok", buffer);
    EXPECT_EQ("GET /a/b.png?x=1&y=2 HTTP/1.1\r\nHost: 127.0.0.1\r\n" + WorkerTail,
              server.AllReceived());
}

TEST(HttpRequest, SendsTheWindowSettingsInOrderAndKeepsThemForTheNextGet) {
    LoopbackServer server(Serve(Ok));
    auto http = Client();
    http->Referer = "http://www.maps.example/";
    http->UserAgent = "Agent/1";
    http->Connection = "Keep_Alive";
    std::string buffer;
    const std::string request =
        "GET /t.png HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/html, */*\r\n"
        "Referer: http://www.maps.example/\r\nUser-Agent: Agent/1\r\nConnection: "
        "Keep_Alive\r\n\r\n";
    EXPECT_EQ("", Fetch(*http, Url(server, "/t.png"), buffer));
    EXPECT_EQ("", Fetch(*http, Url(server, "/t.png"), buffer));
    EXPECT_EQ(request + request, server.AllReceived());
    http->UserAgent.clear();
    EXPECT_EQ("", Fetch(*http, Url(server, "/u"), buffer));
    EXPECT_EQ(std::string::npos, server.AllReceived().find("User-Agent", 2 * request.size()));
}

TEST(HttpRequest, BuildsTheTargetFromTheUrl) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "/"},
        {"/", "/"},
        {"\\a\\b.png", "/a/b.png"},
        {"/a#b/c.png#top", "/a#b/c.png"}, // only the last segment loses its fragment
        {"/dir/?q=a/b#f", "/dir/?q=a/b"},
        {"/a b/%20c?x=%41&y=\\", "/a b/%20c?x=%41&y=/"},
        {"/#x", "/"},
    };
    LoopbackServer server(Serve(Ok));
    auto http = Client();
    std::size_t seen = 0;
    for (const auto& [path, target] : cases) {
        std::string buffer;
        EXPECT_EQ("", Fetch(*http, Url(server, path), buffer)) << path;
        const std::string received = server.AllReceived();
        EXPECT_EQ(std::string("GET ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + WorkerTail,
                  received.substr(seen))
            << path;
        seen = received.size();
    }
    EXPECT_EQ(1, server.ConnectionCount()); // the port was named every time
}

TEST(HttpConnection, ReusesOnlyForTheSameHostAndANamedPort) {
    LoopbackServer server(Serve(Ok));
    auto http = Client();
    std::string buffer;
    const std::string port = std::to_string(server.Port());
    quarrow::HttpClientTestAccess::SetDefaultPort(*http, server.Port());
    EXPECT_EQ("", Fetch(*http, "http://127.0.0.1/a", buffer));
    EXPECT_EQ("", Fetch(*http, "http://127.0.0.1/a", buffer));
    EXPECT_EQ(2, server.ConnectionCount());                      // no port named: never reused
    EXPECT_EQ("", Fetch(*http, "http://127.0.0.1:x/a", buffer)); // not a number: no port
    EXPECT_EQ(3, server.ConnectionCount());
    EXPECT_EQ("", Fetch(*http, "http://LocalHost:" + port + "/a", buffer));
    EXPECT_EQ("", Fetch(*http, "http://LOCALHOST:" + port + "/b", buffer));
    EXPECT_EQ("", Fetch(*http, "c/d.png", buffer)); // no host: nothing closed, host header kept
    EXPECT_EQ(4, server.ConnectionCount());
    EXPECT_EQ("GET /c/d.png HTTP/1.1\r\nHost: LOCALHOST\r\n" + WorkerTail,
              server.Received()[3].substr(server.Received()[3].rfind("GET")));
    EXPECT_EQ("", Fetch(*http, Url(server, "/e"), buffer)); // another host text
    EXPECT_EQ(5, server.ConnectionCount());
}

TEST(HttpConnection, ClosesAfterHttp10OrConnectionCloseOrAPeerCloseWhateverTheStatus) {
    struct Case {
        const char* Answer;
        const char* Message; // what Get throws, "" for none
    };
    // A 404 or 304 (an update's usual answers) that says "close" closes as a 200 does.
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", ""},
        {"HTTP/1.1 200 OK\r\nConnection:  Close \r\nContent-Length: 2\r\n\r\nok", ""},
        {"HTTP/1.1 200 OK\r\n\r\nok", ""}, // read until the server closes
        {"HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 2\r\n\r\nno",
         "404"},
        {"HTTP/1.0 404 Not Found\r\nContent-Length: 2\r\n\r\nno", "404"},
        {"HTTP/1.1 304 Not Modified\r\nConnection: close\r\n\r\n", "304"},
    };
    for (const Case& c : cases) {
        const std::string answer = c.Answer;
        LoopbackServer server([answer](ServerConnection& conn) {
            conn.ReadRequest();
            conn.Send(answer);
            if (answer.find("Length") == std::string::npos && answer.find(" 304 ") == std::string::npos)
                conn.Close();
            else
                EXPECT_TRUE(conn.WaitForPeerClose()) << answer;
        });
        auto http = Client();
        http->Conditional = {{"If-None-Match", "\"v1\""}};
        for (int i = 0; i < 2; ++i) {
            std::string buffer;
            const std::string message = Fetch(*http, Url(server, "/a"), buffer);
            EXPECT_NE(std::string::npos, message.find(c.Message)) << answer << ": " << message;
        }
        EXPECT_EQ(2, server.ConnectionCount()) << answer;
    }
}

TEST(HttpConnection, RetriesWaitsInterruptedBySignals) {
    struct sigaction quiet {};
    struct sigaction previous {};
    quiet.sa_handler = [](int) {}; // no SA_RESTART: every wait under way is interrupted
    ::sigaction(SIGUSR1, &quiet, &previous);
    LoopbackServer server([](ServerConnection& c) {
        c.ReadRequest();
        std::this_thread::sleep_for(100ms); // the client waits, and is interrupted, meanwhile
        c.Send(Ok);
    });
    std::atomic<bool> done{false};
    const pthread_t client = ::pthread_self();
    std::thread interrupter([&] {
        while (!done) {
            ::pthread_kill(client, SIGUSR1);
            std::this_thread::sleep_for(2ms);
        }
    });
    auto http = Client();
    std::string buffer;
    EXPECT_EQ("", Fetch(*http, Url(server, "/"), buffer));
    done = true;
    interrupter.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ("ok", buffer);
}

TEST(HttpProxy, SendsTheAbsoluteFormToTheProxyWithBasicCredentials) {
    LoopbackServer server(Serve(Ok));
    auto http = Client();
    http->ProxyServer = "127.0.0.1";
    http->ProxyPort = server.Port();
    std::string buffer;
    const std::pair<std::pair<const char*, const char*>, const char*> cases[] = {
        {{"user", ""}, "Proxy-Authorization: Basic dXNlcjo=\r\n"},
        {{"Aladdin", "open sesame"}, "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"},
        {{"a", "b"}, "Proxy-Authorization: Basic YTpi\r\n"},
        {{"\xff", ""}, "Proxy-Authorization: Basic /zo=\r\n"},
        {{"", "secret"}, ""},
    };
    std::size_t seen = 0;
    for (const auto& [credentials, line] : cases) {
        http->ProxyUsername = credentials.first;
        http->ProxyPassword = credentials.second;
        EXPECT_EQ("", Fetch(*http, "http://tiles.example:81/a/b.png?x=1#f", buffer));
        const std::string received = server.AllReceived();
        EXPECT_EQ(
            "GET http://tiles.example:81/a/b.png?x=1 HTTP/1.1\r\nHost: tiles.example\r\n"
            "Accept: text/html, */*\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n" +
                std::string(line) + "\r\n",
            received.substr(seen));
        seen = received.size();
    }
    http->ProxyUsername.clear();
    EXPECT_EQ("", Fetch(*http, "HTTPS://other.example/x", buffer)); // forwarded, not refused
    EXPECT_EQ("", Fetch(*http, "y/z", buffer)); // scheme and host kept from the last URL
    EXPECT_EQ(std::string("GET HTTPS://other.example/y/z HTTP/1.1\r\nHost: other.example\r\n") +
                  WorkerTail,
              server.AllReceived().substr(server.AllReceived().rfind("GET")));
    EXPECT_EQ(1, server.ConnectionCount());
}

TEST(HttpProxy, KeepsThePortThatTheUrlNames) {
    LoopbackServer server(Serve(Ok));
    auto http = Client();
    http->ProxyServer = "LocalHost";
    http->ProxyPort = server.Port();
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:8642/z/1/2.png", "http://127.0.0.1:8642/z/1/2.png"},
        {"3/4.png", "http://127.0.0.1:8642/3/4.png"},         // no host: host and port stay
        {"http://tiles.example/a", "http://tiles.example/a"}, // no port: the bytes as before
        {"b", "http://tiles.example/b"},
        {"http://tiles.example:x/c", "http://tiles.example/c"}, // not a number: no port
        {"http://tiles.example:080/d", "http://tiles.example:80/d"},
    };
    std::size_t seen = 0;
    for (const auto& [url, target] : cases) {
        std::string buffer;
        EXPECT_EQ("", Fetch(*http, url, buffer)) << url;
        const std::string received = server.AllReceived();
        const std::string host =
            std::string(target).substr(7, std::string(target).find_first_of(":/", 7) - 7);
        EXPECT_EQ("GET " + std::string(target) + " HTTP/1.1\r\nHost: " + host + "\r\n" + WorkerTail,
                  received.substr(seen))
            << url;
        seen = received.size();
    }
    EXPECT_EQ(1, server.ConnectionCount());
}

TEST(HttpProxy, AProxyThatClosesAfterEveryAnswerGetsANewConnectionEachTime) {
    // HTTP/1.1 without "Connection: close", then a close: as some proxies answer.
    std::atomic<int> closed{0};
    LoopbackServer proxy([&](ServerConnection& c) {
        c.ReadRequest();
        c.Send(Ok);
        c.Close();
        ++closed;
    });
    auto http = Client();
    http->ProxyServer = "127.0.0.1";
    http->ProxyPort = proxy.Port();
    for (int request = 1; request <= 3; ++request) {
        std::string buffer;
        EXPECT_EQ("", Fetch(*http, "http://tiles.example/" + std::to_string(request), buffer));
        EXPECT_EQ("ok", buffer);
        // The close has reached the client before its next request.
        for (int waited = 0; closed < request && waited < 500; ++waited)
            std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(3, proxy.ConnectionCount());
}

TEST(HttpRules, ACustomSourcesClientFollowsRedirectsUpToItsBound) {
    // /r/N answers a redirect to /r/N-1, relative for odd N and absolute for even; /r/0 the tile.
    std::atomic<int> port{0}; // set once the server listens, read by its connection threads
    LoopbackServer server([&](ServerConnection& c) {
        for (std::string head; !(head = c.ReadRequest()).empty();) {
            const int n = std::stoi(head.substr(7, head.find(' ', 7) - 7));
            if (n == 0) {
                c.Send(Ok);
                continue;
            }
            const std::string next =
                (n % 2 ? "" : "http://127.0.0.1:" + std::to_string(port.load())) + "/r/" +
                std::to_string(n - 1);
            c.Send("HTTP/1.1 30" + std::string(n % 2 ? "1" : "7") + " Moved\r\nLocation: " + next +
                   "\r\nContent-Length: 5\r\n\r\nmoved");
        }
    });
    port = server.Port();
    auto http = Client();
    std::string buffer;
    // The built-in source's client follows none.
    EXPECT_EQ("301 Moved", Fetch(*http, Url(server, "/r/1"), buffer));
    http->Rules.MaxRedirects = 5;
    http->Rules.KeepAliveByHost = true;
    buffer.clear();
    EXPECT_EQ("", Fetch(*http, Url(server, "/r/5"), buffer));
    EXPECT_EQ("ok", buffer); // the redirects' own bodies are not kept
    EXPECT_EQ("Too many redirects: more than 5.", Fetch(*http, Url(server, "/r/6"), buffer));
}

TEST(HttpProxy, RefusesHttpsWithoutAProxyBeforeConnecting) {
    LoopbackServer server(Serve(Ok));
    auto http = Client();
    std::string buffer = "x";
    EXPECT_THROW(http->Get("hTTpS://127.0.0.1:" + std::to_string(server.Port()) + "/", buffer),
                 EIdInterceptPropInvalid);
    EXPECT_EQ("Intercept value is not valid", EIdInterceptPropInvalid().Message());
    EXPECT_EQ("x", buffer);
    EXPECT_EQ(0, server.ConnectionCount());
}

TEST(HttpAnswer, JudgesStatusAndLocation) {
    struct Case {
        const char* head;  // status line and headers, each ending in CR LF
        const char* error; // "" for success
        int code;
    };
    const Case cases[] = {
        {"HTTP/1.1 302 Found\r\nLocation: /b\r\n", "302 Found", 302},
        {"HTTP/1.1 301 Moved Permanently\r\n", "301 Moved Permanently", 301},
        {"HTTP/1.1 200 OK\r\nlocation: /b\r\n", "200 OK", 200},
        {"HTTP/1.1 200 OK\r\nLocation:   \r\n", "", 200},
        {"HTTP/1.1 304 Not Modified\r\n", "304 Not Modified", 304},
        {"HTTP/1.1 404 Not Found\r\n", "404 Not Found", 404},
        {"HTTP/1.1 500 Internal Server Error\r\n", "500 Internal Server Error", 500},
        {"HTTP/1.1 -200 Odd\r\n", "-200 Odd", -200},
        {"HTTP/1.1 299\r\n", "", 299},
        {"HTTP/1.1 abc\r\n", "'abc' is not a valid integer value", 0},
        {"HTTP/1.1 2x0 OK\r\n", "'2x0' is not a valid integer value", 0},
        {"HTTP/1.1 99999999999 Big\r\n", "'99999999999' is not a valid integer value", 0},
        {"HTTP/1.1\r\n", "'' is not a valid integer value", 0},
    };
    for (const Case& c : cases) {
        LoopbackServer server(AnswerOnce(std::string(c.head) + "Content-Length: 4\r\n\r\nbody"));
        auto http = Client();
        std::string buffer;
        EXPECT_EQ(c.error, Fetch(*http, Url(server, "/"), buffer)) << c.head;
        EXPECT_EQ(c.code, http->StatusCode) << c.head;
        EXPECT_EQ(c.code == 0 ? "" : "body", buffer) << c.head; // a protocol error keeps the body
    }
}

TEST(HttpAnswer, RecordsTheLastAnswerOnly) {
    LoopbackServer server(
        Serve("HTTP/1.1 404 Not Found\r\nCONTENT-length:   2\r\nX-A:\tb \r\nX-B\r\n\r\nno"));
    auto http = Client();
    std::string buffer;
    for (int i = 0; i < 2; ++i) {
        try {
            http->Get(Url(server, "/"), buffer);
            ADD_FAILURE() << "no error";
        } catch (const EIdProtocolReplyError& error) {
            EXPECT_EQ(404, error.ReplyErrorCode);
            EXPECT_STREQ("404 Not Found", error.what());
        }
    }
    EXPECT_EQ("nono", buffer);
    EXPECT_EQ("404 Not Found", http->StatusText);
    const std::vector<std::pair<std::string, std::string>> headers{
        {"CONTENT-length", "2"}, {"X-A", "b "}, {"X-B", ""}};
    EXPECT_EQ(headers, http->ResponseHeaders);
    EXPECT_EQ(1, server.ConnectionCount()); // a protocol error leaves the connection open
}

TEST(HttpAnswer, FramesTheBody) {
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    const std::pair<std::string, std::string> cases[] = {
        {"Content-Length: 5\r\n\r\nhelloEXTRA", "hello"},
        {"Content-Length: +3\r\n\r\nhello", "hel"},
        {"Content-Length: -5\r\n\r\nuntil close", "until close"},
        {"Content-Length: 5 \r\n\r\nuntil close", "until close"},
        {"Transfer-Encoding: gzip, chunked\r\n\r\n1A x\r\n" + letters + "\r\n1a\r\n" + letters +
             "\r\n0\r\n\r\n",
         letters + letters},
        {"Transfer-Encoding: chunked\r\n\r\n000000000000000000000003\r\nabc\r\n0\r\n\r\n", "abc"},
        {"Transfer-Encoding: chunked\r\n\r\n1a;ext=1\r\n" + letters + "\r\n", ""},
        {"Transfer-Encoding: chunked\r\nContent-Length: x\r\n\r\nzz\r\nabc\r\n", ""},
        {"Transfer-Encoding: Chunked\r\n\r\n3\r\nabc", "3\r\nabc"},
    };
    for (const auto& [rest, body] : cases) {
        LoopbackServer server(AnswerOnce("HTTP/1.1 200 OK\r\n" + rest));
        auto http = Client();
        std::string buffer;
        EXPECT_EQ("", Fetch(*http, Url(server, "/"), buffer)) << rest;
        EXPECT_EQ(body, buffer) << rest;
    }
}

TEST(HttpAnswer, ReturnsAtOnceForAnEmptyCountedBody) {
    LoopbackServer server([](ServerConnection& c) {
        c.ReadRequest();
        c.Send("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
        c.WaitForPeerClose(); // stays open: a read past the head would hang until the time-out
    });
    auto http = Client(2s);
    std::string buffer;
    EXPECT_EQ("", Fetch(*http, Url(server, "/"), buffer));
    EXPECT_EQ("", buffer);
}

TEST(HttpFailure, ReportsBrokenAnswersAndKeepsWhatCame) {
    struct Case {
        const char* sent;
        bool reset; // abortive close instead of an orderly one
        const char* error;
        const char* buffer;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", true,
         "Socket Error # 10054\r\nConnection reset by peer.", "hello"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", false,
         "Connection Closed Gracefully.", "hello"},
        {"", false, "Connection Closed Gracefully.", ""},
        {"HTTP/1.1 200 OK\r\nX: 1", false, "Connection Closed Gracefully.", ""},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", false,
         "Connection Closed Gracefully.", "ab"},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFFFF\r\nab", false,
         "Response body larger than 64 MiB refused.", ""},
    };
    for (const Case& c : cases) {
        LoopbackServer server([&c](ServerConnection& s) {
            s.ReadRequest();
            s.Send(c.sent);
            if (c.reset) {
                std::this_thread::sleep_for(50ms); // let the bytes arrive before the reset
                s.Reset();
            } else {
                s.Close();
            }
        });
        auto http = Client();
        std::string buffer;
        EXPECT_EQ(c.error, Fetch(*http, Url(server, "/"), buffer)) << c.sent;
        EXPECT_EQ(c.buffer, buffer) << c.sent;
    }
}

TEST(HttpFailure, RefusesOversizedAnswersAndReleasesTheConnection) {
    const std::string lines = [] {
        std::string text;
        for (int i = 0; i < 1000; ++i)
            text += "X: y\r\n";
        return text;
    }();
    const std::string filled(1000, 'b');
    struct Case {
        std::string sent;
        std::size_t limit;
        const char* error;
    };
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\n" + lines + "Content-Length: 0\r\n\r\n", 1000,
         "Response head with more than 1000 header lines refused."},
        {"HTTP/1.1 200 OK\r\n" + lines + "\r\n", 1000, ""},
        {"HTTP/1.1 200 " + std::string(70000, 'A'), 1000,
         "Response line longer than 64 KiB refused."},
        {"HTTP/1.1 200 OK\r\nX: " + std::string(65536 - 3, 'A') + "\r\n\r\n", 1000, ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n", 1000,
         "Response body larger than 1000 bytes refused."},
        {"HTTP/1.1 200 OK\r\n\r\n" + filled + "b", 1000,
         "Response body larger than 1000 bytes refused."},
        {"HTTP/1.1 200 OK\r\n\r\n" + filled, 1000, ""},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + filled + "\r\n1\r\n",
         1000, "Response body larger than 1000 bytes refused."},
        {"HTTP/1.1 200 OK\r\nContent-Length: 4001\r\n\r\n", 4000,
         "Response body larger than the body size limit refused."}, // "400" would mislead callers
    };
    for (const Case& c : cases) {
        LoopbackServer server([&c](ServerConnection& s) {
            s.ReadRequest();
            s.Send(c.sent);
            if (c.error[0] != '\0') {
                EXPECT_TRUE(s.WaitForPeerClose()) << c.error; // released by the client
            }
            s.Close();
        });
        auto http = Client();
        http->MaxBodySize = c.limit;
        std::string buffer;
        EXPECT_EQ(c.error, Fetch(*http, Url(server, "/"), buffer));
    }
}

TEST(HttpFailure, ReportsTimeOutsLookUpsAndReleasesAfterAConversionError) {
    LoopbackServer silent([](ServerConnection& c) {
        c.ReadRequest();
        EXPECT_TRUE(c.WaitForPeerClose()); // the client gives up and releases the connection
    });
    auto http = Client(200ms);
    std::string buffer = "x";
    EXPECT_EQ("Socket Error # 10060\r\nConnection timed out.",
              Fetch(*http, Url(silent, "/"), buffer));
    EXPECT_EQ("Socket Error # 11001\r\n", Fetch(*http, "http://tiles.invalid:8080/x", buffer));
    EXPECT_EQ("Socket Error # 10049\r\nCannot assign requested address.",
              Fetch(*http, "http://127.0.0.1:0/", buffer));
    EXPECT_EQ("x", buffer);

    LoopbackServer garbled(Serve("HTTP/1.1 OK 200\r\nContent-Length: 2\r\n\r\nok"));
    http->Timeout = 5s;
    EXPECT_EQ("'OK' is not a valid integer value", Fetch(*http, Url(garbled, "/"), buffer));
    EXPECT_EQ("'OK' is not a valid integer value", Fetch(*http, Url(garbled, "/"), buffer));
    EXPECT_EQ(2, garbled.ConnectionCount()); // the unread rest is never taken for the next answer
}

// --- The deadline of one Get and the cut ---

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sends a head for `length` bytes, then one byte every gap while the client stays.
LoopbackServer::Script Trickle(int length, std::chrono::milliseconds gap,
                               std::atomic<bool>& clientClosed) {
    return [=, &clientClosed](ServerConnection& c) {
        c.ReadRequest();
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n");
        for (int i = 0; i < length && !clientClosed; ++i) {
            c.Send("x");
            clientClosed = c.WaitForPeerClose(gap);
        }
    };
}

// A look-up that hangs like a name server that does not answer, until the test ends.
struct HangingLookup {
    static inline std::mutex Mutex;
    static inline std::condition_variable Changed;
    static inline int Hanging = 0;
    static inline bool Released = false;

    static quarrow::LookupResult LookUp(const std::string&) {
        std::unique_lock lock(Mutex);
        ++Hanging;
        Changed.wait_for(lock, 20s, [] { return Released; });
        --Hanging;
        Changed.notify_all();
        return {EAI_AGAIN, 0, 0};
    }
    HangingLookup() {
        std::lock_guard lock(Mutex);
        Released = false;
        quarrow::SetHostLookupForTests(&LookUp);
    }
    ~HangingLookup() { // no look-up thread outlives the test
        quarrow::SetHostLookupForTests(nullptr);
        std::unique_lock lock(Mutex);
        Released = true;
        Changed.notify_all();
        Changed.wait_for(lock, 20s, [] { return Hanging == 0; });
    }
};

} // namespace

TEST(HttpDeadline, EndsATrickledBodyWithTheTimeOutsErrorAndReleasesTheConnection) {
    std::atomic<bool> clientClosed{false};
    std::string buffer;
    {
        LoopbackServer server(Trickle(1000, 100ms, clientClosed));
        auto http = Client(5s); // every byte comes well within the time-out
        http->Deadline = 800ms;
        const auto start = Clock::now();
        EXPECT_EQ("Socket Error # 10060\r\nConnection timed out.",
                  Fetch(*http, Url(server, "/"), buffer));
        EXPECT_GE(SecondsSince(start), 0.75);
        EXPECT_LT(SecondsSince(start), 2.0);
    } // joins the script, which has seen the close
    EXPECT_TRUE(clientClosed);
    EXPECT_EQ(std::string(buffer.size(), 'x'), buffer); // what came stays
    EXPECT_GT(buffer.size(), 3U);
}

TEST(HttpDeadline, LeavesASlowButSteadyAnswerWithinItWhole) {
    std::atomic<bool> clientClosed{false};
    LoopbackServer server(Trickle(20, 50ms, clientClosed)); // about a second in all
    auto http = Client(1s);
    http->Deadline = 4s;
    std::string buffer;
    EXPECT_EQ("", Fetch(*http, Url(server, "/"), buffer));
    EXPECT_EQ(std::string(20, 'x'), buffer);
}

TEST(HttpDeadline, BoundsAHostLookUpThatHangs) {
    HangingLookup hanging;
    auto http = Client(5s);
    http->Deadline = 300ms;
    std::string buffer;
    const auto start = Clock::now();
    EXPECT_EQ("Socket Error # 10060\r\nConnection timed out.",
              Fetch(*http, "http://tiles.slow:8080/a.png", buffer));
    EXPECT_LT(SecondsSince(start), 1.5);
}

TEST(HttpDeadline, ConnectsToTheAddressThatTheLookUpThreadFound) {
    LoopbackServer server(AnswerOnce(Ok));
    quarrow::SetHostLookupForTests([](const std::string& host) {
        return quarrow::LookupResult{host == "tiles.test" ? 0 : EAI_NONAME, 0,
                                     htonl(INADDR_LOOPBACK)};
    });
    auto http = Client();
    std::string buffer;
    EXPECT_EQ("Socket Error # 11001\r\n", Fetch(*http, "http://other.test:1/a", buffer));
    EXPECT_EQ("",
              Fetch(*http, "http://tiles.test:" + std::to_string(server.Port()) + "/a", buffer));
    quarrow::SetHostLookupForTests(nullptr);
    EXPECT_EQ("GET /a HTTP/1.1\r\nHost: tiles.test\r\n" + WorkerTail, server.AllReceived());
}

TEST(HttpCut, EndsAWaitFromAnotherThreadAndEveryLaterGetAtOnce) {
    std::atomic<bool> clientClosed{false};
    {
        LoopbackServer server([&](ServerConnection& c) {
            c.ReadRequest();
            clientClosed = c.WaitForPeerClose(10s); // never answers
        });
        auto http = Client(20s);
        http->CutAt(Clock::now() + 1h);
        std::thread cutter([&] {
            std::this_thread::sleep_for(300ms);
            http->Cut(); // the earlier time wins
        });
        std::string buffer;
        const auto start = Clock::now();
        const std::string aborted = "Socket Error # 10053\r\nSoftware caused connection abort.";
        EXPECT_EQ(aborted, Fetch(*http, Url(server, "/"), buffer));
        cutter.join();
        EXPECT_GE(SecondsSince(start), 0.25);
        EXPECT_LT(SecondsSince(start), 1.5);
        EXPECT_TRUE(http->CutReached());
        EXPECT_EQ(aborted, Fetch(*http, Url(server, "/"), buffer));
        EXPECT_EQ(1, server.ConnectionCount()); // nothing goes out after the cut
    }
    EXPECT_TRUE(clientClosed); // released at the cut, long before the server gives up
}

// --- A hostile service against a custom source's client ---

// The rules that ApplySourceRules gives, with a Referer and a secret header.
void ActAsCustomSource(TIdHTTP& http) {
    http.Rules.KeepAliveByHost = true;
    http.Rules.MaxRedirects = 5;
    http.Rules.StrictFraming = true;
    http.Referer = "http://ref.example/";
    http.Rules.Headers = {{"X-Key", "secret"}, {"Cookie", "session=1"}};
}

TEST(HostileService, RedirectsKeepTheSourcesSecretsWithItsHostAndLeadOnlyToHttp) {
    LoopbackServer other(Serve(Ok)); // another port of the same address: another origin
    const std::string elsewhere = "http://127.0.0.1:" + std::to_string(other.Port());
    LoopbackServer server([&](ServerConnection& c) {
        for (std::string head; !(head = c.ReadRequest()).empty();) {
            const std::string target = head.substr(4, head.find(' ', 4) - 4);
            // clang-format off
            const std::pair<std::string, std::string> locations[] = {
                {"/same",     "/ok"},
                {"/other",    elsewhere + "/ok"},
                {"/gopher",   "gopher://127.0.0.1:" + std::to_string(other.Port()) + "/x"},
                {"/file",     "file:///etc/passwd"},
                {"/mailto",   "mailto:someone@example.org"},
                {"/userinfo", "http://user:pass@127.0.0.1:" + std::to_string(other.Port()) + "/"},
                {"/ipv6",     "http://[::1]:8080/x"},
                {"/port",     "http://127.0.0.1:99999/x"},
                {"/escape",   "/ok\x1b[2J"},
            };
            // clang-format on
            std::string answer = Ok;
            for (const auto& [from, to] : locations)
                if (target == from)
                    answer = "HTTP/1.1 302 Found\r\nLocation: " + to + "\r\nContent-Length: 0\r\n\r\n";
            c.Send(answer);
        }
    });
    auto http = Client();
    ActAsCustomSource(*http);
    // clang-format off
    const std::pair<std::string, std::string> cases[] = {
        {"/same",     ""},
        {"/other",    ""},
        {"/gopher",   "A redirect to gopher: was refused: only http and https are followed."},
        {"/file",     "A redirect to file: was refused: only http and https are followed."},
        {"/mailto",   "A redirect to mailto: was refused: only http and https are followed."},
        {"/userinfo", "A redirect to a URL with a user name or password was refused."},
        {"/ipv6",     "A redirect to an IPv6 address was refused: IPv6 addresses are not supported."},
        {"/port",     "A redirect to a URL whose port is not a port was refused."},
        {"/escape",   "A redirect whose Location holds a control character was refused."},
    };
    // clang-format on
    for (const auto& [path, message] : cases) {
        std::string buffer;
        EXPECT_EQ(message, Fetch(*http, Url(server, path), buffer)) << path;
        if (message.empty()) {
            EXPECT_EQ("ok", buffer) << path;
        }
    }
    // What went to the other host: the request alone, none of the source's secrets; what stayed
    // on the source's own host after a redirect: all of them. Nothing went to the refused places.
    const std::string leaked = other.AllReceived();
    EXPECT_NE(std::string::npos, leaked.find("GET /ok HTTP/1.1\r\n"));
    EXPECT_EQ(1, other.ConnectionCount());
    for (const char* secret : {"X-Key", "Cookie", "Referer", "secret"})
        EXPECT_EQ(std::string::npos, leaked.find(secret)) << secret;
    const std::string own = server.AllReceived();
    const auto count = [&own](const std::string& text) {
        std::size_t n = 0;
        for (std::size_t at = own.find(text); at != std::string::npos; at = own.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(10u, count("GET "));
    EXPECT_EQ(10u, count("\r\nX-Key: secret\r\nCookie: session=1\r\n"));
    EXPECT_EQ(10u, count("\r\nReferer: http://ref.example/\r\n"));
}

TEST(HostileService, AnAnswerIsFramedAsRfc9112AndTrustedForItsStatusCodeAlone) {
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    struct Case {
        std::string Answer;  // after the status line's "HTTP/1.1 "
        std::string Message; // what Get throws, "" for none
        std::string Body;
    };
    // clang-format off
    const Case cases[] = {
        // A chunk extension is skipped, trailers are read to their empty line.
        {"200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a;name=\"v\"\r\n" + letters + "\r\n0\r\n"
         "Expires: never\r\nX-Trailer: 1\r\n\r\n",                           "", letters},
        // Transfer-Encoding wins over a Content-Length that would cut the body short.
        {"200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
                                                                                   "", "hello"},
        // A status text cannot hold a failure's marker: only the code counts.
        {"418 Teapot 403\r\nContent-Length: 0\r\n\r\n",                         "418", ""},
        {"404 Gone 10054 Socket Error\r\nContent-Length: 0\r\n\r\n",            "404 Not Found", ""},
        {"4030 Forbidden\r\nContent-Length: 0\r\n\r\n",
         "The service's answer has no valid status code.", ""},
        {"x403 Forbidden\r\nContent-Length: 0\r\n\r\n",
         "The service's answer has no valid status code.", ""},
        {"200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
         "The service's answer has a chunk size that is none.", ""},
        {"200 OK\r\nContent-Length: 12, 13\r\n\r\nhello",
         "The service's answer has a Content-Length that is none.", ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        LoopbackServer server(AnswerOnce("HTTP/1.1 " + c.Answer));
        auto http = Client();
        ActAsCustomSource(*http);
        std::string buffer;
        EXPECT_EQ(c.Message, Fetch(*http, Url(server, "/"), buffer)) << c.Answer;
        EXPECT_EQ(c.Body, buffer) << c.Answer;
    }
}

TEST(HttpConnection, AKeptConnectionThePeerClosesCostsOneReconnectNeverAFailedRequest) {
    // One answer per connection, without "Connection: close", and the close a few milliseconds
    // later: it lands after the client's look before reuse, every time.
    LoopbackServer closing([](ServerConnection& c) {
        if (c.ReadRequest().empty())
            return;
        c.Send(Ok);
        std::this_thread::sleep_for(5ms);
        c.Close();
    });
    auto http = Client();
    for (int i = 0; i < 20; ++i) {
        std::string buffer;
        ASSERT_EQ("", Fetch(*http, Url(closing, "/t/" + std::to_string(i)), buffer)) << i;
        EXPECT_EQ("ok", buffer);
    }
    // Each request after the first finds its connection closed at its look or just after it:
    // then it goes out once more on a new connection, never a third time.
    const std::string all = closing.AllReceived();
    for (int i = 0; i < 20; ++i) {
        const std::string line = "GET /t/" + std::to_string(i) + " HTTP/1.1\r\n";
        std::size_t sent = 0;
        for (std::size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + 1))
            ++sent;
        EXPECT_TRUE(sent == 1 || sent == 2) << i << " sent " << sent << " times";
    }
    EXPECT_EQ(20, closing.ConnectionCount());

    // A fresh connection that the peer closes at once is told, once.
    LoopbackServer shut([](ServerConnection& c) {
        c.ReadRequest();
        c.Close();
    });
    std::string buffer;
    EXPECT_EQ("Connection Closed Gracefully.", Fetch(*Client(), Url(shut, "/"), buffer));
    EXPECT_EQ(1, shut.ConnectionCount());
}

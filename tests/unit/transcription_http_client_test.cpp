/*
 * Checks the HTTP client against two kinds of server. An emulator with ordinary routes serves the
 * tests of normal exchanges, body limits and refused requests. A raw server, given one step per
 * expected request, plays the faults: closed connections, stalls and trickled answers. Many tests
 * judge the client by what the server saw, such as connections, methods, body sizes and request
 * counts, because a resent request or an extra connection would not show in the response.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "net/http_client.h"
#include "support/eventually.h"
#include "support/raw_http_server.h"
#include "support/service_emulator.h"

namespace tavrik {
namespace {

TEST(HttpHeaders, RefuseControlCharactersAndBadNames) {
  struct Case {
    std::string text;
    bool valid_value;
    bool valid_name;
  };
  // A value may hold tabs, spaces and bytes above 0x7f, and may be empty, but no other control
  // character: CR or LF would end the line and start a new header. Names are far narrower and
  // never empty. The row with a NUL passes its length, since the literal alone would stop at the
  // NUL and test just "a", which is valid.
  const std::vector<Case> cases = {
      {"X-Audio-Duration", true, true},
      {"Bearer abc.def-ghi_jkl~", true, false},  // '.' and '-' fine in both, space not in a name
      {"a\tb", true, false},
      {"", true, false},
      {"é", true, false},  // UTF-8 is data in a value, never a name
      {"a:b", true, false},
      {"tok\r\nX-Injected: 1", false, false},
      {"tok\n", false, false},
      {"\r", false, false},
      {std::string("a\0b", 3), false, false},
      {"a\x1f", false, false},
      {"a\x7f", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_header_value(c.text), c.valid_value) << c.text;
    EXPECT_EQ(is_valid_header_name(c.text), c.valid_name) << c.text;
  }
}

// Gives each test its own emulator and client, so pooled connections and recorded requests never
// carry over. The routes are registered before the emulator starts.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reports the client's port along with the request. Two answers with the same port came over
    // the same connection, which is how a test can see reuse.
    emulator_.server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      Json answer = {{"method", req.method},
                     {"content_type", req.get_header_value("Content-Type")},
                     {"body", req.body},
                     {"port", req.remote_port}};
      res.set_header("X-Reply", "yes");
      res.status = 201;
      res.set_content(answer.dump(), "application/json");
    });
    emulator_.server().Delete(
        "/echo", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    // "?size=N": a body of N bytes with its length; "?stream": chunks without a length, far more
    // than any limit, counted as they go out.
    emulator_.server().Get("/bytes", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.has_param("size")) {
        res.set_content(std::string(std::stoul(req.get_param_value("size")), 'x'), "text/plain");
        return;
      }
      // Each call hands out 64 KiB. The stream ends after 64 MiB, so a client that ignores its
      // limit fails the test instead of running forever. Once the client has hung up, write()
      // returns false and the stream stops early.
      res.set_chunked_content_provider("text/plain", [this](std::size_t, httplib::DataSink& sink) {
        const std::string chunk(64 * 1024, 'x');
        if (streamed_ >= 64 * 1024 * 1024) {
          sink.done();
          return true;
        }
        streamed_ += chunk.size();
        return sink.write(chunk.data(), chunk.size());
      });
    });
    ASSERT_TRUE(emulator_.start().has_value());
    auto client = HttpClient::create({});
    ASSERT_TRUE(client.has_value());
    client_ = std::move(*client);
  }

  testing::ServiceEmulator emulator_;
  std::unique_ptr<HttpClient> client_;
  // Atomic because the server's thread adds to it while the test's thread reads it.
  std::atomic<std::size_t> streamed_{0};
};

TEST_F(HttpClientTest, SendsARawBodyAndReturnsStatusHeadersAndBody) {
  HttpRequest request;
  request.method = "POST";
  request.url = emulator_.base_url() + "/echo";
  request.headers = {{"X-Request", "1"}};
  request.body = RawBody{"application/json", R"({"refresh_token":"r"})"};
  auto first = client_->perform(request);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(first->status, 201);
  const Json echoed = Json::parse(first->body);
  EXPECT_EQ(echoed["method"], "POST");
  EXPECT_EQ(echoed["content_type"], "application/json");
  EXPECT_EQ(echoed["body"], R"({"refresh_token":"r"})");
  EXPECT_NE(std::ranges::find(first->headers, HttpHeader{"X-Reply", "yes"}), first->headers.end());

  // A POST with a body rides on the pooled connection (it is never sent twice all the same: see
  // NeverResendsARequestTheServerMayHaveRead).
  auto second = client_->perform(request);
  ASSERT_TRUE(second.has_value());
  // An equal client port means the second POST reused the first one's connection.
  EXPECT_EQ(Json::parse(second->body)["port"], echoed["port"]);

  request.method = "DELETE";
  // The request object is used again, so the POST's body has to be cleared or the DELETE would
  // carry it.
  request.body = {};
  auto deleted = client_->perform(request);
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ(deleted->status, 204);
}

TEST_F(HttpClientTest, StopsReadingABodyAtTheRequestsLimit) {
  struct Case {
    const char* query;
    bool fits;
  };
  // The limit is inclusive: 1000 bytes fit, 1001 do not. The sized bodies announce their length,
  // but the stream does not, so there the client can only count the bytes as they arrive.
  const Case cases[] = {{"size=1000", true}, {"size=1001", false}, {"stream", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    HttpRequest request;
    request.url = emulator_.base_url() + "/bytes?" + c.query;
    request.max_body_bytes = 1000;
    auto response = client_->perform(request);
    if (c.fits) {
      ASSERT_TRUE(response.has_value()) << response.error().message;
      EXPECT_EQ(response->body.size(), 1000u);
      continue;
    }
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().kind, HttpErrorKind::BodyTooLarge);
    EXPECT_EQ(response.error().message, "response body larger than 1000 bytes");
    // The status line came before the body was cut off, so the error still carries it.
    EXPECT_EQ(response.error().status, 200);
  }
  // The endless body was abandoned long before its end.
  EXPECT_LT(streamed_.load(), std::size_t{16} << 20);
}

TEST(HttpClientFaults, NeverResendsARequestTheServerMayHaveRead) {
  // The server reads the second request whole, then drops the connection without answering.
  std::vector<MultipartPart> form;
  form.push_back(
      MultipartPart::file("file", std::vector<std::uint8_t>(100'000, 7), "audio.ogg", "audio/ogg"));
  // Both kinds of body are tried, since each has to go without a resend.
  const HttpBody bodies[] = {RawBody{"application/json", R"({"refresh_token":"r"})"}, form};
  for (const HttpBody& body : bodies) {
    // The first step answers and leaves a pooled connection behind. The second drops that
    // connection after reading the request, a point where HTTP clients commonly retry by
    // themselves. The third is there to catch such a retry, which would raise the request count
    // from 2 to 3.
    testing::RawHttpServer server({{},
                                   {.then = testing::RawHttpStep::Then::Close},
                                   {.then = testing::RawHttpStep::Then::Close}});
    auto client = HttpClient::create({});
    ASSERT_TRUE(client.has_value());
    HttpRequest request{"POST", server.base_url() + "/api/transcribe", {}, body};
    ASSERT_TRUE((*client)->perform(request).has_value());
    auto second = (*client)->perform(request);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().kind, HttpErrorKind::Other) << second.error().message;
    EXPECT_EQ(server.request_count(), 2u) << "the request was sent again";
  }
}

// A connection opened ahead carries the next request; one the server closed meanwhile is
// replaced by one new connection, and the request still goes once.
TEST(HttpClientFaults, AConnectionOpenedAheadCarriesTheNextRequestOrIsReplacedOnce) {
  using Then = testing::RawHttpStep::Then;
  struct Case {
    const char* name;
    Then after_head;
    std::size_t connections;
  };
  const Case cases[] = {{"kept open", Then::Answer, 1},
                        {"closed by the server", Then::AnswerAndClose, 2}};
  std::vector<MultipartPart> form;
  form.push_back(
      MultipartPart::file("file", std::vector<std::uint8_t>(100'000, 7), "audio.ogg", "audio/ogg"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first step serves the HEAD that open_connection() sends, the second the POST that
    // follows.
    testing::RawHttpServer server({{.then = c.after_head}, {}});
    auto client = HttpClient::create({});
    ASSERT_TRUE(client.has_value());
    const std::string url = server.base_url() + "/api/transcribe";
    ASSERT_TRUE((*client)->open_connection(url).has_value());
    EXPECT_EQ(server.connection_count(), 1u);
    // The server's close has reached this side before the request starts.
    if (c.after_head == Then::AnswerAndClose) {
      ASSERT_TRUE(testing::eventually([&] { return server.closed_count() == 1; }));
    }
    auto answered = (*client)->perform(HttpRequest{"POST", url, {}, form});
    ASSERT_TRUE(answered.has_value()) << answered.error().message;
    EXPECT_EQ(answered->status, 200);
    EXPECT_EQ(server.connection_count(), c.connections);
    // One HEAD and one POST in both rows: replacing the closed connection must not repeat either
    // request.
    EXPECT_EQ(server.methods(), (std::vector<std::string>{"HEAD", "POST"}));
    // The multipart framing comes on top of the 100,000 file bytes, so a complete upload is larger
    // than the file.
    EXPECT_GT(server.body_sizes().back(), 100'000u);
  }
}

TEST(HttpClientFaults, BoundsStallsAndTheWholeAnswerButNotALongTransfer) {
  using Then = testing::RawHttpStep::Then;
  HttpClientOptions options;
  // Zero means no limit on the whole request. That leaves the two one-second bounds below as the
  // only ones that can end a case.
  options.timeout = std::chrono::milliseconds(0);
  options.stall_timeout = std::chrono::seconds(1);
  options.answer_timeout = std::chrono::seconds(1);
  // 4 MiB is sixteen times the 256 KiB after which one of the servers stops reading, so most of
  // the body is still unsent or unread when that stall begins.
  constexpr std::size_t kBody = std::size_t{4} << 20;
  struct Case {
    const char* name;
    testing::RawHttpStep step;
    bool answered;
  };
  // Each failing row needs its own bound. A server that stops reading halts the upload, a silent
  // one takes the request and sends nothing, and a trickling one stays under the stall limit with
  // 300 ms between bytes, so only the limit on the whole answer can end it.
  const Case cases[] = {
      // Takes seconds, far longer than either bound, but bytes keep moving.
      {"slow but steady",
       {.read_chunk = 16 * 1024, .read_pause = std::chrono::milliseconds(2)},
       true},
      {"stops reading", {.stop_reading_after = 256 * 1024}, false},
      {"never answers", {.then = Then::Silent}, false},
      // A byte of the answer every 300 ms never stalls, but the whole answer takes 5 s.
      {"answer trickles",
       {.then = Then::Trickle, .answer_pause = std::chrono::milliseconds(300)},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RawHttpServer server({c.step});
    auto client = HttpClient::create(options);
    ASSERT_TRUE(client.has_value());
    HttpRequest request{"POST",
                        server.base_url() + "/upload",
                        {},
                        RawBody{"application/octet-stream", std::string(kBody, 'x')}};
    auto response = (*client)->perform(request);
    if (c.answered) {
      ASSERT_TRUE(response.has_value()) << response.error().message;
      EXPECT_EQ(response->status, 200);
      // The body arrived once and whole, so the slow upload was neither cut short nor started
      // again.
      EXPECT_EQ(server.body_sizes(), std::vector<std::size_t>{kBody});
      continue;
    }
    ASSERT_FALSE(response.has_value());
    // Whichever bound was hit, the caller sees the same kind of error.
    EXPECT_EQ(response.error().kind, HttpErrorKind::Timeout) << response.error().message;
    EXPECT_TRUE(response.error().message.starts_with("Operation timed out"))
        << response.error().message;
  }
}

TEST(BodyExcerpt, KeepsShortBodiesAndCutsLongOnesAtACharacter) {
  // Exactly as long as the limit, so it must come back unchanged. One byte more is cut and
  // reported as 1025 bytes, which puts the limit at 1024. The number in brackets is the size of
  // the whole body, not of the excerpt.
  const std::string limit(kLoggedBodyMaxBytes, 'a');
  EXPECT_EQ(body_excerpt(""), "");
  EXPECT_EQ(body_excerpt(limit), limit);
  EXPECT_EQ(body_excerpt(limit + "b"), limit + "… (1025 bytes)");
  // "é" is two bytes; one that straddles the limit is left out whole.
  const std::string straddling = std::string(kLoggedBodyMaxBytes - 1, 'a') + "é";
  // 1023 letters and a two-byte character make 1025 bytes. Cutting at 1024 would leave half a
  // character and invalid UTF-8, so the excerpt keeps 1023 bytes.
  EXPECT_EQ(body_excerpt(straddling), std::string(kLoggedBodyMaxBytes - 1, 'a') + "… (1025 bytes)");
  EXPECT_EQ(body_excerpt(std::string(300'000, 'z')),
            std::string(kLoggedBodyMaxBytes, 'z') + "… (300000 bytes)");
}

TEST_F(HttpClientTest, RefusesBadRequestsBeforeSendingAnything) {
  struct Case {
    std::string url;
    std::vector<HttpHeader> headers;
  };
  // The first two rows name a route that would answer a POST, so only the header check can stop
  // them. The others have a scheme the client does not accept or are no URL at all.
  const std::vector<Case> cases = {
      {emulator_.base_url() + "/echo", {{"Authorization", "Bearer a\r\nX-Admin: 1"}}},
      {emulator_.base_url() + "/echo", {{"Bad Name", "v"}}},
      {"file:///etc/hostname", {}},
      {"ftp://127.0.0.1/", {}},
      {"not a url", {}},
  };
  for (const auto& c : cases) {
    HttpRequest request{"POST", c.url, c.headers, RawBody{"text/plain", "x"}};
    auto response = client_->perform(request);
    ASSERT_FALSE(response.has_value()) << c.url;
    EXPECT_EQ(response.error().kind, HttpErrorKind::InvalidRequest) << c.url;
    // The message must not quote the refused header value, which can hold a bearer token.
    EXPECT_EQ(response.error().message.find("X-Admin"), std::string::npos);
  }
  // Checked on the server's side, because an error alone would not show whether the request had
  // already gone out.
  EXPECT_TRUE(emulator_.requests().empty());
}

}  // namespace
}  // namespace tavrik

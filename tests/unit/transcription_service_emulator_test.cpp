// The emulator is what the end-to-end runs trust to say an upload was right, so it must notice
// each way an upload can be wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "net/http_client.h"
#include "support/service_emulator.h"

namespace tavrik {
namespace {

using testing::ServiceEmulator;

// Looks for a fragment, not a whole message, so the wording around it may change freely. An empty
// list gives false.
bool mentions(const std::vector<std::string>& problems, std::string_view what) {
  return std::ranges::any_of(
      problems, [&](const std::string& p) { return p.find(what) != std::string::npos; });
}

// Parts and headers are taken by value and moved on into the request. Start the emulator first, as
// both callers do, since its base URL goes into the request.
HttpRequest upload_request(const ServiceEmulator& emulator, std::vector<MultipartPart> parts,
                           std::vector<HttpHeader> headers) {
  HttpRequest request;
  request.method = "POST";
  request.url = emulator.base_url() + "/api/transcribe";
  request.headers = std::move(headers);
  request.body = std::move(parts);
  return request;
}

TEST(ServiceEmulator, ReportsEveryFaultOfAnUpload) {
  ServiceEmulator emulator;
  ASSERT_TRUE(emulator.start().has_value());
  auto client = HttpClient::create({});
  ASSERT_TRUE(client.has_value());

  // One upload carries all the faults at once. The model stands before the file, so both positions
  // are reported, counted from 1. The file is three bytes of plain text under a WAV name and type.
  std::vector<MultipartPart> parts;
  parts.push_back(MultipartPart::text("model", "whisper-1"));
  parts.push_back(MultipartPart::file("file", {'n', 'o', 't'}, "a.wav", "audio/wav"));
  parts.push_back(MultipartPart::text("response_format", "verbose_json"));
  parts.push_back(MultipartPart::text("temperature", "0.0"));
  parts.push_back(MultipartPart::text("language", "auto"));
  auto response = (*client)->perform(upload_request(
      emulator, std::move(parts),
      {{"X-Audio-Duration", "3.4"}, {"Authorization", "Bearer t"}, {"X-Hardware-ID", "ABC"}}));
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 400);

  // A refused upload is still recorded, which is how its problems can be read after the 400. The
  // size is asserted before element 0 is used.
  ASSERT_EQ(emulator.uploads().size(), 1u);
  const auto problems = emulator.uploads()[0].problems;
  for (std::string_view expected :
       {"X-Audio-Duration", "exactly one of Authorization and X-Hardware-ID",
        "X-Hardware-ID is not 64", "part 1 is \"model\"", "part 2 is \"file\"", "audio.ogg",
        "audio/ogg", "model is whisper-1", "temperature is 0.0", "language field sent as \"auto\"",
        "audio: not an Ogg Opus stream"}) {
    EXPECT_TRUE(mentions(problems, expected)) << expected;
  }
}

TEST(ServiceEmulator, ChecksTheTokenAndTheFingerprint) {
  ServiceEmulator emulator;
  emulator.accept_token("good");
  // These uploads hold an empty file and no model field, so they would be faulty in any case. With
  // rejection off, the status depends on the identity header alone.
  emulator.set_reject_invalid(false);
  ASSERT_TRUE(emulator.start().has_value());
  auto client = HttpClient::create({});
  ASSERT_TRUE(client.has_value());

  struct Case {
    HttpHeader identity;
    long status;
  };
  // A wrong token gives 401 and a malformed fingerprint 403. The fingerprint needs 64 characters
  // in lower case: 64 times 'F' fails on case, 63 times 'f' on length.
  const std::vector<Case> cases = {
      {{"Authorization", "Bearer good"}, 200},
      {{"Authorization", "Bearer bad"}, 401},
      {{"X-Hardware-ID", std::string(64, 'f')}, 200},
      {{"X-Hardware-ID", std::string(64, 'F')}, 403},
      {{"X-Hardware-ID", std::string(63, 'f')}, 403},
  };
  for (const auto& c : cases) {
    std::vector<MultipartPart> parts;
    parts.push_back(MultipartPart::file("file", {}, "audio.ogg", "audio/ogg"));
    auto response = (*client)->perform(
        upload_request(emulator, std::move(parts), {{"X-Audio-Duration", "1.00"}, c.identity}));
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, c.status) << c.identity.value;
  }
}

TEST(ServiceEmulator, ParsesMultipartBodiesStrictly) {
  const std::string type = "multipart/form-data; boundary=XyZ";
  // The first part's data holds a CR/LF of its own. Only a CR/LF followed by the boundary ends a
  // part.
  const std::string good =
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"audio.ogg\"\r\n"
      "Content-Type: audio/ogg\r\n\r\nOgg\r\nS\r\n--XyZ\r\n"
      "Content-Disposition: form-data; name=\"model\"\r\n\r\nm\r\n--XyZ--\r\n";
  auto parts = testing::parse_multipart(type, good);
  ASSERT_TRUE(parts.has_value()) << parts.error();
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].data, "Ogg\r\nS");  // CR/LF inside data is data
  EXPECT_EQ((*parts)[0].file_name, "audio.ogg");
  EXPECT_EQ((*parts)[1].name, "model");
  EXPECT_EQ((*parts)[1].file_name, std::nullopt);

  // In order: no boundary parameter, the wrong media type, a body cut short, text before the first
  // boundary, and a part without Content-Disposition. The cut removes 10 of the 11 characters
  // after the last "m", so the closing boundary is gone.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"multipart/form-data", good},
      {"application/json", good},
      {type, good.substr(0, good.size() - 10)},
      {type, "preamble" + good},
      {type, "--XyZ\r\nX: y\r\n\r\ndata\r\n--XyZ--\r\n"},
  };
  for (const auto& [content_type, body] : bad) {
    EXPECT_FALSE(testing::parse_multipart(content_type, body).has_value()) << body;
  }
}

}  // namespace
}  // namespace tavrik

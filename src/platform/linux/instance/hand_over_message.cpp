/*
 * Turns a launch's arguments and working directory into a length-prefixed JSON body and back. The
 * sending side builds the whole frame in one call; the receiving side first learns from the head
 * how many bytes to read, then parses that body. Parsing runs through event handlers that track
 * the depth and the current member, so a body is judged while it is read and no JSON tree is
 * built. The verdict is collected once the parser has returned.
 */
#include "platform/linux/instance/hand_over_message.h"

#include <utility>

#include "base/json.h"

namespace tavrik::platform {

namespace {

// Follows the parser's events, keeping the two members it knows and nothing else. Returning false
// stops the parser at once, so a refused body costs no more than what was read of it.
class HandOverReader {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(number_integer_t) { return scalar(); }
  bool number_unsigned(number_unsigned_t) { return scalar(); }
  bool number_float(number_float_t, const string_t&) { return scalar(); }
  // The parser's interface asks for this handler, though JSON text has no binary values.
  bool binary(binary_t&) { return fail("not JSON"); }
  bool string(string_t& value) {
    // Depth 2 with in_args_ set means an element of args itself. A bare text at depth 0 matches no
    // branch and is refused later by take(), as is_object_ was never set.
    if (depth_ == 2 && in_args_) {
      message_.args.push_back(std::move(value));
    } else if (depth_ == 1 && member_ == "cwd") {
      message_.cwd = std::move(value);
    } else if (depth_ == 1 && member_ == "args") {
      return fail("args is not a list");
    }
    return true;
  }

  bool start_object(std::size_t) {
    if (depth_ == 0) {
      is_object_ = true;
    } else if (!known_member_holds("an object")) {
      return false;
    }
    return open();
  }
  bool key(string_t& name) {
    // Deeper keys are ignored: in {"x": {"cwd": "/a"}} member_ stays "x", and the inner text is
    // skipped.
    if (depth_ == 1) member_ = std::move(name);
    return true;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ == 0) return fail("not an object");
    if (depth_ == 1 && member_ == "args") {
      if (has_args_) return fail("args twice");
      in_args_ = true;
      has_args_ = true;
    } else if (!known_member_holds("a list")) {
      return false;
    }
    return open();
  }
  bool end_array() {
    if (--depth_ == 1) in_args_ = false;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return fail("not JSON");
  }

  Result<HandOverMessage, std::string> take() && {
    // The error goes first, since args may have been read whole before the parser met broken text
    // after it.
    if (!error_.empty()) return std::unexpected(error_);
    if (!is_object_) return std::unexpected("not an object");
    if (!has_args_) return std::unexpected("no args");
    return std::move(message_);
  }

 private:
  bool fail(std::string reason) {
    if (error_.empty()) error_ = std::move(reason);
    return false;
  }
  bool open() {
    // The top object counts as 1, so with a limit of 8 the ninth open container is refused.
    if (++depth_ > kMaxHandOverNesting) return fail("nested too deep");
    return true;
  }
  bool scalar() {
    if (depth_ == 0) return fail("not an object");
    if (in_args_ && depth_ == 2) return fail("args holds something other than texts");
    if (depth_ == 1 && (member_ == "args" || member_ == "cwd")) {
      return fail(member_ + " is not " + (member_ == "args" ? "a list" : "a text"));
    }
    return true;
  }
  // A container is fine below a member this reader skips, never inside args or as cwd.
  bool known_member_holds(const char* what) {
    if (in_args_) return fail(std::string("args holds ") + what);
    if (depth_ == 1 && member_ == "cwd") return fail(std::string("cwd is ") + what);
    return true;
  }

  HandOverMessage message_;
  // Containers open now: 0 outside the body's outermost value, 1 among the top object's members.
  std::size_t depth_ = 0;
  std::string member_;
  bool is_object_ = false;
  bool in_args_ = false;
  // Stays set after the list closes, which tells an empty args from a missing one and catches a
  // second.
  bool has_args_ = false;
  std::string error_;
};

}  // namespace

Result<std::string, std::string> encode_hand_over(const HandOverMessage& message) {
  Json object = Json::object();
  object["args"] = message.args;
  object["cwd"] = message.cwd;
  // The default error handler would throw on bytes that are not UTF-8, which arguments and paths
  // may hold. A replacement can be longer than what it replaces, so the limit is checked on the
  // finished body.
  const std::string body = object.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (body.size() > kMaxHandOverBytes) {
    return std::unexpected("the arguments are longer than a hand-over holds (" +
                           std::to_string(kMaxHandOverBytes / 1024) + " KiB)");
  }
  const auto size = static_cast<std::uint32_t>(body.size());
  std::string framed(kHandOverHeadBytes, '\0');
  for (std::size_t i = 0; i < kHandOverHeadBytes; ++i) {
    // Most significant byte first: for a body of 300 bytes (0x012C) the shifts 24, 16, 8 and 0
    // give 00 00 01 2C.
    framed[i] = static_cast<char>((size >> (8 * (kHandOverHeadBytes - 1 - i))) & 0xFF);
  }
  return framed + body;
}

std::optional<std::size_t> hand_over_body_size(std::string_view head) {
  if (head.size() != kHandOverHeadBytes) return std::nullopt;
  std::size_t size = 0;
  // Where char is signed, a byte from 0x80 up would otherwise spread its sign over the higher
  // bits. The head 00 00 01 2C runs 0, 0, 1, then 256 | 44 = 300.
  for (const char byte : head) size = (size << 8) | static_cast<unsigned char>(byte);
  if (size == 0 || size > kMaxHandOverBytes) return std::nullopt;
  return size;
}

Result<HandOverMessage, std::string> decode_hand_over(std::string_view body) {
  HandOverReader reader;
  // The reader's own verdict says why when it stopped the parser.
  Json::sax_parse(body, &reader);
  return std::move(reader).take();
}

}  // namespace tavrik::platform

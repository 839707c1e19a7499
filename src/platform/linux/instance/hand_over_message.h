#pragma once
// What a launch sends the primary: a 4-byte big-endian length, then a JSON object
// {"args": [the launch's arguments, program path first], "cwd": its working directory}. The
// primary answers kTaken once it has read a well-formed message; the launch then sends kCommit,
// and only a committed hand-over is acted on.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tavrik::platform {

// A real hand-over is a few hundred bytes; this fits any command line a desktop passes.
inline constexpr std::size_t kMaxHandOverBytes = 64 * 1024;
// A real one is two levels deep (the object, its argument list).
inline constexpr std::size_t kMaxHandOverNesting = 8;
inline constexpr std::size_t kHandOverHeadBytes = 4;
inline constexpr char kTaken = 'K';
inline constexpr char kCommit = 'G';

struct HandOverMessage {
  std::vector<std::string> args;
  std::string cwd;
};

// The framed message (head and body). Bytes that are not UTF-8 become U+FFFD. Fails when the body
// would be longer than kMaxHandOverBytes.
Result<std::string, std::string> encode_hand_over(const HandOverMessage& message);

// The body's length from its head; nullopt when it is empty or longer than kMaxHandOverBytes.
std::optional<std::size_t> hand_over_body_size(std::string_view head);

// Reads a body: an object whose "args" is a list of texts and whose "cwd", when present, is a
// text; other members are skipped. Refuses anything else, and containers nested deeper than
// kMaxHandOverNesting, without building them.
Result<HandOverMessage, std::string> decode_hand_over(std::string_view body);

}  // namespace tavrik::platform

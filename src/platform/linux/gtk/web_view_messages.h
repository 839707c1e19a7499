#pragma once
// Names of the messages between the web views and our extension in the web process (shared by
// both sides: no toolkit types).

namespace tavrik::platform {

// The extension asks for the value ring with it; the reply carries the read-only descriptor, or
// none when the ring is not shareable.
inline constexpr char kValueRingMessage[] = "tavrik:value-ring";

}  // namespace tavrik::platform

#pragma once
// Linux input key codes (linux/input-event-codes.h): what the real-desktop checks press.
namespace tavrik::realdesktop {

inline constexpr unsigned kKeyEsc = 1;
inline constexpr unsigned kKeyTab = 15;
inline constexpr unsigned kKeyEnter = 28;
inline constexpr unsigned kKeyLeftCtrl = 29;
inline constexpr unsigned kKeyLeftShift = 42;
inline constexpr unsigned kKeySpace = 57;
inline constexpr unsigned kKeyF9 = 67;

}  // namespace tavrik::realdesktop

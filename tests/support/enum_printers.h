#pragma once
// The names of the enums the tests compare, for GoogleTest's failure messages (which otherwise
// show an enum as its raw bytes). Every test source sees these declarations first (support.cmake
// gives the compiler this header before each source): a printer that only some sources saw would
// print differently from one test to the next. A new enumerator without a name fails the build.
#include <cstdint>
#include <iosfwd>

namespace tavrik {

enum class RecordingPhase : std::uint8_t;
enum class LaunchCommand;
enum class CommandKind;
enum class HttpErrorKind;
enum class SendFailure;
enum class ThreadJobError;
enum class ZeroOffset;
enum class DuplicateKeys;
enum class Shown;
enum class FieldPresence;

void PrintTo(RecordingPhase value, std::ostream* out);
void PrintTo(LaunchCommand value, std::ostream* out);
void PrintTo(CommandKind value, std::ostream* out);
void PrintTo(HttpErrorKind value, std::ostream* out);
void PrintTo(SendFailure value, std::ostream* out);
void PrintTo(ThreadJobError value, std::ostream* out);
void PrintTo(ZeroOffset value, std::ostream* out);
void PrintTo(DuplicateKeys value, std::ostream* out);
void PrintTo(Shown value, std::ostream* out);
void PrintTo(FieldPresence value, std::ostream* out);

namespace platform {

enum class ShortcutState;
enum class ShortcutGroup;
enum class Registration;
enum class TrayIconEvent;
enum class WindowEvent;
enum class WindowEventOutcome;
enum class VirtualKey : std::uint16_t;
enum class SampleFormat : std::uint8_t;
enum class DeviceLookupFailure : std::uint8_t;

void PrintTo(ShortcutState value, std::ostream* out);
void PrintTo(ShortcutGroup value, std::ostream* out);
void PrintTo(Registration value, std::ostream* out);
void PrintTo(TrayIconEvent value, std::ostream* out);
void PrintTo(WindowEvent value, std::ostream* out);
void PrintTo(WindowEventOutcome value, std::ostream* out);
void PrintTo(VirtualKey value, std::ostream* out);
void PrintTo(SampleFormat value, std::ostream* out);
void PrintTo(DeviceLookupFailure value, std::ostream* out);

}  // namespace platform
}  // namespace tavrik

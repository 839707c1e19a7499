/*
 * Turns enum values into text for GoogleTest, which finds a PrintTo by argument-dependent lookup;
 * each overload therefore sits in the same namespace as its enum, tavrik or tavrik::platform. The
 * overloads share one path: a matching case writes the bare enumerator name and returns, and a
 * value that leaves the switch unmatched goes to print_number. The VirtualKey overload first
 * handles ranges of codes that have no enumerators of their own. The included headers supply the
 * enumerators, since the matching header only declares the enums without them. No state is kept
 * between calls.
 */
#include "support/enum_printers.h"

#include <ostream>

#include "app/command_line.h"
#include "app/command_table.h"
#include "app/startup_steps.h"
#include "audio/audio_chunk_queue.h"
#include "base/ignore.h"
#include "base/strict_json.h"
#include "core/recording_phase.h"
#include "core/settings_store.h"
#include "dictation/history_timestamp.h"
#include "net/http_client.h"
#include "platform/audio_input.h"
#include "platform/global_shortcuts.h"
#include "platform/key_injector.h"
#include "platform/shell.h"
#include "platform/tray.h"

// One case of a switch that prints every enumerator by its name; -Wswitch (an error in the test
// build) points at a switch that misses one.
#define TAVRIK_NAME(Enum, enumerator) \
  case Enum::enumerator:              \
    *out << #enumerator;              \
    return;

namespace tavrik {
namespace {

// A value that is none of the enumerators, by its number.
template <class Enum>
void print_number(Enum value, std::ostream* out) {
  *out << "(" << static_cast<long long>(value) << ")";
}

}  // namespace

void PrintTo(RecordingPhase value, std::ostream* out) {
  // The switch has no default label on purpose: with one, -Wswitch would stay silent about a
  // missing enumerator. The same holds for the other switches here.
  switch (value) {
    TAVRIK_NAME(RecordingPhase, Idle)
    TAVRIK_NAME(RecordingPhase, Recording)
    TAVRIK_NAME(RecordingPhase, Stopping)
    TAVRIK_NAME(RecordingPhase, Processing)
    TAVRIK_NAME(RecordingPhase, Done)
    TAVRIK_NAME(RecordingPhase, Error)
  }
  // Each case returns, so this runs only for a value that matches no enumerator, such as one made
  // by a cast. A value of 200 with no enumerator would print as "(200)", and the parentheses keep
  // it apart from a real name.
  print_number(value, out);
}

// The output leaves out the enum's type, so LaunchCommand::Toggle and
// platform::ShortcutGroup::Toggle both print "Toggle".
void PrintTo(LaunchCommand value, std::ostream* out) {
  switch (value) {
    TAVRIK_NAME(LaunchCommand, None)
    TAVRIK_NAME(LaunchCommand, Toggle)
    TAVRIK_NAME(LaunchCommand, Cancel)
  }
  print_number(value, out);
}

void PrintTo(CommandKind value, std::ostream* out) {
  switch (value) {
    TAVRIK_NAME(CommandKind, Sync)
    TAVRIK_NAME(CommandKind, Async)
  }
  print_number(value, out);
}

// Other is an enumerator like the rest and prints "Other"; a value outside the enum prints as a
// number in parentheses instead.
void PrintTo(HttpErrorKind value, std::ostream* out) {
  switch (value) {
    TAVRIK_NAME(HttpErrorKind, InvalidRequest)
    TAVRIK_NAME(HttpErrorKind, InvalidForm)
    TAVRIK_NAME(HttpErrorKind, Timeout)
    TAVRIK_NAME(HttpErrorKind, Connect)
    TAVRIK_NAME(HttpErrorKind, BodyTooLarge)
    TAVRIK_NAME(HttpErrorKind, Other)
  }
  print_number(value, out);
}

void PrintTo(SendFailure value, std::ostream* out) {
  switch (value) {
    TAVRIK_NAME(SendFailure, Full)
    TAVRIK_NAME(SendFailure, Disconnected)
  }
  print_number(value, out);
}

void PrintTo(ThreadJobError value, std::ostream* out) {
  switch (value) {
    TAVRIK_NAME(ThreadJobError, CreateFailed)
    TAVRIK_NAME(ThreadJobError, JobFailed)
  }
  print_number(value, out);
}

void PrintTo(ZeroOffset value, std::ostream* out) {
  switch (value) {
    TAVRIK_NAME(ZeroOffset, Z)
    TAVRIK_NAME(ZeroOffset, Numeric)
  }
  print_number(value, out);
}

void PrintTo(DuplicateKeys value, std::ostream* out) {
  switch (value) {
    TAVRIK_NAME(DuplicateKeys, Refuse)
    TAVRIK_NAME(DuplicateKeys, Keep)
  }
  print_number(value, out);
}

void PrintTo(Shown value, std::ostream* out) {
  switch (value) {
    TAVRIK_NAME(Shown, No)
    TAVRIK_NAME(Shown, InLog)
  }
  print_number(value, out);
}

void PrintTo(FieldPresence value, std::ostream* out) {
  switch (value) {
    TAVRIK_NAME(FieldPresence, File)
    TAVRIK_NAME(FieldPresence, Required)
  }
  print_number(value, out);
}

namespace platform {

// From here on the enums belong to tavrik::platform. print_number is still reachable, because the
// unnamed namespace that holds it lies in the enclosing tavrik.
void PrintTo(ShortcutState value, std::ostream* out) {
  switch (value) {
    TAVRIK_NAME(ShortcutState, Pressed)
    TAVRIK_NAME(ShortcutState, Released)
  }
  print_number(value, out);
}

void PrintTo(ShortcutGroup value, std::ostream* out) {
  switch (value) {
    TAVRIK_NAME(ShortcutGroup, Toggle)
    TAVRIK_NAME(ShortcutGroup, Cancel)
  }
  print_number(value, out);
}

void PrintTo(Registration value, std::ostream* out) {
  switch (value) {
    TAVRIK_NAME(Registration, Bound)
    TAVRIK_NAME(Registration, Pending)
  }
  print_number(value, out);
}

void PrintTo(TrayIconEvent value, std::ostream* out) {
  switch (value) {
    TAVRIK_NAME(TrayIconEvent, Click)
    TAVRIK_NAME(TrayIconEvent, DoubleClick)
  }
  print_number(value, out);
}

void PrintTo(WindowEvent value, std::ostream* out) {
  // A switch over a single enumerator still earns its place: adding a second WindowEvent fails the
  // build here instead of printing as a number.
  switch (value) { TAVRIK_NAME(WindowEvent, CloseRequested) }
  print_number(value, out);
}

void PrintTo(WindowEventOutcome value, std::ostream* out) {
  switch (value) {
    TAVRIK_NAME(WindowEventOutcome, Proceed)
    TAVRIK_NAME(WindowEventOutcome, Prevent)
  }
  print_number(value, out);
}

void PrintTo(SampleFormat value, std::ostream* out) {
  switch (value) {
    TAVRIK_NAME(SampleFormat, I8)
    TAVRIK_NAME(SampleFormat, I16)
    TAVRIK_NAME(SampleFormat, I32)
    TAVRIK_NAME(SampleFormat, I64)
    TAVRIK_NAME(SampleFormat, U8)
    TAVRIK_NAME(SampleFormat, U16)
    TAVRIK_NAME(SampleFormat, U32)
    TAVRIK_NAME(SampleFormat, U64)
    TAVRIK_NAME(SampleFormat, F32)
    TAVRIK_NAME(SampleFormat, F64)
  }
  // SampleFormat is stored in a std::uint8_t, which a stream would write as a character;
  // print_number widens to long long first, so digits come out.
  print_number(value, out);
}

void PrintTo(DeviceLookupFailure value, std::ostream* out) {
  switch (value) {
    TAVRIK_NAME(DeviceLookupFailure, Unavailable)
    TAVRIK_NAME(DeviceLookupFailure, AccessDenied)
  }
  print_number(value, out);
}

void PrintTo(VirtualKey value, std::ostream* out) {
  // The digits, letters and function keys between the named ones.
  const auto code = static_cast<unsigned>(value);
  // The range checks below work by distance from these three enumerators, so they rely on the
  // digit, letter and function key codes each being consecutive.
  const auto digit0 = static_cast<unsigned>(VirtualKey::Digit0);
  const auto a = static_cast<unsigned>(VirtualKey::A);
  const auto f1 = static_cast<unsigned>(VirtualKey::F1);
  // The lower bound is strict, so Digit0 itself is left to the switch, which has to name it
  // anyway. Digit0 + 3 prints "Digit3", and Digit0 + 9 is the last code accepted.
  if (code > digit0 && code <= digit0 + 9) {
    *out << "Digit" << code - digit0;
    return;
  }
  // A is left to the switch as well. A + 2 prints "C" and A + 25 prints "Z"; without the cast to
  // char the unsigned sum would print as a number.
  if (code > a && code < a + 26) {
    *out << static_cast<char>('A' + (code - a));
    return;
  }
  // The subtraction and addition bind tighter than <<, so F1 + 4 prints "F5". The last code
  // accepted is F1 + 11, printed as "F12".
  if (code > f1 && code < f1 + 12) {
    *out << "F" << code - f1 + 1;
    return;
  }
  // This must list every VirtualKey enumerator, including the three that start the ranges above. A
  // code outside both the ranges and this list ends up in print_number.
  switch (value) {
    TAVRIK_NAME(VirtualKey, Back)
    TAVRIK_NAME(VirtualKey, Tab)
    TAVRIK_NAME(VirtualKey, Return)
    TAVRIK_NAME(VirtualKey, Shift)
    TAVRIK_NAME(VirtualKey, Control)
    TAVRIK_NAME(VirtualKey, Menu)
    TAVRIK_NAME(VirtualKey, Escape)
    TAVRIK_NAME(VirtualKey, Space)
    TAVRIK_NAME(VirtualKey, End)
    TAVRIK_NAME(VirtualKey, Home)
    TAVRIK_NAME(VirtualKey, Left)
    TAVRIK_NAME(VirtualKey, Up)
    TAVRIK_NAME(VirtualKey, Right)
    TAVRIK_NAME(VirtualKey, Down)
    TAVRIK_NAME(VirtualKey, Delete)
    TAVRIK_NAME(VirtualKey, Digit0)
    TAVRIK_NAME(VirtualKey, A)
    TAVRIK_NAME(VirtualKey, LeftWin)
    TAVRIK_NAME(VirtualKey, F1)
  }
  print_number(value, out);
}

}  // namespace platform
}  // namespace tavrik

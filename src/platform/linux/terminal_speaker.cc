/*
 * Plays a tone through the KIOCSOUND request and falls back to the bell character when that is
 * refused; speaker_on_ remembers a started tone, so that NoSound makes its request only after one.
 */
#include "platform/linux/terminal_speaker.h"

#include <linux/kd.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <ctime>

#include "platform/linux/fd_io.h"

namespace norvask {
namespace {

constexpr long kTimerHz = 1193180;  // the PC timer's input clock

}  // namespace

void TerminalSpeaker::Sound(int hz) {
  if (!is_terminal_ || hz <= 0) return;
  // The request takes the timer's divisor, not the pitch: 440 Hz gives 1193180 / 440 = 2711.
  if (::ioctl(fd_, KIOCSOUND, kTimerHz / hz) == 0) {
    speaker_on_ = true;
    return;
  }
  WriteAll(fd_, "\a", 1, kWaitForever);
}

void TerminalSpeaker::NoSound() {
  if (speaker_on_) ::ioctl(fd_, KIOCSOUND, 0);
  speaker_on_ = false;
}

void TerminalSpeaker::Delay(int ms) {
  if (ms <= 0) return;
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1'000'000L};
  // nanosleep stores the time still to wait in left, so a signal does not cut the delay short.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace norvask

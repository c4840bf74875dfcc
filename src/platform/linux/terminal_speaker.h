// Tones and delays on a Linux host.
#pragma once

#include "platform/devices.h"

namespace norvask {

// A tone is the PC speaker at that pitch where the terminal is a Linux virtual
// console that lets the user drive it, else a bell on the terminal. Without a
// terminal (standard output standing in) tones are silent, so that no bell
// byte lands in the listing. Delays really wait.
class TerminalSpeaker final : public SpeakerDevice {
 public:
  // `fd` is borrowed: the console's descriptor.
  TerminalSpeaker(int fd, bool is_terminal) : fd_(fd), is_terminal_(is_terminal) {}
  ~TerminalSpeaker() override { NoSound(); }
  TerminalSpeaker(const TerminalSpeaker&) = delete;
  TerminalSpeaker& operator=(const TerminalSpeaker&) = delete;

  void Sound(int hz) override;
  void NoSound() override;
  void Delay(int ms) override;

 private:
  int fd_;
  bool is_terminal_;
  bool speaker_on_ = false;  // the PC speaker is sounding
};

}  // namespace norvask

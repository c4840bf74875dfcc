#include "report/channels.h"

#include "app/state.h"

namespace norvask {

void WriteChecked(const char* routine, dos::TextChannel channel,
                  std::initializer_list<dos::WriteItem> items) {
  dos::Write(channel, items);
  dos::IoCheck(routine);
}

void WriteLnChecked(const char* routine, dos::TextChannel channel,
                    std::initializer_list<dos::WriteItem> items) {
  dos::WriteLn(channel, items);
  dos::IoCheck(routine);
}

void WriteTwoDigits(int16_t n) {
  if (n < 10) {
    WriteReport("WriteTwoDigits", {dos::Chr('0'), dos::Num(n, 1)});
  } else {
    WriteReport("WriteTwoDigits", {dos::Num(n, 2)});
  }
}

}  // namespace norvask

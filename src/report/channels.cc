#include "report/channels.h"

namespace norvask {

bool PrintFlag = false;

void WriteTwoDigits(int16_t n) {
  if (n < 10) {
    WriteReport("WriteTwoDigits", {dos::Chr('0'), dos::Num(n, 1)});
  } else {
    WriteReport("WriteTwoDigits", {dos::Num(n, 2)});
  }
}

}  // namespace norvask

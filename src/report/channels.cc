#include "report/channels.h"

namespace norvask {

bool PrintFlag = false;

}  // namespace norvask

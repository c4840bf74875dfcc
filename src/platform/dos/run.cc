// How a run starts and ends: the one reset of the run state, the program
// called, Halt and the run-time stop, the pending status of the I/O check.
#include <algorithm>
#include <new>

#include "platform/dos.h"
#include "platform/dos/command_tail.h"
#include "platform/dos/console.h"
#include "platform/dos/run_end.h"
#include "platform/dos/run_state.h"

namespace norvask::dos {

namespace detail {

// Constant-initialised: nothing to clear at start-up.
constinit RunState run;
constinit PendingStatus io_status;
char screen_row[kScreenColumns + kStatementCapacity] = {};
volatile std::sig_atomic_t ask_console_flag = 1;
volatile std::sig_atomic_t console_gate = 0;

void RunState::Reset(const Host& on) {
  host = &on;
  screen = on.console;
  current_drive = std::clamp(on.start_drive, 0, 25);
  for (PathString& dir : dirs) dir.len = 0;
  for (bool& known : dir_known) known = false;
  io_status = kOk;
  chan.column = 0;
  chan.break_flag = on.break_flag != nullptr ? on.break_flag : &ask_console_flag;
  // A break noted here before the run stays noted.
  if (chan.break_flag == &console_gate) {
    ClearGateBits(kGateElsewhere);
  } else {
    SetGateBits(kGateElsewhere);
  }
  chan.handed = 0;
  EmptyJournal();
  chan.batch = static_cast<int>(std::min(on.printer_batch, static_cast<size_t>(kPrinterBatchMost)));
  search = Search{};
  search_status = 0;
  SplitTail(on.command_tail, tail);
}

void ConsoleGone() { throw ProgramEnd{141}; }

void StopOnPending(const char* routine) {
  const DosStatus status = io_status;
  io_status = kOk;
  RunError(DosCode(status), routine);
}

}  // namespace detail

volatile std::sig_atomic_t* BreakNote() { return &detail::console_gate; }

int IoStatus() {
  const DosStatus status = detail::io_status;
  detail::io_status = kOk;
  return DosCode(status);
}

void Halt(int code) {
  detail::FlushConsole();
  throw detail::ProgramEnd{code};
}

void RunError(int code, const char* routine) {
  char digits[4] = {static_cast<char>('0' + code / 100 % 10), static_cast<char>('0' + code / 10 % 10),
                    static_cast<char>('0' + code % 10), 0};
  detail::ScreenOut("Runtime error ", false);
  detail::ScreenOut(digits, false);
  detail::ScreenOut(" at ", false);
  detail::ScreenOut(routine, false);
  detail::ScreenOut(".", true);
  Halt(code);
}

int RunProgram(const Host& host, void (*program)(void*), void* context) {
  detail::RunState& run = detail::run;
  run.Reset(host);
  int code = 0;
  try {
    program(context);
    Halt(0);
  } catch (const detail::ProgramEnd& end) {
    code = end.code;
  } catch (const std::bad_alloc&) {
    try {
      RunError(kHeapOverflow, "Main");
    } catch (const detail::ProgramEnd& end) {
      code = end.code;
    }
  }
  try {
    detail::FlushConsole();
  } catch (const detail::ProgramEnd&) {
    // the console has gone; the code stands
  }
  detail::EmptyJournal();
  run.search.open = false;
  run.host = nullptr;
  return code;
}

}  // namespace norvask::dos

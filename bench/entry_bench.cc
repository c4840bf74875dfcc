// Micro-benchmarks of the listing's hot paths:
//   * one long line and one wide cell, written through the DOS services onto
//     a console that discards (and with the printer copy on a null printer);
//   * listing a directory of 10,000 names of a host directory (the alias of
//     every name is made there) and of a FAT image, through the Volume
//     interface;
//   * making the aliases of 10,000 names alone, without the file system.
// The directories are the build products of make_images.sh, found under
// $BENCH_DIR (default /tmp/norvask-bench): flat-10k/ and flat-10k.img.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/state.h"
#include "platform/devices.h"
#include "platform/dos.h"
#include "platform/drives/drive_open.h"
#include "platform/hostdir/host_dir_volume.h"
#include "platform/names/dos_names.h"
#include "report/entry_lines.h"
#include "support/null_devices.h"

namespace norvask {
namespace {

using testing::NullConsole;
using testing::NullPrinter;

class FixedClock final : public ClockDevice {
 public:
  ClockDate Date() override { return {1990, 11, 30, 5}; }
  ClockTime Time() override { return {12, 0, 0, 0}; }
};

class QuietSpeaker final : public SpeakerDevice {
 public:
  void Sound(int /*hz*/) override {}
  void NoSound() override {}
  void Delay(int /*ms*/) override {}
};

// The benchmark a program run by dos::RunProgram works for.
benchmark::State* g_state = nullptr;
dos::DirEntry g_entry;

dos::DirEntry SampleEntry() {
  dos::DirEntry e;
  e.attr = kAttrReadOnly | kAttrHidden | kAttrArchive;
  e.stamp = (uint32_t{(1990 - 1980) << 9 | 11 << 5 | 30} << 16) | (0 << 11 | 45 << 5);
  e.size = 1234567890;
  Assign(e.name, "SYSDATA.BIN");
  return e;
}

void LongEntries() {
  for (auto _ : *g_state) WriteLongEntry(g_entry);
}

void WideEntries() {
  int16_t columns = 0;
  for (auto _ : *g_state) {
    ++columns;
    WriteWideEntry(g_entry, columns);
  }
}

// Runs `program` inside the DOS services on null devices, printing or not.
void RunOnNullDevices(benchmark::State& state, void (*program)(), bool print) {
  NullConsole console;
  NullPrinter printer;
  FixedClock clock;
  QuietSpeaker speaker;
  Host host;
  host.console = &console;
  host.printer = &printer;
  host.clock = &clock;
  host.speaker = &speaker;
  host.flush_console_before_printer = false;
  host.printer_batch = 16 * 1024;  // as a printer of its own stream has
  g_state = &state;
  g_entry = SampleEntry();
  PrintFlag = print;
  dos::RunProgram(host, program);
  PrintFlag = false;
  state.SetBytesProcessed(static_cast<int64_t>(console.bytes + printer.bytes));
  state.SetItemsProcessed(state.iterations());
}

void BenchLongEntry(benchmark::State& state) { RunOnNullDevices(state, &LongEntries, false); }
void BenchLongEntryPrinted(benchmark::State& state) { RunOnNullDevices(state, &LongEntries, true); }
void BenchWideEntry(benchmark::State& state) { RunOnNullDevices(state, &WideEntries, false); }
BENCHMARK(BenchLongEntry);
BENCHMARK(BenchLongEntryPrinted);
BENCHMARK(BenchWideEntry);

std::string BenchPath(const char* name) {
  const char* dir = std::getenv("BENCH_DIR");
  return std::string(dir != nullptr ? dir : "/tmp/norvask-bench") + "/" + name;
}

// Lists the root of `volume` once per iteration; counts entries as items.
void ListRoot(benchmark::State& state, Volume* volume) {
  if (volume == nullptr || volume->Ready() != kOk) {
    state.SkipWithError("volume missing: run bench/make_images.sh first");
    return;
  }
  int64_t entries = 0;
  VolumeEntry entry;
  for (auto _ : state) {
    if (volume->OpenDir("") != kOk) {
      state.SkipWithError("cannot open the root");
      return;
    }
    while (volume->NextEntry(&entry) == kOk) {
      benchmark::DoNotOptimize(entry);
      ++entries;
    }
  }
  state.SetItemsProcessed(entries);
}

// The host-directory volume may look entries up on helper threads: CPU time
// is the whole process's, time is wall time.

// One volume listed again and again: what a cache of aliases may keep helps.
void BenchHostDirList10k(benchmark::State& state) {
  const std::unique_ptr<Volume> volume = OpenHostDirVolume(BenchPath("flat-10k"));
  ListRoot(state, volume.get());
}
BENCHMARK(BenchHostDirList10k)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// A fresh volume for every listing: every alias is made anew.
void BenchHostDirOpenAndList10k(benchmark::State& state) {
  const std::string path = BenchPath("flat-10k");
  int64_t entries = 0;
  VolumeEntry entry;
  for (auto _ : state) {
    const std::unique_ptr<Volume> volume = OpenHostDirVolume(path);
    if (!volume || volume->OpenDir("") != kOk) {
      state.SkipWithError("volume missing: run bench/make_images.sh first");
      return;
    }
    while (volume->NextEntry(&entry) == kOk) {
      benchmark::DoNotOptimize(entry);
      ++entries;
    }
  }
  state.SetItemsProcessed(entries);
}
BENCHMARK(BenchHostDirOpenAndList10k)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BenchFatDirList10k(benchmark::State& state) {
  std::string why;
  const std::unique_ptr<Volume> volume =
      OpenImageVolume(BenchPath("flat-10k.img"), PartitionChoice::Number(0), &why);
  ListRoot(state, volume.get());
}
BENCHMARK(BenchFatDirList10k)->Unit(benchmark::kMillisecond);

// The aliases of one directory's names, on their own: no system call.
void MakeAliases(benchmark::State& state, const std::vector<std::string>& names) {
  if (names.empty()) {
    state.SkipWithError("no names: run bench/make_images.sh first");
    return;
  }
  const std::vector<std::string_view> views(names.begin(), names.end());
  std::vector<DosName> aliases(names.size());
  AliasMaker maker;
  for (auto _ : state) {
    maker.Make(views, aliases);
    benchmark::DoNotOptimize(aliases.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}

// The names of flat-10k: 8.3 names, long names, runs of long names alike.
void BenchAliasesFlat10k(benchmark::State& state) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(BenchPath("flat-10k").c_str())) {
    while (const dirent* d = readdir(dir)) {
      const std::string_view name = d->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    closedir(dir);
  }
  MakeAliases(state, names);
}
BENCHMARK(BenchAliasesFlat10k)->Unit(benchmark::kMillisecond);

// 10,000 long names with one basis: every alias needs a tail, up to ~10000.
void BenchAliasesOneBasis10k(benchmark::State& state) {
  std::vector<std::string> names;
  char name[64];
  for (int i = 0; i < 10000; ++i) {
    std::snprintf(name, sizeof name, "Document %05d final.docx", i);
    names.emplace_back(name);
  }
  MakeAliases(state, names);
}
BENCHMARK(BenchAliasesOneBasis10k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norvask

BENCHMARK_MAIN();

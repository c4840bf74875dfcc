// Faults put over any volume: a medium that is not ready, or stops being
// ready after some directories were opened; a directory that disappears; a
// listing that fails partway; a hook after each directory opened. The volume
// under it answers everything else.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/devices.h"

namespace norvask::testing {

class FaultyVolume final : public Volume {
 public:
  explicit FaultyVolume(Volume& inner) : inner_(inner) {}

  // The status Ready() gives from now on (kOk ready, kNotReady no disk).
  void SetReady(DosStatus status) { ready_ = status; }
  // After `opens` more OpenDir calls the volume stops being ready.
  void NotReadyAfterOpens(int opens) { not_ready_after_ = opens; }
  // After `opens` more OpenDir calls the directory `dir`, and all below it,
  // can no longer be found.
  void LoseDirAfterOpens(std::string_view dir, int opens);
  // Every listing of `dir` ("" the root) fails with `status` after delivering
  // `good` entries.
  void FailListing(std::string_view dir, int good, DosStatus status);
  // Called with the directory after every OpenDir that succeeded; what the
  // hook changes (SetReady on any volume, say) holds from the next call on.
  void OnOpenDir(std::function<void(std::string_view dir)> hook) { on_open_ = std::move(hook); }

  DosStatus Ready() override;
  DosStatus CheckDir(std::string_view dir, const DirId* id = nullptr) override;
  DosStatus OpenDir(std::string_view dir, const DirId* id = nullptr) override;
  DosStatus NextEntry(VolumeEntry* entry) override;
  VolumeSpace Space() override { return inner_.Space(); }
  bool Claim(const DirId& id) override { return inner_.Claim(id); }
  [[nodiscard]] bool HoldsLabel() const override { return inner_.HoldsLabel(); }

 private:
  [[nodiscard]] bool Lost(std::string_view dir) const;

  Volume& inner_;
  DosStatus ready_ = kOk;
  int not_ready_after_ = -1;
  std::string lose_dir_;
  int lose_after_ = -1;
  bool lost_ = false;
  std::string fail_dir_;
  bool fail_set_ = false;
  int fail_good_ = 0;
  DosStatus fail_status_ = kOk;
  std::function<void(std::string_view)> on_open_;
  // The open listing.
  bool open_ = false;
  bool open_fails_ = false;
  int delivered_ = 0;
};

}  // namespace norvask::testing

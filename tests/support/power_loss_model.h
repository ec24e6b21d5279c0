// The disks a power loss may leave behind at each point of a recorded run, under a
// stated persistence model, and the files such a disk holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/fs_recording.h"

/// Which pending operations a power loss may have let reach the disk.
enum class persistence_model {
  ordered,     // ext4 data=ordered, conservatively: see power_loss_model.cpp
  any_subset,  // any subset of the pending operations, in any order
};

/// The model's name for reports.
const char* model_name(persistence_model model);

/// A power loss after the first `point` ops of a recording had returned, with the
/// pending ops at `persisted` (indices into the recording's ops) on disk.
struct power_loss_state {
  size_t point = 0;
  std::vector<size_t> persisted{};
  bool sampled = false;  // drawn at random rather than enumerated
};

/// One piece of a file on disk; its bytes are those of `source` at the same offsets.
struct file_piece {
  enum class origin { initial, final_bytes, zeros };
  uint64_t offset = 0;
  uint64_t length = 0;
  origin source = origin::zeros;
};

/// A file on disk: its size, and pieces covering it in order (gaps read as zeros).
struct file_image {
  uint64_t size = 0;
  std::vector<file_piece> pieces{};
};

/// The recorded directories on disk after a power loss.
struct disk_image {
  std::map<std::string, int> entries{};  // name (with its directory's label) -> file
  std::map<int, file_image> files{};
};

/// The entry changes, truncates and writes before `point` that no sync before `point`
/// made durable, in the order made.
std::vector<size_t> pending_ops(const fs_recording& recording, size_t point);

/// Whether `model` lets exactly `persisted` of `pending` reach the disk.
bool model_allows(persistence_model model, const fs_recording& recording,
                  const std::vector<size_t>& pending, const std::vector<size_t>& persisted);

/// Calls `visit` for every state of `model`: each state of each point with at most
/// `exhaustive_limit` pending ops, then `samples` states of the other points drawn with
/// `random` (none drawn when every point was enumerated). Returns a reason when the
/// recording holds something the model cannot order soundly, or empty.
std::string for_each_state(const fs_recording& recording, persistence_model model,
                           size_t exhaustive_limit, size_t samples, std::mt19937_64& random,
                           const std::function<void(const power_loss_state&)>& visit);

/// The disk that `state` leaves.
disk_image image_of(const fs_recording& recording, const power_loss_state& state);

/// Whether the disk holds the file `name` with exactly `expected` in it.
bool holds_exactly(const fs_recording& recording, const disk_image& disk,
                   const std::string& name, const std::string& expected);

/// The bytes of the file `name` on the disk (the name must be there).
std::string bytes_of(const fs_recording& recording, const disk_image& disk,
                     const std::string& name);

/// The start value of a power-loss test's random draws, printed so that a failure can
/// be repeated: MOLVEK_POWER_START=<value> gives it, else it is drawn.
uint64_t random_start_value();

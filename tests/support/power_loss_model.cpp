// The persistence models and the disks they allow. In both, an op is durable once a
// sync that covers it has returned: fsync of a file covers its truncates and writes,
// fsync of a directory covers the entry changes in it (creates, unlinks, renames and
// links), sync or syncfs covers everything (the recorded directories lie on one file
// system).
//
// ordered: ext4 data=ordered without its replace-by-truncate and replace-by-rename
// heuristics. The journal commits the entry changes of the whole file system in the
// order made, so the pending ones on disk are a prefix of them, whichever directory
// each is in; a rename is one change, on disk whole or not at all. A file's new data is
// exposed only by metadata committed after its truncate, so a write persists only with
// the file's earlier truncates; the writes themselves persist in any subset (writeback
// picks pages in any order), and delayed allocation lets entry changes commit before
// or after any data.
//
// any_subset: any subset of the pending ops, in any order. Each subset is applied in
// the order made; another order of the same subset leaves a disk already counted, as
// long as the writes never overlap (the recording checks this) and every truncate
// before a write cuts to 0 (a write before it is then as if lost). The changes of one
// entry take effect in the order made, as a directory serializes them: a subset that
// keeps an entry's later change and drops its earlier one stands for the other order.
// for_each_state refuses a recording with a truncate that does not hold to this.
//
// Writes are atomic in both: a torn write leaves its file incomplete, as a lost one does.
#include "support/power_loss_model.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>

namespace {

bool is_entry_change(const fs_op& op) {
  return op.kind == fs_op_kind::create || op.kind == fs_op_kind::remove ||
         op.kind == fs_op_kind::rename || op.kind == fs_op_kind::link;
}

bool is_data_change(const fs_op& op) {
  return op.kind == fs_op_kind::truncate || op.kind == fs_op_kind::write;
}

// Whether the sync `sync` covers the change `change`.
bool covers(const fs_op& sync, const fs_op& change) {
  if (sync.kind == fs_op_kind::full_sync) return true;
  if (sync.kind == fs_op_kind::directory_sync)
    return is_entry_change(change) && change.directory == sync.directory;
  if (sync.kind == fs_op_kind::file_sync) return is_data_change(change) && sync.file == change.file;
  return false;
}

std::string unsound_for_reordering(const fs_recording& recording) {
  for (size_t i = 0; i < recording.ops.size(); ++i) {
    const fs_op& op = recording.ops[i];
    if (op.kind != fs_op_kind::truncate || op.length == 0) continue;
    for (size_t j = i + 1; j < recording.ops.size(); ++j)
      if (recording.ops[j].kind == fs_op_kind::write && recording.ops[j].file == op.file)
        return "a truncate to a length other than 0 before a write: " + op.call;
  }
  return {};
}

void cut(file_image& file, uint64_t length) {
  std::vector<file_piece> kept;
  for (file_piece piece : file.pieces) {
    if (piece.offset >= length) continue;
    piece.length = std::min(piece.length, length - piece.offset);
    kept.push_back(piece);
  }
  file.pieces = std::move(kept);
  file.size = length;
}

void overlay(file_image& file, uint64_t offset, uint64_t length) {
  std::vector<file_piece> result;
  const uint64_t end = offset + length;
  for (const file_piece& piece : file.pieces) {
    const uint64_t piece_end = piece.offset + piece.length;
    if (piece_end <= offset || piece.offset >= end) {
      result.push_back(piece);
      continue;
    }
    if (piece.offset < offset) result.push_back({piece.offset, offset - piece.offset, piece.source});
    if (piece_end > end) result.push_back({end, piece_end - end, piece.source});
  }
  result.push_back({offset, length, file_piece::origin::final_bytes});
  std::sort(result.begin(), result.end(),
            [](const file_piece& a, const file_piece& b) { return a.offset < b.offset; });
  file.pieces = std::move(result);
  file.size = std::max(file.size, end);
}

void apply(const fs_op& op, disk_image& disk) {
  switch (op.kind) {
    case fs_op_kind::create:
      disk.entries[op.name] = op.file;
      disk.files[op.file];
      break;
    case fs_op_kind::remove: disk.entries.erase(op.name); break;
    case fs_op_kind::rename:
      // Where the old entry never reached the disk, the weaker model still lets the
      // new one show the file: its data may have.
      disk.entries.erase(op.from);
      disk.entries[op.name] = op.file;
      disk.files[op.file];
      break;
    case fs_op_kind::link:
      disk.entries[op.name] = op.file;
      disk.files[op.file];
      break;
    case fs_op_kind::truncate: cut(disk.files[op.file], op.length); break;
    case fs_op_kind::write: overlay(disk.files[op.file], op.offset, op.length); break;
    default: break;
  }
}

// The bytes a piece of `file` stands for, or null for zeros.
const char* source_bytes(const fs_recording& recording, int file, const file_piece& piece) {
  const std::map<int, std::string>* from = nullptr;
  if (piece.source == file_piece::origin::initial) from = &recording.initial_bytes;
  if (piece.source == file_piece::origin::final_bytes) from = &recording.final_bytes;
  if (!from) return nullptr;
  auto it = from->find(file);
  if (it == from->end() || it->second.size() < piece.offset + piece.length) return nullptr;
  return it->second.data() + piece.offset;
}

// Where the ordered model leaves a drawn subset: the entry changes cut to a prefix,
// and writes dropped whose file's earlier truncate did not persist.
std::vector<size_t> ordered_repair(const fs_recording& recording,
                                   const std::vector<size_t>& pending,
                                   const std::vector<bool>& chosen) {
  std::vector<size_t> kept;
  bool entries_stopped = false;
  std::set<int> cut_lost;  // files with a pending truncate not persisted so far
  for (size_t k = 0; k < pending.size(); ++k) {
    const fs_op& op = recording.ops[pending[k]];
    bool take = chosen[k];
    if (is_entry_change(op)) {
      if (!take) entries_stopped = true;
      take = take && !entries_stopped;
    } else if (op.kind == fs_op_kind::truncate) {
      if (!take) cut_lost.insert(op.file);
    } else if (op.kind == fs_op_kind::write && cut_lost.count(op.file)) {
      take = false;
    }
    if (take) kept.push_back(pending[k]);
  }
  return kept;
}

}  // namespace

const char* model_name(persistence_model model) {
  return model == persistence_model::ordered ? "ext4 data=ordered" : "any subset, any order";
}

std::vector<size_t> pending_ops(const fs_recording& recording, size_t point) {
  std::vector<size_t> pending;
  for (size_t i = 0; i < point && i < recording.ops.size(); ++i) {
    const fs_op& op = recording.ops[i];
    if (!is_entry_change(op) && !is_data_change(op)) continue;
    bool durable = false;
    for (size_t j = i + 1; j < point && !durable; ++j) durable = covers(recording.ops[j], op);
    if (!durable) pending.push_back(i);
  }
  return pending;
}

bool model_allows(persistence_model model, const fs_recording& recording,
                  const std::vector<size_t>& pending, const std::vector<size_t>& persisted) {
  if (model == persistence_model::any_subset) return true;
  std::vector<bool> chosen(pending.size());
  for (size_t k = 0; k < pending.size(); ++k)
    chosen[k] = std::find(persisted.begin(), persisted.end(), pending[k]) != persisted.end();
  return ordered_repair(recording, pending, chosen) == persisted;
}

std::string for_each_state(const fs_recording& recording, persistence_model model,
                           size_t exhaustive_limit, size_t samples, std::mt19937_64& random,
                           const std::function<void(const power_loss_state&)>& visit) {
  if (std::string why = unsound_for_reordering(recording); !why.empty()) return why;
  std::vector<size_t> crowded;  // points with too many pending ops to enumerate
  for (size_t point = 0; point <= recording.ops.size(); ++point) {
    const std::vector<size_t> pending = pending_ops(recording, point);
    if (pending.size() > exhaustive_limit) {
      crowded.push_back(point);
      continue;
    }
    for (uint64_t mask = 0; mask < (uint64_t{1} << pending.size()); ++mask) {
      power_loss_state state{point, {}, false};
      for (size_t k = 0; k < pending.size(); ++k)
        if (mask >> k & 1) state.persisted.push_back(pending[k]);
      if (model_allows(model, recording, pending, state.persisted)) visit(state);
    }
  }
  if (crowded.empty()) return {};
  std::uniform_int_distribution<size_t> pick_point(0, crowded.size() - 1);
  std::uniform_real_distribution<double> pick_share(0.0, 1.0);
  for (size_t n = 0; n < samples; ++n) {
    const size_t point = crowded[pick_point(random)];
    const std::vector<size_t> pending = pending_ops(recording, point);
    // A share drawn anew each time reaches both the nearly empty and the nearly full disks.
    const double share = pick_share(random);
    std::vector<bool> chosen(pending.size());
    for (size_t k = 0; k < pending.size(); ++k) chosen[k] = pick_share(random) < share;
    power_loss_state state{point, {}, true};
    if (model == persistence_model::ordered) {
      state.persisted = ordered_repair(recording, pending, chosen);
    } else {
      for (size_t k = 0; k < pending.size(); ++k)
        if (chosen[k]) state.persisted.push_back(pending[k]);
    }
    visit(state);
  }
  return {};
}

disk_image image_of(const fs_recording& recording, const power_loss_state& state) {
  disk_image disk;
  disk.entries = recording.initial_entries;
  for (const auto& [file, bytes] : recording.initial_bytes) {
    file_image& image = disk.files[file];
    image.size = bytes.size();
    if (!bytes.empty()) image.pieces.push_back({0, bytes.size(), file_piece::origin::initial});
  }
  const std::vector<size_t> pending = pending_ops(recording, state.point);
  for (size_t i = 0; i < state.point; ++i) {
    bool is_pending = std::binary_search(pending.begin(), pending.end(), i);
    bool persisted =
        std::find(state.persisted.begin(), state.persisted.end(), i) != state.persisted.end();
    if (!is_pending || persisted) apply(recording.ops[i], disk);
  }
  return disk;
}

bool holds_exactly(const fs_recording& recording, const disk_image& disk,
                   const std::string& name, const std::string& expected) {
  auto entry = disk.entries.find(name);
  if (entry == disk.entries.end()) return false;
  const file_image& file = disk.files.at(entry->second);
  if (file.size != expected.size()) return false;
  uint64_t at = 0;
  for (const file_piece& piece : file.pieces) {
    // A gap before the piece reads as zeros.
    for (; at < piece.offset; ++at)
      if (expected[at] != '\0') return false;
    const char* bytes = source_bytes(recording, entry->second, piece);
    const char* wanted = expected.data() + piece.offset;
    if (bytes == nullptr) {
      for (uint64_t k = 0; k < piece.length; ++k)
        if (wanted[k] != '\0') return false;
    } else if (bytes != wanted && std::memcmp(bytes, wanted, piece.length) != 0) {
      return false;
    }
    at = piece.offset + piece.length;
  }
  for (; at < file.size; ++at)
    if (expected[at] != '\0') return false;
  return true;
}

std::string bytes_of(const fs_recording& recording, const disk_image& disk,
                     const std::string& name) {
  const int id = disk.entries.at(name);
  const file_image& file = disk.files.at(id);
  std::string bytes(file.size, '\0');
  for (const file_piece& piece : file.pieces)
    if (const char* from = source_bytes(recording, id, piece))
      std::memcpy(bytes.data() + piece.offset, from, piece.length);
  return bytes;
}

uint64_t random_start_value() {
  uint64_t start = (uint64_t{std::random_device{}()} << 32) | std::random_device{}();
  if (const char* given = std::getenv("MOLVEK_POWER_START"))
    start = std::strtoull(given, nullptr, 10);
  std::cout << "random start value: " << start << " (MOLVEK_POWER_START=" << start
            << " repeats the draws)\n";
  return start;
}

// What the fuzz targets share: inputs turned into in-memory files that can also be
// opened by name, and a small directory tree that lives as long as the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/// An in-memory file holding `size` bytes of `data`, read position at its start.
int memory_file(const uint8_t* data, size_t size);

/// A name under which the open descriptor `fd` can be opened afresh.
std::string descriptor_path(int fd);

/// A directory made once per process and removed at its exit; its subdirectory
/// "files/" holds a few plain files, a hidden one and a subdirectory.
const std::string& scratch_dir();

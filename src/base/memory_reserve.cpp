// Throwing needs memory: the C++ runtime keeps an emergency pool for it, set up
// before main, and a reserve larger than that pool tells whether it could be.
#include "memory_reserve.h"

#include <cstdlib>
#include <new>

namespace {

// More than the runtime's emergency pool: where this much can be had at start-up,
// so could the pool, and a failure can always be thrown.
constexpr size_t reserve_size = 128 * 1024;

// The one mutable global of the program: an allocation failure reaches the new
// handler with no argument, so the reserve cannot be passed to it.
void* reserve = nullptr;

void give_back_then_fail() {
  if (reserve) {
    release_memory_reserve();
    return;  // the allocation is tried once more, with the reserve given back
  }
  throw std::bad_alloc();
}

}  // namespace

bool set_aside_memory_reserve() {
  if (!reserve) reserve = std::malloc(reserve_size);
  std::set_new_handler(give_back_then_fail);
  return reserve != nullptr;
}

void release_memory_reserve() noexcept {
  std::free(reserve);
  reserve = nullptr;
}

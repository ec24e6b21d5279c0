// Memory set aside when a run starts and given back when memory runs out, so that
// the failure can still be thrown and the run end with status 1 instead of aborting.
#pragma once

/// Sets the reserve aside and makes a failed allocation give it back before it fails.
/// False when even the reserve cannot be obtained: the run must not begin.
bool set_aside_memory_reserve();

/// Gives the reserve back, if it is still set aside.
void release_memory_reserve() noexcept;

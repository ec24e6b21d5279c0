// Loaded into molvek by the benchmark only, to show what its syncs to disk cost:
// fsync, fdatasync and sync_file_range return at once, as on a file system that needs none.
#include <sys/types.h>

extern "C" int fsync(int) { return 0; }
extern "C" int fdatasync(int) { return 0; }
extern "C" int sync_file_range(int, off_t, off_t, unsigned) { return 0; }

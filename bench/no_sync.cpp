// Loaded into molvek by the benchmark only, to show what its syncs to disk cost:
// fsync and fdatasync return at once, as on a file system that needs none.
extern "C" int fsync(int) { return 0; }
extern "C" int fdatasync(int) { return 0; }

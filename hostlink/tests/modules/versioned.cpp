// A library with a version table of its own.
extern "C" int hostlinkTestVersionedFunction() { return 2; }

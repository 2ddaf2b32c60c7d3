// A library without a version table that depends on one with a table.
extern "C" int hostlinkTestVersionedFunction();
extern "C" int hostlinkTestPlainFunction() { return hostlinkTestVersionedFunction() + 1; }
